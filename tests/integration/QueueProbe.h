#ifndef QD_TEST_QUEUEPROBE_H
#define QD_TEST_QUEUEPROBE_H

// What the tests ask the daemons of a test cluster directly, from this
// process: the jobs a schedd or a negotiator answers a job query with.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cluster.h"
#include "api/JobQueryTx.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "support/QdError.h"

namespace qdtest {

// The cluster's configuration as this process's own while the object
// lives, so that library calls made here go to that cluster.
class ClusterConfig {
  public:
    explicit ClusterConfig(const Cluster& c) : old_env_(getenvOr("QUEND_CONFIG")) {
        setenv("QUEND_CONFIG", c.masterConfig().c_str(), 1);
        QdError* err = nullptr;
        config_ = QdConfig::load(&err);
        if (!config_) {
            std::string why = err ? err->text().data() : "";
            delete err;
            throw std::runtime_error("cannot load the cluster's configuration: " + why);
        }
        old_ = QdNetProcess::theConfig;
        QdNetProcess::theConfig = config_;
    }
    ~ClusterConfig() {
        QdNetProcess::theConfig = old_;
        delete config_;
        if (old_env_.empty())
            unsetenv("QUEND_CONFIG");
        else
            setenv("QUEND_CONFIG", old_env_.c_str(), 1);
    }
    ClusterConfig(const ClusterConfig&) = delete;
    ClusterConfig& operator=(const ClusterConfig&) = delete;

  private:
    static std::string getenvOr(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : "";
    }
    std::string old_env_;
    QdConfig* config_ = nullptr;
    QdConfig* old_ = nullptr;
};

// The jobs of one answer; released with the object.
class Jobs {
  public:
    Jobs() = default;
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;
    Jobs(Jobs&& o) noexcept : v(std::move(o.v)), answered(o.answered), count(o.count) {
        o.v.clear();
    }
    ~Jobs() {
        for (Job* j : v)
            j->rel_ref(qd_job_query_reference);
    }
    // The job of that number, or NULL.
    Job* job(int number) const {
        for (Job* j : v)
            if (j->number == number) return j;
        return nullptr;
    }
    // Step n of job number, or NULL.
    Step* step(int number, int n) const {
        Job* j = job(number);
        return j ? j->stepList()->steps.at(n) : nullptr;
    }
    std::vector<Job*> v;
    bool answered = false;
    int count = 0;
};

// Asks the daemon behind a port of the cluster's machine (QD_SCHEDD_PORT
// or QD_NEGOTIATOR_PORT) for the jobs of every user.
inline Jobs askJobs(const Cluster& c, QD_PortKind port) {
    ClusterConfig cfg(c);
    JobQueryRequest r;
    r.set(QF_ALL, nullptr);
    JobQueryOut t(r);
    Jobs out;
    QdMachine* m = Machine::find_machine(c.hostName().c_str());
    string why;
    out.answered = m && m->sendTransaction(port, &t, why);
    out.count = t.count();
    if (out.answered) out.v = t.takeJobs();
    return out;
}

} // namespace qdtest

#endif
