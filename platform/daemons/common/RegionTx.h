#ifndef QD_REGIONTX_H
#define QD_REGIONTX_H

#include <string>
#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"

// QD_REGION_REPORT_TX, from a region manager to the central manager, every
// round of its watch: int seconds for which the report holds, int count,
// then per startd machine of the region its name (string), int 1 when the
// startd has stopped answering (0 when it answers) and int since when
// (seconds of the epoch, 0 when it answers). Answered by one int: 0 taken,
// -1 refused.
struct RegionMachine {
    std::string name;
    int down = 0;
    int since = 0;
};
struct RegionReport {
    int valid_seconds = 0;
    std::vector<RegionMachine> machines;
};

class RegionReportOut : public OutboundTransAction {
  public:
    explicit RegionReportOut(RegionReport r)
        : OutboundTransAction(QD_REGION_REPORT_TX, QD_STREAM_SOCKET), report_(std::move(r)) {}
    void do_command() override;
    int reInit(int) override { return 0; }
    // The central manager's answer; 1 until one was read.
    int answer() const { return answer_; }

  private:
    RegionReport report_;
    int answer_ = 1;
};

// 0 when the report is taken, -1 when the sender may not make it.
typedef int (*RegionReportAnswerer)(const RegionReport& report, const PeerIdentity& sender);

class RegionReportIn : public InboundTransAction {
  public:
    typedef RegionReportAnswerer Answerer;
    RegionReportIn(QdStream& s, Machine* sender)
        : InboundTransAction(QD_REGION_REPORT_TX, s, sender) {}
    void do_command() override;
};

// QD_DOWN_MACHINES_TX, to the central manager: no body; answered by int
// count and the names (strings) of the machines whose startds a region
// manager holds down now.
class DownMachinesOut : public OutboundTransAction {
  public:
    DownMachinesOut() : OutboundTransAction(QD_DOWN_MACHINES_TX, QD_STREAM_SOCKET) {}
    void do_command() override;
    int reInit(int) override { return 0; }
    const std::vector<std::string>& names() const { return names_; }

  private:
    std::vector<std::string> names_;
};

typedef std::vector<std::string> (*DownMachinesAnswerer)();

class DownMachinesIn : public InboundTransAction {
  public:
    typedef DownMachinesAnswerer Answerer;
    DownMachinesIn(QdStream& s, Machine* sender)
        : InboundTransAction(QD_DOWN_MACHINES_TX, s, sender) {}
    void do_command() override;
};

#endif
