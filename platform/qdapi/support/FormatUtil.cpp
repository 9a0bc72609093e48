/*
 * Turns times, sizes, host names and limits into the texts of listings. The limit functions first
 * answer "unlimited" for a negative value, then hand over to the plain formatters. FormatTimeLimit
 * goes through the static buffer of format_time, so it also overwrites a text that an earlier
 * format_time call returned.
 */
#include "support/FormatUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/Nls.h"

int DCE_is_inuse = 0;

const char* format_time(double seconds) {
    static char buf[64];
    long s = seconds > 0 ? (long)seconds : 0;
    long days = s / 86400;
    s %= 86400;
    if (days > 0)
        std::snprintf(buf, sizeof buf, "%ld+%02ld:%02ld:%02ld", days, s / 3600, s / 60 % 60,
                      s % 60);
    else
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

char* NLS_Time_r(char* buf, size_t size, long t) {
    if (!buf || size == 0) return buf;
    time_t tt = (time_t)t;
    struct tm tm;
    // strftime leaves the buffer undefined when it returns 0, hence the explicit empty text.
    if (!localtime_r(&tt, &tm) || std::strftime(buf, size, "%c", &tm) == 0) buf[0] = '\0';
    return buf;
}

static bool is_ipv4(const char* s) {
    int dots = 0;
    for (; *s; s++) {
        if (*s == '.')
            dots++;
        else if (!std::isdigit((unsigned char)*s))
            return false;
    }
    return dots == 3;
}

char* trim_domain(char* name) {
    if (!name || is_ipv4(name)) return name;
    if (char* dot = std::strchr(name, '.')) *dot = '\0';
    return name;
}

static string& abbreviated(string& out, long bytes, int decimals) {
    static const char* const units[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    double v = bytes < 0 ? 0 : (double)bytes;
    int u = 0;
    // Stops at "eb", the last entry of units, whatever the size.
    while (v >= 1024.0 && u < 6) {
        v /= 1024.0;
        u++;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    // Trailing zeros of the fraction say nothing.
    char* end = buf + std::strlen(buf);
    // 1536 bytes come here as "1.500" and leave as "1.5". The loop relies on a point to stop it,
    // so decimals must be above 0; otherwise "10" would shrink to "1".
    while (end > buf && end[-1] == '0')
        *--end = '\0';
    if (end > buf && end[-1] == '.') *--end = '\0';
    out = buf;
    out += " ";
    out += units[u];
    return out;
}

string& AbbreviatedByteFormat3(string& out, long bytes) {
    return abbreviated(out, bytes, 3);
}

string& AbbreviatedByteFormat2(string& out, long bytes) {
    return abbreviated(out, bytes, 2);
}

string& FormatTimeLimit(string& out, long seconds) {
    if (seconds < 0) return out = "unlimited";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s (%ld seconds)", format_time((double)seconds), seconds);
    return out = buf;
}

string& FormatByteLimit(string& out, long bytes) {
    if (bytes < 0) return out = "unlimited";
    return AbbreviatedByteFormat2(out, bytes);
}

string& FormatUnitLimit(string& out, long count) {
    if (count < 0) return out = "unlimited";
    return out = string(count);
}

char* VectorStringToChar4(Vector<string>* list, const char* sep, int limit) {
    if (!list) return nullptr;
    string out;
    int room = limit - 1;
    int sep_len = sep ? (int)std::strlen(sep) : 0;
    for (int i = 0; i < list->size(); i++) {
        const string& s = (*list)[i];
        // The first text that doesn't fit ends the list, even if a later one would. With limit 8
        // and ",", the texts "abc", "def" and "gh" give "abc,def", exactly the 7 characters of
        // room.
        if (out.length() + s.length() + (i ? sep_len : 0) > room) break;
        if (i && sep) out += sep;
        out += s;
    }
    return strdupx(out.data());
}
