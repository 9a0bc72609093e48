#ifndef QD_STARTDMACHINES_H
#define QD_STARTDMACHINES_H

#include <string>
#include <vector>

#include "api/StepTx.h"
#include "core/Fanout.h"
#include "core/Identity.h"

class QdCluster;
class QdMachine;
class Stanza;

// The machines of a cluster that run steps: the [machine] stanzas whose
// startd_runs_here is true (else the global STARTD_RUNS_HERE; false when
// neither is set).
std::vector<std::string> qd_startd_hosts(const QdCluster* cluster);
// How many steps the startd of host runs at once: the stanza's startd_slots,
// else the global STARTD_SLOTS, else 1; 0 for a host that runs no startd.
int qd_startd_slots(const QdCluster* cluster, const char* host);
// The same for the machine of a [machine] stanza (NULL: none, 0).
int qd_startd_slots(const QdCluster* cluster, const Stanza* stanza);
// The configured machines of the process's configuration behind those hosts.
std::vector<QdMachine*> qd_startd_machines();

// What one startd said when asked for its state (answered 0: it did not
// answer in time).
struct StartdReport {
    QdMachine* machine = nullptr;
    int answered = 0;
    StartdState state;
};
// Every startd of the configuration asked at once, waiting at most
// timeout_ms; one report per machine of qd_startd_machines().
std::vector<StartdReport> qd_startd_reports(int timeout_ms = QD_FANOUT_TIMEOUT_MS);
// The same in two halves, for a caller that asks other daemons at once:
// the questions (to be sent with qd_start_all), then the reports of the
// items; the items' transactions are released.
std::vector<FanoutItem> qd_startd_report_asks();
std::vector<StartdReport> qd_startd_report_answers(std::vector<FanoutItem>& items);

// The machine of the process's configuration that runs a startd and that
// who sent a request from, as a daemon (root or the cluster's
// administrative user); NULL when who is no startd.
QdMachine* qd_sender_startd(const PeerIdentity& who);

#endif
