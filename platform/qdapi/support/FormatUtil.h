#ifndef QD_FORMATUTIL_H
#define QD_FORMATUTIL_H

#include <cstddef>

#include "support/String.h"
#include "support/Vector.h"

// Texts of the listings. Functions that return a pointer return a static
// buffer that the next call overwrites.

// Seconds as "HH:MM:SS", with "D+" ahead for a day or more; fractions are
// dropped and a negative time counts as 0.
const char* format_time(double seconds);

// The date and time of t in the form of the user's locale (LC_TIME), into buf;
// returns buf ("" when it does not fit).
char* NLS_Time_r(char* buf, size_t size, long t);

// Cuts a host name in place to its first label; an IPv4 address stays whole.
char* trim_domain(char* name);

// A size in bytes in its largest whole unit, e.g. "512 kb" or "1.5 gb" (at
// most three decimals).
string& AbbreviatedByteFormat3(string& out, long bytes);
// The same with at most two decimals ("1.33 gb").
string& AbbreviatedByteFormat2(string& out, long bytes);

// Texts of a resource limit; a negative value is no limit ("unlimited").
// Seconds as "HH:MM:SS (n seconds)", bytes abbreviated, counts in decimal.
string& FormatTimeLimit(string& out, long seconds);
string& FormatByteLimit(string& out, long bytes);
string& FormatUnitLimit(string& out, long count);

// The texts joined by sep into a new text of at most limit bytes, the
// terminator included (what does not fit is left out, whole); NULL for NULL.
char* VectorStringToChar4(Vector<string>* list, const char* sep, int limit);

// Set while the cluster runs DCE security; the credential's principal is
// shown only then.
extern int DCE_is_inuse;

#endif
