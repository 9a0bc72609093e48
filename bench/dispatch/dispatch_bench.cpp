// Running steps on a cluster of this machine (one central manager, one
// schedd, one startd of 15 slots), and what the daemons cost meanwhile.
// Modes:
//   latency  one /bin/true step released on an idle cluster, five times:
//            from the release until its end is in the history
//   steps    1,000 one-step /bin/true jobs (QD_BENCH_JOBS), submitted held,
//            all released at once: steps ended per second
//   bigjob   one job of 20,000 /bin/true steps (QD_BENCH_STEPS) the same way
//   held     10,000 held one-step jobs (QD_BENCH_HELD): the schedd's and the
//            central manager's memory, and their CPU over 20 idle seconds
//   status   qdstatus and qdstatus -l with 10,000 held one-step jobs
//            (QD_BENCH_HELD) queued: the median of 9 runs of each
// NEGOTIATOR_INTERVAL is QD_BENCH_INTERVAL (default 10).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "Harness.h"

namespace {

using namespace std::chrono_literals;
typedef std::chrono::steady_clock Clock;

int env_int(const char* name, int dflt) {
    const char* v = std::getenv(name);
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : dflt;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// User and system CPU of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t p = s.rfind(')');
    if (p == std::string::npos) return -1;
    std::istringstream f(s.substr(p + 2));
    std::string w;
    long utime = 0, stime = 0;
    // Fields 3.. after the name: utime is the 14th field, stime the 15th.
    for (int i = 3; i <= 15 && (f >> w); i++) {
        if (i == 14) utime = std::atol(w.c_str());
        if (i == 15) stime = std::atol(w.c_str());
    }
    return utime + stime;
}

class Bench {
  public:
    Bench() {
        c_.set("SCHEDD_RUNS_HERE", "true");
        c_.set("STARTD_RUNS_HERE", "true");
        c_.set("STARTD_SLOTS", "15");
        c_.set("NEGOTIATOR_INTERVAL", std::to_string(env_int("QD_BENCH_INTERVAL", 10)));
        negotiator_ = &c_.startDaemon("Quend_negotiator", c_.port("NEGOTIATOR_STREAM_PORT"));
        schedd_ = &c_.startDaemon("Quend_schedd", c_.port("SCHEDD_STREAM_PORT"));
        startd_ = &c_.startDaemon("Quend_startd", c_.port("STARTD_STREAM_PORT"));
    }

    qdtest::Result run(const std::vector<std::string>& argv) {
        qdtest::Command cmd = c_.command(argv);
        cmd.argv[0] = qdtest::program(argv[0]);
        cmd.cwd = c_.dir();
        return qdtest::run(cmd, 600s);
    }

    // Submits jobs job files of steps held /bin/true steps each, from
    // threads at once.
    void submitHeld(int jobs, int steps, int threads = 8) {
        std::string text;
        for (int i = 0; i < steps; i++)
            text += "# @quend executable = /bin/true\n# @quend hold = user\n# @quend queue\n";
        std::string file = c_.path("held.cmd");
        std::ofstream(file) << text;
        std::atomic<int> next{0}, failed{0};
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++)
            ts.emplace_back([&] {
                while (next++ < jobs)
                    if (run({"qdsubmit", "-q", file}).exit_code != 0) failed++;
            });
        for (std::thread& t : ts)
            t.join();
        if (failed) throw std::runtime_error(std::to_string(failed.load()) + " submissions failed");
    }

    // Lines of the history file: the steps ended.
    long ended() {
        std::ifstream in(c_.path("spool/history"));
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                          '\n');
    }

    // Waits until the history holds want steps; seconds from start, or -1
    // past the bound.
    double awaitEnded(long want, Clock::time_point start, std::chrono::seconds bound) {
        while (Clock::now() < start + bound) {
            if (ended() >= want) return seconds_since(start);
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    // Releases every hold of root's jobs; the seconds the command took.
    double releaseAll() {
        Clock::time_point t = Clock::now();
        qdtest::Result r = run({"qdhold", "-r", "-u", "root"});
        if (r.exit_code != 0) throw std::runtime_error("qdhold -r failed: " + r.out + r.err);
        return seconds_since(t);
    }

    qdtest::Cluster c_;
    qdtest::Child* negotiator_ = nullptr;
    qdtest::Child* schedd_ = nullptr;
    qdtest::Child* startd_ = nullptr;
};

int latency() {
    Bench b;
    std::vector<double> took;
    for (int i = 0; i < 5; i++) {
        b.submitHeld(1, 1, 1);
        long before = b.ended();
        // The cluster settles: no cycle is due because of the submission.
        std::this_thread::sleep_for(1500ms);
        Clock::time_point t = Clock::now();
        b.releaseAll();
        took.push_back(b.awaitEnded(before + 1, t, 60s));
    }
    std::sort(took.begin(), took.end());
    std::printf("latency: one step released on an idle cluster ended after %.3f s (median of 5; "
                "min %.3f, max %.3f)\n",
                took[2], took[0], took[4]);
    return 0;
}

int throughput(int jobs, int steps, const char* what) {
    Bench b;
    Clock::time_point s = Clock::now();
    b.submitHeld(jobs, steps);
    double submitted = seconds_since(s);
    long total = (long)jobs * steps;
    Clock::time_point t = Clock::now();
    double release = b.releaseAll();
    // For a profiler to attach now.
    std::fprintf(stderr, "released: negotiator %d, schedd %d, startd %d\n",
                 (int)b.negotiator_->pid(), (int)b.schedd_->pid(), (int)b.startd_->pid());
    double took = b.awaitEnded(total, t, 1800s);
    if (took < 0) {
        std::printf("%s: %ld of %ld steps ended in 1800 s\n", what, b.ended(), total);
        return 1;
    }
    std::printf("%s: %ld steps (%d job(s) of %d) submitted in %.2f s, released in %.3f s, all "
                "ended %.2f s after the release: %.1f steps/s\n",
                what, total, jobs, steps, submitted, release, took, total / took);
    return 0;
}

int held() {
    int n = env_int("QD_BENCH_HELD", 10000);
    Bench b;
    long rss0 = status_kb(b.schedd_->pid(), "VmRSS");
    Clock::time_point s = Clock::now();
    b.submitHeld(n, 1);
    double submitted = seconds_since(s);
    // What the submissions left running settles first.
    std::this_thread::sleep_for(5s);
    long s0 = cpu_ticks(b.schedd_->pid()), n0 = cpu_ticks(b.negotiator_->pid());
    long d0 = cpu_ticks(b.startd_->pid());
    Clock::time_point t = Clock::now();
    std::this_thread::sleep_for(20s);
    double secs = seconds_since(t);
    double hz = (double)sysconf(_SC_CLK_TCK);
    auto pct = [&](long a, long b) { return 100.0 * (b - a) / hz / secs; };
    long rss = status_kb(b.schedd_->pid(), "VmRSS");
    std::printf("held: %d held jobs submitted in %.2f s; schedd RSS %ld kB (%ld kB before: %.2f kB "
                "per job), peak %ld kB; central manager RSS %ld kB, peak %ld kB\n",
                n, submitted, rss, rss0, (double)(rss - rss0) / n,
                status_kb(b.schedd_->pid(), "VmHWM"), status_kb(b.negotiator_->pid(), "VmRSS"),
                status_kb(b.negotiator_->pid(), "VmHWM"));
    std::printf("held: idle CPU over %.0f s: schedd %.1f %%, central manager %.1f %%, startd "
                "%.1f %%\n",
                secs, pct(s0, cpu_ticks(b.schedd_->pid())),
                pct(n0, cpu_ticks(b.negotiator_->pid())), pct(d0, cpu_ticks(b.startd_->pid())));
    return 0;
}

// The median wall time of runs of the command.
double median_run(Bench& b, const std::vector<std::string>& argv, int runs) {
    std::vector<double> took;
    for (int i = 0; i < runs; i++) {
        Clock::time_point t = Clock::now();
        qdtest::Result r = b.run(argv);
        took.push_back(seconds_since(t));
        if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.out + r.err);
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
}

int status() {
    int n = env_int("QD_BENCH_HELD", 10000);
    Bench b;
    b.submitHeld(n, 1);
    std::this_thread::sleep_for(5s);
    long n0 = cpu_ticks(b.negotiator_->pid()), s0 = cpu_ticks(b.schedd_->pid());
    double standard = median_run(b, {"qdstatus"}, 9);
    double hz = (double)sysconf(_SC_CLK_TCK);
    double ncpu = (cpu_ticks(b.negotiator_->pid()) - n0) / hz / 9;
    double scpu = (cpu_ticks(b.schedd_->pid()) - s0) / hz / 9;
    double wide = median_run(b, {"qdstatus", "-l"}, 9);
    std::printf("status: %d held jobs: qdstatus %.3f s, qdstatus -l %.3f s (medians of 9); CPU "
                "per qdstatus: central manager %.3f s, schedd %.3f s\n",
                n, standard, wide, ncpu, scpu);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "steps";
    try {
        if (mode == "latency") return latency();
        if (mode == "steps") return throughput(env_int("QD_BENCH_JOBS", 1000), 1, "steps");
        if (mode == "bigjob") return throughput(1, env_int("QD_BENCH_STEPS", 20000), "bigjob");
        if (mode == "held") return held();
        if (mode == "status") return status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dispatch_bench %s: %s\n", mode.c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: dispatch_bench latency|steps|bigjob|held|status\n");
    return 2;
}
