#ifndef QD_STARTDWATCH_H
#define QD_STARTDWATCH_H

#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/RegionTx.h"

// The region manager's memory of the startds it watches: when each last
// answered, and since when it is down. A startd is down once it has not
// answered for the timeout; one first seen now is given a whole timeout.
class StartdWatch {
  public:
    // What became of a machine in a round.
    enum Change { SAME, WENT_DOWN, CAME_BACK };
    struct Seen {
        std::string machine;
        bool answered = false;
    };
    // One round at now: every machine watched, whether its startd answered.
    // Machines no longer in the round are forgotten. The changes, in the
    // order of the round.
    std::vector<std::pair<std::string, Change>> round(const std::vector<Seen>& seen, time_t now,
                                                      int timeout);
    // The report of the machines of the last round.
    RegionReport report(int valid_seconds) const;

  private:
    struct State {
        time_t last_answer = 0;
        time_t down_since = 0; // 0 while up
    };
    std::vector<std::string> order_;
    std::unordered_map<std::string, State> states_;
};

#endif
