#ifndef QD_MASTERCKPT_H
#define QD_MASTERCKPT_H

#include <ctime>
#include <string>
#include <vector>

#include "api/CkptTx.h"

class QdMachine;

// Code 94: a checkpoint order of the startd of this cluster's machine that
// the order names. An abort interrupts the running checkpoint of the step;
// any other order runs the checkpoint tool as the step's owner on a thread
// of its own and reports the start, the end and any error to that startd.
class MasterCkptOrderInboundTransaction : public CkptOrderInboundTransaction {
  public:
    MasterCkptOrderInboundTransaction(QdStream& s, Machine* sender)
        : CkptOrderInboundTransaction(s, sender) {}
    void do_command() override;
    static void ckptProcessThread(void* transaction);
    void runCkptProcess();

    // The tool's argument vector for an order (argv[0] the program).
    static std::vector<std::string>
    toolArguments(const std::string& program, const HoldfastCkptParms& p, const std::string& file);
    // The checkpoint file of a directory: of the two files "ckpt_0" and
    // "ckpt_1" the one that does not hold the newest checkpoint.
    static std::string checkpointFile(const std::string& dir);
    // The tool beside the starter program ("" when there is none).
    static std::string toolPath();

  private:
    // Why the order cannot be carried out ("" when it can), after it was
    // received and its step, machine and job id are there.
    std::string refusal();
    void queueUpdate(CkptUpdateData& d, int kind, const char* error_line);

    HoldfastCkptParms parms_;
    time_t order_time_ = 0;
    QdMachine* requesting_ = nullptr;
};

// The directory's checkpoint tag: 1 when "ckpt_1" holds the newest
// checkpoint, else 0.
int getHoldfastCkptTag(const std::string& dir);

#endif
