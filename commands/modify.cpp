// qdmodify: changes one attribute of one job step.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "HelpOptions.h"
#include "JobCommand.h"
#include "Lists.h"
#include "api/CmdParms.h"
#include "api/JobApi.h"
#include "api/QdApi.h"
#include "core/Config.h"
#include "core/Process.h"
#include "jcf/JcfValues.h"
#include "support/Atoi.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

// Checks one requested change to a job step and passes it to qd_modify, once for each cluster
// chosen with -X or once when none is. main starts the API process and makes sure a configuration
// exists, then feeds the options to a Modify object. That object counts the changes, converts the
// value and keeps it in a single Change record. Once main has seen exactly one change and one job
// step, request makes the calls and ends the program. Bad input ends the run earlier, through
// refuse or the usage.
string MyName = "qdmodify";

namespace {

using namespace ModifyKind;

// exact_case marks keywords that must be typed exactly as in the table; the others match in any
// case. CLASS is found, for example, but RESOURCES is not.
struct KeywordKind {
    const char* keyword;
    int kind;
    bool exact_case;
};

const KeywordKind KEYWORDS[] = {
    {"consumableCpus", CONSUMABLE_CPUS, false},
    {"consumableMemory", CONSUMABLE_MEMORY, false},
    {"wclimit_add", WCLIMIT_ADD, false},
    {"class", JOB_CLASS, false},
    {"account_no", ACCOUNT_NO, false},
    {"preemptable", PREEMPTABLE, false},
    {"sysprio", SYSPRIO, false},
    {"cs_size", CS_SIZE, false},
    {"cs_shape", CS_SHAPE, false},
    {"cs_connection", CS_CONNECTION, false},
    {"cs_partition", CS_PARTITION, false},
    {"cs_rotate", CS_ROTATE, false},
    {"cs_requirements", CS_REQUIREMENTS, false},
    {"resources", RESOURCES, true},
    {"node_resources", NODE_RESOURCES, true},
    {"cluster_option", CLUSTER_OPTION, true},
    {"dstg_resources", DSTG_RESOURCES, false},
    {"cs_partition_type", CS_PARTITION_TYPE, false},
    {"cs_user_list", CS_USER_LIST, false},
    {"startdate", STARTDATE, false},
    {"wall_clock_limit", WALL_CLOCK_LIMIT, false},
};

// Zero means an unknown keyword, so a kind listed in the table must not have the value 0, or
// keyword() would reject it.
int kind_of(const char* keyword) {
    for (const KeywordKind& k : KEYWORDS)
        if (k.exact_case ? !std::strcmp(keyword, k.keyword) : !strcasecmp(keyword, k.keyword))
            return k.kind;
    return 0;
}

struct Word {
    const char* word;
    int value;
};

// The value of a word of the list (case ignored); false for none.
bool word_value(const char* text, std::initializer_list<Word> words, int& out) {
    // out is written only on a match, so a caller must not use it after false.
    for (const Word& w : words)
        if (!strcasecmp(text, w.word)) {
            out = w.value;
            return true;
        }
    return false;
}

static const HelpPiece USAGE[] = {
    {1, 42, " ["},
    {1, 65, " -q"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {38, 30, " -X cluster_name"},
    {1, 43, " ]"},
    {1, 44, " {"},
    {38, 14, " -c consumable_cpus"},
    {1, 47, " |"},
    {38, 15, " -m consumable_real_memory"},
    {1, 47, " |"},
    {38, 20, " -W wclimit_add_min"},
    {1, 47, " |"},
    {38, 21, " -C job_class"},
    {1, 47, " |"},
    {38, 22, " -a account_no"},
    {1, 47, " |"},
    {38, 28, " -s q_sysprio"},
    {1, 47, " |"},
    {38, 26, " -p {preempt|nopreempt}"},
    {1, 47, " |"},
    {38, 32, " -k keyword=value"},
    {1, 45, " }"},
    {1, 69, " jobstep"},
    {1, 45, " }"},
    {0, 0, "\n"},
};

void short_usage(const char* name) {
    usage_info_options(name);
    print_help(name, USAGE);
}

void blank_line() {
    dprintfx(1, "\n\n");
}

static const HelpPiece HELP_1[] = {
    {38, 30, " -X cluster_name"},
    {38, 31,
     "\n\n     Specifies that the job step is modified in the remote cluster\n"
     "     cluster_name."},
};

static const HelpPiece HELP_2[] = {
    {38, 14, " -c consumable_cpus"},
    {38, 17,
     "\n\n     Resets the ConsumableCpus requirement of the job step. Any integer\n"
     "     zero or greater is valid."},
};

static const HelpPiece HELP_3[] = {
    {38, 15, " -m consumable_real_memory"},
    {38, 18,
     "\n\n     Resets the ConsumableMemory (real memory) requirement of the job\n"
     "     step, in megabytes; no units may be given. Any integer greater\n"
     "     than zero is valid."},
};

static const HelpPiece HELP_4[] = {
    {38, 20, " -W wclimit_add_min"},
    {38, 23,
     "\n\n     Adds the given number of minutes to both the hard and the soft\n"
     "     wall clock limit of the job step. It takes effect only where a\n"
     "     limit is set and has not yet been exceeded. Warning: a change made\n"
     "     at the last minute may not succeed even when it seems to."},
};

static const HelpPiece HELP_5[] = {
    {38, 21, " -C job_class"},
    {38, 24, "\n\n     Resets the class of the job step."},
};

static const HelpPiece HELP_6[] = {
    {38, 22, " -a account_no"},
    {38, 25, "\n\n     Resets the account number of the job step."},
};

static const HelpPiece HELP_7[] = {
    {38, 28, " -s q_sysprio"},
    {38, 29,
     "\n\n     For Backfill scheduling only: resets the system priority of the\n"
     "     job step."},
};

static const HelpPiece HELP_8[] = {
    {38, 26, " -p preempt|nopreempt"},
    {38, 27,
     "\n\n     For Backfill scheduling only: specifies whether the job step may\n"
     "     be preempted."},
};

static const HelpPiece HELP_9[] = {
    {38, 32, " -k keyword=value .."},
    {38, 50,
     "\n\n     Changes the job command file keyword to the value given. The\n"
     "     keywords are: account_no, cs_connection, cs_partition, cs_rotate,\n"
     "     cs_shape, cs_size, cs_requirements, class, cluster_option,\n"
     "     consumableCpus, consumableMemory, node_resources, preemptable,\n"
     "     resources, sysprio, wclimit_add, dstg_resources, wall_clock_limit,\n"
     "     startdate."},
};

static const HelpPiece HELP_10[] = {
    {1, 69, " jobstep"},
    {38, 19,
     "\n\n     The job step to modify, in the form host.jobid.stepid: host is\n"
     "     the machine the job was submitted from (the local machine by\n"
     "     default); jobid and stepid, as qdsubmit assigned them, are both\n"
     "     required."},
};

void help(const char* name) {
    short_usage(name);
    help_common_options(VersionWording::BuiltWith, true);
    print_help(name, HELP_1);
    blank_line();
    print_help(name, HELP_2);
    blank_line();
    print_help(name, HELP_3);
    blank_line();
    print_help(name, HELP_4);
    blank_line();
    print_help(name, HELP_5);
    blank_line();
    print_help(name, HELP_6);
    blank_line();
    print_help(name, HELP_7);
    blank_line();
    print_help(name, HELP_8);
    blank_line();
    print_help(name, HELP_9);
    blank_line();
    print_help(name, HELP_10);
    blank_line();
}

// The value of one change as the record carries it.
struct Change {
    // The record points at number or number64 inside this same object, so a Change must stay in
    // place until qd_modify has returned; a copy would still point into the original.
    int kind = 0;
    int number = 0;
    long long number64 = 0;
    // The text is borrowed, not copied, and has to outlive the request.
    const char* text = nullptr;
    QdModifyParam record{0, nullptr};

    void set(int k, int v) {
        kind = k;
        number = v;
        record = {k, &number};
    }
    // The record holds just a kind and an untyped pointer, with nothing to tell the width of the
    // value. A kind must therefore always be stored with the same setter; CONSUMABLE_MEMORY uses
    // this 64-bit one in both option() and keyword().
    void set64(int k, long long v) {
        kind = k;
        number64 = v;
        record = {k, &number64};
    }
    void setText(int k, const char* v) {
        kind = k;
        text = v;
        record = {k, const_cast<char*>(v)};
    }
};

// Holds what the options have asked for until request sends it. There is room for one change,
// which is why count() stops the run at a second one.
class Modify {
  public:
    explicit Modify(JobCommandRun& run) : run_(run) {}

    void option(int c, char* value);
    void keyword(char* arg);
    [[noreturn]] void request(char* step);

  private:
    // Does not return, so callers go on without an else: after a call to refuse the value is known
    // to be good.
    [[noreturn]] void refuse(const char* value, const char* name) {
        dprintfx(0x83, 1, 32,
                 "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n",
                 run_.name(), value, name);
        msg_request_not_sent(run_.name());
        run_.finish(1);
    }
    // Called before the value is looked at. With -c 4 -C small, -c raises the count to 1 and
    // returns; -C raises it to 2, is named in the message and ends in the usage. Giving the same
    // option twice ends the same way.
    void count(int c) {
        if (++changes_ == 1) return;
        char option[3] = {'-', (char)c, '\0'};
        dprintfx(0x83, 1, 31,
                 "%1$s: 2512-039 The %2$s option is not compatible with any of the following "
                 "options: %3$s.\n",
                 run_.name(), option, "-x, -c, -m, -W, -C, -a, -s, -p");
        run_.usage(1);
    }
    void digits(int kind, const char* value, const char* name) {
        // The test comes before the conversion, so a sign or a unit is refused: 4 passes, -4 and
        // 4gb do not.
        if (!IsStringOfDigits(value)) refuse(value, name);
        change_.set(kind, atoix(value));
    }
    // digits_from is where the number starts, while value is the whole text to quote in a message.
    // One leading sign is skipped before the digit test: -20 is tested as 20 and stored as -20,
    // but --5 leaves -5 and is refused.
    void sysprio(const char* digits_from, const char* value, const char* name) {
        int error = 0;
        int v = atoi32x(digits_from, &error);
        const char* d = digits_from + (*digits_from == '-' || *digits_from == '+');
        if (error == 1 || !IsStringOfDigits(d)) refuse(value, name);
        change_.set(SYSPRIO, v);
    }
    void cluster(const char* value);
    void requirements(const char* value, const char* name);

    JobCommandRun& run_;
    bool quiet_ = false;
    // Empty means that no -X was given, and request then makes a single call without naming a
    // cluster.
    SimpleVector<string> clusters_;
    int changes_ = 0;
    Change change_;
    QdError* error_ = nullptr;

  public:
    int changes() const { return changes_; }
};

// Adds to clusters_, so repeated -X options add up and lead to one call for each name. The word
// any is refused as reserved, and all is expanded to a list of clusters.
void Modify::cluster(const char* value) {
    if (!std::strcmp(value, "any")) {
        msg_reserved_cluster(run_.name(), value);
        run_.usage(1);
    }
    // Read without a null check because main has already stopped if there is no configuration.
    QdCluster* local = QdNetProcess::theConfig->cluster();
    QdMCluster* mc = local->getMCluster();
    bool multicluster = mc && local->multiclusterFlag();
    // Only the presence of the object matters here, so its reference is given back at once, before
    // any of the exits below.
    if (mc) mc->rel_ref(nullptr);
    if (!multicluster) {
        dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", run_.name());
        run_.finish(1);
    }
    if (!std::strcmp(value, "all")) {
        // Two zeroed pointers make a list of one word with its closing null.
        char** words = static_cast<char**>(std::calloc(2, sizeof(char*)));
        if (!words) {
            dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", run_.name());
            run_.finish(1);
        }
        words[0] = const_cast<char*>("all");
        // GetClusters gets the address of a separate cursor it may move, so words still holds the
        // start of the block for free.
        char** cursor = words;
        GetClusters(&cursor, local, clusters_);
        std::free(words);
        return;
    }
    clusters_.insert(string(value));
}

// Accepts a value only if it contains the word Memory, in any case and at any position, and is a
// well-formed expression.
void Modify::requirements(const char* value, const char* name) {
    bool memory = false;
    for (const char* p = value; *p && !memory; p++)
        memory = !strncasecmp(p, "Memory", 6);
    // The value is tried as the right side of a statement that can be
    // evaluated with Memory set: it must be a well-formed expression.
    char statement[1024];
    int n = std::snprintf(statement, sizeof statement, "DUMMY = %s", value);
    std::string why;
    // The prefix is 8 characters long, so statement + 8 is the value itself. Values of up to 1015
    // characters fit with the closing null; a longer one would be cut off and is refused instead
    // of being checked in part.
    if (!memory || n < 0 || (size_t)n >= sizeof statement ||
        !jcf::checkExpression(statement + 8, why))
        refuse(value, name);
    // The caller's text is stored, since the statement buffer is gone once this method returns.
    change_.setText(CS_REQUIREMENTS, value);
}

// Works in two steps: the first switch finishes the options that are not changes and counts those
// that are, and the second converts the value of the change. A new change option needs a case in
// both.
void Modify::option(int c, char* value) {
    switch (c) {
    case 'q':
        quiet_ = true;
        return;
    case 'H':
        help(run_.name());
        run_.finish(0);
    case 'v':
        run_.answerInfoOption("-v");
        return;
    // Not counted as a change, so -X can go together with any one of them.
    case 'X':
        cluster(value);
        return;
    case 'c':
    case 'm':
    case 'W':
    case 'C':
    case 'a':
    case 's':
    case 'p':
    case 'k':
        count(c);
        break;
    default:
        run_.usage(1);
    }
    switch (c) {
    case 'c':
        digits(CONSUMABLE_CPUS, value, "ConsumableCpus");
        break;
    case 'm':
        if (!IsStringOfDigits(value)) refuse(value, "ConsumableMemory");
        change_.set64(CONSUMABLE_MEMORY, atoi64(value));
        break;
    case 'W':
        change_.set(WCLIMIT_ADD, atoix(value));
        break;
    case 'C':
        change_.setText(JOB_CLASS, value);
        break;
    case 'a':
        change_.setText(ACCOUNT_NO, value);
        break;
    case 's':
        // A leading plus is refused here, while -k sysprio=+5 is accepted because sysprio() skips
        // either sign.
        if (*value == '+') refuse(value, "q_sysprio");
        sysprio(value, value, "q_sysprio");
        break;
    case 'p': {
        int v;
        // These words give the same 0 and 1 as no and yes do for the preemptable keyword.
        if (!word_value(value, {{"nopreempt", 0}, {"preempt", 1}}, v)) refuse(value, "Preemptable");
        change_.set(PREEMPTABLE, v);
        break;
    }
    case 'k':
        keyword(value);
        break;
    }
}

// Splits keyword=value, looks up the kind and checks the value by the rule for that kind. The name
// as typed, not the table's spelling, appears in the messages about a bad value.
void Modify::keyword(char* arg) {
    char *key = nullptr, *value = nullptr;
    if (get_keyword_value_pair(arg, &key, &value) != 1) {
        dprintfx(0x83, 1, 145, "%1$s: %2$s is not a valid keyword assignment.\n", run_.name(), arg);
        run_.usage(1);
    }
    int kind = kind_of(key);
    // A well-formed pair with an unknown keyword ends with status 1 and no usage, unlike text that
    // is no pair at all.
    if (!kind) {
        dprintfx(0x83, 1, 145, "%1$s: %2$s is not a valid keyword assignment.\n", run_.name(), arg);
        msg_request_not_sent(run_.name());
        run_.finish(1);
    }
    // The pair's texts live as long as the command.
    int v = 0;
    switch (kind) {
    case CONSUMABLE_CPUS:
    case WCLIMIT_ADD:
    case CS_SIZE:
        digits(kind, value, key);
        break;
    case CONSUMABLE_MEMORY:
        if (!IsStringOfDigits(value)) refuse(value, key);
        change_.set64(kind, (long long)atoix(value));
        break;
    case PREEMPTABLE:
        if (!word_value(value, {{"yes", 1}, {"no", 0}}, v)) refuse(value, key);
        change_.set(kind, v);
        break;
    case SYSPRIO: {
        const char* p = value;
        // Blanks before the number are skipped for the conversion, but a refusal still quotes the
        // whole value.
        while (std::isspace((unsigned char)*p))
            p++;
        sysprio(p, value, key);
        break;
    }
    case CS_SHAPE: {
        int dimensions[3] = {0, 0, 0};
        // The parse serves only as a check that there are three dimensions; the numbers are
        // dropped and the original text is sent.
        if (parseDimension(value, dimensions) != 3) refuse(value, key);
        change_.setText(kind, value);
        break;
    }
    case CS_CONNECTION:
        if (!word_value(value, {{"torus", 1}, {"mesh", 0}, {"prefer_torus", 3}}, v))
            refuse(value, key);
        change_.set(kind, v);
        break;
    case CS_ROTATE:
        if (!word_value(value, {{"true", 1}, {"false", 0}}, v)) refuse(value, key);
        change_.set(kind, v);
        break;
    case CS_REQUIREMENTS:
        requirements(value, key);
        break;
    case CS_PARTITION_TYPE:
        if (!word_value(
                value,
                {{"HPC", 0}, {"HTC_SMP", 1}, {"HTC_DUAL", 2}, {"HTC_VN", 3}, {"HTC_LINUX_SMP", 4}},
                v))
            refuse(value, key);
        change_.set(kind, v);
        break;
    // Kinds without a case of their own, such as JOB_CLASS, RESOURCES and STARTDATE, are passed on
    // as text with no check here. A new table entry that needs a number must get a case above, or
    // its record would point at text.
    default:
        change_.setText(kind, value);
        break;
    }
}

void Modify::request(char* step) {
    // qd_modify takes both lists ended by a null pointer, here with one entry each.
    QdModifyParam* records[2] = {&change_.record, nullptr};
    char* steps[2] = {step, nullptr};
    static char cleared[] = "QD_CLUSTER_LIST=";
    int passes = clusters_.size() ? clusters_.size() : 1;
    // Clusters are handled in turn and a failure stops the loop. With a, b and c, if b fails, the
    // request for a has already gone out and c is not tried.
    for (int i = 0; i < passes; i++) {
        if (clusters_.size()) {
            string env = string("QD_CLUSTER_LIST=") + clusters_[i];
            // putenv keeps the pointer it is given instead of copying the text, so it gets a
            // duplicate that outlives the local env. That duplicate must not be freed while the
            // environment refers to it.
            putenv(strdupx(env.data()));
        }
        int rc = qd_modify(QD_API_VERSION, &error_, records, steps);
        // Emptied after the call, before the result is examined, so the name does not stay set for
        // later code.
        putenv(strdupx(cleared));
        if (rc == 0) {
            if (!quiet_) msg_request_sent(run_.name());
        } else if (rc == -29) {
            msg_request_sent(run_.name());
            qd_error(&error_, 1);
        } else {
            qd_error(&error_, 1);
            msg_request_not_sent(run_.name());
            run_.finish(1);
        }
    }
    run_.finish(0);
}

} // namespace

int main(int argc, char** argv) {
    JobCommandRun run(MyName, short_usage, help);
    run.openPrinters();
    run.checkArguments(argc, argv);
    // Looked for before the process is created, so the usage is available even without a
    // configuration. Any argument that begins with these two characters matches, even one meant as
    // the value of an option.
    for (int i = 0; i < argc; i++)
        if (!std::strncmp(argv[i], "-?", 2)) run.usage(0);

    try {
        ApiProcess::create(1);
    } catch (QdError* e) {
        e->explain(1);
        run.finish(1);
    }
    if (!QdNetProcess::theConfig) {
        msg_no_config(run.name());
        run.finish(1);
    }

    Modify modify(run);
    // Turns off getopt's own messages; an unknown letter or a missing value comes back as a
    // question mark and reaches the usage through option().
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "qv?Hc:m:W:C:a:s:X:p:k:")) != -1;)
        modify.option(c, optarg);
    // One change of one step: the usage shows the change as required.
    if (optind != argc - 1 || modify.changes() != 1) run.usage(1);
    // optind is argc - 1 here, so this is the one word left after the options. The call does not
    // return.
    modify.request(argv[optind]);
}
