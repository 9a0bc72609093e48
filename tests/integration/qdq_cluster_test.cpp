// qdq against central managers that answer job queries for real: a daemon in
// this process serves the negotiator port of a test cluster (east) and that
// of a second cluster (west) with the job query transaction; a third
// cluster (north) has no central manager running. qdq itself runs as its own
// program, over TCP with the cluster's credentials.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "Cluster.h"
#include "ServingProcess.h"
#include "api/JobQueryTx.h"
#include "api/QdQueryJobs.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Listener.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/JobRecords.h"
#include "support/Event.h"
#include "support/LabelledContext.h"
#include "support/QdError.h"
#include "support/Thread.h"

namespace {

const char* const LABEL = "qdq_cluster_test";

// The jobs each cluster holds, by the cluster a request names ("" for the
// cluster that was asked directly).
std::map<std::string, std::vector<Job*>>* queues = nullptr;
std::atomic<int> answered{0};

int answer(const JobQueryRequest& request, const PeerIdentity&, JobQueryAnswer& a) {
    answered++;
    auto it = queues->find(request.cluster.data());
    if (it == queues->end()) {
        a.text = "no such cluster here";
        return QD_QUERY_REFUSED;
    }
    // Whole jobs: the receiving side keeps only the selected steps.
    for (Job* j : it->second)
        if (request.selectsAny(*j)) {
            j->get_ref(qd_job_query_reference);
            a.jobs.push_back(j);
        }
    return (int)a.jobs.size();
}

struct StepDef {
    int state;
    unsigned flags;
    int q_sysprio;
    const char* machine;
};

Job* make_job(const char* schedd, int number, const char* owner, long queued,
              std::vector<StepDef> steps) {
    Job* j = new Job;
    j->get_ref(LABEL);
    j->number = number;
    j->scheddHost = schedd;
    j->queued = queued;
    Credential* c = new Credential;
    c->uname = owner;
    j->setCredential(c);
    for (const StepDef& d : steps) {
        Step* st = new Step;
        st->number = j->stepCount();
        st->state = d.state;
        st->stepFlags = d.flags;
        st->qSysprio = d.q_sysprio;
        if (d.machine) {
            StepMachine m;
            m.name = d.machine;
            st->machines.insert(m);
        }
        StepVars* v = new StepVars;
        v->jobClass = "batch";
        st->setStepVars(v);
        j->addStep(st);
    }
    return j;
}

class QdqCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        west_port_ = qdtest::Cluster::freePort();
        cluster_.addLines("\n[cluster east]\nlocal = true\n"
                          "\n[cluster west]\ncentral_manager_list = 127.0.0.1\n"
                          "NEGOTIATOR_STREAM_PORT = " +
                          std::to_string(west_port_) +
                          "\n"
                          // Nothing listens on port 1 (tcpmux).
                          "\n[cluster north]\ncentral_manager_list = 127.0.0.1\n"
                          "NEGOTIATOR_STREAM_PORT = 1\n");
        ASSERT_NO_FATAL_FAILURE(qdtest::load_cluster_config(cluster_, config_));

        refs_ = LabelledContext::outstandingRefs();
        const long DEC1_0800 = 1796112000, NOV30_1745 = 1796060700;
        queues = new std::map<std::string, std::vector<Job*>>;
        (*queues)[""] = {
            make_job("sched1.example.org", 1, "alice", DEC1_0800,
                     {{STEP_RUNNING, 0, 0, "c01.example.org"}, {STEP_IDLE, 0, 3, nullptr}}),
            make_job("sched2", 2, "bob", NOV30_1745,
                     {{STEP_IDLE, Step::USER_HOLD, 0, nullptr},
                      {STEP_IDLE, 0, 3, nullptr},
                      {STEP_COMPLETED, 0, 0, nullptr}}),
        };
        (*queues)["west"] = {make_job("w1.example.org", 7, "carol", DEC1_0800,
                                      {{STEP_PENDING, 0, 0, "w2.example.org"}})};
        daemon_ = new qdtest::ServingProcess(
            "test_negotiators", cluster_.port("NEGOTIATOR_STREAM_PORT"), [](CommandTable* t) {
                t->serve({qd_served<JobQueryIn>(QD_QUERY_JOBS_TX, "QueryJobs", answer)});
            });
        ASSERT_NO_FATAL_FAILURE(daemon_->serve(west_port_));
    }

    void TearDown() override {
        qdtest::ServingProcess::stop(daemon_);
        for (auto& [cluster, jobs] : *queues)
            for (Job* j : jobs)
                j->rel_ref(LABEL);
        delete queues;
        queues = nullptr;
        QdNetProcess::theConfig = nullptr;
        delete config_;
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs()) << "a reference was not released";
    }

    // qdq with the cluster's configuration, in UTC.
    qdtest::Result qdq(const std::vector<std::string>& args, const std::string& clusters = "") {
        std::vector<std::string> argv = {qdtest::program("qdq")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Command c = cluster_.command(argv);
        qdtest::setEnv(c.env, "TZ", "UTC0");
        if (!clusters.empty()) qdtest::setEnv(c.env, "QD_CLUSTER_LIST", clusters);
        qdtest::Result r = qdtest::run(c);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ("", r.err);
        return r;
    }

    // With QDQ_UPDATE_GOLDEN set the file is written from actual first.
    static std::string golden(const std::string& name, const std::string& actual) {
        return qdtest::golden(std::string(QD_TEST_DIR) + "/qdq_cluster", name, actual,
                              "QDQ_UPDATE_GOLDEN");
    }

    qdtest::Cluster cluster_;
    QdConfig* config_ = nullptr;
    int west_port_ = 0;
    qdtest::ServingProcess* daemon_ = nullptr;
    long refs_ = 0;
};

TEST_F(QdqCluster, TheWholeQueue) {
    qdtest::Result r = qdq({});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(golden("queue.txt", r.out), r.out);
}

TEST_F(QdqCluster, SelectionsAreAnsweredInQuery) {
    qdtest::Result r = qdq({"sched2.2.1", "sched1.example.org.1"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(golden("selected.txt", r.out), r.out);
    r = qdq({"-u", "bob"});
    EXPECT_EQ(0, r.exit_code);
    // The completed step is listed, not counted.
    EXPECT_NE(std::string::npos, r.out.find("2 job step(s) in query, 1 waiting, 0 pending, 0 "
                                            "running, 1 held, 0 preempted\n"))
        << r.out;
    r = qdq({"-u", "nobody"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdq: There is currently no job status to report.\n", r.out);
}

TEST_F(QdqCluster, ClustersInTurnOneOfThemDown) {
    qdtest::Result r = qdq({"-X", "east", "west", "north"});
    EXPECT_EQ(1, r.exit_code) << "a cluster that did not answer";
    EXPECT_EQ(golden("clusters.txt", r.out), r.out);
}

TEST_F(QdqCluster, TheCentralManagerOfTheRecordFileIsAsked) {
    // A record naming a host that cannot be reached.
    std::ofstream(cluster_.logDir() + "/Quend_CM") << "qd-no-such-manager.invalid";
    qdtest::Result r = qdq({});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdq: 2512-301 An error occurred while receiving data from the Quend_negotiator "
              "daemon on host qd-no-such-manager.invalid.\n",
              r.out);
}

TEST_F(QdqCluster, TheLocalDiagnosisAsksTheLocalCluster) {
    // A routing variable left in the environment changes nothing.
    qdtest::Result here = qdq({"-s", "sched2.2.1"});
    qdtest::Result routed = qdq({"-s", "sched2.2.1"}, "west");
    EXPECT_EQ(here.exit_code, routed.exit_code);
    EXPECT_EQ(here.out, routed.out);
}

TEST_F(QdqCluster, ARecordFileOfALineOrOfNothingIsTakenAsTheHostOrNone) {
    // The configured manager is the one that answers; a record of it with a
    // newline, or an empty record, must not change that.
    const std::string cm = config_->cluster()->centralManagers()[0];
    for (const std::string& record : {cm + "\n", std::string(""), std::string(" \n")}) {
        std::ofstream(cluster_.logDir() + "/Quend_CM") << record;
        qdtest::Result r = qdq({});
        EXPECT_EQ(0, r.exit_code) << "[" << record << "] " << r.out;
        EXPECT_EQ(golden("queue.txt", r.out), r.out) << "[" << record << "]";
    }
}

// The library in this process: the answer is trimmed to the selected steps,
// and every reference the query took is given back.
TEST_F(QdqCluster, AQueryHandsOutOnlyWhatWasAsked) {
    {
        QdQueryJobs q;
        std::string step = "sched2.2.1";
        char* steps[] = {step.data(), nullptr};
        ASSERT_EQ(0, q.setRequest(QF_STEP_IDS, steps, 0, 0));
        int count = 0, rc = 0;
        Job* j = q.getObjs(QD_CENTRAL_MANAGER, nullptr, &count, &rc);
        ASSERT_NE(nullptr, j);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(1, count);
        EXPECT_EQ(2, j->number);
        ASSERT_EQ(1, j->stepCount());
        EXPECT_EQ(1, j->stepList()->steps.at(0)->number);
        EXPECT_EQ(nullptr, q.nextObj());

        setenv("QD_CLUSTER_LIST", "west", 1);
        char* all[] = {nullptr};
        q.setRequest(QF_ALL, all, 0, 0);
        j = q.getObjs(QD_CENTRAL_MANAGER, nullptr, &count, &rc);
        unsetenv("QD_CLUSTER_LIST");
        ASSERT_NE(nullptr, j);
        EXPECT_EQ(7, j->number) << "the other cluster's queue";
    }
    EXPECT_GE(answered.load(), 2);
}

// A sink that reads records: which jobs came as records and which as
// objects, with their steps.
class Taker : public JobQuerySink {
  public:
    void restart() override { got.clear(); }
    int take(Job* j) override {
        got.push_back("job " + describe(*j));
        return 1;
    }
    bool takesRecords() const override { return true; }
    int takeRecord(const char* record, size_t len) override {
        Job* j = new Job;
        j->get_ref(LABEL);
        int ok = JobRecords::decode(record, len, *j);
        got.push_back("record " + describe(*j));
        j->rel_ref(LABEL);
        return ok;
    }
    std::vector<std::string> got;

  private:
    static std::string describe(Job& j) {
        std::string d = std::to_string(j.number) + ":";
        for (int i = 0; i < j.stepCount(); i++)
            d += " " + std::to_string(j.stepList()->steps.at(i)->number);
        return d;
    }
};

// A job that the request selects whole reaches a sink that reads records as
// its record; one with steps left out comes as a job of its selected steps.
TEST_F(QdqCluster, WholeJobsComeAsRecords) {
    struct Case {
        int flag;
        std::vector<std::string> list;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {QF_ALL, {}, {"record 1: 0 1", "record 2: 0 1 2"}},
        {QF_USERS, {"bob"}, {"record 2: 0 1 2"}},
        {QF_STEP_IDS, {"sched2.2.1"}, {"job 2: 1"}},
        {QF_STEP_IDS,
         {"sched2.2.0", "sched1.example.org.1.1", "sched2.2.2"},
         {"job 1: 1", "job 2: 0 2"}},
        {QF_JOB_IDS, {"sched1.1"}, {"record 1: 0 1"}},
        {QF_USERS, {"nobody"}, {}},
    };
    for (const Case& c : cases) {
        QdQueryJobs q;
        std::vector<char*> list;
        std::vector<std::string> texts = c.list;
        for (std::string& t : texts)
            list.push_back(t.data());
        list.push_back(nullptr);
        ASSERT_EQ(0, q.setRequest(c.flag, list.data(), 0, 0));
        q.request().form = JobQueryRequest::LISTING;
        Taker t;
        int count = -1;
        int rc = q.eachObj(QD_CENTRAL_MANAGER, nullptr, t, &count);
        std::string what = c.list.empty() ? "all" : c.list[0];
        EXPECT_EQ(c.want.empty() ? QD_QUERY_NOTHING : 0, rc) << what;
        EXPECT_EQ((int)c.want.size(), count) << what;
        EXPECT_EQ(c.want, t.got) << what;
    }
}

} // namespace
