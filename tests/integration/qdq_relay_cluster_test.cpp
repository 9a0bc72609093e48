// Job queries through the central manager of a running cluster: the
// Quend_negotiator and Quend_schedd of this host run as programs, a second
// schedd (machine sched2) is served by this process over TCP, and sched3 is
// configured but nothing serves it. The short form of the tables must show
// what the whole form shows, whichever schedds answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Cluster.h"
#include "JobSubmit.h"
#include "ServingProcess.h"
#include "api/JobQueryTx.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "support/LabelledContext.h"
#include "support/QdStream.h"

namespace {

using qdtest::Result;
using qdtest::run_as;
using Args = std::vector<std::string>;

const char* const LABEL = "qdq_relay_cluster_test";

// sched2's queue, and whether it refuses the queries it is asked.
std::vector<Job*>* sched2_jobs = nullptr;
std::atomic<bool> sched2_refuses{false};

int answer_jobs(const JobQueryRequest& r, const PeerIdentity&, JobQueryAnswer& a) {
    if (sched2_refuses) return QD_QUERY_REFUSED;
    for (Job* j : *sched2_jobs)
        if (r.selectsAny(*j)) {
            j->get_ref(qd_job_query_reference);
            a.jobs.push_back(j);
        }
    return (int)a.jobs.size();
}

// carol's job 7: step 0 runs on two machines, step 1 waits; both of class
// long, step 1 bound to a reservation.
Job* sched2_job() {
    Job* j = new Job;
    j->get_ref(LABEL);
    j->number = 7;
    j->scheddHost = "sched2";
    j->submitHost = "sched2";
    j->queued = 1796112000;
    j->jobCmdFile = "# @quend queue\n# @quend queue\n";
    Credential* c = new Credential;
    c->uname = "carol";
    j->setCredential(c);
    for (int i = 0; i < 2; i++) {
        Step* st = new Step;
        st->number = i;
        st->state = i == 0 ? STEP_RUNNING : STEP_IDLE;
        st->prio = 40 + i;
        if (i == 0)
            for (const char* m : {"node5", "node6"}) {
                StepMachine sm;
                sm.name = m;
                st->machines.insert(sm);
            }
        else
            st->reservationId = "sched2.3.r";
        StepVars* v = new StepVars;
        v->jobClass = "long";
        st->setStepVars(v);
        j->addStep(st);
    }
    return j;
}

// The short form of each job of an answer, in the answer's order.
std::vector<std::string> listings(const std::vector<Job*>& jobs) {
    std::vector<std::string> out;
    for (Job* j : jobs) {
        QdMemoryStream s(1 << 20);
        EXPECT_EQ(1, j->routeListing(s));
        out.emplace_back((const char*)s.xdrs()->x_base, s.position());
    }
    return out;
}

struct Answer {
    bool sent = false;
    int count = 0;
    std::vector<Job*> jobs;
    std::vector<std::string> ids;
    ~Answer() {
        for (Job* j : jobs)
            j->rel_ref(qd_job_query_reference);
    }
};

class RelayCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        sched2_port_ = qdtest::Cluster::freePort();
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        // No cycle: the central manager's notes stay as they are.
        cluster_.set("NEGOTIATOR_INTERVAL", "0");
        cluster_.addLines("\n[class short]\n[class long]\n"
                          "\n[machine sched2]\naddress = 127.0.0.2\nSCHEDD_STREAM_PORT = " +
                          std::to_string(sched2_port_) +
                          "\n\n[machine sched3]\naddress = 127.0.0.3\nSCHEDD_STREAM_PORT = " +
                          std::to_string(qdtest::Cluster::freePort()) + "\n");
        ASSERT_NO_FATAL_FAILURE(qdtest::load_cluster_config(cluster_, config_));
        refs_ = LabelledContext::outstandingRefs();
        sched2_jobs = new std::vector<Job*>{sched2_job()};
        sched2_refuses = false;
        peers_ = new qdtest::ServingProcess("test_sched2", sched2_port_, [](CommandTable* t) {
            t->serve({qd_served<JobQueryIn>(QD_QUERY_JOBS_TX, "QueryJobs", answer_jobs)});
        });
        ASSERT_NO_FATAL_FAILURE(peers_->serve(qdtest::Cluster::freePort()));
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }

    void TearDown() override {
        if (peers_) qdtest::ServingProcess::stop(peers_);
        if (sched2_jobs)
            for (Job* j : *sched2_jobs)
                j->rel_ref(LABEL);
        delete sched2_jobs;
        sched2_jobs = nullptr;
        QdNetProcess::theConfig = nullptr;
        delete config_;
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs()) << "a reference was not released";
    }

    // Asks the daemon of this host behind port in the form given.
    void ask(QD_PortKind port, JobQueryRequest r, int form, Answer& out) {
        r.form = form;
        JobQueryOut t(r);
        string why;
        QdMachine* m = Machine::find_machine(cluster_.hostName().c_str());
        out.sent = m && m->sendTransaction(port, &t, why);
        out.count = t.count();
        out.jobs = t.takeJobs();
        for (Job* j : out.jobs)
            out.ids.push_back(j->id().data());
    }
    // Both forms of the answer, through port: the short one must be the
    // short form of the whole one, job by job in the same order.
    std::vector<std::string> bothForms(QD_PortKind port, const JobQueryRequest& r,
                                       const std::string& what) {
        Answer full, listing;
        ask(port, r, JobQueryRequest::FULL, full);
        ask(port, r, JobQueryRequest::LISTING, listing);
        EXPECT_TRUE(full.sent && listing.sent) << what;
        EXPECT_EQ(full.count, listing.count) << what;
        EXPECT_EQ((int)listing.jobs.size(), listing.count) << what;
        EXPECT_EQ(full.ids, listing.ids) << what;
        EXPECT_TRUE(listings(full.jobs) == listings(listing.jobs)) << what;
        return listing.ids;
    }
    std::string here(int job) const { return qdtest::id(cluster_, job); }
    std::string hostKey() const { return JobQueryRequest::hostKey(cluster_.hostName().c_str()); }

    qdtest::Cluster cluster_;
    QdConfig* config_ = nullptr;
    int sched2_port_ = 0;
    qdtest::ServingProcess* peers_ = nullptr;
    long refs_ = 0;
};

JobQueryRequest request(int flag, std::vector<std::string> words = {}) {
    JobQueryRequest r;
    std::vector<char*> list;
    for (std::string& w : words)
        list.push_back(w.data());
    list.push_back(nullptr);
    r.set(flag, words.empty() ? nullptr : list.data());
    return r;
}

TEST_F(RelayCluster, TheShortFormIsTheWholeFormShortened) {
    const char* two = "# @quend class = short\n# @quend queue\n"
                      "# @quend class = long\n# @quend hold = user\n# @quend queue\n";
    int a = qdtest::submit(cluster_, two);
    int b = qdtest::submit(cluster_, two, qdtest::NOBODY);
    int c = qdtest::submit(cluster_, "# @quend queue\n");
    ASSERT_EQ(3, c);
    std::vector<std::string> own = {here(a), here(b), here(c)};
    EXPECT_EQ(own, bothForms(QD_SCHEDD_PORT, request(QF_ALL), "as submitted"));
    // What was listed before a change is not listed after it: nobody's jobs
    // show as favored, except a step that has ended.
    for (const Args& change :
         {Args{"qdcancel", qdtest::id(cluster_, b, 1)}, Args{"qdfavoruser", "nobody"},
          Args{"qdhold", here(c)}, Args{"qdprio", "-p", "70", here(a)}}) {
        Result r = run_as(cluster_, change);
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
        EXPECT_EQ(own, bothForms(QD_SCHEDD_PORT, request(QF_ALL), change[0])) << change[0];
    }

    // Through the central manager with sched2's job and no answer from
    // sched3.
    std::vector<std::string> all = own;
    all.push_back("sched2.7");
    EXPECT_EQ(all, bothForms(QD_NEGOTIATOR_PORT, request(QF_ALL), "all"));

    Answer favored;
    ask(QD_SCHEDD_PORT, request(QF_USERS, {"nobody"}), JobQueryRequest::LISTING, favored);
    ASSERT_EQ(1u, favored.jobs.size());
    EXPECT_TRUE(favored.jobs[0]->stepList()->steps.at(0)->stepFlags & Step::FAVORED);
    EXPECT_FALSE(favored.jobs[0]->stepList()->steps.at(1)->stepFlags & Step::FAVORED)
        << "the removed step";

    // Selections by ids go to the schedds they name; ids of no job select
    // nothing.
    struct IdCase {
        const char* what;
        JobQueryRequest r;
        std::vector<std::string> ids;
    } cases[] = {
        {"job ids of both schedds",
         request(QF_JOB_IDS, {here(c), "sched2.7", here(99), hostKey() + "." + std::to_string(a)}),
         {here(a), here(c), "sched2.7"}},
        {"step ids",
         request(QF_STEP_IDS, {qdtest::id(cluster_, b, 1), "sched2.7.1"}),
         {here(b), "sched2.7"}},
        {"an id of no job", request(QF_JOB_IDS, {here(42)}), {}},
        {"a user", request(QF_USERS, {"carol"}), {"sched2.7"}},
        {"a class", request(QF_CLASSES, {"long"}), {here(a), here(b), "sched2.7"}},
        {"a schedd host", request(QF_HOSTS, {"sched2"}), {"sched2.7"}},
    };
    for (IdCase& k : cases)
        EXPECT_EQ(k.ids, bothForms(QD_NEGOTIATOR_PORT, k.r, k.what)) << k.what;

    // qdq's table of the two schedds.
    Result r = run_as(cluster_, {"qdq"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("sched2.7.0")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("6 job step(s) in queue")) << r.out;
}

// The schedd answers a listing of every job from what it listed last, until
// a change: a job changed, queued or gone since is listed as it is now, by
// every kind of selection.
TEST_F(RelayCluster, EachListingFollowsTheChangesSinceTheLast) {
    int a = qdtest::submit(cluster_, "# @quend queue\n");
    int b = qdtest::submit(cluster_, "# @quend class = long\n# @quend queue\n");
    ASSERT_EQ(2, b);
    EXPECT_EQ((Args{here(a), here(b)}), bothForms(QD_SCHEDD_PORT, request(QF_ALL), "first"));
    Result r = run_as(cluster_, {"qdhold", here(a)});
    ASSERT_EQ(0, r.exit_code) << r.err;
    // Asked by number before anything else lists it again.
    EXPECT_EQ(Args{here(a)},
              bothForms(QD_SCHEDD_PORT, request(QF_JOB_IDS, {here(a)}), "held, by id"));
    EXPECT_EQ(Args{here(b)},
              bothForms(QD_SCHEDD_PORT, request(QF_JOB_IDS, {here(b)}), "unchanged, by id"));
    EXPECT_EQ((Args{here(a), here(b)}), bothForms(QD_SCHEDD_PORT, request(QF_ALL), "held"));
    int c = qdtest::submit(cluster_, "# @quend class = long\n# @quend queue\n");
    EXPECT_EQ((Args{here(b), here(c)}),
              bothForms(QD_SCHEDD_PORT, request(QF_CLASSES, {"long"}), "queued, by class"));
    EXPECT_EQ((Args{here(a), here(b), here(c)}),
              bothForms(QD_SCHEDD_PORT, request(QF_ALL), "queued"));
    r = run_as(cluster_, {"qdcancel", here(b)});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ((Args{here(a), here(c)}), bothForms(QD_SCHEDD_PORT, request(QF_ALL), "gone"));
    EXPECT_EQ((Args{here(a), here(c), "sched2.7"}),
              bothForms(QD_NEGOTIATOR_PORT, request(QF_ALL), "gone, relayed"));
}

TEST_F(RelayCluster, ARefusingScheddLeavesTheOthersJobs) {
    int a = qdtest::submit(cluster_, "# @quend queue\n");
    sched2_refuses = true;
    for (int form : {JobQueryRequest::FULL, JobQueryRequest::LISTING}) {
        Answer got;
        ask(QD_NEGOTIATOR_PORT, request(QF_ALL), form, got);
        EXPECT_TRUE(got.sent);
        EXPECT_EQ(1, got.count) << form;
        EXPECT_EQ(std::vector<std::string>{here(a)}, got.ids) << form;
    }
    Result r = run_as(cluster_, {"qdq"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("sched2")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1 job step(s) in queue")) << r.out;
}

// Other users see a job without its command file in the whole form, as
// before; the short form holds nothing of it and is the same for everyone.
TEST_F(RelayCluster, PrivacyOfTheWholeFormStays) {
    qdtest::submit(cluster_, "# @quend environment = TOKEN=s3cret\n# @quend queue\n");
    Result r = run_as(cluster_, {"qdtest_query_jobs", "negotiator"}, qdtest::NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(here(1) + " root 0 0\nsched2.7 carol 0 0\n", r.out);
    r = run_as(cluster_, {"qdtest_query_jobs", "negotiator"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("sched2.7 carol 30 0\n")) << r.out;
    Result mine = run_as(cluster_, {"qdq"}), theirs = run_as(cluster_, {"qdq"}, qdtest::NOBODY);
    EXPECT_EQ(0, theirs.exit_code) << theirs.err;
    EXPECT_EQ(mine.out, theirs.out);
}

} // namespace
