/*
 * Strict decimal parsing, in which one wrong character or an out-of-range value fails the whole
 * text, plus a clamp for 64-bit values.
 */
#include "Atoi.h"

#include <climits>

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
        // Stopping just past 2147483648 keeps v far from overflow on long input, yet lets
        // "-2147483648" through. The positive 2147483648 passes here and is refused after the sign
        // is applied.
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

int isint(const char* text) {
    int err = 1;
    if (text && *text) atoi32x(text, &err);
    return err == 0;
}

int atoix(const char* text) {
    int err = 0;
    int v = text ? atoi32x(text, &err) : 0;
    return err ? 0 : v;
}
