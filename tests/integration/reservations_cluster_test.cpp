// The reservation commands against a running Quend_negotiator of a test
// cluster: made, listed, changed and removed, refused for other users, and
// kept over a restart of the central manager.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "QueueProbe.h"
#include "ReservationCluster.h"
#include "api/ReservationApi.h"
#include "api/ReservationTx.h"
#include "core/CentralManager.h"

namespace {

using qdtest::Args;
using qdtest::next_year;
using qdtest::NOBODY;
using qdtest::Reservations;
using qdtest::Result;

TEST_F(Reservations, MadeOnes) {
    std::string id = make({"-t", next_year(), "-d", "30", "-n", "1"});
    EXPECT_EQ(cluster_.hostName() + ".1.r", id);
    id = make({"-t", next_year("12:00"), "-d", "30", "-h", cluster_.hostName()});
    EXPECT_EQ(cluster_.hostName() + ".2.r", id);
}

// The identifier column of a table row, whose width follows the host name:
// "ID.<rid>.r" and one blank.
std::string mask_ids(const std::string& text) {
    static const std::regex id("(^|\n)\\S*\\.(\\d+)\\.r +");
    return std::regex_replace(text, id, "$1ID.$2.r ");
}

const std::string GOLDEN = QD_TEST_DIR "/reservations";

TEST_F(Reservations, StandardTable) {
    Result r = run("qdqres", {});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdqres: There is currently no reservation status to report.\n", r.out);
    make({"-t", next_year(), "-d", "30", "-n", "1"});
    make({"-t", next_year("12:00"), "-d", "90", "-n", "1", "-s", "yes"}, NOBODY);
    r = run("qdqres", {});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(qdtest::golden(GOLDEN, "table.txt", mask_ids(r.out)), mask_ids(r.out));
    r = run("qdqres", {"-u", "nobody"});
    EXPECT_EQ(qdtest::golden(GOLDEN, "table_nobody.txt", mask_ids(r.out)), mask_ids(r.out));
    r = run("qdqres", {"-R", "2"});
    EXPECT_EQ(qdtest::golden(GOLDEN, "table_nobody.txt", mask_ids(r.out)), mask_ids(r.out));
}

// The table rows of qdqres, identifiers masked.
std::string rows(const Result& r) {
    std::string t = mask_ids(r.out);
    size_t second = t.find('\n', t.find('\n') + 1);
    return second == std::string::npos ? t : t.substr(second + 1);
}

TEST_F(Reservations, MadeListedChangedListedRemoved) {
    std::string id = make({"-t", next_year(), "-d", "30", "-n", "1"}, NOBODY);
    EXPECT_EQ("ID.1.r nobody     W   6/15 10:00       30      1\n", rows(run("qdqres", {})));

    Result r = run("qdchres", {"-R", id, "-d", "+", "15", "-t", "+60"}, NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("qdchres: The request to change reservation " + id + " has been sent to Quendar.\n",
              r.out);
    EXPECT_EQ("ID.1.r nobody     W   6/15 11:00       45      1\n", rows(run("qdqres", {})));
    r = run("qdchres", {"-q", "-R", "1", "-t", next_year("08:30"), "-d", "20"}, NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("ID.1.r nobody     W   6/15 08:30       20      1\n", rows(run("qdqres", {})));

    r = run("qdrmres", {"-R", id}, NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("qdrmres: The request to remove reservations has been sent to the central "
              "manager.\n",
              r.out);
    EXPECT_EQ("qdqres: There is currently no reservation status to report.\n",
              run("qdqres", {}).out);
    // Gone: removing it again finds nothing.
    r = run("qdrmres", {"-R", id}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("qdrmres: 2512-867 Unable to complete the request. "
                                            "qd_remove_reservation() returns QD_RES_NOT_FOUND.\n"))
        << r.out;
}

// Only the owner or an administrator changes or removes a reservation.
TEST_F(Reservations, OthersAreRefused) {
    std::string id = make({"-t", next_year(), "-d", "30", "-n", "1"});
    Result r = run("qdchres", {"-R", id, "-d", "60"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("may change it.")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("qdchres: 2512-867 Unable to complete the request. "
                                            "qd_change_reservation() returns "
                                            "QD_RES_NOT_PERMITTED.\n"))
        << r.out;
    r = run("qdrmres", {"-R", id}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("returns QD_RES_NOT_PERMITTED.")) << r.out;
    // "all" of another user is that user's own: none here.
    r = run("qdrmres", {"-R", "all"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("returns QD_RES_NOT_FOUND.")) << r.out;
    EXPECT_EQ("ID.1.r root       W   6/15 10:00       30      1\n", rows(run("qdqres", {})));

    // The administrator may change and remove what another user made.
    std::string theirs = make({"-t", next_year("14:00"), "-d", "30", "-n", "1"}, NOBODY);
    EXPECT_EQ(0, run("qdchres", {"-R", theirs, "-d", "40"}).exit_code);
    EXPECT_EQ(0, run("qdrmres", {"-R", "all"}).exit_code);
    EXPECT_EQ("qdqres: There is currently no reservation status to report.\n",
              run("qdqres", {}).out);
}

// Groups are checked when a reservation is made as when it is changed; a
// relative change past the range of its value is refused, not wrapped; a
// host is the same with and without its domain, in any case.
TEST_F(Reservations, NamesAndValuesAreCheckedAlike) {
    const std::string group = "qd-no-such-group";
    Result r = run("qdmkres", {"-t", next_year(), "-d", "30", "-n", "1", "-g", group});
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("There is no group " + group)) << r.out;
    EXPECT_EQ("qdqres: There is currently no reservation status to report.\n",
              run("qdqres", {}).out);

    std::string id = make({"-t", next_year(), "-d", "30", "-n", "1"});
    for (const Args& change : {Args{"-d", "+", "2147483640"}}) {
        Args args = {"-R", id};
        args.insert(args.end(), change.begin(), change.end());
        r = run("qdchres", args);
        EXPECT_EQ(1, r.exit_code) << change[0] << r.out;
    }
    EXPECT_EQ("ID.1.r root       W   6/15 10:00       30      1\n", rows(run("qdqres", {})));

    std::string host = cluster_.hostName(), upper = host;
    for (char& c : upper)
        c = (char)std::toupper((unsigned char)c);
    std::string other_name = upper + (host.find('.') == std::string::npos ? ".Example.ORG" : "");
    // The identifier, and the host lists of a query and a removal.
    r = run("qdchres", {"-R", other_name + ".1.r", "-d", "40"});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("ID.1.r root       W   6/15 10:00       40      1\n",
              rows(run("qdqres", {"-h", other_name})));
    r = run("qdrmres", {"-h", other_name});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("qdqres: There is currently no reservation status to report.\n",
              run("qdqres", {}).out);
}

TEST_F(Reservations, KeptOverARestart) {
    make({"-t", next_year(), "-d", "30", "-n", "1"});
    make({"-t", next_year("12:00"), "-d", "90", "-n", "1"}, NOBODY);
    std::string before = run("qdqres", {}).out;
    // Kept for the central manager's user only.
    struct stat st;
    ASSERT_EQ(0, stat(cluster_.path("spool/reservations.db").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    restart();
    EXPECT_EQ(before, run("qdqres", {}).out);
    // Numbers go on from where they were.
    EXPECT_EQ(cluster_.hostName() + ".3.r", make({"-t", next_year("15:00"), "-d", "5", "-n", "1"}));
}

// Nodes reserved for a time are not reserved twice.
TEST_F(Reservations, NodesAreNotReservedTwice) {
    make({"-t", next_year(), "-d", "60", "-h", cluster_.hostName()});
    Result r = run("qdmkres", {"-t", next_year("10:30"), "-d", "60", "-n", "1"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("qdmkres: 2512-876 The reservation has not been "
                                            "created. qd_make_reservation() returns "
                                            "QD_RES_NODES_UNAVAILABLE.\n"))
        << r.out;
    r = run("qdmkres", {"-t", next_year("11:00"), "-d", "60", "-h", "nosuchhost"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("nosuchhost is no machine")) << r.out;
    make({"-t", next_year("11:00"), "-d", "60", "-n", "1"});
}

// Dates, which follow the time of the run, and the host name.
std::string mask_long(const std::string& text, const std::string& host) {
    static const std::regex date(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "[0-9]{4}");
    std::string t = std::regex_replace(text, date, "<date>");
    std::string shortHost = host.substr(0, host.find('.'));
    for (const std::string& h : {host, shortHost})
        for (size_t at; !h.empty() && (at = t.find(h)) != std::string::npos;)
            t.replace(at, h.size(), "HOST");
    return t;
}

TEST_F(Reservations, LongAndRawListings) {
    std::string first = make({"-t", next_year(), "-d", "30", "-n", "1", "-U", "alice", "bob", "-G",
                              "staff", "-s", "yes"});
    make({"-t", next_year("12:00"), "-d", "90", "-n", "1", "-i", "yes", "-m", "soft"}, NOBODY);
    const std::string& host = cluster_.hostName();
    struct Case {
        Args args;
        const char* golden;
    } cases[] = {
        {{"-l"}, "long.txt"},
        {{"-r"}, "raw.txt"},
        {{"-l", "-s"}, "long.txt"},
        // -R with -e is the long listing, -r or not.
        {{"-r", "-R", first, "-e", next_year("23:00")}, "long_first.txt"},
        {{"-r", "-b", next_year("11:00")}, "raw_second.txt"},
        {{"-r", "-e", next_year("11:00")}, "raw_first.txt"},
    };
    for (const Case& c : cases) {
        Result r = run("qdqres", c.args);
        EXPECT_EQ(0, r.exit_code) << c.golden << r.err;
        std::string masked = mask_long(r.out, host);
        EXPECT_EQ(qdtest::golden(GOLDEN, c.golden, masked), masked) << c.args[0];
    }
    Result r = run("qdqres", {"-l", "-b", next_year("23:00")});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdqres: There is currently no reservation status to report.\n", r.out);
}

// With Core Span support the table has its compute-node column, the long
// form its CS lines and a raw line six more fields.
TEST_F(Reservations, CoreSpanColumnsAndFields) {
    make({"-t", next_year(), "-d", "30", "-n", "1"});
    auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), '!'); };
    Result plain = run("qdqres", {"-r"});
    EXPECT_EQ(19, fields(plain.out)) << plain.out;
    EXPECT_EQ(std::string::npos, run("qdqres", {}).out.find("#CS C-nodes"));
    cluster_.set("CORE_SPAN_SUPPORT", "true");
    Result table = run("qdqres", {});
    EXPECT_NE(std::string::npos, table.out.find(" #Nodes #CS C-nodes\n")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find(" ------ -----------\n")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find("      1           0\n")) << table.out;
    Result raw = run("qdqres", {"-r"});
    EXPECT_EQ(25, fields(raw.out)) << raw.out;
    EXPECT_EQ(plain.out.substr(0, plain.out.size() - 1) + "!0!!!0!!\n", raw.out);
    Result l = run("qdqres", {"-l"});
    EXPECT_NE(std::string::npos, l.out.find("       CS C-nodes: 0\n"
                                            "    CS Connection: \n"
                                            "         CS Shape: \n"
                                            "           CS BPs: 0\n"
                                            "     CS Partition: \n"))
        << l.out;
}

// -W widens the identifier column to the longest identifier (it never
// narrows below 24).
TEST_F(Reservations, WideColumnsShowWholeIdentifiers) {
    std::string id = make({"-t", next_year(), "-d", "30", "-n", "1"});
    size_t width = std::max<size_t>(24, id.size());
    Result r = run("qdqres", {"-W"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find("ID" + std::string(width - 2, ' ') + " Owner ")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("\n" + id + std::string(width - id.size(), ' ') + " root       W "))
        << r.out;
}

// Without a central manager nothing is made and the commands say so.
TEST_F(Reservations, NoCentralManager) {
    cluster_.stopDaemon(*negotiator_);
    Result r = run("qdmkres", {"-t", next_year(), "-d", "30", "-n", "1"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("qdmkres: 2512-874 qd_make_reservation() returns QD_RES_NO_ANSWER. "
                         "Please use qdqres to check whether the request has been granted.\n"))
        << r.out;
    r = run("qdqres", {});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdqres: 2512-301 An error occurred while receiving data from the "
              "Quend_negotiator daemon on host " +
                  cluster_.hostName() + ".\n",
              r.out);
    r = run("qdrmres", {"-R", "all"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("qd_remove_reservation() returns QD_RES_NO_ANSWER."))
        << r.out;
}

} // namespace

namespace {

// The date of a day about half a year ahead that is the given day of the
// week (0 Sunday), as the commands take it, with the time hhmm.
std::string ahead_on(int wday, const char* hhmm) {
    time_t t = time(nullptr) + 180 * 86400;
    struct tm tm;
    localtime_r(&t, &tm);
    t += (time_t)(((wday - tm.tm_wday) + 7) % 7) * 86400;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%m/%d/%Y ", &tm);
    return buf + std::string(hhmm);
}

} // namespace

// An open series holds its nodes at every occurrence ahead, so a one-time
// reservation of the same node on a weekday at ten is refused, on a
// Saturday taken; once the series expires before it, the weekday is free.
TEST_F(Reservations, SeriesOverlapsAndExpiration) {
    std::string series = make({"-t", "0 10 * * 1-5", "-d", "60", "-h", cluster_.hostName()});
    ASSERT_FALSE(series.empty());
    std::string wednesday = ahead_on(3, "10:30");
    Result r = run("qdmkres", {"-t", wednesday, "-d", "30", "-n", "1"});
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("QD_RES_NODES_UNAVAILABLE")) << r.out;
    make({"-t", ahead_on(6, "10:30"), "-d", "30", "-n", "1"});

    // The expiration, and one occurrence's own nodes; -o changes nothing
    // else.
    r = run("qdchres", {"-e", ahead_on(1, "00:00"), "-R", series});
    EXPECT_EQ(0, r.exit_code) << r.out;
    r = run("qdchres", {"-o", "-m", "soft", "-R", series});
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("2512-868")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Only the nodes of one occurrence can be changed"))
        << r.out;
    r = run("qdchres", {"-o", "-h", cluster_.hostName(), "-R", series});
    EXPECT_EQ(0, r.exit_code) << r.out;
    r = run("qdqres", {"-l", "-R", series});
    EXPECT_EQ(std::string::npos, r.out.find("Expiration: none")) << r.out;
    make({"-t", wednesday, "-d", "30", "-n", "1"});
    // An expiration that would end the series before it began is refused.
    r = run("qdchres", {"-e", "00:00", "-R", series});
    EXPECT_EQ(1, r.exit_code) << r.out;
    // Every occurrence moves by minutes, as the schedule's fields say it;
    // into the next day they cannot.
    r = run("qdchres", {"-t", "+30", "-R", series});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos,
              run("qdqres", {"-l", "-R", series}).out.find("Recurrence: 30 10 * * 1-5\n"));
    r = run("qdchres", {"-t", "+900", "-R", series});
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("cannot be moved by 900 minutes")) << r.out;
}

// A request sent as the library would, but claiming another host and with
// times past what a time holds: the identifier's host is the sender's, and
// the times are refused as too large.
TEST_F(Reservations, TheSenderNamesTheHostAndTimesDoNotWrap) {
    qdtest::ClusterConfig cfg(cluster_);
    auto send = [](long start, int duration) {
        QdReservationRequest q;
        q.user = "root";
        q.host = "forged.example.org";
        q.start = start;
        q.duration = duration;
        q.nodeCode = RESERVATION_BY_NODE;
        q.nodeCount = 1;
        ReservationOut t(QD_MAKE_RESERVATION_TX, q);
        string why;
        EXPECT_TRUE(qd_send_to_central_manager(&t, why)) << why.data();
        return t.answer();
    };
    QdReservationAnswer a = send(time(nullptr) + 100 * 86400, 30);
    ASSERT_EQ(0, a.result) << a.text.data();
    std::string id = a.id.data();
    EXPECT_EQ(std::string::npos, id.find("forged")) << id;
    std::string host = cluster_.hostName();
    EXPECT_TRUE(id.rfind(host + ".", 0) == 0 || id.rfind(host.substr(0, host.find('.')), 0) == 0 ||
                id.rfind("127.", 0) == 0)
        << id;
    struct {
        long start;
        int duration;
    } too_large[] = {{std::numeric_limits<long>::max() - 60, 30}, {253402300000L, 100000}};
    for (auto& c : too_large) {
        a = send(c.start, c.duration);
        EXPECT_EQ(QD_RES_BAD_ARGUMENT, a.result) << c.start;
        EXPECT_NE(std::string::npos, std::string(a.text.data()).find("too large")) << a.text.data();
    }
}

// A host list names the machine with or without its domain, in any case.
TEST_F(Reservations, HostNamesWithDomainAndInAnyCase) {
    std::string host = cluster_.hostName();
    std::string shortName = host.substr(0, host.find('.'));
    std::string upper = shortName;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string rid = make({"-t", next_year(), "-d", "30", "-h", upper + ".example.org"});
    Result r = run("qdqres", {"-l", "-R", rid});
    EXPECT_NE(std::string::npos, r.out.find("\n                   " + host + "\n")) << r.out;
    // The same machine again, named without domain: already reserved.
    r = run("qdmkres", {"-t", next_year(), "-d", "30", "-h", shortName});
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("is reserved then")) << r.out;
}
