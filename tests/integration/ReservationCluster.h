/*
 * Gives each reservation test its own cluster with a running negotiator, and helpers that run
 * programs against it and pick the new identifier out of what qdmkres prints. SetUp starts the
 * daemon before the test body, so the helpers can be used at once. negotiator_ follows the current
 * child, which restart() needs in order to stop the right one.
 */
#ifndef QD_TEST_RESERVATIONCLUSTER_H
#define QD_TEST_RESERVATIONCLUSTER_H

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Cluster.h"

namespace qdtest {

using Args = std::vector<std::string>;

inline const uid_t NOBODY = 65534;

// A start time a year from now, as the commands take it.
inline std::string next_year(const char* hhmm = "10:00") {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // tm_year counts from 1900, so any day of 2025 gives "06/15/2026 10:00".
    return "06/15/" + std::to_string(tm.tm_year + 1900 + 1) + " " + hhmm;
}

class Reservations : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void start() {
        negotiator_ =
            &cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    }
    void restart() {
        cluster_.stopDaemon(*negotiator_);
        start();
    }
    // The program run as root, or as another user through setpriv.
    Result run(const std::string& program, const Args& args,
               std::optional<uid_t> uid = std::nullopt) {
        // The setpriv words must come first, since setpriv executes what follows them;
        // --clear-groups keeps the caller's supplementary groups from the program.
        Args argv;
        if (uid)
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid),
                    "--regid=" + std::to_string(*uid), "--clear-groups"};
        argv.push_back(qdtest::program(program));
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = cluster_.run(argv);
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }
    // Makes a reservation; its identifier.
    std::string make(const Args& args, std::optional<uid_t> uid = std::nullopt) {
        Result r = run("qdmkres", args, uid);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        std::smatch m;
        static const std::regex made("qdmkres: The reservation (\\S+) has been successfully "
                                     "made\\.\n");
        EXPECT_TRUE(std::regex_match(r.out, m, made)) << r.out;
        // Without a match m is empty, and the caller gets "" after the recorded failure.
        return m.size() > 1 ? m[1].str() : "";
    }
    Cluster cluster_;
    qdtest::Child* negotiator_ = nullptr;
};

} // namespace qdtest

#endif
