// qdtest_manager_notify HOST CODE NAME: sends the master of HOST the
// manager notification CODE (67, 193, 189) naming NAME, as a master would.
#include <cstdio>
#include <cstdlib>

#include "core/Config.h"
#include "core/Machine.h"
#include "core/ManagerTx.h"
#include "core/Process.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    ApiProcess::create(1);
    QdMachine* m = Machine::find_machine(argv[1]);
    QdMachine made(argv[1]);
    if (!m) {
        QdConfig* c = QdNetProcess::theConfig;
        made.configure(c ? c->cluster() : nullptr, nullptr);
        m = &made;
    }
    ManagerNotifyOut t(std::atoi(argv[2]), string(argv[3]), 0);
    string why;
    if (m->sendTransaction(QD_MASTER_STREAM_PORT, &t, why)) return 0;
    std::fprintf(stderr, "%s\n", why.data());
    return 1;
}
