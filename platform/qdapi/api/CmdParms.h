#ifndef QD_CMDPARMS_H
#define QD_CMDPARMS_H

#include "support/Context.h"
#include "support/String.h"
#include "support/Vector.h"

// Who built a request: 0 at every command.
typedef int CmdType;

enum QdHoldType { QD_USER_HOLD = 0, QD_SYSTEM_HOLD = 1, QD_RELEASE_HOLD = 2 };
enum QdPrioType { QD_PRIO_ABSOLUTE = 0, QD_PRIO_RELATIVE = 1 };
enum QdFavorjobType { QD_FAVOR_JOB = 0, QD_UNFAVOR_JOB = 1 };
enum QdFavoruserType { QD_FAVOR_USER = 0, QD_UNFAVOR_USER = 1 };
enum QdPreemptType { QD_PREEMPT_STEP = 0, QD_RESUME_STEP = 1 };
// How a step is preempted (the -m words su, vc, rm, sh, uh).
enum QdPreemptMethod {
    QD_PREEMPT_SUSPEND = 0,
    QD_PREEMPT_VACATE = 1,
    QD_PREEMPT_REMOVE = 2,
    QD_PREEMPT_SYSTEM_HOLD = 3,
    QD_PREEMPT_USER_HOLD = 4,
};

// The parameters of a command request. On a stream they travel as the
// command type followed by the subclass's fields; decoding replaces every
// field. A parameter object ends through rel_ref.
class CmdParms : public Context {
  public:
    explicit CmdParms(CmdType type) : cmd_type_(type) {}
    CmdType cmdType() const { return cmd_type_; }
    int route(QdStream& s) override;

  protected:
    // Fills v from a NULL-terminated array (NULL: empty); the old content
    // goes.
    static void fill(Vector<string>& v, char** words);
    // The fields after the command type.
    virtual int routeFields(QdStream& s) = 0;

  private:
    CmdType cmd_type_;
};

class QdCancelParms : public CmdParms {
  public:
    QdCancelParms() : CmdParms(0) {}
    const char* type_name() override { return "QdCancelParms"; }
    // Refused (non-zero) when no list names anything to cancel.
    int setQdCancelParms(char** users, char** hosts, char** steps, char** jobs);

    Vector<string> user_list;
    Vector<string> host_list;
    Vector<string> step_list;
    Vector<string> job_list;
    // The login name of the user who asks; the central manager refuses a
    // request whose credential names another user.
    string requester;

  protected:
    int routeFields(QdStream& s) override;
};

// Machines that an administrator forces down, vacating their jobs.
class QdCancelHostsParms : public CmdParms {
  public:
    QdCancelHostsParms() : CmdParms(0) {}
    const char* type_name() override { return "QdCancelHostsParms"; }
    // Refused when the list is empty or holds an empty name.
    int setQdCancelHostsParms(const Vector<string>& hosts);

    Vector<string> host_list;

  protected:
    int routeFields(QdStream& s) override;
};

class QdHoldParms : public CmdParms {
  public:
    QdHoldParms() : CmdParms(0) {}
    const char* type_name() override { return "QdHoldParms"; }
    // Refused for an unknown hold type or when no list names anything.
    int setQdHoldParms(QdHoldType type, char** users, char** hosts, char** steps, char** jobs);

    QdHoldType hold_type = QD_USER_HOLD;
    Vector<string> user_list;
    Vector<string> host_list;
    Vector<string> step_list;
    Vector<string> job_list;

  protected:
    int routeFields(QdStream& s) override;
};

class QdPrioParms : public CmdParms {
  public:
    QdPrioParms() : CmdParms(0) {}
    const char* type_name() override { return "QdPrioParms"; }
    // Refused for an unknown type, an absolute priority outside 0-100, or
    // when neither list names a job.
    int setQdPrioParms(QdPrioType type, int value, char** steps, char** jobs);

    QdPrioType prio_type = QD_PRIO_ABSOLUTE;
    int prio_value = 0;
    Vector<string> step_list;
    Vector<string> job_list;

  protected:
    int routeFields(QdStream& s) override;
};

class QdFavorjobParms : public CmdParms {
  public:
    QdFavorjobParms() : CmdParms(0) {}
    const char* type_name() override { return "QdFavorjobParms"; }
    // Refused for an unknown type or when neither list names a job.
    int setQdFavorjobParms(QdFavorjobType type, char** steps, char** jobs);

    QdFavorjobType favor_type = QD_FAVOR_JOB;
    Vector<string> step_list;
    Vector<string> job_list;

  protected:
    int routeFields(QdStream& s) override;
};

class QdFavoruserParms : public CmdParms {
  public:
    QdFavoruserParms() : CmdParms(0) {}
    const char* type_name() override { return "QdFavoruserParms"; }
    // Refused for an unknown type or an empty user list.
    int setQdFavoruserParms(QdFavoruserType type, char** users);

    QdFavoruserType favor_type = QD_FAVOR_USER;
    Vector<string> user_list;

  protected:
    int routeFields(QdStream& s) override;
};

// The kinds of a change of qd_modify: what QdModifyParms::kind changes.
namespace ModifyKind {
enum : int {
    CONSUMABLE_CPUS = 1,
    CONSUMABLE_MEMORY = 2,
    WCLIMIT_ADD = 3,
    JOB_CLASS = 4,
    ACCOUNT_NO = 5,
    PREEMPTABLE = 6,
    SYSPRIO = 7,
    CS_SIZE = 8,
    CS_SHAPE = 9,
    CS_CONNECTION = 10,
    CS_PARTITION = 11,
    CS_ROTATE = 12,
    CS_REQUIREMENTS = 13,
    RESOURCES = 14,
    NODE_RESOURCES = 15,
    CLUSTER_OPTION = 16,
    DSTG_RESOURCES = 17,
    CS_PARTITION_TYPE = 18,
    CS_USER_LIST = 19,
    STARTDATE = 20,
    WALL_CLOCK_LIMIT = 21,
};
} // namespace ModifyKind

// One change of one job step (qd_modify): the attribute's kind and its
// value, an int, a 64-bit int or a text by kind.
class QdModifyParms : public CmdParms {
  public:
    QdModifyParms() : CmdParms(0) {}
    const char* type_name() override { return "QdModifyParms"; }
    // Refused for a kind outside 1-21 or a step that is no text.
    int setQdModifyParms(int kind, const void* value, const char* step);
    // How a kind's value is carried.
    enum ValueType { INT_VALUE, INT64_VALUE, TEXT_VALUE };
    static ValueType valueType(int kind);
    enum { FIRST_KIND = 1, LAST_KIND = 21 };

    int kind = 0;
    long number = 0; // the int and 64-bit kinds
    string text;     // the text kinds
    Vector<string> step_list;
    Vector<string> job_list; // always empty: one step is named

  protected:
    int routeFields(QdStream& s) override;
};

// A job to move to another cluster.
class QdMoveJobParms : public CmdParms {
  public:
    QdMoveJobParms() : CmdParms(0) {}
    const char* type_name() override { return "QdMoveJobParms"; }
    // Refused when the cluster or the job is no text.
    int setQdMoveJobParms(const char* cluster, const char* job);

    string cluster;
    Vector<string> step_list; // always empty: whole jobs move
    Vector<string> job_list;  // the one job

  protected:
    int routeFields(QdStream& s) override;
};

// Job steps bound to a reservation, or unbound from theirs.
class QdBindParms : public CmdParms {
  public:
    QdBindParms() : CmdParms(0) {}
    const char* type_name() override { return "QdBindParms"; }
    // Refused when neither list names a step, when binding names no
    // reservation, or for a method other than 0 (the reservation's), firm
    // or soft (QD_RES_FIRM, QD_RES_SOFT).
    int setQdBindParms(const char* reservation, int unbind, int method, char** steps, char** jobs);

    string reservation; // full form host.rid.r; empty when unbinding
    int unbind = 0;
    int method = 0;
    Vector<string> step_list;
    Vector<string> job_list;

  protected:
    int routeFields(QdStream& s) override;
};

class QdPreemptParms : public CmdParms {
  public:
    QdPreemptParms() : CmdParms(0) {}
    const char* type_name() override { return "QdPreemptParms"; }
    // Refused for an unknown type or method (a negative method is the
    // default, suspend) or when no list names anything.
    int setQdPreemptParms(QdPreemptType type, int method, char** users, char** hosts, char** steps,
                          char** jobs);

    QdPreemptType preempt_type = QD_PREEMPT_STEP;
    QdPreemptMethod method = QD_PREEMPT_SUSPEND;
    Vector<string> user_list;
    Vector<string> host_list;
    Vector<string> step_list;
    Vector<string> job_list;

  protected:
    int routeFields(QdStream& s) override;
};

#endif
