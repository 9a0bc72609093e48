/*
 * Turns the date words of accounting options into a 12-digit text and that text into local time,
 * and finds the domain of this host. get_start_date writes digits into the caller's buffer without
 * a terminator, and time_cvt later reads exactly twelve of them. A calendar date fills only the
 * first six, so the caller has to supply the time of day before converting.
 */
#include "acct/AcctDates.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "support/Dprintf.h"

static bool digits(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!std::isdigit((unsigned char)s[i])) return false;
    return true;
}

int get_start_date(char* word, char* shown, const char* keyword, char** text, const char* program) {
    const char* w = word ? word : "";
    char* out = text ? *text : nullptr;
    size_t n = std::strlen(w);
    bool ok = out != nullptr;
    // A word made of digits alone is taken as seconds, so a date needs its slashes.
    if (ok && n > 0 && digits(w, n)) {
        // Seconds since 1970: the date and the time of day.
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(w, &end, 10);
        time_t t = (time_t)v;
        struct tm tm;
        ok = errno == 0 && v >= 0 && localtime_r(&t, &tm);
        if (ok) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
            std::memcpy(out, buf, 12);
        }
    } else if (ok) {
        // MM/DD/YYYY or MM/DD/YY.
        ok = (n == 10 || n == 8) && digits(w, 2) && w[2] == '/' && digits(w + 3, 2) &&
             w[5] == '/' && digits(w + 6, n - 6);
        if (ok) {
            // The century is dropped: both "03/15/2024" and "03/15/24" give "031524".
            out[0] = w[0], out[1] = w[1], out[2] = w[3], out[3] = w[4];
            out[4] = w[n - 2], out[5] = w[n - 1];
        }
    }
    if (!ok)
        dprintfx(1, "%s: \"%s = %s\" is not a date of the form MM/DD/YYYY or MM/DD/YY.\n",
                 program ? program : "", keyword ? keyword : "", shown ? shown : w);
    return ok ? 0 : -1;
}

long time_cvt(char* text, const char*, const char*) {
    if (!text || std::strlen(text) < 12 || !digits(text, 12)) return -1;
    auto two = [&](int i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    int mon = two(0), day = two(2), yy = two(4), h = two(6), m = two(8), s = two(10);
    // So 68 means 2068 and 69 means 1969.
    int year = yy < 69 ? 2000 + yy : 1900 + yy;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Checked by hand because mktime would accept 31 April and silently turn it into 1 May.
    if (mon < 1 || mon > 12 || day < 1 || day > days[mon - 1] + (mon == 2 && leap ? 1 : 0) ||
        h > 23 || m > 59 || s > 59)
        return -1;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // Lets mktime work out whether daylight saving time was in force on that date.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    return t < 0 ? -1 : (long)t;
}

int get_domain(char* buf, int size) {
    if (!buf || size <= 0) return -1;
    buf[0] = '\0';
    char host[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even if the name is cut.
    if (gethostname(host, sizeof host - 1) != 0) return -1;
    const char* dot = std::strchr(host, '.');
    // A host name without a dot falls back to the system's domain name; "(none)" is what Linux
    // reports when that is unset.
    if (!dot) {
        char domain[256] = {};
        if (getdomainname(domain, sizeof domain - 1) == 0 && domain[0] &&
            std::strcmp(domain, "(none)") != 0)
            std::snprintf(buf, (size_t)size, "%s", domain);
        return 0;
    }
    std::snprintf(buf, (size_t)size, "%s", dot + 1);
    return 0;
}
