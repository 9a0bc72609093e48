#ifndef QDQ_LISTINGREADER_H
#define QDQ_LISTINGREADER_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// One job's record of a query answer in the short form, read where it lies
// (no job or step objects are made): what the standard tables show. The
// texts point into the record. The form is Job::routeListing's; a record
// that would not decode into a job is refused here as well.

struct ListedStep {
    int number = 0, mode = 0, state = 0;
    unsigned flags = 0; // the step's own flag word
    int prio = 0, q_sysprio = 0, checkpointing = 0;
    std::string_view reservation_id, preempt_initiator;
    std::string_view first_machine; // "" without machines
    // Of a core span step only.
    int cs_size = 0, cs_job_state = 0, cs_partition_count = 0, cs_partition_state = 0;
    std::string_view cs_partition;
    // Of the step variables ("" without them).
    std::string_view job_class, cluster_option;
};

struct ListedJob {
    int number = 0, kind = 0;
    int64_t queued = 0;
    std::string_view schedd_host, owner;
    std::vector<ListedStep> steps;
};

// False unless the len bytes are exactly one job in the short form.
bool read_listing_record(const char* record, size_t len, ListedJob& job);

#endif
