/*
 * Turns the state, connection and shape values of reservations into display text and matches
 * reservations with the identifiers requested by the user. The functions work on the shared qdqres
 * state: its query mode selects long or short state names, and its request list shrinks as matches
 * are taken.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ResListing.h"
#include "model/ReservationId.h"

QdqresState qdqres;

const char* reservation_state_string(int state) {
    static const char* const names[][2] = {{"WAITING", "W"}, {"SETUP", "S"},
                                           {"ACTIVE", "A"},  {"ACTIVE_SHARED", "AS"},
                                           {"CANCEL", "CA"}, {"COMPLETE", "C"}};
    // The long names in the long and raw listings, the codes in the table.
    bool long_name = qdqres.query_mode == 2 || qdqres.query_mode == 4;
    // The range test guards the index into the six names. State 2 gives "ACTIVE" in query modes 2
    // and 4, otherwise "A".
    if (state < 0 || state > 5) return long_name ? "UNDEFINED" : "U";
    return names[state][long_name ? 0 : 1];
}

const char* enum_to_connection(int connection) {
    switch (connection) {
    case 0:
        return "MESH";
    case 1:
        return "TORUS";
    case 2:
        return "";
    default:
        return "<unknown>";
    }
}

// The result lives in one static buffer that the next call overwrites; a null shape gives an empty
// string.
char* numbers_to_shape(int* shape) {
    static char text[64];
    text[0] = '\0';
    if (shape) std::snprintf(text, sizeof text, "%dx%dx%d", shape[0], shape[1], shape[2]);
    return text;
}

std::string take_requested(const char* id) {
    string full = id ? id : "";
    int oid;
    formFullRid(full, oid);
    std::string base = cut_occurrence_id(full).data();
    std::vector<std::string>& l = qdqres.reservationlist_with_oid;
    for (auto i = l.begin(); i != l.end(); ++i)
        if (cut_occurrence_id(string(i->c_str())).data() == base) {
            // The request is copied before erase destroys it; removing it lets a repeated call
            // find the next occurrence of the same reservation.
            std::string req = *i;
            l.erase(i);
            return req;
        }
    return "";
}
