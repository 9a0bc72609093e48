#ifndef QD_DPRINTF_H
#define QD_DPRINTF_H

#include <cstdarg>

#include "support/String.h"

// Flag bit 0x80: a catalogue set, a message number and the default format
// follow; otherwise a format follows. Bit 0 prints always; the other bits are
// categories that the default printer shows when its mask has them.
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
