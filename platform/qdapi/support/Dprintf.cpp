/*
 * Formats trace and message text for the default printer or into a caller's string. Every call
 * first lets resolve pick the format, then passes the remaining arguments to qd_vformat.
 */
#include "support/Dprintf.h"

#include "support/Nls.h"
#include "support/Printer.h"
#include "support/Thread.h"

// ap is taken by reference so that the caller goes on after the arguments consumed here. With
// flags 0x83, bit 0x80 is set, so set, number and default format are read first and the format's
// own arguments follow.
static const char* resolve(long flags, va_list& ap) {
    if (!(flags & 0x80)) return va_arg(ap, const char*);
    int set = va_arg(ap, int);
    int number = va_arg(ap, int);
    const char* def = va_arg(ap, const char*);
    Printer* p = Printer::defPrinter();
    return p ? p->message(set, number, def) : def;
}

void dprintfx(long flags, ...) {
    Printer* p = Printer::defPrinter();
    if (!p || !p->shows(flags)) return;
    va_list ap;
    va_start(ap, flags);
    const char* fmt = resolve(flags, ap);
    string* text = new string;
    qd_vformat(*text, fmt, ap);
    va_end(ap);
    p->write(text);
}

void dprintfToBuf(string& out, long flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const char* fmt = resolve(flags, ap);
    string text;
    qd_vformat(text, fmt, ap);
    va_end(ap);
    out = text;
}

bool dprintf_flag_is_set(long flags) {
    Printer* p = Printer::defPrinter();
    return p && (p->debugFlags() & flags);
}

string& qd_format(string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    string text; // an argument may be out's own text
    qd_vformat(text, fmt, ap);
    va_end(ap);
    out = text;
    return out;
}

const char* dprintf_command() {
    const char* n = Thread::current()->name();
    return n && *n ? n : qd_program_name();
}
