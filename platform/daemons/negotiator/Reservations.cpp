#include "negotiator/Reservations.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "api/JobQueryTx.h"
#include "api/ReservationApi.h"
#include "api/ReservationTx.h"
#include "common/StartdMachines.h"
#include "common/StepStates.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/Socket.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/RecurringSchedule.h"
#include "model/ReservationId.h"
#include "model/Step.h"
#include "negotiator/JobView.h"
#include "negotiator/ReservationStore.h"
#include "negotiator/ScheduleInput.h"
#include "support/Dprintf.h"

namespace {

std::mutex lock;
std::unique_ptr<ReservationStore> store;
std::map<int, QdReservation> book;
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
    for (const std::string& cm : cluster->centralManagers())
        if (!cluster->stanza("machine", cm.c_str())) names.push_back(cm);
    return names;
}

// The machine a name stands for ("" when none): with or without its
// domain, in any case.
std::string machine_of(const Names& all, const std::string& name) {
    for (const std::string& m : all)
        if (Machine::nameCompare(m.c_str(), name.c_str()) == 0) return m;
    return "";
}

typedef std::vector<std::pair<long, long>> Spans;

// The times [start, end) in which r holds its nodes within [from, to).
Spans spans(const QdReservation& r, long from, long to) {
    Spans out;
    if (!r.recurring()) {
        if (r.start < to && r.end() > from) out.push_back({r.start, r.end()});
        return out;
    }
    long d = 60L * r.duration;
    r.schedule().occurrencesFrom(from - d + 1, [&](int n, long t) {
        if (t >= to || (r.expiration >= 0 && t > r.expiration)) return false;
        if (!r.isCanceled(n)) out.push_back({t, t + d});
        return true;
    });
    return out;
}

bool overlap(const Spans& a, const Spans& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].first < b[j].second && b[j].first < a[i].second) return true;
        if (a[i].second <= b[j].second)
            i++;
        else
            j++;
    }
    return false;
}

// What r may hold from now: an open series is checked over the horizon.
Spans ahead(const QdReservation& r, long now) {
    return spans(r, now, r.recurring() ? now + QD_RESERVATION_HORIZON : r.end());
}

// Every node r names, its occurrences' own included.
Names all_nodes(const QdReservation& r) {
    Names out = words(r.nodes);
    for (const QdReservation::OccurrenceNodes& o : r.occurrenceNodes)
        for (const std::string& n : words(o.nodes))
            if (!holds(out, n)) out.push_back(n);
    return out;
}

bool ended(const QdReservation& r, long now) {
    int st = r.stateAt(now);
    return st == QD_RES_COMPLETE || st == QD_RES_CANCEL;
}

// The nodes that reservations other than skip hold at any of the times of
// mine.
std::set<std::string> busy(const Spans& mine, int skip, long now) {
    std::set<std::string> b;
    if (mine.empty()) return b;
    for (auto& [n, r] : book) {
        if (n == skip || ended(r, now)) continue;
        if (overlap(mine, spans(r, mine.front().first, mine.back().second)))
            for (const std::string& node : all_nodes(r))
                b.insert(node);
    }
    return b;
}

// What a make or change request needs from the startds and schedds, asked
// before the reservations are locked: the machines that may be chosen
// (those whose startd takes steps, for "free"; those that offer a job
// step's class, for a reservation by job step) and, by job step, how
// many.
struct Resolved {
    Names candidates;
    bool byStep = false;
    int count = 0;
};

int fail(QdReservationAnswer& a, int result, const string& text) {
    a.result = result;
    a.text = text;
    return result;
}

// Chooses nodes for the times mine: count free machines (keeping those of
// held first, and only candidates when there are any), or the hosts named.
int choose_nodes(const Spans& mine, int skip, const Names& held, int code, int count,
                 const Names& hosts, const Names& candidates, long now, Names& chosen,
                 QdReservationAnswer& a) {
    string text;
    Names all = candidates.empty() ? machines() : candidates;
    std::set<std::string> taken = busy(mine, skip, now);
    chosen.clear();
    if (code == RESERVATION_BY_NODE) {
        if (count < 1)
            return fail(a, QD_RES_BAD_ARGUMENT,
                        qd_format(text, "At least one node must be reserved.\n"));
        for (const std::string& n : held)
            if ((int)chosen.size() < count && !taken.count(n) && holds(all, n)) chosen.push_back(n);
        for (const std::string& m : all)
            if ((int)chosen.size() < count && !taken.count(m) && !holds(chosen, m))
                chosen.push_back(m);
        if ((int)chosen.size() < count)
            return fail(a, QD_RES_NODES_UNAVAILABLE,
                        qd_format(text, "Only %d of the %d nodes asked for are free then.\n",
                                  (int)chosen.size(), count));
    } else if (hosts.size() == 1 && hosts[0] == "free") {
        // Only machines whose startd is up and takes steps (candidates).
        for (const std::string& m : candidates)
            if (!taken.count(m)) chosen.push_back(m);
        if (chosen.empty())
            return fail(a, QD_RES_NODES_UNAVAILABLE, qd_format(text, "No node is free then.\n"));
    } else {
        Names known = machines();
        for (const std::string& h : hosts) {
            std::string m = machine_of(known, h);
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
    return QD_RES_OK;
}

string group_name(gid_t gid) {
    char buf[4096];
    struct group g, *res = nullptr;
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
    return c && qd_user_is_administrator(c->cluster(), who.user.data());
}

int save(const std::vector<const QdReservation*>& put, const std::vector<int>& remove, int next,
         QdReservationAnswer& a) {
    std::string why;
    if (!store || !store->commit(put, remove, next, why)) {
        string text;
        dprintfx(1, "%s: Cannot keep the reservations: %s\n", dprintf_command(), why.c_str());
        return fail(a, QD_RES_NOT_STORED,
                    qd_format(text, "The central manager cannot keep the reservation.\n"));
    }
    return QD_RES_OK;
}

// The host part of a new identifier: the machine the authenticated request
// came from, never what the request says of itself.
string sender_host(const QdReservationRequest& q, const PeerIdentity& who) {
    if (QdMachine* m = Machine::find_by_address(who.addr)) return m->getName();
    in_addr claimed;
    if (q.host.length() && qd_resolve(q.host.data(), &claimed) && claimed.s_addr == who.addr.s_addr)
        return q.host;
    char buf[INET_ADDRSTRLEN];
    return string(inet_ntop(AF_INET, &who.addr, buf, sizeof buf) ? buf : "localhost");
}

// The last second the clocks of the cluster's commands can print (the end
// of the year 9999).
const long LAST_TIME = 253402300799L;

// Whether the end of r lies beyond what a time holds: such a start or
// duration is refused, never wrapped round.
bool too_large(const QdReservation& r) {
    long seconds = 0, end = 0;
    return r.start < 0 || __builtin_mul_overflow(60L, (long)r.duration, &seconds) ||
           __builtin_add_overflow(r.start, seconds, &end) || end > LAST_TIME ||
           (r.expiration >= 0 && r.expiration > LAST_TIME);
}

// Checks a series: its first occurrence, its expiration, and that its
// occurrences do not overlap each other. QD_RES_OK or the refusal.
int check_series(QdReservation& r, long now, QdReservationAnswer& a) {
    string text;
    RecurringSchedule probe(r.recurrence.data(), now);
    if (!probe.valid())
        return fail(a, QD_RES_BAD_ARGUMENT,
                    qd_format(text, "\"%s\" is no schedule.\n", r.recurrence.data()));
    if (r.start == 0) r.start = probe.nextOccurrence(now);
    if (r.start < 0 || r.schedule().indexAtTime(r.start) != 0)
        return fail(a, QD_RES_BAD_ARGUMENT,
                    qd_format(text, "The first occurrence is no time of the schedule.\n"));
    if (r.expiration >= 0 && r.expiration < r.start)
        return fail(a, QD_RES_BAD_ARGUMENT,
                    qd_format(text, "The reservation expires before its first occurrence.\n"));
    Spans s = spans(r, r.start, r.start + QD_RESERVATION_HORIZON);
    for (size_t i = 1; i < s.size(); i++)
        if (s[i].first < s[i - 1].second)
            return fail(a, QD_RES_BAD_ARGUMENT,
                        qd_format(text, "The occurrences of the reservation overlap: each "
                                        "lasts longer than the time between two.\n"));
    return QD_RES_OK;
}

void make(QdReservationRequest& q, const Resolved& res, const PeerIdentity& who,
          QdReservationAnswer& a) {
    string text;
    long now = (long)time(nullptr);
    QdReservation r;
    r.number = next_number;
    r.start = q.start;
    r.duration = q.duration;
    r.recurrence = q.recurrence;
    r.expiration = r.recurring() ? q.expiration : -1;
    if (r.duration < 1) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "The duration must be positive.\n"));
        return;
    }
    if (too_large(r)) {
        fail(a, QD_RES_BAD_ARGUMENT,
             qd_format(text, "The start time or the duration is too large.\n"));
        return;
    }
    if (!r.recurring() && q.expiration >= 0) {
        fail(a, QD_RES_BAD_ARGUMENT,
             qd_format(text, "A one-time reservation has no expiration.\n"));
        return;
    }
    if (r.recurring() && check_series(r, now, a) != QD_RES_OK) return;
    if (r.start + 60 <= now) {
        fail(a, QD_RES_START_PASSED, qd_format(text, "The start time has passed.\n"));
        return;
    }
    int code = res.byStep ? RESERVATION_BY_NODE : q.nodeCode;
    if (code != RESERVATION_BY_NODE && code != RESERVATION_BY_HOSTLIST) {
        fail(a, QD_RES_NOT_SUPPORTED,
             qd_format(text, "Nodes are reserved by count, by host or by job step here.\n"));
        return;
    }
    Names chosen;
    if (choose_nodes(ahead(r, now), 0, {}, code, res.byStep ? res.count : q.nodeCount,
                     words(q.hosts), res.candidates, now, chosen, a) != QD_RES_OK)
        return;
    assign(r.nodes, chosen);
    r.mode = q.mode & (QD_RES_SHARED | QD_RES_REMOVE_ON_IDLE | QD_RES_FIRM | QD_RES_SOFT);
    if (!(r.mode & (QD_RES_FIRM | QD_RES_SOFT))) r.mode |= QD_RES_FIRM;
    if (!q.group.empty() && !group_exists(q.group.data())) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "There is no group %s.\n", q.group.data()));
        return;
    }
    r.owner = who.user;
    r.group = q.group.empty() ? group_name(who.gid) : q.group;
    r.users = q.users;
    r.groups = q.groups;
    r.created = r.modified = now;
    r.modifiedBy = who.user;
    r.provision = q.provision;
    r.machineType = q.machineType;
    r.id = qd_format(text, "%s.%d.r", sender_host(q, who).data(), r.number);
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
        if (begin < 0 && end < 0) return true;
        return !window(r).empty();
    }
    // The times of r within the window.
    Spans window(const QdReservation& r) const {
        long from = begin >= 0 ? begin : 0;
        long to = end >= 0 ? end + 1 : (r.recurring() ? from + QD_RESERVATION_HORIZON : r.end());
        if (r.recurring() && begin < 0) from = std::max(from, r.start);
        return spans(r, from, to);
    }
};

void query(QdReservationRequest& q, const PeerIdentity& who, QdReservationAnswer& a) {
    long now = (long)time(nullptr);
    Selection s(q, false, who);
    for (auto& [n, r] : book)
        if (s.selects(r)) {
            a.reservations.push_back(r);
            QdReservation& out = a.reservations.back();
            out.state = r.stateAt(now);
            out.currentOid = r.currentOccurrence(now);
        }
}

// Cancels occurrences of a series; 1 when one was not canceled before.
bool cancel(QdReservation& r, const std::vector<int>& oids) {
    bool changed = false;
    for (int oid : oids)
        if (oid >= 0 && !r.isCanceled(oid)) {
            r.canceled.push_back(oid);
            changed = true;
        }
    std::sort(r.canceled.begin(), r.canceled.end());
    return changed;
}

void remove(QdReservationRequest& q, const PeerIdentity& who, QdReservationAnswer& a) {
    string text;
    long now = (long)time(nullptr);
    Names ids = words(q.ids);
    if (ids.empty() && !q.users.size() && !q.groups.size() && !q.hosts.size() && !q.bps.size() &&
        q.end < 0) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "No reservation was selected.\n"));
        return;
    }
    // Occurrences named: each reservation's; reservations named whole.
    std::map<int, std::vector<int>> occurrences;
    std::set<int> whole;
    for (const std::string& id : ids) {
        if (id == "all") continue;
        int oid, n = number_of(id);
        cut_occurrence_id(string(id.c_str()), oid);
        if (!n) {
            fail(a, QD_RES_NOT_FOUND, qd_format(text, "There is no reservation %s.\n", id.c_str()));
            return;
        }
        if (oid < 0) {
            whole.insert(n);
            continue;
        }
        if (!book[n].recurring()) {
            fail(a, QD_RES_BAD_ARGUMENT,
                 qd_format(text, "%s names an occurrence, but reservation %s is one-time.\n",
                           id.c_str(), book[n].id.data()));
            return;
        }
        occurrences[n].push_back(oid);
    }
    bool admin = is_admin(who);
    // "all" is every reservation of an administrator, a user's own else.
    bool mine_only = !admin && holds(ids, "all");
    bool by_time = q.begin >= 0 || q.end >= 0;
    std::vector<int> gone;
    std::vector<QdReservation> canceled;
    Selection s(q, mine_only, who);
    for (auto& [n, r] : book) {
        if (!s.selects(r)) continue;
        if (!admin && r.owner != who.user) {
            fail(a, QD_RES_NOT_PERMITTED,
                 qd_format(text,
                           "Only the owner of reservation %s or an administrator may "
                           "remove it.\n",
                           r.id.data()));
            return;
        }
        // Of a series only the occurrences named, or those in the window,
        // are canceled; the others stay.
        std::vector<int> oids;
        if (r.recurring() && !whole.count(n)) {
            auto o = occurrences.find(n);
            if (o != occurrences.end()) oids = o->second;
            if (by_time)
                for (auto& [from, to] : s.window(r))
                    oids.push_back(r.schedule().indexAtTime(from));
        }
        if (oids.empty()) {
            gone.push_back(n);
            continue;
        }
        QdReservation c = r;
        if (!cancel(c, oids)) continue;
        c.modifiedBy = who.user;
        c.modified = now;
        canceled.push_back(c);
    }
    if (gone.empty() && canceled.empty()) {
        fail(a, QD_RES_NOT_FOUND, qd_format(text, "No reservation was selected.\n"));
        return;
    }
    std::vector<const QdReservation*> put;
    for (const QdReservation& c : canceled)
        put.push_back(&c);
    if (save(put, gone, 0, a) != QD_RES_OK) return;
    for (QdReservation& c : canceled) {
        dprintfx(1, "%s: Occurrences of reservation %s canceled by %s.\n", dprintf_command(),
                 c.id.data(), who.user.data());
        book[c.number] = c;
    }
    for (int n : gone) {
        dprintfx(1, "%s: Reservation %s removed by %s.\n", dprintf_command(), book[n].id.data(),
                 who.user.data());
        book.erase(n);
    }
}

// Applies one change to r; QD_RES_OK or the refusal.
int apply(QdReservation& r, const QdReservationChange& c, Names& hosts, int& node_code,
          int& node_count, QdReservationAnswer& a) {
    string text;
    long scratch = 0;
    Names list = words(c.list);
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
        // Every occurrence of a series moves: its schedule's minute and
        // hour fields change, its occurrences keep their numbers.
        if (r.recurring()) {
            std::string moved = RecurringSchedule::shifted(r.recurrence.data(), c.value);
            if (moved.empty())
                return fail(a, QD_RES_BAD_CHANGE,
                            qd_format(text,
                                      "The occurrences cannot be moved by %d minutes: "
                                      "the minute and hour fields cannot say it.\n",
                                      c.value));
            r.recurrence = moved.c_str();
        }
        if (__builtin_add_overflow(r.start, 60L * c.value, &r.start))
            return fail(a, QD_RES_BAD_CHANGE,
                        qd_format(text, "The start time cannot be moved that far.\n"));
        break;
    case RESERVATION_DURATION:
        r.duration = c.value;
        break;
    case RESERVATION_ADD_DURATION:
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
        if (__builtin_add_overflow((int)hosts.size(), c.value, &node_count))
            return fail(a, QD_RES_BAD_CHANGE,
                        qd_format(text, "The number of nodes cannot be changed that far.\n"));
        break;
    case RESERVATION_BY_HOSTLIST:
        hosts = list;
        node_code = RESERVATION_BY_HOSTLIST;
        break;
    // hosts: the nodes so far (of the occurrence with -o).
    case RESERVATION_ADD_HOSTS:
        for (const std::string& h : list) {
            bool held = false;
            for (const std::string& n : hosts)
                held = held || Machine::nameCompare(n.c_str(), h.c_str()) == 0;
            if (!held) hosts.push_back(h);
        }
        node_code = RESERVATION_BY_HOSTLIST;
        break;
    case RESERVATION_DEL_HOSTS: {
        Names before = hosts;
        hosts.clear();
        for (const std::string& n : before) {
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
    }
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
        r.mode = (r.mode & ~(QD_RES_FIRM | QD_RES_SOFT)) | c.value;
        break;
    case RESERVATION_BY_JOBSTEP:
        node_code = RESERVATION_BY_JOBSTEP;
        break;
    case RESERVATION_EXPIRATION:
        if (!r.recurring())
            return fail(a, QD_RES_BAD_ARGUMENT,
                        qd_format(text, "A one-time reservation has no expiration.\n"));
        r.expiration = c.time;
        break;
    case RESERVATION_RECURRENCE:
        // A new schedule numbers the occurrences anew from its next one,
        // or from the first occurrence that a later start change names.
        r.recurrence = c.text;
        r.start = 0;
        r.canceled.clear();
        r.occurrenceNodes.clear();
        r.stepFirstOids.assign(r.stepFirstOids.size(), 0);
        break;
    case RESERVATION_OCCURRENCE_ONLY:
        break;
    default:
        return fail(a, QD_RES_NOT_SUPPORTED,
                    qd_format(text, "Change %d is not supported here.\n", c.type));
    }
    return QD_RES_OK;
}

// The changes that -o may carry: those of the nodes (and -o itself).
bool occurrence_change(int type) {
    switch (type) {
    case RESERVATION_BY_NODE:
    case RESERVATION_ADD_NUM_NODE:
    case RESERVATION_BY_HOSTLIST:
    case RESERVATION_ADD_HOSTS:
    case RESERVATION_DEL_HOSTS:
    case RESERVATION_BY_JOBSTEP:
    case RESERVATION_OCCURRENCE_ONLY:
        return true;
    default:
        return false;
    }
}

void change(QdReservationRequest& q, const Resolved& res, const PeerIdentity& who,
            QdReservationAnswer& a) {
    string text;
    long now = (long)time(nullptr);
    int n = number_of(q.id.data());
    if (!n) {
        fail(a, QD_RES_NOT_FOUND, qd_format(text, "There is no reservation %s.\n", q.id.data()));
        return;
    }
    const QdReservation& was = book[n];
    QdReservation r = was;
    if (r.owner != who.user && !is_admin(who)) {
        fail(a, QD_RES_NOT_PERMITTED,
             qd_format(text,
                       "Only the owner of reservation %s or an administrator may change "
                       "it.\n",
                       r.id.data()));
        return;
    }
    // A reservation's state only moves forward: one that has ended stays
    // so, one that is active keeps its start.
    int state = was.stateAt(now);
    if (state == QD_RES_COMPLETE || state == QD_RES_CANCEL) {
        fail(a, QD_RES_ENDED, qd_format(text, "Reservation %s has ended.\n", r.id.data()));
        return;
    }
    bool one = false, start_named = false, schedule_named = false;
    for (const QdReservationChange& c : q.changes) {
        one = one || (c.type == RESERVATION_OCCURRENCE_ONLY && c.value);
        start_named =
            start_named || c.type == RESERVATION_START_TIME || c.type == RESERVATION_ADD_START_TIME;
        schedule_named = schedule_named || c.type == RESERVATION_RECURRENCE;
    }
    // -o: the active occurrence, else the next one.
    int oid = -1;
    long oid_start = 0;
    if (one) {
        if (!r.recurring() || (oid = r.currentOccurrence(now, &oid_start)) < 0) {
            fail(a, QD_RES_BAD_ARGUMENT,
                 qd_format(text, "Reservation %s has no occurrence to change.\n", r.id.data()));
            return;
        }
        for (const QdReservationChange& c : q.changes)
            if (!occurrence_change(c.type)) {
                fail(a, QD_RES_NOT_SUPPORTED,
                     qd_format(text, "Only the nodes of one occurrence can be changed.\n"));
                return;
            }
    }
    bool active = state == QD_RES_ACTIVE || state == QD_RES_ACTIVE_SHARED;
    if (active && !one && (start_named || schedule_named)) {
        fail(a, QD_RES_START_PASSED,
             qd_format(text, "Reservation %s is active; its start cannot be changed.\n",
                       r.id.data()));
        return;
    }
    Names hosts = words(one ? r.nodesOf(oid) : r.nodes);
    int node_code = RESERVATION_BY_HOSTLIST, node_count = hosts.size();
    for (const QdReservationChange& c : q.changes)
        if (apply(r, c, hosts, node_code, node_count, a) != QD_RES_OK) return;
    if (r.duration < 1) {
        fail(a, QD_RES_BAD_ARGUMENT, qd_format(text, "The duration must be positive.\n"));
        return;
    }
    if (too_large(r)) {
        fail(a, QD_RES_BAD_CHANGE,
             qd_format(text, "The start time or the duration is too large.\n"));
        return;
    }
    if (r.recurring() &&
        (schedule_named || start_named || r.expiration != was.expiration ||
         r.duration != was.duration) &&
        check_series(r, now, a) != QD_RES_OK)
        return;
    if (r.start != was.start && r.start + 60 <= now) {
        fail(a, QD_RES_START_PASSED, qd_format(text, "The start time has passed.\n"));
        return;
    }
    if (node_code == RESERVATION_BY_JOBSTEP) {
        node_code = RESERVATION_BY_NODE;
        node_count = res.count;
    }
    // The nodes must be free for the reservation's new time too.
    Spans mine = one ? Spans{{oid_start, oid_start + 60L * r.duration}} : ahead(r, now);
    Names chosen;
    if (choose_nodes(mine, n, hosts, node_code, node_count, hosts, res.candidates, now, chosen,
                     a) != QD_RES_OK)
        return;
    if (one) {
        auto o =
            std::find_if(r.occurrenceNodes.begin(), r.occurrenceNodes.end(),
                         [&](const QdReservation::OccurrenceNodes& x) { return x.oid == oid; });
        if (o == r.occurrenceNodes.end()) {
            r.occurrenceNodes.push_back({});
            o = r.occurrenceNodes.end() - 1;
            o->oid = oid;
        }
        assign(o->nodes, chosen);
    } else {
        assign(r.nodes, chosen);
    }
    r.modifiedBy = who.user;
    r.modified = now;
    if (save({&r}, {}, 0, a) != QD_RES_OK) return;
    book[n] = r;
    dprintfx(1, "%s: Reservation %s changed by %s.\n", dprintf_command(), r.id.data(),
             who.user.data());
}

} // namespace

namespace {

// The machines whose startd is up and takes steps.
Names startds_up() {
    Names up;
    for (const StartdReport& r : qd_startd_reports())
        if (r.answered && !r.state.drained) up.push_back(r.machine->getName().data());
    return up;
}

// The machines of a job step: as many as its nodes ask for, of those whose
// startd takes steps and that offer its class. The step must wait in the
// queue. QD_RES_OK or the refusal.
int step_machines(const std::string& id, Resolved& out, QdReservationAnswer& a) {
    string text;
    long now = (long)time(nullptr);
    JobQueryRequest q;
    char* list[] = {const_cast<char*>(id.c_str()), nullptr};
    q.set(QF_STEP_IDS, list);
    std::vector<Job*> jobs = qd_schedd_jobs(q);
    int rc = QD_RES_OK;
    const Step* found = nullptr;
    for (Job* j : jobs) {
        ContextList<Step>::Link* c;
        StepList* l = j->stepList();
        for (Step* st = l->getFirstJobStep(c); st && !found; st = l->getNextJobStep(c))
            if (q.selects(*j, *st)) found = st;
    }
    if (!found) {
        rc = fail(a, QD_RES_NOT_FOUND, qd_format(text, "There is no job step %s.\n", id.c_str()));
    } else if (!StepStates::waiting(found->state)) {
        rc = fail(a, QD_RES_BAD_ARGUMENT,
                  qd_format(text, "Job step %s does not wait in the queue.\n", id.c_str()));
    } else {
        std::vector<StartdReport> startds = qd_startd_reports();
        ScheduleInput in = qd_schedule_input(startds, jobs, now);
        const SchedStep* st = nullptr;
        for (const SchedStep& s : in.steps)
            if (s.id == found->id().data()) st = &s;
        for (const SchedMachine& m : in.machines)
            if (!st || !m.classesConfigured || m.classSlots.count(st->cls))
                out.candidates.push_back(m.name);
        out.byStep = true;
        out.count = 0;
        ContextList<Node>::Link* c;
        for (Node* n = const_cast<Step*>(found)->nodes.first(c); n;
             n = const_cast<Step*>(found)->nodes.next(c))
            out.count += std::max(1, n->minInstances);
        out.count = std::max(1, out.count);
        if (out.candidates.empty())
            rc = fail(
                a, QD_RES_NODES_UNAVAILABLE,
                qd_format(text, "No machine that takes steps can run job step %s.\n", id.c_str()));
    }
    for (Job* j : jobs)
        j->rel_ref(qd_job_query_reference);
    return rc;
}

// What the request needs of the startds and schedds, asked before the
// reservations are locked.
int resolve(int code, const QdReservationRequest& q, Resolved& out, QdReservationAnswer& a) {
    bool free = false;
    std::string step;
    if (code == QD_MAKE_RESERVATION_TX) {
        free = q.nodeCode == RESERVATION_BY_HOSTLIST && q.hosts.size() == 1 &&
               !strcmp(const_cast<Vector<string>&>(q.hosts)[0].data(), "free");
        if (q.nodeCode == RESERVATION_BY_JOBSTEP) step = q.step.data();
    } else if (code == QD_CHANGE_RESERVATION_TX) {
        for (const QdReservationChange& c : q.changes) {
            if (c.type == RESERVATION_BY_HOSTLIST && c.list.size() == 1 &&
                !strcmp(const_cast<Vector<string>&>(c.list)[0].data(), "free"))
                free = true;
            if (c.type == RESERVATION_BY_JOBSTEP) step = c.text.data();
        }
    }
    if (!step.empty()) return step_machines(step, out, a);
    if (free) out.candidates = startds_up();
    return QD_RES_OK;
}

} // namespace

void negotiator_answer_reservation(int code, QdReservationRequest& q, const PeerIdentity& who,
                                   QdReservationAnswer& a) {
    Resolved res;
    if (resolve(code, q, res, a) != QD_RES_OK) return;
    std::lock_guard<std::mutex> g(lock);
    switch (code) {
    case QD_MAKE_RESERVATION_TX:
        make(q, res, who, a);
        break;
    case QD_CHANGE_RESERVATION_TX:
        change(q, res, who, a);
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
    int n = 64;
    std::vector<gid_t> gids(n);
    if (getgrouplist(who.user.data(), who.gid, gids.data(), &n) < 0) {
        gids.resize(n);
        if (getgrouplist(who.user.data(), who.gid, gids.data(), &n) < 0) return false;
    }
    gids.resize(n);
    for (gid_t g : gids)
        if (holds(groups, group_name(g).data())) return true;
    return false;
}

} // namespace

int qd_check_binding(const string& id, const PeerIdentity& who, int* method, string* canonical) {
    std::lock_guard<std::mutex> g(lock);
    int n = number_of(id.data());
    if (!n) return QD_RES_NOT_FOUND;
    const QdReservation& r = book[n];
    long now = (long)time(nullptr);
    if (ended(r, now)) return QD_RES_ENDED;
    int oid = -1;
    cut_occurrence_id(id, oid);
    if (oid >= 0 && (!r.recurring() || r.schedule().timeAtIndex(oid) < 0 ||
                     (r.expiration >= 0 && r.schedule().timeAtIndex(oid) > r.expiration)))
        return QD_RES_BAD_ARGUMENT;
    if (r.owner == who.user || holds(words(r.users), who.user.data()) ||
        in_groups(who, words(r.groups)) || is_admin(who)) {
        if (method) *method = r.mode & QD_RES_SOFT ? QD_RES_SOFT : QD_RES_FIRM;
        if (canonical) *canonical = oid >= 0 ? r.occurrenceId(oid) : r.id;
        return QD_RES_OK;
    }
    return QD_RES_NOT_PERMITTED;
}

int qd_record_binding(const std::vector<std::pair<std::string, std::string>>& steps) {
    std::lock_guard<std::mutex> g(lock);
    std::set<std::string> named;
    std::map<int, std::vector<std::pair<std::string, int>>> added;
    for (auto& [step, id] : steps) {
        named.insert(step);
        int oid = -1;
        cut_occurrence_id(string(id.c_str()), oid);
        if (int n = id.empty() ? 0 : number_of(id)) added[n].push_back({step, std::max(oid, 0)});
    }
    std::map<int, QdReservation> changed;
    for (auto& [n, r] : book) {
        Names cur = words(r.steps), kept;
        std::vector<int> first;
        for (size_t i = 0; i < cur.size(); i++)
            if (!named.count(cur[i])) {
                kept.push_back(cur[i]);
                first.push_back(i < r.stepFirstOids.size() ? r.stepFirstOids[i] : 0);
            }
        auto a = added.find(n);
        if (a != added.end())
            for (auto& [step, oid] : a->second) {
                kept.push_back(step);
                first.push_back(oid);
            }
        if (kept != cur || first != r.stepFirstOids) {
            changed[n] = r;
            assign(changed[n].steps, kept);
            changed[n].stepFirstOids = first;
        }
    }
    if (changed.empty()) return QD_RES_OK;
    std::vector<const QdReservation*> put;
    for (auto& [n, r] : changed)
        put.push_back(&r);
    QdReservationAnswer a;
    if (save(put, {}, 0, a) != QD_RES_OK) return QD_RES_NOT_STORED;
    for (auto& [n, r] : changed)
        book[n] = r;
    return QD_RES_OK;
}

std::vector<QdReservation> qd_current_reservations(long now) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<QdReservation> out;
    for (auto& [n, r] : book)
        if (!ended(r, now)) {
            out.push_back(r);
            out.back().currentOid = r.currentOccurrence(now);
        }
    return out;
}

std::string qd_reservation_key(const char* id) {
    std::string base = cut_occurrence_id(string(id ? id : "")).data();
    if (base.size() > 2 && base.compare(base.size() - 2, 2, ".r") == 0)
        base.resize(base.size() - 2);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) return "";
    return JobQueryRequest::hostKey(base.substr(0, dot).c_str()) + base.substr(dot);
}

namespace {

// The steps bound to r for occurrence oid (all of a one-time one's).
Names bound_steps(const QdReservation& r, int oid) {
    Names out;
    Names all = words(r.steps);
    for (size_t i = 0; i < all.size(); i++)
        if (oid < 0 || (i < r.stepFirstOids.size() ? r.stepFirstOids[i] : 0) <= oid)
            out.push_back(all[i]);
    return out;
}

} // namespace

QdReservationTurns qd_reservation_turns(const std::vector<QdReservation>& book_copy, long now,
                                        const std::unordered_set<std::string>& live,
                                        bool all_schedds) {
    QdReservationTurns t;
    for (const QdReservation& r : book_copy) {
        int st = r.stateAt(now);
        bool active = st == QD_RES_ACTIVE || st == QD_RES_ACTIVE_SHARED;
        if (st == QD_RES_COMPLETE) {
            if (!r.ended)
                t.ended.push_back(r.number);
            else if (now - r.ended >= QD_RESERVATION_KEPT)
                t.purged.push_back(r.number);
            continue;
        }
        if (!r.recurring() && active && r.state == QD_RES_WAITING) t.activated.push_back(r.number);
        // Idle: active, and none of its steps waits or runs.
        if (!active || !(r.mode & QD_RES_REMOVE_ON_IDLE) || !all_schedds) continue;
        int oid = r.recurring() ? r.currentOccurrence(now) : -1;
        bool busy = false;
        for (const std::string& s : bound_steps(r, oid))
            busy = busy || live.count(s);
        if (!busy) t.idle.push_back({r.number, oid});
    }
    return t;
}

bool qd_reservations_due(long now) {
    std::lock_guard<std::mutex> g(lock);
    for (auto& [n, r] : book) {
        int st = r.stateAt(now);
        if (st == QD_RES_COMPLETE) {
            if (!r.ended || now - r.ended >= QD_RESERVATION_KEPT) return true;
            continue;
        }
        if (st == QD_RES_ACTIVE || st == QD_RES_ACTIVE_SHARED || r.steps.size() > 0) return true;
    }
    return false;
}

void qd_reservation_cycle(long now, const std::unordered_set<std::string>& live, bool all_schedds) {
    std::vector<QdReservation> copy;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& [n, r] : book)
            copy.push_back(r);
    }
    QdReservationTurns t = qd_reservation_turns(copy, now, live, all_schedds);
    if (t.ended.empty() && t.purged.empty() && t.activated.empty() && t.idle.empty()) return;
    std::lock_guard<std::mutex> g(lock);
    std::vector<QdReservation> put;
    std::vector<int> gone = t.purged;
    for (int n : t.ended)
        if (book.count(n)) {
            put.push_back(book[n]);
            put.back().state = QD_RES_COMPLETE;
            put.back().ended = now;
        }
    for (int n : t.activated)
        if (book.count(n)) {
            put.push_back(book[n]);
            put.back().state = put.back().stateAt(now);
        }
    for (auto [n, oid] : t.idle) {
        if (!book.count(n)) continue;
        if (oid < 0) {
            gone.push_back(n);
            continue;
        }
        put.push_back(book[n]);
        cancel(put.back(), {oid});
    }
    std::vector<const QdReservation*> ptrs;
    for (const QdReservation& r : put)
        ptrs.push_back(&r);
    QdReservationAnswer a;
    if (save(ptrs, gone, 0, a) != QD_RES_OK) return;
    for (QdReservation& r : put)
        book[r.number] = r;
    for (int n : gone) {
        dprintfx(1, "%s: Reservation %s %s.\n", dprintf_command(), book[n].id.data(),
                 std::find(t.purged.begin(), t.purged.end(), n) != t.purged.end()
                     ? "purged"
                     : "removed: it is idle");
        book.erase(n);
    }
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
    store.reset();
    book.clear();
}
