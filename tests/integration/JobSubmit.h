#ifndef QD_TEST_JOBSUBMIT_H
#define QD_TEST_JOBSUBMIT_H

// Running commands against a test cluster as a given user, and submitting
// job command files there with qdsubmit.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Cluster.h"
#include "Harness.h"

namespace qdtest {

using Args = std::vector<std::string>;

const uid_t NOBODY = 65534;

// argv[0] names a built program; the command runs in the cluster's
// directory, as uid (with the group of that number) when given.
inline Result run_as(const Cluster& c, const Args& argv, std::optional<uid_t> uid = std::nullopt,
                     std::optional<std::string> input = std::nullopt) {
    Command cmd = c.command(argv);
    cmd.argv[0] = program(argv[0]);
    cmd.cwd = c.dir();
    cmd.input = input;
    if (uid) {
        cmd.uid = *uid;
        cmd.gid = *uid;
    }
    Result r = run(cmd);
    EXPECT_FALSE(r.timed_out) << argv[0];
    return r;
}

// The number of the job in qdsubmit's success line, -1 without one.
inline int job_number(const Result& r) {
    size_t q = r.out.find("The job \"");
    if (q == std::string::npos) return -1;
    size_t dot = r.out.find('"', q + 9);
    size_t last = r.out.rfind('.', dot);
    return std::atoi(r.out.substr(last + 1, dot - last - 1).c_str());
}

// A new job command file of the cluster's directory with text in it.
inline std::string job_file(const Cluster& c, const std::string& text) {
    static int written = 0;
    std::string name = "job" + std::to_string(++written) + ".cmd";
    FILE* f = std::fopen(c.path(name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return c.path(name);
}

// Submits a job command file as a user; its number.
inline int submit(const Cluster& c, const std::string& text,
                  std::optional<uid_t> uid = std::nullopt, const Args& options = {}) {
    Args argv = {"qdsubmit"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(job_file(c, text));
    Result r = run_as(c, argv, uid);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    return job_number(r);
}

// host.job, or host.job.step, of a job of the cluster's host.
inline std::string id(const Cluster& c, int job, int step = -1) {
    std::string s = c.hostName() + "." + std::to_string(job);
    return step < 0 ? s : s + "." + std::to_string(step);
}

} // namespace qdtest

#endif
