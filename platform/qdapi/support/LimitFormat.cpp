/*
 * Writes a time in its shortest form, and pairs of limits as "hard, soft". The pair functions
 * differ only in the formatter they pass to pair.
 */
#include "support/LimitFormat.h"

#include <climits>
#include <cstdio>

#include "support/FormatUtil.h"

// The leading field is not padded, the later ones are: 3905 gives "1:05:05".
string& AbbreviatedTimeFormat(string& out, long t) {
    if (t < 0) t = 0;
    long d = t / 86400, h = t / 3600 % 24, m = t / 60 % 60, s = t % 60;
    char buf[64];
    if (d > 0)
        std::snprintf(buf, sizeof buf, "%ld+%02ld:%02ld:%02ld", d, h, m, s);
    else if (h > 0)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", h, m, s);
    else if (m > 0)
        std::snprintf(buf, sizeof buf, "%ld:%02ld", m, s);
    else
        std::snprintf(buf, sizeof buf, "%ld", s);
    return out = buf;
}

// INT_MAX becomes -1, which the formatters show as "unlimited": for times, 3600 and INT_MAX give
// "01:00:00 (3600 seconds), unlimited".
static string& pair(string& out, long hard, long soft, string& (*one)(string&, long)) {
    string a, b;
    // INT_MAX is the classes' mark of no limit; larger values are limits
    // (a byte limit of 4 gb is one).
    one(a, hard == INT_MAX ? -1 : hard);
    one(b, soft == INT_MAX ? -1 : soft);
    out = a;
    out += ", ";
    out += b;
    return out;
}

string& FormatTimeLimits(string& out, long hard, long soft) {
    return pair(out, hard, soft, FormatTimeLimit);
}

string& FormatByteLimits(string& out, long hard, long soft) {
    return pair(out, hard, soft, FormatByteLimit);
}

string& FormatUnitLimits(string& out, long hard, long soft) {
    return pair(out, hard, soft, FormatUnitLimit);
}
