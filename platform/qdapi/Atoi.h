#ifndef QD_ATOI_H
#define QD_ATOI_H

// A decimal int with an optional sign. *err becomes 0, or 1 when the text is
// no number or the value does not fit in 32 bits (the result is then 0).
int atoi32x(const char* text, int* err);
// A 64-bit value narrowed to 32 bits, held at the limits of int.
int i64toi32(long long v);
// Non-zero when the text is such an int; atoix its value (0 when it is none).
int isint(const char* text);
int atoix(const char* text);

#endif
