/*
 * Formats machine records as text lines: a fixed short table, a table of columns the user picks,
 * or raw fields separated by "!". qdstatus_list drives them and takes its steps in a set order:
 * scan the records for large values, set the column widths from the resulting flags, widen name
 * columns if asked, then print the heading and the rows. The widths live in the shared dispRecs,
 * which header and data cells both read, and that keeps the columns aligned. The categories table
 * ties a user's word to its bit and its column.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CmdUtil.h"
#include "Lists.h"
#include "QdStatus.h"
#include "support/Dprintf.h"

// Working copy of rows[], under the same indexes. Widths change here during a listing, and
// init_default_disp_recs restores them.
DISPLAY_RECORD dispRecs[39];
// Set by the scans below and not cleared by them, so a column once made wide stays wide for the
// clusters that follow.
int ShortFormat_wide = 0, F_FORMAT_virt_mem_64 = 0, F_FORMAT_real_mem_64 = 0,
    F_FORMAT_exe_disk_64 = 0, F_FORMAT_load_avg_large = 0, F_resource_larger = 0;

namespace {

struct Row {
    const char* header;
    int number;
    int width;
};

// The position is the column's identity: 0 to 9 form the short format and 20 to 38 the user
// formats. Category::row and the literal indexes in this file depend on it, so a row put in the
// middle would shift them. number is the message number of the heading in catalog set 15.
const Row rows[39] = {
    {"Name", 213, 25},
    {"Schedd", 214, 6},
    {"InQ", 215, 4},
    {"Act", 216, 3},
    {"Startd", 217, 6},
    {"Run", 218, 3},
    {"LdAvg", 219, 5},
    {"Idle", 220, 4},
    {"Arch", 221, 9},
    {"OpSys", 222, 9},
    {"Name", 213, 12},
    {"Base Partitions", 223, 13},
    {"c-nodes", 224, 10},
    {"InQ", 215, 3},
    {"Run", 218, 3},
    {"Machine", 225, 30},
    {"Consumable Resource(Available, Total)", 226, -49},
    {"Floating Resource", 228, 30},
    {"Available", 229, 13},
    {"Total", 230, 13},
    {"Name", 56, 25},
    {"ScA", 57, 4},
    {"StA", 58, 4},
    {"Schedd", 59, 8},
    {"Startd", 60, 8},
    {"InQ", 61, 7},
    {"Act", 62, 7},
    {"Run", 63, 7},
    {"LdAvg", 64, 7},
    {"Idle", 65, 5},
    {"OpSys", 66, 8},
    {"Arch", 67, 8},
    {"FreeVMemory", 68, 12},
    {"Memory", 69, 12},
    {"FreeDisk", 70, 12},
    {"MaxT", 71, 5},
    {"Cpus", 72, 5},
    {"CustMetric", 73, 12},
    {"ClusterName", 149, 12},
};

// bit is what the caller's bits array stores for a chosen column, and row is its index in rows[]
// and dispRecs[]; "inq", for example, is 0x20 and row 25.
struct Category {
    const char* word;
    int bit;
    int row;
    const char* help;
};

const Category categories[] = {
    {"n", 0x1, 20, "Machine Name"},
    {"sca", 0x2, 21, "Schedd Availability"},
    {"sta", 0x4, 22, "Startd Availability"},
    {"scs", 0x8, 23, "State of the schedd daemon"},
    {"sts", 0x10, 24, "State of the startd daemon"},
    {"inq", 0x20, 25, "Number of jobs in the queue that are scheduled from this machine"},
    {"act", 0x40, 26, "Number of jobs that the schedd has dispatched"},
    {"r", 0x80, 27, "Number of jobs running on this machine"},
    {"l", 0x100, 28, "Berkeley one-minute load average"},
    {"i", 0x200, 29, "Number of seconds since keyboard or mouse activity was detected"},
    {"o", 0x400, 30, "OpSys. Operating System"},
    {"a", 0x800, 31, "Arch. Hardware Architecture"},
    {"v", 0x2000, 32, "Free virtual memory. Available swap space"},
    {"d", 0x8000, 34, "Available disk space in Quendar execute directory"},
    {"m", 0x4000, 33, "Physical memory"},
    {"mt", 0x10000, 35, "Maximum number of Quendar tasks allowed"},
    {"cpu", 0x20000, 36, "Number of CPUs on this machine"},
    {"cm", 0x40000, 37, "CustomMetric"},
    {"X", 0x80000, 38, "ClusterName"},
};

// Gives NULL for a bit not in the table; DisplayUser_F_Format then prints an empty piece.
const Category* category_of(int bit) {
    for (const Category& c : categories)
        if (c.bit == bit) return &c;
    return nullptr;
}

string cell(int row, const char* text, int right = 0) {
    string out;
    print_with_width(out, &dispRecs[row], text ? text : "", right);
    return out;
}

string number(int row, const char* fmt, long v, int right) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return cell(row, buf, right);
}

// A translated heading can differ in length from the built-in one, so the record is resized to it
// before the cell is made. The heading must therefore be printed before the data rows, which take
// their width from the same record.
string header_cell(int row) {
    DISPLAY_RECORD* r = &dispRecs[row];
    const char* h = qdstatus_catalog_text(r->set, r->number, r->header);
    resize_disp_rec(r, h);
    return cell(row, h);
}

// A flag, not a test for an empty line, decides on the blank, so an empty first piece still counts
// as a column: "" and then "ab" give " ab".
void join(string& line, const string& piece, bool& first) {
    if (!first) line += " ";
    line += piece;
    first = false;
}

} // namespace

// Overwrites earlier resizing, so it runs after the flags are set and before names are measured.
void init_default_disp_recs() {
    for (int i = 0; i < 39; i++)
        // gencatalog: forwards the text its caller holds
        set_disp_rec(&dispRecs[i], rows[i].header, 15, rows[i].number, rows[i].width);
    // InQ, Act and Run get 6 places, enough for 999999, the limit DisplayShortFormat passes for
    // them.
    if (ShortFormat_wide)
        for (int i : {2, 3, 5})
            dispRecs[i].width = 6;
    if (F_resource_larger) dispRecs[18].width = dispRecs[19].width = 20;
    if (F_FORMAT_load_avg_large) dispRecs[28].width = 11;
    // 20 places hold a signed 64-bit value: 19 digits and a sign.
    if (F_FORMAT_virt_mem_64) dispRecs[32].width = 20;
    if (F_FORMAT_real_mem_64) dispRecs[33].width = 20;
    if (F_FORMAT_exe_disk_64) dispRecs[34].width = 20;
}

// The limits follow from the default widths: InQ has 4 places, so 9999 fits and 10000 does not,
// and Act and Run have 3. One record over a limit widens the three columns for the whole table.
void Set_ShortFormat_Flags(MACH_STATUS_SHORT** records, int count) {
    if (count <= 0 || !records || !records[0]) return;
    for (int i = 0; i < count && records[i]; i++)
        if (records[i]->jobs_in_queue > 9999 || records[i]->active > 999 ||
            records[i]->running_tasks > 999)
            ShortFormat_wide = 1;
}

// 2147483647 is the largest 32-bit int. A greater value in one record switches its column to the
// 64-bit form for the whole listing, and f_value relies on this scan having run. A load average of
// -999.99 just fills the default 7 places.
void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** records, int count) {
    if (count <= 0 || !records || !records[0]) return;
    for (int i = 0; i < count && records[i]; i++) {
        MACH_STATUS_SHORT* r = records[i];
        if (r->free_swap > 2147483647L) F_FORMAT_virt_mem_64 = 1;
        if (r->real_memory > 2147483647L) F_FORMAT_real_mem_64 = 1;
        if (r->free_disk > 2147483647L) F_FORMAT_exe_disk_64 = 1;
        if (r->load_avg > 999.99 || r->load_avg < -999.99) F_FORMAT_load_avg_large = 1;
    }
}

// Despite its name it returns the smaller of the two, and -1 for a negative a.
long z_imax64(long a, long b) {
    if (a < 0) return -1;
    return a < b ? a : b;
}

// Drops decimals as the value grows, to stay within the 5 places of LdAvg: 12.345 gives 12.35 or
// 12.34 by rounding, 123.45 needs one decimal, and 1234.5 none.
const char* p_ndec(double v) {
    if (v < 99.99) return "%.2f";
    if (v < 999.9) return "%.1f";
    return "%.0f";
}

const char* ShortenState(const char* s) {
    static const char* const table[][2] = {
        {"Avail", "Avail"},     {"Running", "Run"},   {"Busy", "Busy"},
        {"Suspend", "Suspnd"},  {"Killed", "Kill"},   {"Checkpointing", "Ckpt"},
        {"Idle", "Idle"},       {"Down", "Down"},     {"None", "None"},
        {"Flush", "Flush"},     {"Drained", "Drned"}, {"Draining", "Drning"},
        {"Reserved", "Resrvd"},
    };
    if (s)
        for (const auto& row : table)
            if (!strcasecmp(s, row[0])) return row[1];
    return "(?\?\?)";
}

// type selects the step: 8 fits the name column to r and prints nothing, 1 prints the heading, 4
// prints one record. To align the table, the type 8 calls for its records come first, then the
// heading.
void DisplayShortFormat(int type, MACH_STATUS_SHORT* r) {
    if (type == 8) {
        if (r && r->name) resize_disp_rec(&dispRecs[0], r->name);
        return;
    }
    string line;
    bool first = true;
    if (type == 1) {
        for (int i = 0; i <= 9; i++)
            join(line, header_cell(i), first);
        qdstatus_print_line(line);
        return;
    }
    if (type != 4 || !r) return;
    join(line, cell(0, r->name), first);
    join(line, cell(1, ShortenState(r->schedd_state)), first);
    join(line, number(2, "%ld", p_imax(r->jobs_in_queue, 999999), 1), first);
    join(line, number(3, "%ld", p_imax(r->active, 999999), 1), first);
    join(line, cell(4, ShortenState(r->startd_state)), first);
    join(line, number(5, "%ld", p_imax(r->running_tasks, 999999), 1), first);
    char load[32];
    // The number of decimals is chosen from the unlimited load; at 99999 it is none, which makes
    // five characters.
    std::snprintf(load, sizeof load, p_ndec(r->load_avg), p_dmax(r->load_avg, 99999));
    join(line, cell(6, load), first);
    join(line, number(7, "%ld", p_imax(r->keyboard_idle, 9999), 1), first);
    join(line, cell(8, r->arch), first);
    join(line, cell(9, r->opsys), first);
    qdstatus_print_line(line);
}

// Returns 0 for a new category, -2 for one already among the first count bits, and -1 for an
// unknown word. *bit is set in the -2 case too, and is -1 for an unknown word. The match is exact
// and case-sensitive, and word comes without the % that the help text shows.
int CheckUserFormat(char* word, int* bits, int count, int* bit) {
    for (const Category& c : categories) {
        if (std::strcmp(word, c.word)) continue;
        *bit = c.bit;
        for (int i = 0; i < count; i++)
            if (bits[i] == c.bit) return -2;
        return 0;
    }
    *bit = -1;
    return -1;
}

static string f_value(const Category* c, MACH_STATUS_SHORT* r) {
    char buf[64];
    // Negative amounts print as -1. The cast to int keeps its value only because
    // Set_F_FORMAT_Flags sets wide when a record exceeds the int range: 3000000000 goes through
    // the %lld branch.
    auto memory = [&](long v, int wide) {
        if (wide)
            std::snprintf(buf, sizeof buf, "%lld", (long long)z_imax64(v, 0x7fffffffffffffffL));
        else
            std::snprintf(buf, sizeof buf, "%d", v < 0 ? -1 : (int)v);
        return string(buf);
    };
    switch (c->bit) {
    case 0x1:
        return r->name ? r->name : "";
    case 0x2:
        return string(r->schedd_avail);
    case 0x4:
        return string(r->startd_avail);
    case 0x8:
        return ShortenState(r->schedd_state);
    case 0x10:
        return ShortenState(r->startd_state);
    case 0x20:
        return string(p_imax(r->jobs_in_queue, 999999));
    case 0x40:
        return string(p_imax(r->active, 999999));
    case 0x80:
        return string(p_imax(r->running_tasks, 999999));
    case 0x100:
        // Exponent form is for large positive loads, so 1500 gives 1.50e+03. A large negative load
        // also sets the flag but keeps two decimals in the wider column.
        std::snprintf(buf, sizeof buf,
                      F_FORMAT_load_avg_large && r->load_avg > 999.99 ? "%.2e" : "%.2f",
                      r->load_avg);
        return buf;
    case 0x200:
        return string(p_imax(r->keyboard_idle, 9999));
    case 0x400:
        return r->opsys ? r->opsys : "";
    case 0x800:
        return r->arch ? r->arch : "";
    case 0x2000:
        return memory(r->free_swap, F_FORMAT_virt_mem_64);
    case 0x4000:
        return memory(r->real_memory, F_FORMAT_real_mem_64);
    case 0x8000:
        return memory(r->free_disk, F_FORMAT_exe_disk_64);
    case 0x10000:
        return string(z_imax(r->max_tasks, 9999));
    case 0x20000:
        return string(z_imax(r->cpus, 9999));
    case 0x40000:
        return string(r->custom_metric);
    case 0x80000:
        return r->cluster_name ? r->cluster_name : "";
    }
    return "";
}

// Takes the same type values as DisplayShortFormat. Columns appear in the order of bits, and type
// 8 adjusts just the machine and cluster name columns, whose text has no fixed length.
void DisplayUser_F_Format(int type, int* bits, int count, MACH_STATUS_SHORT* r) {
    if (!bits) return;
    if (type == 8) {
        if (!r) return;
        for (int i = 0; i < count; i++) {
            if (bits[i] == 0x1 && r->name) resize_disp_rec(&dispRecs[20], r->name);
            if (bits[i] == 0x80000 && r->cluster_name)
                resize_disp_rec(&dispRecs[38], r->cluster_name);
        }
        return;
    }
    string line;
    bool first = true;
    for (int i = 0; i < count; i++) {
        const Category* c = category_of(bits[i]);
        if (type == 1)
            join(line, c ? header_cell(c->row) : string(), first);
        else if (type == 4 && r)
            join(line, c ? cell(c->row, f_value(c, r).data()) : string(), first);
    }
    if (type == 1 || (type == 4 && r)) qdstatus_print_line(line);
}

// Raw output for other programs to split: states are not shortened, numbers are not limited, and
// dispRecs plays no part. NULL text becomes an empty field.
void DisplayUser_R_Format(int* bits, int count, MACH_STATUS_SHORT* r) {
    if (!r || !bits) return;
    string line;
    char buf[64];
    for (int i = 0; i < count; i++) {
        switch (bits[i]) {
        case 0x1:
            line += r->name ? r->name : "";
            break;
        case 0x2:
            line += string(r->schedd_avail);
            break;
        case 0x4:
            line += string(r->startd_avail);
            break;
        case 0x8:
            line += r->schedd_state ? r->schedd_state : "";
            break;
        case 0x10:
            line += r->startd_state ? r->startd_state : "";
            break;
        case 0x20:
            line += string(r->jobs_in_queue);
            break;
        case 0x40:
            line += string(r->active);
            break;
        case 0x80:
            line += string(r->running_tasks);
            break;
        case 0x100:
            std::snprintf(buf, sizeof buf, r->load_avg <= 999.99 ? "%.2f" : "%.2e", r->load_avg);
            line += buf;
            break;
        case 0x200:
            line += string(r->keyboard_idle);
            break;
        case 0x400:
            line += r->opsys ? r->opsys : "";
            break;
        case 0x800:
            line += r->arch ? r->arch : "";
            break;
        case 0x2000:
            line += string(r->free_swap);
            break;
        case 0x4000:
            line += string(r->real_memory);
            break;
        case 0x8000:
            line += string(r->free_disk);
            break;
        case 0x10000:
            line += string(r->max_tasks);
            break;
        case 0x20000:
            line += string(r->cpus);
            break;
        case 0x40000:
            line += string(r->custom_metric);
            break;
        case 0x80000:
            line += r->cluster_name ? r->cluster_name : "";
            break;
        default:
            break;
        }
        // Added even after an empty or unknown field, so that the later fields keep their
        // positions.
        line += "!";
    }
    // Removes the "!" after the last field: "host1!4!" becomes "host1!4". With no fields there is
    // nothing to remove, and an empty line is printed.
    std::string text(line.data());
    if (!text.empty()) text.pop_back();
    qdstatus_print_line(string(text.c_str()));
}

void qdstatus_category_help() {
    for (const Category& c : categories)
        dprintfx(3, "        %%%-4s %s\n", c.word, c.help);
}

// Expects mode 0, 2 or 3. The scans must precede init_default_disp_recs, which reads their flags,
// and mode 3 returns early because raw lines have no heading or widths.
void qdstatus_list(int mode, MACH_STATUS_SHORT** records, int count, int* bits, int nbits) {
    if (mode == 0) Set_ShortFormat_Flags(records, count);
    if (mode == 2) Set_F_FORMAT_Flags(records, count);
    init_default_disp_recs();
    if (mode == 3) {
        for (int i = 0; i < count; i++)
            DisplayUser_R_Format(bits, nbits, records[i]);
        return;
    }
    // All names are measured before the heading is printed, since a later, longer name would break
    // the alignment. Doing this before init_default_disp_recs would lose the new widths.
    if (W_option)
        for (int i = 0; i < count; i++)
            mode == 0 ? DisplayShortFormat(8, records[i])
                      : DisplayUser_F_Format(8, bits, nbits, records[i]);
    if (mode == 0) {
        DisplayShortFormat(1, nullptr);
        for (int i = 0; i < count; i++)
            DisplayShortFormat(4, records[i]);
    } else {
        DisplayUser_F_Format(1, bits, nbits, nullptr);
        for (int i = 0; i < count; i++)
            DisplayUser_F_Format(4, bits, nbits, records[i]);
    }
}
