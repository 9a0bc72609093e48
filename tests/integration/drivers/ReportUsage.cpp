// qdtest_report_usage STEP OWNER GROUP CPU: reports the usage of a step that
// ended to the negotiator of this host, as the user who runs it, and
// prints the negotiator's answer (1: counted).
#include <cstdio>
#include <cstdlib>

#include "api/FairShareTx.h"
#include "core/Machine.h"
#include "core/Process.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    ApiProcess::create(1);
    QdMachine* m = Machine::local();
    if (!m) return 3;
    FairShareUsage u;
    u.step = argv[1];
    u.owner = argv[2];
    u.group = argv[3];
    u.cpu = std::atof(argv[4]);
    FairShareUsageOut t(u);
    string why;
    if (!m->sendTransaction(QD_NEGOTIATOR_PORT, &t, why)) {
        std::fprintf(stderr, "%s\n", why.data());
        return 1;
    }
    std::printf("%d\n", t.answer());
    return 0;
}
