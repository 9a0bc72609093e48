#ifndef QDQ_OPTIONS_H
#define QDQ_OPTIONS_H

// What the command line of qdq settles: one query type, one display type,
// and the lists that go with them (NULL-terminated word arrays and counts).
struct QdqOptions {
    int query_type = 0;
    int display_type = 0;
    char** job_ids = nullptr; // "host.jobid"
    int job_count = 0;
    char** step_ids = nullptr; // "host.jobid.stepid"
    int step_count = 0;
    char** hosts = nullptr; // completed names; with -X the names as typed
    int host_count = 0;
    char** typed_hosts = nullptr;
    char** users = nullptr;
    int user_count = 0;
    char** classes = nullptr;
    int class_count = 0;
    char** reservations = nullptr; // full ids
    int reservation_count = 0;
    int format_bits[32] = {};
    int format_count = 0;

    bool job_list = false; // -j or bare words
    bool given[128] = {};  // by option letter
    bool has(char c) const { return given[(unsigned char)c]; }
};

// The second option pass and the checks after it; every refusal ends the
// command.
void qdq_parse_options(int argc, char** argv, QdqOptions& o);

void usage(int fail);
[[noreturn]] void extended_usage();
// The default printer set to none, the printers released, exit.
[[noreturn]] void qdq_exit(int status);

#endif
