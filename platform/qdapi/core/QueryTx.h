#ifndef QD_QUERYTX_H
#define QD_QUERYTX_H

#include <cstddef>

#include "core/NetStream.h"
#include "support/String.h"

class Machine;

// The plumbing the query transactions share: a request, then an answer of an
// optional result, a count, that many records and a text for the user.

// The asking side: send routes the request on the stream, whose record is
// then ended; the answer follows. With result the answer begins with it.
// Records are read one at a time through read as they arrive, so a forged
// count costs nothing beyond what really comes. 1 when the whole answer was
// read, count then set; 0 otherwise.
template <class Send, class Read>
int qd_ask_query(NetStream* s, Send send, int* result, int& count, string& text, Read read) {
    int n = 0;
    if (!(s && send(*s) && s->endofrecord(TRUE) && s->decode() && (!result || s->route(*result)) &&
          s->route(n)))
        return 0;
    for (int i = 0; i < n; i++)
        if (!read(*s)) return 0;
    if (!s->route(text)) return 0;
    count = n;
    return 1;
}

// The answering side: the result (when given) and count, then records 0 to
// n - 1 through route_one while count is positive, the text, and the record
// ended. 1 when all of it was sent.
template <class RouteOne>
int qd_send_answer(NetStream& s, int* result, int count, size_t n, RouteOne route_one,
                   string& text) {
    int ok = s.encode() && (!result || s.route(*result)) && s.route(count);
    for (size_t i = 0; ok && count > 0 && i < n; i++)
        ok = route_one(i);
    return ok && s.route(text) && s.endofrecord(TRUE) ? 1 : 0;
}

// The name of a query's sender for the log.
const char* qd_query_sender(Machine* sender);
// The log line of a request that could not be received.
void qd_query_not_received(const char* what, const char* from);

#endif
