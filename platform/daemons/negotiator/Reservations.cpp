/*
 * Answers requests to make, change, remove and list reservations from a map in memory, writing
 * each change to the store first. The entry point takes the lock and passes the request to one
 * handler, which checks it, has nodes chosen when a reservation is made or changed, saves, and
 * only then touches the map. Refusals travel back as a result code and a text in the answer. The
 * binding functions share the map, the lock and the saving step for the job steps tied to a
 * reservation. The store must be opened first, since without it every save is refused.
 */
#include "negotiator/Reservations.h"

#include <grp.h>
#include <pwd.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "api/ReservationApi.h"
#include "api/ReservationTx.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/JobQueryRequest.h"
#include "model/ReservationId.h"
#include "negotiator/ReservationStore.h"
#include "support/Dprintf.h"

namespace {

// Guards the store, the book and the next number. The functions outside the unnamed namespaces
// take it, and the helpers rely on it being held. std::mutex is not recursive, so a helper must
// not call one of those functions.
std::mutex lock;
std::unique_ptr<ReservationStore> store;
std::map<int, QdReservation> book;
// Numbers start at 1, which leaves 0 free to mean "no such reservation" in number_of and "counter
// unchanged" in commit.
int next_number = 1;

typedef std::vector<std::string> Names;

Names words(const Vector<string>& v) {
    Names n;
    for (int i = 0; i < v.size(); i++)
        n.push_back(const_cast<Vector<string>&>(v)[i].data());
    return n;
}

void assign(Vector<string>& v, const Names& n) {
    v.clear();
    for (const std::string& s : n)
        v.insert(string(s.c_str()));
}

bool holds(const Names& n, const std::string& s) {
    return std::find(n.begin(), n.end(), s) != n.end();
}

// The machines of the cluster, in the order of the configuration.
Names machines() {
    Names names;
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) return names;
    QdCluster* cluster = config->cluster();
    for (const Stanza& s : cluster->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine")) names.push_back(s.name());
    // A central manager without a machine stanza is added too, so that it can be reserved; one
    // with a stanza is in the list already.
    for (const std::string& cm : cluster->centralManagers())
        if (!cluster->stanza("machine", cm.c_str())) names.push_back(cm);
    return names;
}

// The machine a name stands for ("" when none).
std::string machine_of(const Names& all, const std::string& name) {
    // Case is ignored in the search, but the configured spelling is returned, because busy and
    // holds compare node names exactly.
    for (const std::string& m : all)
        if (!strcasecmp(m.c_str(), name.c_str())) return m;
    return "";
}

// The nodes that reservations other than skip hold in [start, end).
std::set<std::string> busy(long start, long end, int skip, long now) {
    std::set<std::string> b;
    for (auto& [n, r] : book) {
        // A reservation that is cancelled or complete at now holds nothing. skip leaves out the
        // reservation being changed, which would otherwise collide with itself.
        if (n == skip || r.stateAt(now) == QD_RES_COMPLETE || r.state == QD_RES_CANCEL) continue;
        // Both spans are half open, so neighbours do not collide: with [100, 200) in the book, a
        // request for [200, 300) is free, while [199, 300) is not.
        if (r.start < end && start < r.end())
            for (const std::string& node : words(r.nodes))
                b.insert(node);
    }
    return b;
}

int fail(QdReservationAnswer& a, int result, const string& text) {
    a.result = result;
    a.text = text;
    return result;
}

// Chooses the nodes of r for its time: count free machines (keeping those
// it holds), or the hosts named ("free": every free machine).
int choose_nodes(QdReservation& r, int code, int count, const Names& hosts, long now,
                 QdReservationAnswer& a) {
    string text;
    Names all = machines();
    std::set<std::string> taken = busy(r.start, r.end(), r.number, now);
    Names chosen;
    if (code == RESERVATION_BY_NODE) {
        if (count < 1)
            return fail(a, QD_RES_BAD_ARGUMENT,
                        qd_format(text, "At least one node must be reserved.\n"));
        // Nodes already held come first, then free machines in configuration order. A reservation
        // of a, b and c asked for 2 nodes keeps a and b; asked for 4, it keeps all three and gains
        // the first other free machine.
        for (const std::string& n : words(r.nodes))
            if ((int)chosen.size() < count && !taken.count(n)) chosen.push_back(n);
        for (const std::string& m : all)
            if ((int)chosen.size() < count && !taken.count(m) && !holds(chosen, m))
                chosen.push_back(m);
        if ((int)chosen.size() < count)
            return fail(a, QD_RES_NODES_UNAVAILABLE,
                        qd_format(text, "Only %d of the %d nodes asked for are free then.\n",
                                  (int)chosen.size(), count));
    } else if (hosts.size() == 1 && hosts[0] == "free") {
        for (const std::string& m : all)
            if (!taken.count(m)) chosen.push_back(m);
        if (chosen.empty())
            return fail(a, QD_RES_NODES_UNAVAILABLE, qd_format(text, "No node is free then.\n"));
    } else {
        // One unknown or reserved host refuses the whole list, while a host named twice is taken
        // once.
        for (const std::string& h : hosts) {
            std::string m = machine_of(all, h);
            if (m.empty())
                return fail(a, QD_RES_NODES_UNAVAILABLE,
                            qd_format(text, "%s is no machine of this cluster.\n", h.c_str()));
            if (taken.count(m))
                return fail(a, QD_RES_NODES_UNAVAILABLE,
                            qd_format(text, "%s is reserved then.\n", m.c_str()));
            if (!holds(chosen, m)) chosen.push_back(m);
        }
        if (chosen.empty())
            return fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "No host was named.\n"));
    }
    // Reached only when every test has passed, so a refusal leaves the nodes of r as they were.
    assign(r.nodes, chosen);
    return QD_RES_OK;
}

string group_name(gid_t gid) {
    char buf[4096];
    struct group g, *res = nullptr;
    // getgrgid_r also returns 0 when there is no such group and then leaves res null, so both are
    // tested.
    if (getgrgid_r(gid, &g, buf, sizeof buf, &res) == 0 && res) return string(res->gr_name);
    return string("");
}

bool user_exists(const char* name) {
    char buf[4096];
    struct passwd p, *res = nullptr;
    return getpwnam_r(name, &p, buf, sizeof buf, &res) == 0 && res;
}

bool group_exists(const char* name) {
    char buf[4096];
    struct group g, *res = nullptr;
    return getgrnam_r(name, &g, buf, sizeof buf, &res) == 0 && res;
}

bool is_admin(const PeerIdentity& who) {
    QdConfig* c = QdNetProcess::theConfig;
    // Without a configuration nobody counts as an administrator.
    return c && qd_user_is_administrator(c->cluster(), who.user.data());
}

int save(const std::vector<const QdReservation*>& put, const std::vector<int>& remove, int next,
         QdReservationAnswer& a) {
    std::string why;
    // Callers alter book only after this succeeds, so memory does not run ahead of the disk. A
    // null store, as before opening or after closing, is refused in the same way as a failed
    // commit.
    if (!store || !store->commit(put, remove, next, why)) {
        string text;
        dprintfx(1, "%s: Cannot keep the reservations: %s\n", dprintf_command(), why.c_str());
        return fail(a, QD_RES_NOT_STORED,
                    qd_format(text, "The central manager cannot keep the reservation.\n"));
    }
    return QD_RES_OK;
}

void make(QdReservationRequest& q, const PeerIdentity& who, QdReservationAnswer& a) {
    string text;
    long now = (long)time(nullptr);
    QdReservation r;
    // The number is only borrowed here; next_number moves on after the save, so a refused request
    // uses none up.
    r.number = next_number;
    r.start = q.start;
    r.duration = q.duration;
    if (r.duration < 1) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "The duration must be positive.\n"));
        return;
    }
    // A start may lie just under a minute in the past, which leaves time for a request meant to
    // start at once. With now at 1000, a start of 941 is accepted and 940 is refused.
    if (r.start + 60 <= now) {
        fail(a, QD_RES_START_PASSED, qd_format(text, "The start time has passed.\n"));
        return;
    }
    if (q.nodeCode != RESERVATION_BY_NODE && q.nodeCode != RESERVATION_BY_HOSTLIST) {
        fail(a, QD_RES_NOT_SUPPORTED,
             qd_format(text, "Nodes are reserved by count or by host here.\n"));
        return;
    }
    if (choose_nodes(r, q.nodeCode, q.nodeCount, words(q.hosts), now, a) != QD_RES_OK) return;
    // Other bits of the request are dropped, and a mode that is neither firm nor soft becomes
    // firm.
    r.mode = q.mode & (QD_RES_SHARED | QD_RES_REMOVE_ON_IDLE | QD_RES_FIRM | QD_RES_SOFT);
    if (!(r.mode & (QD_RES_FIRM | QD_RES_SOFT))) r.mode |= QD_RES_FIRM;
    if (!q.group.empty() && !group_exists(q.group.data())) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "There is no group %s.\n", q.group.data()));
        return;
    }
    r.owner = who.user;
    // Without a group in the request, the reservation gets the name of the sender's own group,
    // which is empty when that gid has no entry.
    r.group = q.group.empty() ? group_name(who.gid) : q.group;
    r.users = q.users;
    r.groups = q.groups;
    r.created = r.modified = now;
    r.modifiedBy = who.user;
    r.provision = q.provision;
    r.machineType = q.machineType;
    // Host c1 and number 7 give the identifier c1.7.r, the form that number_of takes apart;
    // without a host it becomes localhost.7.r.
    string host = q.host.empty() ? string("localhost") : q.host;
    r.id = qd_format(text, "%s.%d.r", host.data(), r.number);
    // The reservation and the raised counter go to disk in one transaction, so a restart cannot
    // give the same number out again.
    if (save({&r}, {}, next_number + 1, a) != QD_RES_OK) return;
    next_number++;
    book[r.number] = r;
    a.id = r.id;
    dprintfx(1, "%s: Reservation %s made by %s.\n", dprintf_command(), r.id.data(),
             who.user.data());
}

// The number of the reservation an identifier names (0 when none): the
// number of the identifier, when the reservation of that number has it.
int number_of(const std::string& id) {
    // Works from the end, because the host may contain dots itself. In c1.example.7.r the marker
    // is the final .r, and dot is the one before the 7. atoi reads "7.r" up to its dot and gives
    // 7, which is then looked up in book.
    std::string base = cut_occurrence_id(string(id.c_str())).data();
    size_t marker = base.size() > 2 ? base.size() - 2 : 0;
    if (base.compare(marker, std::string::npos, ".r") != 0) return 0;
    size_t dot = base.rfind('.', marker - 1);
    if (dot == std::string::npos) return 0;
    int n = std::atoi(base.c_str() + dot + 1);
    auto r = book.find(n);
    if (r == book.end()) return 0;
    // The same reservation whether its host is named with its domain or
    // without, in any case.
    std::string kept = r->second.id.data();
    // The search starts just before the marker and finds the dot ahead of the number, so kept
    // splits into host and tail as base did. For c1.7.r and c1.example.7.r both tails are .7.r,
    // and only the hosts are left to compare.
    size_t kept_dot = kept.size() > 2 ? kept.rfind('.', kept.size() - 3) : std::string::npos;
    if (kept_dot == std::string::npos ||
        kept.compare(kept_dot, std::string::npos, base, dot, std::string::npos) != 0)
        return 0;
    return Machine::nameCompare(kept.substr(0, kept_dot).c_str(), base.substr(0, dot).c_str()) == 0
               ? n
               : 0;
}

// What a query or a removal selects, read from the request once.
struct Selection {
    bool byIds = false, mineOnly = false, byBps = false;
    std::set<int> numbers;
    std::set<std::string> users, groups, hosts; // hosts by their key
    long begin = -1, end = -1;
    std::string me;

    Selection(const QdReservationRequest& q, bool mine_only, const PeerIdentity& who)
        : mineOnly(mine_only), begin(q.begin), end(q.end), me(who.user.data()) {
        Names ids = words(q.ids);
        // An identifier that names nothing adds no number. byIds stays true then, so the selection
        // is empty rather than unrestricted.
        byIds = !ids.empty() && !holds(ids, "all");
        for (const std::string& id : ids)
            if (int n = number_of(id)) numbers.insert(n);
        for (const std::string& u : words(q.users))
            users.insert(u);
        for (const std::string& g : words(q.groups))
            groups.insert(g);
        Names h = words(q.hosts);
        if (!holds(h, "all"))
            for (const std::string& name : h)
                hosts.insert(JobQueryRequest::hostKey(name.c_str()));
        byBps = q.bps.size() > 0;
    }
    bool selects(const QdReservation& r) const {
        // Every filter that is set must pass, while the values inside one filter are alternatives:
        // two users and one host select what either user owns on that host.
        if (mineOnly && me != r.owner.data()) return false;
        if (byIds && !numbers.count(r.number)) return false;
        if (!users.empty() && !users.count(r.owner.data())) return false;
        if (!groups.empty() && !groups.count(r.group.data())) return false;
        if (!hosts.empty()) {
            bool any = false;
            for (const std::string& n : words(r.nodes))
                any = any || hosts.count(JobQueryRequest::hostKey(n.c_str()));
            if (!any) return false;
        }
        // No reservation here holds Core Span base partitions.
        if (byBps) return false;
        // A negative bound is not set. With begin 200 and end 300, a reservation that ends at 200
        // is left out, but one that starts at exactly 300 is selected.
        if (begin >= 0 && r.end() <= begin) return false;
        if (end >= 0 && r.start > end) return false;
        return true;
    }
};

void query(QdReservationRequest& q, const PeerIdentity& who, QdReservationAnswer& a) {
    long now = (long)time(nullptr);
    Selection s(q, false, who);
    for (auto& [n, r] : book)
        if (s.selects(r)) {
            // The current state is put into the copy in the answer; the entry in book keeps its
            // recorded state.
            a.reservations.push_back(r);
            a.reservations.back().state = r.stateAt(now);
        }
}

void remove(QdReservationRequest& q, const PeerIdentity& who, QdReservationAnswer& a) {
    string text;
    Names ids = words(q.ids);
    // A request without any filter is refused, so that it does not stand for everything. A begin
    // time alone does not count as a filter here.
    if (ids.empty() && !q.users.size() && !q.groups.size() && !q.hosts.size() && !q.bps.size() &&
        q.end < 0) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "No reservation was selected.\n"));
        return;
    }
    // All identifiers are checked before anything is selected, so one wrong name among several
    // means that nothing is removed.
    for (const std::string& id : ids) {
        int oid;
        cut_occurrence_id(string(id.c_str()), oid);
        if (oid >= 0) {
            fail(a, QD_RES_NOT_SUPPORTED,
                 qd_format(text, "%s names an occurrence; reservations here have none.\n",
                           id.c_str()));
            return;
        }
        if (id != "all" && !number_of(id)) {
            fail(a, QD_RES_NOT_FOUND, qd_format(text, "There is no reservation %s.\n", id.c_str()));
            return;
        }
    }
    bool admin = is_admin(who);
    // "all" is every reservation of an administrator, a user's own else.
    bool mine_only = !admin && holds(ids, "all");
    std::vector<int> gone;
    // mine_only narrows "all" for an ordinary user; without it the first reservation of somebody
    // else would refuse the whole request below.
    Selection s(q, mine_only, who);
    for (auto& [n, r] : book) {
        if (!s.selects(r)) continue;
        // Refusing here, before the save, means that a selection is removed as a whole or not at
        // all.
        if (!admin && r.owner != who.user) {
            fail(a, QD_RES_NOT_PERMITTED,
                 qd_format(text,
                           "Only the owner of reservation %s or an administrator may "
                           "remove it.\n",
                           r.id.data()));
            return;
        }
        gone.push_back(n);
    }
    if (gone.empty()) {
        fail(a, QD_RES_NOT_FOUND, qd_format(text, "No reservation was selected.\n"));
        return;
    }
    // The 0 leaves the counter alone, so the numbers of removed reservations are not given out
    // again.
    if (save({}, gone, 0, a) != QD_RES_OK) return;
    for (int n : gone) {
        // The log line reads the identifier from book, so it has to come before the erase.
        dprintfx(1, "%s: Reservation %s removed by %s.\n", dprintf_command(), book[n].id.data(),
                 who.user.data());
        book.erase(n);
    }
}

// Applies one change to r; QD_RES_OK or the refusal.
int apply(QdReservation& r, const QdReservationChange& c, Names& hosts, int& node_code,
          int& node_count, QdReservationAnswer& a) {
    // Times, lists, mode and owner are edited in r directly. Node changes only fill hosts,
    // node_code and node_count, because the choice of nodes depends on the final time and is made
    // by the caller after the last change.
    string text;
    long scratch = 0;
    Names list = words(c.list);
    // The distance from RESERVATION_USERLIST modulo 3 tells the action: 1 adds names not yet
    // there, 2 removes, 0 replaces. This needs the user and group codes to lie in runs of three, a
    // multiple of three apart.
    auto edit = [&](Vector<string>& v) {
        Names cur = words(v);
        // Each kind has three codes: the new list, add, remove.
        int how = (c.type - RESERVATION_USERLIST) % 3;
        if (how == 1) {
            for (const std::string& s : list)
                if (!holds(cur, s)) cur.push_back(s);
        } else if (how == 2) {
            for (const std::string& s : list)
                cur.erase(std::remove(cur.begin(), cur.end(), s), cur.end());
        } else {
            cur = list;
        }
        assign(v, cur);
    };
    switch (c.type) {
    case RESERVATION_START_TIME:
        r.start = c.time;
        break;
    // A relative change that would leave the range of its value is refused,
    // not wrapped round.
    case RESERVATION_ADD_START_TIME:
        // The value is in minutes and may be negative: 15 moves the start 900 seconds later, -15
        // as much earlier. On overflow the builtin still stores the wrapped result, which does no
        // harm because r is the caller's copy and is dropped on a refusal.
        if (__builtin_add_overflow(r.start, 60L * c.value, &r.start))
            return fail(a, QD_RES_BAD_CHANGE,
                        qd_format(text, "The start time cannot be moved that far.\n"));
        break;
    case RESERVATION_DURATION:
        r.duration = c.value;
        break;
    case RESERVATION_ADD_DURATION:
        // Three steps can overflow: the new duration in minutes, its length in seconds, and the
        // end that follows from the start. For a start of 1000 and a new duration of 30, scratch
        // becomes 1800 and then 2800.
        if (__builtin_add_overflow(r.duration, c.value, &r.duration) ||
            __builtin_mul_overflow(60L, (long)r.duration, &scratch) ||
            __builtin_add_overflow(r.start, scratch, &scratch))
            return fail(a, QD_RES_BAD_CHANGE,
                        qd_format(text, "The duration cannot be changed that far.\n"));
        break;
    case RESERVATION_BY_NODE:
        node_code = RESERVATION_BY_NODE;
        node_count = c.value;
        break;
    case RESERVATION_ADD_NUM_NODE:
        node_code = RESERVATION_BY_NODE;
        // With 4 nodes held, a value of -1 asks for 3. A result below 1 passes here and is refused
        // by choose_nodes.
        if (__builtin_add_overflow((int)r.nodes.size(), c.value, &node_count))
            return fail(a, QD_RES_BAD_CHANGE,
                        qd_format(text, "The number of nodes cannot be changed that far.\n"));
        break;
    case RESERVATION_BY_HOSTLIST:
        hosts = list;
        node_code = RESERVATION_BY_HOSTLIST;
        break;
    case RESERVATION_ADD_HOSTS:
        hosts = words(r.nodes);
        // nameCompare rather than string equality decides whether a host is held already, so
        // another spelling of the same machine is not added again.
        for (const std::string& h : list) {
            bool held = false;
            for (const std::string& n : hosts)
                held = held || Machine::nameCompare(n.c_str(), h.c_str()) == 0;
            if (!held) hosts.push_back(h);
        }
        node_code = RESERVATION_BY_HOSTLIST;
        break;
    case RESERVATION_DEL_HOSTS:
        hosts.clear();
        // Builds the list of nodes that stay; a name in the request that matches no held node has
        // no effect.
        for (const std::string& n : words(r.nodes)) {
            bool drop = false;
            for (const std::string& h : list)
                drop = drop || Machine::nameCompare(n.c_str(), h.c_str()) == 0;
            if (!drop) hosts.push_back(n);
        }
        if (hosts.empty())
            return fail(a, QD_RES_BAD_CHANGE,
                        qd_format(text, "A reservation keeps at least one node.\n"));
        node_code = RESERVATION_BY_HOSTLIST;
        break;
    case RESERVATION_USERLIST:
    case RESERVATION_ADD_USERS:
    case RESERVATION_DEL_USERS:
        edit(r.users);
        break;
    case RESERVATION_GROUPLIST:
    case RESERVATION_ADD_GROUPS:
    case RESERVATION_DEL_GROUPS:
        edit(r.groups);
        break;
    case RESERVATION_MODE_SHARED:
        r.mode = c.value ? r.mode | QD_RES_SHARED : r.mode & ~QD_RES_SHARED;
        break;
    case RESERVATION_MODE_REMOVE_ON_IDLE:
        r.mode = c.value ? r.mode | QD_RES_REMOVE_ON_IDLE : r.mode & ~QD_RES_REMOVE_ON_IDLE;
        break;
    case RESERVATION_OWNER:
        if (!user_exists(c.text.data()))
            return fail(a, QD_RES_BAD_ARGUMENT,
                        qd_format(text, "There is no user %s.\n", c.text.data()));
        r.owner = c.text;
        break;
    case RESERVATION_GROUP:
        if (!group_exists(c.text.data()))
            return fail(a, QD_RES_BAD_ARGUMENT,
                        qd_format(text, "There is no group %s.\n", c.text.data()));
        r.group = c.text;
        break;
    case RESERVATION_BINDING_METHOD:
        if (c.value != QD_RES_FIRM && c.value != QD_RES_SOFT)
            return fail(a, QD_RES_BAD_ARGUMENT,
                        qd_format(text, "%d is no binding method.\n", c.value));
        // Both binding bits are cleared before the new one is set, so exactly one of them remains.
        r.mode = (r.mode & ~(QD_RES_FIRM | QD_RES_SOFT)) | c.value;
        break;
    case RESERVATION_EXPIRATION:
    case RESERVATION_OCCURRENCE_ONLY:
        return fail(a, QD_RES_NOT_SUPPORTED,
                    qd_format(text, "Only a recurring reservation has occurrences and an "
                                    "expiration; reservations here are one-time.\n"));
    default:
        return fail(a, QD_RES_NOT_SUPPORTED,
                    qd_format(text, "Change %d is not supported here.\n", c.type));
    }
    return QD_RES_OK;
}

void change(QdReservationRequest& q, const PeerIdentity& who, QdReservationAnswer& a) {
    string text;
    long now = (long)time(nullptr);
    int n = number_of(q.id.data());
    if (!n) {
        fail(a, QD_RES_NOT_FOUND, qd_format(text, "There is no reservation %s.\n", q.id.data()));
        return;
    }
    // All edits go to this copy. Every return before the save leaves book untouched, even when
    // some of the changes had been applied.
    QdReservation r = book[n];
    if (r.owner != who.user && !is_admin(who)) {
        fail(a, QD_RES_NOT_PERMITTED,
             qd_format(text,
                       "Only the owner of reservation %s or an administrator may change "
                       "it.\n",
                       r.id.data()));
        return;
    }
    // Unless a change says otherwise, the present nodes are asked for again by name. A mere change
    // of time thus keeps the same nodes, and is refused if one of them is taken in the new span.
    Names hosts = words(r.nodes);
    int node_code = RESERVATION_BY_HOSTLIST, node_count = r.nodes.size();
    for (const QdReservationChange& c : q.changes)
        if (apply(r, c, hosts, node_code, node_count, a) != QD_RES_OK) return;
    if (r.duration < 1) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "The duration must be positive.\n"));
        return;
    }
    // Only a moved start is tested, so a reservation that is already running can still be given
    // more time or other users.
    if (r.start != book[n].start && r.start + 60 <= now) {
        fail(a, QD_RES_START_PASSED, qd_format(text, "The start time has passed.\n"));
        return;
    }
    // The nodes must be free for the reservation's new time too.
    if (choose_nodes(r, node_code, node_count, hosts, now, a) != QD_RES_OK) return;
    r.modifiedBy = who.user;
    r.modified = now;
    if (save({&r}, {}, 0, a) != QD_RES_OK) return;
    book[n] = r;
    dprintfx(1, "%s: Reservation %s changed by %s.\n", dprintf_command(), r.id.data(),
             who.user.data());
}

} // namespace

void negotiator_answer_reservation(int code, QdReservationRequest& q, const PeerIdentity& who,
                                   QdReservationAnswer& a) {
    // Held for the whole request: the nodes found free must still be free when the reservation
    // enters book.
    std::lock_guard<std::mutex> g(lock);
    switch (code) {
    case QD_MAKE_RESERVATION_TX:
        make(q, who, a);
        break;
    case QD_CHANGE_RESERVATION_TX:
        change(q, who, a);
        break;
    case QD_REMOVE_RESERVATION_TX:
        remove(q, who, a);
        break;
    case QD_QUERY_RESERVATIONS_TX:
        query(q, who, a);
        break;
    default:
        a.result = QD_RES_NOT_SERVED;
    }
}

namespace {

// Whether user (of primary group gid) belongs to one of the groups named.
bool in_groups(const PeerIdentity& who, const Names& groups) {
    if (groups.empty() || who.user.empty()) return false;
    // Room for 64 groups is tried first. When that is too little, getgrouplist returns -1 and sets
    // n to the number needed, so the second call has room enough.
    int n = 64;
    std::vector<gid_t> gids(n);
    if (getgrouplist(who.user.data(), who.gid, gids.data(), &n) < 0) {
        gids.resize(n);
        if (getgrouplist(who.user.data(), who.gid, gids.data(), &n) < 0) return false;
    }
    // n now holds the number of groups found, and the unused entries are cut off so that they are
    // not looked up as group 0.
    gids.resize(n);
    for (gid_t g : gids)
        if (holds(groups, group_name(g).data())) return true;
    return false;
}

} // namespace

int qd_check_binding(const string& id, const PeerIdentity& who, int* method) {
    std::lock_guard<std::mutex> g(lock);
    int n = number_of(id.data());
    if (!n) return QD_RES_NOT_FOUND;
    // number_of returns only numbers found in book, so this lookup does not add an empty entry.
    const QdReservation& r = book[n];
    long now = (long)time(nullptr);
    if (r.state == QD_RES_CANCEL || r.stateAt(now) == QD_RES_COMPLETE) return QD_RES_ENDED;
    // The tests on the reservation itself come first; the group database is asked only when
    // neither the owner nor the user list settles it.
    if (r.owner == who.user || holds(words(r.users), who.user.data()) ||
        in_groups(who, words(r.groups)) || is_admin(who)) {
        if (method) *method = r.mode & QD_RES_SOFT ? QD_RES_SOFT : QD_RES_FIRM;
        return QD_RES_OK;
    }
    return QD_RES_NOT_PERMITTED;
}

int qd_record_binding(const std::vector<std::pair<std::string, std::string>>& steps) {
    std::lock_guard<std::mutex> g(lock);
    // named holds every step of the call, and added the steps that each reservation gains. A step
    // with an empty or unknown identifier is only in named, so it ends up bound to nothing.
    std::set<std::string> named;
    std::map<int, Names> added;
    for (auto& [step, id] : steps) {
        named.insert(step);
        if (int n = id.empty() ? 0 : number_of(id)) added[n].push_back(step);
    }
    std::map<int, QdReservation> changed;
    for (auto& [n, r] : book) {
        // Each named step is taken out of every reservation and then appended to its new one. If
        // s1 is bound to 3 and now goes to 5, reservation 3 loses it, 5 gains it, and both count
        // as changed.
        Names cur = words(r.steps), kept;
        for (const std::string& e : cur)
            if (!named.count(e)) kept.push_back(e);
        auto a = added.find(n);
        if (a != added.end()) kept.insert(kept.end(), a->second.begin(), a->second.end());
        // Reservations whose list stays the same are not written again.
        if (kept != cur) {
            changed[n] = r;
            assign(changed[n].steps, kept);
        }
    }
    if (changed.empty()) return QD_RES_OK;
    // The pointers lead into changed, which gets no further entries; all its reservations go into
    // one commit, so a step cannot end up on disk as moved only halfway.
    std::vector<const QdReservation*> put;
    for (auto& [n, r] : changed)
        put.push_back(&r);
    // save needs an answer to fill, but only its result code is used here.
    QdReservationAnswer a;
    if (save(put, {}, 0, a) != QD_RES_OK) return QD_RES_NOT_STORED;
    for (auto& [n, r] : changed)
        book[n] = r;
    return QD_RES_OK;
}

std::vector<QdReservation> qd_current_reservations(long now) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<QdReservation> out;
    for (auto& [n, r] : book) {
        // The state is worked out for now, so a reservation whose time has run out is left out
        // even if its recorded state does not say so yet.
        int st = r.stateAt(now);
        if (st != QD_RES_COMPLETE && st != QD_RES_CANCEL) out.push_back(r);
    }
    return out;
}

bool qd_open_reservations(const char* spool, std::string& why) {
    std::lock_guard<std::mutex> g(lock);
    if (!spool || !*spool) {
        why = "neither CENTRAL_MANAGER_SPOOL nor SPOOL is set in the configuration";
        return false;
    }
    std::string path = std::string(spool) + "/reservations.db";
    store = ReservationStore::open(path, why);
    std::vector<QdReservation> all;
    // load also sets next_number from the stored counter. On failure the store is dropped, so
    // later requests to make or change reservations are refused instead of being kept in memory
    // only.
    if (!store || !store->load(all, next_number, why)) {
        store.reset();
        why = path + ": " + why;
        return false;
    }
    book.clear();
    for (QdReservation& r : all)
        book[r.number] = r;
    return true;
}

void qd_close_reservations() {
    std::lock_guard<std::mutex> g(lock);
    // From here on save finds no store and refuses, until qd_open_reservations has run again and
    // refilled book.
    store.reset();
    book.clear();
}
