/*
 * Makes the checks that come before a qdctl command and sends its request to a daemon. The
 * constructor obtains the process object first, then takes the master program's path from the
 * cluster's MASTER value, which verifyConfig later tests. verifyClasses compares the class names
 * in the request with those the configuration offers. sendTransaction reports through both its
 * return value and the error field, so a caller has to look at both.
 */
#include "ControlCommand.h"

#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/ClassConfig.h"
#include "api/CtlParms.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/Dprintf.h"

ControlCommand::ControlCommand(const string& program)
    : program_(program), process_(ApiProcess::createOrThrow()) {
    QdConfig* c = QdNetProcess::theConfig;
    const char* m = c ? c->cluster()->value("MASTER") : nullptr;
    master_path_ = m ? m : "";
}

int ControlCommand::verifyConfig() {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c) return -1;
    const char* admins = c->cluster()->value("QUEND_ADMIN");
    if (!admins || !*admins) return -2;
    // The administrator test comes last, so a result of -3 also means that the configuration, the
    // administrator list and an executable master program are there. config_accepted relies on
    // this when it lets start go on.
    if (master_path_.empty() || access(master_path_.data(), X_OK) != 0) return -8;
    if (!user_is_qd_administrator(process_)) return -3;
    return 0;
}

static const char* const DEFAULT_CLASS = "No_Class";

int ControlCommand::verifyClasses(CtlParms* parms, int flag, char** hosts) {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c) return -1;
    if (!parms || parms->args.size() == 0 || parms->args[0].empty()) return -2;
    const QdCluster* cl = c->cluster();
    std::vector<std::string> errors;
    std::set<std::string> known = {DEFAULT_CLASS};
    QdClassList configured = qd_configured_classes(cl, errors);
    for (const auto& k : configured)
        known.insert(k->name.data());
    // The empty entry becomes a null host in the loop below; with machines n1 and n2 the loop asks
    // for null, n1 and n2.
    std::vector<std::string> offering = {""}; // the global CLASS keyword
    for (const Stanza& s : cl->stanzas())
        if (s.type() == "machine") offering.push_back(s.name());
    for (const std::string& h : offering)
        for (auto& [name, slots] :
             qd_class_slots_of_host(cl, h.empty() ? nullptr : h.c_str(), errors))
            known.insert(name);
    for (int i = 0; i < parms->args.size(); i++) {
        const char* name = parms->args[i].data();
        if (!known.count(name)) {
            dprintfx(D_MSG, 8, 50,
                     "%1$s: The class %2$s is not defined in the Quendar "
                     "configuration.\n",
                     program_.data(), name);
            return 0;
        }
        if (flag != 1 || !hosts) continue;
        for (char** h = hosts; *h; h++) {
            std::map<std::string, long> slots = qd_class_slots_of_host(cl, *h, errors);
            // No_Class needs no slots on a host, so it passes here even where the host's map lacks
            // it.
            if (std::string(name) != DEFAULT_CLASS && !slots.count(name)) {
                dprintfx(D_MSG, 8, 51, "%1$s: The class %2$s is not configured on %3$s.\n",
                         program_.data(), name, *h);
                return 0;
            }
        }
    }
    return 1;
}

int ControlCommand::sendTransaction(CtlParms* parms, QD_Daemon daemon, char* host) {
    error = 0;
    if (!parms || !host || (daemon != QD_DAEMON_MASTER && daemon != QD_DAEMON_SCHEDD)) return 0;
    QdMachine* m = Machine::find_machine(host);
    if (!m) return 0;
    ControlOut t(parms);
    string why;
    QD_PortKind port = daemon == QD_DAEMON_MASTER ? QD_MASTER_STREAM_PORT : QD_SCHEDD_PORT;
    if (!m->sendTransaction(port, &t, why) || t.answer() == 1) return 0;
    // A refusal still returns 1, with error -3; answer 1, an unknown host or a failed send returns
    // 0 with error 0.
    if (t.answer() == -1) error = -3;
    return 1;
}
