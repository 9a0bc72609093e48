/*
 * Turns column texts into the lines of a qdq table and prints them. The rows are indices into
 * dispRecs, whose widths all tables share, so the header line, which widens them, has to be built
 * before the separator and data lines that should align with it. QdqLineWriter gathers finished
 * lines and prints them in blocks.
 */
#include "TableLine.h"

#include <cstring>

#include "DisplayRecord.h"
#include "Qdq.h"
#include "StepStatus.h"
#include "support/Dprintf.h"

string qdq_table_line(const int* rows, int count, const char* const* texts) {
    std::string_view cells[QDQ_DISP_RECS];
    for (int i = 0; i < count && i < QDQ_DISP_RECS; i++)
        cells[i] = texts[i] ? texts[i] : "";
    std::string line;
    qdq_append_table_line(line, rows, count, cells);
    return string(line.c_str());
}

void qdq_append_table_line(std::string& out, const int* rows, int count,
                           const std::string_view* texts) {
    for (int i = 0; i < count; i++) {
        if (i) out += ' ';
        append_with_width(out, &dispRecs[rows[i]], texts[i].data(), texts[i].size(), 0);
    }
}

string qdq_header_line(const int* rows, int count) {
    qdq_widen_to_headers(rows, count);
    string line, cell;
    for (int i = 0; i < count; i++) {
        DISPLAY_RECORD* r = &dispRecs[rows[i]];
        print_with_width(cell, r, qdq_catalog_text(r->set, r->number, r->header), 0);
        if (i) line += " ";
        line += cell;
    }
    return line;
}

void qdq_widen_to_headers(const int* rows, int count) {
    for (int i = 0; i < count; i++) {
        DISPLAY_RECORD* r = &dispRecs[rows[i]];
        resize_disp_rec(r, qdq_catalog_text(r->set, r->number, r->header));
    }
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

QdqLineWriter::QdqLineWriter() {
    // Formatting a sample shows whether the catalogue's message adds anything to the line. If it
    // does, joining lines would apply it once per block, not once per line.
    string probe;
    dprintfToBuf(probe, 0x83, 15, 6, "%1$s\n", "x");
    plain_ = probe == "x\n";
}

void QdqLineWriter::line(const char* text, size_t len) {
    if (!plain_) {
        // A line of its own: the catalogue's format may not be the line.
        std::string one(text, len);
        dprintfx(0x83, 15, 6, "%1$s\n", one.c_str());
        return;
    }
    // The newline goes only between lines, as the format supplies the last one: a and b are stored
    // as "a\nb".
    if (pending_) chunk_ += '\n';
    chunk_.append(text, len);
    pending_ = true;
    if (chunk_.size() >= 65536) flush();
}

void QdqLineWriter::flush() {
    // Testing pending_ and not chunk_ keeps a single empty line, which leaves chunk_ empty but
    // must still print its newline.
    if (!pending_) return;
    dprintfx(0x83, 15, 6, "%1$s\n", chunk_.c_str());
    chunk_.clear();
    pending_ = false;
}
