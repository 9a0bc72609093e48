// Times and schedules of the reservation commands.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "api/ReservationApi.h"
#include "model/RecurringSchedule.h"

namespace {

// A whole number of 1 to max_digits digits from p; -1 when there is none.
int number(const char*& p, int max_digits) {
    int v = 0, n = 0;
    // Stops at max_digits and leaves further digits at p, so the caller's test for the next
    // character refuses them: with a limit of 2, "123/" gives 12 and p stands on '3', not on '/'.
    while (isdigit((unsigned char)*p) && n < max_digits) {
        v = v * 10 + (*p++ - '0');
        n++;
    }
    return n ? v : -1;
}

std::vector<std::string> fields(const char* text) {
    // A null text reads as empty and gives no words.
    std::istringstream in(text ? text : "");
    std::vector<std::string> f;
    for (std::string w; in >> w;)
        f.push_back(w);
    return f;
}

} // namespace

// Reads "HH:MM", optionally after "MM/DD", "MM/DD/YY" or "MM/DD/YYYY" and a space, as local time
// and returns seconds since the epoch, or -1 when the text does not fit. Parts not given are taken
// from the current date. The second parameter is not used.
long cvt_dateTime_to_utc(const char* text, const char*) {
    if (!text) return -1;
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    const char* p = text;
    while (*p == ' ')
        p++;
    int mon = -1, day = -1, year = -1;
    if (std::strchr(p, '/')) {
        mon = number(p, 2);
        if (mon < 0 || *p++ != '/') return -1;
        day = number(p, 2);
        if (day < 0) return -1;
        if (*p == '/') {
            p++;
            const char* y = p;
            year = number(p, 4);
            int digits = (int)(p - y);
            // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970. One or three digits
            // are refused.
            if (digits == 2)
                year += year < 70 ? 2000 : 1900;
            else if (digits != 4)
                return -1;
        }
        if (*p++ != ' ') return -1;
        while (*p == ' ')
            p++;
    }
    int hour = number(p, 2);
    if (hour < 0 || *p++ != ':') return -1;
    const char* m = p;
    int minute = number(p, 2);
    // Minutes need exactly two digits, so "9:05" passes and "9:5" does not; the hour may have one.
    if (minute < 0 || p - m != 2) return -1;
    while (*p == ' ')
        p++;
    if (*p || hour > 23 || minute > 59) return -1;
    if (mon >= 0) {
        if (mon < 1 || mon > 12 || day < 1 || day > 31) return -1;
        tm.tm_mon = mon - 1;
        tm.tm_mday = day;
        // Without a year the current one stays, even if that date has already passed.
        if (year >= 0) tm.tm_year = year - 1900;
    }
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    // Lets mktime work out daylight saving for the wanted date; the flag of the current moment
    // could shift the result by an hour.
    tm.tm_isdst = -1;
    // mktime normalizes tm in place, so the wanted date is kept for comparison: 02/30 comes back
    // as March 1 or 2.
    struct tm want = tm;
    time_t t = mktime(&tm);
    // A day the month does not have comes back as another date.
    if (t == (time_t)-1 || tm.tm_mday != want.tm_mday || tm.tm_mon != want.tm_mon) return -1;
    return (long)t;
}

// Returns 0 for a one-time reservation, 1 for a recurring one and -1 for neither. It looks at word
// counts and characters, not at ranges, so a result of 0 or 1 does not mean that the later
// conversion will succeed.
int isRecurringReservation(const char* word) {
    std::vector<std::string> f = fields(word);
    if (f.empty()) return -1;
    // The one-time form: a date and a time, or a time.
    if (f.size() <= 2 && std::string(word).find_first_not_of("0123456789/: ") == std::string::npos)
        return 0;
    // Words after the fifth are not looked at here; parseCmdTimeInput takes them as the first
    // occurrence.
    if (f.size() < 5) return -1;
    for (size_t i = 0; i < 5; i++)
        if (f[i].find_first_not_of("0123456789*,-/") != std::string::npos) return -1;
    return 1;
}

// Splits "0 8 * * 1 12/25 08:00" into the schedule "0 8 * * 1" and the first occurrence "12/25
// 08:00". With exactly five words first stays empty, and with fewer both are empty and the result
// is -1.
int parseCmdTimeInput(string& schedule, string& first, const char* word) {
    schedule.clear();
    first.clear();
    std::vector<std::string> f = fields(word);
    if (f.size() < 5) return -1;
    std::string s, r;
    for (size_t i = 0; i < 5; i++)
        s += (i ? " " : "") + f[i];
    for (size_t i = 5; i < f.size(); i++)
        r += (i > 5 ? " " : "") + f[i];
    schedule = s.c_str();
    first = r.c_str();
    return 0;
}

namespace {

// The values of one crontab field within lo..hi, ended by -1; NULL when the
// field is not valid.
int* crontab_field(const std::string& f, int lo, int hi) {
    std::vector<int> values;
    if (!RecurringSchedule::field(f, lo, hi, values)) return nullptr;
    // Allocated with malloc because free_crontab releases it with free; the extra element holds
    // the closing -1.
    int* out = (int*)std::malloc(sizeof(int) * (values.size() + 1));
    if (!out) return nullptr;
    for (size_t i = 0; i < values.size(); i++)
        out[i] = values[i];
    out[values.size()] = -1;
    return out;
}

// A null list contains nothing. The loop ends at the first negative value, which works because
// crontab values start at 0 or 1.
bool has(const int* values, int v) {
    for (; values && *values >= 0; values++)
        if (*values == v) return true;
    return false;
}

} // namespace

// Also takes a partly filled structure, since free accepts the null fields left by a failed
// conversion.
void free_crontab(QD_crontab_time* c) {
    if (!c) return;
    std::free(c->minutes);
    std::free(c->hours);
    std::free(c->days_of_month);
    std::free(c->months);
    std::free(c->days_of_week);
    std::free(c);
}

// On a bad schedule this still returns a structure, with *rc at -1 and the invalid fields null, so
// callers must test rc rather than the pointer and release the result with free_crontab either
// way. Null comes back only when the structure cannot be allocated.
QD_crontab_time* cvt_string_to_crontab(string text, int* rc) {
    std::vector<std::string> f = fields(text.data());
    QD_crontab_time* c = (QD_crontab_time*)std::calloc(1, sizeof(QD_crontab_time));
    if (rc) *rc = -1;
    if (!c) return nullptr;
    if (f.size() == 5) {
        c->minutes = crontab_field(f[0], 0, 59);
        c->hours = crontab_field(f[1], 0, 23);
        c->days_of_month = crontab_field(f[2], 1, 31);
        c->months = crontab_field(f[3], 1, 12);
        c->days_of_week = crontab_field(f[4], 0, 6);
        if (c->minutes && c->hours && c->days_of_month && c->months && c->days_of_week && rc)
            *rc = 0;
    }
    return c;
}

int compareFirstOccurrence(const char* first, QD_crontab_time* c) {
    long t = cvt_dateTime_to_utc(first, "");
    if (t < 0 || !c) return -1;
    time_t tt = (time_t)t;
    struct tm tm;
    localtime_r(&tt, &tm);
    // A day must be in both the days of the month and the days of the week. tm_mon counts from 0
    // but the crontab months from 1, so December, 11 in tm, is looked up as 12.
    return has(c->minutes, tm.tm_min) && has(c->hours, tm.tm_hour) &&
                   has(c->days_of_month, tm.tm_mday) && has(c->months, tm.tm_mon + 1) &&
                   has(c->days_of_week, tm.tm_wday)
               ? 0
               : -1;
}

namespace {

// Turns the -1 ended list back into a vector, with the same bounds that crontab_field was given
// for that field.
std::string field_text(const int* v, int lo, int hi) {
    std::vector<int> on;
    for (; v && *v >= 0; v++)
        on.push_back(*v);
    return RecurringSchedule::fieldText(on, lo, hi);
}

} // namespace

std::string crontab_text(const QD_crontab_time* c) {
    if (!c) return "";
    std::string f[5] = {field_text(c->minutes, 0, 59), field_text(c->hours, 0, 23),
                        field_text(c->days_of_month, 1, 31), field_text(c->months, 1, 12),
                        field_text(c->days_of_week, 0, 6)};
    std::string out;
    for (const std::string& x : f) {
        // One field without text makes the whole result empty, so a caller does not get a schedule
        // with fewer than five fields.
        if (x.empty()) return "";
        out += (out.empty() ? "" : " ") + x;
    }
    return out;
}
