#ifndef QD_RESERVATION_H
#define QD_RESERVATION_H

#include "support/QdData.h"

#include <memory>
#include <vector>

#include "model/RecurringSchedule.h"
#include "support/String.h"
#include "support/Vector.h"

class QdStream;

// Reservation states.
enum QdReservationState {
    QD_RES_WAITING = 0,
    QD_RES_SETUP = 1,
    QD_RES_ACTIVE = 2,
    QD_RES_ACTIVE_SHARED = 3,
    QD_RES_CANCEL = 4,
    QD_RES_COMPLETE = 5,
};

// Mode bits of a reservation; the binding bits are those of its binding
// method.
enum { QD_RES_SHARED = 1, QD_RES_REMOVE_ON_IDLE = 2, QD_RES_FIRM = 4, QD_RES_SOFT = 8 };

// Specification numbers of a reservation's data (qd_get_data).
enum QdReservationSpec {
    QD_RES_SPEC_ID = 3800,
    QD_RES_SPEC_START = 3801,
    QD_RES_SPEC_DURATION = 3802,
    QD_RES_SPEC_NODES = 3803,
    QD_RES_SPEC_STEPS = 3804,
    QD_RES_SPEC_SHARED = 3805,
    QD_RES_SPEC_REMOVE_ON_IDLE = 3806,
    QD_RES_SPEC_STATE = 3807,
    QD_RES_SPEC_OWNER = 3808,
    QD_RES_SPEC_GROUP = 3809,
    QD_RES_SPEC_CREATED = 3810,
    QD_RES_SPEC_MODIFIED_BY = 3811,
    QD_RES_SPEC_MODIFIED = 3812,
    QD_RES_SPEC_USERS = 3813,
    QD_RES_SPEC_GROUPS = 3814,
    QD_RES_SPEC_CS_CNODES = 3815,
    QD_RES_SPEC_CS_CONNECTION = 3816,
    QD_RES_SPEC_CS_SHAPE = 3817,
    QD_RES_SPEC_CS_BPS = 3818,
    QD_RES_SPEC_CS_PARTITION = 3819,
    QD_RES_SPEC_EXPIRATION = 3820,
    QD_RES_SPEC_CANCELED = 3821,
    QD_RES_SPEC_CANCELED_COUNT = 3822,
    QD_RES_SPEC_RECURRENCE = 3823,
    QD_RES_SPEC_SERIES = 3824,
    QD_RES_SPEC_BINDING = 3825,
    QD_RES_SPEC_STEP_OIDS = 3829,
    QD_RES_SPEC_STEP_FIRST_OIDS = 3830,
    QD_RES_SPEC_PROVISION = 3831,
};

// One advance reservation as the central manager keeps it and a query
// hands it out. The state is the one at the time of the answer.
class QdReservation : public QdDataObject {
  public:
    int number = 0; // the rid, given by the central manager
    string id;      // full form "host.rid.r"
    long start = 0;
    int duration = 0; // minutes
    Vector<string> nodes{0, 5};
    Vector<string> steps{0, 5};
    int mode = QD_RES_FIRM; // mode bits
    int state = QD_RES_WAITING;
    string owner, group;
    long created = 0;
    string modifiedBy;
    long modified = 0;
    Vector<string> users{0, 5};
    Vector<string> groups{0, 5};
    long expiration = -1;
    int provision = 0;
    string machineType;
    // A recurring reservation: its crontab schedule (empty for a one-time
    // one), whose occurrence 0 starts at start; the occurrences canceled;
    // for each of steps the first occurrence it is bound to; the nodes of
    // occurrences that have nodes of their own.
    string recurrence;
    std::vector<int> canceled;
    std::vector<int> stepFirstOids;
    struct OccurrenceNodes {
        int oid = 0;
        Vector<string> nodes{0, 5};
    };
    std::vector<OccurrenceNodes> occurrenceNodes;
    // The current occurrence as the central manager answered (-1: none).
    int currentOid = -1;
    // When the central manager saw it end (0: not yet).
    long ended = 0;

    bool recurring() const { return recurrence.length() > 0; }
    RecurringSchedule schedule() const { return RecurringSchedule(recurrence.data(), start); }
    // The end: start plus the duration.
    long end() const { return start + 60L * duration; }
    // The occurrence in progress at now, else the next one; canceled ones
    // and those after the expiration do not count. -1 when none is left.
    int currentOccurrence(long now, long* occurrenceStart = nullptr) const;
    bool isCanceled(int oid) const;
    // The nodes of occurrence oid: its own, or the reservation's.
    const Vector<string>& nodesOf(int oid) const;
    // The state at time now: waiting before the start (of the current
    // occurrence), active until its end, then complete; a recorded state
    // is never gone back on.
    int stateAt(long now) const;
    // The identifier of occurrence oid: the identifier, a dot and oid.
    string occurrenceId(int oid) const;
    // The current occurrence as its own object, built from what the
    // central manager answered; NULL for a one-time reservation or when no
    // occurrence is left. Owned by this object.
    QdReservation* occurrence();
    int route(QdStream& s);
    // The datum of a specification number into *out, as qd_get_data hands
    // it out (texts and lists are owned copies). 0, or -1 for a number
    // that a reservation has no datum for.
    int getData(int spec, void* out) override;

  private:
    std::shared_ptr<QdReservation> occurrence_;
};

#endif
