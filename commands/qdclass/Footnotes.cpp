/*
 * Explains below the listing which classes have slot values held down by a limit. Both entry
 * points go through the same table of three footnotes, join the quoted names that apply and print
 * one sentence for each list that has some. One takes the whole list, the other only the selected
 * classes found in it.
 */
#include "Qdclass.h"
#include "support/Dprintf.h"

namespace {

struct Footnote {
    // Holds the address of the global pointer, not its value, because the globals are still null
    // when the table is built. The list is looked up on each display.
    Vector<string>* const* list;
    QdclassText several, one;
};

// The order of the entries is the order in which the footnotes are printed.
const Footnote FOOTNOTES[3] = {
    {&classes_with_maxvalue_limited_by_max_starters,
     message(7, 55,
             "\"Maximum Slots\" values of the classes %1$s are constrained by the MAX_STARTERS "
             "limit(s).\n"),
     message(7, 56,
             "\"Maximum Slots\" value of the class %1$s is constrained by the MAX_STARTERS "
             "limit(s).\n")},
    {&classes_with_freevalue_limited_by_max_starters,
     message(7, 57,
             "\"Free Slots\" values of the classes %1$s are constrained by the MAX_STARTERS "
             "limit(s).\n"),
     message(
         7, 58,
         "\"Free Slots\" value of the class %1$s is constrained by the MAX_STARTERS limit(s).\n")},
    {&classes_with_freevalue_limited_by_max_jobs,
     message(
         7, 59,
         "\"Free Slots\" values of the classes %1$s are constrained by the MAXJOBS limit(s).\n"),
     message(7, 60,
             "\"Free Slots\" value of the class %1$s is constrained by the MAXJOBS limit.\n")},
};

void add_name(string& joined, const char* name) {
    // The separator goes in front of every name but the first, so a and b become "a", "b".
    if (!joined.empty()) joined += ", ";
    joined += "\"";
    joined += name;
    joined += "\"";
}

void print(const Footnote& f, const string& joined, int count, bool& printed) {
    // The caller keeps the flag across its loop, so the dashed rule appears once, before the first
    // footnote, and not at all when there is none.
    if (!printed)
        dprintfx(0x83, 14, 366,
                 "--------------------------------------------------------------------------------"
                 "\n");
    printed = true;
    const QdclassText& m = count == 1 ? f.one : f.several;
    // gencatalog: forwards the text its caller holds
    dprintfx(0x83, m.set, m.number, m.text, joined.data());
}

} // namespace

void DisplayConstrainedGlobalInfo() {
    bool printed = false;
    for (const Footnote& f : FOOTNOTES) {
        Vector<string>* list = *f.list;
        // A list that was not created or is empty gives no footnote.
        if (!list || list->size() < 1) continue;
        string joined;
        for (int i = 0; i < list->size(); i++)
            add_name(joined, (*list)[i].data());
        print(f, joined, list->size(), printed);
    }
}

void DisplayConstrainedClassListInfo() {
    bool printed = false;
    for (const Footnote& f : FOOTNOTES) {
        Vector<string>* list = *f.list;
        if (!list || list->size() < 1 || !Selected_Classes) continue;
        string joined;
        int count = 0;
        // Goes through the selection, which ends with a null pointer, so the names come out in the
        // order they were selected.
        for (char** c = Selected_Classes; *c; c++) {
            if (!list->find(string(*c))) continue;
            add_name(joined, *c);
            count++;
        }
        // The number of matches picks the wording, not the size of the list: with three limited
        // classes and one of them selected, the singular text is used.
        if (count > 0) print(f, joined, count, printed);
    }
}
