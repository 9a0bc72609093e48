#include "TableLine.h"

#include "DisplayRecord.h"
#include "Qdq.h"
#include "StepStatus.h"
#include "support/Dprintf.h"

string qdq_table_line(const int* rows, int count, const char* const* texts) {
    string line, cell;
    for (int i = 0; i < count; i++) {
        print_with_width(cell, &dispRecs[rows[i]], texts[i] ? texts[i] : "", 0);
        if (i) line += " ";
        line += cell;
    }
    return line;
}

string qdq_header_line(const int* rows, int count) {
    string line, cell;
    for (int i = 0; i < count; i++) {
        DISPLAY_RECORD* r = &dispRecs[rows[i]];
        const char* h = qdq_catalog_text(r->set, r->number, r->header);
        resize_disp_rec(r, h);
        print_with_width(cell, r, h, 0);
        if (i) line += " ";
        line += cell;
    }
    return line;
}

string qdq_separator_line(const int* rows, int count, const char* piece) {
    string line, cell;
    for (int i = 0; i < count; i++) {
        print_separator(cell, &dispRecs[rows[i]], piece);
        if (i) line += " ";
        line += cell;
    }
    return line;
}

void qdq_print_line(const string& line) {
    dprintfx(0x83, 15, 6, "%1$s\n", line.data());
}
