#ifndef QD_CTLPARMS_H
#define QD_CTLPARMS_H

#include "api/CmdParms.h"
#include "core/TransAction.h"

// The operations of a control request, as a master carries them out.
enum CtlType {
    CTL_START = 0,
    CTL_STOP = 1,
    CTL_RECYCLE = 2,
    CTL_RECONFIG = 3,
    CTL_DRAIN = 4,
    CTL_DRAIN_STARTD = 5,
    CTL_DRAIN_SCHEDD = 6,
    CTL_DRAIN_CLASS = 7,
    CTL_FLUSH = 8,
    CTL_PURGE = 9,
    CTL_SUSPEND = 10,
    CTL_RESUME = 11,
    CTL_RESUME_STARTD = 12,
    CTL_RESUME_SCHEDD = 13,
    CTL_RESUME_CLASS = 14,
    CTL_CAPTURE = 15,
    CTL_VERSION = 16,
    CTL_START_DRAINED = 18,
    CTL_DUMPLOGS = 19,
    CTL_CKCONFIG = 20,
    CTL_RMSHM = 21,
};

// A control request: who sends it, the operation and the words after the
// keyword (the class list of a class drain or resume, an empty first word
// meaning none; the event name of a capture). On a stream: the user, the
// uid, the operation, then the words.
class CtlParms : public CmdParms {
  public:
    CtlParms() : CmdParms(0) {}
    const char* type_name() override { return "CtlParms"; }

    // Parses the keyword at argv[optind] and the words after it (keywords
    // in any case) into the operation and the word list, with the caller's
    // user and uid. 0 when parsed; -1 purge without machines, -2 a keyword
    // (or a word after drain or resume) that is not valid, -3 capture
    // without an event name, -4 a word after dumplogs.
    int setCtlParms(int argc, char** argv, int optind);

    string user;
    int uid = -1;
    int operation = CTL_START;
    Vector<string> args{0, 5};

  protected:
    int routeFields(QdStream& s) override;
};

// A control request to a master (code 71): the parameters, then the
// master's answer, 0 accepted or -1 refused. Holds a reference on parms.
class ControlOut : public OutboundTransAction {
  public:
    explicit ControlOut(CtlParms* parms);
    ~ControlOut() override;
    void do_command() override;
    int reInit(int) override { return 0; }
    // The master's answer; 1 until one was read.
    int answer() const { return answer_; }

  private:
    CtlParms* parms_;
    int answer_ = 1;
};

// Asks a schedd for its state (QD_SCHEDD_STATE_TX).
class ScheddStateOut : public OutboundTransAction {
  public:
    ScheddStateOut();
    void do_command() override;
    int reInit(int) override { return 0; }
    // QD_SCHEDD_AVAIL until an answer came.
    int state() const { return state_; }

  private:
    int state_ = 0;
};

#endif
