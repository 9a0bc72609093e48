// The long and raw listings of qdqres.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ResListing.h"
#include "api/QdQueryReservations.h"
#include "model/RecurringSchedule.h"
#include "model/Reservation.h"
#include "model/ReservationId.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/QdData.h"

namespace {

// The values are separate bits, but each list is printed with exactly one kind, and the code
// compares kinds with ==.
enum list_type { LIST_USERS = 1, LIST_GROUPS = 2, LIST_HOSTS = 4, LIST_STEPS = 8, LIST_BPS = 16 };

// Shortens a host name (kind 4) or the host of a job step host.job.step
// (kind 8) to its first label, in place.
void chop_domain(char* name, int kind) {
    if (!name) return;
    if (kind == LIST_HOSTS) {
        if (char* dot = std::strchr(name, '.')) *dot = '\0';
        return;
    }
    if (kind != LIST_STEPS) return;
    // The last two dots mark off step and job. The last one is blanked for a moment so that
    // strrchr finds the one before it: n1.a.b.12.3 has its job part at .12.3 and becomes n1.12.3.
    char* step = std::strrchr(name, '.');
    if (!step || step == name) return;
    *step = '\0';
    char* job = std::strrchr(name, '.');
    *step = '.';
    // Fewer than two dots: no host to shorten.
    if (!job) return;
    char* first = std::strchr(name, '.');
    // The first dot already starts the job number, so the host has a single label and a name
    // shortened before stays as it is.
    if (first == job) return;
    // Source and target overlap in the same buffer, which strcpy does not allow, hence the copy.
    // The result is shorter than the name, so it fits in place.
    std::string rest = job;
    std::strcpy(first, rest.c_str());
}

// NULL counts as an empty list; any other list must end with a NULL entry.
int count(char** list) {
    int n = 0;
    for (; list && list[n]; n++) {
    }
    return n;
}

const char* yes_no(int v) {
    return v ? "yes" : "no";
}

// Returns a std::string because buf ends with the call. Callers may pass c_str() of the result
// straight to a print call, as the temporary lives until that statement ends.
std::string time_text(long t) {
    char buf[64];
    return NLS_Time_r(buf, sizeof buf, t);
}

void print_list_longFormat(char** list, int kind) {
    for (char** p = list; p && *p; p++) {
        // Shortening changes the strings of the list itself, so a later print of the same list
        // shows the short names too. Users, groups and base partitions are printed as they are.
        if (qdqres.s_option && (kind == LIST_HOSTS || kind == LIST_STEPS)) chop_domain(*p, kind);
        dprintfx(0x83, 52, 28, "                   %1$s\n", *p);
    }
}

void print_list_rawFormat(char** list, int kind) {
    for (char** p = list; p && *p; p++) {
        // The comma goes before every name but the first, so none trails at the end of the field.
        if (p != list) dprintfx(0x83, 1, 115, ",");
        if (qdqres.s_option && (kind == LIST_HOSTS || kind == LIST_STEPS)) chop_domain(*p, kind);
        dprintfx(0x83, 14, 408, "%1$s", *p);
    }
}

// One reservation's data as the listings read it; ok false when a read
// failed. A one-time reservation is its own current occurrence.
struct Entry {
    // These strings and the arrays below are filled by the constructor and freed by the
    // destructor. All start as NULL, so an entry whose reading broke off can still be destroyed.
    char *id = nullptr, *owner = nullptr, *group = nullptr, *modified_by = nullptr,
         *recurrence = nullptr, *partition = nullptr;
    // An expiration of -1 means that there is none; the listings test for exactly this value.
    long created = 0, start = 0, modified = 0, expiration = -1;
    int duration = 0, shared = 0, remove_on_idle = 0, state = 0, binding = 0, provision = 0,
        canceled_count = 0, series = 0, cnodes = 0, connection = 0;
    char **users = nullptr, **groups = nullptr, **nodes = nullptr, **steps = nullptr,
         **bps = nullptr;
    int *canceled = nullptr, *step_oids = nullptr, *first_oids = nullptr, *shape = nullptr;
    bool ok = true;

    // Reads through a table of specification and target. The target is a void pointer, so the
    // compiler can't check it: the member must have the type that qd_get_data writes for that
    // specification.
    explicit Entry(QdDataObject* r) {
        struct Read {
            int spec;
            void* into;
        } reads[] = {
            {QD_RES_SPEC_ID, &id},
            {QD_RES_SPEC_GROUP, &group},
            {QD_RES_SPEC_START, &start},
            {QD_RES_SPEC_DURATION, &duration},
            {QD_RES_SPEC_SHARED, &shared},
            {QD_RES_SPEC_REMOVE_ON_IDLE, &remove_on_idle},
            {QD_RES_SPEC_STATE, &state},
            {QD_RES_SPEC_MODIFIED_BY, &modified_by},
            {QD_RES_SPEC_MODIFIED, &modified},
            {QD_RES_SPEC_USERS, &users},
            {QD_RES_SPEC_GROUPS, &groups},
            {QD_RES_SPEC_NODES, &nodes},
            {QD_RES_SPEC_CREATED, &created},
            {QD_RES_SPEC_OWNER, &owner},
            {QD_RES_SPEC_STEPS, &steps},
            {QD_RES_SPEC_STEP_FIRST_OIDS, &first_oids},
            {QD_RES_SPEC_EXPIRATION, &expiration},
            {QD_RES_SPEC_RECURRENCE, &recurrence},
            {QD_RES_SPEC_SERIES, &series},
            {QD_RES_SPEC_CANCELED_COUNT, &canceled_count},
            {QD_RES_SPEC_CANCELED, &canceled},
            {QD_RES_SPEC_BINDING, &binding},
            {QD_RES_SPEC_STEP_OIDS, &step_oids},
            {QD_RES_SPEC_PROVISION, &provision},
        };
        // After the first failed read the remaining ones are skipped and their members keep the
        // initial values; ok stays false, and DisplayLongList then shows nothing for the object.
        for (const Read& d : reads)
            ok = ok && qd_get_data(r, d.spec, d.into) == 0;
        // Without Core Span support these are not asked for, so a cluster lacking it does not make
        // the entry fail.
        if (ok && qdqres.cs_support) {
            Read cs[] = {{QD_RES_SPEC_CS_CNODES, &cnodes},
                         {QD_RES_SPEC_CS_CONNECTION, &connection},
                         {QD_RES_SPEC_CS_SHAPE, &shape},
                         {QD_RES_SPEC_CS_BPS, &bps},
                         {QD_RES_SPEC_CS_PARTITION, &partition}};
            for (const Read& d : cs)
                ok = ok && qd_get_data(r, d.spec, d.into) == 0;
        }
    }
    // A copy would hold the same pointers, and both destructors would free them.
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        for (char* t : {id, owner, group, modified_by, recurrence, partition})
            std::free(t);
        for (char** l : {users, groups, nodes, steps, bps})
            free_strings(l);
        for (int* a : {canceled, step_oids, first_oids, shape})
            std::free(a);
    }
    // The firm bit is tested first and wins if both are set; with neither, the text says that firm
    // is the default.
    const char* binding_text() const {
        if (binding & QD_RES_FIRM) return "firm";
        if (binding & QD_RES_SOFT) return "soft";
        return "firm (by default)";
    }
    long end() const { return start + 60L * duration; }
};

// What one listing entry shows (Entry R the series, O its current
// occurrence or R itself); the lists are R's or O's.
struct Shown {
    // The three lists and the step pointers are borrowed from the entries, so a Shown must not
    // outlive the R and O it was filled from.
    std::string id;
    long start = 0;
    int duration = 0, shared = 0, remove_on_idle = 0, state = 0;
    char **users = nullptr, **groups = nullptr, **nodes = nullptr;
    std::vector<char*> steps; // NULL-terminated
    bool section = false;
    // Meaningful only when section is true. A last of -2 means that no last occurrence is known.
    int first = 0, last = 0;
    std::vector<std::string> own_nodes; // an occurrence's own node list
    // Points into own_nodes and ends with NULL, which gives the strings the char** form the list
    // printers take.
    std::vector<char*> own_node_list;
    // start counts seconds and duration minutes: a start of 1000 with duration 30 ends at 2800.
    long end() const { return start + 60L * duration; }
};

// The first and the last occurrence of R within the begin and end times
// (NULL when not given); first is -1 when none lies in the range.
int CalculateOid(QdReservation* R, const long* begin, const long* end, int* first, int* last) {
    *first = -1;
    // Times of zero or less and an end before the begin are refused. last is not set in that case,
    // so callers must look at first before using it.
    if (!R || (begin && *begin <= 0) || (end && *end <= 0) || (begin && end && *end < *begin))
        return -1;
    // A one-time reservation has the single occurrence 0, whatever the times are.
    if (!R->recurring()) {
        *first = *last = 0;
        return 0;
    }
    RecurringSchedule sch = R->schedule();
    long S = R->start, D = 60L * R->duration, X = R->expiration;
    // Finds the occurrence running at T, or else the next one. With daily starts at 10:00 lasting
    // an hour, 10:30 lies before the next start, but the previous occurrence ends at 11:00, so
    // that one is returned; at 12:00 it is the next one.
    auto from = [&](long T) {
        long t = sch.nextOccurrence(T);
        int i = t < 0 ? -1 : sch.indexAtTime(t);
        // A negative number means nothing was found, and number 0 has no predecessor to look at.
        if (i <= 0) return i;
        return sch.timeAtIndex(i - 1) + D >= T ? i - 1 : i;
    };
    int F;
    // With no times the search starts from now. A begin at or before the series' start gives
    // occurrence 0, and one past the expiration gives -1. With only an end, the current occurrence
    // is taken, but not below 0, provided the series has started by then.
    if (!begin && !end)
        F = from(std::time(nullptr));
    else if (begin && !end)
        F = *begin <= S ? 0 : (X != -1 && *begin > X) ? -1 : from(*begin);
    else if (!begin)
        F = *end >= S ? std::max(R->currentOid, 0) : -1;
    else if (*begin < S)
        F = *end >= S ? 0 : -1;
    else if (*begin == S)
        F = 0;
    else
        F = (X != -1 && *begin > X) ? -1 : from(*begin);
    int L;
    // The number of the last occurrence that starts before (or at) limit.
    auto before = [&](long limit, bool at) {
        // For starts at 100, 200 and 300 and a limit of 250, t is 300 with number 2, so the answer
        // is 1. When t equals the limit, at decides whether that occurrence still counts.
        long t = sch.nextOccurrence(limit);
        // No occurrence follows the limit, which is passed on as -2, the mark for an unknown last
        // one.
        if (t < 0) return -2;
        if (at && t == limit) return sch.indexAtTime(t);
        return sch.indexAtTime(t) - 1;
    };
    // Without an end the expiration is the limit, and an occurrence starting exactly then still
    // counts. With neither, the series is open and last becomes -2.
    if (!end)
        L = X == -1 ? -2 : before(X, true);
    else
        L = before(X == -1 || *end < X ? *end : X, false);
    *first = F;
    *last = L;
    return F;
}

void print_jobstep_longFormat(char** steps, const int* occurrences) {
    if (!steps || !occurrences) return;
    for (char** p = steps; *p; p++) {
        // Job steps in this section are shortened whether or not s_option is set; a name already
        // shortened in the list above passes through unchanged.
        chop_domain(*p, LIST_STEPS);
        dprintfx(0x83, 52, 28, "                   %1$s\n", *p);
    }
}

void print_section(const Entry& R, const Shown& v) {
    dprintfx(0x83, 52, 45,
             "--------------------------- Future Occurrences ---------------------------\n");
    dprintfx(0x83, 52, 46, "       Expiration: %1$s\n",
             R.expiration == -1 ? "none" : time_text(R.expiration).c_str());
    dprintfx(0x83, 52, 47, "       Recurrence: %1$s\n", R.recurrence ? R.recurrence : "");
    // The schedule is built again from the recurrence text and the series' start, since an Entry
    // holds only plain values.
    RecurringSchedule sch(R.recurrence ? R.recurrence : "", R.start);
    std::vector<std::string> lines;
    // The day texts are phrases that read on from line to line. Days of the month given as 1
    // become "day 1 of", or "And day 1 of" when weekdays stand before them, and the closing line
    // completes the sentence.
    std::string week = sch.daysOfTheWeek();
    if (!week.empty()) week += " of each week";
    std::string month;
    if (!sch.daysOfTheMonth().empty())
        month = (week.empty() ? "day " : "And day ") + sch.daysOfTheMonth() + " of";
    // The period decides which parts are used and how the sentence ends; a value outside 0 to 3
    // prints no lines.
    switch (sch.period()) {
    case 0:
        lines = {sch.timesOfTheDay().empty() ? "" : sch.timesOfTheDay() + " of", "every day"};
        break;
    case 1:
        lines = {sch.timesOfTheDay(), week, "Every month"};
        break;
    case 2:
        lines = {sch.timesOfTheDay(), week, month, "every month"};
        break;
    case 3:
        lines = {sch.timesOfTheDay(), week, month, sch.months()};
        break;
    default:
        break;
    }
    // Parts the schedule does not use are empty and must not leave blank lines in the list.
    for (const std::string& l : lines)
        if (!l.empty()) dprintfx(0x83, 52, 48, "                   %1$s\n", l.c_str());
    // For an open series as many occurrences are listed as one period holds. Otherwise the range
    // is inclusive: first 3 and last 5 give 3. A last below first, possible when the begin time
    // falls after the final start, is held at 0.
    int number =
        v.last == -2 ? sch.calcOccurrenceNumInOnePeriod() : std::max(0, v.last + 1 - v.first);
    auto canceled = [&](int n) {
        for (int i = 0; i < R.canceled_count && R.canceled; i++)
            if (R.canceled[i] == n) return true;
        return false;
    };
    if (number < 1) {
        dprintfx(0x83, 52, 49, "       Start Time: (none)\n");
    } else {
        dprintfx(0x83, 52, 50, "       Start Time:");
        // Tells whether the "Start Time:" line is still open: the first occurrence completes it,
        // later ones get indented lines of their own.
        bool printed = false;
        for (int n = v.first; n < v.first + number; n++) {
            // A canceled occurrence keeps its number but gets no line, so 3 to 5 with 4 canceled
            // shows 3 and 5.
            if (canceled(n)) continue;
            if (!printed)
                dprintfx(0x83, 52, 51, " (%1$ld) (%2$s)\n", (long)n, time_text(v.start).c_str());
            else
                dprintfx(0x83, 52, 52, "                   (%1$ld) (%2$s)\n", (long)n,
                         time_text(sch.timeAtIndex(n)).c_str());
            printed = true;
        }
        // With every occurrence canceled the heading would stay unfinished, so the line is ended
        // here.
        if (!printed) dprintfx(1, "\n");
    }
    std::string oids;
    for (int i = 0; i < R.canceled_count && R.canceled; i++)
        oids += std::to_string(R.canceled[i]) + " ";
    dprintfx(0x83, 52, 53, "    Canceled OIDs: %1$s\n", R.canceled_count ? oids.c_str() : "(none)");
    // Duration and the two flags are those of the series, while the users and groups are the lists
    // that resolve chose.
    dprintfx(0x83, 52, 17, "         Duration: %1$ld minutes\n", (long)R.duration);
    dprintfx(0x83, 52, 19, "           SHARED: %1$s\n", yes_no(R.shared));
    dprintfx(0x83, 52, 20, "   REMOVE_ON_IDLE: %1$s\n", yes_no(R.remove_on_idle));
    dprintfx(0x83, 52, 24, "            Users: %1$ld\n", (long)count(v.users));
    print_list_longFormat(v.users, LIST_USERS);
    dprintfx(0x83, 52, 25, "           Groups: %1$ld\n", (long)count(v.groups));
    print_list_longFormat(v.groups, LIST_GROUPS);
    // Counts all job steps of the series, not only those bound to the occurrence shown above.
    dprintfx(0x83, 52, 27, "        Job Steps: %1$ld\n", (long)count(R.steps));
    if (count(R.steps)) print_jobstep_longFormat(R.steps, R.step_oids);
}

// Draws on three sources: creation, owner, group and binding come from the series R, modification
// and Core Span data from the occurrence O, and what depends on the requested times or identifier
// from v.
void print_long(const Entry& R, const Entry& O, const Shown& v) {
    const char* id = v.id.c_str();
    dprintfx(0x83, 52, 11, "=============== Reservation %1$s ===============\n", id);
    dprintfx(0x83, 52, 12, "               ID: %1$s\n", id);
    dprintfx(0x83, 52, 13, "    Creation Time: %1$s\n", time_text(R.created).c_str());
    dprintfx(0x83, 52, 14, "            Owner: %1$s\n", R.owner);
    dprintfx(0x83, 52, 15, "            Group: %1$s\n", R.group);
    dprintfx(0x83, 52, 16, "       Start Time: %1$s\n", time_text(v.start).c_str());
    dprintfx(0x83, 52, 17, "         Duration: %1$ld minutes\n", (long)v.duration);
    dprintfx(0x83, 52, 18, "Expected End Time: %1$s\n", time_text(v.end()).c_str());
    dprintfx(0x83, 52, 19, "           SHARED: %1$s\n", yes_no(v.shared));
    dprintfx(0x83, 52, 20, "   REMOVE_ON_IDLE: %1$s\n", yes_no(v.remove_on_idle));
    dprintfx(0x83, 52, 54, "   Binding Method: %1$s\n", R.binding_text());
    dprintfx(0x83, 52, 21, "           Status: %1$s\n", reservation_state_string(v.state));
    dprintfx(0x83, 52, 22, "      Modified By: %1$s\n", O.modified_by);
    dprintfx(0x83, 52, 23, "Modification Time: %1$s\n", time_text(O.modified).c_str());
    dprintfx(0x83, 52, 24, "            Users: %1$ld\n", (long)count(v.users));
    print_list_longFormat(v.users, LIST_USERS);
    dprintfx(0x83, 52, 25, "           Groups: %1$ld\n", (long)count(v.groups));
    print_list_longFormat(v.groups, LIST_GROUPS);
    if (R.provision) dprintfx(0x83, 52, 55, "   Provision Flag: %1$s\n", "yes");
    dprintfx(0x83, 52, 26, "            Nodes: %1$ld\n", (long)count(v.nodes));
    print_list_longFormat(v.nodes, LIST_HOSTS);
    // The cast only fits the type of the list functions. They find the end by the NULL that
    // resolve always appends.
    char** steps = const_cast<char**>(v.steps.data());
    dprintfx(0x83, 52, 27, "        Job Steps: %1$ld\n", (long)count(steps));
    print_list_longFormat(steps, LIST_STEPS);
    if (qdqres.cs_support) {
        dprintfx(0x83, 52, 32, "       CS C-nodes: %1$ld\n", (long)O.cnodes);
        dprintfx(0x83, 52, 33, "    CS Connection: %1$s\n", enum_to_connection(O.connection));
        // With no compute nodes there is no shape to format, so the field stays empty.
        dprintfx(0x83, 52, 34, "         CS Shape: %1$s\n",
                 O.cnodes ? numbers_to_shape(O.shape) : "");
        dprintfx(0x83, 52, 35, "           CS BPs: %1$1d\n", count(O.bps));
        print_list_longFormat(O.bps, LIST_BPS);
        dprintfx(0x83, 52, 44, "     CS Partition: %1$s\n", O.partition ? O.partition : "");
    }
    if (v.section) print_section(R, v);
}

void separator() {
    dprintfx(0x83, 14, 634, "!");
}

// NULL becomes an empty field, which keeps the later fields of a raw record at their positions.
void text_field(const char* t) {
    dprintfx(0x83, 14, 408, "%1$s", t ? t : "");
}

void number_field(long n) {
    dprintfx(0x83, 14, 633, "%1$ld", n);
}

// A record is one line of 20 fields set apart by "!", or 26 with Core Span support. Readers can
// tell the fields only by position, so each one is written even when empty.
void print_raw(const Entry& R, const Entry& O, const Shown& v) {
    text_field(v.id.c_str());
    separator();
    text_field(time_text(R.created).c_str());
    separator();
    text_field(R.owner);
    separator();
    text_field(R.group);
    separator();
    text_field(time_text(v.start).c_str());
    separator();
    number_field(R.duration);
    separator();
    text_field(time_text(v.end()).c_str());
    separator();
    text_field(yes_no(v.remove_on_idle));
    separator();
    text_field(yes_no(R.shared));
    separator();
    text_field(reservation_state_string(v.state));
    separator();
    text_field(O.modified_by);
    separator();
    text_field(time_text(O.modified).c_str());
    struct {
        char** list;
        int kind;
    } lists[] = {{v.users, LIST_USERS},
                 {v.groups, LIST_GROUPS},
                 {v.nodes, LIST_HOSTS},
                 {R.steps, LIST_STEPS}};
    // Each list takes two fields, its count and its names joined by commas; an empty list gives 0
    // and an empty field.
    for (auto& l : lists) {
        separator();
        number_field(count(l.list));
        separator();
        print_list_rawFormat(l.list, l.kind);
    }
    if (qdqres.cs_support) {
        separator();
        number_field(O.cnodes);
        separator();
        text_field(enum_to_connection(O.connection));
        separator();
        text_field(O.cnodes > 0 ? numbers_to_shape(O.shape) : "");
        separator();
        number_field(count(O.bps));
        separator();
        print_list_rawFormat(O.bps, LIST_BPS);
        separator();
        text_field(O.partition);
    }
    dprintfx(1, "\n");
}

// Gives -1 when the identifier carries no occurrence number, or is NULL, since oid then keeps its
// initial value.
int oid_of(const char* id) {
    int oid = -1;
    cut_occurrence_id(string(id ? id : ""), oid);
    return oid;
}

// The text is copied into the returned string before the temporary that holds it is destroyed.
std::string base_of(const char* id) {
    return cut_occurrence_id(string(id ? id : "")).data();
}

// Fills v for R (its occurrence O, the requested identifier req); false when
// nothing is shown for it.
bool resolve(QdReservation* Rs, const Entry& R, const Entry& O, const std::string& req, Shown& v) {
    bool series = Rs && Rs->recurring();
    int cur = oid_of(O.id);
    bool set = false;
    long begin = qdqres.begin_time_int, end = qdqres.end_time_int;
    // Takes the values of the current occurrence as they are. The lists are only pointed to and
    // remain the property of O.
    auto from_o = [&] {
        v.id = O.id;
        v.start = O.start;
        v.duration = O.duration;
        v.shared = O.shared;
        v.remove_on_idle = O.remove_on_idle;
        v.state = O.state;
        v.users = O.users;
        v.groups = O.groups;
        v.nodes = O.nodes;
    };
    if (series) {
        int req_oid = req.empty() ? -1 : oid_of(req.c_str());
        bool calc = false;
        // Without -R, or with an end time, the occurrences are worked out from the times.
        // Otherwise the requested number is weighed against the current one, where -1 on either
        // side means no number.
        if (!qdqres.R_option || qdqres.e_option) {
            calc = true; // cases A and B
        } else if (req_oid == -1 && cur == -1) {
            // Case C: the series with its own values, no section.
        } else if (req_oid == -1) {
            calc = true; // case D
            // Changes the shared options so that the calculation below starts from now;
            // DisplayLongList puts them back after each object.
            qdqres.b_option = qdqres.e_option = 0;
        } else if (req_oid == cur) {
            // Case E: the current occurrence.
        } else {
            // Case F: another occurrence, with the series' values.
            long t = Rs->schedule().timeAtIndex(req_oid);
            // An occurrence after the expiration does not exist, so the request shows nothing.
            if (R.expiration != -1 && t > R.expiration) return false;
            v.id = base_of(O.id) + "." + std::to_string(req_oid);
            v.start = t;
            v.duration = R.duration;
            v.shared = R.shared;
            v.remove_on_idle = R.remove_on_idle;
            v.state = Rs->isCanceled(req_oid) ? QD_RES_CANCEL : R.state;
            v.users = R.users;
            v.groups = R.groups;
            v.nodes = R.nodes;
            set = true;
        }
        if (calc) {
            int first = -1, last = -1;
            CalculateOid(Rs, qdqres.b_option ? &begin : nullptr, qdqres.e_option ? &end : nullptr,
                         &first, &last);
            // No occurrence lies within the times, so the series is left out of the listing.
            if (first == -1) return false;
            // Without a begin time the list never starts before the current occurrence.
            if (!qdqres.b_option && first < cur) first = cur;
            from_o();
            set = true;
            // Cancellation goes before the comparison by number. If first equals cur, the state
            // read from O stands.
            if (Rs->isCanceled(first))
                v.state = QD_RES_CANCEL;
            else if (first > cur)
                v.state = QD_RES_WAITING;
            else if (first < cur)
                v.state = QD_RES_COMPLETE;
            // With a begin time the entry shows the occurrence found: for cur 4 and first 6 the
            // identifier ends in .6, the start is that of number 6, and the state, unless
            // canceled, is waiting.
            if (qdqres.b_option) {
                v.id = base_of(O.id) + "." + std::to_string(first);
                v.start = Rs->schedule().timeAtIndex(first);
            }
            v.section = true;
            v.first = first;
            v.last = last;
        }
    } else {
        // A reservation that ends exactly at the begin time, or starts exactly at the end time,
        // lies outside the range. Start 1000 with duration 60 ends at 4600, so a begin time of
        // 4600 leaves it out.
        if (qdqres.b_option && O.start + 60L * R.duration <= begin) return false;
        if (qdqres.e_option && O.start >= end) return false;
    }
    // Reached without values for one-time reservations and for cases C and E, which show O as it
    // stands.
    if (!set) from_o();
    // The occurrence number is taken off before the host is shortened and put back afterwards. The
    // work is done in a separate buffer because trunc_reservation_id needs writable text.
    if (qdqres.s_option) {
        int oid = series ? oid_of(v.id.c_str()) : -1;
        std::string base = series ? base_of(v.id.c_str()) : v.id;
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        trunc_reservation_id(buf.data(), (int)base.size());
        v.id = buf.data();
        if (oid >= 0) v.id += "." + std::to_string(oid);
    }
    // Read from the finished identifier, so it is the number of the occurrence shown, which may
    // differ from cur.
    int shown_oid = oid_of(v.id.c_str());
    if (series) {
        // An occurrence with nodes of its own.
        for (const QdReservation::OccurrenceNodes& o : Rs->occurrenceNodes)
            if (Rs->schedule().timeAtIndex(o.oid) == v.start) {
                for (int i = 0; i < o.nodes.size(); i++)
                    v.own_nodes.push_back(const_cast<Vector<string>&>(o.nodes)[i].data());
                // Runs only after own_nodes is complete: adding a string can move the others, and
                // pointers taken earlier would then dangle.
                for (std::string& n : v.own_nodes)
                    v.own_node_list.push_back(n.data());
                v.own_node_list.push_back(nullptr);
                v.nodes = v.own_node_list.data();
            }
        // A job step is left out when its first occurrence comes after the one shown: with first
        // numbers 0 and 3, occurrence 2 lists only the first step. Without these numbers all steps
        // are listed.
        for (int i = 0; R.steps && R.steps[i]; i++)
            if (!R.first_oids || R.first_oids[i] <= shown_oid) v.steps.push_back(R.steps[i]);
    } else {
        for (int i = 0; R.steps && R.steps[i]; i++)
            v.steps.push_back(R.steps[i]);
    }
    // Added even when there are no steps, so that data() always points to a terminated list.
    v.steps.push_back(nullptr);
    return true;
}

} // namespace

void DisplayLongList(QdDataObject* first) {
    qdqres.display_record_number = 0;
    QdDataObject* r = first;
    // When set, req already holds an identifier for this object, and taking another one at the top
    // of the loop would skip it.
    bool matched = false; // the object in hand has its requested identifier
    std::string req;
    // Case D turns the times off for its object only.
    int b = qdqres.b_option, e = qdqres.e_option;
    while (r) {
        {
            // An object of another class gives NULL here and is treated as a one-time reservation.
            // The inner block frees the entries of one pass before the next begins.
            QdReservation* Rs = dynamic_cast<QdReservation*>(r);
            QdReservation* Os = Rs ? Rs->occurrence() : nullptr;
            Entry R(r);
            std::unique_ptr<Entry> own = Os ? std::make_unique<Entry>(Os) : nullptr;
            // Without a separate occurrence both names refer to the same entry, so the printers
            // need no special case.
            const Entry& O = own ? *own : R;
            bool shown = R.ok && O.ok;
            // With -R an object that no requested identifier names is
            // passed over.
            if (qdqres.R_option && !matched && R.ok) {
                req = take_requested(R.id);
                shown = shown && !req.empty();
            }
            Shown v;
            if (shown && resolve(Rs, R, O, req, v)) {
                // Counts the entries printed, not the objects fetched; one reservation can add
                // several.
                qdqres.display_record_number++;
                if (qdqres.query_mode == 4)
                    print_raw(R, O, v);
                else
                    print_long(R, O, v);
            }
            qdqres.b_option = b;
            qdqres.e_option = e;
            // Several requests may name one reservation. For h.5.1 and h.5.3 the object is read
            // and shown again with the second identifier. Each call takes an entry out of the
            // list, so the repetition ends.
            if (qdqres.R_option && R.ok && !(req = take_requested(R.id)).empty()) {
                matched = true;
                continue;
            }
        }
        // Once all requested identifiers have been taken, the remaining objects can't match and
        // are not fetched.
        if (qdqres.R_option && qdqres.reservationlist_with_oid.empty()) break;
        matched = false;
        r = qd_next_obj(qdqres.queryObj);
    }
}
