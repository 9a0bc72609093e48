/*
 * Keeps column widths and builds the cells and separators of text tables. Widths should be settled
 * before printing, as each cell uses the width of that moment.
 */
#include "DisplayRecord.h"

#include <cstdlib>
#include <cstring>
#include <string>

void set_disp_rec(DISPLAY_RECORD* rec, const char* header, int set, int number, int width) {
    rec->header = header;
    rec->set = set;
    rec->number = number;
    rec->width = width;
}

// A width only grows and keeps its sign: -5 with n 8 becomes -8.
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
    // A column of width 0 still gets one piece.
    if (n < 1) n = 1;
    for (int i = 0; i < n; i++)
        out += piece;
}

void print_with_width(string& out, DISPLAY_RECORD* rec, const char* text, int right) {
    std::string cell;
    append_with_width(cell, rec, text, std::strlen(text), right);
    out = cell.c_str();
}
