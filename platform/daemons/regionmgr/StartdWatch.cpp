/*
 * Folds one round of answers into the state kept per machine and returns the transitions; report
 * then describes what that last round left behind.
 */
#include "regionmgr/StartdWatch.h"

std::vector<std::pair<std::string, StartdWatch::Change>>
StartdWatch::round(const std::vector<Seen>& seen, time_t now, int timeout) {
    std::vector<std::pair<std::string, Change>> changes;
    std::unordered_map<std::string, State> next;
    order_.clear();
    for (const Seen& s : seen) {
        auto old = states_.find(s.machine);
        // A new machine starts as if it had answered now: with a timeout of 90 it goes down 90
        // seconds later at the earliest.
        State st = old != states_.end() ? old->second : State{now, 0};
        if (s.answered) {
            if (st.down_since) changes.emplace_back(s.machine, CAME_BACK);
            st = State{now, 0};
        } else if (!st.down_since && now - st.last_answer >= timeout) {
            st.down_since = now;
            changes.emplace_back(s.machine, WENT_DOWN);
        }
        // A name given twice enters order_ once, so report lists it once.
        if (next.emplace(s.machine, st).second) order_.push_back(s.machine);
    }
    states_ = std::move(next);
    return changes;
}

RegionReport StartdWatch::report(int valid_seconds) const {
    RegionReport r;
    r.valid_seconds = valid_seconds;
    for (const std::string& m : order_) {
        const State& st = states_.at(m);
        r.machines.push_back(RegionMachine{m, st.down_since ? 1 : 0, (int)st.down_since});
    }
    return r;
}
