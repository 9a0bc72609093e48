#ifndef QD_ATOI_H
#define QD_ATOI_H

// A decimal int with an optional sign. *err becomes 0, or 1 when the text is
// no number or the value does not fit in 32 bits (the result is then 0).
int atoi32x(const char* text, int* err);
// A 64-bit value narrowed to 32 bits, held at the limits of int.
int i64toi32(long long v);
// Non-zero when the text is such an int.
int isint(const char* text);

// Non-zero when the text is one or more decimal digits and nothing else.
int IsStringOfDigits(const char* text);
// A decimal int as atoi reads it, held at the limits of int.
int atoix(const char* text);
// A decimal 64-bit int as atoll reads it, held at the limits.
long long atoi64(const char* text);
// The number of dimensions of a shape text, numbers joined by 'x' ("2x2x4"
// has 3); 0 for a text that is no shape.
int parseDimension(const char* text, int* dimensions);
// Splits "keyword=value" at its first '=' into two new texts (malloc) with
// the blanks around each part removed: 1 when both parts are there, else 0
// and nothing to free.
int get_keyword_value_pair(const char* text, char** keyword, char** value);

#endif
