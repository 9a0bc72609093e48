// -f and -r: the fields the user named with their category keywords, as an
// aligned table or as raw lines joined by "!".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CmdUtil.h"
#include "DisplayRecord.h"
#include "Listings.h"
#include "LongListing.h"
#include "Qdq.h"
#include "StepStatus.h"
#include "TableLine.h"
#include "model/CoreSpan.h"
#include "model/ReservationId.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/Nls.h"

namespace {

// The field bits of Categories.cpp.
enum : unsigned {
    F_JOB_NAME = 0x1,
    F_STEP_NAME = 0x2,
    F_STEP_ID = 0x4,
    F_OWNER = 0x8,
    F_STATE = 0x10,
    F_QUEUE_DATE = 0x20,
    F_DISPATCH_DATE = 0x40,
    // 0x80 is left out because CheckUserFormat() shifts the keywords from the eighth on by one
    // place: dc has index 7 and gets 1 << 8 = 0x100. New keywords have to follow the same
    // numbering.
    F_COMPLETION_DATE = 0x100,
    F_HOLD_UNTIL = 0x200,
    F_COMPLETION_CODE = 0x400,
    F_PRIORITY = 0x800,
    F_IMAGE_SIZE = 0x1000,
    F_JOB_TYPE = 0x2000,
    F_MACHINES = 0x4000,
    F_WINDOWS = 0x8000,
    F_CLASS = 0x10000,
    F_GROUP = 0x20000,
    F_UNIX_GROUP = 0x40000,
    F_ACCOUNT = 0x80000,
    F_RUNNING_ON = 0x100000,
    F_RESERVATION = 0x200000,
    F_SCHEDULING_CLUSTER = 0x400000,
    F_SUBMITTING_CLUSTER = 0x800000,
    F_REQUESTED_CLUSTER = 0x1000000,
    F_SUBMITTING_USER = 0x2000000,
    F_SENDING_CLUSTER = 0x4000000,
    F_FAVORED = 0x8000000,
    F_CS_STATE = 0x10000000,
    F_PARTITION_STATE = 0x20000000,
    F_PARTITION = 0x40000000,
    // The top bit, which makes the value negative in the int arrays that carry the fields; hence
    // the unsigned enum and the casts to unsigned before a bit is used.
    F_SIZE = 0x80000000,
};

// The columns of variable text, which -W widens to their longest value.
const unsigned VARIABLE_TEXT = F_JOB_NAME | F_STEP_NAME | F_STEP_ID | F_OWNER | F_CLASS | F_GROUP |
                               F_UNIX_GROUP | F_ACCOUNT | F_RUNNING_ON | F_RESERVATION |
                               F_SCHEDULING_CLUSTER | F_SUBMITTING_CLUSTER | F_REQUESTED_CLUSTER |
                               F_SUBMITTING_USER | F_SENDING_CLUSTER | F_PARTITION;

// Row 28 + p of dispRecs for the bit 1 << p; no keyword has bit 0.
int row_of(unsigned bit) {
    // F_OWNER, 0x8, has three trailing zeros and gives row 31; F_SIZE gives row 59. The bit must
    // not be 0, for which __builtin_ctz() is undefined.
    return 28 + __builtin_ctz(bit);
}

std::string text(const char* s) {
    // A std::string must not be built from a null pointer, so an unset field becomes an empty one.
    return s ? s : "";
}

std::string number(long long v) {
    return std::to_string(v);
}

std::string date(int64_t when, bool raw) {
    // Zero or less stands for a date that was not set and leaves the field empty.
    if (when <= 0) return "";
    time_t t = (time_t)when;
    return CreateTimeString(&t, raw ? 1 : 0);
}

bool ended(int state) {
    switch (state) {
    case STEP_COMPLETED:
    case STEP_REJECTED:
    case STEP_REMOVED:
    case STEP_CANCELED:
    case STEP_NOT_RUN:
    case STEP_TERMINATED:
        return true;
    default:
        return false;
    }
}

// Narrower than ended(): a rejected step and one that was not run show a completion date but no
// completion code.
bool has_code(int state) {
    return state == STEP_COMPLETED || state == STEP_REMOVED || state == STEP_CANCELED ||
           state == STEP_TERMINATED;
}

std::string image_size(int64_t kb, bool raw) {
    // The table keeps up to 11 digits and then changes to an exponent, so 100000000000 is shown as
    // 1.000e+11; raw output always has the full number.
    if (raw || kb <= 99999999999LL) return number(kb);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3e", (double)kb);
    return buf;
}

std::string job_type(const QDQ_STEP* s, bool raw) {
    if (raw) return qdq_step_type_name(s->step_type, s->mpich, 0);
    switch (s->step_type) {
    case Step::SERIAL:
        return "SER";
    case Step::PARALLEL:
        return "PAR";
    case Step::PVM:
        return "PVM3";
    default:
        return "";
    }
}

std::string running_on(QDQ_STEP* s, bool raw) {
    int active = 0, waiting = 0;
    // Called for active and waiting only; the status text it returns is dropped.
    GetStepStatus(s->state, (int)s->flags, raw ? 8 : 4, &active, &waiting, s->preempt_initiator);
    if (!s->machines || !s->machines[0] || !s->machines[0]->name || !*s->machines[0]->name)
        return "";
    if (active) {
        std::string name = s->machines[0]->name;
        // Cuts the string to the length of the trimmed name, so node1 is left of node1.cluster
        // when the domain is trimmed off.
        if (!raw) name.resize(std::strlen(trim_domain(name.data())));
        return name;
    }
    return waiting ? "(alloc)" : "";
}

std::string reservation(const QDQ_STEP* s, bool raw) {
    if (!s->reservation_id || !*s->reservation_id) return "";
    if (raw) return s->reservation_id;
    // trunc_reservation_id() gets a copy of its own, and its result is put into t before the copy
    // is freed, as it may point into it. With -W the limit passed is 0 instead of 24.
    char* copy = strdupx(s->reservation_id);
    std::string t = trunc_reservation_id(copy, W_option ? 0 : 24);
    std::free(copy);
    return t;
}

// The first two characters of a Core Span state, for a step that reports
// its partition.
std::string core_span_code(const QDQ_STEP* s, unsigned bit) {
    const CoreSpanState& c = s->step->coreSpan;
    if (s->step_type != Step::CORESPAN || c.partitionCount <= 0) return "";
    std::string name = bit == F_CS_STATE ? enum_to_string((cs_job_state_t)c.jobState)
                                         : enum_to_string((cs_partition_state_t)c.partitionState);
    return name.substr(0, 2);
}

// Gives the text of one field for both formats; raw selects the full value over the one shaped for
// the table. The job is used unchecked, so callers must first make sure that qdq_job is set.
std::string field(QDQ_STEP* s, unsigned bit, bool raw) {
    const QDQ_JOB* j = s->qdq_job;
    switch (bit) {
    case F_JOB_NAME:
        return text(j->job_name);
    case F_STEP_NAME:
        return text(s->step_name);
    case F_STEP_ID:
        // The raw id is always host, job and step joined by dots, such as hostA.12.0.
        if (raw) return text(s->host) + "." + number(s->job_number) + "." + number(s->step_number);
        return CreateIdString(s, 24, 18, 5);
    case F_OWNER:
        return text(j->owner);
    case F_STATE: {
        // Needed only as places for results that are not used here.
        int active, waiting;
        return GetStepStatus(s->state, (int)s->flags, raw ? 8 : 4, &active, &waiting,
                             s->preempt_initiator);
    }
    case F_QUEUE_DATE:
        return date(j->queue_date, raw);
    case F_DISPATCH_DATE:
        return date(s->dispatch_date, raw);
    case F_COMPLETION_DATE:
        // A step that has not ended shows no completion date, even if the record holds one.
        return ended(s->state) ? date(s->completion_date, raw) : "";
    case F_HOLD_UNTIL:
        return date(s->hold_until, raw);
    case F_COMPLETION_CODE:
        if (!has_code(s->state)) return "";
        return number(raw ? s->completion_code : z_imax(s->completion_code, 999));
    case F_PRIORITY:
        return number(raw ? s->user_priority : z_imax(s->user_priority, 999));
    case F_IMAGE_SIZE:
        return image_size(s->image_size, raw);
    case F_JOB_TYPE:
        return job_type(s, raw);
    case F_MACHINES:
        if (raw) return number(s->machine_count > 0 ? s->machine_count : 0);
        return number(z_imax(s->machine_count, 9999));
    case F_WINDOWS:
        return number(raw ? s->user_space_windows : z_imax(s->user_space_windows, 9999));
    case F_CLASS:
        return text(s->job_class);
    case F_GROUP:
        return text(s->group);
    case F_UNIX_GROUP:
        return text(j->unix_group);
    case F_ACCOUNT:
        return text(s->account);
    case F_RUNNING_ON:
        return running_on(s, raw);
    case F_RESERVATION:
        return reservation(s, raw);
    case F_SCHEDULING_CLUSTER:
        return text(j->scheduling_cluster);
    case F_SUBMITTING_CLUSTER:
        return text(j->submitting_cluster);
    case F_REQUESTED_CLUSTER:
        return text(j->requested_cluster);
    case F_SUBMITTING_USER:
        return text(j->submitting_user);
    case F_SENDING_CLUSTER:
        return text(j->sending_cluster);
    case F_FAVORED:
        return s->flags & QDQ_FAVORED ? "Yes" : "No";
    case F_CS_STATE:
    case F_PARTITION_STATE:
        return core_span_code(s, bit);
    case F_PARTITION:
        return s->step_type == Step::CORESPAN ? s->step->coreSpan.allocated.partition.data() : "";
    case F_SIZE: {
        int size = s->step->coreSpan.allocated.size;
        // A size of 0 is left blank instead of being shown as a number.
        return s->step_type == Step::CORESPAN && size != 0 ? number(size) : "";
    }
    default:
        return "";
    }
}

// The rows of dispRecs of the fields, in the user's order.
std::vector<int> rows_of(const int* bits, int count) {
    std::vector<int> rows;
    rows.reserve(count > 0 ? (size_t)count : 0);
    // Zero entries are skipped, and Display_F_Format() skips them too when it gathers the texts;
    // otherwise cells would land under the wrong headings.
    for (int i = 0; i < count; i++)
        if (bits[i]) rows.push_back(row_of((unsigned)bits[i]));
    return rows;
}

} // namespace

// op 1 prints the header, 2 the separator, 4 one step, and 8 only measures a step without
// printing. With -W the steps have to be measured before the header is printed, because widening a
// column later would leave the header out of line.
void Display_F_Format(int op, QDQ_STEP* step, int* bits, int count) {
    std::vector<int> rows = rows_of(bits, count);
    int n = (int)rows.size();
    if (op == 1) {
        qdq_print_line(qdq_header_line(rows.data(), n));
        return;
    }
    if (op == 2) {
        qdq_print_line(qdq_separator_line(rows.data(), n, qdq_catalog_text(14, 772, "-")));
        return;
    }
    if ((op != 4 && op != 8) || !step || !step->qdq_job) return;
    std::vector<std::string> texts;
    texts.reserve((size_t)n);
    for (int i = 0; i < count; i++) {
        unsigned bit = (unsigned)bits[i];
        if (!bit) continue;
        texts.push_back(field(step, bit, false));
        // Changes the shared dispRecs row, so the new width holds for every line printed
        // afterwards.
        if (W_option && (bit & VARIABLE_TEXT))
            resize_disp_rec(&dispRecs[row_of(bit)], texts.back().c_str());
    }
    if (op == 8) return;
    // Collected only when texts is complete: adding a string could move the others and leave these
    // pointers dangling.
    std::vector<const char*> cells;
    for (const std::string& t : texts)
        cells.push_back(t.c_str());
    qdq_print_line(qdq_table_line(rows.data(), n, cells.data()));
}

void Display_R_Format(QDQ_STEP* step, int* bits, int count) {
    if (!step || !step->qdq_job) return;
    std::string line;
    for (int i = 0; i < count; i++) {
        // Unlike the table, a zero entry keeps its place here: field() returns an empty text for
        // it and the separator still follows.
        line += field(step, (unsigned)bits[i], true);
        line += "!";
    }
    // Takes off just the one separator after the last field. Fields a, empty and c give a!!c, and
    // a followed by an empty last field gives a!, so empty fields can still be counted.
    if (!line.empty() && line.back() == '!') line.pop_back();
    qdq_print_line(line.c_str());
}
