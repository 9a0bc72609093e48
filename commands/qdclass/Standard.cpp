/*
 * Builds the standard table in two stages. Records are collected during the walk and, with
 * W_option, widen the columns as they arrive. Printing starts after the last one, when the widths
 * are known, and writes two header lines, a separator and one row per record. The column table
 * dispRecs is shared by both stages and has to be reset before each cluster. The records own their
 * texts until they are printed and freed.
 */
#include <cstdlib>
#include <cstring>

#include <string>

#include "CmdUtil.h"
#include "Qdclass.h"
#include "support/Dprintf.h"
#include "support/LimitFormat.h"

namespace {

// One row of the standard listing; its texts are the library's.
struct CLASS_STD_RECORD {
    char* name;
    long job_cpu_limit;
    long cpu_limit;
    int free_slots;
    int max_slots;
    char* comment;
    char* restart;
};

// The records of the current cluster, in walk order.
SimpleVector<CLASS_STD_RECORD*> records(0, 5);

// The alignment of rows 0 to 5 (and of their second header rows).
const int RIGHT[6] = {0, 1, 1, 1, 1, 0};

// The first n characters of text and "-".
string cut(const string& text, int n) {
    // The text must have at least n characters, which the callers make sure of by checking its
    // length first.
    std::string t(text.data(), (size_t)n);
    t += "-";
    return string(t.c_str());
}

string limit_text(long v) {
    string t;
    // Negative means no value was set, and 2147483647 or more counts as unlimited. Only values
    // between go to the time formatter.
    if (v < 0) return t = "undefined";
    if (v > 2147483646) return t = "unlimited";
    return AbbreviatedTimeFormat(t, v);
}

string slot_text(int n) {
    // Negative counts are shown as 0.
    if (n < 0) n = 0;
    // Keeps the column narrow: 9999 is printed as it is, 10000 becomes "9999+". With W_option the
    // full number is shown.
    if (!W_option && n > 9999) return string("9999+");
    return string(n);
}

const char* header(int row) {
    // The text in the table is the fallback when the catalogue has no message or is not open.
    return catgets(catd, 7, dispRecs[row].number, dispRecs[row].header);
}

void print_line(const string& line) {
    dprintfx(0x83, 7, 11, "%1$s\n", line.data());
}

// One header line over rows first to first + 5.
void header_line(int first) {
    string line, piece;
    for (int i = 0; i < 6; i++) {
        DISPLAY_RECORD* r = &dispRecs[first + i];
        const char* text = header(first + i);
        // Done for each heading even without W_option. The data rows use the same column records,
        // so the headers have to be printed before them.
        resize_disp_rec(r, text);
        print_with_width(piece, r, text, RIGHT[i]);
        if (i) line += " ";
        line += piece;
    }
    print_line(line);
}

} // namespace

DISPLAY_RECORD dispRecs[13];

void init_default_disp_recs() {
    set_disp_rec(&dispRecs[0], "Name", 7, 64, 15);
    set_disp_rec(&dispRecs[1], "MaxJobCPU", 7, 65, 14);
    set_disp_rec(&dispRecs[2], "MaxProcCPU", 7, 67, 14);
    set_disp_rec(&dispRecs[3], "Free", 7, 69, 5);
    set_disp_rec(&dispRecs[4], "Max", 7, 71, 5);
    set_disp_rec(&dispRecs[5], "Description", 7, 73, -21);
    // Row 6, the restart value, keeps what -W made of it.
    set_disp_rec(&dispRecs[7], " ", 7, 74, 15);
    set_disp_rec(&dispRecs[8], "d+hh:mm:ss", 7, 66, 14);
    set_disp_rec(&dispRecs[9], "d+hh:mm:ss", 7, 68, 14);
    set_disp_rec(&dispRecs[10], "Slots", 7, 70, 5);
    set_disp_rec(&dispRecs[11], "Slots", 7, 72, 5);
    set_disp_rec(&dispRecs[12], " ", 7, 74, -21);
}

const char* RemoveQuotes(const char* text) {
    // Kept between calls and grown when needed. A result taken from here is overwritten by the
    // next call with a quoted text, and callers must not free it.
    static char* buf = nullptr;
    static size_t size = 0;
    if (!text) return "";
    // Text without a leading quote is returned as it is, without a copy.
    if (text[0] != '"') return text;
    size_t n = std::strlen(text);
    // Checked against the whole length, so the buffer has room for the shortened copy and its end.
    if (n + 2 > size) {
        char* grown = static_cast<char*>(std::realloc(buf, n + 2));
        if (!grown) return "";
        buf = grown;
        size = n + 2;
    }
    std::strcpy(buf, text + 1);
    size_t m = std::strlen(buf);
    // Only a closing quote at the very end is dropped. The length check covers a text that is a
    // single quote, which leaves nothing after the first step.
    if (m > 0 && buf[m - 1] == '"') buf[m - 1] = '\0';
    return buf;
}

string FormatClassShortRecord(int mode, const char* name, long job_cpu, long cpu, int free_slots,
                              int max_slots, const char* comment, const char* restart) {
    string name_text(name ? name : "");
    // The mark is added before the length check, so it counts towards the 15 characters.
    if (name && !std::strcmp(name, "data_stage")) name_text = string("*") + name_text;
    // A name of 16 characters becomes its first 14 and "-", which fills the column of 15 exactly.
    if (!W_option && name_text.length() > 15) name_text = cut(name_text, 14);
    string comment_text(comment ? comment : "");
    if (!W_option && comment_text.length() > 256) comment_text = cut(comment_text, 255);
    string free_text = slot_text(free_slots), max_text = slot_text(max_slots);
    // Mode 8 only measures: it fits the columns to these texts and returns an empty string. The
    // two CPU limit columns are not measured. Other modes format the row.
    if (mode == 8) {
        resize_disp_rec(&dispRecs[0], name_text.data());
        resize_disp_rec(&dispRecs[3], free_text.data());
        resize_disp_rec(&dispRecs[4], max_text.data());
        resize_disp_rec(&dispRecs[5], comment_text.data());
        resize_disp_rec(&dispRecs[6], restart ? restart : "");
        return string();
    }
    string job_cpu_text = limit_text(job_cpu), cpu_text = limit_text(cpu);
    const char* texts[7] = {name_text.data(),      job_cpu_text.data(), cpu_text.data(),
                            free_text.data(),      max_text.data(),     comment_text.data(),
                            restart ? restart : ""};
    string row, piece;
    for (int i = 0; i < 7; i++) {
        // RIGHT has six entries, so the seventh column, the restart value, gets 0 like the name.
        print_with_width(piece, &dispRecs[i], texts[i], i < 6 ? RIGHT[i] : 0);
        if (i) row += " ";
        row += piece;
    }
    return row;
}

void CollectClassShortRecord(const QdclassValues& v) {
    CLASS_STD_RECORD* r = static_cast<CLASS_STD_RECORD*>(std::calloc(1, sizeof(CLASS_STD_RECORD)));
    if (!r) OutOfMemory();
    *r = {v.name, v.job_cpu_limit, v.cpu_limit, v.free_slots, v.max_slots, v.comment, v.restart};
    // Appends by writing one place past the end, which relies on the vector growing when indexed
    // there.
    records[records.size()] = r;
    // Measured with the same quote removal as in printing, so that the width matches the text
    // shown later.
    if (W_option)
        FormatClassShortRecord(8, r->name, r->job_cpu_limit, r->cpu_limit, r->free_slots,
                               r->max_slots, RemoveQuotes(r->comment), r->restart);
}

void DisplayClassShortRecords() {
    for (int i = 0; i < records.size(); i++) {
        CLASS_STD_RECORD* r = records[i];
        // The headers are part of the first pass, so a query that collected nothing prints no
        // table.
        if (i == 0) {
            // The second header line takes over the widths of the first, so that both line up. It
            // has to wait until collecting has finished widening them.
            for (int k = 0; k < 6; k++)
                dispRecs[7 + k].width = dispRecs[k].width;
            header_line(0);
            header_line(7);
            const QdclassText sep = message(7, 75, "-");
            const char* piece = catgets(catd, sep.set, sep.number, sep.text);
            string line, part;
            for (int k = 0; k < 6; k++) {
                print_separator(part, &dispRecs[k], piece);
                if (k) line += " ";
                line += part;
            }
            print_line(line);
        }
        // Mode 4 returns the finished row. It is printed before the texts it was built from are
        // freed.
        print_line(FormatClassShortRecord(4, r->name, r->job_cpu_limit, r->cpu_limit, r->free_slots,
                                          r->max_slots, RemoveQuotes(r->comment), r->restart));
        std::free(r->name);
        std::free(r->comment);
        std::free(r->restart);
        std::free(r);
    }
    // Drops the freed pointers, so the next cluster starts with no records.
    records.clear();
}
