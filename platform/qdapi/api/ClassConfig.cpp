/*
 * Turns the class stanzas of a cluster configuration into QdClass objects, reads how many slots of
 * each class a host offers, and works out a class's free and maximum slots. qd_configured_classes
 * walks the stanzas and gives each class a Reader, whose methods look a keyword up through
 * ClassKeywords, parse it and write the matching field. A value that fails to parse adds a line to
 * the caller's error list and reading goes on, so it costs neither the class nor its other
 * keywords. The slot functions stand apart from that path and work on plain counts.
 */
#include "api/ClassConfig.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

#include "core/Config.h"
#include "jcf/JcfValues.h"

namespace {

// The value of a keyword in the class's stanza, else in the default stanza.
struct ClassKeywords {
    // Held by reference, so a ClassKeywords, and the Reader around it, must not outlive the stanza
    // it was built on.
    const Stanza& own;
    // Null when the configuration has no default stanza; value then answers from the class's own
    // stanza alone.
    const Stanza* defaults;
    // The fallback works per keyword and replaces, never merges: a class with its own
    // include_users list gets nothing from the default stanza's list. Null means that neither
    // stanza has the keyword.
    const char* value(const char* keyword) const {
        const char* v = own.value(keyword);
        return v || !defaults ? v : defaults->value(keyword);
    }
};

// Reads one class's keywords into typed fields. An absent keyword leaves its target untouched, so
// the values a new QdClass starts with serve as the last default, after the default stanza.
struct Reader {
    ClassKeywords k;
    std::vector<std::string>& errors;

    void fail(const char* keyword, const std::string& why) {
        errors.push_back("class " + k.own.name() + ": " + keyword + ": " + why);
    }

    void text(const char* keyword, string& out) {
        if (const char* v = k.value(keyword)) out = v;
    }

    // Splits at white space and appends to out without clearing it, so the target list must start
    // empty.
    void words(const char* keyword, Vector<string>& out) {
        const char* v = k.value(keyword);
        if (!v) return;
        std::istringstream in(v);
        for (std::string w; in >> w;)
            out.insert(string(w.c_str()));
    }

    // Parses into a long and narrows only on success. The bounds must stay within the range of
    // int, as their defaults do, or the cast could lose digits.
    void number(const char* keyword, int& out, long lo = INT_MIN, long hi = INT_MAX) {
        const char* v = k.value(keyword);
        long n = 0;
        std::string err;
        if (!v) return;
        if (jcf::parseInt(v, lo, hi, n, err))
            out = (int)n;
        else
            fail(keyword, err);
    }

    // The words true and false are matched here in any case; other values are left to parseYesNo,
    // which supplies the error text when it rejects one as well.
    void flag(const char* keyword, int& out) {
        const char* v = k.value(keyword);
        bool b = false;
        std::string err;
        if (!v) return;
        if (!strcasecmp(v, "true") || !strcasecmp(v, "false"))
            out = !strcasecmp(v, "true");
        else if (jcf::parseYesNo(v, b, err))
            out = b ? 1 : 0;
        else
            fail(keyword, err);
    }

    // Parses into a local limit first, so a bad value leaves both the hard and the soft part of
    // out as they were. The two parts are tested for "no bound" separately, so a bounded soft
    // limit can go with an unlimited hard one.
    void limit(const char* keyword, jcf::LimitKind kind, QdLimit& out) {
        const char* v = k.value(keyword);
        QdLimit l;
        std::string err;
        if (!v) return;
        if (!jcf::parseLimit(v, kind, l, err)) {
            fail(keyword, err);
            return;
        }
        // Classes report a limit without bound as QD_CLASS_UNLIMITED.
        out.hard = l.hard < 0 ? QD_CLASS_UNLIMITED : l.hard;
        out.soft = l.soft < 0 ? QD_CLASS_UNLIMITED : l.soft;
    }

    // Wraps each parsed requirement in a QdClassResource, setting only its req part. Nothing is
    // added unless the whole value parses.
    void resources(const char* keyword, SimpleVector<QdClassResource>& out) {
        const char* v = k.value(keyword);
        SimpleVector<QdResourceReq> reqs;
        std::string err;
        if (!v) return;
        if (!jcf::parseResources(v, reqs, err)) {
            fail(keyword, err);
            return;
        }
        for (QdResourceReq& r : reqs) {
            QdClassResource e;
            e.req = r;
            out.insert(e);
        }
    }

    // "name(maxidle,maxqueued,maxjobs,max_total_tasks) ...".
    void users(const char* keyword, SimpleVector<QdClassUser>& out) {
        const char* v = k.value(keyword);
        if (!v) return;
        // Entries gather here first, so that one malformed word drops the complete list instead of
        // leaving half of it in out.
        SimpleVector<QdClassUser> got;
        std::istringstream in(v);
        for (std::string w; in >> w;) {
            size_t open = w.find('(');
            QdClassUser u;
            char tail = 0;
            // Five conversions mean four numbers and the character after them. "bob(1,2,3,4)"
            // passes with open = 3 and tail = ')', while "bob(1,2,3)" stops after three
            // conversions and "(1,2,3,4)" has no name. The last two tests reject text after the
            // bracket, such as "bob(1,2,3,4)x". A blank inside the brackets also fails, because
            // the value was already split there.
            if (open == 0 || open == std::string::npos ||
                std::sscanf(w.c_str() + open, "(%d,%d,%d,%d%c", &u.maxidle, &u.maxqueued,
                            &u.maxjobs, &u.maxTotalTasks, &tail) != 5 ||
                tail != ')' || w.back() != ')' || w.find(')') != w.size() - 1) {
                fail(keyword, "\"" + w +
                                  "\" is not of the form user(maxidle,maxqueued,maxjobs,"
                                  "max_total_tasks)");
                return;
            }
            u.name = w.substr(0, open).c_str();
            got.insert(u);
        }
        for (QdClassUser& u : got)
            out.insert(u);
    }
};

// Ties each keyword to its field, its parser and its range. The calls don't depend on each other;
// their order only decides the order of the error messages. A lower bound of -1 lets the
// configuration write -1 explicitly.
void read_class(QdClass& c, Reader& r) {
    using namespace jcf;
    r.number("priority", c.priority);
    r.words("exclude_users", c.excludeUsers);
    r.words("include_users", c.includeUsers);
    r.words("exclude_groups", c.excludeGroups);
    r.words("include_groups", c.includeGroups);
    r.words("exclude_cs", c.excludeCs);
    r.words("include_cs", c.includeCs);
    r.words("admin", c.admin);
    r.flag("allow_scale_across", c.allowScaleAcross);
    r.number("max_node", c.maxNode, -1);
    r.number("maxjobs", c.maxjobs, -1);
    r.resources("resources", c.resources);
    r.resources("node_resources", c.nodeResources);
    r.resources("max_resources", c.maxResources);
    r.resources("max_node_resources", c.maxNodeResources);
    r.text("class_comment", c.comment);
    r.text("ckpt_dir", c.ckptDir);
    r.limit("ckpt_time_limit", TIME_LIMIT, c.limits[QdClass::LIMIT_CKPT]);
    r.limit("wall_clock_limit", TIME_LIMIT, c.limits[QdClass::LIMIT_WALL_CLOCK]);
    r.limit("default_wall_clock_limit", TIME_LIMIT, c.limits[QdClass::LIMIT_DEFAULT_WALL_CLOCK]);
    r.limit("job_cpu_limit", TIME_LIMIT, c.limits[QdClass::LIMIT_JOB_CPU]);
    r.limit("cpu_limit", TIME_LIMIT, c.limits[QdClass::LIMIT_CPU]);
    r.limit("data_limit", SIZE_LIMIT, c.limits[QdClass::LIMIT_DATA]);
    r.limit("as_limit", SIZE_LIMIT, c.limits[QdClass::LIMIT_AS]);
    r.limit("nproc_limit", COUNT_LIMIT, c.limits[QdClass::LIMIT_NPROC]);
    r.limit("memlock_limit", SIZE_LIMIT, c.limits[QdClass::LIMIT_MEMLOCK]);
    r.limit("locks_limit", COUNT_LIMIT, c.limits[QdClass::LIMIT_LOCKS]);
    r.limit("nofile_limit", COUNT_LIMIT, c.limits[QdClass::LIMIT_NOFILE]);
    r.limit("core_limit", SIZE_LIMIT, c.limits[QdClass::LIMIT_CORE]);
    r.limit("file_limit", SIZE_LIMIT, c.limits[QdClass::LIMIT_FILE]);
    r.limit("stack_limit", SIZE_LIMIT, c.limits[QdClass::LIMIT_STACK]);
    r.limit("rss_limit", SIZE_LIMIT, c.limits[QdClass::LIMIT_RSS]);
    r.number("nice", c.nice, -20, 19);
    r.number("max_total_tasks", c.maxTotalTasks, -1);
    r.number("max_protocol_instances", c.maxProtoInstances, 1);
    r.flag("stripe_min_networks", c.stripeMinNetworks);
    r.flag("provision_job", c.provision);
    r.text("preempt_class", c.preemptClass);
    r.text("start_class", c.startClass);
    r.users("user_limits", c.users);
    r.text("restart", c.restart);
}

} // namespace

// Without a cluster the list is empty and no error is added. The default stanza is looked up once
// and shared by all the classes; it may come anywhere among the stanzas.
QdClassList qd_configured_classes(const QdCluster* cluster, std::vector<std::string>& errors) {
    QdClassList out;
    if (!cluster) return out;
    const Stanza* defaults = cluster->stanza("class", "default");
    for (const Stanza& s : cluster->stanzas()) {
        if (strcasecmp(s.type().c_str(), "class") || s.name() == "default") continue;
        auto c = std::make_unique<QdClass>();
        c->name = s.name().c_str();
        Reader r{{s, defaults}, errors};
        read_class(*c, r);
        out.push_back(std::move(c));
    }
    return out;
}

// A host without a machine stanza, a null host and a stanza without the class keyword all fall
// back to the global CLASS value. A machine's own value replaces the global one as a whole, and if
// it can't be parsed the result is empty rather than the global value.
std::map<std::string, long> qd_class_slots_of_host(const QdCluster* cluster, const char* host,
                                                   std::vector<std::string>& errors) {
    std::map<std::string, long> slots;
    if (!cluster) return slots;
    const Stanza* m = host ? cluster->stanza("machine", host) : nullptr;
    const char* v = m && m->value("class") ? m->value("class") : cluster->value("CLASS");
    SimpleVector<QdResourceReq> reqs;
    std::string err;
    if (!v) return slots;
    if (!jcf::parseResources(v, reqs, err)) {
        errors.push_back(std::string("machine ") + (host ? host : "") + ": class: " + err);
        return slots;
    }
    // Entries with the same name add up. Each amount is capped at INT_MAX before it is added to
    // the long total.
    for (QdResourceReq& r : reqs)
        slots[r.name.data()] += (long)std::min<unsigned long>(r.amount, INT_MAX);
    return slots;
}

// Example: 10 class slots, 8 starters, 3 steps of the class running, 6 running in all and maxjobs
// 4. The maximum drops from 10 to 8; the free slots go from 7 to 2 by the starters and then to 1
// by maxjobs. The bits are QD_MAX_BY_MAX_STARTERS and QD_FREE_BY_MAXJOBS.
void qd_set_class_slots(QdClass& c, const QdClassSlotCounts& n) {
    int bits = 0;
    long max = n.classSlots;
    if (n.starters < max) {
        max = n.starters;
        bits |= QD_MAX_BY_MAX_STARTERS;
    }
    long free = n.classSlots - n.runningClass;
    long freeStarters = n.starters - n.runningAll;
    // Strictly less: when the starters leave just as many slots as the class does, they hold
    // nothing down and no bit is set.
    if (freeStarters < free) {
        free = freeStarters;
        bits |= QD_FREE_BY_MAX_STARTERS;
    }
    if (n.maxjobs >= 0 && n.maxjobs - n.runningClass < free) {
        free = n.maxjobs - n.runningClass;
        // Only the tightest bound on the free slots is reported, so the starters' free bit gives
        // way here. The bit about the maximum is kept.
        bits = (bits & ~QD_FREE_BY_MAX_STARTERS) | QD_FREE_BY_MAXJOBS;
    }
    // The differences can be negative, for example maxjobs 2 with 3 steps running gives -1, which
    // is reported as 0 free slots. The bits were chosen from the values before clamping.
    c.maxSlots = (int)std::clamp<long>(max, 0, INT_MAX);
    c.freeSlots = (int)std::clamp<long>(free, 0, INT_MAX);
    c.slotLimits = bits;
}

// Accepts true or yes in any case; another value, a missing keyword or a null cluster gives 0, and
// no error is reported.
int qd_scale_across_flag(const QdCluster* cluster) {
    const char* v = cluster ? cluster->value("SCALE_ACROSS_SCHEDULING") : nullptr;
    return v && (!strcasecmp(v, "true") || !strcasecmp(v, "yes")) ? 1 : 0;
}
