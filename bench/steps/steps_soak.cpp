// The soak of running steps: a cluster of this machine with 16 slots runs
// QD_SOAK_STEPS steps (2,000 by default: half of them one-step jobs, the
// rest jobs of ten steps, submitted from eight threads at once) while
// commands cancel, hold and preempt steps at random and the startd, the
// schedd and the central manager are killed with SIGKILL and restarted.
// Each step appends its id to a file as its last act. Then every hold is
// released, every suspended step resumed, and the queue must empty:
// every step ends exactly once in the history, no step wrote its line
// twice, none is left Running or Remove Pending.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "Cluster.h"
#include "JobSubmit.h"
#include "QueueProbe.h"
#include "acct/History.h"

namespace {

using namespace std::chrono_literals;
using qdtest::Args;

int steps_wanted() {
    const char* v = std::getenv("QD_SOAK_STEPS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 2000;
}

std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Soak {
  public:
    Soak() {
        c_.set("SCHEDD_RUNS_HERE", "true");
        c_.set("STARTD_RUNS_HERE", "true");
        c_.set("STARTD_SLOTS", "16");
        c_.set("NEGOTIATOR_INTERVAL", "1");
        runs_ = c_.path("runs");
        for (const char* d : names)
            start(d);
    }
    ~Soak() { stopping_ = true; }

    // A job of count steps, each sleeping a little and noting its id.
    std::string jobText(int count, std::mt19937& rnd) {
        std::string t;
        for (int i = 0; i < count; i++) {
            int tenths = 1 + (int)(rnd() % 20);
            t += "# @quend executable = /bin/sh\n"
                 "# @quend arguments = -c \"sleep " +
                 std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                 "; echo $QUEND_STEP_ID >> " + runs_ + "\"\n# @quend queue\n";
        }
        return t;
    }

    void submitter(int jobs, int steps_each, unsigned seed) {
        std::mt19937 rnd(seed);
        for (int i = 0; i < jobs && !stopping_; i++) {
            std::string file = c_.path("job" + std::to_string(++files_) + ".cmd");
            std::ofstream(file) << jobText(steps_each, rnd);
            // A submission that meets a schedd being restarted is made
            // again (one whose answer was lost may have been queued: its
            // steps are in the history all the same).
            int n = -1;
            for (int tries = 0; n < 0 && tries < 30 && !stopping_; tries++) {
                n = qdtest::job_number(run({"qdsubmit", file}));
                if (n < 0) {
                    failedSubmits_++;
                    std::this_thread::sleep_for(1s);
                }
            }
            std::lock_guard<std::mutex> g(m_);
            if (n < 0) continue;
            for (int s = 0; s < steps_each; s++)
                submitted_.push_back(qdtest::id(c_, n, s));
        }
    }

    // One random act against the queue or the daemons.
    void chaos(std::mt19937& rnd) {
        std::string step;
        {
            std::lock_guard<std::mutex> g(m_);
            if (!submitted_.empty()) step = submitted_[rnd() % submitted_.size()];
        }
        switch (rnd() % 10) {
        case 0:
        case 1:
            if (!step.empty()) run({"qdcancel", step});
            acts_["cancel"]++;
            break;
        case 2:
            if (!step.empty()) run({"qdhold", step}), held_.insert(step);
            acts_["hold"]++;
            break;
        case 3:
            if (!held_.empty()) {
                auto it = held_.begin();
                std::advance(it, rnd() % held_.size());
                run({"qdhold", "-r", *it});
                held_.erase(it);
            }
            acts_["release"]++;
            break;
        case 4:
            if (!step.empty()) run({"qdpreempt", step}), suspended_.insert(step);
            acts_["suspend"]++;
            break;
        case 5:
            if (!suspended_.empty()) {
                auto it = suspended_.begin();
                std::advance(it, rnd() % suspended_.size());
                run({"qdpreempt", "-r", *it});
                suspended_.erase(it);
            }
            acts_["resume"]++;
            break;
        case 6:
            if (!step.empty()) run({"qdpreempt", "-m", "vc", step});
            acts_["vacate"]++;
            break;
        default: {
            const char* d = names[rnd() % 3];
            kill(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + rnd() % 1500));
            start(d);
            acts_[std::string("kill ") + d]++;
            break;
        }
        }
    }

    // Every hold released, every suspended step resumed.
    void settle() {
        for (const std::string& s : held_)
            run({"qdhold", "-r", s});
        for (const std::string& s : suspended_)
            run({"qdpreempt", "-r", s});
        held_.clear();
        suspended_.clear();
    }

    // The jobs the schedd still has; -1 when it does not answer.
    int queued() {
        qdtest::Jobs jobs = qdtest::askJobs(c_, QD_SCHEDD_PORT);
        return jobs.answered ? (int)jobs.v.size() : -1;
    }
    std::string leftOver() {
        qdtest::Jobs jobs = qdtest::askJobs(c_, QD_SCHEDD_PORT);
        std::string out;
        for (Job* j : jobs.v) {
            ContextList<Step>::Link* l;
            for (Step* st = j->stepList()->getFirstJobStep(l); st;
                 st = j->stepList()->getNextJobStep(l))
                out += std::string(st->id().data()) + " " + StepStateName(st->state, 1) + "\n";
        }
        return out;
    }

    qdtest::Cluster c_;
    std::string runs_;
    std::mutex m_;
    std::vector<std::string> submitted_;
    std::atomic<int> failedSubmits_{0};
    std::set<std::string> held_, suspended_;
    std::map<std::string, int> acts_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> files_{0};

  private:
    static constexpr const char* names[3] = {"Quend_negotiator", "Quend_schedd", "Quend_startd"};
    int port(const std::string& d) {
        return c_.port(d == "Quend_negotiator" ? "NEGOTIATOR_STREAM_PORT"
                       : d == "Quend_schedd"   ? "SCHEDD_STREAM_PORT"
                                               : "STARTD_STREAM_PORT");
    }
    void start(const std::string& d) {
        for (int i = 0; i < 5; i++) {
            try {
                running_[d] = &c_.startDaemon(d, port(d));
                return;
            } catch (...) {
                std::this_thread::sleep_for(1s);
            }
        }
        ADD_FAILURE() << d << " does not start again";
    }
    void kill(const std::string& d) {
        qdtest::Child* ch = running_[d];
        if (!ch) return;
        ch->signal(SIGKILL);
        ch->wait(10s);
        running_[d] = nullptr;
    }
    qdtest::Result run(const Args& argv) {
        qdtest::Command cmd = c_.command(argv);
        cmd.argv[0] = qdtest::program(argv[0]);
        cmd.cwd = c_.dir();
        return qdtest::run(cmd, 60s);
    }
    std::map<std::string, qdtest::Child*> running_;
};

TEST(StepsSoak, EveryStepRunsOnceAndEndsOnce) {
    const int total = steps_wanted();
    Soak soak;
    auto begun = std::chrono::steady_clock::now();
    // Half one-step jobs, half jobs of ten steps, from eight threads.
    std::vector<std::thread> submitters;
    for (int t = 0; t < 8; t++) {
        bool ones = t % 2 == 0;
        int jobs = ones ? total / 2 / 4 : total / 2 / 10 / 4;
        submitters.emplace_back([&soak, jobs, ones, t] { soak.submitter(jobs, ones ? 1 : 10, t); });
    }
    std::mt19937 rnd(12);
    std::atomic<bool> submitting{true};
    std::thread joiner([&] {
        for (std::thread& s : submitters)
            s.join();
        submitting = false;
    });
    // The chaos lasts while the steps are submitted and a while after.
    auto chaos_until = std::chrono::steady_clock::now() + 120s;
    while (submitting || std::chrono::steady_clock::now() < chaos_until) {
        soak.chaos(rnd);
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + rnd() % 1200));
    }
    joiner.join();
    soak.settle();
    // Bounded: the queue empties, or the soak fails.
    auto deadline = std::chrono::steady_clock::now() + 20min;
    int left = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        left = soak.queued();
        if (left == 0) break;
        // A release that met a restarting daemon is tried again.
        soak.settle();
        std::this_thread::sleep_for(5s);
    }
    EXPECT_EQ(0, left) << soak.leftOver();

    std::map<std::string, int> ended;
    std::map<std::string, int> states;
    std::istringstream hist(slurp(soak.c_.path("spool/history")));
    for (std::string line; std::getline(hist, line);) {
        HistoryRecord r;
        ASSERT_TRUE(HistoryRecord::parse(line, r)) << line;
        ended[r.step]++;
        states[StepStateName(r.state, 1)]++;
    }
    std::map<std::string, int> ran;
    std::istringstream runs(slurp(soak.runs_));
    for (std::string line; std::getline(runs, line);)
        ran[line]++;
    int twice = 0, unended = 0, more = 0;
    for (const std::string& s : soak.submitted_)
        if (!ended.count(s)) unended++, ADD_FAILURE() << s << " has not ended";
    for (const auto& [s, n] : ended)
        if (n != 1) more++, ADD_FAILURE() << s << " ended " << n << " times";
    for (const auto& [s, n] : ran)
        if (n != 1) twice++, ADD_FAILURE() << s << " ran " << n << " times";
    auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);
    std::printf("steps submitted %zu (submissions tried again %d), ended %zu, ran %zu, in %lds\n",
                soak.submitted_.size(), soak.failedSubmits_.load(), ended.size(), ran.size(),
                (long)took.count());
    for (const auto& [s, n] : states)
        std::printf("  ended %s: %d\n", s.c_str(), n);
    for (const auto& [a, n] : soak.acts_)
        std::printf("  %s: %d\n", a.c_str(), n);
    EXPECT_EQ(0, twice);
    EXPECT_EQ(0, unended);
    EXPECT_EQ(0, more);
    EXPECT_EQ((size_t)total, soak.submitted_.size());
}

} // namespace
