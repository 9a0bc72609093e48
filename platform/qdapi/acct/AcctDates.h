#ifndef QD_ACCTDATES_H
#define QD_ACCTDATES_H

// The dates of the accounting reports. A date text is 12 characters,
// MMDDYYhhmmss: the date routines fill its first six from a date word, or
// all twelve from a number of seconds since 1970, and the converter reads
// it back.

// Puts the date of word (MM/DD/YYYY, MM/DD/YY, or seconds since 1970) into
// *text. 0 when it did; otherwise a message names the word and the
// result is -1. shown is the word as the message names it, keyword the
// kind of value.
int get_start_date(char* word, char* shown, const char* keyword, char** text, const char* program);
// The time of a date text in seconds since 1970 (local time); -1 when the
// text is no valid date and time. Years 69-99 are of the 1900s.
long time_cvt(char* text, const char* keyword, const char* program);
// The local domain name (what follows the first dot of the host's
// name), into buf; "" when it has none. 0 on success.
int get_domain(char* buf, int size);

#endif
