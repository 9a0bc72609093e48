// The vocabulary of the reservation commands: times, identifiers and
// occurrence numbers, schedules, states, and a reservation's data by
// specification number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ResListing.h"
#include "api/ReservationApi.h"
#include "core/Admin.h"
#include "model/Reservation.h"
#include "model/ReservationId.h"
#include "support/QdData.h"

namespace {

// Months count from 1 here and from 0 in struct tm. The -1 in tm_isdst leaves it to mktime to find
// out whether summer time holds on that date, so the result fits the time zone the test runs in.
long local(int year, int mon, int day, int hour, int min) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_isdst = -1;
    return (long)mktime(&tm);
}

int this_year() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// Two-digit years fall on both sides of 2000: 31 is 2031 and 99 is 1999. Each text that is not a
// time must give -1. mktime alone would not do that: it turns 02/30/2031 into the 2nd of March, so
// the day has to be checked against its month.
TEST(ReservationTimes, TheFormsOfTheTimeSyntax) {
    int y = this_year();
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    struct Case {
        const char* text;
        long want;
    } cases[] = {
        {"06/15/2031 10:00", local(2031, 6, 15, 10, 0)},
        {"06/15/31 10:00", local(2031, 6, 15, 10, 0)}, // yy: this century
        {"12/31/99 23:59", local(1999, 12, 31, 23, 59)},
        {"6/5 7:05", local(y, 6, 5, 7, 5)}, // no year: this year
        {"02/29/2032 00:00", local(2032, 2, 29, 0, 0)},
        {"  06/15/2031   10:00 ", local(2031, 6, 15, 10, 0)},
        {"10:30", local(y, today.tm_mon + 1, today.tm_mday, 10, 30)}, // time alone: today
        // Not times.
        {"", -1},
        {"10", -1},
        {"24:00", -1},
        {"10:60", -1},
        {"10:5", -1},
        {"06/15", -1},
        {"13/01 10:00", -1},
        {"02/30/2031 10:00", -1},
        {"02/29/2031 10:00", -1},
        {"06/15/031 10:00", -1},
        {"06-15 10:00", -1},
        {"06/15 10:00 x", -1},
        {"06/15/2031/1 10:00", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, cvt_dateTime_to_utc(c.text, "qdtest")) << '"' << c.text << '"';
    EXPECT_EQ(-1, cvt_dateTime_to_utc(nullptr, "qdtest"));
}

// The answer has three values: 0 for a single start time, or one half of it, 1 for a schedule of
// five fields with or without a first start after it, and -1 for neither.
TEST(ReservationTimes, StartWordsAndSchedules) {
    EXPECT_EQ(0, isRecurringReservation("10:00"));
    EXPECT_EQ(0, isRecurringReservation("06/15"));
    EXPECT_EQ(0, isRecurringReservation("06/15 10:00"));
    EXPECT_EQ(1, isRecurringReservation("0 10 * * 1-5"));
    EXPECT_EQ(1, isRecurringReservation("*/15 8 1,15 * * 06/15/2031 08:00"));
    EXPECT_EQ(-1, isRecurringReservation("tomorrow"));
    EXPECT_EQ(-1, isRecurringReservation("0 10 *"));

    string schedule, first;
    // The five schedule fields come back joined by single spaces, and the words after them become
    // the first start. Extra blanks in front, between and behind are dropped.
    ASSERT_EQ(0, parseCmdTimeInput(schedule, first, " 0  10 * * 1-5  06/16/2031 10:00 "));
    EXPECT_STREQ("0 10 * * 1-5", schedule.data());
    EXPECT_STREQ("06/16/2031 10:00", first.data());
    EXPECT_NE(0, parseCmdTimeInput(schedule, first, "0 10"));

    // Starts as a failure, so the 0 expected below has to be written by the call.
    int rc = -1;
    QD_crontab_time* c = cvt_string_to_crontab(string("0 10 * * 1-5"), &rc);
    ASSERT_EQ(0, rc);
    // 06/16/2031 is a Monday, 06/15/2031 a Sunday.
    EXPECT_EQ(0, compareFirstOccurrence("06/16/2031 10:00", c));
    // A first start must itself be an occurrence. These miss by the weekday, by one minute, and by
    // giving no time of day.
    EXPECT_NE(0, compareFirstOccurrence("06/15/2031 10:00", c));
    EXPECT_NE(0, compareFirstOccurrence("06/16/2031 10:01", c));
    EXPECT_NE(0, compareFirstOccurrence("06/16/2031", c));
    free_crontab(c);
    // One fault in each: a value just outside its field's range, a missing field, a letter, a
    // range that runs backwards. Weekdays end at 6, so 7 is not another name for Sunday.
    for (const char* bad : {"60 10 * * *", "0 24 * * *", "0 10 0 * *", "0 10 * 13 *", "0 10 * * 7",
                            "0 10 * *", "x 10 * * *", "5-2 10 * * *"}) {
        c = cvt_string_to_crontab(string(bad), &rc);
        EXPECT_NE(0, rc) << bad;
        // This also runs after a failed conversion, so free_crontab has to accept whatever that
        // returned.
        free_crontab(c);
    }
}

TEST(ReservationIds, OccurrencesAndFullForms) {
    // A global that formFullRid puts in front of an identifier without a host. It is emptied again
    // at the end of the test, so that later tests do not inherit the name.
    OfficialHostname = "node1.example.org";
    EXPECT_EQ(QD_RID_PLAIN, parseReservationIdType("12"));
    EXPECT_EQ(QD_RID_PLAIN, parseReservationIdType("node1.12.r"));
    EXPECT_EQ(QD_RID_OCCURRENCE, parseReservationIdType("node1.12.r.3"));
    EXPECT_EQ(QD_RID_OCCURRENCE, parseReservationIdType("12.r.3"));
    EXPECT_EQ(QD_RID_INVALID, parseReservationIdType("bad!"));
    EXPECT_EQ(QD_RID_INVALID, parseReservationIdType(""));

    string id = "12.r.3";
    int oid = 0;
    // Completes id in place: the bare 12 gets the official host name, the occurrence number stays
    // at the end of the text, and oid receives it as well.
    ASSERT_EQ(0, formFullRid(id, oid));
    EXPECT_STREQ("node1.example.org.12.r.3", id.data());
    EXPECT_EQ(3, oid);
    // Cutting leaves id itself alone: the second form, called next on the same id, still finds the
    // 3.
    EXPECT_STREQ("node1.example.org.12.r", cut_occurrence_id(id).data());
    int cut = 0;
    EXPECT_STREQ("node1.example.org.12.r", cut_occurrence_id(id, cut).data());
    EXPECT_EQ(3, cut);

    // A host without the closing .r gets the suffix and keeps its own name. With no occurrence in
    // the text, both calls report -1, which cannot be mistaken for occurrence 0.
    id = "host2.7";
    ASSERT_EQ(0, formFullRid(id, oid));
    EXPECT_STREQ("host2.7.r", id.data());
    EXPECT_EQ(-1, oid);
    EXPECT_STREQ("host2.7.r", cut_occurrence_id(id, cut).data());
    EXPECT_EQ(-1, cut);
    id = "x.y";
    // Any negative result will do for an identifier that has no number.
    EXPECT_GT(0, formFullRid(id, oid));
    OfficialHostname = "";
}

TEST(ReservationTexts, StatesConnectionsAndShapes) {
    const char* want[][2] = {{"WAITING", "W"},        {"SETUP", "S"},    {"ACTIVE", "A"},
                             {"ACTIVE_SHARED", "AS"}, {"CANCEL", "CA"},  {"COMPLETE", "C"},
                             {"UNDEFINED", "U"},      {"UNDEFINED", "U"}};
    // Runs past the named states: 6 and 7 both read as undefined. Modes 2 and 4 give the long word
    // and mode 0 the short one. Mode 0 comes last, so the global qdqres is left in it after the
    // loop.
    for (int s = 0; s < 8; s++) {
        qdqres.query_mode = 2;
        EXPECT_STREQ(want[s][0], reservation_state_string(s));
        qdqres.query_mode = 4;
        EXPECT_STREQ(want[s][0], reservation_state_string(s));
        qdqres.query_mode = 0;
        EXPECT_STREQ(want[s][1], reservation_state_string(s));
    }
    EXPECT_STREQ("MESH", enum_to_connection(0));
    EXPECT_STREQ("TORUS", enum_to_connection(1));
    EXPECT_STREQ("", enum_to_connection(2));
    EXPECT_STREQ("<unknown>", enum_to_connection(3));
    // The shape is a bare pointer with no length, so the array must hold all three numbers.
    int shape[] = {2, 3, 4};
    EXPECT_STREQ("2x3x4", numbers_to_shape(shape));
    EXPECT_STREQ("", numbers_to_shape(nullptr));
}

// getData writes through an untyped result pointer, and the specification number decides what it
// must point to: char* for the identifier, char** for the nodes, int for the flags, long for the
// expiration. A caller that pairs them wrongly has the wrong type written into its variable.
TEST(ReservationData, BySpecificationNumber) {
    QdReservation r;
    r.id = "node1.4.r";
    r.start = 1000;
    r.duration = 30;
    r.nodes.insert(string("node1"));
    r.mode = QD_RES_SHARED | QD_RES_SOFT;
    r.owner = "alice";
    char* text = nullptr;
    ASSERT_EQ(0, r.getData(QD_RES_SPEC_ID, &text));
    EXPECT_STREQ("node1.4.r", text);
    // The text is a copy that belongs to the caller, to be released with free; the node list below
    // goes back through free_strings.
    std::free(text);
    char** list = nullptr;
    ASSERT_EQ(0, r.getData(QD_RES_SPEC_NODES, &list));
    ASSERT_TRUE(list && list[0]);
    EXPECT_STREQ("node1", list[0]);
    // A null entry ends the list; no count is returned.
    EXPECT_EQ(nullptr, list[1]);
    free_strings(list);
    int v = -1;
    EXPECT_EQ(0, r.getData(QD_RES_SPEC_SHARED, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(0, r.getData(QD_RES_SPEC_REMOVE_ON_IDLE, &v));
    EXPECT_EQ(0, v);
    // Sharing and remove-on-idle come out as 1 or 0, but the binding comes out as the mode
    // constant itself.
    EXPECT_EQ(0, r.getData(QD_RES_SPEC_BINDING, &v));
    EXPECT_EQ(QD_RES_SOFT, v);
    long t = 0;
    EXPECT_EQ(0, r.getData(QD_RES_SPEC_EXPIRATION, &t));
    // No expiration was set, which reads as -1.
    EXPECT_EQ(-1, t);
    EXPECT_EQ(-1, r.getData(3899, &v));
    // Waiting, active (shared), complete.
    EXPECT_EQ(QD_RES_WAITING, r.stateAt(999));
    // The start belongs to the reservation and the end does not. Start is in seconds and duration
    // in minutes, so 30 minutes from 1000 is over at exactly 2800. The shared mode turns active
    // into active shared.
    EXPECT_EQ(QD_RES_ACTIVE_SHARED, r.stateAt(1000));
    EXPECT_EQ(QD_RES_COMPLETE, r.stateAt(1000 + 30 * 60));
}

} // namespace
