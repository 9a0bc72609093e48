#ifndef QD_TEST_REFUSEDCOMMAND_H
#define QD_TEST_REFUSEDCOMMAND_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../common/RefusingCluster.h"
#include "../common/TempDir.h"
#include "Harness.h"

namespace qdtest {

// One command line, the output it must give and its exit status.
struct OutputCase {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// A command run for real against a cluster whose central manager refuses
// every request at once (RefusingCluster.h).
class RefusedCommand : public ::testing::Test {
  protected:
    // quiet_stderr: every run must leave standard error empty.
    RefusedCommand(std::string program, bool quiet_stderr)
        : program_(std::move(program)), quiet_stderr_(quiet_stderr) {}

    void SetUp() override {
        write_refusing_cluster(dir_, "");
        write_master_config(dir_);
    }

    // The command with args, under config (else the cluster's master.cfg).
    Result run(const std::vector<std::string>& args, const std::string& config = "") {
        Command c;
        c.argv.push_back(program(program_));
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        setEnv(c.env, "QUEND_CONFIG", config.empty() ? dir_.file("master.cfg") : config);
        Result r = qdtest::run(c);
        EXPECT_FALSE(r.timed_out);
        if (quiet_stderr_) {
            EXPECT_EQ("", r.err);
        }
        return r;
    }

    // Each case's output and status.
    void check(const std::vector<OutputCase>& cases) {
        for (const OutputCase& c : cases) {
            std::string line;
            for (const std::string& a : c.args)
                line += a + " ";
            Result r = run(c.args);
            EXPECT_EQ(c.out, r.out) << program_ << " " << line;
            EXPECT_EQ(c.status, r.exit_code) << program_ << " " << line;
        }
    }

    TempDir dir_;

  private:
    std::string program_;
    bool quiet_stderr_;
};

} // namespace qdtest

#endif
