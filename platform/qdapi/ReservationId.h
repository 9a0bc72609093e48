#ifndef QD_RESERVATIONID_H
#define QD_RESERVATIONID_H

#include "String.h"

// Completes a reservation id of the form [host.]rid[.r] in place to its full
// form host.rid.r: the host defaults to this machine (OfficialHostname, else
// the host name). 0, or -1 when rid is no number above 0 (the text is left as
// it was).
int formFullRid(string& rid);

// Shortens an identifier in place for display to at most width characters
// (0: no limit): the host gives way first, the rid and the marker stay
// whole where they fit; the last character kept becomes '-'. Returns id.
char* trunc_reservation_id(char* id, int width);

#endif
