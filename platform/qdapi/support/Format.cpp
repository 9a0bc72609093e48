// The positional formatter: decides which argument each conversion takes, then
// formats one conversion at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/Dprintf.h"

namespace {

// Names how va_arg must fetch an argument, which is coarser than the conversion letters. A_NONE
// comes first so that a zeroed table of types reads as "named by no conversion".
enum ArgType { A_NONE, A_INT, A_LONG, A_DOUBLE, A_LDOUBLE, A_PTR };

union ArgValue {
    int i;
    long l;
    double d;
    long double ld;
    const void* p;
};

struct Spec {
    const char* start; // the '%'
    const char* end;   // one past the conversion letter
    int arg;           // argument of the value, 1-based; 0 for "%%"
    int width_arg;     // argument of a '*' width, else 0
    int prec_arg;      // argument of a '*' precision, else 0
    std::string flags, width, prec, length;
    char conv;
};

const int MAX_ARGS = 64;

// Reads a position such as the "2$" of "%2$d" and moves p past it. Without the '$', or outside 1
// to MAX_ARGS, it gives 0 and leaves p alone, so the digits of "%5d" are still there to be read as
// a width.
int read_index(const char*& p) {
    const char* q = p;
    int n = 0;
    while (*q >= '0' && *q <= '9')
        n = n * 10 + (*q++ - '0');
    if (q != p && *q == '$' && n > 0 && n <= MAX_ARGS) {
        p = q + 1;
        return n;
    }
    return 0;
}

// Lengths h and hh stay A_INT because a variadic call promotes char and short to int. The longer
// integer lengths are all fetched as long, which presumes that those types are as wide as long.
ArgType type_of(const Spec& s) {
    switch (s.conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c':
        if (s.length == "l" || s.length == "ll" || s.length == "z" || s.length == "j" ||
            s.length == "t" || s.length == "q")
            return A_LONG;
        return A_INT;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return s.length == "L" ? A_LDOUBLE : A_DOUBLE;
    case 's':
    case 'p':
    case 'n':
        return A_PTR;
    default:
        return A_NONE;
    }
}

// Parses one conversion at p (just after '%'); false for a malformed one.
bool parse(const char* pct, int& next_seq, Spec& s) {
    const char* p = pct + 1;
    s = Spec{};
    s.start = pct;
    if (*p == '%') {
        s.conv = '%';
        s.end = p + 1;
        return true;
    }
    // The position has to be tried before flags and width: "%2$05d" gives position 2, flag "0" and
    // width "5".
    int pos = read_index(p);
    while (*p && std::strchr("-+ #0'", *p))
        s.flags += *p++;
    if (*p == '*') {
        p++;
        int n = read_index(p);
        // A '*' takes its number before the value does, as printf orders them: in "%*d" the width
        // is argument 1 and the value argument 2.
        s.width_arg = n ? n : next_seq++;
    } else {
        while (*p >= '0' && *p <= '9')
            s.width += *p++;
    }
    if (*p == '.') {
        p++;
        if (*p == '*') {
            p++;
            int n = read_index(p);
            s.prec_arg = n ? n : next_seq++;
        } else {
            // The point is kept even without digits, since "%.f" asks for precision 0 and "%f" for
            // the default of 6.
            s.prec = ".";
            while (*p >= '0' && *p <= '9')
                s.prec += *p++;
        }
    }
    while (*p && std::strchr("hlLqjzt", *p))
        s.length += *p++;
    // strchr also finds the terminating NUL, so the end of the text needs its own test here and in
    // the loops above.
    if (!*p || !std::strchr("diuoxXcsfFeEgGaApn", *p)) return false;
    s.conv = *p++;
    s.end = p;
    s.arg = pos ? pos : next_seq++;
    // These numbers index the tables of qd_vformat, which end at MAX_ARGS. The sequential ones are
    // bounded only here.
    if (s.arg > MAX_ARGS || s.width_arg > MAX_ARGS || s.prec_arg > MAX_ARGS) return false;
    return true;
}

// Formats into a stack buffer first. snprintf returns the full length even when it cuts the text,
// so a result of 300 characters leads to a second run into 301 bytes. A negative result appends
// nothing.
void append_formatted(string& out, const std::string& f, ArgType t, const ArgValue& v) {
    char small[256];
    int n = 0;
    auto emit = [&](char* buf, size_t size) -> int {
        switch (t) {
        case A_INT:
            return std::snprintf(buf, size, f.c_str(), v.i);
        case A_LONG:
            return std::snprintf(buf, size, f.c_str(), v.l);
        case A_DOUBLE:
            return std::snprintf(buf, size, f.c_str(), v.d);
        case A_LDOUBLE:
            return std::snprintf(buf, size, f.c_str(), v.ld);
        case A_PTR:
            return std::snprintf(buf, size, f.c_str(), v.p);
        default:
            return 0;
        }
    };
    n = emit(small, sizeof small);
    if (n < 0) return;
    if ((size_t)n < sizeof small) {
        out += small;
        return;
    }
    std::vector<char> big((size_t)n + 1);
    emit(big.data(), big.size());
    out += big.data();
}

} // namespace

// Works in three passes: parse every conversion, fetch the arguments in order of number, then
// write the text. They can't be merged, because va_arg only moves forward and needs each type: for
// "%2$s %1$d" the int must be fetched before the pointer that is printed first. out is cleared at
// the start, so no argument may point into its text.
string& qd_vformat(string& out, const char* fmt, va_list ap) {
    out.clear();
    if (!fmt) return out;
    std::vector<Spec> specs;
    ArgType types[MAX_ARGS + 1] = {};
    int next_seq = 1, max_arg = 0;
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            p++;
            continue;
        }
        Spec s;
        if (!parse(p, next_seq, s)) break; // the rest prints as it stands
        if (s.conv != '%') {
            // An argument that several conversions name is fetched once, under the type recorded
            // last.
            types[s.arg] = type_of(s);
            if (s.width_arg) types[s.width_arg] = A_INT;
            if (s.prec_arg) types[s.prec_arg] = A_INT;
            int m = s.arg > s.width_arg ? s.arg : s.width_arg;
            m = m > s.prec_arg ? m : s.prec_arg;
            max_arg = m > max_arg ? m : max_arg;
        }
        specs.push_back(s);
        p = s.end;
    }

    ArgValue values[MAX_ARGS + 1] = {};
    va_list aq;
    // Reading from a copy leaves the caller's ap where it was.
    va_copy(aq, ap);
    for (int i = 1; i <= max_arg; i++) {
        switch (types[i]) {
        case A_INT:
            values[i].i = va_arg(aq, int);
            break;
        case A_DOUBLE:
            values[i].d = va_arg(aq, double);
            break;
        case A_LDOUBLE:
            values[i].ld = va_arg(aq, long double);
            break;
        case A_PTR:
            values[i].p = va_arg(aq, const void*);
            break;
        default:
            // A_LONG arrives here too. A number that no conversion names, like 2 in "%1$d %3$d",
            // must still be fetched to reach the next one, and is taken as a long.
            values[i].l = va_arg(aq, long);
            break; // named by nothing
        }
    }
    va_end(aq);

    const char* lit = fmt;
    for (const Spec& s : specs) {
        if (s.start > lit) {
            std::string tmp(lit, (size_t)(s.start - lit));
            out += tmp.c_str();
        }
        lit = s.end;
        if (s.conv == '%') {
            out += '%';
            continue;
        }
        // Its argument was still counted and fetched, so the conversions after it keep their own
        // arguments.
        if (s.conv == 'n') continue; // never writes through an argument
        ArgValue v = values[s.arg];
        // printf leaves a null "%s" undefined. The substitute obeys width and precision like any
        // other text, so "%.3s" prints "(nu".
        if (s.conv == 's' && !v.p) v.p = "(null)";
        // A text as it stands needs no formatting.
        if (s.conv == 's' && s.flags.empty() && s.width.empty() && s.prec.empty() &&
            s.length.empty() && !s.width_arg && !s.prec_arg) {
            out += static_cast<const char*>(v.p);
            continue;
        }
        // Rebuilds a plain conversion for a single argument, with positions gone and each '*'
        // replaced by its value: "%2$-*1$d" with a width of 8 becomes "%-8d". A negative width
        // brings its own '-', which printf reads as the flag for left alignment, just as it would
        // for a '*'.
        std::string f = "%" + s.flags;
        f += s.width_arg ? std::to_string(values[s.width_arg].i) : s.width;
        if (s.prec_arg)
            f += "." + std::to_string(values[s.prec_arg].i);
        else
            f += s.prec;
        // The length follows the type the value was fetched as, not the letters in the format:
        // "%zu" is passed on as "%lu".
        ArgType t = types[s.arg];
        if (t == A_LONG)
            f += "l";
        else if (t == A_LDOUBLE)
            f += "L";
        else if (s.length == "h" || s.length == "hh")
            f += s.length;
        f += s.conv;
        append_formatted(out, f, t, v);
    }
    out += lit;
    return out;
}
