// cmake --install lays out a prefix: the programs (the master set-user-id
// root), the catalogue, the documentation and the master's service unit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../common/TempDir.h"
#include "Harness.h"

using namespace qdtest;

TEST(Install, LaysOutThePrefix) {
    TempDir prefix;
    Command c;
    // Installs from the build tree into a temporary prefix, so the system's own directories are
    // not the target.
    c.argv = {"cmake", "--install", QD_BIN_DIR, "--prefix", prefix.path()};
    Result r = run(c, std::chrono::seconds(120));
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    for (const char* f :
         {"bin/Quend_master", "bin/Quend_negotiator", "bin/Quend_schedd", "bin/Quend_startd",
          "bin/Quend_kbdd", "bin/Quend_configurator", "bin/qdq", "bin/qdsubmit", "bin/qdckpt",
          "bin/qd_hfcr-checkpoint", "share/quend/nls/C/quend.cat", "share/doc/quend/cluster.md",
          "lib/systemd/system/Quend_master.service"}) {
        struct stat st {};
        EXPECT_EQ(0, stat(prefix.file(f).c_str(), &st)) << f;
    }
    struct stat master {};
    ASSERT_EQ(0, stat(prefix.file("bin/Quend_master").c_str(), &master));
    // The owner and the set-user-id bit are checked together, because the bit gives root's rights
    // only when root owns the file. Both need the installation to run as root.
    EXPECT_EQ(0u, master.st_uid);
    EXPECT_TRUE(master.st_mode & S_ISUID);
    std::ifstream unit(prefix.file("lib/systemd/system/Quend_master.service"));
    std::stringstream text;
    // A missing unit leaves the text empty, so both searches below fail.
    text << unit.rdbuf();
    // The search starts at bin/ because the prefix before it changes with each run; the newline
    // makes -f the last word of its line.
    EXPECT_NE(std::string::npos, text.str().find("bin/Quend_master -f\n")) << text.str();
    EXPECT_NE(std::string::npos, text.str().find("ExecReload=/bin/kill -HUP $MAINPID"))
        << text.str();
}
