/*
 * Parses numbers, shapes and keyword pairs from text. The strict parsers accept only a text that
 * fits completely, while atoi64() and atoix() read a leading number and hold it at the limits.
 */
#include "support/Atoi.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// The error flag is raised first, so every early return reports failure; only the last step clears
// it.
int atoi32x(const char* text, int* err) {
    *err = 1;
    if (!text) return 0;
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!*p) return 0;
    long long v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
        // Stopping here keeps v far from overflowing. The one extra value lets "-2147483648"
        // through, while the range check after the sign rejects a positive 2147483648.
        if (v > (long long)INT_MAX + 1) return 0;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return 0;
    *err = 0;
    return (int)v;
}

int i64toi32(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

int IsStringOfDigits(const char* text) {
    if (!text || !*text) return 0;
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

long long atoi64(const char* text) {
    if (!text) return 0;
    errno = 0;
    // strtoll holds an overflow at the limits.
    return std::strtoll(text, nullptr, 10);
}

int atoix(const char* text) {
    // "12abc" gives 12, "3000000000" gives 2147483647 and a null text gives 0.
    return i64toi32(atoi64(text));
}

int parseDimension(const char* text, int* dimensions) {
    int count = 0;
    const char* p = text;
    if (!p || !*p) return 0;
    for (;;) {
        if (!std::isdigit((unsigned char)*p)) return 0;
        long long v = 0;
        for (; std::isdigit((unsigned char)*p); p++)
            if ((v = v * 10 + (*p - '0')) > INT_MAX) return 0;
        // Only the first three numbers are stored, but further ones are still counted. A text that
        // fails later, such as "2x", returns 0 with the numbers before the fault already stored.
        if (dimensions && count < 3) dimensions[count] = (int)v;
        count++;
        if (!*p) return count;
        if (*p != 'x' && *p != 'X') return 0;
        p++;
    }
}

static std::string trimmed(const char* b, const char* e) {
    while (b < e && std::isspace((unsigned char)*b))
        b++;
    while (e > b && std::isspace((unsigned char)e[-1]))
        e--;
    return std::string(b, e);
}

int get_keyword_value_pair(const char* text, char** keyword, char** value) {
    const char* eq = text ? std::strchr(text, '=') : nullptr;
    if (!eq) return 0;
    // Only the first '=' splits, so "a = b=c" gives "a" and "b=c".
    std::string k = trimmed(text, eq), v = trimmed(eq + 1, eq + std::strlen(eq));
    if (k.empty() || v.empty()) return 0;
    *keyword = strdup(k.c_str());
    *value = strdup(v.c_str());
    // If one copy failed the other is freed too, so the caller never owns half a pair.
    if (!*keyword || !*value) {
        std::free(*keyword);
        std::free(*value);
        *keyword = *value = nullptr;
        return 0;
    }
    return 1;
}

int isint(const char* text) {
    int err = 1;
    if (text && *text) atoi32x(text, &err);
    return err == 0;
}
