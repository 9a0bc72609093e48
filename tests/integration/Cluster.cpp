/*
 * Runs a private cluster for integration tests: a temporary directory, its own ports, a
 * configuration made from a keyword map, and a munged with its own key. The constructor writes the
 * configuration and starts munged, so both are there before a daemon is started. Later changes go
 * into the map or the extra lines and rewrite the whole file. Commands and daemons find it through
 * the environment that env builds. The destructor stops the daemons first, then removes leftover
 * control groups, and ends munged last.
 */
#include "Cluster.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qdtest {

namespace {

// The constructor gives each of these a port of its own; port() and the daemons' configuration
// read them back from keywords_.
const char* PORT_KEYWORDS[] = {
    "MASTER_STREAM_PORT",       "MASTER_DGRAM_PORT",         "MASTER_CONFIG_PORT",
    "NEGOTIATOR_STREAM_PORT",   "NEGOTIATOR_COLLECTOR_PORT", "SCHEDD_STREAM_PORT",
    "SCHEDD_STATUS_PORT",       "STARTD_STREAM_PORT",        "STARTD_DGRAM_PORT",
    "RESOURCE_MGR_STREAM_PORT", "REGION_MGR_STREAM_PORT",
};

// Tries to bind the port on all local addresses and returns the number the kernel reports, or -1
// when it is taken. The socket is closed again, so the answer holds only for that moment; the
// caller's lock covers the time after it.
int bound_port(int type, int port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    int got = -1;
    socklen_t len = sizeof a;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
        got = ntohs(a.sin_port);
    close(fd);
    return got;
}

// A file that cannot be opened reads as an empty string, which lets waitForLog begin before a
// daemon has created its log.
std::string read_file(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

} // namespace

// Ports come from below the kernel's ephemeral range, so that no client
// connection of a test running beside this one takes a port between its
// choice and the daemon's bind; a lock on a file per port, held until this
// process ends, keeps two tests from choosing the same one.
int Cluster::freePort() {
    static std::mt19937 pick(std::random_device{}());
    // These descriptors are deliberately never closed, since closing one would drop its lock and
    // free the port for another test.
    static std::vector<int> held;
    std::string dir = std::string(QD_BIN_DIR) + "/test-ports";
    mkdir(dir.c_str(), 0700);
    std::uniform_int_distribution<int> range(15000, 32000);
    for (int tries = 0; tries < 1000; tries++) {
        int p = range(pick);
        std::string lock = dir + "/" + std::to_string(p);
        // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the
        // lock beyond this process.
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        // The lock is taken before the port is probed, so two tests cannot both find it free.
        // Stream and datagram are both tried, because the same number may serve either kind of
        // keyword.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || bound_port(SOCK_STREAM, p) != p ||
            bound_port(SOCK_DGRAM, p) != p) {
            close(fd);
            continue;
        }
        held.push_back(fd);
        return p;
    }
    throw std::runtime_error("no free port");
}

// Connects to the loopback address until something accepts. The test comes at the end of the loop,
// so even a zero timeout makes one attempt.
bool Cluster::waitForPort(int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Each attempt takes a new socket, as the state of one whose connect failed is not
        // specified.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        bool ok = fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0;
        if (fd >= 0) close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

Cluster::Cluster() {
    // The zeroed last byte is never passed to gethostname, so a name that was cut short is still
    // terminated.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    host_ = name;
    // mkdtemp makes the directory for its owner alone; this lets processes of other users reach
    // what lies in it.
    if (chmod(dir().c_str(), 0755) != 0) throw std::runtime_error("chmod " + dir());
    for (const char* d : {"log", "spool", "execute", "comm", "munge"})
        tmp_.mkdir(d);
    // mkdir's mode passes through the umask, so the world-writable sticky mode is set separately.
    chmod(path("comm").c_str(), 01777);

    // Ports chosen now; two keywords never share one.
    std::vector<int> taken;
    for (const char* k : PORT_KEYWORDS) {
        int p;
        do
            p = freePort();
        while (std::find(taken.begin(), taken.end(), p) != taken.end());
        taken.push_back(p);
        keywords_[k] = std::to_string(p);
    }
    keywords_["LOG"] = logDir();
    keywords_["SPOOL"] = path("spool");
    keywords_["EXECUTE"] = path("execute");
    keywords_["COMM"] = path("comm");
    keywords_["CENTRAL_MANAGER_LIST"] = host_;
    keywords_["QUEND_ADMIN"] = "root quend";
    keywords_["MUNGE_SOCKET"] = mungeSocket();
    keywords_["NEGOTIATOR_LOG"] = logDir() + "/NegotiatorLog";
    keywords_["MASTER_LOG"] = logDir() + "/MasterLog";
    tmp_.write("Quend.cfg", "QuendUserid = root\nQuendConfigFile = " + clusterConfig() + "\n");
    write();
    startMunged();
}

// The control groups a startd of the cluster made for its steps, which a
// startd that was killed leaves behind (empty once its steps have ended).
void Cluster::removeStepGroups(int port) {
    for (const char* h : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
        std::string base = std::string(h) + "/quend_startd." + std::to_string(port);
        if (DIR* d = opendir(base.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_type == DT_DIR && e->d_name[0] != '.')
                    rmdir((base + "/" + e->d_name).c_str());
            closedir(d);
            rmdir(base.c_str());
        }
    }
}

Cluster::~Cluster() {
    for (auto& d : daemons_)
        if (d->running()) stopDaemon(*d, std::chrono::seconds(5));
    // The Child objects go before the control groups are removed, as a group with a live process
    // in it cannot be.
    daemons_.clear();
    // port() throws for an unknown keyword, and an exception leaving a destructor would end the
    // test process, hence the count.
    if (keywords_.count("STARTD_STREAM_PORT")) removeStepGroups(port("STARTD_STREAM_PORT"));
    if (munged_) {
        munged_->signal(SIGTERM);
        munged_->wait(std::chrono::seconds(5));
        munged_.reset();
    }
}

// Replaces the file as a whole but signals no daemon. The extra lines come last, after the machine
// section.
void Cluster::write() const {
    std::string text = "# Written by the test cluster.\n";
    for (const auto& [k, v] : keywords_)
        text += k + " = " + v + "\n";
    text += "\n[machine " + host_ + "]\naddress = 127.0.0.1\n" + extra_;
    tmp_.write("Quend_config", text);
}

void Cluster::startMunged() {
    // A key of its own, readable by root only, as the service demands.
    std::string key = path("munge/munge.key");
    {
        int in = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        char buf[1024];
        bool ok = in >= 0 && read(in, buf, sizeof buf) == (ssize_t)sizeof buf;
        if (in >= 0) close(in);
        if (!ok) throw std::runtime_error("cannot read /dev/urandom");
        tmp_.write("munge/munge.key", std::string(buf, sizeof buf), 0400);
    }
    Command c;
    // The parent-death signal ends the service even when the test process
    // is killed before its destructors run.
    c.argv = {"/usr/bin/setpriv",
              "--pdeathsig",
              "TERM",
              "/usr/sbin/munged",
              "--foreground",
              "--force",
              "--socket=" + mungeSocket(),
              "--key-file=" + key,
              "--pid-file=" + path("munge/munged.pid"),
              "--log-file=" + path("munge/munged.log"),
              "--seed-file=" + path("munge/munged.seed"),
              "--num-threads=2"};
    munged_ = std::make_unique<Child>(c);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The socket's appearance is taken as the sign that munged is up. Should it exit early or take
    // over ten seconds, its error output and log go into the exception.
    while (!exists(mungeSocket())) {
        if (!munged_->running() || std::chrono::steady_clock::now() > deadline) {
            Result r = munged_->wait(std::chrono::seconds(1));
            throw std::runtime_error("munged did not start: " + r.err +
                                     read_file(path("munge/munged.log")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Meant for the port keywords: a value that does not start with a number, such as that of LOG,
// makes stoi throw.
int Cluster::port(const std::string& keyword) const {
    auto it = keywords_.find(keyword);
    if (it == keywords_.end()) throw std::runtime_error("no port " + keyword);
    return std::stoi(it->second);
}

void Cluster::set(const std::string& keyword, const std::string& value) {
    keywords_[keyword] = value;
    write();
}

// Nothing is put between the pieces of successive calls, so each should end with its own newline.
void Cluster::addLines(const std::string& lines) {
    extra_ += lines;
    write();
}

// Both clusters then use one munged and one key, so credentials made in one can be decoded in the
// other. The other cluster has to outlive this one's use of its socket.
void Cluster::useCredentialsOf(const Cluster& other) {
    keywords_["MUNGE_SOCKET"] = other.mungeSocket();
    write();
}

std::vector<std::string> Cluster::env() const {
    std::vector<std::string> e = defaultEnv();
    setEnv(e, "QUEND_CONFIG", masterConfig());
    return e;
}

Command Cluster::command(const std::vector<std::string>& argv) const {
    Command c;
    c.argv = argv;
    c.env = env();
    return c;
}

Result Cluster::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
    return qdtest::run(command(argv), timeout);
}

Child& Cluster::startDaemon(const std::string& name, int port) {
    Command c = command(
        {"/usr/bin/setpriv", "--pdeathsig", "KILL", program(name), "-f", "-c", path("comm")});
    // The vector holds pointers, so the reference returned stays valid when later daemons make it
    // grow.
    daemons_.push_back(std::make_unique<Child>(c));
    Child& d = *daemons_.back();
    // A port of zero or less means not to wait: the daemon may not be ready, or may already have
    // failed, on return.
    if (port <= 0) return d;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Short waits of 100 milliseconds let a daemon that died at its start be noticed long before
    // the ten seconds are over.
    while (!waitForPort(port, std::chrono::milliseconds(100))) {
        if (!d.running() || std::chrono::steady_clock::now() > deadline) {
            Result r = d.wait(std::chrono::seconds(1));
            throw std::runtime_error(name + " does not serve port " + std::to_string(port) + ": " +
                                     r.err);
        }
    }
    return d;
}

// The Child stays in daemons_; the destructor passes over it once it no longer runs.
Result Cluster::stopDaemon(Child& d, std::chrono::milliseconds timeout) {
    d.signal(SIGTERM);
    return d.wait(timeout);
}

std::string Cluster::log(const std::string& file) const {
    return read_file(logDir() + "/" + file);
}

// The whole file is searched each time, so text logged before the call counts as well. To wait for
// a repeated message, look for something that tells the new one apart.
bool Cluster::waitForLog(const std::string& file, const std::string& text,
                         std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (log(file).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace qdtest
