// The configuration buffers: the stanzas of a configuration serialised by
// kind, as the configurator writes them into the segment and hands them out
// as raw configuration, and as the library reads them back.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/Config.h"
#include "core/NetStream.h"
#include "core/ShmConfig.h"
#include "core/Socket.h"
#include "support/ConfigStringContainer.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

// A kind's position here is its slot in the raw buffers. loadFromShm reads the kinds in the same
// order, so the array also decides the order in which stanzas are appended to the cluster.
const int QdConfig::bufferKinds[QdConfig::SHM_BUFFERS] = {
    QD_CLASS, QD_USER, QD_GROUP, QD_MCLUSTER, QD_MACHINE_GROUP, QD_CLUSTER};

// One function serves both directions, so the two sides cannot drift apart in field order. A
// stanza with two keywords travels as type, name, 2, k1, v1, k2, v2. A failure while decoding can
// leave the stanza with its new type and name but only some of its values.
int Stanza::route(QdStream& s) {
    string type(type_.c_str()), name(name_.c_str());
    int n = (int)values_.size();
    if (!s.route(type) || !s.route(name) || !s.route(n) || n < 0) return 0;
    if (s.encoding()) {
        for (auto& kv : values_) {
            string k(kv.first.c_str()), v(kv.second.c_str());
            if (!s.route(k) || !s.route(v)) return 0;
        }
        return 1;
    }
    type_ = type.data();
    name_ = name.data();
    // Decoding replaces the stanza: without this, keywords it held before would survive next to
    // the ones read.
    values_.clear();
    for (int i = 0; i < n; i++) {
        string k, v;
        if (!s.route(k) || !s.route(v)) return 0;
        set(k.data(), v.data());
    }
    return 1;
}

namespace {

// One stanza object of a buffer: the stanza itself and, for the local
// cluster and the multicluster, the stanzas it holds.
class ConfigStanzaElement : public Element {
  public:
    explicit ConfigStanzaElement(int kind) : kind_(kind) {}
    int type() const override { return kind_; }
    int route(QdStream& s) override {
        if (!self.route(s)) return 0;
        int n = (int)children.size();
        if (!s.route(n) || n < 0) return 0;
        // The count comes from the stream, so it is not trusted for one big allocation. With n =
        // 5000, 4096 stanzas are made at once and the loop appends the other 904 one at a time,
        // each only after the one before it was read. The assignment also drops children held
        // before.
        if (s.decoding()) children.assign((size_t)(n < 4096 ? n : 4096), Stanza());
        for (int i = 0; i < n; i++) {
            if ((size_t)i == children.size()) children.emplace_back();
            if (!children[(size_t)i].route(s)) return 0;
        }
        return 1;
    }
    // Nothing is freed here because writeStanzaBuffer and readFromRawBuffer keep these objects on
    // the stack, where their scope ends them.
    void deallocate() override {}

    Stanza self;
    std::vector<Stanza> children;

  private:
    int kind_;
};

// The result is null for a kind without a stanza type of its own, such as QD_CLUSTER. buffer_of
// passes it straight to strcasecmp, so its list may hold only kinds that are named here.
const char* stanza_type(int kind) {
    switch (kind) {
    case QD_CLASS:
        return "class";
    case QD_USER:
        return "user";
    case QD_GROUP:
        return "group";
    case QD_MACHINE_GROUP:
        return "machine_group";
    case QD_MCLUSTER:
        return "cluster";
    default:
        return nullptr;
    }
}

// The buffer a stanza of the cluster file goes to.
int buffer_of(const Stanza& s, bool multicluster) {
    // Types compare without regard to case. A type that matches nothing falls through to
    // QD_CLUSTER, so every stanza belongs to exactly one buffer.
    for (int kind : {QD_CLASS, QD_USER, QD_GROUP, QD_MACHINE_GROUP})
        if (!strcasecmp(s.type().c_str(), stanza_type(kind))) return kind;
    // A "cluster" stanza goes to the QD_MCLUSTER buffer of a multicluster, but stays with the
    // local cluster's other stanzas otherwise.
    if (multicluster && !strcasecmp(s.type().c_str(), "cluster")) return QD_MCLUSTER;
    return QD_CLUSTER;
}

const char* object_name(int kind) {
    switch (kind) {
    case QD_CLASS:
        return "QdClass";
    case QD_USER:
        return "QdUser";
    case QD_GROUP:
        return "QdGroup";
    case QD_MCLUSTER:
        return "QdMCluster";
    case QD_MACHINE_GROUP:
        return "QdMachineGroup";
    default:
        return "QdCluster";
    }
}

void trace_write(int kind, bool first) {
    switch (kind) {
    case QD_CLASS:
        dprintfx(0x80000, first ? "Write default qd_class stanza.\n"
                                : "Write remaining qd_class stanzas.\n");
        break;
    case QD_USER:
        dprintfx(0x80000,
                 first ? "Write default user stanza.\n" : "Write remaining user stanzas.\n");
        break;
    case QD_GROUP:
        dprintfx(0x80000,
                 first ? "Write default group stanza.\n" : "Write remaining group stanzas.\n");
        break;
    case QD_MCLUSTER:
        if (first) dprintfx(0x80000, "Write mcluster stanzas.\n");
        break;
    case QD_MACHINE_GROUP:
        dprintfx(0x80000, first ? "Write default machine group stanza.\n"
                                : "Write remaining machine group stanzas.\n");
        break;
    default:
        dprintfx(0x80000, first ? "\nWrite default cluster stanza.\n"
                                : "Write remaining cluster stanzas.\n");
        break;
    }
}

[[noreturn]] void routing_error(int kind, bool key, const std::string& name) {
    string t, fmt;
    // The text is formatted in two passes. This one fills in the object and "key" or "object", and
    // each doubled percent sign leaves a %s for the next pass: a failed key of kind QD_USER gives
    // "%s: Error routing QdUser key %s, %s, into buffer." without the third placeholder. The
    // stanza's name is thus only ever an argument and never part of a format.
    qd_format(fmt, "%%s: Error routing %s %s, %%s, into buffer.\n", object_name(kind),
              key ? "key" : "object");
    dprintfToBuf(t, 1, fmt.data(), dprintf_command(), name.c_str());
    throw new QdError(1, t.data());
}

// Writes the name as a string element and then the object, the pair that readFromRawBuffer takes
// apart again. Failure does not return: routing_error throws.
void route_pair(NetRecordStream& s, int kind, const std::string& name, ConfigStanzaElement& obj) {
    Element* key = Element::allocate_string(name.c_str());
    int ok = s.route(key);
    // The key is released before its result is looked at, because routing_error throws and would
    // skip a later release.
    key->deallocate();
    if (!ok) routing_error(kind, true, name);
    if (!s.route(static_cast<Element&>(obj))) routing_error(kind, false, name);
}

} // namespace

// A buffer is one record of name and object pairs closed by an integer element. A kind without
// stanzas still gets that end mark, so its buffer reads back as an empty list and not as a
// failure.
void QdConfig::writeStanzaBuffer(int kind, int command, datum& out) {
    bool multi = cluster_.mcluster_ != nullptr;
    NetRecordStream s(&out, XDR_ENCODE);
    s.setCode(streamCode(command));
    trace_write(kind, true);
    if (kind == QD_CLUSTER) {
        ConfigStanzaElement obj(kind);
        // The whole local cluster is one object: the global keywords are its own stanza, and the
        // stanzas no other buffer takes are its children.
        obj.self = cluster_.global_;
        for (const Stanza& st : cluster_.stanzas_)
            if (buffer_of(st, multi) == QD_CLUSTER) obj.children.push_back(st);
        trace_write(kind, false);
        route_pair(s, kind, "qd_cluster", obj);
    } else if (kind == QD_MCLUSTER) {
        // Without a multicluster no object is written and the buffer holds the end mark alone.
        if (multi) {
            ConfigStanzaElement obj(kind);
            for (const Stanza& st : cluster_.stanzas_)
                if (buffer_of(st, multi) == QD_MCLUSTER) obj.children.push_back(st);
            route_pair(s, kind, cluster_.name_.data(), obj);
        }
    } else {
        // The default stanza goes first, wherever it stands in the configuration. The break ends
        // the search at the first one, and the second loop passes over that name, so at most one
        // default is written per kind. Unlike the type, the name "default" is compared with regard
        // to case.
        for (const Stanza& st : cluster_.stanzas_)
            if (buffer_of(st, multi) == kind && st.name() == "default") {
                ConfigStanzaElement obj(kind);
                obj.self = st;
                route_pair(s, kind, st.name(), obj);
                break;
            }
        trace_write(kind, false);
        for (const Stanza& st : cluster_.stanzas_)
            if (buffer_of(st, multi) == kind && st.name() != "default") {
                ConfigStanzaElement obj(kind);
                obj.self = st;
                route_pair(s, kind, st.name(), obj);
            }
    }
    // The reader stops at the first element in a key's place that is not a string. It is the type
    // of this element that ends the list; its value is not looked at.
    Element* end = Element::allocate_int(-1);
    s.route(end);
    end->deallocate();
    s.flush();
}

static void write_strings(ConfigStringContainer& c, datum& out, const char* name) {
    NetRecordStream s(&out, XDR_ENCODE);
    s.setCode(QdConfig::streamCode(79));
    if (!s.route(static_cast<Element&>(c)) || !s.flush()) {
        string t;
        dprintfToBuf(t, 1, "%s: Error routing %s into buffer.\n", dprintf_command(), name);
        throw new QdError(1, t.data());
    }
}

void QdConfig::writeRawConfigBuffers(SimpleVector<datum>& out) {
    // The vector owns its buffers through free(), so whatever a caller passes in must be null or
    // come from malloc.
    for (int slot = 0; slot < out.size(); slot++)
        std::free(out[slot].dptr);
    out.resize(RAW_BUFFERS);
    // Every slot is cleared before the first write. If a write throws, the slots not reached hold
    // null instead of a freed pointer, and a later call can free them without harm.
    for (int slot = 0; slot < RAW_BUFFERS; slot++)
        out[slot] = datum{nullptr, 0};
    // The stanza buffers fill slots 0 to SHM_BUFFERS - 1 in the order of bufferKinds, and the two
    // keyword buffers follow them.
    for (int slot = 0; slot < SHM_BUFFERS; slot++)
        writeStanzaBuffer(bufferKinds[slot], 79, out[slot]);
    // The global keywords, those that name other keywords apart.
    ConfigStringContainer plain, expandable;
    // A value counts as expandable when "$(" stands anywhere in it: $(HOME)/log goes to the second
    // container, /var/log to the first.
    for (auto& kv : cluster_.globals().values())
        (kv.second.find("$(") != std::string::npos ? expandable : plain)
            .add(kv.first.c_str(), kv.second.c_str());
    dprintfx(0x80000, "Write globalNonExpandableConfigStrings.\n");
    write_strings(plain, out[SHM_BUFFERS], "globalNonExpandableConfigStrings");
    dprintfx(0x80000, "Write globalExpandableConfigStrings.\n");
    write_strings(expandable, out[SHM_BUFFERS + 1], "globalExpandableConfigStrings");
}

// Appends the stanzas of one buffer to the cluster and returns 1 at the end mark, 0 on a failure.
// Stanzas read before a failure stay in the cluster, which is why loadFromShm drops the whole
// configuration on 0.
int QdConfig::readFromRawBuffer(int kind, datum& in) {
    NetRecordStream s(&in, XDR_DECODE);
    s.setCode(kind == QD_MCLUSTER || kind == QD_MACHINE_GROUP ? 0xDA000073u : 0xDA00004Fu);
    const char* what = kind == QD_MCLUSTER        ? "cluster"
                       : kind == QD_MACHINE_GROUP ? "machine_group"
                                                  : type_to_string(kind);
    // A record stream has to be moved to the start of its record before anything is decoded from
    // it.
    if (!s.skiprecord()) {
        dprintfx(1, "Cannot route %s name\n", what);
        return 0;
    }
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(s, e)) {
            dprintfx(1, "Cannot route %s name\n", what);
            return 0;
        }
        if (!e || e->type() != QD_STRING) {
            if (e) e->deallocate();
            return 1;
        }
        // The text is copied out before the key is released, as the messages and the test for
        // "qd_cluster" below still need it.
        string name;
        e->to_string(name);
        e->deallocate();
        ConfigStanzaElement obj(kind);
        Element* into = &obj;
        if (!Element::route_decode(s, into)) {
            if (kind == QD_MCLUSTER)
                dprintfx(1, "Cannot route QD_MClusterType stanza %s\n", name.data());
            else if (kind == QD_MACHINE_GROUP)
                dprintfx(1, "Cannot route machine_group %s\n", name.data());
            else
                dprintfx(1, "Cannot route %s stanza %s\n", what, name.data());
            return 0;
        }
        // Only the object named "qd_cluster" sets the global keywords. For a multicluster object
        // just the children are kept, since writeStanzaBuffer puts nothing in its own stanza.
        if (kind == QD_CLUSTER && name == "qd_cluster") cluster_.global_ = obj.self;
        if (kind == QD_CLUSTER || kind == QD_MCLUSTER)
            for (Stanza& st : obj.children)
                cluster_.stanzas_.push_back(std::move(st));
        else
            cluster_.stanzas_.push_back(std::move(obj.self));
    }
}

// Builds a configuration from the segment, or returns null when anything in it is absent,
// unreadable or from another master file. The first entry must be of kind 0 and describes the
// source files; the others are found by their kind. The caller owns the result.
QdConfig* QdConfig::loadFromShm(int key, const std::string& master_path) {
    std::vector<std::pair<int, std::string>> entries;
    if (!QdShmConfig::readComplete(key, entries) || entries.empty() || entries[0].first != 0)
        return nullptr;
    // A segment made from another master file is not this configuration.
    QdConfigStats source;
    {
        datum d{entries[0].second.data(), (int)entries[0].second.size()};
        NetRecordStream s(&d, XDR_DECODE);
        if (!s.skiprecord() || !source.route(s)) return nullptr;
    }
    char resolved[PATH_MAX];
    // Both paths are resolved, so a symbolic link and its target count as the same file; a path
    // that cannot be resolved is compared as given. The buffer can serve twice because the first
    // result is already copied into a string.
    std::string here = realpath(master_path.c_str(), resolved) ? resolved : master_path;
    std::string there =
        realpath(source.master_path.data(), resolved) ? resolved : source.master_path.data();
    if (here != there) return nullptr;

    auto cfg = std::make_unique<QdConfigApi>();
    for (int kind : bufferKinds) {
        // Each kind has to be present, even one without stanzas. Its absence makes the whole
        // segment unusable rather than giving a configuration that silently lacks, say, its
        // classes.
        bool found = false;
        for (auto& e : entries) {
            if (e.first != kind) continue;
            datum d{e.second.data(), (int)e.second.size()};
            if (!cfg->readFromRawBuffer(kind, d)) return nullptr;
            found = true;
            break;
        }
        if (!found) return nullptr;
    }
    // This comes after the last buffer, when all stanzas are in place, just as getRawConfigFromDB
    // calls it after its last row.
    cfg->finish();
    // What the segment was made from.
    cfg->stats_ = new QdConfigStats;
    cfg->stats_->get_ref(nullptr);
    cfg->stats_->master_path = source.master_path;
    cfg->stats_->cluster_path = source.cluster_path;
    cfg->stats_->master_mtime = source.master_mtime;
    cfg->stats_->master_size = source.master_size;
    cfg->stats_->cluster_mtime = source.cluster_mtime;
    cfg->stats_->cluster_size = source.cluster_size;
    cfg->stats_->db_serial = source.db_serial;
    cfg->db_serial_ = source.db_serial;
    return cfg.release();
}
