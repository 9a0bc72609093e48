#ifndef QD_QDQUERYRESERVATIONS_H
#define QD_QDQUERYRESERVATIONS_H

#include <vector>

#include "api/QdQuery.h"
#include "api/ReservationTx.h"
#include "model/Reservation.h"

// The selections of reservations beside those of QueryFlags (model/JobQueryRequest.h).
enum { QF_GROUPS = 0x10, QF_CS_BASE_PARTITIONS = 0x4000 };

// The reservation query of qd_query(QD_QUERY_RESERVATIONS): qd_set_request
// selects (QF_ALL, QF_USERS, QF_GROUPS, QF_HOSTS, QF_RESERVATION_IDS,
// QF_CS_BASE_PARTITIONS, each with its list; several calls narrow the
// selection; -1 for an unknown flag or a missing list), and qd_get_objs asks
// the central manager: *err 0, or a negative reservation result when the
// request failed (a text is left for qd_error(NULL, 1)).
class QdQueryReservations : public QdQuery {
  public:
    int setRequest(int flags, char** list, int filter) override;
    QdDataObject* getObjs(int daemon, char* host, int* count, int* err) override;
    QdDataObject* nextObj() override;
    void freeObjs() override;

  private:
    QdReservationRequest request_;
    std::vector<QdReservation> objs_;
    size_t next_ = 0;
};

#endif
