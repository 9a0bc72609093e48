// qdtest_active_schedds: asks the resource manager of this host, as the
// user who runs it, for the active schedds (code 14) and prints one name a
// line.
#include <cstdio>

#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/TransactionCodes.h"
#include "support/Element.h"

namespace {

struct ActiveScheddsAsk : OutboundTransAction {
    ActiveScheddsAsk() : OutboundTransAction(QD_ACTIVE_SCHEDDS_TX, QD_STREAM_SOCKET) {}
    int reInit(int) override { return 0; }
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        status = s && s->endofrecord(TRUE) && s->decode() ? 1 : 0;
        while (status) {
            Element* e = nullptr;
            if (!Element::route_decode(*s, e) || !e) {
                status = 0;
                break;
            }
            bool end = e->type() == QD_INTEGER;
            string t;
            if (!end) std::printf("%s\n", e->to_string(t).data());
            e->deallocate();
            if (end) break;
        }
    }
};

} // namespace

int main() {
    ApiProcess::create(1);
    QdMachine* m = Machine::local();
    if (!m) return 3;
    ActiveScheddsAsk t;
    string why;
    if (!m->sendTransaction(QD_RESMGR_PORT, &t, why)) {
        std::fprintf(stderr, "%s\n", why.data());
        return 1;
    }
    return 0;
}
