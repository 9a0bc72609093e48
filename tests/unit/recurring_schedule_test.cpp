// The occurrences of recurring reservations in local time, across the
// changes to and from daylight-saving time, with canceled occurrences and
// an expiration; and what a dispatch cycle makes of the reservations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "model/RecurringSchedule.h"
#include "model/Reservation.h"
#include "negotiator/Reservations.h"

namespace {

// Central Europe, its rules spelled out so that no time zone files are
// needed: summer time from the last Sunday of March 02:00 to the last
// Sunday of October 03:00.
class LocalTime : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static long at(int y, int mo, int d, int h, int mi) {
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_isdst = -1;
        return (long)mktime(&tm);
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(LocalTime, OccurrencesFollowTheLocalClock) {
    struct Case {
        const char* what;
        const char* crontab;
        long from;
        std::vector<long> starts; // occurrences 0, 1, ...
    } cases[] = {
        {"weekdays at ten, from a Saturday",
         "0 10 * * 1-5",
         at(2026, 12, 26, 12, 0),
         {at(2026, 12, 28, 10, 0), at(2026, 12, 29, 10, 0), at(2026, 12, 30, 10, 0),
          at(2026, 12, 31, 10, 0), at(2027, 1, 1, 10, 0), at(2027, 1, 4, 10, 0)}},
        // 02:30 does not exist on the day summer time begins.
        {"the skipped hour",
         "30 2 * * *",
         at(2026, 3, 28, 0, 0),
         {at(2026, 3, 28, 2, 30), at(2026, 3, 30, 2, 30)}},
        // 02:30 comes twice on the day it ends: one occurrence.
        {"the repeated hour",
         "30 2 * * *",
         at(2026, 10, 24, 0, 0),
         {at(2026, 10, 24, 2, 30), at(2026, 10, 25, 2, 30), at(2026, 10, 26, 2, 30)}},
        // Ten o'clock stays ten o'clock: the day between is 23 hours long.
        {"across the change",
         "0 10 * * *",
         at(2026, 3, 28, 11, 0),
         {at(2026, 3, 29, 10, 0), at(2026, 3, 30, 10, 0)}},
        {"the 29th of February",
         "0 0 29 2 *",
         at(2026, 1, 1, 0, 0),
         {at(2028, 2, 29, 0, 0), at(2032, 2, 29, 0, 0)}},
    };
    for (const Case& c : cases) {
        RecurringSchedule probe(c.crontab, c.from);
        ASSERT_TRUE(probe.valid()) << c.what;
        long first = probe.nextOccurrence(c.from);
        EXPECT_EQ(c.starts[0], first) << c.what;
        RecurringSchedule s(c.crontab, first);
        for (size_t i = 0; i < c.starts.size(); i++) {
            EXPECT_EQ(c.starts[i], s.timeAtIndex((int)i)) << c.what << " " << i;
            EXPECT_EQ((int)i, s.indexAtTime(c.starts[i])) << c.what << " " << i;
        }
        EXPECT_EQ(-1, s.indexAtTime(c.starts[0] + 60)) << c.what;
        EXPECT_EQ(1, s.indexAtOrAfter(c.starts[0] + 1)) << c.what;
    }
    EXPECT_EQ(-1, RecurringSchedule("0 0 31 2 *", 0).nextOccurrence(at(2026, 1, 1, 0, 0)));
    // Counted a day at a time, numbers agree with the occurrences one by
    // one, across both changes of the clock: the day summer time begins has
    // 46 half hours, the day it ends 50, each repeated one counted once.
    RecurringSchedule half("0,30 * * * *", at(2026, 3, 1, 0, 0));
    for (int n : {0, 1, 47, 48, 1000, 5000, 17000}) {
        long t = half.timeAtIndex(n);
        EXPECT_EQ(n, half.indexAtTime(t)) << n;
        EXPECT_EQ(n + 1, half.indexAtOrAfter(t + 1)) << n;
    }
    EXPECT_EQ(28 * 48, half.indexAtTime(at(2026, 3, 29, 0, 0)));
    EXPECT_EQ(28 * 48 + 46, half.indexAtTime(at(2026, 3, 30, 0, 0)));
    for (const char* bad : {"", "0 10 * *", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *",
                            "* * * * 7", "1-x * * * *", "*/0 * * * *"})
        EXPECT_FALSE(RecurringSchedule(bad, 0).valid()) << bad;
}

TEST(RecurringShift, MinuteAndHourFieldsMove) {
    struct Case {
        const char* crontab;
        int minutes;
        const char* moved; // "" when no change of the two fields says it
    } cases[] = {
        {"0 10 * * 1-5", 30, "30 10 * * 1-5"},
        {"0 10 * * 1-5", 90, "30 11 * * 1-5"},
        {"0 10 * * 1-5", -15, "45 9 * * 1-5"},
        {"0,20 8,14 1 * *", 10, "10,30 8,14 1 * *"},
        {"0,30 10 * * *", 45, ""}, // 10:45 and 11:15: the hours would differ
        {"0 23 * * *", 60, ""},    // the next day
        {"0 0 * * *", -1, ""},     // the day before
        {"bad", 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.moved, RecurringSchedule::shifted(c.crontab, c.minutes))
            << c.crontab << " " << c.minutes;
}

TEST_F(LocalTime, PeriodsAndDescriptions) {
    struct Case {
        const char* crontab;
        int period, per_period;
        const char *times, *week, *month, *months;
    } cases[] = {
        {"0 10 * * *", 0, 1, "at 10:00", "", "", ""},
        {"0,30 10 * * 1-5", 1, 10, "at 10:00, 10:30",
         "Monday, Tuesday, Wednesday, Thursday, Friday", "", ""},
        {"15 8 1,15 * *", 2, 2, "at 08:15", "", "1, 15", ""},
        {"0 0 1 1,7 *", 3, 2, "at 00:00", "", "1", "of January, July"},
    };
    for (const Case& c : cases) {
        RecurringSchedule s(c.crontab, 0);
        EXPECT_EQ(c.period, s.period()) << c.crontab;
        EXPECT_EQ(c.per_period, s.calcOccurrenceNumInOnePeriod()) << c.crontab;
        EXPECT_EQ(c.times, s.timesOfTheDay()) << c.crontab;
        EXPECT_EQ(c.week, s.daysOfTheWeek()) << c.crontab;
        EXPECT_EQ(c.month, s.daysOfTheMonth()) << c.crontab;
        EXPECT_EQ(c.months, s.months()) << c.crontab;
    }
}

// A daily series at ten from the 1st of June, an hour each.
QdReservation daily(long start) {
    QdReservation r;
    r.number = 7;
    r.id = "cm.7.r";
    r.recurrence = "0 10 * * *";
    r.start = start;
    r.duration = 60;
    r.nodes.insert(string("node1"));
    return r;
}

TEST_F(LocalTime, CurrentOccurrenceSkipsCanceledAndEndsAtTheExpiration) {
    long day = 86400, s = at(2026, 6, 1, 10, 0);
    QdReservation r = daily(s);
    long start = 0;
    EXPECT_EQ(0, r.currentOccurrence(s - 3600, &start));
    EXPECT_EQ(s, start);
    EXPECT_EQ(QD_RES_WAITING, r.stateAt(s - 3600));
    // Running: occurrence 1 from 10:00 to 11:00 of the 2nd.
    EXPECT_EQ(1, r.currentOccurrence(s + day + 1800));
    EXPECT_EQ(QD_RES_ACTIVE, r.stateAt(s + day + 1800));
    EXPECT_EQ(2, r.currentOccurrence(s + day + 3600));
    EXPECT_EQ(QD_RES_WAITING, r.stateAt(s + day + 3600));
    r.canceled = {1, 2};
    EXPECT_EQ(3, r.currentOccurrence(s + day + 1800));
    EXPECT_EQ(QD_RES_WAITING, r.stateAt(s + day + 1800));
    // The last occurrence starts at the expiration; after it, none is left.
    r.expiration = s + 4 * day;
    EXPECT_EQ(4, r.currentOccurrence(s + 4 * day + 60));
    EXPECT_EQ(-1, r.currentOccurrence(s + 4 * day + 3600));
    EXPECT_EQ(QD_RES_COMPLETE, r.stateAt(s + 4 * day + 3600));
    // Occurrence 3 has nodes of its own.
    r.occurrenceNodes.push_back({});
    r.occurrenceNodes.back().oid = 3;
    r.occurrenceNodes.back().nodes.insert(string("node2"));
    EXPECT_EQ(string("node2"), const_cast<Vector<string>&>(r.nodesOf(3))[0]);
    EXPECT_EQ(string("node1"), const_cast<Vector<string>&>(r.nodesOf(4))[0]);
}

TEST_F(LocalTime, OneTimeStateOnlyMovesForward) {
    QdReservation r;
    r.start = 1000;
    r.duration = 10;
    EXPECT_EQ(QD_RES_WAITING, r.stateAt(999));
    EXPECT_EQ(QD_RES_ACTIVE, r.stateAt(1000));
    // Recorded active: a start moved later does not make it wait again.
    r.state = QD_RES_ACTIVE;
    r.start = 5000;
    EXPECT_EQ(QD_RES_ACTIVE, r.stateAt(1001));
    r.state = QD_RES_COMPLETE;
    EXPECT_EQ(QD_RES_COMPLETE, r.stateAt(5001));
}

TEST_F(LocalTime, CycleTurns) {
    long now = at(2026, 6, 1, 10, 30);
    QdReservation active;
    active.number = 1;
    active.start = now - 600;
    active.duration = 60;
    active.mode = QD_RES_FIRM | QD_RES_REMOVE_ON_IDLE;
    active.steps.insert(string("h.1.0"));
    QdReservation waiting = active;
    waiting.number = 2;
    waiting.start = now + 600;
    QdReservation ended = active;
    ended.number = 3;
    ended.start = now - 7200;
    QdReservation long_ended = ended;
    long_ended.number = 4;
    long_ended.state = QD_RES_COMPLETE;
    long_ended.ended = now - QD_RESERVATION_KEPT;
    QdReservation series = daily(at(2026, 5, 30, 10, 0));
    series.number = 5;
    series.mode |= QD_RES_REMOVE_ON_IDLE;
    std::vector<QdReservation> all = {active, waiting, ended, long_ended, series};

    // Its step still waits: the active one is not idle; the series has none.
    QdReservationTurns t = qd_reservation_turns(all, now, {"h.1.0"}, true);
    EXPECT_EQ(std::vector<int>{3}, t.ended);
    EXPECT_EQ(std::vector<int>{4}, t.purged);
    EXPECT_EQ(std::vector<int>{1}, t.activated);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{5, 2}}), t.idle);
    // Its step gone, the active one is idle too.
    t = qd_reservation_turns(all, now, {}, true);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, -1}, {5, 2}}), t.idle);
    // A schedd that did not answer: nothing counts as idle.
    t = qd_reservation_turns(all, now, {}, false);
    EXPECT_TRUE(t.idle.empty());
}

} // namespace
