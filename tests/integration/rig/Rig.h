#ifndef QD_TEST_RIG_H
#define QD_TEST_RIG_H

// Several hosts of one cluster on this machine, as root. Each host has its
// own network, UTS, IPC and mount namespace: its own host name, an address
// of the rig's private subnet on a veth whose other end sits on a bridge in
// a network namespace of the rig's own (nothing reaches the machine's
// network), the rig's hosts file over /etc/hosts, and its own directory
// (master configuration file, log, spool, execute, communication and MUNGE
// directories) mounted at one common path, as every machine of a real
// cluster has its own file system under the same names. The cluster
// configuration file and the shared directory are seen by every host.
//
// Everything the rig starts (the munged of each host, the masters, what
// they start) is ended when the object ends, also when a test fails; the
// namespaces go with the last process and descriptor in them.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../common/TempDir.h"
#include "../Harness.h"

namespace qdtest {

class Rig;

class RigHost {
  public:
    RigHost(const RigHost&) = delete;
    RigHost& operator=(const RigHost&) = delete;
    ~RigHost();

    const std::string& name() const { return name_; }
    const std::string& address() const { return address_; }
    // The host's own directory as this (the test's) process sees it, and a
    // file below it.
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string log(const std::string& file) const;
    bool waitForLog(const std::string& file, const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int startdPort() const { return startd_port_; }

    // A command that runs inside this host with the cluster's environment.
    Command command(const std::vector<std::string>& argv) const;
    Result run(const std::vector<std::string>& argv,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The host's master (in the foreground); it ends when the test ends.
    Child& startMaster(const std::vector<std::string>& args = {"-f", "-q"});
    bool masterRunning() const;
    // SIGTERM and its end within timeout (the master stops its daemons).
    Result stopMaster(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The master killed with SIGKILL; its daemons keep running.
    void killMaster();
    // A signal to the master (SIGHUP, SIGINT).
    void signalMaster(int sig);
    // Every program of the host but its MUNGE service killed with SIGKILL,
    // as when the machine fails; true when none is left within the bound.
    bool killAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The host's cable pulled and put back: its end on the bridge goes
    // down (the host keeps its address and sees no error at once).
    void cutNetwork();
    void restoreNetwork();
    // True when a TCP connection from this host to address:port is
    // answered (taken or refused) within timeout.
    bool reaches(const std::string& address, int port,
                 std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;

    // The daemons of the cluster that run on this host, by argv[0], with
    // their process ids and argument vectors.
    std::map<std::string, std::vector<std::string>> daemons() const;
    std::map<std::string, pid_t> daemonPids() const;
    // Waits until these daemons (argv[0] as the master gives it:
    // "Quend_schedd") run.
    bool waitForDaemons(const std::vector<std::string>& names,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    friend class Rig;
    RigHost(const Rig& rig, std::string name, int index);
    void create();
    void startMunged(const std::string& key);
    // The processes that run in this host's namespaces.
    std::vector<pid_t> processes() const;

    const Rig& rig_;
    std::string name_, address_, dir_, link_;
    int startd_port_ = 0;
    std::vector<int> ns_; // ipc, uts, net, mnt
    ino_t mnt_ino_ = 0;
    std::unique_ptr<Child> munged_, master_;
};

class Rig {
  public:
    // The hosts, by name (default hosta, hostb, hostc); the first is the
    // central manager until the test sets CENTRAL_MANAGER_LIST.
    explicit Rig(const std::vector<std::string>& names = {"hosta", "hostb", "hostc"});
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig();

    size_t size() const { return hosts_.size(); }
    RigHost& operator[](size_t i) { return *hosts_.at(i); }
    RigHost& host(const std::string& name);

    const std::string& dir() const { return tmp_.path(); }
    // Where each host sees its own directory.
    std::string local() const { return tmp_.file("local"); }
    // A directory every host reaches (as a shared file system).
    std::string shared() const { return tmp_.file("shared"); }
    std::string clusterConfig() const { return tmp_.file("Quend_config"); }
    int port(const std::string& keyword) const;

    // Sets a global keyword of the cluster configuration and rewrites it
    // (the masters take it at their next reconfiguration).
    void set(const std::string& keyword, const std::string& value);
    // Lines appended after the machine stanzas.
    void addLines(const std::string& lines);
    // The host gets no machine stanza: a machine outside the cluster (with
    // the cluster's MUNGE key all the same).
    void leaveOut(const std::string& name);

    // Starts every host's master.
    void startMasters();
    // The environment of the programs inside a host.
    std::vector<std::string> env() const;

    static const char* SUBNET; // the first three octets of the hosts' addresses

  private:
    friend class RigHost;
    void write() const;
    // Runs a program within the namespaces given; throws when it fails.
    static void must(const std::vector<std::string>& argv, const std::vector<int>& namespaces);

    TempDir tmp_;
    std::map<std::string, std::string> keywords_;
    std::string extra_;
    std::vector<std::string> left_out_;
    int switch_ns_ = -1;
    std::vector<std::unique_ptr<RigHost>> hosts_;
};

} // namespace qdtest

#endif
