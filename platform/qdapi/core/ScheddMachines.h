#ifndef QD_SCHEDDMACHINES_H
#define QD_SCHEDDMACHINES_H

#include <string>
#include <vector>

class QdCluster;
class QdMachine;
class Stanza;

// Whether a keyword's value says yes ("true", "yes" in any case, or "1").
bool qd_keyword_true(const char* value);

// Whether the [machine] stanza s runs a daemon: its keyword (e.g.
// schedd_runs_here), else the cluster's global one, is true.
bool qd_machine_runs(const QdCluster* cluster, const Stanza& s, const char* keyword,
                     const char* global);

// The machines of a cluster that keep a job queue: the [machine] stanzas
// whose schedd_runs_here is true (else the global SCHEDD_RUNS_HERE; false
// when neither is set).
std::vector<std::string> qd_schedd_hosts(const QdCluster* cluster);
// Whether host is one of them.
bool qd_schedd_runs_on(const QdCluster* cluster, const char* host);
// The configured machine of the process's configuration behind each schedd
// host (hosts without a machine object are left out).
std::vector<QdMachine*> qd_schedd_machines();

// The host part of a job ("host.job", numbers 1) or step ("host.job.step",
// numbers 2) identifier; "" when the text has fewer parts.
std::string qd_id_host(const char* id, int numbers);

#endif
