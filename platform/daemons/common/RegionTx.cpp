/*
 * Carries two exchanges with the central manager over a NetStream: a region's report answered by
 * one int, and a request without a body answered by a list of names. The route_ helpers serve both
 * directions, so sender and receiver share one field order. A sender ends its record, turns the
 * stream with decode() and reads; a receiver calls encode() before it answers.
 */
#include "common/RegionTx.h"

#include "core/NetStream.h"
#include "support/Dprintf.h"

// More machines than any cluster has: a count beyond it is a broken record.
static const int MAX_MACHINES = 1 << 20;

static int route_text(NetStream& s, std::string& v) {
    string t(v.c_str());
    if (!s.route(t)) return 0;
    v = t.data();
    return 1;
}

// When sending, n starts as the list's size and the resize changes nothing; when receiving,
// route() replaces n. The range check must precede the resize, since -1 cast to size_t would ask
// for an enormous list.
static int route_names(NetStream& s, std::vector<std::string>& names) {
    int n = (int)names.size();
    if (!s.route(n) || n < 0 || n > MAX_MACHINES) return 0;
    names.resize((size_t)n);
    for (std::string& name : names)
        if (!route_text(s, name)) return 0;
    return 1;
}

static int route_report(NetStream& s, RegionReport& r) {
    int n = (int)r.machines.size();
    if (!s.route(r.valid_seconds) || !s.route(n) || n < 0 || n > MAX_MACHINES) return 0;
    r.machines.resize((size_t)n);
    for (RegionMachine& m : r.machines)
        if (!route_text(s, m.name) || !s.route(m.down) || !s.route(m.since)) return 0;
    return 1;
}

void RegionReportOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = -1;
    status =
        s && route_report(*s, report_) && s->endofrecord(TRUE) && s->decode() && s->route(answer)
            ? 1
            : 0;
    // status tells only that the exchange worked: a refusal of -1 still gives status 1.
    if (status) answer_ = answer;
}

void RegionReportIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    RegionReport r;
    if (!s || !route_report(*s, r)) {
        dprintfx(1, "%s: Cannot receive a region manager's report.\n", dprintf_command());
        status = 0;
        return;
    }
    Answerer a = answerer<Answerer>();
    // Without an answerer the report is refused with -1.
    int answer = a ? a(r, peer()) : -1;
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}

void DownMachinesOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    std::vector<std::string> names;
    status = s && s->endofrecord(TRUE) && s->decode() && route_names(*s, names) ? 1 : 0;
    // Taken over only after a full read, so a broken list leaves names_ as it was.
    if (status) names_ = std::move(names);
}

void DownMachinesIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    Answerer a = answerer<Answerer>();
    std::vector<std::string> names = a ? a() : std::vector<std::string>();
    status = s && s->encode() && route_names(*s, names) && s->endofrecord(TRUE) ? 1 : 0;
}
