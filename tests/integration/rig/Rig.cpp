/*
 * Builds a small cluster on one machine: each host is a set of network, mount, host name and IPC
 * namespaces, joined by a veth pair to a bridge that sits in a network namespace of its own. The
 * Rig constructor picks the ports, creates the hosts, writes the configuration they share and
 * starts a MUNGE service in each; the masters start only when a test asks. A host's directory is
 * bound over one common path, so the same configuration text leads each host to its own files.
 * There are no PID namespaces, so a host's processes are found by scanning /proc for its mount
 * namespace.
 */
#include "rig/Rig.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Cluster.h"

namespace qdtest {

// The host at index i gets the address SUBNET.(i + 1), so the first of the names is 10.213.0.1.
const char* Rig::SUBNET = "10.213.0";

namespace {

// Each gets one port for the whole cluster: the hosts have separate network namespaces, so all can
// listen on the same number. STARTD_STREAM_PORT is not among them, as it differs from host to host
// and is written per machine.
const char* PORT_KEYWORDS[] = {
    "MASTER_STREAM_PORT",     "MASTER_DGRAM_PORT",         "MASTER_CONFIG_PORT",
    "NEGOTIATOR_STREAM_PORT", "NEGOTIATOR_COLLECTOR_PORT", "SCHEDD_STREAM_PORT",
    "SCHEDD_STATUS_PORT",     "STARTD_DGRAM_PORT",
};

// A file that cannot be opened reads as empty, so waitForLog() can poll a log that does not exist
// yet.
std::string read_file(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the reason from errno, so nothing that may change errno should come between the failed
// call and this one.
std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// What a namespace's child does, before it only waits for the parent to
// let it go: async-signal-safe calls only (the test may run threads).
struct NamespaceSetup {
    // The strings are borrowed and must live until the NamespaceHolder constructor returns; the
    // child has used them by then. The three mount fields matter only with CLONE_NEWNS, and a null
    // host_name leaves the name alone.
    int flags = 0;
    const char* host_name = nullptr;
    const char* own_dir = nullptr; // bound over mount_point
    const char* mount_point = nullptr;
    const char* hosts_file = nullptr; // bound over /etc/hosts
};

// Sends one int through report, 0 or the errno of the first step that failed, then blocks on go.
// After a failure it waits just the same, so the parent ends it in one way in both cases.
[[noreturn]] void namespace_child(const NamespaceSetup& s, int report, int go) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int e = 0;
    if (unshare(s.flags) != 0)
        e = errno;
    else if (s.flags & CLONE_NEWNS) {
        // Nothing mounted here reaches the machine's own namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(s.own_dir, s.mount_point, nullptr, MS_BIND, nullptr) != 0 ||
            mount(s.hosts_file, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            e = errno;
    }
    // Skipped after an earlier error: if unshare() had failed, this would rename the machine
    // itself. For the same reason a host_name needs CLONE_NEWUTS among the flags.
    if (!e && s.host_name && sethostname(s.host_name, std::strlen(s.host_name)) != 0) e = errno;
    if (write(report, &e, sizeof e) < 0) _exit(1);
    char c;
    // Nothing is ever written to this pipe. The read returns 0 once the parent closes its end, and
    // only an interrupted read is repeated.
    while (read(go, &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

// A process in new namespaces, kept until release(): its namespaces stay
// reachable through the descriptors opened meanwhile.
class NamespaceHolder {
  public:
    // Returns only after the child has reported success, so open() finds the finished namespaces
    // and not those the child was forked with.
    explicit NamespaceHolder(const NamespaceSetup& s) {
        int report[2], go[2];
        if (pipe2(report, O_CLOEXEC) != 0) throw failure("pipe2");
        if (pipe2(go, O_CLOEXEC) != 0) {
            close(report[0]);
            close(report[1]);
            throw failure("pipe2");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            close(go[1]); // so that the parent's close is an end of file here
            namespace_child(s, report[1], go[0]);
        }
        // With the parent's copy of the write end closed, a child that dies before reporting gives
        // an end of file below instead of a read that blocks forever.
        close(report[1]);
        close(go[0]);
        go_ = go[1];
        if (pid_ < 0) {
            close(report[0]);
            throw failure("fork");
        }
        int e = -1;
        ssize_t n;
        do
            n = read(report[0], &e, sizeof e);
        while (n < 0 && errno == EINTR);
        close(report[0]);
        // A short read means that the child died without a report, which becomes EIO. The
        // destructor does not run when a constructor throws, so the child is reaped here, and
        // errno is set after that because release() may change it.
        if (n != sizeof e || e != 0) {
            release();
            errno = n == sizeof e ? e : EIO;
            throw failure("cannot make the namespaces of a rig host");
        }
    }
    ~NamespaceHolder() { release(); }
    pid_t pid() const { return pid_; }
    // The kind is a name under /proc/<pid>/ns, such as "net". The caller owns the descriptor,
    // which keeps the namespace alive after the child has gone; it must be opened before
    // release().
    int open(const char* kind) const {
        std::string p = "/proc/" + std::to_string(pid_) + "/ns/" + kind;
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw failure(p);
        return fd;
    }
    // The pipe is closed before the wait, since the child exits only on that end of file; the
    // other way round both would wait for each other. A second call does nothing.
    void release() {
        if (go_ >= 0) close(go_);
        go_ = -1;
        if (pid_ > 0)
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
};

// Returns 0 on failure, which processes() takes as a host without a mount namespace.
ino_t inode_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

} // namespace

// --- Rig -----------------------------------------------------------------

void Rig::must(const std::vector<std::string>& argv, const std::vector<int>& namespaces) {
    Command c;
    c.argv = argv;
    c.namespaces = namespaces;
    Result r = qdtest::run(c, std::chrono::seconds(10));
    if (r.exit_code != 0) {
        std::string line;
        for (const std::string& a : argv)
            line += a + " ";
        throw std::runtime_error("rig: " + line + "failed: " + r.err);
    }
}

Rig::Rig(const std::vector<std::string>& names) {
    // The limit keeps index + 1 a valid last part of an address in the /24 network.
    if (names.empty() || names.size() > 200) throw std::runtime_error("rig: 1 to 200 hosts");
    if (chmod(dir().c_str(), 0755) != 0) throw failure("chmod " + dir());
    for (const char* d : {"hosts", "local", "shared"})
        tmp_.mkdir(d);

    std::string hosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n";
    for (size_t i = 0; i < names.size(); i++)
        hosts += std::string(SUBNET) + "." + std::to_string(i + 1) + "\t" + names[i] + "\n";
    tmp_.write("etc-hosts", hosts);

    // Nothing holds a port between the calls, so freePort() may give the same number again; those
    // already handed out are drawn anew.
    std::vector<int> taken;
    for (const char* k : PORT_KEYWORDS) {
        int p;
        do
            p = Cluster::freePort();
        while (std::find(taken.begin(), taken.end(), p) != taken.end());
        taken.push_back(p);
        keywords_[k] = std::to_string(p);
    }
    // This is the common mount point, not a directory of one host: inside a host the paths below
    // lead to that host's own log, spool and so on.
    std::string local = this->local();
    keywords_["LOG"] = local + "/log";
    keywords_["SPOOL"] = local + "/spool";
    keywords_["EXECUTE"] = local + "/execute";
    keywords_["COMM"] = local + "/comm";
    keywords_["MUNGE_SOCKET"] = local + "/munge/munge.socket";
    keywords_["NEGOTIATOR_LOG"] = local + "/log/NegotiatorLog";
    keywords_["MASTER_LOG"] = local + "/log/MasterLog";
    // The first name given is the central manager.
    keywords_["CENTRAL_MANAGER_LIST"] = names[0];
    keywords_["QUEND_ADMIN"] = "root quend";
    keywords_["MASTER"] = program("Quend_master");
    keywords_["NEGOTIATOR"] = program("Quend_negotiator");
    keywords_["SCHEDD"] = program("Quend_schedd");
    keywords_["STARTD"] = program("Quend_startd");
    keywords_["KBDD"] = program("Quend_kbdd");
    keywords_["BIN"] = QD_BIN_DIR;
    keywords_["SCHEDD_RUNS_HERE"] = "true";
    keywords_["STARTD_RUNS_HERE"] = "true";
    keywords_["NEGOTIATOR_INTERVAL"] = "1";

    // The bridge, in a network namespace of its own.
    {
        NamespaceSetup s;
        s.flags = CLONE_NEWNET;
        // The holder's child ends with this block; from then on the descriptor in switch_ns_ is
        // what keeps the bridge's namespace.
        NamespaceHolder h(s);
        switch_ns_ = h.open("net");
    }
    try {
        must({"ip", "link", "add", "br0", "type", "bridge"}, {switch_ns_});
        must({"ip", "link", "set", "br0", "up"}, {switch_ns_});

        // One key for the whole cluster.
        std::string key;
        {
            int in = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            char buf[1024];
            bool ok = in >= 0 && read(in, buf, sizeof buf) == (ssize_t)sizeof buf;
            if (in >= 0) close(in);
            if (!ok) throw std::runtime_error("cannot read /dev/urandom");
            key.assign(buf, sizeof buf);
        }
        for (size_t i = 0; i < names.size(); i++) {
            // Stored before create() runs, so that a host that fails halfway is still in hosts_
            // and its destructor cleans up what it had made.
            hosts_.push_back(std::unique_ptr<RigHost>(new RigHost(*this, names[i], (int)i)));
            hosts_.back()->create();
        }
        // Comes after the loop because the file has a section with address and port for every
        // host.
        write();
        for (auto& h : hosts_)
            h->startMunged(key);
    } catch (...) {
        // The Rig destructor does not run when its constructor throws, so the hosts and the
        // bridge's namespace are given up here.
        hosts_.clear();
        close(switch_ns_);
        throw;
    }
}

Rig::~Rig() {
    for (auto& h : hosts_)
        if (h->masterRunning()) h->master_->signal(SIGTERM);
    // One bound for all: the masters stop side by side.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each wait gets what is left of the 20 seconds: if the first master takes 15, the second has
    // 5, and past the deadline the wait is 0. Whatever still runs is killed by the host
    // destructors below.
    for (auto& h : hosts_)
        if (h->master_)
            h->master_->wait(std::max(std::chrono::milliseconds(0),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())));
    hosts_.clear();
    if (switch_ns_ >= 0) close(switch_ns_);
}

RigHost& Rig::host(const std::string& name) {
    for (auto& h : hosts_)
        if (h->name() == name) return *h;
    throw std::runtime_error("rig: no host " + name);
}

// Works for a keyword with a numeric value; with other text std::stoi throws. A startd's stream
// port is not kept here but comes from RigHost::startdPort().
int Rig::port(const std::string& keyword) const {
    auto it = keywords_.find(keyword);
    if (it == keywords_.end()) throw std::runtime_error("rig: no port " + keyword);
    return std::stoi(it->second);
}

// Only the file changes. No running daemon is told, so a test has to make it read the
// configuration again.
void Rig::set(const std::string& keyword, const std::string& value) {
    keywords_[keyword] = value;
    write();
}

// The text is added as it stands after the machine sections, so it must bring its own line ends.
void Rig::addLines(const std::string& lines) {
    extra_ += lines;
    write();
}

// Drops only the machine section from the configuration. The host itself, its processes and its
// line in the hosts file stay.
void Rig::leaveOut(const std::string& name) {
    left_out_.push_back(name);
    write();
}

void Rig::write() const {
    std::string text = "# Written by the test rig.\n";
    for (const auto& [k, v] : keywords_)
        text += k + " = " + v + "\n";
    for (const auto& h : hosts_)
        if (std::find(left_out_.begin(), left_out_.end(), h->name()) == left_out_.end())
            text += "\n[machine " + h->name() + "]\naddress = " + h->address() +
                    "\nSTARTD_STREAM_PORT = " + std::to_string(h->startdPort()) + "\n";
    text += extra_;
    // Renamed into place, so that a host never reads half a file.
    std::string next = clusterConfig() + ".new";
    // This name and next must mean the same file, so clusterConfig() has to be Quend_config in the
    // rig's directory.
    tmp_.write("Quend_config.new", text);
    if (rename(next.c_str(), clusterConfig().c_str()) != 0) throw failure("rename");
}

void Rig::startMasters() {
    for (auto& h : hosts_)
        h->startMaster();
}

// The path is the same for every host, but the bind mount makes it the Quend.cfg of the host the
// command runs in.
std::vector<std::string> Rig::env() const {
    std::vector<std::string> e = defaultEnv();
    setEnv(e, "QUEND_CONFIG", local() + "/Quend.cfg");
    return e;
}

// --- RigHost -------------------------------------------------------------

RigHost::RigHost(const Rig& rig, std::string name, int index)
    : rig_(rig), name_(std::move(name)),
      address_(std::string(Rig::SUBNET) + "." + std::to_string(index + 1)),
      dir_(rig.tmp_.file("hosts/" + name_)), link_("h" + std::to_string(index)) {
    // The startd's control groups are named after its port: one per host.
    startd_port_ = Cluster::freePort();
}

void RigHost::create() {
    rig_.tmp_.mkdir("hosts/" + name_);
    for (const char* d : {"log", "spool", "execute", "comm", "munge"})
        rig_.tmp_.mkdir("hosts/" + name_ + "/" + d);
    // As with /tmp, any user may create files here, but the sticky bit keeps users from removing
    // those of others.
    chmod(path("comm").c_str(), 01777);
    rig_.tmp_.write("hosts/" + name_ + "/Quend.cfg",
                    "QuendUserid = root\nQuendConfigFile = " + rig_.clusterConfig() + "\n");

    // Named variables, because the setup below keeps pointers into them until the namespaces are
    // made.
    std::string local = rig_.local(), hosts = rig_.tmp_.file("etc-hosts");
    NamespaceSetup s;
    s.flags = CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS | CLONE_NEWIPC;
    s.host_name = name_.c_str();
    s.own_dir = dir_.c_str();
    s.mount_point = local.c_str();
    s.hosts_file = hosts.c_str();
    NamespaceHolder h(s);
    // The order is relied on elsewhere: ns_[2] is the network namespace and ns_[3] the mount
    // namespace.
    for (const char* kind : {"ipc", "uts", "net", "mnt"})
        ns_.push_back(h.open(kind));
    mnt_ino_ = inode_of(ns_[3]);

    int sw = rig_.switch_ns_, net = ns_[2];
    // The pair is made in the bridge's namespace, with the far end placed straight into the host's
    // as eth0. It is addressed by the pid of the holder's child, so h must still be alive here.
    Rig::must({"ip", "link", "add", link_, "type", "veth", "peer", "name", "eth0", "netns",
               std::to_string(h.pid())},
              {sw});
    Rig::must({"ip", "link", "set", link_, "master", "br0", "up"}, {sw});
    Rig::must({"ip", "link", "set", "lo", "up"}, {net});
    Rig::must({"ip", "addr", "add", address_ + "/24", "dev", "eth0"}, {net});
    Rig::must({"ip", "link", "set", "eth0", "up"}, {net});
}

void RigHost::startMunged(const std::string& key) {
    rig_.tmp_.write("hosts/" + name_ + "/munge/munge.key", key, 0400);
    std::string m = rig_.local() + "/munge";
    Command c;
    c.namespaces = ns_;
    // setpriv replaces itself with munged, and --foreground keeps munged from forking away, so the
    // Child's pid is that of munged; killAll() relies on this to spare it. The death signal stops
    // the service if the test process dies.
    c.argv = {"/usr/bin/setpriv",
              "--pdeathsig",
              "TERM",
              "/usr/sbin/munged",
              "--foreground",
              "--force",
              "--socket=" + m + "/munge.socket",
              "--key-file=" + m + "/munge.key",
              "--pid-file=" + m + "/munged.pid",
              "--log-file=" + m + "/munged.log",
              "--seed-file=" + m + "/munged.seed",
              "--num-threads=2"};
    munged_ = std::make_unique<Child>(c);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st;
    // Looks from outside at the socket that munged makes under the common path in its own mount
    // namespace. It gives up when munged has ended or after 10 seconds, with its error output and
    // log in the message.
    while (stat(path("munge/munge.socket").c_str(), &st) != 0) {
        if (!munged_->running() || std::chrono::steady_clock::now() > deadline) {
            Result r = munged_->wait(std::chrono::seconds(1));
            throw std::runtime_error("munged of " + name_ + " did not start: " + r.err +
                                     read_file(path("munge/munged.log")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

RigHost::~RigHost() {
    // What the master left (or a master that was killed): every process of
    // the host, the MUNGE service last.
    killAll();
    master_.reset();
    if (munged_) {
        munged_->signal(SIGTERM);
        munged_->wait(std::chrono::seconds(5));
        munged_.reset();
    }
    for (pid_t p : processes())
        kill(p, SIGKILL);
    // Comes after the kills, because a control group that still has processes cannot be removed.
    if (startd_port_) Cluster::removeStepGroups(startd_port_);
    for (int fd : ns_)
        close(fd);
}

// A process belongs to the host if its /proc/<pid>/ns/mnt link names the host's mount namespace:
// for inode 4026532281 the link reads mnt:[4026532281]. Children inherit the namespace, so daemons
// that detached from their master are found too.
std::vector<pid_t> RigHost::processes() const {
    std::vector<pid_t> out;
    // Before create() has got as far as the mount namespace there is nothing to compare with, so
    // the list is empty.
    if (!mnt_ino_) return out;
    std::string want = "mnt:[" + std::to_string(mnt_ino_) + "]";
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char link[64] = {};
        std::string p = std::string("/proc/") + e->d_name + "/ns/mnt";
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        // A process that ended since readdir() named it has no link to read and is passed over.
        if (n > 0 && want == std::string(link, (size_t)n)) out.push_back(std::atoi(e->d_name));
    }
    if (d) closedir(d);
    return out;
}

std::string RigHost::log(const std::string& file) const {
    return read_file(path("log/" + file));
}

// The whole log is searched each time, so text written before the call counts as well. It is read
// at least once, even with a timeout of zero.
bool RigHost::waitForLog(const std::string& file, const std::string& text,
                         std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (log(file).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Command RigHost::command(const std::vector<std::string>& argv) const {
    Command c;
    c.argv = argv;
    c.env = rig_.env();
    c.namespaces = ns_;
    return c;
}

Result RigHost::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
    return qdtest::run(command(argv), timeout);
}

// The Child returned belongs to the host and is replaced by the next start, so a reference must
// not be kept beyond that.
Child& RigHost::startMaster(const std::vector<std::string>& args) {
    if (masterRunning()) throw std::runtime_error("rig: the master of " + name_ + " runs");
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--pdeathsig", "TERM",
                                     program("Quend_master")};
    argv.insert(argv.end(), args.begin(), args.end());
    master_ = std::make_unique<Child>(command(argv));
    return *master_;
}

bool RigHost::masterRunning() const {
    return master_ && master_->running();
}

Result RigHost::stopMaster(std::chrono::milliseconds timeout) {
    if (!master_) return Result{};
    master_->signal(SIGTERM);
    return master_->wait(timeout);
}

void RigHost::signalMaster(int sig) {
    if (master_) master_->signal(sig);
}

// Kills the master alone, without a chance to stop its daemons; killAll() takes those too.
void RigHost::killMaster() {
    if (!master_) return;
    master_->signal(SIGKILL);
    master_->wait(std::chrono::seconds(5));
}

// Scans again after each round of kills, as a process may have forked in between, and returns true
// only when a scan finds nothing but munged. If munged does not run its pid counts as 0, which
// matches no process.
bool RigHost::killAll(std::chrono::milliseconds timeout) {
    pid_t munged = munged_ && munged_->running() ? munged_->pid() : 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool left = false;
        for (pid_t p : processes())
            if (p != munged) {
                left = true;
                kill(p, SIGKILL);
            }
        if (master_ && !master_->running()) master_->wait(std::chrono::milliseconds(1));
        if (!left) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Only the bridge's end of the pair goes down. The host's processes, its eth0 and its address
// stay, so restoreNetwork() has just this link to raise.
void RigHost::cutNetwork() {
    Rig::must({"ip", "link", "set", link_, "down"}, {rig_.switch_ns_});
}

void RigHost::restoreNetwork() {
    Rig::must({"ip", "link", "set", link_, "up"}, {rig_.switch_ns_});
}

// A refused connection counts as reached, since the refusal had to come back from the other side.
// The address must be numeric, as names are not looked up.
bool RigHost::reaches(const std::string& address, int port,
                      std::chrono::milliseconds timeout) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    // A child makes the attempt, so that the calling thread does not move into the host's network
    // namespace.
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setns(ns_[2], CLONE_NEWNET) != 0) _exit(2);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) _exit(2);
        if (connect(fd, (sockaddr*)&to, sizeof to) == 0) _exit(0);
        if (errno == ECONNREFUSED) _exit(0);
        if (errno != EINPROGRESS) _exit(1);
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, (int)timeout.count()) != 1) _exit(1);
        int e = 0;
        socklen_t len = sizeof e;
        // poll() also reports a failed attempt as writable; the outcome is in SO_ERROR, 0 for
        // connected or the errno of the failure.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
        _exit(e == 0 || e == ECONNREFUSED ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A daemon is known by having the COMM directory as an argument of its own. The key is argv[0] as
// it stands, so of two processes with the same argv[0] the one seen later remains.
std::map<std::string, std::vector<std::string>> RigHost::daemons() const {
    std::map<std::string, std::vector<std::string>> out;
    std::string comm = rig_.local() + "/comm";
    for (pid_t p : processes()) {
        std::vector<std::string> argv = commandLine(p);
        if (argv.empty() || std::find(argv.begin(), argv.end(), comm) == argv.end()) continue;
        out[argv[0]] = argv;
    }
    return out;
}

std::map<std::string, pid_t> RigHost::daemonPids() const {
    std::map<std::string, pid_t> out;
    std::string comm = rig_.local() + "/comm";
    for (pid_t p : processes()) {
        std::vector<std::string> argv = commandLine(p);
        if (argv.empty() || std::find(argv.begin(), argv.end(), comm) == argv.end()) continue;
        out[argv[0]] = p;
    }
    return out;
}

// The names are compared with argv[0] as daemons() returns it, and all must show up in the same
// scan. An empty list is satisfied at once.
bool RigHost::waitForDaemons(const std::vector<std::string>& names,
                             std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto seen = daemons();
        bool all = true;
        for (const std::string& n : names)
            all = all && seen.count(n);
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace qdtest
