/*
 * Turns the jobs of an answer into printed listings and keeps the counts by state that end them.
 * DisplayJobInfo sends the standard form through StandardTable a job at a time; the JCF form goes
 * straight to its printer, and the remaining forms build a record per job and free the records
 * after the last pass. StandardTable's take and takeRecord both reduce a step to a Source for add,
 * which makes the line at once or, with -W, stores the texts until finish has measured them.
 * Finished lines live in line_store and query_status_lines points into it, so FreeQueryStatusLines
 * belongs after the last use of either.
 */
#include "Standard.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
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

// The columns of a table form: rows of dispRecs, at most MAX_COLUMNS.
const int MAX_COLUMNS = 8;
// The array behind rows is static in columns_of, so a Columns can be copied and kept freely.
struct Columns {
    const int* rows;
    int count;
};

// Any query type other than the two tested gets the seven standard columns. The counts must agree
// with the number of cells StandardTable::add fills for the same type, because finish splits the
// stored texts by this count.
Columns columns_of(int query_type) {
    static const int standard[] = {0, 1, 2, 3, 4, 5, 6};
    static const int schedd[] = {12, 13, 14, 15, 16, 17, 18, 19};
    static const int corespan[] = {20, 21, 22, 23, 24, 25, 26, 27};
    if (query_type == QDQ_QUERY_SCHEDD) return {schedd, 8};
    if (query_type == QDQ_QUERY_CORESPAN) return {corespan, 8};
    return {standard, 7};
}

// Sort class of a row by its step's state: Running first, Completed last.
int state_class(int state) {
    // A larger class sorts earlier in Comp_QS_Lines: state 3 has class 15 and leads, state 8 has
    // class 1 and comes last. A state outside 0 to 19 gets the middle value 6 instead of reading
    // past the table.
    static const int classes[] = {12, 13, 14, 15, 6, 6, 3, 6, 1, 6, 2, 6, 6, 6, 6, 11, 6, 10, 6, 9};
    return state >= 0 && state < 20 ? classes[state] : 6;
}

// "MM/DD HH:MM" of a queue date; the steps of a job share it.
const char* submitted(int64_t date) {
    // Both values are kept between calls, so the steps of one job convert the date once. The
    // returned text is overwritten when another date is asked for.
    static int64_t last = -1;
    static char buf[32] = "";
    if (date == last) return buf;
    time_t t = (time_t)date;
    struct tm tm;
    // Emptied first, so a date that localtime_r cannot convert shows as a blank cell. That result
    // is cached like any other. The day is padded on its right: 5 March, 07:09 gives " 3/5
    // 07:09".
    buf[0] = '\0';
    if (localtime_r(&t, &tm))
        std::snprintf(buf, sizeof buf, "%2d/%-2d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min);
    last = date;
    return buf;
}

// The text stays until the next call.
const char* job_cpu(const _qdq_usage* usage) {
    if (!usage) return "none recorded";
    const rusage64& u = usage->step_rusage;
    // User and system time are added together, seconds and microseconds apart: 2 s + 1 s and
    // 700000 + 600000 microseconds make 4.3 seconds.
    double secs = (double)(u.ru_utime_sec + u.ru_stime_sec) +
                  (double)(u.ru_utime_usec + u.ru_stime_usec) * 1e-06;
    static char buf[32];
    // Padded or cut to exactly 13 characters.
    std::snprintf(buf, sizeof buf, "%-13.13s", format_time(secs));
    return buf;
}

// Columns of variable text that -W widens: positions within the form.
void measure(const std::string_view* t, int query_type) {
    // Each number indexes both the row's texts and the form's rows array. For the schedd form,
    // position 5 is the sixth text and the record dispRecs[17].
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
        resize_disp_rec(&dispRecs[c.rows[which[i]]], (int)t[which[i]].size());
}

} // namespace

void DisplayStepStandard(int op, int query_type) {
    Columns c = columns_of(query_type);
    // Only op 1 prints the header; any other value prints the separator, whose repeated piece
    // comes from the message catalog and differs for the core span form.
    if (op == 1) {
        qdq_print_line(qdq_header_line(c.rows, c.count));
        return;
    }
    const char* piece =
        query_type == QDQ_QUERY_CORESPAN ? message(14, 773, "_") : message(14, 772, "-");
    qdq_print_line(qdq_separator_line(c.rows, c.count, piece));
}

// The arguments are pointers to row pointers, as qsort passes them for an array of pointers.
// Higher state class goes first, then higher q_sysprio, then the earlier queue date: within one
// class, priority 100 precedes 50, and of two rows at 100 the one queued first wins. Values are
// compared and not subtracted, so extreme ones cannot overflow.
int Comp_QS_Lines(const void* a, const void* b) {
    const QDQ_STATUS_LINE* x = *static_cast<QDQ_STATUS_LINE* const*>(a);
    const QDQ_STATUS_LINE* y = *static_cast<QDQ_STATUS_LINE* const*>(b);
    if (x->state_class != y->state_class) return x->state_class > y->state_class ? -1 : 1;
    if (x->q_sysprio != y->q_sysprio) return x->q_sysprio > y->q_sysprio ? -1 : 1;
    if (x->queue_date != y->queue_date) return x->queue_date < y->queue_date ? -1 : 1;
    return 0;
}

namespace {

// Memory handed out in order from large blocks, given back all at once.
class Arena {
  public:
    void* take(size_t n) {
        // Rounded up to a multiple of 8 so that the next piece starts aligned: 13 bytes take 16.
        n = (n + 7) & ~(size_t)7;
        if (n > left_) {
            // A request above the block size gets a block of its own length. Whatever was left in
            // the previous block is not used again.
            size_t size = n > BLOCK ? n : BLOCK;
            blocks_.emplace_back(new char[size]);
            at_ = blocks_.back().get();
            left_ = size;
        }
        void* p = at_;
        at_ += n;
        left_ -= n;
        return p;
    }
    void clear() {
        blocks_.clear();
        at_ = nullptr;
        left_ = 0;
    }

  private:
    static constexpr size_t BLOCK = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    size_t left_ = 0;
};

// The buffered rows, many to a block: a table of many rows makes no
// allocation of its own per row, and the rows lie together for the sort.
class LineStore {
  public:
    QDQ_STATUS_LINE* add(int state_class, int q_sysprio, int64_t queue_date,
                         const std::string& text) {
        // The length includes the closing NUL, because the printers find the end of the text with
        // strlen. The caller's string can be reused as soon as this returns.
        char* copy = static_cast<char*>(texts_.take(text.size() + 1));
        std::memcpy(copy, text.c_str(), text.size() + 1);
        return new (rows_.take(sizeof(QDQ_STATUS_LINE)))
            QDQ_STATUS_LINE{state_class, q_sysprio, queue_date, copy};
    }
    void clear() {
        rows_.clear();
        texts_.clear();
    }

  private:
    // Texts have their own arena so that the fixed-size rows follow one another without text
    // between them.
    Arena rows_, texts_;
};

// Shared by every StandardTable. The pointers in a table's lines_ and in query_status_lines refer
// to this memory and become invalid when it is cleared.
LineStore line_store;

} // namespace

// Prints from a sorted copy: the vector keeps its rows and their order until FreeQueryStatusLines
// empties it. The copied rows still share the texts in line_store.
void DisplayQueryStatusLines() {
    int n = query_status_lines.size();
    // The rows themselves, copied side by side, sort without a pointer's
    // walk for each comparison.
    std::vector<QDQ_STATUS_LINE> rows((size_t)n);
    for (int i = 0; i < n; i++)
        rows[(size_t)i] = *query_status_lines[i];
    // Stable, as the C library's merge sort is: rows that compare equal stay
    // in the answer's order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const QDQ_STATUS_LINE& a, const QDQ_STATUS_LINE& b) {
                         // Comp_QS_Lines expects pointers to pointers, hence the two locals whose
                         // addresses are passed.
                         const QDQ_STATUS_LINE *x = &a, *y = &b;
                         return Comp_QS_Lines(&x, &y) < 0;
                     });
    QdqLineWriter out;
    for (const QDQ_STATUS_LINE& r : rows)
        out.line(r.text, std::strlen(r.text));
}

void FreeQueryStatusLines() {
    // The pointers are dropped before the memory they refer to.
    query_status_lines.clear();
    line_store.clear();
}

namespace {

using Counts = StandardTable::Counts;

// Counts a step by its state; false for a state outside the table.
bool count_step(int state, unsigned flags, Counts& n) {
    switch (state) {
    case STEP_IDLE:
    case STEP_IDLE2:
        n.total++;
        // An idle step under a user or system hold counts as held, not waiting. Other flags, such
        // as a move hold, do not change its count.
        if (flags & (QDQ_USER_HOLD | QDQ_SYSTEM_HOLD))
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
        // The finished states in this range are accepted, so their steps are listed, but they add
        // to no count. The total can therefore be lower than the number of rows.
        return state >= STEP_COMPLETE_PENDING && state <= STEP_SUBMISSION_ERROR;
    }
}

// The long listing needs the calling user's passwd entry; without one the
// command ends.
void check_passwd_entry() {
    struct passwd pw;
    char* buf = nullptr;
    int rc = getpwuid_qd(getuid(), &pw, &buf, 1024);
    // Only the result code matters here, so the lookup's buffer is released before the test and on
    // both outcomes.
    std::free(buf);
    if (rc == 0) return;
    dprintfx(0x83, 2, 78, "%1$s: 2512-122 Unable to get passwd entry for uid \"%2$d\"\n",
             MyName.data(), (int)getuid());
    std::exit(1);
}

// Prints the counts by state that end a listing.
void print_counts(const Counts& n, int display_type, int query_type) {
    // The running totals grow before the return below, so the forms that print no summary still
    // contribute to them.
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
bool counted(std::string_view host, int job_number, int step_number, int state, unsigned flags,
             Counts& n) {
    if (count_step(state, flags, n)) return true;
    if (Cmd_Debug) {
        // The host is a view that need not end in NUL, while %s needs one; the copy is made only
        // when the message is printed.
        std::string h(host);
        dprintfx(3, "Status of job step %s.%d.%d can not be determined. Status = %d\n", h.c_str(),
                 job_number, step_number, state);
    }
    return false;
}

bool counted(const QDQ_STEP* s, Counts& n) {
    return counted(s->host ? s->host : "", s->job_number, s->step_number, s->state, s->flags, n);
}

// First pass over one step: the measure or the direct listing of the
// display type.
void list_first(QDQ_STEP* s, Job* job, int* bits, int bit_count, int display_type, int query_type) {
    switch (display_type) {
    case QDQ_DISPLAY_USER_FORMAT:
        // Without -W the user format has nothing to do in this pass; its rows come from
        // list_tables.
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
    // The first pass clears first_trip, so it is set again here to get the header printed before
    // the first row.
    first_trip = 1;
    for (QDQ_JOB* j : jobs)
        for (int i = 0; i < j->step_count; i++) {
            QDQ_STEP* s = j->steps[i];
            // DisplayJobInfo leaves a null slot where it dropped a step that could not be counted.
            if (!s) continue;
            if (query_type == QDQ_QUERY_PREEMPT) {
                // The preemption listing repeats its heading for each step, under the step's
                // identifier, so first_trip plays no part in it.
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

// The views borrow their text from the job record or from listed_, so a Source may be used only
// while that holder is unchanged. StandardTable::add copies what it keeps before it returns.
struct StandardTable::Source {
    std::string_view host; // the schedd host, whole
    int job_number = 0, step_number = 0, mode = 0, state = 0;
    unsigned flags = 0; // of a step record (qdq_state_flags)
    int user_priority = 0, q_sysprio = 0;
    int64_t queue_date = 0;
    std::string_view owner, job_class, cluster_option, first_machine, preempt_initiator;
    // A core span step's partition.
    int cs_size = 0, cs_job_state = 0, cs_partition_count = 0, cs_partition_state = 0;
    std::string_view cs_partition;
    const _qdq_usage* usage = nullptr; // -x
};

StandardTable::StandardTable(int query_type) : query_type_(query_type) {}

StandardTable::~StandardTable() = default;

// Drops what has been collected so that the answer can be fed again from its start. widened_ stays
// set, because the column records it stands for are not reset here.
void StandardTable::restart() {
    rows_.clear();
    cells_.clear();
    lines_.clear();
    counts_ = {};
    any_step_ = false;
}

std::string_view StandardTable::shortHost(std::string_view host) {
    // Both start empty, and "" is its own short name.
    if (host != host_) {
        // The whole name is kept for the comparison and a second copy is cut, since trim_domain
        // works on a writable buffer. Resizing to the cut length makes the view end where the
        // short name does. The view holds until a different host is asked for.
        host_ = host;
        short_host_ = host;
        short_host_.resize(std::strlen(trim_domain(short_host_.data())));
    }
    return short_host_;
}

void StandardTable::add(const Source& s) {
    // The row's texts, each valid until the next row.
    std::string_view cells[MAX_COLUMNS];
    int n = 0;
    int active = 0, waiting = 0;
    // Besides the status text this sets active and waiting, which decide below whether the machine
    // or partition cells are filled.
    const char* st = GetStepStatus(
        s.state, (int)s.flags, 2, &active, &waiting,
        s.preempt_initiator.empty() ? string() : string(std::string(s.preempt_initiator).c_str()));
    id_.clear();
    if (query_type_ == QDQ_QUERY_SCHEDD)
        qdq_append_id(id_, shortHost(s.host), s.job_number, s.step_number, 17, 12, 4);
    else
        qdq_append_id(id_, shortHost(s.host), s.job_number, s.step_number, 24, 18, 5);
    cells[n++] = id_;
    cells[n++] = s.owner;
    cells[n++] = submitted(s.queue_date);
    cells[n++] = st;
    // One buffer serves every number of the row, so decimal may be used once per row; a second
    // call would overwrite the first cell. Sixteen characters hold any 32-bit int, whose longest
    // form has 11.
    char number[16];
    auto decimal = [&number](int v) {
        return std::string_view(
            number, (size_t)(std::to_chars(number, number + sizeof number, v).ptr - number));
    };
    if (query_type_ == QDQ_QUERY_CORESPAN) {
        // Partition details appear only for a step that is not waiting and has at least one
        // partition.
        bool partition = !waiting && s.cs_partition_count > 0;
        if (partition) {
            cells[n++] =
                std::string_view(enum_to_string((cs_job_state_t)s.cs_job_state)).substr(0, 2);
            cells[n++] =
                std::string_view(enum_to_string((cs_partition_state_t)s.cs_partition_state))
                    .substr(0, 2);
            cells[n++] = s.cs_partition;
            cells[n++] = decimal(s.cs_size);
        } else {
            // The four cells stay empty but are counted, which keeps the row at eight texts to
            // match its columns.
            n += 4;
        }
    } else {
        cells[n++] = decimal(s.user_priority);
        cells[n++] = s.job_class;
        // Running On.
        std::string_view on;
        // The length is tested first because the view need not end in NUL: the comparison then
        // reads exactly its 12 characters. Such a step shows the word when active and a blank
        // otherwise, even if it has a machine.
        if (s.cluster_option.size() == 12 &&
            strncasecmp(s.cluster_option.data(), "scale_across", 12) == 0) {
            if (active) on = "scale_across";
        } else if (!s.first_machine.empty()) {
            if (active) {
                // trim_domain needs a writable, NUL-terminated text, and the cell must outlive
                // this block, so the name is copied into a member.
                machine_ = s.first_machine;
                on = trim_domain(machine_.data());
            } else if (waiting) {
                on = "(alloc)";
            }
        }
        cells[n++] = on;
        if (query_type_ == QDQ_QUERY_SCHEDD) cells[n++] = job_cpu(s.usage);
    }
    int sort_class = state_class(s.state);
    if (W_option) {
        // -W widens the columns to every row first: the texts wait.
        rows_.push_back({sort_class, s.q_sysprio, s.queue_date, cells_.size()});
        for (int i = 0; i < n; i++) {
            cells_.append(cells[i]);
            cells_ += '\0';
        }
        return;
    }
    // Otherwise a column is as wide as its header makes it, and the line is
    // made now.
    Columns c = columns_of(query_type_);
    // The widths must be settled before the first line is laid out, although the header is printed
    // later, in finish. Once per table is enough.
    if (!widened_) {
        qdq_widen_to_headers(c.rows, c.count);
        widened_ = true;
    }
    line_.clear();
    qdq_append_table_line(line_, c.rows, c.count, cells);
    lines_.push_back(line_store.add(sort_class, s.q_sysprio, s.queue_date, line_));
}

int StandardTable::take(Job* job) {
    // The row depth skips the details that only the long and custom listings read.
    QDQ_JOB* j = Create_QDQ_JOB(job, QDQ_RECORD_ROW);
    Source t;
    t.owner = j->owner ? j->owner : "";
    t.queue_date = j->queue_date;
    for (int i = 0; i < j->step_count; i++) {
        QDQ_STEP* s = j->steps[i];
        // Counting comes before the core span filter, so the closing counts and any_step_ cover
        // steps that get no row. A core span table can thus print its header with no rows below
        // it.
        if (!s || !counted(s, counts_)) continue;
        any_step_ = true;
        if (query_type_ == QDQ_QUERY_CORESPAN && s->step->mode != Step::CORESPAN) continue;
        t.host = s->host ? s->host : "";
        t.job_number = s->job_number;
        t.step_number = s->step_number;
        t.mode = s->step->mode;
        t.state = s->state;
        t.flags = s->flags;
        t.user_priority = s->user_priority;
        t.q_sysprio = s->q_sysprio;
        t.job_class = s->job_class ? s->job_class : "";
        t.cluster_option = s->cluster_option ? s->cluster_option : "";
        t.first_machine =
            s->machines && s->machines[0] && s->machines[0]->name ? s->machines[0]->name : "";
        t.preempt_initiator = s->preempt_initiator.data();
        const CoreSpanState& c = s->step->coreSpan;
        t.cs_size = c.allocated.size;
        t.cs_job_state = c.jobState;
        t.cs_partition_count = c.partitionCount;
        t.cs_partition_state = c.partitionState;
        t.cs_partition = c.allocated.partition.data();
        t.usage = s->usage;
        add(t);
    }
    // The texts in t point into this record. add has copied them by now, so the record's contents
    // and then its own block can go.
    Free_QDQ_JOB(j);
    std::free(j);
    return 1;
}

int StandardTable::takeRecord(const char* record, size_t len) {
    // A record that cannot be read returns 0 before anything is counted or added.
    if (!read_listing_record(record, len, listed_)) return 0;
    Source t;
    t.host = listed_.schedd_host;
    t.job_number = listed_.number;
    t.owner = listed_.owner;
    t.queue_date = listed_.queued;
    for (const ListedStep& s : listed_.steps) {
        // The same translation as in the object path, so a hold counts alike whichever way the
        // step arrived.
        unsigned flags = qdq_state_flags(s.flags, s.checkpointing);
        if (!counted(t.host, t.job_number, s.number, s.state, flags, counts_)) continue;
        any_step_ = true;
        if (query_type_ == QDQ_QUERY_CORESPAN && s.mode != Step::CORESPAN) continue;
        t.step_number = s.number;
        t.mode = s.mode;
        t.state = s.state;
        t.flags = flags;
        t.user_priority = s.prio;
        t.q_sysprio = s.q_sysprio;
        t.job_class = s.job_class;
        t.cluster_option = s.cluster_option;
        t.first_machine = s.first_machine;
        t.preempt_initiator = s.preempt_initiator;
        t.cs_size = s.cs_size;
        t.cs_job_state = s.cs_job_state;
        t.cs_partition_count = s.cs_partition_count;
        t.cs_partition_state = s.cs_partition_state;
        t.cs_partition = s.cs_partition;
        add(t);
    }
    return 1;
}

// Order matters with -W: all rows are measured, then the header is printed at the final widths,
// then the lines are made. Without -W rows_ is empty, both loops do nothing, and the lines made by
// add are printed under the header.
void StandardTable::finish() {
    Columns c = columns_of(query_type_);
    std::string_view texts[MAX_COLUMNS];
    auto split = [&](const Row& r) {
        // Walks the NUL-ended texts from the row's offset, moving past each text and its NUL. An
        // empty text moves on by one byte.
        const char* p = cells_.data() + r.at;
        for (int i = 0; i < c.count; i++) {
            texts[i] = p;
            p += texts[i].size() + 1;
        }
    };
    for (const Row& r : rows_) {
        split(r);
        measure(texts, query_type_);
    }
    if (any_step_) {
        first_trip = 0;
        DisplayStepStandard(1, query_type_);
        DisplayStepStandard(2, query_type_);
    }
    for (const Row& r : rows_) {
        split(r);
        line_.clear();
        qdq_append_table_line(line_, c.rows, c.count, texts);
        lines_.push_back(line_store.add(r.state_class, r.q_sysprio, r.queue_date, line_));
    }
    // Swapping with an empty container gives the storage back, which clear would not promise, so
    // the waiting texts are gone before printing starts.
    std::vector<Row>().swap(rows_);
    std::string().swap(cells_);
    // The -x form prints in the order of arrival. The others pass through query_status_lines to be
    // sorted.
    if (query_type_ == QDQ_QUERY_SCHEDD) {
        QdqLineWriter out;
        for (QDQ_STATUS_LINE* l : lines_)
            out.line(l->text, std::strlen(l->text));
    } else {
        for (QDQ_STATUS_LINE* l : lines_)
            query_status_lines.insert(l);
    }
    std::vector<QDQ_STATUS_LINE*>().swap(lines_);
    if (query_status_lines.size() > 0) DisplayQueryStatusLines();
    print_counts(counts_, QDQ_DISPLAY_STANDARD, query_type_);
}

void DisplayJobInfo(QdQueryJobs* query, Job* first, int count, int* bits, int bit_count,
                    int display_type, int query_type) {
    if (display_type == QDQ_DISPLAY_STANDARD && query_type != QDQ_QUERY_PREEMPT) {
        StandardTable table(query_type);
        Job* job = first;
        // k has already been raised when the next object is requested, so a count of 3 takes first
        // and calls nextObj twice, not a third time. A null job ends the loop early.
        for (int k = 0; k < count && job; k++, job = k < count ? query->nextObj() : nullptr)
            table.take(job);
        table.finish();
        return;
    }
    std::vector<QDQ_JOB*> jobs;
    // A negative count would become an enormous size when converted, so it reserves nothing.
    jobs.reserve(count > 0 ? (size_t)count : 0);
    Counts n;
    Job* job = first;
    for (int k = 0; k < count && job; k++, job = k < count ? query->nextObj() : nullptr) {
        // This form is handed the job itself and needs no record. It adds one to the total per
        // job.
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
                // Checked once, before the first step is listed, so a failure ends the command
                // ahead of any long listing output.
                if (display_type == QDQ_DISPLAY_LONG) check_passwd_entry();
            }
            if (!counted(s, n)) {
                // The step is released at once and its slot cleared, because step_count stays the
                // same and list_tables would otherwise visit freed memory.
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
    // The records outlive both passes, since list_tables reads the steps again.
    for (QDQ_JOB* j : jobs) {
        Free_QDQ_JOB(j);
        std::free(j);
    }
    if (query_status_lines.size() > 0) DisplayQueryStatusLines();
    print_counts(n, display_type, query_type);
}
