#ifndef QD_TEST_MASTERCLUSTER_H
#define QD_TEST_MASTERCLUSTER_H

// A test cluster whose daemons a real Quend_master starts, as root.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "Harness.h"
#include "support/BuildSettings.h"

namespace qdtest {

struct DaemonSeen {
    pid_t pid = 0;
    std::vector<std::string> argv;
};

class MasterCluster : public Cluster {
  public:
    MasterCluster() {
        set("MASTER", program("Quend_master"));
        set("NEGOTIATOR", program("Quend_negotiator"));
        set("SCHEDD", program("Quend_schedd"));
        set("STARTD", program("Quend_startd"));
        set("KBDD", program("Quend_kbdd"));
        set("BIN", QD_BIN_DIR);
        set("SCHEDD_RUNS_HERE", "true");
        set("STARTD_RUNS_HERE", "true");
        set("NEGOTIATOR_INTERVAL", "1");
    }
    ~MasterCluster() {
        if (master_ && master_->running()) {
            master_->signal(SIGTERM);
            master_->wait(std::chrono::seconds(15));
        }
        // Whatever of this cluster is left (a test that failed half-way, a
        // master started by a command).
        for (pid_t m : masters())
            kill(m, SIGKILL);
        for (auto& [name, d] : daemons())
            kill(d.pid, SIGKILL);
    }

    // Starts the master (in the foreground unless args say otherwise).
    Child& startMaster(const std::vector<std::string>& args = {"-f", "-q"}) {
        Command c = command({program("Quend_master")});
        for (const std::string& a : args)
            c.argv.push_back(a);
        master_ = std::make_unique<Child>(c);
        return *master_;
    }
    Child& master() { return *master_; }
    // SIGTERM to the master; its result within the bound.
    Result stopMaster(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        master_->signal(SIGTERM);
        return master_->wait(timeout);
    }

    // The daemons of this cluster that run now, by argv[0]: the processes
    // given its communication directory.
    std::map<std::string, DaemonSeen> daemons() const {
        std::map<std::string, DaemonSeen> out;
        std::string comm = path("comm");
        DIR* d = opendir("/proc");
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::vector<std::string> argv = commandLine((pid_t)std::atoi(e->d_name));
            bool ours = false;
            for (const std::string& a : argv)
                ours = ours || a == comm;
            if (!ours || argv.empty()) continue;
            // A zombie keeps no command line; a process just forked shows
            // its parent's.
            out[argv[0]] = DaemonSeen{(pid_t)std::atoi(e->d_name), argv};
        }
        if (d) closedir(d);
        return out;
    }
    // Waits until exactly these daemons run (and serve where they listen).
    bool waitForDaemons(const std::vector<std::string>& names,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto seen = daemons();
            bool all = seen.size() == names.size();
            for (const std::string& n : names)
                all = all && seen.count(n);
            if (all) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits until the daemon named runs with a process id other than pid.
    pid_t waitForNewPid(const std::string& name, pid_t pid,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto seen = daemons();
            auto it = seen.find(name);
            if (it != seen.end() && it->second.pid != pid && it->second.argv.size() > 1)
                return it->second.pid;
            if (std::chrono::steady_clock::now() > deadline) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The masters of this cluster that run now, also those it did not start
    // itself: the Quend_master processes whose environment names its master
    // configuration.
    std::vector<pid_t> masters() const {
        std::vector<pid_t> out;
        std::string want = "QUEND_CONFIG=" + masterConfig();
        DIR* d = opendir("/proc");
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::string base = std::string("/proc/") + e->d_name;
            if (text(base + "/comm") != "Quend_master\n") continue;
            std::string env = text(base + "/environ");
            for (size_t i = 0; i < env.size();) {
                size_t j = env.find('\0', i);
                if (j == std::string::npos) j = env.size();
                if (env.compare(i, j - i, want) == 0) out.push_back((pid_t)std::atoi(e->d_name));
                i = j + 1;
            }
        }
        if (d) closedir(d);
        return out;
    }

    // The administrators' mail of this cluster, when no sendmail program
    // takes it (then "" with mailSpooled() false).
    static bool mailSpooled() { return access(QD_SENDMAIL_PATH, X_OK) != 0; }
    std::string mail() const { return log("MailSpool"); }
    bool waitForMail(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return waitForLog("MailSpool", text, timeout);
    }

  private:
    static std::string text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::unique_ptr<Child> master_;
};

} // namespace qdtest

#endif
