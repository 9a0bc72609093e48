#ifndef QD_FAIRSHARESTATS_H
#define QD_FAIRSHARESTATS_H

#include <string>
#include <vector>

#include "support/QdData.h"

class QdStream;

// Specification numbers of the fair-share statistics.
enum QD_FairShareSpecification {
    QD_FAIR_SHARE_CURRENT_TIME = 4900,     // long
    QD_FAIR_SHARE_TOTAL_SHARES = 4901,     // int
    QD_FAIR_SHARE_INTERVAL = 4902,         // int, hours
    QD_FAIR_SHARE_ENTRY_COUNT = 4903,      // int
    QD_FAIR_SHARE_ENTRY_NAMES = 4904,      // char**
    QD_FAIR_SHARE_ENTRY_TYPES = 4905,      // int*: non-zero group, 0 user
    QD_FAIR_SHARE_ALLOCATED_SHARES = 4906, // int*
    QD_FAIR_SHARE_USED_SHARES = 4907,      // int*
    QD_FAIR_SHARE_CS_USED_SHARES = 4908,   // int*
};

// The fair-share state of a cluster as the central manager answers it:
// every user and group with an allocation of shares, and what each used.
class QdFairShareStats : public QdDataObject {
  public:
    struct Entry {
        std::string name;
        int kind = 0; // 0 user, 1 group
        int allocated = 0, used = 0, csUsed = 0;
    };

    long currentTime = 0;
    int totalShares = 0;
    int intervalHours = 0;
    std::vector<Entry> entries;

    QdFairShareStats() = default;
    QdFairShareStats(const QdFairShareStats&) = delete;
    QdFairShareStats& operator=(const QdFairShareStats&) = delete;
    ~QdFairShareStats() override;

    // On the stream as the time, the totals, the count and the entries;
    // decoding refuses a count beyond what a stream may hold.
    int route(QdStream& s);
    int getData(int spec, void* result) override;

  private:
    // The arrays getData hands out, made on first use from the entries.
    void makeArrays();
    char** names_ = nullptr;
    std::vector<int> kinds_, allocated_, used_, csUsed_;
    bool arrays_ = false;
};

#endif
