/*
 * Exchanges the multicluster definitions of a schedd, from both ends of the transaction, and reads
 * the gateway host lists out of the local configuration. The inbound side turns each cluster
 * stanza into a QdMulticlusterDefinition and sends them with its version line. The asking side,
 * qd_ask_multicluster, goes to a host directly or by way of a routed cluster's stanza, and
 * QdQueryMulticlusters keeps the definitions it returns and hands them out one by one. getData
 * then gives callers single values of a definition.
 */
#include "api/QdQueryMulticlusters.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "api/QdApi.h"
#include "core/CentralManager.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/QueryTx.h"
#include "core/ScheddMachines.h"
#include "model/JobQueryRequest.h"
#include "support/BuildSettings.h"
#include "support/Nls.h"
#include "support/QdError.h"

namespace {

// KEYS, SPECS and the texts of a definition share one index: slot 2 is inbound_hosts,
// QD_MClusterInboundHosts and texts[2]. The texts also travel in this order, so moving an entry
// changes the wire format as well as both tables.
const char* const KEYS[10] = {"multicluster_security", "ssl_cipher_list", "inbound_hosts",
                              "outbound_hosts",        "include_users",   "exclude_users",
                              "include_groups",        "exclude_groups",  "include_classes",
                              "exclude_classes"};
const int SPECS[10] = {QD_MClusterSecurity,       QD_MClusterSslCipherList,
                       QD_MClusterInboundHosts,   QD_MClusterOutboundHosts,
                       QD_MClusterIncludeUsers,   QD_MClusterExcludeUsers,
                       QD_MClusterIncludeGroups,  QD_MClusterExcludeGroups,
                       QD_MClusterIncludeClasses, QD_MClusterExcludeClasses};

// A missing keyword gives 0, and so does a text that does not start with a number.
int number(const char* v) {
    return v ? std::atoi(v) : 0;
}

// Splits at any run of white space, so "a   b" gives two words; null or blank text gives none.
std::vector<std::string> words(const char* v) {
    std::vector<std::string> out;
    std::istringstream in(v ? v : "");
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Null when the process has no configuration or the configuration has no such cluster; callers
// have to test for it.
const Stanza* cluster_stanza(const string& name) {
    QdConfig* c = QdNetProcess::theConfig;
    return c ? c->cluster()->stanza("cluster", name.data()) : nullptr;
}

class QueryMulticlusterOut : public OutboundTransAction {
  public:
    QueryMulticlusterOut() : OutboundTransAction(QD_QUERY_MULTICLUSTER_TX, QD_STREAM_SOCKET) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        int version = QdMulticlusterDefinition::WIRE_VERSION;
        // Starts from an empty list, so that a repeated run does not keep definitions of the one
        // before.
        defs.clear();
        status = qd_ask_query(
            s, [&](NetStream& st) { return st.route(version); }, nullptr, count, text,
            [this](NetStream& st) {
                auto d = std::make_unique<QdMulticlusterDefinition>();
                // A definition read only in part is dropped with its pointer and never enters the
                // list.
                if (!d->route(st)) return 0;
                defs.push_back(std::move(d));
                return 1;
            });
    }
    int count = 0;
    std::vector<std::unique_ptr<QdMulticlusterDefinition>> defs;
    string text;
};

} // namespace

MulticlusterQueryIn::MulticlusterQueryIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_MULTICLUSTER_TX, s, from) {}

void MulticlusterQueryIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int version = 0;
    if (!s || !s->route(version) || version != QdMulticlusterDefinition::WIRE_VERSION) {
        qd_query_not_received("a multicluster query", qd_query_sender(sender));
        status = 0;
        return;
    }
    std::vector<std::unique_ptr<QdMulticlusterDefinition>> defs;
    // Stays a refusal unless the peer is valid. A valid peer gets the number of stanzas, which is
    // 0 when there is no configuration.
    int count = QD_QUERY_REFUSED;
    // The listener holds the configuration lock while the answer is made.
    if (peer().valid) {
        if (QdConfig* c = QdNetProcess::theConfig)
            for (const Stanza& st : c->cluster()->stanzas()) {
                // strcasecmp gives non-zero for different texts, so this skips the stanzas of
                // other types.
                if (strcasecmp(st.type().c_str(), "cluster")) continue;
                auto p = std::make_unique<QdMulticlusterDefinition>();
                QdMulticlusterDefinition& d = *p;
                d.name = st.name().c_str();
                d.local = qd_keyword_true(st.value("local"));
                d.inboundScheddPort = number(st.value("inbound_schedd_port"));
                d.secureScheddPort = number(st.value("secure_schedd_port"));
                d.mainScaleAcross = qd_keyword_true(st.value("main_scale_across_cluster"));
                d.allowScaleAcross = qd_keyword_true(st.value("allow_scale_across_jobs"));
                // Each text is copied because the definition frees its texts itself; a keyword
                // that is not set stays null, which differs from an empty text.
                for (int i = 0; i < 10; i++)
                    d.texts[i] = st.value(KEYS[i]) ? strdupx(st.value(KEYS[i])) : nullptr;
                defs.push_back(std::move(p));
            }
        count = (int)defs.size();
    }
    string version_text = string("Quend_schedd ") + QD_RELEASE + " " + QD_BUILD_LEVEL;
    status = qd_send_answer(
        *s, nullptr, count, defs.size(), [&](size_t i) { return defs[i]->route(*s); },
        version_text);
}

// On failure only why is changed; count, out and version keep what the caller had in them.
int qd_ask_multicluster(const char* host, int& count,
                        std::vector<std::unique_ptr<QdMulticlusterDefinition>>& out,
                        string& version, string& why) {
    QueryMulticlusterOut t;
    string cluster = qd_routed_cluster();
    int sent;
    if (cluster.empty()) {
        sent = qd_send_to_host(&t, host, QD_SCHEDD_PORT, why);
    } else {
        const Stanza* st = cluster_stanza(cluster);
        QdConfig* c = QdNetProcess::theConfig;
        // A temporary machine is set up from the cluster's stanza, so the connection uses the
        // settings given there instead of the local defaults. The stanza may be null here when the
        // name is not configured.
        QdMachine m(host ? host : "");
        m.configure(c ? c->cluster() : nullptr, st);
        // An empty or null host is never contacted; why is set after this test, since no send has
        // filled it.
        sent = host && *host ? m.sendTransaction(QD_SCHEDD_PORT, &t, why) : 0;
        if (!host || !*host) why = "no host was named";
    }
    if (!sent) return 0;
    count = t.count;
    version = t.text;
    // Moves the definitions out before the transaction, which owned them, goes away.
    out = std::move(t.defs);
    return 1;
}

QdMulticlusterDefinition::~QdMulticlusterDefinition() {
    // free accepts null, so unset texts need no test.
    for (char* t : texts)
        std::free(t);
}

// Serves for sending and receiving alike, so the order of the fields here is the wire format. A
// change to it needs a new WIRE_VERSION, which both ends compare or send before any definition.
int QdMulticlusterDefinition::route(QdStream& s) {
    if (!(s.route(name) && s.route(local) && s.route(inboundScheddPort) &&
          s.route(secureScheddPort) && s.route(mainScaleAcross) && s.route(allowScaleAcross)))
        return 0;
    for (char*& t : texts)
        if (!s.route(t)) return 0;
    return 1;
}

int QdMulticlusterDefinition::getData(int spec, void* out) {
    // The caller receives a copy of its own, which outlives the definition; an unset text is
    // handed over as null and still returns 0.
    auto text = [out](const char* v) {
        *static_cast<char**>(out) = v ? strdupx(v) : nullptr;
        return 0;
    };
    auto num = [out](int v) {
        *static_cast<int*>(out) = v;
        return 0;
    };
    switch (spec) {
    case QD_MClusterName:
        return text(name.data());
    case QD_MClusterLocal:
        return num(local);
    case QD_MClusterInboundScheddPort:
        return num(inboundScheddPort);
    case QD_MClusterSecureScheddPort:
        return num(secureScheddPort);
    case QD_MClusterMainScaleAcross:
        return num(mainScaleAcross);
    case QD_MClusterAllowScaleAcrossJobs:
        return num(allowScaleAcross);
    }
    // Text values are looked up through SPECS; a number found neither here nor in the switch gives
    // -1 and leaves out untouched.
    for (int i = 0; i < 10; i++)
        if (SPECS[i] == spec) return text(texts[i]);
    return -1;
}

int getRemoteInboundScheddList(const string& cluster, Vector<string>& machines, string& text) {
    const Stanza* st = cluster_stanza(cluster);
    if (!st) {
        text = string("the configuration has no cluster ") + cluster;
        return 0;
    }
    // Hosts are added to what the vector already holds, and the result is its full size, so the
    // caller should pass an empty one to learn the number for this cluster.
    for (const std::string& h : words(st->value("inbound_hosts")))
        machines.insert(string(h.c_str()));
    if (machines.size() == 0) text = string("cluster ") + cluster + " names no inbound_hosts";
    return machines.size();
}

int getLocalOutboundScheddList(const string& cluster, Vector<string>& machines) {
    const Stanza* st = cluster_stanza(cluster);
    QdMachine* self = Machine::local();
    bool listed = false;
    // A missing stanza is treated like an empty outbound_hosts: no machine is added, but the local
    // one may still be reported below.
    for (const std::string& h : words(st ? st->value("outbound_hosts") : nullptr)) {
        machines.insert(string(h.c_str()));
        if (self && Machine::nameCompare(h.c_str(), self->getName().data()) == 0) listed = true;
    }
    QdConfig* c = QdNetProcess::theConfig;
    // With outbound_hosts "n1 n2", a local machine n3 that runs a schedd gives 1, while n2 gives 0
    // because it is already in the list.
    return self && !listed && c && qd_schedd_runs_on(c->cluster(), self->getName().data()) ? 1 : 0;
}

QdDataObject* QdQueryMulticlusters::getObjs(int, char* host, int* count, int* err) {
    *count = 0;
    *err = -1;
    freeObjs();
    string why;
    int n = 0;
    if (!qd_ask_multicluster(host, n, defs_, version_, why)) {
        string text;
        qd_format(text, "%s: The multicluster query could not be sent to %s on %s: %s.\n",
                  qd_program_name(), "Quend_schedd", host ? host : "", why.data());
        qd_set_last_error(new QdError(1, text.data()));
        return nullptr;
    }
    // A refusal did arrive as an answer, so its code goes to *err and no sending error is
    // recorded.
    if (n < 0) {
        *err = n;
        return nullptr;
    }
    *err = 0;
    *count = (int)defs_.size();
    // An answer without definitions leaves *err at 0 and *count at 0 and returns null, so callers
    // tell it from a failure by *err.
    return nextObj();
}

QdDataObject* QdQueryMulticlusters::nextObj() {
    return next_ < defs_.size() ? defs_[next_++].get() : nullptr;
}

// Deletes the definitions and with them their texts, but leaves version_ readable.
void QdQueryMulticlusters::freeObjs() {
    defs_.clear();
    next_ = 0;
}
