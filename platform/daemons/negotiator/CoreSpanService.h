#ifndef QD_CORESPANSERVICE_H
#define QD_CORESPANSERVICE_H

#include "support/String.h"

class CsMachine;
class QdCluster;
struct CoreSpanRequest;
struct PeerIdentity;

// The central manager serves the Core Span system of a cluster with Core
// Span support (CORE_SPAN_SUPPORT) as the file that CORE_SPAN_DESCRIPTION
// names describes it, read anew for every question.
int negotiator_answer_core_span(const CoreSpanRequest& request, const PeerIdentity& sender,
                                CsMachine& out, string& text);

// 1 with the system in out when the cluster has one that can be read; 0
// otherwise (why says why, and it is logged).
int negotiator_core_span(const QdCluster* cluster, CsMachine& out, string& why);

#endif
