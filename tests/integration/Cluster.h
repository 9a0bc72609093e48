#ifndef QD_TEST_CLUSTER_H
#define QD_TEST_CLUSTER_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "Harness.h"

namespace qdtest {

// A whole cluster on this machine in a private directory (mode 0755, so
// that other users can reach it): the master configuration named by
// QUEND_CONFIG, the cluster configuration with free ports chosen now, log,
// spool and execute directories, and a credential service of its own. The
// local host is the central manager and the only machine; root and quend
// are its administrators. Daemons started here, and the credential service,
// are ended and reaped when the object ends (bounded waits, also when a test
// fails).
class Cluster {
  public:
    Cluster();
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;
    ~Cluster();

    const std::string& dir() const { return tmp_.path(); }
    std::string path(const std::string& name) const { return tmp_.file(name); }
    std::string masterConfig() const { return path("Quend.cfg"); }
    std::string clusterConfig() const { return path("Quend_config"); }
    std::string mungeSocket() const { return path("munge/munge.socket"); }
    std::string logDir() const { return path("log"); }
    const std::string& hostName() const { return host_; }

    // The port of a port keyword ("NEGOTIATOR_STREAM_PORT", ...).
    int port(const std::string& keyword) const;
    // Sets a global keyword of the cluster configuration and rewrites it.
    void set(const std::string& keyword, const std::string& value);
    // Lines appended after the stanzas (further stanzas).
    void addLines(const std::string& lines);
    // Takes the credential service of other for its own, as the clusters
    // of a multicluster share one.
    void useCredentialsOf(const Cluster& other);

    // The programs' environment: the harness's, with QUEND_CONFIG.
    std::vector<std::string> env() const;
    // A command with that environment.
    Command command(const std::vector<std::string>& argv) const;
    // Runs a command to its end.
    Result run(const std::vector<std::string>& argv,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;

    // Starts a daemon with the argument vector the master gives it
    // (name, "-f", "-c", communication directory) and waits until it serves
    // port (when port > 0). Throws when it ends or does not listen in time.
    Child& startDaemon(const std::string& name, int port = 0);
    // SIGTERM, then the end within timeout (SIGKILL past it).
    Result stopDaemon(Child& daemon, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The text of a file of the log directory ("" when absent).
    std::string log(const std::string& file) const;
    // Waits until the log file holds text; false after timeout.
    bool waitForLog(const std::string& file, const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // A TCP and UDP port that nothing uses now.
    static int freePort();
    // True once a TCP connection to 127.0.0.1:port succeeds, within timeout.
    static bool waitForPort(int port, std::chrono::milliseconds timeout);
    // Removes the control groups that a startd serving port left behind.
    static void removeStepGroups(int port);

  private:
    void write() const;
    void startMunged();

    TempDir tmp_;
    std::string host_;
    std::map<std::string, std::string> keywords_;
    std::string extra_;
    std::unique_ptr<Child> munged_;
    std::vector<std::unique_ptr<Child>> daemons_;
};

} // namespace qdtest

#endif
