/*
 * Maps the cluster's machine names and addresses to long-lived machine objects and carries
 * transactions to their daemons. Lookups compare the serial of the running configuration with that
 * of the table and update the table first when they differ. Entries are changed in place and not
 * erased, so a pointer handed out stays usable after the table lock is released. A transaction
 * goes out either at once on the caller's thread or through a queue per port and socket kind,
 * whose worker thread lives only while there is work. Where both locks are needed, the table's is
 * taken before a queue's.
 */
#include "core/Machine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/Config.h"
#include "core/Identity.h"
#include "core/KeptConnections.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/Socket.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

// The rows are indexed by QD_PortKind, so their order must follow the enum; a new kind needs its
// row at the same position.
static const struct {
    const char* keyword;
    int port;
} port_table[QD_PORT_KINDS] = {
    {"MASTER_STREAM_PORT", 9616},        {"MASTER_DGRAM_PORT", 9617},
    {"MASTER_CONFIG_PORT", 9601},        {"NEGOTIATOR_STREAM_PORT", 9614},
    {"NEGOTIATOR_COLLECTOR_PORT", 9612}, {"SCHEDD_STREAM_PORT", 9605},
    {"SCHEDD_STATUS_PORT", 9606},        {"STARTD_STREAM_PORT", 9611},
    {"STARTD_DGRAM_PORT", 9615},         {"RESOURCE_MGR_STREAM_PORT", 9618},
    {"REGION_MGR_STREAM_PORT", 9619},
};

const char* qd_port_keyword(QD_PortKind kind) {
    return port_table[kind].keyword;
}
int qd_default_port(QD_PortKind kind) {
    return port_table[kind].port;
}

// Time allowed to open a connection to a daemon.
static const int CONNECT_TIMEOUT_MS = 5000;

Machine::Machine(const char* n) : name(n ? n : "") {}
Machine::~Machine() = default;

// A successful lookup is kept until configure clears has_addr_; a failed one is not remembered, so
// the next call asks the resolver again. A configured address text takes precedence over the name.
int Machine::address(in_addr* out) {
    if (!has_addr_) {
        const char* what = address_text_.empty() ? name.data() : address_text_.data();
        if (qd_resolve(what, &addr_)) has_addr_ = 1;
    }
    if (has_addr_ && out) *out = addr_;
    return has_addr_;
}

// The length up to the first dot, or the whole name without one: 5 for both "node1" and
// "node1.site.org".
static size_t short_length(const char* s) {
    const char* dot = std::strchr(s, '.');
    return dot ? (size_t)(dot - s) : std::strlen(s);
}

// Two NULL names are equal, one NULL differs from any name. "node1" matches "Node1.site.org", but
// "node1.a.org" and "node1.b.org" differ, because the short form decides only when exactly one
// name has a domain.
int Machine::nameCompare(const char* a, const char* b) {
    if (!a || !b) return a == b ? 0 : 1;
    if (strcasecmp(a, b) == 0) return 0;
    size_t la = short_length(a), lb = short_length(b);
    // The character at the short length is either the dot or the terminating null, so this tells
    // full names from short ones.
    if ((a[la] == '.') == (b[lb] == '.')) return 1; // both full or both short: they differ
    return la == lb && strncasecmp(a, b, la) == 0 ? 0 : 1;
}

int Machine::nameCompare(const string& other) const {
    return nameCompare(name.data(), other.data());
}

// The configured machines by short name in lower case, and by address.
namespace {
// by_name owns the machines and by_addr only points at them. Addresses are keyed in network byte
// order, as in_addr holds them. The lock guards all the fields, and also the creation of the
// machines' queues.
struct Table {
    std::mutex lock;
    unsigned long serial = 0; // of the configuration the table follows
    std::map<std::string, std::unique_ptr<QdMachine>> by_name;
    std::map<uint32_t, QdMachine*> by_addr;
    std::set<uint32_t> local_addrs;
    bool locals_read = false;
};
} // namespace

static Table& table() {
    static Table* t = new Table; // outlives the queue threads at exit
    return *t;
}

// "Node1.Site.org" gives "node1", so names that differ only in case or after the first dot share
// one entry.
static std::string key_of(const char* name) {
    std::string k(name, short_length(name));
    for (char& c : k)
        c = (char)std::tolower((unsigned char)c);
    return k;
}

// The stanza's value hides the cluster's even when it is unusable: 70000 in the stanza gives the
// default port, not the global one. Text that is no number counts as 0 and gives the default too.
static int port_value(const QdCluster* c, const Stanza* st, QD_PortKind kind) {
    const char* v = st ? st->value(qd_port_keyword(kind)) : nullptr;
    if (!v && c) v = c->value(qd_port_keyword(kind));
    int p = v ? std::atoi(v) : 0;
    return p > 0 && p < 65536 ? p : qd_default_port(kind);
}

void QdMachine::configure(const QdCluster* c, const Stanza* st) {
    for (int k = 0; k < QD_PORT_KINDS; k++)
        ports_[k] = port_value(c, st, (QD_PortKind)k);
    const char* a = st ? st->value("address") : nullptr;
    address_text_ = a ? a : "";
    // Forces the next address call to resolve again, since the address text may have changed.
    has_addr_ = 0;
    qd_configured_status(st, status);
}

// The caller holds t.lock. An existing machine is reconfigured in place, so pointers to it held
// elsewhere stay good.
static QdMachine* enter(Table& t, const char* name, const QdCluster* c, const Stanza* st) {
    std::unique_ptr<QdMachine>& slot = t.by_name[key_of(name)];
    if (!slot) slot = std::make_unique<QdMachine>(name);
    QdMachine* m = slot.get();
    m->configure(c, st);
    in_addr a;
    // Only an address written in the stanza is resolved and indexed here; other machines wait for
    // their first address call, which keeps an update from looking up every name.
    if (st && st->value("address") && m->address(&a)) t.by_addr[a.s_addr] = m;
    return m;
}

// Takes the table lock itself, so no caller may hold it. Without a configuration the address index
// is emptied but the machines stay.
void QdMachine::update(QdConfig* config) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    t.serial = config ? config->serial() : 0;
    // Rebuilt from the stanzas below, so that an address taken out of the configuration no longer
    // finds its old machine.
    t.by_addr.clear();
    if (!config) return;
    QdCluster* c = config->cluster();
    for (const Stanza& s : c->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine")) enter(t, s.name().c_str(), c, &s);
    // The managers need no stanza of their own.
    for (const auto* list : {&c->centralManagers(), &c->resourceManagers(), &c->regionManagers()})
        for (const std::string& name : *list)
            if (!c->stanza("machine", name.c_str())) enter(t, name.c_str(), c, nullptr);
    // Machines known before keep their objects; their ports follow the
    // global keywords now.
    for (auto& [key, m] : t.by_name)
        if (!c->stanza("machine", m->name.data())) enter(t, m->name.data(), c, nullptr);
}

// The lock is let go before update, which takes the same non-recursive mutex. Two threads may both
// find the table stale; the second update then repeats the first.
static void refresh(Table& t) {
    QdConfig* now = QdNetProcess::theConfig;
    bool stale;
    {
        std::lock_guard<std::mutex> g(t.lock);
        stale = now && t.serial != now->serial();
    }
    if (stale) QdMachine::update(now);
}

QdMachine* Machine::find_machine(const char* name, int) {
    if (!name || !*name) return nullptr;
    Table& t = table();
    refresh(t);
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.by_name.find(key_of(name));
    return it == t.by_name.end() ? nullptr : it->second.get();
}

// find_machine runs before the lock is taken here because it locks the table itself. A host the
// configuration does not name is entered without a stanza, so later lookups by name find it.
QdMachine* Machine::local() {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c) return nullptr;
    string host = NetProcess::localHostName();
    if (QdMachine* m = find_machine(host.data())) return m;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    QdMachine* m = enter(t, host.data(), c->cluster(), nullptr);
    if (!m->address(nullptr)) { // a host without a name in the resolver is reached on loopback
        m->address_text_ = "127.0.0.1";
        m->address(nullptr);
    }
    return m;
}

static bool is_local_address(Table& t, uint32_t a) {
    if ((ntohl(a) >> 24) == 127) return true;
    if (!t.locals_read) {
        t.locals_read = true;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i; i = i->ifa_next)
                if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
                    t.local_addrs.insert(((sockaddr_in*)i->ifa_addr)->sin_addr.s_addr);
            freeifaddrs(list);
        }
    }
    return t.local_addrs.count(a) > 0;
}

QdMachine* Machine::find_by_address(const in_addr& a) {
    Table& t = table();
    refresh(t);
    bool local;
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.by_addr.find(a.s_addr);
        // A configured address wins over the test for a local one.
        if (it != t.by_addr.end()) return it->second;
        local = is_local_address(t, a.s_addr);
    }
    // Called with the lock released, since local takes it again.
    return local ? Machine::local() : nullptr;
}

// Gives usable default ports before configure has run.
QdMachine::QdMachine(const char* n) : Machine(n) {
    for (int k = 0; k < QD_PORT_KINDS; k++)
        ports_[k] = qd_default_port((QD_PortKind)k);
}

QdMachine::~QdMachine() {
    for (auto& q : queues_)
        for (MachineQueue*& m : q)
            delete m;
}

// The queue is made on first use, under the table lock so that two callers cannot make two. Index
// 1 is for datagrams, 0 for streams.
MachineQueue* QdMachine::queue(QD_PortKind kind, int socket_type) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    int i = socket_type == QD_DGRAM_SOCKET ? 1 : 0;
    if (!queues_[kind][i]) queues_[kind][i] = new MachineQueue(this, kind, socket_type);
    return queues_[kind][i];
}

int QdMachine::queueTransaction(QD_PortKind kind, OutboundTransAction* t) {
    return queue(kind, t->socketType())->enqueue(t);
}

// One attempt of t towards the daemon behind the port of m.
static int execute(QdMachine* m, QD_PortKind kind, OutboundTransAction* t, string& err) {
    in_addr a;
    int port = m->port(kind);
    if (!m->address(&a)) {
        err = string("the host ") + m->name + " has no address";
        t->setFailure(err);
        m->counter().incrData(TransActionCounter::SEND_FAILED);
        return 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr = a;
    // Only a stream can be kept open for a later transaction; a datagram socket is made for each
    // attempt.
    bool keep = t->keepsConnection() && t->socketType() == QD_STREAM_SOCKET;
    std::unique_ptr<NetRecordStream> stream = keep ? qd_take_connection(to) : nullptr;
    // No connection was wanted or available from the kept ones, so a new one is opened.
    if (!stream) {
        int e = 0;
        Socket* s = t->socketType() == QD_DGRAM_SOCKET
                        ? (Socket*)DgramSocket::connectTo(to, &e)
                        : (Socket*)InetSocket::connectTo(to, CONNECT_TIMEOUT_MS, &e);
        if (!s) {
            err =
                string("cannot connect to ") + m->name + " port " + port + ": " + std::strerror(e);
            t->setFailure(err);
            m->counter().incrData(TransActionCounter::SEND_FAILED);
            return 0;
        }
        stream = std::make_unique<NetRecordStream>(s);
    }
    // Clears what an earlier attempt left, so that the error text below speaks of this attempt
    // only.
    t->setFailure("");
    int r = t->executeCommand(stream.get());
    // Only a connection that finished its transaction and is still up goes back for reuse; any
    // other ends with the stream at return.
    if (r && keep && stream->connected()) qd_keep_connection(to, std::move(stream));
    m->counter().incrData(r ? TransActionCounter::SENT : TransActionCounter::SEND_FAILED);
    if (!r)
        err = string("transaction ") + t->transactionCode() + " to " + m->name + " port " + port +
              " failed: " + t->failure();
    return r;
}

int QdMachine::sendTransaction(QD_PortKind kind, OutboundTransAction* t, string& err) {
    int r = execute(this, kind, t, err);
    Thread::loseControl();
    return r;
}

// Shared by all queues and read by their workers without a lock, hence atomic.
static std::atomic<int> first_delay_ms{1000}, max_delay_ms{30000};
static std::atomic<bool> queues_stopped{false};
// Raised by each purge: a transaction that began before it is dropped at its
// next failure instead of being tried again.
static std::atomic<unsigned long> purge_generation{0};

// Keeps the first delay at 1 or more and the maximum no lower than the first: (0, 0) becomes 1 and
// 1, (500, 200) becomes 500 and 500.
void MachineQueue::setPacing(int first_ms, int max_ms) {
    first_delay_ms = first_ms > 0 ? first_ms : 1;
    max_delay_ms = max_ms > first_delay_ms ? max_ms : first_delay_ms.load();
}

MachineQueue::MachineQueue(QdMachine* m, QD_PortKind kind, int type)
    : machine_(m), kind_(kind), socket_type_(type) {}

// Waits for the worker, which still uses this object. Items can remain only when no worker could
// be started for them.
MachineQueue::~MachineQueue() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return !busy_; });
    for (OutboundTransAction* t : items_)
        t->rel_ref("MachineQueue");
    items_.clear();
}

static void drop(OutboundTransAction* t, const char* why) {
    dprintfx(0x40, "%s: Transaction %d dropped: %s\n", dprintf_command(), t->transactionCode(),
             why);
    // Taking and returning a reference ends a refused transaction that nobody else holds. One
    // dropped by the worker still has the queue's reference and lasts until the worker releases
    // that.
    t->get_ref("MachineQueue");
    t->rel_ref("MachineQueue");
}

// The stop flag is tested under m_, the lock purgeAll sweeps with: a transaction is either queued
// in time to be swept or refused here.
int MachineQueue::enqueue(OutboundTransAction* t) {
    if (!t) return 0;
    bool start = false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (queues_stopped) {
            drop(t, "the program is ending");
            return 0;
        }
        // The transaction being run stays in items_ and counts towards the limit.
        if ((int)items_.size() >= MAX_LENGTH) {
            drop(t, "the queue is full");
            return 0;
        }
        t->get_ref("MachineQueue");
        // Runs with m_ held, so enqueued must not call back into this queue's locking methods.
        t->enqueued(this);
        items_.push_back(t);
        // Set under the lock, so only the caller that finds no worker starts one.
        if (!busy_) busy_ = start = true;
    }
    if (start) {
        string name = string("queue ") + machine_->name + " " + qd_port_keyword(kind_);
        if (Thread::origin_thread->start(Thread::default_attrs, body, this, 0, name.data()) < 0) {
            std::lock_guard<std::mutex> g(m_);
            // The items stay queued after a failed start, and the next enqueue tries to start a
            // worker again.
            busy_ = false;
            cv_.notify_all();
        }
    }
    return 1;
}

int MachineQueue::length() {
    std::lock_guard<std::mutex> g(m_);
    return (int)items_.size();
}

// The running transaction leaves items_ only when it is finished, so an empty queue means nothing
// is under way either.
int MachineQueue::drain(int timeout_ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return items_.empty(); })
               ? 1
               : 0;
}

void MachineQueue::body(void* self) {
    static_cast<MachineQueue*>(self)->run();
}

void MachineQueue::run() {
    std::unique_lock<std::mutex> g(m_);
    while (!items_.empty()) {
        // The front stays in place while it runs, which keeps the order: those behind it wait
        // through its retries. The lock is released so that others can enqueue meanwhile.
        OutboundTransAction* t = items_.front();
        running_ = true;
        g.unlock();
        t->start();
        // Compared after each failure to notice a purge that came after this point.
        unsigned long generation = purge_generation;
        for (int attempts = 1;; attempts++) {
            string err;
            if (execute(machine_, kind_, t, err)) break;
            Thread::loseControl();
            dprintfx(0x40, "%s: %s\n", dprintf_command(), err.data());
            bool purged = queues_stopped || generation != purge_generation;
            // A purged transaction is not asked for a retry; otherwise its reInit decides from the
            // number of attempts made.
            if (purged || !t->reInit(attempts)) {
                drop(t, purged ? "the queues were purged" : "no retry");
                break;
            }
            int delay = first_delay_ms;
            // With the default pacing the delays are 1000, 2000, 4000, 8000 and 16000 ms; the
            // sixth would be 32000 and is cut to 30000. Doubling stops at the maximum, however
            // many attempts there are.
            for (int i = 1; i < attempts && delay < max_delay_ms; i++)
                delay *= 2;
            delay = std::min(delay, max_delay_ms.load());
            g.lock();
            // A purge cuts the wait short through cv_.
            cv_.wait_for(g, std::chrono::milliseconds(delay),
                         [&] { return queues_stopped || generation != purge_generation; });
            g.unlock();
            if (queues_stopped || generation != purge_generation) {
                drop(t, "the queues were purged");
                break;
            }
            t->requeue();
        }
        Thread::loseControl();
        // Reached after success and after a drop alike, with m_ released.
        t->dequeued();
        t->rel_ref("MachineQueue");
        g.lock();
        // The front pointer may be dead since rel_ref; running_ is still true until it is removed,
        // so purgeAll leaves it alone.
        items_.pop_front();
        running_ = false;
        cv_.notify_all();
    }
    // Done under the same hold of the lock that found the queue empty. A later enqueue therefore
    // sees busy_ false and starts a new worker, and no item is stranded.
    busy_ = false;
    cv_.notify_all();
}

void MachineQueue::purgeAll(bool for_good) {
    // The flags are raised before any queue is locked, so a worker woken by the notify below finds
    // them set.
    if (for_good) queues_stopped = true;
    purge_generation++;
    Table& t = table();
    std::lock_guard<std::mutex> tg(t.lock);
    for (auto& [key, m] : t.by_name)
        for (auto& q : m->queues_)
            for (MachineQueue* mq : q) {
                if (!mq) continue;
                std::lock_guard<std::mutex> g(mq->m_);
                // The transaction being run is the worker's to drop.
                size_t keep = mq->running_ ? 1 : 0;
                while (mq->items_.size() > keep) {
                    OutboundTransAction* x = mq->items_.back();
                    mq->items_.pop_back();
                    // Both locks are held here, so purge must not look up machines or use this
                    // queue.
                    x->purge();
                    x->rel_ref("MachineQueue");
                }
                mq->cv_.notify_all();
            }
}

// The identity is checked before its address is used for the lookup.
QdMachine* qd_daemon_machine(const PeerIdentity& who) {
    if (!who.valid || !QdCredential::acceptableDaemon(who)) return nullptr;
    return Machine::find_by_address(who.addr);
}
