#ifndef QD_RESERVATIONID_H
#define QD_RESERVATIONID_H

#include "support/String.h"

// Completes a reservation id of the form [host.]rid[.r] in place to its full
// form host.rid.r: the host defaults to this machine (OfficialHostname, else
// the host name). 0, or -1 when rid is no number above 0 (the text is left as
// it was).
int formFullRid(string& rid);

// Shortens an identifier in place for display to at most width characters
// (0: no limit): the host gives way first, the rid and the marker stay
// whole where they fit; the last character kept becomes '-'. Returns id.
char* trunc_reservation_id(char* id, int width);

// The kinds of identifier texts parseReservationIdType tells apart.
enum { QD_RID_PLAIN = 1, QD_RID_OCCURRENCE = 3, QD_RID_INVALID = 4 };
// QD_RID_OCCURRENCE for an occurrence identifier ([host.]rid.r.oid),
// QD_RID_INVALID for a text that is no identifier, else QD_RID_PLAIN.
int parseReservationIdType(const char* id);
// formFullRid that keeps an occurrence number: the full identifier, a dot
// and the number stay in the text, the number also in oid (-1 when none).
int formFullRid(string& rid, int& oid);
// The identifier without its occurrence number; oid the number, -1 when
// there is none.
string cut_occurrence_id(string id);
string cut_occurrence_id(string id, int& oid);

#endif
