/*
 * Reads a history file, picks the records that match the filters, and either prints each step in
 * long form or adds it to summary tables. qdsummary does the reading and selecting; display_lists
 * prints the tables afterwards. Between them stands one file-wide set of totals that is not reset
 * here, so several qdsummary calls, for instance one for each file, add up to a single report.
 * Nothing locks these totals, so the calls must not overlap.
 */
#include "acct/AcctSummary.h"

#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acct/History.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/Nls.h"

namespace {

// What the steps of one name of a section add up to; the throughput
// figures are of the steps that ran.
struct Figures {
    // A set, so a job with several steps counts once.
    std::set<std::string> jobs;
    long steps = 0;
    double cpu = 0;
    long ran = 0;
    double queue[3] = {0, 0, 0}, run[3] = {0, 0, 0}, used[3] = {0, 0, 0}; // sum, min, max

    void add(const HistoryRecord& r) {
        jobs.insert(r.job);
        steps++;
        double c = cpu_of(r);
        cpu += c;
        // A step that was never dispatched still counts in jobs, steps and cpu, but has no queue
        // or run time to add.
        if (r.dispatched == 0) return;
        double q = (double)std::max(0L, r.dispatched - r.queued);
        // Held at 0 so that a missing or earlier completion time cannot pull the sums and minimums
        // below zero.
        double w = (double)std::max(0L, r.completed - r.dispatched);
        // The arrays decay to pointers inside the pairs, so writing through f changes the members
        // themselves.
        for (auto [f, v] : {std::pair{queue, q}, std::pair{run, w}, std::pair{used, c}}) {
            f[0] += v;
            // The first step that ran sets both minimum and maximum; compared with the initial 0,
            // no minimum could ever rise above it. For this, ran must go up only after the loop.
            f[1] = ran == 0 ? v : std::min(f[1], v);
            f[2] = ran == 0 ? v : std::max(f[2], v);
        }
        ran++;
    }
    static double cpu_of(const HistoryRecord& r) {
        return (double)(r.userSec + r.sysSec) + (double)(r.userUsec + r.sysUsec) / 1e6;
    }
};

struct Section {
    int bit;
    const char* title;
};
// The order here is the order in which display_lists prints the tables.
const Section SECTIONS[] = {
    {QD_ACCT_USER, "user"},       {QD_ACCT_GROUP, "group"},         {QD_ACCT_CLASS, "class"},
    {QD_ACCT_ACCOUNT, "account"}, {QD_ACCT_UNIXGROUP, "unixgroup"}, {QD_ACCT_DAY, "day"},
    {QD_ACCT_WEEK, "week"},       {QD_ACCT_MONTH, "month"},         {QD_ACCT_JOBID, "jobid"},
    {QD_ACCT_JOBNAME, "jobname"}, {QD_ACCT_ALLOCATED, "allocated"},
};

// One row: its label under a key that sorts the rows (dates by time).
struct Row {
    std::string label;
    Figures figures;
};

struct Gathered {
    int report = 0, section = 0;
    // The inner map is sorted by key, which alone decides the order of the printed rows.
    std::map<int, std::map<std::string, Row>> rows; // by section bit
    Figures total;
    long records = 0;
};
Gathered gathered;

// Returns a key that sorts by time and sets the label that is shown. In local time, 5 March 2024
// gives 20240305 and "03/05/2024" for a day, or 202403 and "03/2024" for a month.
std::string date_key(long t, int bit, std::string& label) {
    time_t when = (time_t)t;
    struct tm tm;
    localtime_r(&when, &tm);
    if (bit == QD_ACCT_WEEK) { // weeks begin on Sunday
        // Friday 1 March 2024 has tm_wday 5 and goes back to Sunday 25 February; the second
        // localtime_r brings the month and year along.
        when -= (time_t)tm.tm_wday * 86400;
        localtime_r(&when, &tm);
    }
    char key[48], text[48];
    if (bit == QD_ACCT_MONTH) {
        std::snprintf(key, sizeof key, "%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
        std::snprintf(text, sizeof text, "%02d/%04d", tm.tm_mon + 1, tm.tm_year + 1900);
    } else {
        std::snprintf(key, sizeof key, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year + 1900);
    }
    label = text;
    return key;
}

// Job identifiers sort by their parts, the numbers by value: vm.2 before
// vm.10.
std::string job_key(const std::string& id) {
    std::string key;
    size_t from = 0;
    while (from <= id.size()) {
        size_t dot = id.find('.', from);
        std::string part =
            id.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        // Fewer than 20 digits, so the padding length below stays positive. "vm.2" becomes "vm."
        // and 2 padded with zeros to 20 places, which sorts before the padded 10.
        bool digits = !part.empty() && part.size() < 20 &&
                      part.find_first_not_of("0123456789") == std::string::npos;
        if (!key.empty()) key += '.';
        key += digits ? std::string(20 - part.size(), '0') + part : part;
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return key;
}

void add_row(int bit, const std::string& key, const std::string& label, const HistoryRecord& r) {
    // Creates the row on first use. Records with an empty name share one row, shown as "(none)".
    Row& row = gathered.rows[bit][key];
    row.label = label.empty() ? "(none)" : label;
    row.figures.add(r);
}

void gather(const HistoryRecord& r) {
    gathered.records++;
    // Added once per record, outside the loop over sections, so TOTAL does not depend on how many
    // rows a record lands in.
    gathered.total.add(r);
    for (const Section& s : SECTIONS) {
        if (!(gathered.section & s.bit)) continue;
        std::string label;
        switch (s.bit) {
        case QD_ACCT_USER:
            add_row(s.bit, r.owner, r.owner, r);
            break;
        case QD_ACCT_GROUP:
            add_row(s.bit, r.group, r.group, r);
            break;
        case QD_ACCT_CLASS:
            add_row(s.bit, r.jobClass, r.jobClass, r);
            break;
        case QD_ACCT_ACCOUNT:
            add_row(s.bit, r.account, r.account, r);
            break;
        case QD_ACCT_UNIXGROUP:
            add_row(s.bit, r.unixGroup, r.unixGroup, r);
            break;
        case QD_ACCT_DAY:
        case QD_ACCT_WEEK:
        case QD_ACCT_MONTH: {
            // Periods go by the time a step was queued, even if it ran or ended in a later one.
            std::string key = date_key(r.queued, s.bit, label);
            add_row(s.bit, key, label, r);
            break;
        }
        case QD_ACCT_JOBID:
            add_row(s.bit, job_key(r.job), r.job, r);
            break;
        case QD_ACCT_JOBNAME:
            add_row(s.bit, r.jobName, r.jobName, r);
            break;
        case QD_ACCT_ALLOCATED:
            // A step on three machines adds its full figures to three rows, so the rows here can
            // add up to more than TOTAL.
            for (const std::string& m : r.machines)
                add_row(s.bit, m, m, r);
            break;
        }
    }
}

// A null or empty filter lets every value pass; otherwise the match is exact, including case.
bool selected(const char* want, const std::string& have) {
    return !want || !*want || have == want;
}

// One host in two spellings: the same name without regard to case, or a
// short name and a full name that begins with it.
bool same_host(const char* a, const char* b) {
    if (!strcasecmp(a, b)) return true;
    const char *da = std::strchr(a, '.'), *db = std::strchr(b, '.');
    // Two full names or two short names that differ are different hosts; only a mixed pair is left
    // to compare.
    if (da && db) return false;
    if (!da && !db) return false;
    // n is the length of the full name's first part. "n1" matches "n1.site", but not "n10.site",
    // where n is 3 and the short name has 2 characters.
    size_t n = da ? (size_t)(da - a) : (size_t)(db - b);
    const char* shorter = da ? b : a;
    return std::strlen(shorter) == n && !strncasecmp(a, b, n);
}

bool on_machine(const HistoryRecord& r, const char* a, const char* with_domain) {
    if (!a || !*a) return true;
    for (const std::string& m : r.machines)
        if (same_host(m.c_str(), a) || (with_domain && !strcasecmp(m.c_str(), with_domain)))
            return true;
    return false;
}

// Both ends are inclusive, and a bound of 0 leaves that side open.
bool in_range(long t, int from, int to) {
    return (from == 0 || t >= from) && (to == 0 || t <= to);
}

std::string hms(double seconds, int numeric, bool fraction) {
    char buf[64];
    if (numeric) {
        std::snprintf(buf, sizeof buf, fraction ? "%.2f" : "%.0f", seconds);
    } else {
        // Rounds to whole seconds: 3725.6 becomes 3726 and prints as 01:02:06. Hours are not
        // wrapped at 24. The fraction argument matters only for numeric output.
        long s = (long)(seconds + 0.5);
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    }
    return buf;
}

void print_resource(const char* title, const std::map<std::string, Row>& rows, int numeric) {
    dprintfx(3, "\nResource use by %s\n", title);
    dprintfx(3, "%-20s %8s %8s %16s\n", "Name", "Jobs", "Steps", "CPU Time");
    auto line = [&](const std::string& name, const Figures& f) {
        dprintfx(3, "%-20s %8d %8ld %16s\n", name.c_str(), (int)f.jobs.size(), f.steps,
                 hms(f.cpu, numeric, true).c_str());
    };
    for (const auto& [key, row] : rows)
        line(row.label, row.figures);
    line("TOTAL", gathered.total);
}

void print_throughput(const char* kind, int which, const char* title,
                      const std::map<std::string, Row>& rows, int numeric) {
    dprintfx(3, "\n%s throughput by %s\n", kind, title);
    dprintfx(3, "%-20s %8s %8s %14s %14s %14s\n", "Name", "Jobs", "Ran", "Queue Time", "Run Time",
             "CPU Time");
    auto line = [&](const std::string& name, const Figures& f) {
        // which is the index into sum, minimum and maximum. Index 0 is divided by the steps that
        // ran to give the average, 90 over 3 steps being 30; with none it stays 0.
        auto v = [&](const double* x) { return which == 0 && f.ran ? x[0] / f.ran : x[which]; };
        dprintfx(3, "%-20s %8d %8ld %14s %14s %14s\n", name.c_str(), (int)f.jobs.size(), f.ran,
                 hms(v(f.queue), numeric, false).c_str(), hms(v(f.run), numeric, false).c_str(),
                 hms(v(f.used), numeric, true).c_str());
    };
    for (const auto& [key, row] : rows)
        line(row.label, row.figures);
    line("TOTAL", gathered.total);
}

const char* date_text(char* buf, size_t size, long t) {
    // A time of 0 means that it never happened and prints as nothing, not as a date in 1970.
    return t ? NLS_Time_r(buf, size, t) : "";
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

std::string default_history_file() {
    ApiProcess::create(1);
    QdConfig* c = QdNetProcess::theConfig;
    // No configuration and no SPOOL value both give "", which qdsummary reports with one message.
    if (!c) return "";
    const char* spool = c->cluster()->value("SPOOL");
    return spool && *spool ? qd_history_file(spool) : "";
}

// One line of the long form, the labels aligned on their colons.
void field(const char* label, const std::string& value) {
    dprintfx(3, "%20s: %s\n", label, value.c_str());
}

std::string number(long v) {
    return std::to_string(v);
}

std::string seconds(long s, long us) {
    char buf[64];
    // Six places keep the leading zeros: 3 s and 4500 us give "3.004500 seconds".
    std::snprintf(buf, sizeof buf, "%ld.%06ld seconds", s, us);
    return buf;
}

} // namespace

void format(const HistoryRecord& r, int detail) {
    char a[256], b[256], c[256];
    dprintfx(3, "================== Step %s ==================\n", r.step.c_str());
    field("Job Id", r.job);
    field("Job Name", r.jobName);
    field("Step Name", r.stepName);
    field("Owner", r.owner);
    field("Unix Group", r.unixGroup);
    field("Group", r.group);
    field("Class", r.jobClass);
    field("Account", r.account);
    field("Submitting Host", r.submitHost);
    field("Schedd Host", r.scheddHost);
    field("Machines", joined(r.machines));
    field("Queue Date", date_text(a, sizeof a, r.queued));
    field("Dispatch Time", date_text(b, sizeof b, r.dispatched));
    field("Completion Date", date_text(c, sizeof c, r.completed));
    field("State", StepStateName(r.state, 1));
    // status is a wait status, so it has to be taken apart with the wait macros before a signal or
    // exit code can be shown.
    if (WIFSIGNALED(r.status))
        field("Exit Status", "killed by signal " + number(WTERMSIG(r.status)));
    else
        field("Exit Status", number(WEXITSTATUS(r.status)));
    field("User CPU", seconds(r.userSec, r.userUsec));
    field("System CPU", seconds(r.sysSec, r.sysUsec));
    // -x adds 1 to the start value 2, once or more.
    if (detail > 2 || (detail & QD_ACCT_EXTENDED)) {
        field("Max Memory Use", number(r.maxRss) + " kilobytes");
        field("Minor Faults", number(r.minFlt));
        field("Major Faults", number(r.majFlt));
        field("Blocks Read", number(r.inBlock));
        field("Blocks Written", number(r.outBlock));
        field("Voluntary Switches", number(r.volCsw));
        field("Involuntary Switches", number(r.involCsw));
    }
    dprintfx(3, "\n");
}

// Returns -1 after a message when the version is unknown or the file cannot be found, opened, read
// or recognised. Otherwise the result is 0, even if no record matched.
int qdsummary(const char* file, QdAcctFormat fmt, int detail, const char* group,
              const char* unixGroup, const char* user, const char* jobClass, const char* allocated,
              const char* allocatedWithDomain, const char* job, int report, int section, int* times,
              int version, int longForm) {
    const char* me = qd_program_name();
    if (version != QD_ACCT_VERSION) {
        dprintfx(1, "%s: The accounting reader does not know version %d.\n", me, version);
        return -1;
    }
    std::string path = file && *file ? file : default_history_file();
    if (path.empty()) {
        dprintfx(1, "%s: There is no local history file: SPOOL is not set in the configuration.\n",
                 me);
        return -1;
    }
    std::ifstream in(path);
    if (!in) {
        dprintfx(1, "%s: Cannot open the history file %s: %s.\n", me, path.c_str(),
                 std::strerror(errno));
        return -1;
    }
    std::vector<HistoryRecord> taken;
    // A job is in range as soon as one of its matching steps is, and then all its matching steps
    // are reported. A later line can bring a job in, so nothing is passed on until the whole file
    // is read.
    std::set<std::string> in_ranges;
    std::string line;
    long n = 0, records = 0, unknown = 0;
    while (std::getline(in, line)) {
        n++;
        if (line.empty()) continue;
        HistoryRecord r;
        if (!HistoryRecord::parse(line, r)) {
            // A line that carries the format tag but does not parse is a damaged record and is
            // reported with its number. Other lines are only counted, to judge the file as a
            // whole.
            if (line.compare(0, std::strlen(HistoryRecord::FORMAT), HistoryRecord::FORMAT) == 0 &&
                (line.size() == 3 || line[3] == '\t'))
                dprintfx(1, "%s: Line %ld of %s is no valid history record; it is left out.\n", me,
                         n, path.c_str());
            else
                unknown++;
            continue;
        }
        records++;
        if (!(selected(user, r.owner) && selected(group, r.group) &&
              selected(unixGroup, r.unixGroup) && selected(jobClass, r.jobClass) &&
              selected(job, r.job) && on_machine(r, allocated, allocatedWithDomain)))
            continue;
        // times holds four bounds: from and to for the queue time, then from and to for the
        // completion time. Without it every job is in range.
        if (!times ||
            (in_range(r.queued, times[0], times[1]) && in_range(r.completed, times[2], times[3])))
            in_ranges.insert(r.job);
        // The move empties r, so its job had to be noted before.
        taken.push_back(std::move(r));
    }
    // getline stops the same way at the end of the file and on a read error; only bad() tells them
    // apart.
    if (in.bad()) {
        dprintfx(1, "%s: Cannot read the history file %s.\n", me, path.c_str());
        return -1;
    }
    // An empty file passes, and so does one with a single valid record among foreign lines.
    if (records == 0 && unknown > 0) {
        dprintfx(1, "%s: %s is no history file.\n", me, path.c_str());
        return -1;
    }
    // Reached only after every check, so a failed call leaves the totals of earlier ones
    // unchanged.
    gathered.report |= report;
    gathered.section |= section;
    for (const HistoryRecord& r : taken) {
        if (!in_ranges.count(r.job)) continue;
        // The long form gathers nothing, so gathered.records does not grow and display_lists has
        // nothing to print from this call.
        if (longForm) {
            if (fmt) fmt(r, detail);
        } else {
            gather(r);
        }
    }
    return 0;
}

void display_lists() {
    if (gathered.records == 0) {
        dprintfx(1, "%s: No job steps were found in the history.\n", qd_program_name());
        return;
    }
    int numeric = gathered.report & QD_ACCT_NUMERIC;
    // Numbers alone ask for the default report in seconds.
    int report = gathered.report & ~QD_ACCT_NUMERIC ? gathered.report : QD_ACCT_RESOURCE;
    // Used for a section without rows, so its table shows only TOTAL. Being a named object of the
    // map's type, it lets rows be a plain reference in both cases, without a copy.
    static const std::map<std::string, Row> none;
    for (const Section& s : SECTIONS) {
        if (!(gathered.section & s.bit)) continue;
        auto it = gathered.rows.find(s.bit);
        const auto& rows = it == gathered.rows.end() ? none : it->second;
        if (report & QD_ACCT_RESOURCE) print_resource(s.title, rows, numeric);
        if (report & QD_ACCT_AVG_THROUGHPUT) print_throughput("Average", 0, s.title, rows, numeric);
        if (report & QD_ACCT_MAX_THROUGHPUT) print_throughput("Maximum", 2, s.title, rows, numeric);
        if (report & QD_ACCT_MIN_THROUGHPUT) print_throughput("Minimum", 1, s.title, rows, numeric);
    }
}
