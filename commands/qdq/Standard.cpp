#include "Standard.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CmdUtil.h"
#include "DisplayRecord.h"
#include "Listings.h"
#include "RecordAlloc.h"
#include "StepStatus.h"
#include "TableLine.h"
#include "api/QdQueryJobs.h"
#include "core/Admin.h"
#include "model/CoreSpan.h"
#include "model/Job.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"

namespace {

const char* message(int set, int number, const char* def) {
    return qdq_catalog_text(set, number, def);
}

// The columns of a table form: rows of dispRecs.
struct Columns {
    const int* rows;
    int count;
};

Columns columns_of(int query_type) {
    static const int standard[] = {0, 1, 2, 3, 4, 5, 6};
    static const int schedd[] = {12, 13, 14, 15, 16, 17, 18, 19};
    static const int corespan[] = {20, 21, 22, 23, 24, 25, 26, 27};
    if (query_type == QDQ_QUERY_SCHEDD) return {schedd, 8};
    if (query_type == QDQ_QUERY_CORESPAN) return {corespan, 8};
    return {standard, 7};
}

string join(const Columns& c, const std::vector<const char*>& cells) {
    return qdq_table_line(c.rows, c.count, cells.data());
}

// Sort class of a row by its step's state: Running first, Completed last.
int state_class(int state) {
    static const int classes[] = {12, 13, 14, 15, 6, 6, 3, 6, 1, 6, 2, 6, 6, 6, 6, 11, 6, 10, 6, 9};
    return state >= 0 && state < 20 ? classes[state] : 6;
}

std::string running_on(QDQ_STEP* s, int active, int waiting) {
    if (s->cluster_option && strcasecmp(s->cluster_option, "scale_across") == 0)
        return active ? "scale_across" : "";
    if (!s->machines || !s->machines[0] || !s->machines[0]->name || !*s->machines[0]->name)
        return "";
    if (active) {
        char* h = strdupx(s->machines[0]->name);
        std::string t = trim_domain(h);
        std::free(h);
        return t;
    }
    return waiting ? "(alloc)" : "";
}

std::string submitted(int64_t date) {
    // The steps of a job share its date.
    static int64_t last = -1;
    static char buf[32] = "";
    if (date == last) return buf;
    time_t t = (time_t)date;
    struct tm tm;
    buf[0] = '\0';
    if (localtime_r(&t, &tm))
        std::snprintf(buf, sizeof buf, "%2d/%-2d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min);
    last = date;
    return buf;
}

std::string job_cpu(QDQ_STEP* s) {
    if (!s->usage) return "none recorded";
    const rusage64& u = s->usage->step_rusage;
    double secs = (double)(u.ru_utime_sec + u.ru_stime_sec) +
                  (double)(u.ru_utime_usec + u.ru_stime_usec) * 1e-06;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%-13.13s", format_time(secs));
    return buf;
}

// Appends the texts of a step's row in the columns of the query type to
// cells, each ended by NUL.
void row_cells(QDQ_STEP* s, int query_type, std::string& cells) {
    auto add = [&cells](const std::string& t) { cells.append(t.c_str(), t.size() + 1); };
    auto add_text = [&cells](const char* t) {
        if (t) cells += t;
        cells += '\0';
    };
    int active = 0, waiting = 0;
    std::string st =
        GetStepStatus(s->state, (int)s->flags, 2, &active, &waiting, s->preempt_initiator);
    add(query_type == QDQ_QUERY_SCHEDD ? CreateIdString(s, 17, 12, 4)
                                       : CreateIdString(s, 24, 18, 5));
    QDQ_JOB* j = s->qdq_job;
    add_text(j->owner);
    add(submitted(j->queue_date));
    if (query_type == QDQ_QUERY_CORESPAN) {
        std::string cs, pt, partition, size;
        const CoreSpanState& c = s->step->coreSpan;
        if (!waiting && c.partitionCount > 0) {
            cs = std::string(enum_to_string((cs_job_state_t)c.jobState)).substr(0, 2);
            pt = std::string(enum_to_string((cs_partition_state_t)c.partitionState)).substr(0, 2);
            partition = c.allocated.partition.data();
            size = std::to_string(c.allocated.size);
        }
        for (const std::string* t : {&st, &cs, &pt, &partition, &size})
            add(*t);
        return;
    }
    add(st);
    add(std::to_string(s->user_priority));
    add_text(s->job_class);
    add(running_on(s, active, waiting));
    if (query_type == QDQ_QUERY_SCHEDD) add(job_cpu(s));
}

// Columns of variable text that -W widens: positions within the form.
void measure(const std::vector<const char*>& t, int query_type) {
    static const int standard[] = {0, 1, 5};
    static const int schedd[] = {0, 1, 5, 6};
    static const int corespan[] = {0, 1, 6};
    const int* which = standard;
    int n = 3;
    if (query_type == QDQ_QUERY_SCHEDD) {
        which = schedd;
        n = 4;
    } else if (query_type == QDQ_QUERY_CORESPAN) {
        which = corespan;
    }
    Columns c = columns_of(query_type);
    for (int i = 0; i < n; i++)
        resize_disp_rec(&dispRecs[c.rows[which[i]]], t[(size_t)which[i]]);
}

} // namespace

void DisplayStepStandard(int op, int query_type) {
    Columns c = columns_of(query_type);
    if (op == 1) {
        qdq_print_line(qdq_header_line(c.rows, c.count));
        return;
    }
    const char* piece =
        query_type == QDQ_QUERY_CORESPAN ? message(14, 773, "_") : message(14, 772, "-");
    qdq_print_line(qdq_separator_line(c.rows, c.count, piece));
}

int Comp_QS_Lines(const void* a, const void* b) {
    const QDQ_STATUS_LINE* x = *static_cast<QDQ_STATUS_LINE* const*>(a);
    const QDQ_STATUS_LINE* y = *static_cast<QDQ_STATUS_LINE* const*>(b);
    if (x->state_class != y->state_class) return x->state_class > y->state_class ? -1 : 1;
    if (x->q_sysprio != y->q_sysprio) return x->q_sysprio > y->q_sysprio ? -1 : 1;
    if (x->queue_date != y->queue_date) return x->queue_date < y->queue_date ? -1 : 1;
    return 0;
}

void DisplayQueryStatusLines() {
    int n = query_status_lines.size();
    QDQ_STATUS_LINE** rows =
        static_cast<QDQ_STATUS_LINE**>(std::calloc((size_t)n + 1, sizeof(QDQ_STATUS_LINE*)));
    if (!rows) OutOfMemory();
    for (int i = 0; i < n; i++)
        rows[i] = query_status_lines[i];
    std::qsort(rows, (size_t)n, sizeof(QDQ_STATUS_LINE*), Comp_QS_Lines);
    // While the row message is the line as it stands, rows go out many to a
    // write.
    string probe;
    dprintfToBuf(probe, 0x83, 15, 6, "%1$s\n", "x");
    bool plain = probe == "x\n";
    std::string chunk;
    for (int i = 0; i < n; i++) {
        if (!plain) {
            dprintfx(0x83, 15, 6, "%1$s\n", rows[i]->text);
            continue;
        }
        if (!chunk.empty()) chunk += '\n';
        chunk += rows[i]->text;
        if (chunk.size() >= 65536 || i == n - 1) {
            dprintfx(0x83, 15, 6, "%1$s\n", chunk.c_str());
            chunk.clear();
        }
    }
    std::free(rows);
}

void FreeQueryStatusLines() {
    for (QDQ_STATUS_LINE* row : query_status_lines) {
        std::free(row->text);
        std::free(row);
    }
    query_status_lines.clear();
}

namespace {

using Counts = StandardTable::Counts;

// Counts a step by its state; false for a state outside the table.
bool count_step(const QDQ_STEP* s, Counts& n) {
    switch (s->state) {
    case STEP_IDLE:
    case STEP_IDLE2:
        n.total++;
        if (s->flags & (QDQ_USER_HOLD | QDQ_SYSTEM_HOLD))
            n.held++;
        else
            n.waiting++;
        return true;
    case STEP_PENDING:
    case STEP_STARTING:
    case STEP_PREEMPT_PENDING:
    case STEP_RESUME_PENDING:
        n.total++;
        n.pending++;
        return true;
    case STEP_RUNNING:
        n.total++;
        n.running++;
        return true;
    case STEP_HOLD:
    case STEP_DEFERRED:
    case STEP_NOT_QUEUED:
        n.total++;
        n.held++;
        return true;
    case STEP_PREEMPTED:
        n.total++;
        n.preempted++;
        return true;
    default:
        return s->state >= STEP_COMPLETE_PENDING && s->state <= STEP_SUBMISSION_ERROR;
    }
}

// The long listing needs the calling user's passwd entry; without one the
// command ends.
void check_passwd_entry() {
    struct passwd pw;
    char* buf = nullptr;
    int rc = getpwuid_qd(getuid(), &pw, &buf, 1024);
    std::free(buf);
    if (rc == 0) return;
    dprintfx(0x83, 2, 78, "%1$s: 2512-122 Unable to get passwd entry for uid \"%2$d\"\n",
             MyName.data(), (int)getuid());
    std::exit(1);
}

// Prints the counts by state that end a listing.
void print_counts(const Counts& n, int display_type, int query_type) {
    TotalJobSteps_qdqx += n.total;
    WaitingJobSteps_qdqx += n.waiting;
    PendingJobSteps_qdqx += n.pending;
    RunningJobSteps_qdqx += n.running;
    HeldJobSteps_qdqx += n.held;
    PreemptedJobSteps_qdqx += n.preempted;
    if (query_type == QDQ_QUERY_SCHEDD || display_type == QDQ_DISPLAY_RAW) return;
    NewLine();
    if (query_all_jobs)
        dprintfx(0x83, 14, 511,
                 "%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d "
                 "held, %6$d preempted\n",
                 n.total, n.waiting, n.pending, n.running, n.held, n.preempted);
    else
        dprintfx(0x83, 14, 595,
                 "%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d "
                 "held, %6$d preempted\n",
                 n.total, n.waiting, n.pending, n.running, n.held, n.preempted);
}

// Counts a step; a step of a state outside the table is reported (with
// debugging) and is listed nowhere.
bool counted(const QDQ_STEP* s, Counts& n) {
    if (count_step(s, n)) return true;
    if (Cmd_Debug)
        dprintfx(3, "Status of job step %s.%d.%d can not be determined. Status = %d\n", s->host,
                 s->job_number, s->step_number, s->state);
    return false;
}

// First pass over one step: the measure or the direct listing of the
// display type.
void list_first(QDQ_STEP* s, Job* job, int* bits, int bit_count, int display_type, int query_type) {
    switch (display_type) {
    case QDQ_DISPLAY_USER_FORMAT:
        if (W_option) Display_F_Format(8, s, bits, bit_count);
        break;
    case QDQ_DISPLAY_RAW:
        Display_R_Format(s, bits, bit_count);
        break;
    case QDQ_DISPLAY_LONG:
        DisplayStepLong(4, s, query_type, job);
        break;
    default:
        break;
    }
}

// Second pass, the -f table and the preemption listing: the header once,
// then the rows.
void list_tables(const std::vector<QDQ_JOB*>& jobs, int* bits, int bit_count, int query_type) {
    first_trip = 1;
    for (QDQ_JOB* j : jobs)
        for (int i = 0; i < j->step_count; i++) {
            QDQ_STEP* s = j->steps[i];
            if (!s) continue;
            if (query_type == QDQ_QUERY_PREEMPT) {
                dprintfx(3, "%s:\n", CreateIdString(s, 24, 18, 5));
                DisplayStepPmpt(1, nullptr, query_type);
                DisplayStepPmpt(2, nullptr, query_type);
                DisplayStepPmpt(4, s, query_type);
                continue;
            }
            if (first_trip) {
                first_trip = 0;
                for (int op : {1, 2})
                    Display_F_Format(op, nullptr, bits, bit_count);
            }
            Display_F_Format(4, s, bits, bit_count);
        }
}

} // namespace

StandardTable::StandardTable(int query_type) : query_type_(query_type) {}

StandardTable::~StandardTable() = default;

void StandardTable::restart() {
    rows_.clear();
    counts_ = {};
    any_step_ = false;
}

int StandardTable::take(Job* job) {
    QDQ_JOB* j = Create_QDQ_JOB(job, QDQ_RECORD_ROW);
    for (int i = 0; i < j->step_count; i++) {
        QDQ_STEP* s = j->steps[i];
        if (!s || !counted(s, counts_)) continue;
        any_step_ = true;
        if (query_type_ == QDQ_QUERY_CORESPAN && s->step->mode != Step::CORESPAN) continue;
        Row r;
        row_cells(s, query_type_, r.cells);
        r.state_class = state_class(s->state);
        r.q_sysprio = s->q_sysprio;
        r.queue_date = j->queue_date;
        rows_.push_back(std::move(r));
    }
    Free_QDQ_JOB(j);
    std::free(j);
    return 1;
}

void StandardTable::finish() {
    Columns c = columns_of(query_type_);
    // The cells are texts ended by NUL within the row's string.
    std::vector<const char*> texts;
    auto split = [&texts](const std::string& cells) {
        texts.clear();
        for (size_t b = 0; b < cells.size(); b = cells.find('\0', b) + 1)
            texts.push_back(cells.data() + b);
    };
    if (W_option)
        for (const Row& r : rows_) {
            split(r.cells);
            measure(texts, query_type_);
        }
    if (any_step_) {
        first_trip = 0;
        DisplayStepStandard(1, query_type_);
        DisplayStepStandard(2, query_type_);
    }
    for (Row& r : rows_) {
        split(r.cells);
        string line = join(c, texts);
        std::string().swap(r.cells);
        if (query_type_ == QDQ_QUERY_SCHEDD) {
            qdq_print_line(line);
            continue;
        }
        QDQ_STATUS_LINE* row = qdq_alloc<QDQ_STATUS_LINE>();
        row->state_class = r.state_class;
        row->q_sysprio = r.q_sysprio;
        row->queue_date = r.queue_date;
        row->text = qdq_copy(line);
        query_status_lines.insert(row);
    }
    rows_.clear();
    if (query_status_lines.size() > 0) DisplayQueryStatusLines();
    print_counts(counts_, QDQ_DISPLAY_STANDARD, query_type_);
}

void DisplayJobInfo(QdQueryJobs* query, Job* first, int count, int* bits, int bit_count,
                    int display_type, int query_type) {
    if (display_type == QDQ_DISPLAY_STANDARD && query_type != QDQ_QUERY_PREEMPT) {
        StandardTable table(query_type);
        Job* job = first;
        for (int k = 0; k < count && job; k++, job = k < count ? query->nextObj() : nullptr)
            table.take(job);
        table.finish();
        return;
    }
    std::vector<QDQ_JOB*> jobs;
    jobs.reserve(count > 0 ? (size_t)count : 0);
    Counts n;
    Job* job = first;
    for (int k = 0; k < count && job; k++, job = k < count ? query->nextObj() : nullptr) {
        if (display_type == QDQ_DISPLAY_JCF) {
            TotalJobSteps_qdqx++;
            DisplayUsersJCF(job);
            continue;
        }
        QDQ_JOB* j = Create_QDQ_JOB(job);
        jobs.push_back(j);
        for (int i = 0; i < j->step_count; i++) {
            QDQ_STEP* s = j->steps[i];
            if (!s) continue;
            if (first_trip) {
                first_trip = 0;
                if (display_type == QDQ_DISPLAY_LONG) check_passwd_entry();
            }
            if (!counted(s, n)) {
                Free_QDQ_STEP(s);
                std::free(s);
                j->steps[i] = nullptr;
                continue;
            }
            list_first(s, job, bits, bit_count, display_type, query_type);
        }
    }
    if (display_type == QDQ_DISPLAY_STANDARD || display_type == QDQ_DISPLAY_USER_FORMAT)
        list_tables(jobs, bits, bit_count, query_type);
    for (QDQ_JOB* j : jobs) {
        Free_QDQ_JOB(j);
        std::free(j);
    }
    if (query_status_lines.size() > 0) DisplayQueryStatusLines();
    print_counts(n, display_type, query_type);
}
