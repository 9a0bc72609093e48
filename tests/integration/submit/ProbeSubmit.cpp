// The submission call of the test build of qdsubmit (qdsubmit_probe): it
// records what reaches the library and answers as the test asks, without a
// cluster.
//
//   QDSUBMIT_PROBE_RECORD  file that receives the arguments, the two
//                          environment variables and the job file's text
//   QDSUBMIT_PROBE_RC      the return code (default 0: the job is taken)
//   QDSUBMIT_PROBE_ERROR   error text of severity 1 handed back
//   QDSUBMIT_PROBE_INFO    text of severity 0 handed back
//   QDSUBMIT_PROBE_NOTIFY  steps that end during the call: notifications
//                          sent to the listener before the call returns
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "api/StepNotify.h"
#include "api/SubmitApi.h"
#include "core/Process.h"
#include "core/Socket.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/JobManagement.h"
#include "support/QdError.h"

namespace {

const char* show(const char* s) {
    return s ? s : "(null)";
}

void record(const char* path, char* cmdfile, char* program, char* argument, int r1, char* r2,
            int r3) {
    std::ofstream out(path, std::ios::binary);
    out << "cmdfile=" << show(cmdfile) << "\n";
    struct stat st;
    if (cmdfile && stat(cmdfile, &st) == 0)
        out << "cmdfile_mode=" << std::oct << (st.st_mode & 07777) << std::dec << "\n";
    out << "notify_program=" << show(program) << "\n";
    out << "notify_argument=" << show(argument) << "\n";
    out << "reserved=" << r1 << "," << show(r2) << "," << r3 << "\n";
    for (const char* name : {"QD_CLUSTER_LIST", "QD_CLUSTER_OPTION"}) {
        const char* v = std::getenv(name);
        out << name << (v ? std::string("=[") + v + "]" : std::string(" unset")) << "\n";
    }
    std::ifstream in(cmdfile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out << "text:\n" << text.str();
}

// One notification over loopback to the port of address.
void notify(const char* address) {
    const char* colon = std::strrchr(address, ':');
    if (!colon) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)std::atoi(colon + 1));
    string msg, err;
    if (!qd_make_step_notification(address, msg, err)) {
        std::fprintf(stderr, "probe: %s\n", err.data());
        return;
    }
    int e = 0;
    if (InetSocket* s = InetSocket::connectTo(to, 5000, &e)) {
        s->write(msg.data(), msg.length());
        delete s;
    }
}

} // namespace

int qd_submit_xtnd(char* cmdfile, JobManagement** jobMgmt, Job** job, char* notifyProgram,
                   char* notifyArgument, int reserved1, char* reserved2, QdError** err,
                   int reserved3) {
    if (const char* path = std::getenv("QDSUBMIT_PROBE_RECORD"))
        record(path, cmdfile, notifyProgram, notifyArgument, reserved1, reserved2, reserved3);
    // As the library does: the process object, and with it the configuration.
    if (std::getenv("QUEND_CONFIG")) ApiProcess::create(1);

    const char* error = std::getenv("QDSUBMIT_PROBE_ERROR");
    const char* info = std::getenv("QDSUBMIT_PROBE_INFO");
    if (error || info) {
        *err = new QdError(1, error ? error : "");
        if (info) (*err)->setInfo(info);
    }
    const char* rc = std::getenv("QDSUBMIT_PROBE_RC");
    if (rc && std::atoi(rc) != 0) return std::atoi(rc);

    SubmitEnvironment env;
    QdError* e = SubmitEnvironment::fromProcess(env);
    Job* j = e ? nullptr : JobCommandFile::read(cmdfile, env, &e);
    if (!j) {
        delete *err;
        *err = e;
        return -1;
    }
    j->number = 17;
    j->scheddHost = "probe.example.org";
    JobManagement* m = new JobManagement;
    m->setJob(j);
    j->rel_ref(JobCommandFile::LABEL);
    *jobMgmt = m;
    *job = j;

    const char* n = std::getenv("QDSUBMIT_PROBE_NOTIFY");
    for (int i = n && notifyArgument ? std::atoi(n) : 0; i > 0; i--)
        notify(notifyArgument);
    return 0;
}
