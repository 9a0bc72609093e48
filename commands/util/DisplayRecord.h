#ifndef QD_DISPLAYRECORD_H
#define QD_DISPLAYRECORD_H

#include <cstddef>
#include <string>

#include "support/String.h"

// One column of a table: width > 0 pads and cuts, < 0 pads only, 0 as is.
struct DISPLAY_RECORD {
    const char* header;
    int set;
    int number;
    int width;
};

void set_disp_rec(DISPLAY_RECORD* rec, const char* header, int set, int number, int width);
void resize_disp_rec(DISPLAY_RECORD* rec, int n);
void resize_disp_rec(DISPLAY_RECORD* rec, const char* text);
void print_separator(string& out, DISPLAY_RECORD* rec, const char* piece);
void print_with_width(string& out, DISPLAY_RECORD* rec, const char* text, int right);
// The same, the len bytes of text appended to out: for tables of many rows.
inline void append_with_width(std::string& out, const DISPLAY_RECORD* rec, const char* text,
                              size_t len, int right) {
    // As "%-W.Ws" (a width above 0: cut and padded to it), "%-Ws" (below 0:
    // padded to it) or "%s" would print it, right-aligned without the '-'.
    size_t width = rec->width < 0 ? (size_t)-rec->width : (size_t)rec->width;
    if (rec->width > 0 && len > width) len = width;
    size_t pad = len < width ? width - len : 0;
    if (right) out.append(pad, ' ');
    out.append(text, len);
    if (!right) out.append(pad, ' ');
}

#endif
