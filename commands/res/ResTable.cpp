// The standard table of qdqres.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ResListing.h"
#include "api/QdQueryReservations.h"
#include "model/Reservation.h"
#include "model/ReservationId.h"
#include "support/Dprintf.h"
#include "support/QdData.h"
#include "support/Vector.h"

namespace {

// A record owns identifier, owner and start, which add_row allocates with strdup and mode 4 of
// DisplayStandardList frees; state points to a constant string from reservation_state_string and
// must not be freed.
struct RES_STD_RECORD {
    char* identifier;
    char* owner;
    const char* state;
    char* start;
    int duration;
    int nodes;
    int compute_nodes;
};

// collect fills this list and mode 4 of DisplayStandardList prints it; as a local static it is
// built on the first call.
SimpleVector<RES_STD_RECORD*>& res_std_recs() {
    static SimpleVector<RES_STD_RECORD*> recs(0, 5);
    return recs;
}

// The optional compute node column is the last one, so leaving it out shifts no other index.
int columns() {
    return qdqres.cs_support ? 7 : 6;
}

// (nl_catd)-1 is what a failed catopen returns and must not reach catgets; with an open catalog,
// catgets itself falls back to d.header when the message is missing.
const char* header_text(const DISPLAY_RECORD& d) {
    if (qdqres.catd == (nl_catd)-1) return d.header;
    return catgets(qdqres.catd, d.set, d.number, d.header);
}

void print_line(const string& line) {
    dprintfx(0x83, 15, 6, "%1$s\n", line.data());
}

// The list ends at a null pointer; a null list counts as 0.
int count(char** list) {
    int n = 0;
    for (; list && list[n]; n++) {
    }
    return n;
}

// One object's data for a row; ok false when a read failed.
struct RowData {
    char* id = nullptr;
    char* owner = nullptr;
    int state = 0, duration = 0, cnodes = 0;
    long start = 0, expiration = -1;
    char** nodes = nullptr;
    bool ok = true;
    explicit RowData(QdDataObject* r) {
        // The && chain stops at the first failed read, so the fields after it keep their defaults.
        // The compute node count is read only with cs_support.
        ok = qd_get_data(r, QD_RES_SPEC_ID, &id) == 0 &&
             qd_get_data(r, QD_RES_SPEC_OWNER, &owner) == 0 &&
             qd_get_data(r, QD_RES_SPEC_STATE, &state) == 0 &&
             qd_get_data(r, QD_RES_SPEC_START, &start) == 0 &&
             qd_get_data(r, QD_RES_SPEC_DURATION, &duration) == 0 &&
             qd_get_data(r, QD_RES_SPEC_NODES, &nodes) == 0 &&
             qd_get_data(r, QD_RES_SPEC_EXPIRATION, &expiration) == 0 &&
             (!qdqres.cs_support || qd_get_data(r, QD_RES_SPEC_CS_CNODES, &cnodes) == 0);
    }
    // A copy would have two destructors free the same strings.
    RowData(const RowData&) = delete;
    RowData& operator=(const RowData&) = delete;
    ~RowData() {
        std::free(id);
        std::free(owner);
        free_strings(nodes);
    }
};

// Whether the -b and -e times leave a reservation out; start is that of
// its current occurrence.
bool outside_times(const RowData& d, bool series, long start) {
    if (qdqres.b_option) {
        // A series is judged by its expiration, not by its current occurrence, since later
        // occurrences may still reach past the begin time; -1 means it has no expiration.
        if (series && d.expiration != -1 && d.expiration <= qdqres.begin_time_int) return true;
        // Durations count minutes and times seconds: a start of 1000 with duration 10 ends at
        // 1600, so a begin time of 1600 leaves the reservation out and 1599 keeps it.
        if (!series && start + 60L * d.duration <= qdqres.begin_time_int) return true;
    }
    if (qdqres.e_option && start >= qdqres.end_time_int) return true;
    return false;
}

// The row of R, or of the occurrence req names (-R); whether it goes into
// the table. A series shows its current occurrence O.
void add_row(QdDataObject* r, const RowData& d, const std::string& req) {
    QdReservation* R = dynamic_cast<QdReservation*>(r);
    QdReservation* O = R ? R->occurrence() : nullptr;
    int state = d.state, duration = d.duration;
    long start = d.start;
    if (O) {
        state = O->state;
        start = O->start;
        duration = O->duration;
    }
    bool series = R && R->recurring();
    bool in_table = !outside_times(d, series, start);
    int req_oid = -1;
    if (!req.empty()) cut_occurrence_id(string(req.c_str()), req_oid);
    // O describes just the current occurrence. For another one the start is computed from the
    // schedule, state and duration go back to those of the reservation itself, and a start after
    // the expiration keeps the row out.
    if (qdqres.R_option && series && req_oid >= 0 && O && req_oid != R->currentOid) {
        state = d.state;
        start = R->schedule().timeAtIndex(req_oid);
        duration = d.duration;
        in_table = in_table && (d.expiration < 0 || start <= d.expiration);
    }
    RES_STD_RECORD* row = new RES_STD_RECORD;
    row->identifier = strdup(d.id);
    trunc_reservation_id(row->identifier, qdqres.W_option ? 0 : 24);
    // The occurrence number is added after the cut: an identifier left as c1.7.r with request 3
    // becomes c1.7.r.3.
    if (qdqres.R_option && series && req_oid >= 0) {
        std::string shown = std::string(row->identifier) + "." + std::to_string(req_oid);
        std::free(row->identifier);
        row->identifier = strdup(shown.c_str());
    }
    row->owner = strdup(d.owner);
    row->state = reservation_state_string(state);
    time_t t = (time_t)start;
    struct tm tm;
    localtime_r(&t, &tm);
    char text[32];
    // tm_mon counts from 0. Month 2, day 7, 9 hours and 5 minutes give " 3/7  09:05", 11
    // characters, the default width of this column.
    std::snprintf(text, sizeof text, "%2d/%-2d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    row->start = strdup(text);
    row->duration = duration;
    row->nodes = count(d.nodes);
    row->compute_nodes = d.cnodes;
    // With -W these two columns grow with their longest text, which is why the rows have to be
    // collected before the header is printed.
    if (qdqres.W_option) {
        resize_disp_rec(&qdqres.dispRecs[0], row->identifier);
        resize_disp_rec(&qdqres.dispRecs[1], row->owner);
    }
    // A row kept out of the list has no other owner, so it is released here.
    if (!in_table) {
        std::free(row->identifier);
        std::free(row->owner);
        std::free(row->start);
        delete row;
        return;
    }
    res_std_recs().insert(row);
}

// Without -R this makes one pass per object. With -R, requests c1.7.r.2 and c1.7.r.5 give two
// passes over the same object: the first takes request 2, adds its row and then takes request 5;
// matched keeps the second pass from taking yet another one before request 5 has its row.
void collect(QdDataObject* first) {
    QdDataObject* r = first;
    bool matched = false; // the object in hand has had its requested identifier
    std::string req;      // the requested identifier of the object in hand
    while (r) {
        {
            RowData d(r);
            if (qdqres.R_option && !matched && d.ok) req = take_requested(d.id);
            if (d.ok) add_row(r, d, req);
            // One row for each further requested occurrence of the same
            // reservation.
            if (qdqres.R_option && d.ok && !(req = take_requested(d.id)).empty()) {
                matched = true;
                continue;
            }
        }
        // With -R, once no request is left, the remaining objects need not be fetched.
        if (qdqres.R_option && qdqres.reservationlist_with_oid.empty()) break;
        matched = false;
        r = qd_next_obj(qdqres.queryObj);
    }
    qdqres.res_rec_size = res_std_recs().size();
}

} // namespace

// Has to run before DisplayStandardList, which reads these records and widens them. The positive
// widths both pad and cut a cell.
void init_default_disp_recs() {
    DISPLAY_RECORD* d = qdqres.dispRecs;
    set_disp_rec(&d[0], "ID", 52, 36, 24);
    set_disp_rec(&d[1], "Owner", 52, 37, 10);
    set_disp_rec(&d[2], "ST", 52, 38, 2);
    set_disp_rec(&d[3], "Start Time", 52, 39, 11);
    set_disp_rec(&d[4], "Duration", 52, 40, 8);
    set_disp_rec(&d[5], "#Nodes", 52, 41, 6);
    set_disp_rec(&d[6], "#CS C-nodes", 52, 42, 11);
}

// The modes are steps of one listing: 8 collects, 1 prints the header, 2 the separator and 4 the
// rows. With -W or -R the caller must run 8 before 4, because 4 collects by itself only without
// them.
void DisplayStandardList(int mode, QdDataObject* first) {
    DISPLAY_RECORD* d = qdqres.dispRecs;
    string line, piece;
    switch (mode) {
    case 1:
        for (int i = 0; i < columns(); i++) {
            const char* h = header_text(d[i]);
            // A translated header may be longer than the default width. The wider column stays for
            // the separator and the rows, so mode 1 belongs before modes 2 and 4.
            resize_disp_rec(&d[i], h);
            print_with_width(piece, &d[i], h, 0);
            line = i ? line + " " + piece : piece;
        }
        print_line(line);
        break;
    case 2: {
        const char* dash = qdqres.catd == (nl_catd)-1 ? "-" : catgets(qdqres.catd, 52, 43, "-");
        for (int i = 0; i < columns(); i++) {
            print_separator(piece, &d[i], dash);
            line = i ? line + " " + piece : piece;
        }
        print_line(line);
        break;
    }
    case 8:
        collect(first);
        break;
    case 4: {
        if (!qdqres.W_option && !qdqres.R_option) collect(first);
        SimpleVector<RES_STD_RECORD*>& rows = res_std_recs();
        for (int n = 0; n < rows.size(); n++) {
            RES_STD_RECORD* row = rows[n];
            const char* left[] = {row->identifier, row->owner, row->state, row->start};
            line.clear();
            for (int i = 0; i < 4; i++) {
                print_with_width(piece, &d[i], left[i], 0);
                line = i ? line + " " + piece : piece;
            }
            // Column i takes numbers[i - 4]; compute_nodes at index 2 is reached only when
            // columns() is 7.
            int numbers[] = {row->duration, row->nodes, row->compute_nodes};
            for (int i = 4; i < columns(); i++) {
                char text[16];
                std::snprintf(text, sizeof text, "%d", numbers[i - 4]);
                print_with_width(piece, &d[i], text, 1);
                line = line + " " + piece;
            }
            print_line(line);
            std::free(row->identifier);
            std::free(row->owner);
            std::free(row->start);
            delete row;
            // The list keeps its length, so the pointer is cleared once the record is gone; the
            // rows can be printed just once.
            rows[n] = nullptr;
        }
        break;
    }
    default:
        break;
    }
}
