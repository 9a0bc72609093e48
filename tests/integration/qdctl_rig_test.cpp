// qdctl across the hosts of the multi-host rig, the other hosts reached
// through OpenSSH: every host runs an sshd with the rig's own host key and
// takes root's key of the rig; QD_RSH_COMMAND is /usr/bin/ssh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rig/Rig.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

typedef std::vector<std::string> Args;

Result run_here(const Args& argv) {
    Command c;
    c.argv = argv;
    return run(c);
}

void must(const Result& r, const std::string& what) {
    if (r.exit_code != 0) throw std::runtime_error(what + ": " + r.out + r.err);
}

std::string text_of(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    std::string s;
    char buf[4096];
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    if (f) std::fclose(f);
    return s;
}

// An sshd on every host of a rig and the remote shell's settings in each
// host's own /etc/ssh/ssh_config: the rig's host key, known to every host
// under each host's name and address, and a key of root's that every sshd
// takes. The sessions get the environment the rig's programs get. Ended
// with the object (the rig ends whatever the sessions started).
class RigSsh {
  public:
    explicit RigSsh(Rig& rig) : rig_(rig) {
        must(run_here({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "rig host", "-f",
                       dir_.file("host_key")}),
             "ssh-keygen");
        must(run_here({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "rig root", "-f",
                       dir_.file("id_ed25519")}),
             "ssh-keygen");
        dir_.write("authorized_keys", text_of(dir_.file("id_ed25519.pub")), 0600);
        std::string host_key = text_of(dir_.file("host_key.pub"));
        std::string known;
        for (size_t i = 0; i < rig.size(); i++)
            known += rig[i].name() + "," + rig[i].address() + " " + host_key;
        dir_.write("known_hosts", known);
        dir_.write("ssh_config", "Host *\n  User root\n  IdentityFile " + dir_.file("id_ed25519") +
                                     "\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                                     dir_.file("known_hosts") +
                                     "\n  GlobalKnownHostsFile /dev/null\n"
                                     "  StrictHostKeyChecking yes\n  BatchMode yes\n"
                                     "  ConnectTimeout 3\n  LogLevel ERROR\n");
        dir_.mkdir("empty");
        std::string env;
        for (const std::string& e : rig.env())
            env += " \"" + e + "\"";
        for (size_t i = 0; i < rig.size(); i++) {
            RigHost& h = rig[i];
            std::string cfg = dir_.write(
                "sshd_config." + h.name(),
                "Port 22\nListenAddress " + h.address() + "\nHostKey " + dir_.file("host_key") +
                    "\nAuthorizedKeysFile " + dir_.file("authorized_keys") + "\nPidFile " +
                    dir_.file("sshd." + h.name() + ".pid") +
                    "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                    "PrintMotd no\nSetEnv" +
                    env + "\n");
            must(h.run({"mount", "--bind", dir_.file("ssh_config"), "/etc/ssh/ssh_config"}),
                 "mount ssh_config");
            // sshd's directory for its unprivileged part, in a /run of the
            // host's own (the machine's is not touched).
            must(h.run({"mount", "-t", "tmpfs", "-o", "mode=0755", "rig-run", "/run"}),
                 "mount /run");
            must(h.run({"mkdir", "-m", "0755", "/run/sshd"}), "mkdir /run/sshd");
            struct stat st;
            if (stat("/root/.ssh", &st) == 0)
                must(h.run({"mount", "--bind", dir_.file("empty"), "/root/.ssh"}), "mount .ssh");
            sshd_.push_back(
                std::make_unique<Child>(h.command({"/usr/sbin/sshd", "-D", "-e", "-f", cfg})));
        }
        for (size_t i = 0; i < rig.size(); i++) {
            auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!rig[0].reaches(rig[i].address(), 22, 1s)) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("sshd of " + rig[i].name() + " does not listen");
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~RigSsh() {
        for (auto& s : sshd_) {
            s->signal(SIGTERM);
            s->wait(5s);
        }
        sshd_.clear();
    }

    // What the sshd of host i has logged.
    std::string log(size_t i) const { return sshd_.at(i)->err(); }

  private:
    Rig& rig_;
    TempDir dir_;
    std::vector<std::unique_ptr<Child>> sshd_;
};

const Args WORKERS = {"Quend_schedd", "Quend_startd"};

class QdctlRig : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<Rig>();
        rig_->set("QD_RSH_COMMAND", "/usr/bin/ssh");
        rig_->set("BIN", QD_BIN_DIR);
        ssh_ = std::make_unique<RigSsh>(*rig_);
    }
    void TearDown() override {
        ssh_.reset();
        rig_.reset();
    }
    // qdctl run on hosta.
    Result qdctl(const Args& words, std::chrono::milliseconds timeout = 60s) {
        Args argv = {program("qdctl")};
        argv.insert(argv.end(), words.begin(), words.end());
        return host(0).run(argv, timeout);
    }
    RigHost& host(size_t i) { return (*rig_)[i]; }
    std::string sent(const std::string& keyword, size_t i) {
        return "qdctl: Sent " + keyword + " command to host " + host(i).name() + "\n";
    }

    std::unique_ptr<Rig> rig_;
    std::unique_ptr<RigSsh> ssh_;
};

TEST_F(QdctlRig, StartVersionAndStopOnOtherHostsThroughSsh) {
    host(0).startMaster();
    ASSERT_TRUE(host(0).waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << host(0).log("MasterLog");

    // hostb's master, started there by qdrctl through ssh.
    Result start = qdctl({"-h", "hostb", "start"});
    EXPECT_EQ(0, start.exit_code) << start.out << start.err;
    ASSERT_TRUE(host(1).waitForDaemons(WORKERS, 30s)) << host(1).log("MasterLog") << start.err;
    EXPECT_NE(std::string::npos, start.out.find("Quend_master")) << start.out;
    EXPECT_FALSE(host(2).waitForDaemons(WORKERS, 100ms));
    // hosta logged in to hostb with the rig's key.
    EXPECT_NE(std::string::npos,
              ssh_->log(1).find("Accepted publickey for root from " + host(0).address()))
        << ssh_->log(1);

    // The versions of hostb's programs, listed there.
    Result version = qdctl({"-h", "hostb", "version"});
    EXPECT_EQ(0, version.exit_code) << version.err;
    EXPECT_NE(std::string::npos, version.out.find("Quend_schedd")) << version.out << version.err;

    // Every master of the cluster: hostc runs none and is reported; the
    // others stop.
    Result stop = qdctl({"-g", "stop"});
    EXPECT_EQ(1, stop.exit_code) << stop.out << stop.err;
    EXPECT_EQ(sent("stop", 0) + sent("stop", 1) +
                  "qdctl: 2512-183 Error occurred sending stop command to hostc\n",
              stop.out);
    for (size_t i = 0; i < 2; i++)
        EXPECT_TRUE(host(i).waitForDaemons({}, 30s)) << host(i).name();

    // qdctl's own words reach qdrctl there: quiet, and the startd drained.
    start = qdctl({"-h", "hostb", "-q", "start", "drained"});
    EXPECT_EQ(0, start.exit_code) << start.err;
    EXPECT_EQ("", start.out);
    ASSERT_TRUE(host(1).waitForDaemons(WORKERS, 30s)) << host(1).log("MasterLog") << start.err;
    EXPECT_TRUE(host(1).waitForLog("StartdLog", "Started drained.", 20s))
        << host(1).log("StartdLog");
}

TEST_F(QdctlRig, AnUnreachableHostDoesNotKeepTheOthersFromBeingServed) {
    host(2).cutNetwork();
    Result start = qdctl({"-g", "start"}, 90s);
    EXPECT_EQ(0, start.exit_code) << start.out << start.err;
    EXPECT_TRUE(host(0).waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << host(0).log("MasterLog");
    EXPECT_TRUE(host(1).waitForDaemons(WORKERS, 30s)) << host(1).log("MasterLog");
    EXPECT_TRUE(host(2).waitForDaemons({}, 100ms));

    Result stop = qdctl({"-g", "stop"}, 90s);
    EXPECT_EQ(1, stop.exit_code) << stop.out << stop.err;
    EXPECT_EQ(sent("stop", 0) + sent("stop", 1) +
                  "qdctl: 2512-183 Error occurred sending stop command to hostc\n",
              stop.out);
    for (size_t i = 0; i < 2; i++)
        EXPECT_TRUE(host(i).waitForDaemons({}, 30s)) << host(i).name();
    EXPECT_EQ(std::string::npos, ssh_->log(2).find("Accepted")) << ssh_->log(2);
    host(2).restoreNetwork();
}

} // namespace
