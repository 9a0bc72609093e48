// The master's watch of a file system of the test's own (a small tmpfs that
// holds the execute directory): filling it past the notify, suspend and
// terminate levels, and emptying it below them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MasterCluster.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// A tmpfs of 8 MiB at dir for the life of the object.
class SmallFs {
  public:
    explicit SmallFs(const std::string& dir) : dir_(dir) {
        mkdir(dir.c_str(), 0755);
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8m,mode=0755") == 0;
    }
    ~SmallFs() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Makes the file fill hold mib MiB (0: removes it).
    void fill(int mib) {
        std::string f = dir_ + "/fill";
        unlink(f.c_str());
        if (mib == 0) return;
        int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<char> block(1 << 20, 'x');
        for (int i = 0; i < mib; i++)
            if (write(fd, block.data(), block.size()) != (ssize_t)block.size()) break;
        close(fd);
    }

  private:
    std::string dir_;
    bool mounted_ = false;
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

TEST(MasterFsMonitor, ThresholdsMailSuspendRecoverAndTerminate) {
    if (!MasterCluster::mailSpooled()) GTEST_SKIP() << "a sendmail program takes the mail here";
    MasterCluster c;
    SmallFs fs(c.path("execute"));
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    c.set("FS_MONITOR_INTERVAL", "1");
    c.set("FREE_SPACE_NOTIFY", "6MB 7MB");
    c.set("FREE_SPACE_SUSPEND", "4MB 5MB");
    c.set("FREE_SPACE_TERMINATE", "2MB 3MB");
    // Past the notify and suspend levels from the start: the first check
    // acts at once.
    fs.fill(5);
    c.startMaster();
    ASSERT_TRUE(c.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << c.log("MasterLog");
    ASSERT_TRUE(c.waitForMail("Subject: Quendar suspended")) << c.log("MasterLog");
    std::string mail = c.mail();
    EXPECT_NE(std::string::npos, mail.find("Subject: File System Size Low")) << mail;
    EXPECT_NE(std::string::npos,
              mail.find("File System Size has fallen below the specified lower Suspend "
                        "threshhold of 4.000 MB\nit is currently at "))
        << mail;
    EXPECT_NE(std::string::npos, mail.find("Directory(ies) =" + c.path("execute"))) << mail;
    EXPECT_NE(std::string::npos, mail.find("\nStartd is being drained")) << mail;
    EXPECT_EQ(std::string::npos, mail.find("Schedd is being drained")) << mail;
    EXPECT_EQ(0, count(mail, "Quendar terminated"));
    EXPECT_TRUE(c.waitForLog("StartdLog", "Drained: no step is taken")) << c.log("MasterLog");

    // Between the marks nothing changes; above the high marks it recovers
    // at the next check, a minute later.
    fs.fill(0);
    ASSERT_TRUE(c.waitForMail("Subject: Quendar resumed", 90s)) << c.log("MasterLog");
    EXPECT_TRUE(c.waitForMail("Subject: Filesystem Space recovered"));
    EXPECT_TRUE(c.waitForLog("StartdLog", "Resumed: steps are taken again"));
    mail = c.mail();
    EXPECT_NE(std::string::npos, mail.find("has risen above the upper Suspend threshhold of "
                                           "5.000 MB"))
        << mail;
    EXPECT_NE(std::string::npos, mail.find("\nStartd is being resumed")) << mail;
    EXPECT_EQ(1, count(mail, "Subject: Quendar suspended"));

    // Past the terminate level: a new parameter load checks at once.
    fs.fill(7);
    c.master().signal(SIGHUP);
    Result r = c.master().wait(30s);
    EXPECT_FALSE(r.timed_out) << c.log("MasterLog");
    EXPECT_EQ(0, r.exit_code);
    EXPECT_TRUE(c.daemons().empty());
    mail = c.mail();
    EXPECT_NE(std::string::npos, mail.find("Subject: Quendar terminated")) << mail;
    EXPECT_NE(std::string::npos, mail.find("Quendar is being terminated because Filesystem ID = "))
        << mail;
    EXPECT_NE(std::string::npos, c.log("MasterLog")
                                     .find("has fallen below the specified lower "
                                           "Terminate threshhold of 2.000 MB"));
}

} // namespace
