#ifndef QD_QDQUERYCORESPAN_H
#define QD_QDQUERYCORESPAN_H

#include <memory>

#include "core/Identity.h"
#include "core/Process.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/CsMachine.h"
#include "support/String.h"
#include "support/Vector.h"

class CommandTable;

// The Core Span system of the cluster, asked of its central manager in
// transaction QD_QUERY_CORE_SPAN_TX, on a NetStream after the request
// header:
//
//   request: int wire version, int query flags (QF_CS_*), the names (a
//            count and the texts; "all" or none: every one). The record
//            ends there.
//   answer:  int count (1 with the system, 0 when the cluster serves none,
//            or a negative refusal code), the CsMachine when 1, then a
//            string: a text for the user.

// What is asked: the whole system, the named base partitions, the named
// partitions. The answer to the last two holds only the ones named.
enum { QF_CS_SYSTEM = 1, QF_CS_BASE_PARTITIONS = 16384, QF_CS_PARTITIONS = 32768 };

struct CoreSpanRequest {
    static constexpr int WIRE_VERSION = 1;
    int flags = QF_CS_SYSTEM;
    Vector<string> names;
    int route(QdStream& s);
    // Whether id is among the names ("all" and no names: every id).
    bool selects(const char* id) const;
    // Leaves in m what the request asks for.
    void select(CsMachine& m) const;
};

// What the central manager answers: 1 with the system in out, 0 when it
// serves none, or a negative refusal.
typedef int (*CoreSpanAnswerer)(const CoreSpanRequest& request, const PeerIdentity& sender,
                                CsMachine& out, string& text);

class CoreSpanQueryIn : public InboundTransAction {
  public:
    typedef CoreSpanAnswerer Answerer;
    CoreSpanQueryIn(QdStream& s, Machine* from);
    void do_command() override;
};

class QdQueryCoreSpan {
  public:
    QdQueryCoreSpan();
    // flags one of QF_CS_*, names NULL-terminated (copied); -1 for other
    // flags.
    int setRequest(int flags, char** names, int, int);
    // The system, or NULL: *count 1 or 0, *err 0, QD_QUERY_REFUSED (-17)
    // or another negative value when the request failed (recorded for
    // qd_error(NULL, 1)); -6 when the central manager serves none.
    CsMachine* getObjs(int daemon, char* host, int* count, int* err);
    void freeObjs() { machine_.reset(); }

  private:
    ApiProcess* process_;
    CoreSpanRequest request_;
    std::unique_ptr<CsMachine> machine_;
};

#endif
