#ifndef QD_RESLISTING_H
#define QD_RESLISTING_H

#include <nl_types.h>

#include <string>
#include <vector>

#include "DisplayRecord.h"
#include "api/QdQuery.h"
#include "support/QdData.h"

// What qdqres's listings read of its options (one instance, for the run).
struct QdqresState {
    int query_mode = 0; // 0 standard table, 2 long, 4 raw
    int W_option = 0, s_option = 0, R_option = 0, b_option = 0, e_option = 0;
    long begin_time_int = 0, end_time_int = 0;
    // The requested identifiers in full form, sorted, each once; the
    // listings take out those they have shown.
    std::vector<std::string> reservationlist_with_oid;
    int cs_support = 0; // the Core Span support flag of the cluster
    QdQuery* queryObj = nullptr;
    nl_catd catd = (nl_catd)-1;
    int display_record_number = 0;
    int res_rec_size = 0;
    DISPLAY_RECORD dispRecs[7];
};
extern QdqresState qdqres;

// Texts of Part of the reservation vocabulary.
const char* reservation_state_string(int state);
const char* enum_to_connection(int connection);
char* numbers_to_shape(int* shape);

// The standard table: its columns, then by mode 1 the header, 2 the
// separator, 8 the collection of the rows, 4 their printing.
void init_default_disp_recs();
void DisplayStandardList(int mode, QdDataObject* first);
// The long (query_mode 2) and raw (4) listings.
void DisplayLongList(QdDataObject* first);

// The requested identifier that goes with a reservation identifier: the
// entry of reservationlist_with_oid with its base identifier, which is
// taken out; "" when there is none.
std::string take_requested(const char* id);

#endif
