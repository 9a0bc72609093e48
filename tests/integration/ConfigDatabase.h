#ifndef QD_TEST_CONFIGDATABASE_H
#define QD_TEST_CONFIGDATABASE_H

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "../common/TempDir.h"
#include "Cluster.h"
#include "Harness.h"

namespace qdtest {

// The PostgreSQL server programs of this machine ("" when none are
// installed).
inline std::string postgresBin() {
    DIR* d = opendir("/usr/lib/postgresql");
    std::string best;
    if (!d) return best;
    while (dirent* e = readdir(d)) {
        std::string bin = std::string("/usr/lib/postgresql/") + e->d_name + "/bin";
        if (e->d_name[0] != '.' && access((bin + "/initdb").c_str(), X_OK) == 0 && bin > best)
            best = bin;
    }
    closedir(d);
    return best;
}

// A PostgreSQL server of the test's own in a directory of its own, on a
// free port of 127.0.0.1, with the superuser quend and no password. It
// refuses to run as root: it runs as postgres, or as nobody where the
// package made no such user. Stopped (and its files removed) at the end.
class PgServer {
  public:
    explicit PgServer(const std::string& bin) : bin_(bin) {
        struct passwd* pw = getpwnam("postgres");
        if (!pw) pw = getpwnam("nobody");
        if (!pw) throw std::runtime_error("no user to run the database server as");
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        if (chmod(dir_.path().c_str(), 0755) != 0 || chown(dir_.path().c_str(), uid_, gid_) != 0)
            throw std::runtime_error("cannot prepare " + dir_.path());
        port_ = Cluster::freePort();
        Result init = as_server({bin_ + "/initdb", "-D", data(), "-U", "quend", "--auth=trust",
                                 "--no-sync", "-E", "UTF8", "--locale=C"},
                                std::chrono::seconds(120));
        if (init.exit_code != 0) throw std::runtime_error("initdb: " + init.out + init.err);
        Result start = as_server({bin_ + "/pg_ctl", "-D", data(), "-w", "-t", "60", "-l",
                                  dir_.file("server.log"), "-o",
                                  "-p " + std::to_string(port_) + " -k " + dir_.path() +
                                      " -c listen_addresses=127.0.0.1 -c fsync=off",
                                  "start"},
                                 std::chrono::seconds(90));
        if (start.exit_code != 0)
            throw std::runtime_error("pg_ctl start: " + start.out + start.err);
        started_ = true;
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() {
        if (started_)
            as_server({bin_ + "/pg_ctl", "-D", data(), "-m", "immediate", "-w", "-t", "30", "stop"},
                      std::chrono::seconds(40));
    }
    int port() const { return port_; }

  private:
    std::string data() const { return dir_.file("data"); }
    Result as_server(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
        Command c;
        c.argv = argv;
        c.uid = uid_;
        c.gid = gid_;
        c.cwd = dir_.path();
        return run(c, timeout);
    }

    std::string bin_;
    TempDir dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    bool started_ = false;
};

// The data source of a test ("quendliteN" or "quendpgN"): SQLite in a file of
// its directory, or the database of a PostgreSQL server, named in the
// process's odbc.ini that ODBCINI names to this process and the programs it
// runs. The drivers keep what they read of a data source for the process,
// so each test's has a name of its own.
class ConfigDatabase {
  public:
    enum Kind { SQLITE, POSTGRES };
    ConfigDatabase(Kind kind, const TempDir& dir, const PgServer* pg)
        : dsn_((kind == SQLITE ? "quendlite" : "quendpg") + std::to_string(++made_)) {
        static TempDir process_dir;
        std::string ini = "[" + dsn_ + "]\n";
        if (kind == SQLITE)
            ini += "Driver = SQLite3\nDatabase = " + dir.file("config.db") + "\nTimeout = 10000\n";
        else
            ini += "Driver = PostgreSQL Unicode\nServername = 127.0.0.1\nPort = " +
                   std::to_string(pg->port()) + "\nDatabase = postgres\nUsername = quend\n";
        odbc_ini_ = process_dir.write("odbc.ini", ini);
        setenv("ODBCINI", odbc_ini_.c_str(), 1);
    }
    ~ConfigDatabase() { unsetenv("ODBCINI"); }
    const std::string& dsn() const { return dsn_; }

  private:
    static inline int made_ = 0;
    std::string dsn_;
    std::string odbc_ini_;
};

} // namespace qdtest

#endif
