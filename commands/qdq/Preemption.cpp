// -p: the preemption history of each listed step.
#include "CmdUtil.h"
#include "Listings.h"
#include "Qdq.h"
#include "TableLine.h"
#include "model/Step.h"

namespace {

// Event, Time, Preemptor, Preemptor End, ST.
const int columns[] = {7, 8, 9, 10, 11};
const int COLUMNS = 5;

// One history entry's fields, "#" apart; those past the fifth are dropped.
void print_entry(string entry) {
    string fields[COLUMNS];
    for (int i = 0; !entry.empty(); i++) {
        string piece;
        entry.token(piece, entry, "#");
        if (i < COLUMNS) fields[i] = piece;
    }
    const char* texts[COLUMNS];
    for (int i = 0; i < COLUMNS; i++)
        texts[i] = fields[i].data();
    qdq_print_line(qdq_table_line(columns, COLUMNS, texts));
}

} // namespace

void DisplayStepPmpt(int op, QDQ_STEP* step, int query_type) {
    if (op == 1) {
        qdq_print_line(qdq_header_line(columns, COLUMNS));
        return;
    }
    if (op == 2) {
        qdq_print_line(qdq_separator_line(columns, COLUMNS, qdq_catalog_text(14, 772, "-")));
        return;
    }
    if (op != 4 || !step || !step->qdq_job) return;
    if (query_type == QDQ_QUERY_CORESPAN && step->step->mode != Step::CORESPAN) return;
    string rest = step->preempt_history, entry;
    while (!rest.empty()) {
        rest.token(entry, rest, "\n");
        if (!entry.empty()) print_entry(entry);
    }
    NewLine();
}
