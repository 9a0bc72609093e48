// What the commands say when the configuration cannot be had: the file
// they looked for, or the file, line and reason of the fault, after
// 2512-023; a configuration "file" that is a device or a FIFO is refused at
// once; output that cannot be written fails the command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "Cluster.h"
#include "Harness.h"

namespace {

using qdtest::Command;
using qdtest::Result;

class ConfigErrors : public ::testing::Test {
  protected:
    // cmd run with QUEND_CONFIG naming master.
    Result run(const std::vector<std::string>& cmd, const std::string& master) {
        Command c;
        c.argv = cmd;
        // Only the first word is turned into a program path; the rest of cmd is passed on as
        // given.
        c.argv[0] = qdtest::program(cmd[0]);
        qdtest::setEnv(c.env, "QUEND_CONFIG", master);
        // The limit turns a command that hangs on its configuration into a timed-out result
        // instead of a stuck test.
        return qdtest::run(c, std::chrono::seconds(20));
    }
    // A master file naming the cluster file path.
    std::string master(const std::string& cluster) {
        // Each call writes the same Quend.cfg, so a command has to run before the next master is
        // made.
        return dir.write("Quend.cfg", "QuendConfigFile = " + cluster + "\n");
    }
    qdtest::TempDir dir;
};

const char* const COMMANDS[] = {"qdq", "qdstatus", "qdclass", "qdcancel"};

// qdcancel is given a job to act on; the other commands run without operands.
std::vector<std::string> argv_of(const std::string& cmd) {
    if (cmd == "qdcancel") return {cmd, "vm.1"};
    return {cmd};
}

TEST_F(ConfigErrors, TheFileLookedForOrTheFaultFollows2512_023) {
    std::string none = dir.file("none.cfg");
    // The faulty header is on the third line, after the LOG line and an empty one, hence ":3:" in
    // the expected reason. It has a type but no name.
    std::string bad = dir.write("bad_config", "LOG = /tmp\n\n[class]\n");
    std::string broken = master(bad);
    // In the first case the master file itself is absent and is the file named; in the second the
    // master is readable and the reason names the cluster file it points to.
    struct Case {
        std::string master, reason;
    } cases[] = {
        {none, none + ": cannot be opened: No such file or directory."},
        {broken, bad + ":3: a stanza header is \"[type name]\"."},
    };
    for (const Case& c : cases)
        for (const char* cmd : COMMANDS) {
            Result r = run(argv_of(cmd), c.master);
            // Both streams are joined because the test leaves open which one carries the message;
            // the reason must directly follow the 2512-023 line.
            std::string all = r.out + r.err;
            EXPECT_NE(std::string::npos,
                      all.find(std::string(cmd) +
                               ": 2512-023 Could not obtain configuration data.\n" + cmd + ": " +
                               c.reason + "\n"))
                << cmd << ": " << all;
            // "on host ." would be a message whose host name came out empty.
            EXPECT_EQ(std::string::npos, all.find("on host .")) << cmd << ": " << all;
            EXPECT_NE(0, r.exit_code) << cmd << ": " << all;
        }
}

// Reading /dev/zero never reaches an end, and opening a FIFO for reading normally blocks until a
// writer comes. The five-second bound, well under the run's limit of twenty, shows that neither
// was tried.
TEST_F(ConfigErrors, ADeviceOrAFifoIsNoConfigurationFile) {
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    for (const std::string& file : {std::string("/dev/zero"), fifo}) {
        std::string m = master(file);
        auto start = std::chrono::steady_clock::now();
        Result r = run({"qdstatus"}, m);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(r.timed_out);
        EXPECT_NE(std::string::npos, (r.out + r.err).find(file + ": is not a regular file."))
            << r.out << r.err;
        EXPECT_EQ(1, r.exit_code);
    }
}

TEST_F(ConfigErrors, QdqWithoutAConfigurationListsNothing) {
    // The master file is never created, so both options meet a missing configuration.
    std::string none = dir.file("none.cfg");
    for (const char* opt : {"-w", "-s"}) {
        Result r = run({"qdq", opt}, none);
        EXPECT_EQ(1, r.exit_code) << opt << r.out << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("not being enforced")) << opt << r.out;
        EXPECT_EQ(std::string::npos, (r.out + r.err).find("on host .")) << opt << r.out << r.err;
    }
}

TEST(CommandOutput, OutputThatCannotBeWrittenFailsTheCommand) {
    qdtest::Cluster cluster;
    cluster.startDaemon("Quend_negotiator", cluster.port("NEGOTIATOR_STREAM_PORT"));
    for (const char* cmd : {"qdq", "qdstatus"}) {
        // The plain run has to succeed first, so that the status 1 below can be put down to the
        // output alone.
        Result ok = cluster.run({qdtest::program(cmd)});
        ASSERT_EQ(0, ok.exit_code) << cmd << ok.out << ok.err;
        // Every write to /dev/full fails for lack of space. The program path is the shell's $0,
        // and exec makes the exit status the command's own; standard error is not redirected, so
        // the message can still be read.
        Result full =
            cluster.run({"/bin/sh", "-c", "exec \"$0\" > /dev/full", qdtest::program(cmd)});
        EXPECT_EQ(1, full.exit_code) << cmd << full.err;
        EXPECT_NE(std::string::npos, full.err.find("The output could not be written"))
            << cmd << full.err;
    }
}

} // namespace
