/*
 * Parses a five-field crontab text into ascending value lists and works out the times, numbers and
 * descriptions of its occurrences. The constructor fills the lists and the other members only read
 * them. walk goes through local calendar days and hands matching times to a callback; the searches
 * for a time rest on it. countBefore turns a time into an occurrence number, adding whole days at
 * once and using walk for days cut by a bound or a clock change. Times are in seconds, and -1
 * stands for no occurrence.
 */
#include "model/RecurringSchedule.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>

namespace {

// A schedule that matches no day for this long matches none (29 February
// comes at least once in eight years).
const int SEARCH_DAYS = 8 * 366 + 1;

const char* const WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
const char* const MONTHS[] = {"January",   "February", "March",    "April",
                              "May",       "June",     "July",     "August",
                              "September", "October",  "November", "December"};

// Reads at most three digits and moves p past them; -1 when there is none. A fourth digit stays
// unread, so the callers' check for leftover characters rejects the text.
int digits(const char*& p) {
    int v = 0, n = 0;
    while (isdigit((unsigned char)*p) && n < 3) {
        v = v * 10 + (*p++ - '0');
        n++;
    }
    return n ? v : -1;
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); i++)
        out += (i ? ", " : "") + words[i];
    return out;
}

} // namespace

bool RecurringSchedule::field(const std::string& text, int lo, int hi, std::vector<int>& out) {
    // One flag per value, indexed by the value itself, so duplicates and overlapping parts such as
    // "1-5,3" collapse and the result comes out ascending.
    std::vector<bool> on((size_t)hi + 1, false);
    std::istringstream parts(text);
    bool any = false;
    for (std::string part; std::getline(parts, part, ',');) {
        int step = 1;
        size_t slash = part.find('/');
        if (slash != std::string::npos) {
            const char* q = part.c_str() + slash + 1;
            step = digits(q);
            // A step of 0 must be refused, or the loop that sets the flags would never advance.
            if (step < 1 || *q) return false;
            part.resize(slash);
        }
        int a = lo, b = hi;
        if (part != "*") {
            const char* q = part.c_str();
            a = digits(q);
            b = a;
            if (*q == '-') {
                q++;
                b = digits(q);
            }
            // A missing number is -1 here, so "-5" fails on a < lo and "3-" on b < a.
            if (a < lo || b > hi || b < a || *q) return false;
        }
        for (int v = a; v <= b; v += step)
            on[(size_t)v] = true;
        any = true;
    }
    if (!any) return false;
    // out is touched only now, so a field that is not valid leaves it as it was.
    out.clear();
    for (int v = lo; v <= hi; v++)
        if (on[(size_t)v]) out.push_back(v);
    return true;
}

// The values must be ascending, distinct and within lo..hi, because a full count alone is taken to
// mean "*".
std::string RecurringSchedule::fieldText(const std::vector<int>& on, int lo, int hi) {
    if (on.empty()) return "";
    if ((int)on.size() == hi - lo + 1) return "*";
    std::string out;
    for (size_t i = 0; i < on.size();) {
        size_t j = i;
        while (j + 1 < on.size() && on[j + 1] == on[j] + 1)
            j++;
        if (!out.empty()) out += ",";
        out += std::to_string(on[i]);
        // A range is used from three values on; a run of two stays a list: 1,2,3,5,6 gives
        // "1-3,5,6".
        if (j >= i + 2)
            out += "-" + std::to_string(on[j]);
        else if (j == i + 1)
            out += "," + std::to_string(on[j]);
        i = j + 1;
    }
    return out;
}

// Moving "30 22 * * *" by 45 makes minute 75, so minute 15 and one hour on: "15 23 * * *". Moving
// it by 120 would need hour 24, which gives "". The three day fields are passed on unparsed.
std::string RecurringSchedule::shifted(const std::string& crontab, int minutes) {
    std::istringstream in(crontab);
    std::vector<std::string> f;
    for (std::string w; in >> w;)
        f.push_back(w);
    std::vector<int> mins, hours;
    if (f.size() != 5 || !field(f[0], 0, 59, mins) || !field(f[1], 0, 23, hours)) return "";
    // Every minute moves into the same hour offset, else the hours of the
    // new times are no product of two fields.
    long offset = 0;
    std::vector<int> new_mins;
    for (size_t i = 0; i < mins.size(); i++) {
        long total = mins[i] + (long)minutes;
        // Rounds down for negative totals as well, which keeps the minute in 0..59: -10 gives hour
        // -1 and minute 50, and -60 gives hour -1 and minute 0.
        long hour = total >= 0 ? total / 60 : -((59 - total) / 60);
        if (i && hour != offset) return "";
        offset = hour;
        new_mins.push_back((int)(total - hour * 60));
    }
    std::vector<int> new_hours;
    for (int h : hours) {
        long nh = h + offset;
        if (nh < 0 || nh > 23) return "";
        new_hours.push_back((int)nh);
    }
    std::sort(new_mins.begin(), new_mins.end());
    return fieldText(new_mins, 0, 59) + " " + fieldText(new_hours, 0, 23) + " " + f[2] + " " +
           f[3] + " " + f[4];
}

RecurringSchedule::RecurringSchedule(const std::string& crontab, long start) : start_(start) {
    std::istringstream in(crontab);
    std::vector<std::string> f;
    for (std::string w; in >> w;)
        f.push_back(w);
    // The count is tested first so that f[0] to f[4] exist. Weekdays run from 0, Sunday, to 6, as
    // in tm_wday; 7 is refused.
    valid_ = f.size() == 5 && field(f[0], 0, 59, minutes_) && field(f[1], 0, 23, hours_) &&
             field(f[2], 1, 31, mdays_) && field(f[3], 1, 12, months_) && field(f[4], 0, 6, wdays_);
    // Set from the values and not the text, so "1-31" counts as every day just as "*" does.
    allMdays_ = mdays_.size() == 31;
    allMonths_ = months_.size() == 12;
    allWdays_ = wdays_.size() == 7;
}

// Unlike classic cron, where either of two restricted day fields is enough, the day fields must
// agree: "0 9 13 * 5" matches only a Friday the 13th.
bool RecurringSchedule::dayMatches(int mday, int mon, int wday) const {
    auto has = [](const std::vector<int>& v, int x) {
        for (int i : v)
            if (i == x) return true;
        return false;
    };
    return has(mdays_, mday) && has(months_, mon) && has(wdays_, wday);
}

// Hours and minutes are held ascending, so going through them day by day yields the times in
// order. A from before the start is raised to it.
template <class F> void RecurringSchedule::walk(long from, F fn) const {
    if (!valid_) return;
    if (from < start_) from = start_;
    time_t t0 = (time_t)from;
    struct tm day;
    localtime_r(&t0, &day);
    int idle = 0;
    for (;;) {
        // Noon of the day: its date whatever the clock change.
        struct tm noon = day;
        noon.tm_hour = 12;
        noon.tm_min = noon.tm_sec = 0;
        noon.tm_isdst = -1;
        // Normalises the date, turning 32 January into 1 February, and fills in the weekday that
        // dayMatches needs.
        mktime(&noon);
        bool found = false;
        if (dayMatches(noon.tm_mday, noon.tm_mon + 1, noon.tm_wday))
            for (int h : hours_)
                for (int m : minutes_) {
                    // Summer time and standard time each: a time that
                    // neither has was skipped, one both have came twice
                    // and the earlier counts.
                    time_t t = (time_t)-1;
                    for (int dst : {1, 0}) {
                        struct tm at = noon;
                        at.tm_hour = h;
                        at.tm_min = m;
                        at.tm_sec = 0;
                        at.tm_isdst = dst;
                        time_t u = mktime(&at);
                        // mktime moves a time that does not exist under the given setting. If
                        // clocks jump from 2:00 to 3:00, 02:30 comes back as 01:30 or 03:30, so
                        // neither attempt passes this test.
                        if (u != (time_t)-1 && at.tm_hour == h && at.tm_min == m &&
                            (t == (time_t)-1 || u < t))
                            t = u;
                    }
                    if (t == (time_t)-1) continue;
                    if ((long)t < from) continue;
                    found = true;
                    if (!fn((long)t)) return;
                }
        idle = found ? 0 : idle + 1;
        // Ends the search for schedules such as "0 0 30 2 *", which would otherwise loop forever.
        if (idle > SEARCH_DAYS) return;
        day = noon;
        day.tm_mday++;
    }
}

long RecurringSchedule::nextOccurrence(long t) const {
    long out = -1;
    walk(t, [&](long at) {
        out = at;
        return false;
    });
    return out;
}

// Steps through the occurrences from the start, so the cost grows with n.
long RecurringSchedule::timeAtIndex(int n) const {
    if (n < 0) return -1;
    long out = -1;
    int i = 0;
    walk(start_, [&](long at) {
        if (i++ < n) return true;
        out = at;
        return false;
    });
    return out;
}

// For "0 9,17 * * *" starting Monday noon and t at Wednesday noon, Monday adds 1 through walk,
// Tuesday adds 2 as a whole day and Wednesday adds 1, giving 4.
int RecurringSchedule::countBefore(long t) const {
    if (!valid_ || t <= start_) return 0;
    time_t t0 = (time_t)start_;
    struct tm day;
    localtime_r(&t0, &day);
    int n = 0;
    int per_day = (int)(hours_.size() * minutes_.size());
    for (;;) {
        struct tm noon = day;
        noon.tm_hour = 12;
        noon.tm_min = noon.tm_sec = 0;
        noon.tm_isdst = -1;
        mktime(&noon);
        struct tm first = noon, last = noon, next = noon;
        first.tm_hour = first.tm_min = 0;
        last.tm_hour = 23;
        last.tm_min = 59;
        next.tm_mday++;
        next.tm_hour = 0;
        first.tm_isdst = last.tm_isdst = next.tm_isdst = -1;
        long lo = (long)mktime(&first), hi = (long)mktime(&last), next_day = (long)mktime(&next);
        if (lo >= t) break;
        if (dayMatches(noon.tm_mday, noon.tm_mon + 1, noon.tm_wday)) {
            // 23:59 is the last minute a schedule can name, so hi < t puts the whole day before t.
            // Equal UTC offsets at both ends show that the clock did not change.
            if (lo >= start_ && hi < t && first.tm_gmtoff == last.tm_gmtoff) {
                // A whole day without a change of the clock: every time of
                // the schedule is one occurrence.
                n += per_day;
            } else {
                // walk would run on into later days, which this loop visits itself; stopping at
                // next_day keeps them from being counted twice.
                walk(std::max(lo, start_), [&](long at) {
                    if (at >= t || at >= next_day) return false;
                    n++;
                    return true;
                });
            }
        }
        day = noon;
        day.tm_mday++;
    }
    return n;
}

// t is an occurrence exactly when the search from t returns t itself; as numbering starts at 0,
// the count before it is its number.
int RecurringSchedule::indexAtTime(long t) const {
    if (t < start_ || nextOccurrence(t) != t) return -1;
    return countBefore(t);
}

int RecurringSchedule::indexAtOrAfter(long t) const {
    if (nextOccurrence(t) < 0) return -1;
    return countBefore(t);
}

void RecurringSchedule::occurrencesFrom(long t, const std::function<bool(int, long)>& fn) const {
    int i = countBefore(t);
    walk(t, [&](long at) { return fn(i++, at); });
}

// The coarsest restricted field decides: a schedule that limits both months and weekdays gives 3.
int RecurringSchedule::period() const {
    if (!allMonths_) return 3;
    if (!allMdays_) return 2;
    if (!allWdays_) return 1;
    return 0;
}

std::string RecurringSchedule::timesOfTheDay() const {
    std::vector<std::string> times;
    for (int h : hours_)
        for (int m : minutes_) {
            char buf[8];
            snprintf(buf, sizeof buf, "%02d:%02d", h, m);
            times.push_back(buf);
        }
    return times.empty() ? "" : "at " + join(times);
}

std::string RecurringSchedule::daysOfTheWeek() const {
    if (allWdays_) return "";
    std::vector<std::string> d;
    for (int w : wdays_)
        d.push_back(WEEKDAYS[w]);
    return join(d);
}

std::string RecurringSchedule::daysOfTheMonth() const {
    if (allMdays_) return "";
    std::vector<std::string> d;
    for (int m : mdays_)
        d.push_back(std::to_string(m));
    return join(d);
}

std::string RecurringSchedule::months() const {
    if (allMonths_) return "";
    std::vector<std::string> d;
    for (int m : months_)
        d.push_back(MONTHS[m - 1]);
    return "of " + join(d);
}

// "0 9,17 * * 1-5" has two times on five weekdays, so 10 for a week.
int RecurringSchedule::calcOccurrenceNumInOnePeriod() const {
    int per_day = (int)(hours_.size() * minutes_.size());
    switch (period()) {
    case 0:
        return per_day;
    case 1:
        return per_day * (int)wdays_.size();
    case 2:
        // Days of a 31-day month that match, as many as the schedule names.
        return per_day * (int)mdays_.size();
    default:
        return per_day * (int)mdays_.size() * (int)months_.size();
    }
}
