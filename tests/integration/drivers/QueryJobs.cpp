// qdtest_query_jobs schedd|negotiator: asks the daemon of this host, as
// the user who runs it, for every job, and prints one line per job: its
// identifier, its owner, the length of its job command file and the number
// of environment entries of its steps.
#include <cstdio>
#include <cstring>

#include "api/JobQueryTx.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QD_PortKind port = std::strcmp(argv[1], "schedd") == 0 ? QD_SCHEDD_PORT : QD_NEGOTIATOR_PORT;
    ApiProcess::create(1);
    QdMachine* m = Machine::local();
    if (!m) return 3;
    JobQueryRequest r;
    r.set(QF_ALL, nullptr);
    JobQueryOut t(r);
    string why;
    if (!m->sendTransaction(port, &t, why)) {
        std::fprintf(stderr, "%s\n", why.data());
        return 1;
    }
    for (Job* j : t.takeJobs()) {
        int env = 0;
        for (int i = 0; i < j->stepCount(); i++)
            if (Vector<string>* e = j->environment(i)) env += e->size();
        std::printf("%s %s %d %d\n", j->id().data(), j->credential()->uname.data(),
                    j->jobCmdFile.length(), env);
        j->rel_ref(qd_job_query_reference);
    }
    return 0;
}
