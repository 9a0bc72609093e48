// qd_submit_xtnd: the job command file becomes a job, which goes to a schedd
// of the cluster that QD_CLUSTER_LIST names (the local cluster without one).
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "api/SubmitApi.h"
#include "api/SubmitTx.h"
#include "core/Admin.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/JobManagement.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

namespace {

// Labels the reference that qd_submit_parsed itself holds on the queued job, from takeQueued until
// the JobManagement has the job.
const char* const LABEL = "qd_submit_xtnd";

int fail(QdError** err, QdError* e) {
    // Ownership of e passes to this call: it goes to the caller when there is a place for it and
    // is deleted otherwise, so no path leaks it. The -1 lets callers report and return in one
    // statement.
    if (err)
        *err = e;
    else
        delete e;
    return -1;
}

int fail(QdError** err, const string& text) {
    return fail(err, new QdError(1, text.data()));
}

// State of one try at one cluster, passed down through the helpers below. The transaction is
// borrowed, so what it learned stays with the caller; why is filled by whichever step failed,
// either finding a schedd or talking to it.
struct Attempt {
    SubmitJobOut& t;
    string why;
    bool ran = false; // the schedd answered
};

void send_to(Attempt& a, QdMachine& schedd) {
    a.ran = schedd.sendTransaction(QD_SCHEDD_PORT, &a.t, a.why) != 0;
}

// The schedd that a central manager names, reached with the ports of the
// cluster stanza (NULL: the local cluster's machines).
void send_named(Attempt& a, const string& host, const Stanza* cluster) {
    // An empty name is a valid answer of the manager, meaning that no schedd is available, so the
    // reason has to be set here; no transaction has failed that could have given one.
    if (host.empty()) {
        a.why = "no schedd of the cluster takes submissions";
        return;
    }
    QdConfig* c = QdNetProcess::theConfig;
    // A host of the local cluster may already have a configured machine object, which is
    // preferred. A remote host skips that lookup and gets a temporary object configured from its
    // own cluster's stanza.
    if (!cluster)
        if (QdMachine* m = Machine::find_machine(host.data())) return send_to(a, *m);
    QdMachine m(host.data());
    m.configure(c ? c->cluster() : nullptr, cluster);
    send_to(a, m);
}

void submit_local(Attempt& a) {
    QdConfig* c = QdNetProcess::theConfig;
    QdMachine* here = Machine::local();
    // A schedd on this machine is used without asking a manager. Its outcome is final for this
    // cluster: when it cannot be reached, the manager is not asked for another one.
    if (here && qd_schedd_runs_on(c->cluster(), here->getName().data())) return send_to(a, *here);
    NameScheddOut n;
    if (!qd_send_to_central_manager(&n, a.why)) return;
    send_named(a, n.host(), nullptr);
}

void submit_remote(Attempt& a, const string& cluster) {
    QdConfig* c = QdNetProcess::theConfig;
    const Stanza* st = c->cluster()->stanza("cluster", cluster.data());
    NameScheddOut n;
    // Two exchanges are needed: the remote cluster's manager names a host, then the job goes
    // there. A failure of the first leaves ran false and why filled in.
    if (!qd_send_to_cluster_manager(&n, cluster, a.why)) return;
    send_named(a, n.host(), st);
}

// The clusters to try, in order: QD_CLUSTER_LIST's names, "any" standing
// for the local cluster and then every remote one; "" is the local cluster.
std::vector<string> clusters_to_try() {
    // Example: with local cluster east and remotes west and north, "any" gives "", "west",
    // "north", while "east west" gives "", "west". The local name is turned into "" because
    // submission picks the local path by the empty string.
    std::vector<string> out;
    const char* v = std::getenv("QD_CLUSTER_LIST");
    std::istringstream in(v ? v : "");
    for (std::string w; in >> w;) {
        if (w != "any") {
            string name(w.c_str());
            out.push_back(isThisMyLocalCluster(name) ? string() : name);
            continue;
        }
        out.push_back(string());
        QdMCluster* mc = QdNetProcess::theConfig->cluster()->getMCluster();
        if (!mc) continue;
        for (const QdRemoteCluster& r : mc->remotes())
            out.push_back(r.name);
        // The reference on the remote cluster list is dropped only after its names have been
        // copied.
        mc->rel_ref(nullptr);
    }
    // A variable that is unset or holds only blanks yields no words, which means the local cluster
    // alone.
    if (out.empty()) out.push_back(string());
    return out;
}

} // namespace

int qd_submit_to_cluster(SubmitJobOut& t, const string& cluster, string& why) {
    Attempt a{t, string(), false};
    if (cluster.empty())
        submit_local(a);
    else
        submit_remote(a, cluster);
    // The return value says only that a schedd answered. Whether it queued the job is in
    // t.result(), which the caller must check separately.
    why = a.why;
    return a.ran ? 1 : 0;
}

int qd_submit_xtnd(char* cmdfile, JobManagement** jobMgmt, Job** job, char* notifyProgram,
                   char* notifyArgument, int, char*, QdError** err, int) {
    // Cleared before anything can fail, so every error return leaves the caller with NULL rather
    // than an old pointer.
    if (jobMgmt) *jobMgmt = nullptr;
    if (job) *job = nullptr;
    const char* me = qd_program_name();
    string text;
    try {
        // Running out of memory here is not reported by itself; the test of theConfig that follows
        // decides whether the call can go on.
        ApiProcess::create(1);
    } catch (const std::bad_alloc&) {
    }
    if (!QdNetProcess::theConfig) {
        dprintfToBuf(text, 0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     me);
        text += ApiProcess::configErrorLine(me);
        return fail(err, text);
    }
    if (!cmdfile || !*cmdfile)
        return fail(err, qd_format(text, "%s: No job command file was named.\n", me));

    SubmitEnvironment env;
    if (QdError* e = SubmitEnvironment::fromProcess(env)) return fail(err, e);
    QdError* parse_error = nullptr;
    Job* parsed = JobCommandFile::read(cmdfile, env, &parse_error);
    if (!parsed) return fail(err, parse_error);
    return qd_submit_parsed(parsed, jobMgmt, job, notifyProgram, notifyArgument, err);
}

int qd_submit_parsed(Job* parsed, JobManagement** jobMgmt, Job** job, char* notifyProgram,
                     char* notifyArgument, QdError** err) {
    if (jobMgmt) *jobMgmt = nullptr;
    if (job) *job = nullptr;
    const char* me = qd_program_name();
    string text;
    SubmitJobOut t(parsed, string(notifyProgram ? notifyProgram : ""),
                   string(notifyArgument ? notifyArgument : ""));
    // The transaction took its own reference in its constructor, so the reader's can go now.
    // Releasing it before t exists could destroy the job.
    parsed->rel_ref(JobCommandFile::LABEL);
    bool ran = false;
    string why;
    // The same transaction is run again for each cluster, and why is overwritten each time, so the
    // message below gives the reason of the last one tried.
    for (const string& cluster : clusters_to_try()) {
        ran = qd_submit_to_cluster(t, cluster, why);
        // A schedd that had the whole request may have queued the job: it
        // is not tried elsewhere.
        if (ran || t.requestSent()) break;
    }
    if (!ran)
        return fail(err, qd_format(text, "%s: The job could not be sent to Quend_schedd: %s.\n", me,
                                   why.data()));
    if (t.result() != QD_SUBMIT_QUEUED)
        return fail(err, t.text().empty() ? qd_format(text,
                                                      "%s: Quend_schedd did not queue "
                                                      "the job.\n",
                                                      me)
                                          : t.text());
    Job* queued = t.takeQueued(LABEL);
    JobManagement* m = new JobManagement;
    m->setJob(queued);
    // Released only after setJob, so that the job is referenced throughout the handover.
    queued->rel_ref(LABEL);
    if (jobMgmt)
        *jobMgmt = m;
    else
        delete m;
    // Without jobMgmt the management object was just deleted, so no job pointer is handed out.
    if (job && jobMgmt) *job = queued;
    // A text can come with success too. It is returned as an error object of code 0, so a set *err
    // alone does not mean failure; the return value does.
    if (!t.text().empty() && err) {
        QdError* info = new QdError(0, "");
        info->setInfo(t.text().data());
        *err = info;
    }
    return 0;
}
