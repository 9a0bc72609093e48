/*
 * Turns machine and cluster data into four printed listings: adapters, consumable resources and
 * MCMs by machine, and the floating resources of the cluster. The adapter listing fills its own
 * record straight from the machine, while the next two read MACH_STATUS_SHORT records that must be
 * filled beforehand. Both resource tables share the column table dispRecs, rows 15 and 16 for
 * machines and 17 to 19 for the cluster, so widths have to be settled before a heading is printed.
 * Footnotes come last because they depend on flags and marks gathered on the way.
 */
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CmdUtil.h"
#include "QdStatus.h"
#include "api/QdQueryCluster.h"
#include "core/DataObject.h"
#include "core/Machine.h"
#include "support/Dprintf.h"
#include "support/Nls.h"

// Raised when a row is printed for a machine whose startd is down, and read after the last row to
// decide on the "#" footnote.
int some_startd_is_down = 0;

// The adapters of one machine, as -a shows them.
struct ADAPTER_STATUS_LONG {
    char* name;
    char* adapters;
};

// The zeroed memory leaves both texts NULL, which CreateAdapterStatusLong needs because it frees
// the old texts even on the first fill.
ADAPTER_STATUS_LONG* NewAdapterStatusLong() {
    auto r = static_cast<ADAPTER_STATUS_LONG*>(std::calloc(1, sizeof(ADAPTER_STATUS_LONG)));
    if (!r) qd_internal_error("NewAdapterStatusLong");
    return r;
}

// The record owns both texts. The old ones are freed first, so one record can be filled for one
// machine after another.
void CreateAdapterStatusLong(QdMachine* m, ADAPTER_STATUS_LONG* r) {
    std::free(r->name);
    r->name = qdstatus_text(m, QD_MachineName);
    // Each adapter's description once, one a line.
    string text;
    std::vector<std::string> seen;
    for (const string& a : m->status.measures.adapters) {
        std::string line = std::string(a.data()) + "\n";
        // The search keeps the order of first appearance: adapters x, y, x give the two lines x
        // and y.
        if (std::find(seen.begin(), seen.end(), line) != seen.end()) continue;
        seen.push_back(line);
        text += line.c_str();
    }
    std::free(r->adapters);
    r->adapters = strdupx(text.data());
}

// A NULL record prints just the rule of equal signs; otherwise the machine's name and adapters are
// printed.
void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* r) {
    if (!r) {
        dprintfx(0x83, 15, 74,
                 "==============================================================================="
                 "\n");
        return;
    }
    dprintfx(3, "%s\n", r->name ? r->name : "");
    // The adapter text already ends in a newline, so the one in the format leaves a blank line
    // behind it. The message for an empty text carries two newlines for the same spacing.
    if (r->adapters && *r->adapters)
        dprintfx(3, "%s\n", r->adapters);
    else
        dprintfx(0x83, 15, 250, "No adapter found\n\n");
}

static void nothing_configured(const char* what) {
    dprintfx(0x83, 15, 207,
             "%1$s: No machine in the list of specified machine(s) is configured to use %2$s.\n",
             MyName.data(), what);
}

// The name as -R and -M show it, "#" marking a machine whose startd is
// down.
static string shown_name(MACH_STATUS_SHORT* r) {
    std::string n = r->name ? r->name : "";
    if (r->startd_avail) {
        // Without -W a name takes at most 30 characters: one of 35 is shown as its first 29 and
        // "-".
        if (!W_option && n.size() > 30) return string((n.substr(0, 29) + "-").c_str());
        return string(n.substr(0, 128).c_str());
    }
    // The "#" needs a place of its own, so shortening starts at 30 characters here: 28 of them
    // plus "-#" make 30 again.
    if (!W_option && n.size() > 29) return string((n.substr(0, 28) + "-#").c_str());
    return string((n.substr(0, 127) + "#").c_str());
}

// The type picks the step: 8 fits the name column to one record, 1 prints the headings, 2 the
// separator and 4 a data row. Types 1 and 2 do not touch the record, so it may be NULL for them.
void DisplayMachineResourceFormat(int type, MACH_STATUS_SHORT* r) {
    string line, a, b;
    switch (type) {
    case 8:
        // Measures the name as it will be printed, with its "#" or "-", not the raw name.
        resize_disp_rec(&dispRecs[15], shown_name(r).data());
        return;
    case 1:
        // Headings come from the message catalogue and may differ in length from the default text,
        // so both columns are fitted to them before anything is printed.
        for (int row : {15, 16}) {
            DISPLAY_RECORD* d = &dispRecs[row];
            const char* h = qdstatus_catalog_text(d->set, d->number, d->header);
            resize_disp_rec(d, h);
        }
        print_with_width(a, &dispRecs[15], qdstatus_catalog_text(15, 225, dispRecs[15].header), 0);
        print_with_width(b, &dispRecs[16], qdstatus_catalog_text(15, 226, dispRecs[16].header), 0);
        break;
    case 2: {
        const char* piece = qdstatus_catalog_text(15, 212, "-");
        print_separator(a, &dispRecs[15], piece);
        print_separator(b, &dispRecs[16], piece);
        break;
    }
    case 4:
        if (!r->startd_avail) some_startd_is_down = 1;
        print_with_width(a, &dispRecs[15], shown_name(r).data(), 0);
        print_with_width(b, &dispRecs[16], r->consumable_resources ? r->consumable_resources : "",
                         0);
        break;
    default:
        return;
    }
    qdstatus_print_line(a + " " + b);
}

void DisplayMachineResources(MACH_STATUS_SHORT** records, int count) {
    init_default_disp_recs();
    bool any = false;
    // One record with a resource text is enough for the table; machines without one then still get
    // a row, with an empty second cell.
    for (int i = 0; i < count && !any; i++)
        any = records[i]->consumable_resources && *records[i]->consumable_resources;
    if (!any) {
        nothing_configured("consumable resources");
        return;
    }
    // This pass must cover all records before the heading, since lines already printed cannot be
    // widened afterwards.
    if (W_option)
        for (int i = 0; i < count; i++)
            DisplayMachineResourceFormat(8, records[i]);
    DisplayMachineResourceFormat(1, nullptr);
    DisplayMachineResourceFormat(2, nullptr);
    for (int i = 0; i < count; i++)
        DisplayMachineResourceFormat(4, records[i]);
    bool first = true;
    // The blank line goes before the first footnote only, whichever of the four that turns out to
    // be.
    auto note = [&first](int number, const char* text) {
        if (first) NewLine();
        first = false;
        // gencatalog: forwards the text its caller holds
        dprintfx(0x83, 15, number, text);
    };
    if (schedule_by_resources_flag1)
        note(110, "Resources with \"*\" appended to their names are not in the "
                  "SCHEDULE_BY_RESOURCES list.\n");
    if (resources_from_startd)
        note(113, "Resources with \"+\" appended to their names have the Total value reported "
                  "from Startd.\n");
    if (resource_generated)
        note(153, "Resources with \"<\" appended to their names were created automatically.\n");
    if (some_startd_is_down)
        note(111, "Quend_startd daemons of machines with \"#\" appended to their names are "
                  "down.\n");
}

void DisplayMCMFormat(MACH_STATUS_SHORT* r) {
    if (!r) {
        dprintfx(3, "Machine               MCM details \n");
        dprintfx(3, "--------------------- -------------------------------------------------\n");
        return;
    }
    dprintfx(3, "%s\n", shown_name(r).data());
    dprintfx(3, "%s\n", r->mcm_text ? r->mcm_text : "");
}

// As with the resources, one machine with an MCM text brings up the listing for all records, and
// none at all gives the message instead.
void DisplayMCMs(MACH_STATUS_SHORT** records, int count) {
    bool any = false;
    for (int i = 0; i < count && !any; i++)
        any = records[i]->mcm_text && *records[i]->mcm_text;
    if (!any) {
        nothing_configured("MCMs");
        return;
    }
    DisplayMCMFormat(nullptr);
    for (int i = 0; i < count; i++)
        DisplayMCMFormat(records[i]);
}

// The resource list is refreshed first because the loop below looks names up in it. A NULL cluster
// counts as having no floating resources and ends with the message.
void ProcessClusterResourceInfo(QdClusterInfo* cluster) {
    GetScheduleByResourcesList(cluster);
    struct Row {
        std::string name;
        unsigned long total, available;
    };
    // Rows are collected before printing so that they can be sorted and, with -W, measured.
    std::vector<Row> rows;
    bool unlisted = false;
    int n = cluster ? cluster->floatingNames.size() : 0;
    for (int i = 0; i < n; i++) {
        std::string name = cluster->floatingNames[i].data();
        bool listed = false;
        for (const string& s : *schedule_by_resources_list)
            if (!strcasecmp(s.data(), name.c_str())) listed = true;
        if (!listed) {
            unlisted = true;
            // The "*" counts towards the 30 characters: an unlisted name of 29 becomes 30 with its
            // mark, while one of 30 is cut to 28 plus "-*".
            name = name.size() < 30 || W_option ? name + "*" : name.substr(0, 28) + "-*";
        } else if (name.size() > 30 && !W_option) {
            name = name.substr(0, 29) + "-";
        }
        // Names, totals and available amounts are parallel lists, tied together by the index
        // alone.
        unsigned long total = (unsigned long)cluster->floatingTotal[i];
        if (total > 10000000000000UL) F_resource_larger = 1;
        rows.push_back({name, total, (unsigned long)cluster->floatingAvailable[i]});
    }
    if (rows.empty()) {
        dprintfx(0x83, 15, 106,
                 "%1$s: No floating consumable resource is defined in this Quendar cluster.\n",
                 MyName.data());
        return;
    }
    // Sorts by the shown name, marks and cuts included, in byte order, so upper case comes before
    // lower case.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    init_default_disp_recs();
    if (W_option)
        for (const Row& r : rows)
            resize_disp_rec(&dispRecs[17], r.name.c_str());
    string line;
    for (int row : {17, 18, 19}) {
        DISPLAY_RECORD* d = &dispRecs[row];
        const char* h = qdstatus_catalog_text(d->set, d->number, d->header);
        resize_disp_rec(d, h);
        string cell;
        print_with_width(cell, d, h, 0);
        line += string(row == 17 ? "" : " ") + cell;
    }
    qdstatus_print_line(line);
    line = "";
    const char* piece = qdstatus_catalog_text(15, 212, "-");
    for (int row : {17, 18, 19}) {
        string cell;
        print_separator(cell, &dispRecs[row], piece);
        line += string(row == 17 ? "" : " ") + cell;
    }
    qdstatus_print_line(line);
    for (const Row& r : rows) {
        string a, b, c;
        print_with_width(a, &dispRecs[17], r.name.c_str(), 0);
        // The available amount is printed before the total, the reverse of their order in Row.
        print_with_width(b, &dispRecs[18], std::to_string(r.available).c_str(), 0);
        print_with_width(c, &dispRecs[19], std::to_string(r.total).c_str(), 0);
        qdstatus_print_line(a + " " + b + " " + c);
    }
    if (unlisted) {
        NewLine();
        dprintfx(0x83, 15, 110,
                 "Resources with \"*\" appended to their names are not in the "
                 "SCHEDULE_BY_RESOURCES list.\n");
    }
}
