#include "negotiator/ClassQueries.h"

#include <map>
#include <string>

#include "api/ClassConfig.h"
#include "api/JobQueryTx.h"
#include "common/StartdMachines.h"
#include "common/StepStates.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "negotiator/Dispatch.h"
#include "negotiator/JobView.h"
#include "support/Dprintf.h"

namespace {

// The steps that hold a starter now, by class, and their total.
struct Running {
    std::map<std::string, long> byClass;
    long all = 0;
};

Running running_steps(QdDeadline deadline) {
    Running r;
    // The steps that hold a starter are all in the cycles' view.
    qd_view_steps(deadline, [&](Job&, Step& st) {
        if (!StepStates::active(st.state)) return;
        StepVars* v = st.stepVars();
        r.byClass[v ? v->jobClass.data() : ""]++;
        r.all++;
    });
    return r;
}

} // namespace

int negotiator_answer_classes(const ClassQueryRequest& request, const PeerIdentity&,
                              QdClassList& classes, string&) {
    // The listener holds the configuration lock while the answer is made.
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) return 0;
    QdCluster* cluster = config->cluster();
    std::vector<std::string> errors;
    QdClassList all = qd_configured_classes(cluster, errors);
    for (auto& c : all)
        if (request.selects(c->name.data())) classes.push_back(std::move(c));
    if (classes.empty()) return 0;

    QdDeadline deadline = qd_query_deadline();
    std::map<std::string, long> slots;
    long starters = 0;
    // Only the slots of startds that take steps count: not those drained or
    // down.
    for (const StartdReport& r : qd_startd_reports(qd_ms_left(deadline))) {
        if (!r.answered || r.state.drained) continue;
        const char* host = r.machine->getName().data();
        starters += qd_startd_slots(cluster, host);
        for (const auto& [name, n] : qd_class_slots_of_host(cluster, host, errors))
            slots[name] += n;
    }
    for (const std::string& e : errors)
        dprintfx(1, "%s: The configuration of %s cannot be read.\n", dprintf_command(), e.c_str());

    Running r = running_steps(deadline);
    for (auto& c : classes) {
        QdClassSlotCounts n;
        auto s = slots.find(c->name.data());
        n.classSlots = s == slots.end() ? 0 : s->second;
        n.starters = starters;
        auto rc = r.byClass.find(c->name.data());
        n.runningClass = rc == r.byClass.end() ? 0 : rc->second;
        n.runningAll = r.all;
        n.maxjobs = c->maxjobs;
        qd_set_class_slots(*c, n);
    }
    return (int)classes.size();
}
