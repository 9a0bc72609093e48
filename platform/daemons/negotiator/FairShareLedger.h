#ifndef QD_FAIRSHARELEDGER_H
#define QD_FAIRSHARELEDGER_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/FairShare.h"

class QdFairShareStats;

// The central manager's fair-share history: the CPU seconds that the
// finished steps of each user and group used, decaying to half every
// FAIR_SHARE_INTERVAL hours, and the part of it used across Core Span
// partitions. Kept in a file (when one is given) that is replaced whole on
// every change, so that it survives the daemon; snapshots have the same
// format (docs/configuration.md).
class FairShareLedger {
  public:
    struct Usage {
        double cpu = 0, csCpu = 0;
    };

    // file "": the history lives in memory only.
    explicit FairShareLedger(std::string file) : file_(std::move(file)) {}

    // Reads the kept history; a missing file is an empty one. false with
    // why set when the file is there but not whole: it is then renamed to
    // FILE.bad and the history is empty.
    bool load(std::string& why);
    // Counts a step's usage at time now. false with why set when the new
    // state could not be kept (it is counted all the same).
    bool add(const std::string& user, const std::string& group, double cpu, bool coreSpan, long now,
             int intervalHours, std::string& why);
    // The statistics of the configured users and groups at now, of those
    // named in users and groups (both empty: all).
    void stats(const QdFairShareConfig& cfg, long now, const std::vector<std::string>& users,
               const std::vector<std::string>& groups, QdFairShareStats& out);
    // Writes a snapshot into dir (an absolute path), in a file of its own;
    // its path in path. A QD_FAIR_SHARE_* result, why set on a failure.
    int save(const std::string& dir, long now, int intervalHours, std::string& path,
             std::string& why);
    // Clears the history, or (file not empty, an absolute path) replaces it
    // by a snapshot.
    // A QD_FAIR_SHARE_* result, why set on a failure; a snapshot that is
    // not whole changes nothing.
    int reset(const std::string& file, std::string& why);

  private:
    void decayTo(long now, int intervalHours);
    std::string text() const;
    static bool parse(const std::string& text, long& stamp, std::map<std::string, Usage>& users,
                      std::map<std::string, Usage>& groups, std::string& why);
    bool keep(std::string& why);

    std::mutex lock_;
    std::string file_;
    long stamp_ = 0; // when the figures were last decayed
    std::map<std::string, Usage> users_, groups_;
};

#endif
