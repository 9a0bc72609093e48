#ifndef QD_DPRINTF_H
#define QD_DPRINTF_H

#include <cstdarg>

#include "support/String.h"

// The flags of dprintfx. D_CATALOG: a catalogue set, a message number and
// the default format follow; otherwise a format follows. D_ALWAYS prints
// always; the other bits are categories that the default printer shows when
// its mask has them. nls/gencatalog.py reads these names.
enum DprintfFlags : long {
    D_ALWAYS = 0x1,
    D_CATALOG = 0x80,
    D_LISTING = 0x3,               // the listing text of the commands
    D_MSG = D_CATALOG | D_LISTING, // a message of the catalogue, for the user
    D_LOCKING = 0x20,              // lock tracing ("LOCK: ")
    D_STREAM = 0x40,               // stream tracing
    D_CHECKPOINT = 0x200,          // checkpoint tracing ("CKPT: ")
    D_MASTER = 0x20000,            // the master's general tracing
    D_CONFIG = 0x80000,            // configuration loading and its transactions
};
void dprintfx(long flags, ...);
// The same, the text replacing the content of out.
void dprintfToBuf(string& out, long flags, ...);

// Formats with positional ("%2$s") and sequential conversions; arguments that
// no conversion names are taken as word-sized integers.
string& qd_vformat(string& out, const char* fmt, va_list ap);
string& qd_format(string& out, const char* fmt, ...);

bool dprintf_flag_is_set(long flags);

// Argument 1 of the daemons' messages: the name of the calling thread, or
// the program's name for threads without one.
const char* dprintf_command();

#endif
