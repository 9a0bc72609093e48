// qdtest_send_control OPERATION [USER [WORD...]]: sends the master of this
// host a control request as the user who runs it, claiming USER when given
// ("-" for the real one), and prints the master's answer.
// qdtest_send_control savelog: tells it that the saved logs cannot be
// written (no answer).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/CtlParms.h"
#include "core/Identity.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"

namespace {

struct SavelogOut : OutboundTransAction {
    SavelogOut() : OutboundTransAction(121, QD_STREAM_SOCKET) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        status = s && s->endofrecord(TRUE) ? 1 : 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ApiProcess::create(1);
    QdMachine* m = Machine::local();
    if (!m) return 3;
    if (!std::strcmp(argv[1], "savelog")) {
        SavelogOut t;
        string why;
        if (m->sendTransaction(QD_MASTER_STREAM_PORT, &t, why)) return 0;
        std::fprintf(stderr, "%s\n", why.data());
        return 1;
    }
    CtlParms* p = new CtlParms;
    p->get_ref("main");
    p->operation = std::atoi(argv[1]);
    p->uid = (int)getuid();
    p->user = argc > 2 && std::strcmp(argv[2], "-") ? string(argv[2]) : qd_user_name(getuid());
    for (int i = 3; i < argc; i++)
        p->args.insert(string(argv[i]));
    int rc = 0;
    {
        ControlOut t(p);
        string why;
        if (!m->sendTransaction(QD_MASTER_STREAM_PORT, &t, why)) {
            std::fprintf(stderr, "%s\n", why.data());
            rc = 1;
        } else
            std::printf("%d\n", t.answer());
    }
    p->rel_ref("main");
    return rc;
}
