// Reservations that hold their machine on a running cluster of one machine
// (negotiator, schedd, startd): a step bound to a reservation waits until
// the reservation is active and then runs there, while another user's step
// waits until the reservation is gone; the occurrences of a recurring
// reservation, one of them canceled; a reservation of a job step's
// machines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>

#include "JobRunCluster.h"

namespace {

using namespace std::chrono_literals;
using qdtest::eventually;

const uid_t NOBODY = 65534;

// A step that runs until the file "go-NAME" appears in its directory, at
// most a few minutes; keywords before its queue.
std::string waiting_step(const std::string& name, const std::string& keywords = "") {
    return "#!/bin/sh\n"
           "# @quend shell = /bin/sh\n" +
           keywords +
           "# @quend queue\n"
           "i=0; while [ ! -f go-" +
           name + " ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done\n";
}

// The local time of t as the commands take it, date and time.
std::string local(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%m/%d/%Y %H:%M", &tm);
    return buf;
}

// The start of the next whole minute that is at least lead seconds away.
time_t next_minute(int lead = 20) {
    time_t now = time(nullptr);
    time_t t = now - now % 60 + 60;
    return t - now < lead ? t + 60 : t;
}

class Holding : public qdtest::JobRun {
  protected:
    void SetUp() override {
        JobRun::SetUp();
        // A slot stays free while the bound steps run: what keeps other
        // steps out is the reservation.
        cluster_.set("STARTD_SLOTS", "3");
        startAll();
    }
    void TearDown() override {
        for (const char* n : {"bound", "other", "first", "second", "firm", "soft", "later"})
            work_.write(std::string("go-") + n, "");
    }
    qdtest::Result as(uid_t uid, const std::string& program, std::vector<std::string> args) {
        qdtest::Command c = cluster_.command({qdtest::program(program)});
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.cwd = work_.path();
        c.uid = uid;
        c.gid = uid;
        qdtest::Result r = qdtest::run(c, 60s);
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }
    // Submits the waiting step name as uid: its job number.
    int submitAs(uid_t uid, const std::string& name) {
        job(name + ".cmd", waiting_step(name));
        qdtest::Result r = as(uid, "qdsubmit", {name + ".cmd"});
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        return jobNumber(r.out);
    }
    // Submits the waiting step name as nobody, held until qdbind (with
    // bind's arguments and the step) has bound it, so that it cannot start
    // before: its job number.
    int submitBound(const std::string& name, std::vector<std::string> bind) {
        job(name + ".cmd", waiting_step(name, "# @quend hold = user\n"));
        qdtest::Result r = as(NOBODY, "qdsubmit", {name + ".cmd"});
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        int number = jobNumber(r.out);
        bind.push_back(step(number));
        r = as(NOBODY, "qdbind", bind);
        EXPECT_EQ(0, r.exit_code) << r.out;
        r = as(NOBODY, "qdhold", {"-r", step(number)});
        EXPECT_EQ(0, r.exit_code) << r.out;
        return number;
    }
    std::string make(const std::vector<std::string>& args) {
        qdtest::Result r = as(0, "qdmkres", args);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        std::smatch m;
        static const std::regex made("The reservation (\\S+) has been successfully made");
        return std::regex_search(r.out, m, made) ? m[1].str() : "";
    }
    std::string step(int job) { return cluster_.hostName() + "." + std::to_string(job) + ".0"; }
    std::string why(int job) { return as(0, "qdq", {"-s", step(job)}).out; }
    std::string listed(const std::vector<std::string>& args) { return as(0, "qdqres", args).out; }
    // Whether the reservation's status in the long listing is state.
    bool status(const std::string& rid, const std::string& state) {
        return listed({"-l", "-R", rid}).find("           Status: " + state + "\n") !=
               std::string::npos;
    }
};

TEST_F(Holding, OnlyBoundStepsRunInTheReservation) {
    time_t start = next_minute();
    std::string rid =
        make({"-t", local(start), "-d", "2", "-h", cluster_.hostName(), "-U", "nobody"});
    ASSERT_FALSE(rid.empty());
    int bound = submitBound("bound", {"-R", rid});
    ASSERT_GT(bound, 0);
    // Bound: qdq -R finds it, its Reservation ID names the reservation.
    qdtest::Result r = as(0, "qdq", {"-R", rid});
    EXPECT_NE(std::string::npos, r.out.find(std::to_string(bound) + ".0")) << r.out;
    r = as(0, "qdq", {"-l", step(bound)});
    EXPECT_NE(std::string::npos, r.out.find("     Reservation ID: " + rid + " \n")) << r.out;

    // Before the reservation's time the bound step waits, and says so.
    EXPECT_TRUE(eventually(
        [&] {
            return why(bound).find("waits for reservation " + rid + " to become active") !=
                   std::string::npos;
        },
        20s))
        << why(bound);
    EXPECT_EQ(STEP_IDLE, stepState(bound, 0));

    // In its time the bound step runs; another user's step waits, and says
    // why, until the reservation is removed.
    ASSERT_TRUE(eventually([&] { return status(rid, "ACTIVE"); }, 100s)) << listed({"-l"});
    EXPECT_TRUE(eventually([&] { return stepState(bound, 0) == STEP_RUNNING; }, 30s))
        << why(bound) << cluster_.log("NegotiatorLog");
    int other = submitAs(0, "other");
    ASSERT_GT(other, 0);
    EXPECT_TRUE(eventually(
        [&] { return why(other).find("reservations hold the others") != std::string::npos; }, 20s))
        << why(other);
    EXPECT_EQ(STEP_IDLE, stepState(other, 0));
    r = as(0, "qdrmres", {"-R", rid});
    ASSERT_EQ(0, r.exit_code) << r.out;
    EXPECT_TRUE(eventually([&] { return stepState(other, 0) == STEP_RUNNING; }, 30s)) << why(other);
}

// The value of a labelled line of a long listing ("" when absent).
std::string field(const std::string& listing, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(listing, m, std::regex("(^|\\n) *" + label + ": ?([^\\n]*)"))) return "";
    return m[2];
}

// The occurrences of a long listing's section: number and start text.
std::vector<std::pair<int, std::string>> occurrences(const std::string& listing) {
    std::vector<std::pair<int, std::string>> out;
    static const std::regex line("\\((\\d+)\\) \\(([^)]*)\\)");
    size_t from = listing.find("Future Occurrences");
    if (from == std::string::npos) return out;
    std::string rest = listing.substr(from);
    for (std::sregex_iterator i(rest.begin(), rest.end(), line), e; i != e; ++i)
        out.push_back({std::stoi((*i)[1]), (*i)[2]});
    return out;
}

TEST_F(Holding, WeekdaysAtTenListedAndOneOccurrenceCanceled) {
    std::string rid = make({"-t", "0 10 * * 1-5", "-d", "60", "-n", "1"});
    ASSERT_FALSE(rid.empty());
    std::string l = listed({"-l", "-R", rid});
    EXPECT_EQ("0 10 * * 1-5", field(l, "Recurrence")) << l;
    EXPECT_EQ("none", field(l, "Expiration")) << l;
    EXPECT_NE(std::string::npos,
              l.find("                   at 10:00\n                   Monday, Tuesday, "
                     "Wednesday, Thursday, Friday of each week\n                   Every month\n"))
        << l;
    // One week's worth: five weekdays at ten, in order, from occurrence 0.
    auto occ = occurrences(l);
    ASSERT_EQ(5u, occ.size()) << l;
    time_t start = 0;
    for (size_t i = 0; i < occ.size(); i++) {
        EXPECT_EQ((int)i, occ[i].first);
        // Each start as the listing prints it is one of the schedule: a
        // weekday, 10:00 local time.
        struct tm tm {};
        ASSERT_TRUE(strptime(occ[i].second.c_str(), "%a %b %d %H:%M:%S %Y", &tm) ||
                    strptime(occ[i].second.c_str(), "%a %d %b %Y %H:%M:%S", &tm))
            << occ[i].second;
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        EXPECT_GT(t, start) << occ[i].second;
        start = t;
        struct tm back;
        localtime_r(&t, &back);
        EXPECT_TRUE(back.tm_wday >= 1 && back.tm_wday <= 5) << occ[i].second;
        EXPECT_EQ(10, back.tm_hour);
        EXPECT_EQ(0, back.tm_min);
    }
    EXPECT_EQ("(none)", field(l, "Canceled OIDs"));

    // Removing occurrence 2 cancels it alone: the listing passes over it,
    // names it canceled, and the others stay.
    qdtest::Result r = as(0, "qdrmres", {"-R", rid + ".2"});
    ASSERT_EQ(0, r.exit_code) << r.out;
    l = listed({"-l", "-R", rid});
    EXPECT_EQ("2 ", field(l, "Canceled OIDs")) << l;
    occ = occurrences(l);
    std::vector<int> numbers;
    for (auto& o : occ)
        numbers.push_back(o.first);
    EXPECT_EQ((std::vector<int>{0, 1, 3, 4}), numbers) << l;
    EXPECT_EQ("CANCEL", field(listed({"-l", "-R", rid + ".2"}), "Status"));
    EXPECT_EQ("WAITING", field(listed({"-l", "-R", rid + ".3"}), "Status"));
    // Occurrence 3 in the table, with its own start.
    std::string table = listed({"-R", rid + ".3"});
    EXPECT_NE(std::string::npos, table.find(rid + ".3")) << table;
}

// Each occurrence holds the machine: between them other steps run there.
// A step bound firmly runs in each occurrence and is vacated between them,
// one bound softly runs on, and one bound from the second occurrence waits
// for it.
TEST_F(Holding, EachOccurrenceHoldsTheMachine) {
    // Two occurrences of a minute, the second two minutes after the first.
    time_t first = next_minute();
    struct tm a, b;
    time_t second = first + 120;
    localtime_r(&first, &a);
    localtime_r(&second, &b);
    std::string schedule = std::to_string(a.tm_min) + "," + std::to_string(b.tm_min) + " " +
                           std::to_string(a.tm_hour) +
                           (a.tm_hour != b.tm_hour ? "," + std::to_string(b.tm_hour) : "") +
                           " * * * " + local(first);
    std::string rid = make({"-t", schedule, "-d", "1", "-n", "1", "-U", "nobody"});
    ASSERT_FALSE(rid.empty());
    int firm = submitBound("firm", {"-R", rid});
    int soft = submitBound("soft", {"-m", "soft", "-R", rid});
    int later = submitBound("later", {"-R", rid + ".1"});
    ASSERT_GT(firm, 0);
    ASSERT_GT(soft, 0);
    ASSERT_GT(later, 0);

    auto current = [&](const std::string& oid) {
        return listed({"-l", "-R", rid}).find("ID: " + rid + "." + oid + "\n") != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return current("0") && status(rid, "ACTIVE"); }, 100s))
        << listed({"-l"});
    EXPECT_TRUE(eventually(
        [&] { return stepState(firm, 0) == STEP_RUNNING && stepState(soft, 0) == STEP_RUNNING; },
        30s))
        << why(firm) << why(soft);
    int other = submitAs(0, "first");
    EXPECT_TRUE(eventually(
        [&] { return why(other).find("reservations hold the others") != std::string::npos; }, 20s))
        << why(other);
    EXPECT_EQ(STEP_IDLE, stepState(later, 0)) << why(later);
    // Between the occurrences: the firm step is vacated, the soft one runs
    // on, and the machine takes another user's step.
    EXPECT_TRUE(eventually([&] { return stepState(other, 0) == STEP_RUNNING; }, 80s)) << why(other);
    EXPECT_TRUE(eventually([&] { return stepState(firm, 0) == STEP_IDLE; }, 30s))
        << why(firm) << cluster_.log("NegotiatorLog");
    EXPECT_EQ(STEP_RUNNING, stepState(soft, 0));
    for (const char* go : {"go-first", "go-soft"})
        work_.write(go, "");
    EXPECT_TRUE(eventually(
        [&] { return stepState(other, 0) != STEP_RUNNING && stepState(soft, 0) != STEP_RUNNING; },
        30s));
    // The second occurrence holds it again, for the steps bound to it.
    ASSERT_TRUE(eventually([&] { return current("1") && status(rid, "ACTIVE"); }, 100s))
        << listed({"-l"});
    int next = submitAs(0, "second");
    EXPECT_TRUE(eventually(
        [&] { return stepState(firm, 0) == STEP_RUNNING && stepState(later, 0) == STEP_RUNNING; },
        30s))
        << why(firm) << why(later);
    EXPECT_TRUE(eventually(
        [&] { return why(next).find("reservations hold the others") != std::string::npos; }, 20s))
        << why(next);
    EXPECT_EQ(STEP_IDLE, stepState(next, 0));
}

TEST_F(Holding, ByJobStepTakesItsMachine) {
    job("held.cmd", "#!/bin/sh\n# @quend hold = user\n# @quend queue\nexit 0\n");
    qdtest::Result r = as(NOBODY, "qdsubmit", {"held.cmd"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int held = jobNumber(r.out);
    std::string rid =
        make({"-t", local(time(nullptr) + 200 * 86400), "-d", "30", "-j", step(held)});
    ASSERT_FALSE(rid.empty());
    std::string l = listed({"-l", "-R", rid});
    EXPECT_EQ("1", field(l, "Nodes")) << l;
    EXPECT_NE(std::string::npos, l.find("\n                   " + cluster_.hostName() + "\n")) << l;
}

// REMOVE_ON_IDLE: the reservation stays while its bound step runs and goes
// when the step has ended.
TEST_F(Holding, RemoveOnIdleGoesWhenItsStepsHaveEnded) {
    time_t start = next_minute();
    std::string rid = make({"-t", local(start), "-d", "5", "-n", "1", "-i", "yes", "-U", "nobody"});
    ASSERT_FALSE(rid.empty());
    int bound = submitBound("bound", {"-R", rid});
    ASSERT_GT(bound, 0);
    ASSERT_TRUE(eventually([&] { return stepState(bound, 0) == STEP_RUNNING; }, 100s))
        << why(bound);
    EXPECT_TRUE(status(rid, "ACTIVE")) << listed({"-l"});
    work_.write("go-bound", "");
    EXPECT_TRUE(eventually(
        [&] {
            return listed({"-R", rid}).find("There is currently no reservation status") !=
                   std::string::npos;
        },
        30s))
        << listed({"-l"});
}

// -f submits the file, takes the machines of its first step and binds all
// its steps; when the reservation cannot be made they stay in user hold.
TEST_F(Holding, ByJobCommandFileSubmitsAndBindsItsSteps) {
    job("two.cmd", "#!/bin/sh\n# @quend queue\n# @quend queue\nexit 0\n");
    std::string when = local(time(nullptr) + 200 * 86400);
    qdtest::Result r = as(NOBODY, "qdmkres", {"-t", when, "-d", "30", "-f", "two.cmd"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("The reservation (\\S+) has been successfully made")))
        << r.out;
    std::string rid = m[1];
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("The job \"[^\"]*\\.([0-9]+)\" has been "
                                             "submitted; its steps are bound")))
        << r.out;
    int number = std::stoi(m[1]);
    for (int s : {0, 1}) {
        std::string l =
            as(0, "qdq",
               {"-l", cluster_.hostName() + "." + std::to_string(number) + "." + std::to_string(s)})
                .out;
        EXPECT_EQ(rid + " ", field(l, "Reservation ID")) << l;
        EXPECT_EQ(STEP_IDLE, stepState(number, s)) << l;
    }
    std::string l = listed({"-l", "-R", rid});
    EXPECT_EQ("1", field(l, "Nodes")) << l;
    EXPECT_EQ("2", field(l, "Job Steps")) << l;
    // qdchres -f: a further job, its steps bound too.
    r = as(NOBODY, "qdchres", {"-f", "two.cmd", "-R", rid});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("has been submitted; its steps are bound")) << r.out;
    EXPECT_EQ("4", field(listed({"-l", "-R", rid}), "Job Steps"));

    // The machine is reserved then: no reservation, the new job held.
    r = as(NOBODY, "qdmkres", {"-t", when, "-d", "30", "-f", "two.cmd"});
    EXPECT_EQ(1, r.exit_code) << r.out;
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex("The job \\S+\\.([0-9]+) stays in user hold")))
        << r.out;
    EXPECT_EQ(STEP_HOLD, stepState(std::stoi(m[1]), 0));
}

} // namespace
