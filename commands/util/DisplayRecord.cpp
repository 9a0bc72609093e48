#include "DisplayRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/Dprintf.h"

void set_disp_rec(DISPLAY_RECORD* rec, const char* header, int set, int number, int width) {
    rec->header = header;
    rec->set = set;
    rec->number = number;
    rec->width = width;
}

void resize_disp_rec(DISPLAY_RECORD* rec, int n) {
    int w = std::abs(rec->width), m = std::abs(n);
    int s = rec->width < 0 ? -1 : 1;
    rec->width = s * (m > w ? m : w);
}

void resize_disp_rec(DISPLAY_RECORD* rec, const char* text) {
    resize_disp_rec(rec, text ? (int)std::strlen(text) : 0);
}

void print_separator(string& out, DISPLAY_RECORD* rec, const char* piece) {
    out.clear();
    int n = std::abs(rec->width);
    if (n < 1) n = 1;
    for (int i = 0; i < n; i++)
        out += piece;
}

void print_with_width(string& out, DISPLAY_RECORD* rec, const char* text, int right) {
    char fmt[32];
    const char* align = right ? "" : "-";
    if (rec->width > 0)
        std::snprintf(fmt, sizeof fmt, "%%%s%d.%ds", align, rec->width, rec->width);
    else if (rec->width < 0)
        std::snprintf(fmt, sizeof fmt, "%%%s%ds", align, -rec->width);
    else
        std::snprintf(fmt, sizeof fmt, "%%%ss", align);
    dprintfToBuf(out, 3, fmt, text);
}
