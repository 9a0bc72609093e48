/*
 * Answers a query for the Core Span system by checking the cluster's support flag, then the
 * configured path, then the file itself, and stopping at the first that fails.
 */
#include "negotiator/CoreSpanService.h"

#include "api/QdQueryCoreSpan.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/CsMachine.h"
#include "support/Dprintf.h"

int negotiator_core_span(const QdCluster* cluster, CsMachine& out, string& why) {
    // This return fills why but logs nothing; only a cluster with support and no readable
    // description reaches the log line below.
    if (!cluster || !cluster->coreSpanSupport()) {
        why = "the cluster has no Core Span support";
        return 0;
    }
    const char* path = cluster->value("CORE_SPAN_DESCRIPTION");
    if (!path || !*path) {
        why = "CORE_SPAN_DESCRIPTION names no description of the Core Span system";
    } else if (qd_read_core_span(path, out, why)) {
        return 1;
    }
    dprintfx(1, "%s: The Core Span system is not active: %s\n", dprintf_command(), why.data());
    return 0;
}

int negotiator_answer_core_span(const CoreSpanRequest&, const PeerIdentity&, CsMachine& out,
                                string&) {
    // The listener holds the configuration lock while the answer is made.
    QdConfig* config = QdNetProcess::theConfig;
    string why;
    return config && negotiator_core_span(config->cluster(), out, why) ? 1 : 0;
}
