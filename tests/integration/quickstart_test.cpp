// The README's run command, run to its end: it sets up, builds (nothing to
// do here), runs a cluster of one machine with a sample job and stops it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "Harness.h"

namespace {

using namespace std::chrono_literals;

// The processes whose command line names text.
int processesNaming(const std::string& text) {
    int n = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find(text) != std::string::npos) n++;
    }
    if (d) closedir(d);
    return n;
}

TEST(Quickstart, RunsTheSampleJobAndStopsEverything) {
    qdtest::Command c;
    c.argv = {std::string(QD_TEST_DIR) + "/../../tools/quickstart"};
    // The build the tests run from, so that nothing is built anew.
    qdtest::setEnv(c.env, "BUILD_DIR", QD_BIN_DIR);
    qdtest::Result r = qdtest::run(c, 280s);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("with 2 job steps has been submitted")) << r.out;
    std::regex ran("Step [^ ]+\\.1\\.[01] ran as nobody \\(uid 65534\\)");
    auto n = std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), ran),
                           std::sregex_iterator());
    EXPECT_EQ(2, n) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("of nobody: Completed, wait status 0")) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Quendar runs on [^ ]+ from ([^ ]+)\\.\n")))
        << r.out;
    // What it started has ended, and its directory is gone.
    EXPECT_NE(std::string::npos, r.out.find(std::string(m[1]) + " is removed"));
    EXPECT_NE(0, access(std::string(m[1]).c_str(), F_OK));
    EXPECT_EQ(0, processesNaming(m[1]));
}

} // namespace
