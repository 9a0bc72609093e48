#ifndef QD_RESERVATIONSTORE_H
#define QD_RESERVATIONSTORE_H

#include <memory>
#include <string>
#include <vector>

#include "model/Reservation.h"

struct sqlite3;

// The central manager's reservations on disk: an SQLite database in the
// spool directory, readable by its owner only. A change is on disk when
// its call returns true.
class ReservationStore {
  public:
    static std::unique_ptr<ReservationStore> open(const std::string& path, std::string& why);
    ReservationStore(const ReservationStore&) = delete;
    ReservationStore& operator=(const ReservationStore&) = delete;
    ~ReservationStore();

    bool load(std::vector<QdReservation>& all, int& next, std::string& why);
    // One transaction: the reservations put (new or changed), the numbers
    // removed, the next number (0: unchanged).
    bool commit(const std::vector<const QdReservation*>& put, const std::vector<int>& remove,
                int next, std::string& why);

  private:
    explicit ReservationStore(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

#endif
