/*
 * Runs a daemon's listening endpoints: a thread per listener accepts connections or receives
 * datagrams, and each accepted connection gets its own thread, which reads request headers and
 * dispatches them through the command table. reg_lock guards the registered listeners and
 * connections, the connection counts and the epoch, while reg_cv wakes a stream listener that
 * waits for a free slot. A stop raises the epoch and wakes the registered sockets; a listener
 * thread ends once the epoch differs from the one it was started under. Refusals go through a rate
 * limiter with a lock of its own.
 */
#include "core/Listener.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/Socket.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

ListenInfo::~ListenInfo() {
    delete socket;
}

void ListenInfo::close() {
    if (socket) socket->close();
}

InetListenInfo::~InetListenInfo() {
    std::free(buffer);
}

string& InetListenInfo::identity() {
    // Built on first use and then kept, so a later change of port does not show in it.
    if (identity_.empty()) identity_ = string("port ") + port;
    return identity_;
}

// The open listeners and connections, so that a stop reaches them all.
static std::mutex reg_lock;
static std::condition_variable reg_cv;
static std::set<ListenSocket*> listeners;
static std::set<Socket*> connections;
// A stop ends the listeners started before it; later ones run anew.
static unsigned long epoch = 0;

void qd_stop_listeners() {
    std::lock_guard<std::mutex> g(reg_lock);
    // Raised before the wake-ups and under the same lock, so a listener that returns from its wait
    // already finds the new value.
    epoch++;
    for (ListenSocket* l : listeners)
        l->wake();
    // The sockets are shut down, not closed: each connection's thread still uses its descriptor
    // and takes its own entry out of the set.
    for (Socket* s : connections)
        if (s->fd() >= 0) shutdown(s->fd(), SHUT_RDWR);
    reg_cv.notify_all();
}

// The sender of a transaction: the machine of its credential's host, else
// of the connection's address; one made for the transaction when the
// configuration knows neither.
static Machine* sender_of(NetStream& s, std::unique_ptr<Machine>& made) {
    if (Machine* m = Machine::find_by_address(s.peer().addr)) return m;
    in_addr a = s.socket()->peer().sin_addr;
    if (Machine* m = Machine::find_by_address(a)) return m;
    // The made machine lives only as long as dispatch's local pointer, so a handler must not keep
    // it after it returns.
    made = std::make_unique<Machine>(qd_addr_text(s.peer().addr.s_addr ? s.peer().addr : a).data());
    return made.get();
}

// Runs the transaction whose header was read through the command table.
static int dispatch(NetProcess* p, NetStream& s, int code) {
    std::unique_ptr<Machine> made;
    Machine* sender = sender_of(s, made);
    const CommandTableEntry* e = p->commandTable ? p->commandTable->lookup(code) : nullptr;
    if (!e) {
        dprintfx(1, "%s: Transaction %d from %s (uid %d) is not served here.\n", dprintf_command(),
                 code, sender->getName().data(), (int)s.peer().uid);
        return 0;
    }
    dprintfx(0x20000000000L, "%s: Transaction %s (%d) from %s, uid %d.\n", dprintf_command(),
             e->name.data(), code, sender->getName().data(), (int)s.peer().uid);
    // The read lock spans the whole handler call, so a long transaction holds it throughout.
    SemaphoreConfig::readLock(e->name.data());
    int r = e->handler(s, sender, e->answerer);
    SemaphoreConfig::unlock(e->name.data());
    return r;
}

// Refusals are logged at a bounded rate, so that junk from anyone cannot
// roll the log over and erase what came before.
static std::mutex refusal_lock;
static std::chrono::steady_clock::time_point refusal_window{};
static int refusals_logged = 0, refusals_unlogged = 0;

static void log_refusal(const string& from, const char* where, const char* why) {
    auto now = std::chrono::steady_clock::now();
    int unlogged = 0;
    bool log = false;
    {
        std::lock_guard<std::mutex> g(refusal_lock);
        // With 25 refusals in one window, 10 are logged and 15 counted; the first refusal after
        // the window ends reports the 15 and then logs itself. Without a further refusal the count
        // is not reported.
        if (now - refusal_window >= std::chrono::seconds(QD_REFUSAL_INTERVAL_S)) {
            unlogged = refusals_unlogged;
            refusal_window = now;
            refusals_logged = refusals_unlogged = 0;
        }
        log = refusals_logged < QD_REFUSALS_LOGGED;
        if (log)
            refusals_logged++;
        else
            refusals_unlogged++;
    }
    // Logged after the lock is released, so slow output does not hold up other threads' refusals.
    if (unlogged)
        dprintfx(1, "%s: %d more connections were refused in the last interval.\n",
                 dprintf_command(), unlogged);
    if (log)
        dprintfx(1, "%s: Refused a transaction from %s on %s: %s.\n", dprintf_command(),
                 from.data(), where, why);
}

// Reads the next header; 0 at the end of the connection or when refused.
static int next_transaction(NetStream& s, int& code, const char* where) {
    int version = 0;
    string err;
    if (!s.skiprecord() || !s.readRequestHeader(code, version, err)) {
        // A peer that merely hangs up is not a refusal. The comparison depends on the exact text
        // that readRequestHeader puts in err.
        if (!err.empty() && err != string("the connection ended"))
            log_refusal(qd_addr_text(s.socket()->peer().sin_addr), where, err.data());
        return 0;
    }
    return 1;
}

namespace {
struct Connection {
    NetProcess* process;
    InetSocket* socket;
    string where;
};
// Carries the epoch from the starting thread to the new one, which owns and deletes this record.
struct Start {
    NetProcess* process;
    InetListenInfo* info;
    int stream;
    unsigned long epoch;
};
// Set by listener_body; in any other thread it stays 0, and a listener run there would end as soon
// as the epoch is not 0.
thread_local unsigned long my_epoch = 0;
} // namespace

// Both counts need reg_lock. The total covers a connection until its thread ends, the count per
// address only until its first header is accepted.
static int open_connections = 0;
static std::map<in_addr_t, int> peer_connections;

static void connection_body(void* arg) {
    std::unique_ptr<Connection> c(static_cast<Connection*>(arg));
    in_addr_t from = c->socket->peer().sin_addr.s_addr;
    c->socket->setTimeout(QD_CONNECTION_IDLE_MS);
    c->socket->setDeadline(QD_FIRST_RECORD_MS);
    // Counted against its address until its sender is known.
    bool unknown = true;
    // Gives back the address's slot once; the entry is erased at zero, so the map does not grow
    // with each address ever seen.
    auto known = [&] {
        std::lock_guard<std::mutex> g(reg_lock);
        if (unknown && --peer_connections[from] <= 0) peer_connections.erase(from);
        unknown = false;
    };
    {
        NetRecordStream stream(c->socket);
        int code = 0;
        while (next_transaction(stream, code, c->where.data())) {
            if (unknown) known();
            if (!dispatch(c->process, stream, code)) break;
        }
        // A connection that ended before any accepted header still holds its address's slot.
        if (unknown) known();
        // The socket leaves the set before the stream built on it is destroyed, so a stop cannot
        // reach it afterwards. The guard, declared later, is released before the stream goes.
        std::lock_guard<std::mutex> g(reg_lock);
        connections.erase(c->socket);
    }
    std::lock_guard<std::mutex> g(reg_lock);
    open_connections--;
    reg_cv.notify_all();
}

static ListenSocket* open_endpoint(NetProcess* p, InetListenInfo* info, int stream) {
    int err = 0;
    ListenSocket* l = stream ? ListenSocket::openStream(info->port, &err)
                             : ListenSocket::openDgram(info->port, &err);
    if (!l)
        dprintfx(1, "%s: Cannot listen on %s %s: %s.\n", dprintf_command(),
                 stream ? "stream" : "datagram", info->identity().data(), std::strerror(err));
    {
        std::lock_guard<std::mutex> g(reg_lock);
        // A stop may have come since the thread was started. Checking and inserting under one lock
        // means that either the stop finds this listener in the set or the listener sees the new
        // epoch here.
        if (l && epoch != my_epoch) {
            delete l;
            l = nullptr;
        }
        if (l) listeners.insert(l);
    }
    info->socket = l;
    p->handleOpenReturn(l ? 0 : 1);
    return l;
}

static void close_endpoint(InetListenInfo* info) {
    {
        std::lock_guard<std::mutex> g(reg_lock);
        // Taken out before the delete, so a stop never wakes a deleted socket.
        listeners.erase(info->socket);
    }
    delete info->socket;
    // The destructor of ListenInfo deletes socket as well, so it must be null by then.
    info->socket = nullptr;
    if (info->owned_by_process) delete info;
}

void qd_run_stream_listener(NetProcess* p, InetListenInfo* info) {
    ListenSocket* l = open_endpoint(p, info, 1);
    if (!l) {
        if (info->owned_by_process) delete info;
        return;
    }
    string where = string("stream ") + info->identity();
    for (;;) {
        {
            std::unique_lock<std::mutex> g(reg_lock);
            // At 64 open connections no more are accepted until a connection's thread ends or a
            // stop arrives.
            reg_cv.wait(g,
                        [] { return epoch != my_epoch || open_connections < QD_MAX_CONNECTIONS; });
            if (epoch != my_epoch) break;
        }
        InetSocket* s = l->accept(-1);
        if (!s) {
            {
                std::lock_guard<std::mutex> g(reg_lock);
                // Tells a stop's wake-up from a real accept failure, which is retried after a
                // pause.
                if (epoch != my_epoch) break;
            }
            // Out of descriptors or the like: give the system a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::unique_lock<std::mutex> g(reg_lock);
        // A connection accepted while a stop ran was not in the set the stop went through, so it
        // is dropped here instead of being registered.
        if (epoch != my_epoch) {
            delete s;
            break;
        }
        in_addr_t from = s->peer().sin_addr.s_addr;
        // With 16 connections from one address still unidentified, the next is refused; those
        // whose header was accepted no longer count.
        if (peer_connections[from] >= QD_MAX_PEER_CONNECTIONS) {
            g.unlock();
            log_refusal(qd_addr_text(s->peer().sin_addr), where.data(),
                        "too many connections from that address");
            delete s;
            continue;
        }
        Connection* c = new Connection{p, s, where};
        // Registered before the thread starts, with the lock held throughout: the new thread
        // cannot undo the counts before they are made.
        connections.insert(s);
        open_connections++;
        peer_connections[from]++;
        if (Thread::origin_thread->start(Thread::default_attrs, connection_body, c, 0,
                                         p->myName()) < 0) {
            // The thread never ran, so the registration is undone here and both socket and record
            // are still this function's to delete.
            connections.erase(s);
            open_connections--;
            if (--peer_connections[from] <= 0) peer_connections.erase(from);
            delete s;
            delete c;
        }
    }
    close_endpoint(info);
}

static void run_dgram_listener(NetProcess* p, InetListenInfo* info) {
    ListenSocket* l = open_endpoint(p, info, 0);
    if (!l) {
        if (info->owned_by_process) delete info;
        return;
    }
    string where = string("datagram ") + info->identity();
    std::vector<char> buf;
    for (;;) {
        sockaddr_in from{}, to{};
        int n = l->receive(buf, from, to, -1);
        {
            std::lock_guard<std::mutex> g(reg_lock);
            // Checked before n, so that a stop's wake-up is not treated as a receive error.
            if (epoch != my_epoch) break;
        }
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (n <= 0) continue;
        MemorySocket* m = new MemorySocket(buf.data(), n);
        m->setPeer(from);
        m->setLocal(to);
        NetRecordStream stream(m);
        int code = 0;
        // A datagram carries at most one transaction, so the handler's result is ignored. It runs
        // on this thread, and the next datagram waits for it.
        if (next_transaction(stream, code, where.data())) dispatch(p, stream, code);
    }
    close_endpoint(info);
}

static void listener_body(void* arg) {
    std::unique_ptr<Start> s(static_cast<Start*>(arg));
    // Must be set before the endpoint is opened, since open_endpoint compares it with the current
    // epoch.
    my_epoch = s->epoch;
    if (s->stream)
        s->process->acceptStreamConnection(s->info);
    else
        run_dgram_listener(s->process, s->info);
}

int qd_start_listener(NetProcess* p, InetListenInfo* info, int stream) {
    unsigned long now;
    {
        std::lock_guard<std::mutex> g(reg_lock);
        // Read here and not in the new thread: if the epoch is 3 now and a stop makes it 4 before
        // the thread runs, the thread still holds 3 and ends.
        now = epoch;
    }
    Start* s = new Start{p, info, stream, now};
    int rc = Thread::origin_thread->start(Thread::default_attrs, listener_body, s, 0, p->myName());
    if (rc < 0) {
        // No thread took the record over. info is not deleted here, so it stays with the caller.
        delete s;
        p->handleOpenReturn(1);
        return rc;
    }
    return 0;
}
