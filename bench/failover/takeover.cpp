// How soon an alternate central manager takes over after the primary dies.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "rig/Rig.h"

using namespace qdtest;
using Clock = std::chrono::steady_clock;

namespace {

// An unset variable, text that is not a number, zero and negative values all give def, so callers
// can rely on a result above zero.
int setting(const char* name, int def) {
    const char* v = std::getenv(name);
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : def;
}

// A file that cannot be opened reads as an empty string, so polling may begin before the log
// exists.
std::string read_file(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Seconds until ok() holds, polled every 10 ms; -1 past the bound.
template <class F> double until(Clock::time_point from, F ok, int bound_s) {
    // The condition is tested before the bound, so even a start time already past the bound gets
    // one test.
    for (;;) {
        if (ok()) return std::chrono::duration<double>(Clock::now() - from).count();
        if (Clock::now() - from > std::chrono::seconds(bound_s)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int main() {
    int rounds = setting("QD_BENCH_ROUNDS", 5), interval = setting("QD_BENCH_INTERVAL", 1),
        retries = setting("QD_BENCH_RETRIES", 2);
    // With the defaults this is 1 * 2 + 1 = 3 s. It is printed for comparison only; the polls
    // below wait ten times as long.
    int bound = interval * retries + interval;
    std::printf("interval %d s, %d retries: bound %d s\n", interval, retries, bound);
    // Seeded by the time, so the moments of death differ from one run to the next.
    std::srand((unsigned)time(nullptr));
    std::vector<double> runs, told;
    for (int r = 0; r < rounds; r++) {
        // Each round builds its own cluster, because the last one lost its primary.
        Rig rig;
        rig.set("CENTRAL_MANAGER_LIST", "hosta hostb");
        rig.set("CENTRAL_MANAGER_HEARTBEAT_INTERVAL", std::to_string(interval));
        rig.set("CENTRAL_MANAGER_TIMEOUT", std::to_string(retries));
        rig.startMasters();
        RigHost &a = rig[0], &b = rig[1], &c = rig[2];
        if (!a.waitForDaemons({"Quend_negotiator"}) ||
            until(
                Clock::now(), [&] { return read_file(c.path("log/Quend_CM")) == "hosta"; }, 30) <
                0) {
            std::fprintf(stderr, "the cluster did not start\n");
            return 1;
        }
        // Steady heartbeats for a while, and a death at a random moment
        // of the alternate's period.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(2000 * interval * retries + std::rand() % (1000 * interval)));
        a.killAll();
        // Taken once killAll has returned, so the kill itself is not counted.
        Clock::time_point died = Clock::now();
        double running = until(
            died, [&] { return b.daemons().count("Quend_negotiator") > 0; }, 10 * bound);
        // Also counted from died, but polled only after the first wait ends, so known is not below
        // a successful running.
        double known = until(
            died, [&] { return read_file(c.path("log/Quend_CM")) == "hostb"; }, 10 * bound);
        std::printf("round %d: hostb runs the negotiator after %.2f s, hostc knows after %.2f s\n",
                    r + 1, running, known);
        runs.push_back(running);
        told.push_back(known);
    }
    // The median and extremes below need sorted values; setting keeps rounds at one or more, so
    // neither vector is empty.
    std::sort(runs.begin(), runs.end());
    std::sort(told.begin(), told.end());
    std::printf("takeover: min %.2f s, median %.2f s, max %.2f s (bound %d s); hostc told: "
                "median %.2f s, max %.2f s\n",
                runs.front(), runs[runs.size() / 2], runs.back(), bound, told[told.size() / 2],
                told.back());
    return 0;
}
