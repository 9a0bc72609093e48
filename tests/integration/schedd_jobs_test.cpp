// Jobs in a running cluster: submitted with qdsubmit to Quend_schedd, seen
// through the central manager, and changed by qdcancel, qdhold, qdprio,
// qdfavorjob and qdfavoruser, run as an administrator (root) and as
// another user (nobody); the queue survives a restart of the schedd.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "JobSubmit.h"
#include "QueueProbe.h"
#include "api/JobCommandTx.h"
#include "api/ScheddCommand.h"
#include "api/SubmitTx.h"
#include "common/JobCounts.h"
#include "core/Fanout.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"

namespace {

using qdtest::Args;
using qdtest::Cluster;
using qdtest::id;
using qdtest::job_file;
using qdtest::job_number;
using qdtest::Jobs;
using qdtest::NOBODY;
using qdtest::Result;
using qdtest::run_as;
using qdtest::submit;

// Each queue line closes a step, and steps count from 0: first is step 0 and second is step 1. The
// text is also compared whole with the command file kept in the job, so a change here changes what
// those tests expect.
const char* const TWO_STEPS = "#!/bin/sh\n"
                              "# @quend step_name = first\n"
                              "# @quend queue\n"
                              "# @quend step_name = second\n"
                              "# @quend queue\n"
                              "echo done\n";
// No hold, start date or priority is given, so the step starts idle. The command tables rely on
// that when they expect STEP_IDLE for a job that was left alone.
const char* const ONE_STEP = "#!/bin/sh\n# @quend queue\necho done\n";

// Every test gets a fresh object of this class and so a cluster with an empty queue, whose first
// job is number 1; several tests spell that number out. The negotiator and the schedd run as real
// daemons, and the tests reach them through the commands or through transactions sent from this
// process.
class ScheddCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before either daemon starts, so that both find this host named as a schedd host when
        // they read the configuration. Without it the cluster has no schedd that takes
        // submissions.
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        startSchedd();
    }
    // Also used after a stop or a kill, on the same port and with the same spool directory, so the
    // new schedd finds the queue of the old one. The pointer has to be replaced each time, because
    // the previous child has ended.
    void startSchedd() {
        schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }
    // An orderly stop has to end within the bound and with exit code 0. A failed ASSERT leaves
    // only this helper, not the calling test: schedd_ then still points to the child that was
    // stopped, and the checks of the caller go on.
    void restartSchedd() {
        Result r = cluster_.stopDaemon(*schedd_);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(0, r.exit_code) << r.err;
        startSchedd();
    }
    // What the central manager shows of the cluster's jobs.
    Jobs jobs() { return qdtest::askJobs(cluster_, QD_NEGOTIATOR_PORT); }
    // Each call asks the central manager anew, so two calls may see different states. A job or
    // step that is not listed gives -1, the value of GONE further down.
    int state(int job, int step) {
        Jobs j = jobs();
        Step* st = j.step(job, step);
        return st ? st->state : -1;
    }

    Cluster cluster_;
    // Points to a child that cluster_ started; it is null until SetUp has run and is not deleted
    // here.
    qdtest::Child* schedd_ = nullptr;
};

// The first job has one step and is the administrator's, the second has two and is nobody's. That
// covers both forms of the message and shows that the numbers go on across users.
TEST_F(ScheddCluster, SubmittedJobsAreNumberedAndQueued) {
    Result r = run_as(cluster_, {"qdsubmit", job_file(cluster_, ONE_STEP)});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("qdsubmit: The job \"" + id(cluster_, 1) + "\" has been submitted.\n", r.out);
    r = run_as(cluster_, {"qdsubmit", job_file(cluster_, TWO_STEPS)}, NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("qdsubmit: The job \"" + id(cluster_, 2) +
                  "\" with 2 job steps has been submitted.\n",
              r.out);

    Jobs all = jobs();
    ASSERT_TRUE(all.answered);
    ASSERT_EQ(2u, all.v.size());
    Job* j = all.job(2);
    ASSERT_NE(nullptr, j);
    // The host, the owner and the uid are read back from the central manager's answer, so these
    // checks cover the way from qdsubmit through the schedd to the negotiator.
    EXPECT_STREQ(cluster_.hostName().c_str(), j->scheddHost.data());
    EXPECT_STREQ("nobody", j->credential()->uname.data());
    EXPECT_EQ((int)NOBODY, j->credential()->uid);
    EXPECT_STREQ(TWO_STEPS, j->jobCmdFile.data());
    EXPECT_GT(j->queued, 0);
    ASSERT_EQ(2, j->stepCount());
    // A step's identifier is the job's with a dot and the step's index, which starts at 0. The
    // second step of job 2 therefore ends in 2.1.
    EXPECT_STREQ((id(cluster_, 2) + ".1").c_str(), j->stepList()->steps.at(1)->id().data());
    EXPECT_STREQ("second", j->stepList()->steps.at(1)->name.data());
    EXPECT_EQ(STEP_IDLE, all.step(2, 0)->state);
    EXPECT_EQ(STEP_IDLE, all.step(1, 0)->state);

    // The schedd answers for its own jobs as well.
    Jobs own = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    // Asked at the schedd's own port, past the negotiator. Both jobs have to be there although
    // they belong to different users.
    EXPECT_EQ(2u, own.v.size());
}

TEST_F(ScheddCluster, InitialStatesFollowHoldsAndStartDates) {
    char future[64];
    // A whole day ahead: the format below drops the seconds, which brings the date at most 59
    // seconds closer and cannot make it pass during the test.
    std::time_t later = std::time(nullptr) + 24 * 3600;
    std::strftime(future, sizeof future, "%Y-%m-%d %H:%M", std::localtime(&later));
    std::string deferred = std::string("# @quend startdate = ") + future + "\n# @quend queue\n";
    // One row for each way into the queue. The flags column holds the hold bits alone; a deferred
    // step has none, since it waits for its date and not for a release.
    struct Case {
        std::string file;
        int state;
        unsigned flags;
    } cases[] = {
        {"# @quend hold = user\n# @quend queue\n", STEP_HOLD, Step::USER_HOLD},
        {"# @quend hold = system\n# @quend queue\n", STEP_HOLD, Step::SYSTEM_HOLD},
        {"# @quend hold = usersys\n# @quend queue\n", STEP_HOLD,
         Step::USER_HOLD | Step::SYSTEM_HOLD},
        {deferred, STEP_DEFERRED, 0},
        {"# @quend startdate = 2001-01-01 00:00\n# @quend queue\n", STEP_IDLE, 0},
    };
    // The jobs of earlier rows stay in the queue, so each row looks up its own job by the number
    // that submit returned and not by its position in the list.
    for (const Case& c : cases) {
        int n = submit(cluster_, c.file);
        Jobs all = jobs();
        Step* st = all.step(n, 0);
        ASSERT_NE(nullptr, st) << c.file;
        EXPECT_EQ(c.state, st->state) << c.file;
        // Masked, so that other bits in stepFlags do not decide the result. For usersys both bits
        // have to be set at once; the state alone could not tell the three holds apart.
        EXPECT_EQ(c.flags, st->stepFlags & (Step::USER_HOLD | Step::SYSTEM_HOLD)) << c.file;
    }
}

TEST_F(ScheddCluster, OnlyAnAdministratorSubmitsASystemHold) {
    // The value usersys contains a system hold and is refused as a whole; it is not cut down to
    // the user hold that nobody could have asked for.
    for (const char* hold : {"system", "usersys"}) {
        std::string file = std::string("# @quend hold = ") + hold + "\n# @quend queue\n";
        Result r = run_as(cluster_, {"qdsubmit", job_file(cluster_, file)}, NOBODY);
        EXPECT_EQ(255, r.exit_code) << hold;
        EXPECT_EQ("", r.out);
        // The first line comes from the schedd, which decides, and the second from qdsubmit, which
        // reports the outcome. Both go to standard error, and standard output stays empty.
        EXPECT_EQ("Quend_schedd: The job was refused: only a Quendar administrator may submit a "
                  "step in system hold.\n"
                  "qdsubmit: 2512-051 This job has not been submitted to Quendar.\n",
                  r.err);
    }
    // Looked at after both attempts: a refused submission leaves no job behind, not even one in
    // hold.
    EXPECT_EQ(0u, jobs().v.size());
}

TEST_F(ScheddCluster, StandardInputIsAJobCommandFile) {
    // The fourth argument is what the command reads on standard input; the empty user means that
    // it runs as the user of the test.
    Result r = run_as(cluster_, {"qdsubmit", "-"}, std::nullopt, std::string(TWO_STEPS));
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("qdsubmit: The job \"" + id(cluster_, 1) +
                  "\" with 2 job steps has been submitted.\n",
              r.out);
    // Only the start of the line is compared, because the name of the file that qdsubmit writes
    // follows it.
    EXPECT_NE(std::string::npos, r.err.find("qdsubmit: Stdin job command file written to \""));
    Jobs all = jobs();
    ASSERT_NE(nullptr, all.job(1));
    // The job has to carry the text that came in on standard input, byte for byte, not the name of
    // the file it was written to.
    EXPECT_STREQ(TWO_STEPS, all.job(1)->jobCmdFile.data());
}

TEST_F(ScheddCluster, NoScheddNoSubmission) {
    Result stopped = cluster_.stopDaemon(*schedd_);
    ASSERT_FALSE(stopped.timed_out);
    Result r = run_as(cluster_, {"qdsubmit", job_file(cluster_, ONE_STEP)});
    EXPECT_EQ(255, r.exit_code);
    // A find result of 0 means that the message begins with this text. The reason the connection
    // failed comes after it and is left open.
    EXPECT_EQ(0u, r.err.find("qdsubmit: The job could not be sent to Quend_schedd: cannot connect"))
        << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("qdsubmit: 2512-051 This job has not been submitted to Quendar.\n"));
    // Without its schedd the cluster's job view cannot be had.
    Jobs all = jobs();
    EXPECT_TRUE(all.answered);
    // The negotiator still answers, but with -2 in place of a number of jobs. A caller can so tell
    // a queue that could not be read from an empty one, for which the count is 0.
    EXPECT_EQ(-2, all.count);
}

// A submission names its owner and host; the schedd takes them only from
// the sender's credential.
TEST_F(ScheddCluster, ForgedOwnersAndHostsAreRefused) {
    // The submission is sent from this process and not by qdsubmit, so the fields can be set at
    // will. The sender's credential is that of the test's own user, which has to be root to match
    // the unchanged row.
    ASSERT_EQ(0u, getuid()) << "runs as root";
    qdtest::ClusterConfig cfg(cluster_);
    QdMachine* m = Machine::find_machine(cluster_.hostName().c_str());
    ASSERT_NE(nullptr, m);
    // Each row changes one thing in a job that is otherwise acceptable. The first row changes
    // nothing and has to be queued; without it the refusals below could all come from a fault in
    // the common job.
    struct Case {
        const char* what;
        std::function<void(Job&)> forge;
        int result;
    } cases[] = {
        {"as it is", [](Job&) {}, QD_SUBMIT_QUEUED},
        {"another user", [](Job& j) { j.credential()->uname = "nobody"; }, QD_SUBMIT_REFUSED},
        {"another uid", [](Job& j) { j.credential()->uid = (int)NOBODY; }, QD_SUBMIT_REFUSED},
        {"another gid", [](Job& j) { j.credential()->gid = (int)NOBODY; }, QD_SUBMIT_REFUSED},
        {"another group", [](Job& j) { j.credential()->gname = "nogroup"; }, QD_SUBMIT_REFUSED},
        {"another host", [](Job& j) { j.submitHost = "elsewhere.invalid"; }, QD_SUBMIT_REFUSED},
        {"no step", [](Job& j) { j.stepList()->steps.clear(); }, QD_SUBMIT_REFUSED},
    };
    for (const Case& c : cases) {
        Job* job = new Job;
        // The test holds a reference of its own while it fills the job and hands it to the
        // transaction, and gives it up right after that. The pointer job is not used beyond that
        // point.
        job->get_ref("test");
        job->submitHost = cluster_.hostName().c_str();
        Credential* cred = new Credential;
        cred->uname = "root";
        cred->uid = 0;
        cred->gname = "root";
        cred->gid = 0;
        job->setCredential(cred);
        Step* st = new Step;
        st->setStepVars(new StepVars);
        // A running state and two flags are planted here in every row. In the row that is accepted
        // they have to come back as idle and 0, which the checks on the returned job show.
        st->state = STEP_RUNNING; // what the schedd decides is not taken
        st->stepFlags = Step::FAVORED | Step::SYSTEM_HOLD;
        job->addStep(st);
        // Runs last, because the lambdas reach into the credential and the step list that the
        // lines above attach. The row without a step, for instance, empties a list that addStep
        // has just filled.
        c.forge(*job);
        SubmitJobOut t(job, "", "");
        job->rel_ref("test");
        string why;
        // True means that the exchange with the schedd took place, also when the job was refused.
        // The verdict itself is in result().
        ASSERT_TRUE(m->sendTransaction(QD_SCHEDD_PORT, &t, why)) << why.data();
        EXPECT_EQ(c.result, t.result()) << c.what << ": " << t.text().data();
        // A returned job comes with a reference under the tag given here, so it has to be released
        // with the same tag.
        if (Job* q = t.takeQueued("test")) {
            EXPECT_EQ(STEP_IDLE, q->stepList()->steps.at(0)->state);
            EXPECT_EQ(0u, q->stepList()->steps.at(0)->stepFlags);
            q->rel_ref("test");
        }
    }
    // Of all the rows only the unchanged one has left a job.
    EXPECT_EQ(1u, jobs().v.size());
}

// Each case runs one command against jobs of its own.
struct CommandCase {
    // For the reader of the table. The name of a test is made from the row's index instead, as a
    // gtest name may not contain blanks.
    const char* title;
    // The jobs: job command files, submitted as owner.
    std::vector<std::string> files;
    // Empty for the user who runs the tests, which is root here: the row that cancels by "-u root"
    // finds such jobs. All jobs of a row have the same owner.
    std::optional<uid_t> owner;
    // The command; "J1", "J2" stand for the jobs' identifiers, "H" for the
    // host, "J1.0" and the like for their steps.
    Args argv;
    // Who runs argv; empty again means root. Together with owner this gives the three cases that
    // matter: the administrator, the owner, and a user who is neither.
    std::optional<uid_t> user;
    int exit_code;
    std::string out; // "P:" stands for the program's name and a colon
    // What the queue looks like afterwards, job by job (step states).
    std::vector<std::vector<int>> states;
    // Called with the queue as it is after the command and with the job numbers in the order of
    // files. A null function is skipped; rows use it for what the states do not show, such as
    // flags and priorities.
    std::function<void(const Jobs&, const std::vector<int>&)> check = nullptr;
    // Commands an administrator runs first.
    std::vector<Args> setup = {};
};

// Turns the short names of a table row into real identifiers once the jobs have their numbers. J1
// becomes the identifier of the first file's job, and J1.0 that of its step 0, since what follows
// the key is kept.
std::string expand(const std::string& text, const Cluster& c, const std::vector<int>& numbers) {
    std::string out = text;
    // Goes from the highest number down: with ten jobs, J1 taken first would also hit the front of
    // J10 and leave a stray 0 behind the first job's identifier.
    for (size_t i = numbers.size(); i-- > 0;) {
        std::string key = "J" + std::to_string(i + 1);
        for (size_t at; (at = out.find(key)) != std::string::npos;)
            out.replace(at, key.size(), id(c, numbers[i]));
    }
    // Replaced only when it is the whole argument, because a single letter may occur inside other
    // text. H.999 in the cancel table so goes through as written and names no job.
    if (out == "H") out = c.hostName();
    return out;
}

// Stands in the tables for a step that the listing no longer has. It differs from STEP_REMOVED,
// which a cancelled step shows as long as another step keeps its job in the queue.
const int GONE = -1;

// Left open at the end: refused() adds the name of the command and closes the sentence.
const std::string NOT_AUTHORIZED = "You are not authorized to issue this command. Only the owner "
                                   "of the job or the Quendar administrator may issue the ";
const std::string ONLY_ADMIN =
    "2512-025 Only the Quendar administrator is permitted to issue this command.\n";

// The name is used twice: refused("qdprio") starts with "qdprio: You are not authorized" and ends
// with "may issue the qdprio command." and a newline.
std::string refused(const std::string& program) {
    return program + ": " + NOT_AUTHORIZED + program + " command.\n";
}

// A missing step gives 0, just like a step without flags. A check that a flag is absent so needs a
// second one that the step exists; in the tables the states do that.
unsigned flags_of(const Jobs& j, int job, int step) {
    Step* st = j.step(job, step);
    return st ? st->stepFlags : 0;
}

// Priorities are kept within 0 and 100, so -1 for a missing step cannot equal a value that a row
// expects.
int prio_of(const Jobs& j, int job, int step) {
    Step* st = j.step(job, step);
    return st ? st->prio : -1;
}

// The cluster of the fixture and one table row for each instance. As the fixture is built anew,
// the jobs of one row are not there in the next.
class JobCommands : public ScheddCluster, public ::testing::WithParamInterface<CommandCase> {};

// The order is fixed: submit the jobs to learn their numbers, run the setup commands as the
// administrator, run the command under test, then compare its output and the queue. The queue is
// read once, so the states and the extra check look at the same listing.
TEST_P(JobCommands, ChangeTheQueue) {
    const CommandCase& c = GetParam();
    std::vector<int> numbers;
    for (const std::string& f : c.files)
        numbers.push_back(submit(cluster_, f, c.owner));
    // Reads numbers by reference and may be called only after the jobs are submitted, since expand
    // replaces just the keys for which a number is there.
    auto expanded = [&](const Args& args) {
        Args out;
        for (const std::string& a : args)
            out.push_back(expand(a, cluster_, numbers));
        return out;
    };
    for (const Args& s : c.setup)
        ASSERT_EQ(0, run_as(cluster_, expanded(s)).exit_code) << s[0];
    // Kept in a variable because argv[0] is needed again below, as the program's name in the
    // expected output.
    Args argv = expanded(c.argv);
    Result r = run_as(cluster_, argv, c.user);
    EXPECT_EQ(c.exit_code, r.exit_code) << r.err;
    // The shared messages start with P: so that one table text fits each program. For qdhold, "P:
    // Hold command" becomes "qdhold: Hold command". The search starts over after each replacement,
    // which also covers rows with two such lines.
    std::string out = c.out;
    for (size_t at; (at = out.find("P:")) != std::string::npos;)
        out.replace(at, 2, argv[0] + ":");
    EXPECT_EQ(out, r.out);
    // These commands write their refusals to standard output as well, so standard error has to be
    // empty in the failing rows too.
    EXPECT_EQ("", r.err);
    Jobs after = jobs();
    ASSERT_TRUE(after.answered);
    for (size_t i = 0; i < c.states.size(); i++)
        for (size_t s = 0; s < c.states[i].size(); s++) {
            // The states are matched to the files by index, so a row has to list its jobs in the
            // order of its files. A step that the row does not list is not looked at.
            Step* st = after.step(numbers[i], (int)s);
            EXPECT_EQ(c.states[i][s], st ? st->state : GONE) << "job " << i + 1 << " step " << s;
        }
    if (c.check) c.check(after, numbers);
}

const std::string USER_HOLD = "# @quend hold = user\n# @quend queue\n";
const std::string SYSTEM_HOLD = "# @quend hold = system\n# @quend queue\n";
const std::string USERSYS_HOLD = "# @quend hold = usersys\n# @quend queue\n";
// The priority is given once, before the first queue line, and holds for the second step too: the
// rows that change nothing find 50 on both.
const std::string PRIO_50 = "# @quend user_priority = 50\n# @quend queue\n# @quend queue\n";

// Goes with exit code 0. It says that the command was sent and not that a job was changed: the row
// with an unknown job prints the same text.
const std::string CANCEL_SENT = "P: Cancel command has been sent to the central manager.\n";
// Goes with exit code 1 and follows the reason, if there is one. With -q this line is left out,
// but the reason is still printed.
const std::string CANCEL_NOT_SENT =
    "P: 2512-283 Cancel command has not been sent to the central manager.\n";
const std::string HOLD_SENT = "P: Hold command has been sent to the central manager.\n";
const std::string PRIO_SENT = "P: Priority command has been sent to the central manager.\n";

// Makes the extra check for one step. The job is its index in files, from 0, and is turned into
// the real number when the check runs. The arguments are captured by copy, because the function is
// called long after this one has returned.
auto flags_are(int job, int step, unsigned mask, unsigned want) {
    return [=](const Jobs& j, const std::vector<int>& n) {
        EXPECT_EQ(want, flags_of(j, n[job], step) & mask) << "job " << job + 1 << " step " << step;
    };
}

// The steps are compared from 0 on, as many as the list has: {50, 100} means 50 on step 0 and 100
// on step 1. The list is captured by copy and lives as long as the row.
auto prios_are(int job, std::vector<int> want) {
    return [=](const Jobs& j, const std::vector<int>& n) {
        for (size_t s = 0; s < want.size(); s++)
            EXPECT_EQ(want[s], prio_of(j, n[job], (int)s)) << "step " << s;
    };
}

// Masks out everything but the two holds, so that a favour or another bit does not upset a
// comparison of holds.
const unsigned HOLDS = Step::USER_HOLD | Step::SYSTEM_HOLD;

// A job leaves the queue when its last step is cancelled. Of two steps, cancelling J1.0 leaves
// {STEP_REMOVED, STEP_IDLE}; naming both makes the job GONE. With -h a user reaches just his own
// jobs on the host, so nobody's command succeeds and root's job stays idle. Naming root with -u,
// in contrast, is refused. The -f rows act on a host and leave the queued job alone.
INSTANTIATE_TEST_SUITE_P(
    Cancel, JobCommands,
    ::testing::Values(
        CommandCase{"a job",
                    {ONE_STEP, ONE_STEP},
                    {},
                    {"qdcancel", "J1"},
                    {},
                    0,
                    CANCEL_SENT,
                    {{GONE}, {STEP_IDLE}}},
        CommandCase{"one step",
                    {TWO_STEPS},
                    {},
                    {"qdcancel", "J1.0"},
                    {},
                    0,
                    CANCEL_SENT,
                    {{STEP_REMOVED, STEP_IDLE}}},
        CommandCase{"every step named",
                    {TWO_STEPS},
                    {},
                    {"qdcancel", "J1.0", "J1.1"},
                    {},
                    0,
                    CANCEL_SENT,
                    {{GONE, GONE}}},
        CommandCase{"quiet", {ONE_STEP}, {}, {"qdcancel", "-q", "J1"}, {}, 0, "", {{GONE}}},
        CommandCase{"the user's jobs on this host",
                    {ONE_STEP, ONE_STEP},
                    {},
                    {"qdcancel", "-u", "root"},
                    {},
                    0,
                    CANCEL_SENT,
                    {{GONE}, {GONE}}},
        CommandCase{"the invoker's jobs of a host",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "-h", "H"},
                    {},
                    0,
                    CANCEL_SENT,
                    {{GONE}}},
        CommandCase{"another user's job",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "J1"},
                    NOBODY,
                    1,
                    refused("qdcancel") + CANCEL_NOT_SENT,
                    {{STEP_IDLE}}},
        CommandCase{"another user's job, quiet",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "-q", "J1"},
                    NOBODY,
                    1,
                    refused("qdcancel"),
                    {{STEP_IDLE}}},
        CommandCase{"another user's jobs by name",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "-u", "root"},
                    NOBODY,
                    1,
                    refused("qdcancel") + CANCEL_NOT_SENT,
                    {{STEP_IDLE}}},
        CommandCase{"the owner's own job",
                    {ONE_STEP},
                    NOBODY,
                    {"qdcancel", "J1"},
                    NOBODY,
                    0,
                    CANCEL_SENT,
                    {{GONE}}},
        CommandCase{"the owner's jobs of a host, not the others'",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "-h", "H"},
                    NOBODY,
                    0,
                    CANCEL_SENT,
                    {{STEP_IDLE}}},
        CommandCase{"an unknown job",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "H.999"},
                    {},
                    0,
                    CANCEL_SENT,
                    {{STEP_IDLE}}},
        CommandCase{"forced down by an administrator",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "-f", "H"},
                    {},
                    0,
                    "qdcancel -f: Cancel command has been sent to the central manager.\n",
                    {{STEP_IDLE}}},
        CommandCase{"forced down by a user",
                    {ONE_STEP},
                    {},
                    {"qdcancel", "-f", "H"},
                    NOBODY,
                    1,
                    "qdcancel -f: " + ONLY_ADMIN,
                    {{STEP_IDLE}}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// User and system hold are separate bits, and a step is held while either is set. An
// administrator's -r on a step with both takes the system hold first, so the step is still held
// with USER_HOLD, and a second -r makes it idle. An owner's -r takes only the user hold: with both
// set it succeeds and the step stays held, with a system hold alone it fails with exit code 1. The
// setup rows put on the system hold that the owner cannot set.
INSTANTIATE_TEST_SUITE_P(
    Hold, JobCommands,
    ::testing::Values(
        CommandCase{"user hold",
                    {TWO_STEPS},
                    {},
                    {"qdhold", "J1"},
                    {},
                    0,
                    HOLD_SENT,
                    {{STEP_HOLD, STEP_HOLD}},
                    flags_are(0, 1, HOLDS, Step::USER_HOLD)},
        CommandCase{"one step",
                    {TWO_STEPS},
                    {},
                    {"qdhold", "J1.1"},
                    {},
                    0,
                    HOLD_SENT,
                    {{STEP_IDLE, STEP_HOLD}}},
        CommandCase{"system hold",
                    {ONE_STEP},
                    {},
                    {"qdhold", "-s", "J1"},
                    {},
                    0,
                    HOLD_SENT,
                    {{STEP_HOLD}},
                    flags_are(0, 0, HOLDS, Step::SYSTEM_HOLD)},
        CommandCase{"release",
                    {USER_HOLD},
                    {},
                    {"qdhold", "-r", "J1"},
                    {},
                    0,
                    HOLD_SENT,
                    {{STEP_IDLE}},
                    flags_are(0, 0, HOLDS, 0)},
        CommandCase{"the later of -s and -r",
                    {USER_HOLD},
                    {},
                    {"qdhold", "-s", "-r", "J1"},
                    {},
                    0,
                    HOLD_SENT,
                    {{STEP_IDLE}}},
        CommandCase{"an administrator's release takes the system hold first",
                    {USERSYS_HOLD},
                    {},
                    {"qdhold", "-r", "J1"},
                    {},
                    0,
                    HOLD_SENT,
                    {{STEP_HOLD}},
                    flags_are(0, 0, HOLDS, Step::USER_HOLD)},
        CommandCase{"system hold by a user",
                    {ONE_STEP},
                    NOBODY,
                    {"qdhold", "-s", "J1"},
                    NOBODY,
                    1,
                    "P: 2512-229 Only a Quendar administrator is permitted to use the -s option "
                    "of this command.\n",
                    {{STEP_IDLE}}},
        CommandCase{"another user's job",
                    {ONE_STEP},
                    {},
                    {"qdhold", "J1"},
                    NOBODY,
                    1,
                    "P: 2512-193 ZEKAR is enabled for this Quendar cluster. Only members of the "
                    "UNIX group  are permitted to issue this command.\n"
                    "P: 2512-231 Hold command has not been sent to the central manager.\n",
                    {{STEP_IDLE}}},
        CommandCase{"the owner's own job",
                    {ONE_STEP},
                    NOBODY,
                    {"qdhold", "J1"},
                    NOBODY,
                    0,
                    HOLD_SENT,
                    {{STEP_HOLD}}},
        // ... and is told so: the request is not carried out.
        CommandCase{"the owner releases no system hold",
                    {ONE_STEP},
                    NOBODY,
                    {"qdhold", "-r", "J1"},
                    NOBODY,
                    1,
                    "P: 2512-231 Hold command has not been sent to the central manager.\n",
                    {{STEP_HOLD}},
                    flags_are(0, 0, HOLDS, Step::SYSTEM_HOLD),
                    {{"qdhold", "-s", "J1"}}},
        CommandCase{"the owner's release leaves a system hold",
                    {ONE_STEP},
                    NOBODY,
                    {"qdhold", "-r", "J1"},
                    NOBODY,
                    0,
                    HOLD_SENT,
                    {{STEP_HOLD}},
                    flags_are(0, 0, HOLDS, Step::SYSTEM_HOLD),
                    {{"qdhold", "-s", "J1"}, {"qdhold", "J1"}}},
        CommandCase{"released for good in two runs",
                    {USERSYS_HOLD},
                    {},
                    {"qdhold", "-r", "J1"},
                    {},
                    0,
                    HOLD_SENT,
                    {{STEP_IDLE}},
                    flags_are(0, 0, HOLDS, 0),
                    {{"qdhold", "-r", "J1"}}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A signed number is added to each step's own priority and the result is kept within 0 and 100.
// From 50, +5 gives 55, -70 would give -20 and stops at 0, and +70 would give 120 and stops at
// 100. The last is sent to J1.1 alone, so step 0 keeps its 50. A change of priority does not touch
// the state.
INSTANTIATE_TEST_SUITE_P(
    Prio, JobCommands,
    ::testing::Values(CommandCase{"absolute",
                                  {PRIO_50},
                                  {},
                                  {"qdprio", "-p", "80", "J1"},
                                  {},
                                  0,
                                  PRIO_SENT,
                                  {{STEP_IDLE, STEP_IDLE}},
                                  prios_are(0, {80, 80})},
                      CommandCase{"higher",
                                  {PRIO_50},
                                  {},
                                  {"qdprio", "+5", "J1"},
                                  {},
                                  0,
                                  PRIO_SENT,
                                  {{STEP_IDLE, STEP_IDLE}},
                                  prios_are(0, {55, 55})},
                      CommandCase{"lower, not below 0",
                                  {PRIO_50},
                                  {},
                                  {"qdprio", "-70", "J1"},
                                  {},
                                  0,
                                  PRIO_SENT,
                                  {{STEP_IDLE, STEP_IDLE}},
                                  prios_are(0, {0, 0})},
                      CommandCase{"higher, not above 100",
                                  {PRIO_50},
                                  {},
                                  {"qdprio", "+70", "J1.1"},
                                  {},
                                  0,
                                  PRIO_SENT,
                                  {{STEP_IDLE, STEP_IDLE}},
                                  prios_are(0, {50, 100})},
                      CommandCase{"the owner's own job",
                                  {PRIO_50},
                                  NOBODY,
                                  {"qdprio", "-p", "10", "J1"},
                                  NOBODY,
                                  0,
                                  PRIO_SENT,
                                  {{STEP_IDLE, STEP_IDLE}},
                                  prios_are(0, {10, 10})},
                      CommandCase{
                          "another user's job",
                          {PRIO_50},
                          {},
                          {"qdprio", "+5", "J1"},
                          NOBODY,
                          1,
                          refused("qdprio") +
                              "qdprio: 2512-243 Priority command has not been sent to the central "
                              "manager.\n",
                          {{STEP_IDLE, STEP_IDLE}},
                          prios_are(0, {50, 50})},
                      CommandCase{"another user's job, quiet",
                                  {PRIO_50},
                                  {},
                                  {"qdprio", "-q", "+5", "J1"},
                                  NOBODY,
                                  1,
                                  refused("qdprio"),
                                  {{STEP_IDLE, STEP_IDLE}},
                                  prios_are(0, {50, 50})}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Both commands are for administrators, so even the owner is refused for his own job or his own
// name. A favour shows as a flag on the steps and leaves their states as they were.
INSTANTIATE_TEST_SUITE_P(
    Favor, JobCommands,
    ::testing::Values(CommandCase{"favor a job",
                                  {ONE_STEP, ONE_STEP},
                                  {},
                                  {"qdfavorjob", "J1"},
                                  {},
                                  0,
                                  "P: Favorjob command has been sent to the central manager.\n",
                                  {{STEP_IDLE}, {STEP_IDLE}},
                                  [](const Jobs& j, const std::vector<int>& n) {
                                      // The second job has the same owner and was not named: it
                                      // shows that qdfavorjob marks one job and not its user.
                                      EXPECT_TRUE(flags_of(j, n[0], 0) & Step::FAVORED);
                                      EXPECT_FALSE(flags_of(j, n[1], 0) & Step::FAVORED);
                                  }},
                      CommandCase{"favor a job by a user",
                                  {ONE_STEP},
                                  NOBODY,
                                  {"qdfavorjob", "J1"},
                                  NOBODY,
                                  1,
                                  "P: " + ONLY_ADMIN,
                                  {{STEP_IDLE}},
                                  flags_are(0, 0, Step::FAVORED, 0)},
                      CommandCase{"favor a user's jobs",
                                  {ONE_STEP, TWO_STEPS},
                                  NOBODY,
                                  {"qdfavoruser", "nobody"},
                                  {},
                                  0,
                                  "P: Favoruser command has been sent to the central manager.\n",
                                  {{STEP_IDLE}, {STEP_IDLE, STEP_IDLE}},
                                  [](const Jobs& j, const std::vector<int>& n) {
                                      // One step of each job is looked at, the second step in the
                                      // job that has two, so a favour that reached only the first
                                      // job or only first steps would fail here.
                                      EXPECT_TRUE(flags_of(j, n[0], 0) & Step::FAVORED);
                                      EXPECT_TRUE(flags_of(j, n[1], 1) & Step::FAVORED);
                                  }},
                      CommandCase{"favor a user by a user",
                                  {ONE_STEP},
                                  NOBODY,
                                  {"qdfavoruser", "nobody"},
                                  NOBODY,
                                  1,
                                  "P: " + ONLY_ADMIN,
                                  {{STEP_IDLE}},
                                  flags_are(0, 0, Step::FAVORED, 0)}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A favour is taken back, and a job's own favour outlives its user's.
TEST_F(ScheddCluster, FavorIsTakenBack) {
    // Both jobs are root's, so the favour for the user reaches both, while only a gets one of its
    // own.
    int a = submit(cluster_, ONE_STEP), b = submit(cluster_, ONE_STEP);
    // Asks the central manager anew at each call, so the result always follows the last command.
    auto favored = [&](int job) { return (bool)(flags_of(jobs(), job, 0) & Step::FAVORED); };
    ASSERT_EQ(0, run_as(cluster_, {"qdfavorjob", id(cluster_, a)}).exit_code);
    ASSERT_EQ(0, run_as(cluster_, {"qdfavoruser", "root"}).exit_code);
    EXPECT_TRUE(favored(a));
    EXPECT_TRUE(favored(b));
    ASSERT_EQ(0, run_as(cluster_, {"qdfavoruser", "-u", "root"}).exit_code);
    // The user's favour is gone, but a was also favoured by itself. The two are therefore kept
    // apart, although both show as the same flag; b had only the user's and loses it.
    EXPECT_TRUE(favored(a));
    EXPECT_FALSE(favored(b));
    Result r = run_as(cluster_, {"qdfavorjob", "-u", id(cluster_, a)});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdfavorjob: Favorjob command has been sent to the central manager.\n", r.out);
    EXPECT_FALSE(favored(a));
}

TEST_F(ScheddCluster, AReleasedStepWaitsForItsStartDate) {
    char soon[64];
    // Two minutes leave time for the submission, the release and both queries, so the date is
    // still ahead when the state is read last.
    std::time_t at = std::time(nullptr) + 120;
    std::strftime(soon, sizeof soon, "%Y-%m-%d %H:%M:%S", std::localtime(&at));
    int n = submit(cluster_, std::string("# @quend startdate = ") + soon +
                                 "\n# @quend hold = user\n# @quend queue\n");
    // The hold comes before the date: a step with both is shown as held and not as deferred.
    EXPECT_EQ(STEP_HOLD, state(n, 0));
    ASSERT_EQ(0, run_as(cluster_, {"qdhold", "-r", id(cluster_, n)}).exit_code);
    // The release takes away the hold alone. The date has not come, so the step goes on to
    // deferred and not straight to idle.
    EXPECT_EQ(STEP_DEFERRED, state(n, 0));
}

TEST_F(ScheddCluster, DeferredStepsBecomeIdleWhenTheirDateComes) {
    char soon[64];
    // Far enough ahead that a loaded machine still sees the step deferred.
    std::time_t at = std::time(nullptr) + 6;
    // With seconds, unlike the date a day ahead in the test above: cut to the minute, a date six
    // seconds away could already have passed.
    std::strftime(soon, sizeof soon, "%Y-%m-%d %H:%M:%S", std::localtime(&at));
    int n = submit(cluster_, std::string("# @quend startdate = ") + soon + "\n# @quend queue\n");
    EXPECT_EQ(STEP_DEFERRED, state(n, 0));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends as soon as the step is anything but deferred, or after 30 seconds. The check that
    // follows tells the two apart, and also catches a step that has vanished. No command is sent
    // in between, so the change has to come from the daemons themselves.
    while (state(n, 0) == STEP_DEFERRED && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(STEP_IDLE, state(n, 0));
    // The state could also have been worked out by whoever answers the query; the log shows that
    // the schedd made the change.
    EXPECT_TRUE(cluster_.waitForLog("ScheddLog", "Deferred -> Idle"));
}

TEST_F(ScheddCluster, TheQueueSurvivesARestart) {
    // One job for each kind of change that has to be kept. They are submitted one after another in
    // the order written, which gives held number 1 and user number 6 in the new cluster.
    int held = submit(cluster_, TWO_STEPS), prio = submit(cluster_, PRIO_50),
        favored = submit(cluster_, ONE_STEP), cancelled = submit(cluster_, ONE_STEP),
        system = submit(cluster_, ONE_STEP), user = submit(cluster_, ONE_STEP, NOBODY);
    ASSERT_EQ(0, run_as(cluster_, {"qdhold", id(cluster_, held, 1)}).exit_code);
    ASSERT_EQ(0, run_as(cluster_, {"qdprio", "-p", "77", id(cluster_, prio)}).exit_code);
    ASSERT_EQ(0, run_as(cluster_, {"qdfavorjob", id(cluster_, favored)}).exit_code);
    ASSERT_EQ(0, run_as(cluster_, {"qdcancel", id(cluster_, cancelled)}).exit_code);
    ASSERT_EQ(0, run_as(cluster_, {"qdhold", "-s", id(cluster_, system)}).exit_code);
    // Favours the user and not a job. After the restart the flag has to be back on nobody's job
    // and missing on root's.
    ASSERT_EQ(0, run_as(cluster_, {"qdfavoruser", "nobody"}).exit_code);

    restartSchedd();
    // Six jobs were submitted and one was cancelled, so five are left to read back.
    ASSERT_TRUE(cluster_.waitForLog("ScheddLog", "open with 5 job(s)"));
    Jobs all = jobs();
    ASSERT_EQ(5u, all.v.size());
    EXPECT_EQ(STEP_IDLE, all.step(held, 0)->state);
    EXPECT_EQ(STEP_HOLD, all.step(held, 1)->state);
    // Only the second step was held, and by a user hold. Together with the idle first step this
    // shows that state and hold kind are kept for each step.
    EXPECT_EQ(Step::USER_HOLD, flags_of(all, held, 1) & HOLDS);
    EXPECT_EQ(77, prio_of(all, prio, 0));
    EXPECT_EQ(77, prio_of(all, prio, 1));
    EXPECT_TRUE(flags_of(all, favored, 0) & Step::FAVORED);
    // A cancelled job may not come back with the restart.
    EXPECT_EQ(nullptr, all.job(cancelled));
    EXPECT_EQ(Step::SYSTEM_HOLD, flags_of(all, system, 0) & HOLDS);
    EXPECT_TRUE(flags_of(all, user, 0) & Step::FAVORED);
    // This job is root's and was not favoured itself, so nobody's favour may not show on it.
    EXPECT_FALSE(flags_of(all, held, 0) & Step::FAVORED);

    // Numbers go on where they stopped, also past a job that has left.
    EXPECT_EQ(cancelled > system ? cancelled + 1 : user + 1, submit(cluster_, ONE_STEP));
    // And the job commands still reach the restarted schedd.
    ASSERT_EQ(0, run_as(cluster_, {"qdhold", "-r", id(cluster_, held)}).exit_code);
    // Step 1 got its hold before the restart and is released after it, so the restored hold bit
    // works and is not just displayed.
    EXPECT_EQ(STEP_IDLE, state(held, 1));
}

// A change of one step of a large job is on disk once it is answered: a
// schedd killed right after keeps it, and every other step as it was.
TEST_F(ScheddCluster, AChangeOfAStepSurvivesAKill) {
    // Enough steps to notice a change that is stored in the wrong place or that takes others with
    // it. All start in user hold, with no priority given.
    const int steps = 30;
    std::string text = "#!/bin/sh\n";
    for (int s = 0; s < steps; s++)
        text += "# @quend hold = user\n# @quend queue\n";
    int n = submit(cluster_, text + "echo done\n");
    // The two changes go to different steps and different fields: step 7 loses its hold and step
    // 12 gets priority 77. Any mix-up between steps or fields shows in the loop at the end.
    ASSERT_EQ(0, run_as(cluster_, {"qdhold", "-r", id(cluster_, n, 7)}).exit_code);
    ASSERT_EQ(0, run_as(cluster_, {"qdprio", "-p", "77", id(cluster_, n, 12)}).exit_code);
    // SIGKILL leaves the schedd no chance to save anything on its way out. What the new one finds
    // was on disk when the commands returned.
    schedd_->signal(SIGKILL);
    // The old process has to be gone before the new one starts, since both use the same port and
    // the same spool directory.
    ASSERT_FALSE(schedd_->wait(std::chrono::seconds(10)).timed_out);
    startSchedd();
    ASSERT_TRUE(cluster_.waitForLog("ScheddLog", "open with 1 job(s)"));
    Jobs all = jobs();
    for (int s = 0; s < steps; s++) {
        Step* st = all.step(n, s);
        ASSERT_NE(nullptr, st) << "step " << s;
        // Step 12 has to be still held: its new priority does not release it.
        EXPECT_EQ(s == 7 ? STEP_IDLE : STEP_HOLD, st->state) << "step " << s;
        EXPECT_EQ(s == 7 ? 0u : Step::USER_HOLD, st->stepFlags & HOLDS) << "step " << s;
        // The steps that were left alone have 50, the priority of a step whose command file gives
        // none.
        EXPECT_EQ(s == 12 ? 77 : 50, st->prio) << "step " << s;
    }
}

// The records of the steps a change ended are kept with the change: a
// schedd killed before they reached the history file writes them when it
// starts again, and a schedd that wrote them does not write them twice.
TEST_F(ScheddCluster, EndedStepsReachTheHistoryAcrossAKill) {
    const std::string path = cluster_.path("spool/history");
    // Reads the whole file at each call and changes nothing in it, so that two readings can be
    // compared byte by byte. A file that is not there gives an empty string.
    auto history = [&path] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The first job stays in the queue throughout, to show at the end that writing the history
    // again does not cost a live job.
    int kept = submit(cluster_, ONE_STEP), cancelled = submit(cluster_, ONE_STEP);
    ASSERT_EQ(0, run_as(cluster_, {"qdcancel", id(cluster_, cancelled)}).exit_code);
    // Read right after qdcancel has returned, without waiting: the record is in the file by the
    // time the command is answered.
    const std::string line = history();
    ASSERT_NE(std::string::npos, line.find(id(cluster_, cancelled, 0))) << line;
    // The first newline is the last character, so the file holds exactly one record and that
    // record is complete.
    ASSERT_EQ(line.size() - 1, line.find('\n')) << "one record: " << line;

    // As when the kill came between the commit and the write.
    schedd_->signal(SIGKILL);
    ASSERT_FALSE(schedd_->wait(std::chrono::seconds(10)).timed_out);
    // Empties the file while no schedd runs. The temporary stream is closed at the end of the
    // statement, before the new schedd opens the file. The record can now come only from what the
    // schedd kept with the change.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "";
    startSchedd();
    // The same bytes, not merely a record of the same step: what is written on recovery has to
    // equal what was written the first time.
    EXPECT_EQ(line, history());

    // This time the file is complete when the schedd starts. A second copy of the record would
    // make the text longer than line.
    restartSchedd();
    EXPECT_EQ(line, history());
    EXPECT_NE(nullptr, jobs().job(kept));
}

// -X: the jobs of another cluster are its central manager's and schedd's;
// the same identifier names a job of each cluster.
TEST_F(ScheddCluster, AnotherClusterKeepsItsOwnJobs) {
    // A second cluster on the same host, with ports and a queue of its own. It takes over the
    // credentials of the first before its daemons start, so that commands run in the first are
    // accepted by the second.
    Cluster west;
    west.useCredentialsOf(cluster_);
    west.set("SCHEDD_RUNS_HERE", "true");
    west.startDaemon("Quend_negotiator", west.port("NEGOTIATOR_STREAM_PORT"));
    west.startDaemon("Quend_schedd", west.port("SCHEDD_STREAM_PORT"));
    // The first cluster learns of the other by its host and its two ports. The east stanza marks
    // the cluster that the commands run in, which is what local says.
    cluster_.addLines(
        "[cluster east]\nlocal = true\n[cluster west]\ncentral_manager_list = " +
        cluster_.hostName() +
        "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(west.port("NEGOTIATOR_STREAM_PORT")) +
        "\nSCHEDD_STREAM_PORT = " + std::to_string(west.port("SCHEDD_STREAM_PORT")) + "\n");
    // Each queue counts for itself, so both jobs get number 1 and, being on one host, the same
    // identifier. From here on only -X tells them apart.
    int here = submit(cluster_, TWO_STEPS);
    int there = submit(cluster_, TWO_STEPS, std::nullopt, {"-X", "west"});
    ASSERT_EQ(1, here);
    ASSERT_EQ(1, there);
    // Of several clusters the job goes to the first that can be reached.
    cluster_.addLines("[cluster north]\ncentral_manager_list = " + cluster_.hostName() +
                      "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(Cluster::freePort()) + "\n");
    // Nothing listens on the port given for north, so the job goes on to west. There it is the
    // second job, and it is nobody's, which the refusal and the cancellation below need.
    int theirs = submit(cluster_, ONE_STEP, NOBODY, {"-X", "north", "west"});
    ASSERT_EQ(2, theirs);
    // Asks the central manager of west directly and not through -X, so the results do not depend
    // on the option under test.
    auto west_state = [&](int job, int step) {
        Jobs j = qdtest::askJobs(west, QD_NEGOTIATOR_PORT);
        Step* st = j.step(job, step);
        return st ? st->state : GONE;
    };
    EXPECT_EQ(STEP_IDLE, west_state(there, 1));

    Result r = run_as(cluster_, {"qdcancel", "-X", "west", id(cluster_, there, 0)});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("qdcancel: Cancel command has been sent to the central manager.\n", r.out);
    // The step is still listed because step 1 keeps its job in the queue. The job of the same
    // number in this cluster has to be unchanged, which the next check shows.
    EXPECT_EQ(STEP_REMOVED, west_state(there, 0));
    EXPECT_EQ(STEP_IDLE, state(here, 0));

    r = run_as(cluster_, {"qdhold", "-X", "west", id(cluster_, there)});
    EXPECT_EQ(0, r.exit_code) << r.err;
    // Step 0 of this job has been cancelled, so step 1 is the one left to hold.
    EXPECT_EQ(STEP_HOLD, west_state(there, 1));
    EXPECT_EQ(STEP_IDLE, state(here, 1));

    r = run_as(cluster_, {"qdprio", "-X", "west", "-p", "90", id(cluster_, there)});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(90, prio_of(qdtest::askJobs(west, QD_NEGOTIATOR_PORT), there, 1));
    // 50 is what a step has without a priority of its own, so the 90 went to west and not to this
    // cluster as well.
    EXPECT_EQ(50, prio_of(jobs(), here, 1));

    // Another cluster refuses another user's request as this one does.
    r = run_as(cluster_, {"qdcancel", "-X", "west", id(cluster_, there)}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(refused("qdcancel") +
                  "qdcancel: 2512-283 Cancel command has not been sent to the central manager.\n",
              r.out);
    // The job is nobody's own, so the same user who was just refused may cancel it. With its
    // single step it leaves the queue.
    r = run_as(cluster_, {"qdcancel", "-X", "west", id(cluster_, theirs)}, NOBODY);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(GONE, west_state(theirs, 0));

    r = run_as(cluster_, {"qdq", "-X", "west"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(id(cluster_, there, 1))) << r.out;
}

// A job's command file and environment may hold its owner's secrets: other
// users see the job without them, at the central manager and at the schedd.
TEST_F(ScheddCluster, OnlyOwnersAndAdministratorsSeeFilesAndEnvironments) {
    const std::string file = "# @quend environment = TOKEN=s3cret; LANG=C\n# @quend queue\n";
    int roots = submit(cluster_, file), nobodys = submit(cluster_, file, NOBODY);
    // The program qdtest_query_jobs prints one line for each job: identifier, owner, length of the
    // command file and number of environment variables. The file above sets TOKEN and LANG, so a
    // full line ends in its length and 2, a bare one in two zeros.
    const std::string len = std::to_string(file.size());
    const std::string full_root = id(cluster_, roots) + " root " + len + " 2\n";
    const std::string bare_root = id(cluster_, roots) + " root 0 0\n";
    const std::string full_nobody = id(cluster_, nobodys) + " nobody " + len + " 2\n";
    // Both daemons answer queries, so both have to hold back the data; one that did not would be a
    // way round the other.
    for (const char* daemon : {"negotiator", "schedd"}) {
        // The job of root is listed for nobody, but bare, and nobody's own is complete in the same
        // answer. The choice is made job by job and not once for the whole reply.
        Result r = run_as(cluster_, {"qdtest_query_jobs", daemon}, NOBODY);
        EXPECT_EQ(0, r.exit_code) << r.err;
        EXPECT_EQ(bare_root + full_nobody, r.out) << daemon;
        // The administrator sees both jobs in full, so the zeros above come from who asked and not
        // from data that was lost.
        r = run_as(cluster_, {"qdtest_query_jobs", daemon});
        EXPECT_EQ(0, r.exit_code) << r.err;
        EXPECT_EQ(full_root + full_nobody, r.out) << daemon;
    }
}

// A schedd that takes the connection and never answers holds the central
// manager's answers no longer than the time allowed.
TEST(SilentSchedd, TheCentralManagerAnswersInTime) {
    Cluster c;
    // The host is named as a schedd host, but no schedd is started: the socket below takes its
    // port instead.
    c.set("SCHEDD_RUNS_HERE", "true");
    c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    // Closed on exec, so that the programs the test starts do not inherit the socket and keep the
    // port busy.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)c.port("SCHEDD_STREAM_PORT"));
    ASSERT_EQ(0, bind(fd, (sockaddr*)&a, sizeof a));
    // No accept follows. The system completes connections up to the backlog by itself, so the
    // negotiator connects and sends, and then waits for an answer that does not come. A closed
    // port would be refused at once and would not test the time limit.
    ASSERT_EQ(0, listen(fd, 8));
    auto start = std::chrono::steady_clock::now();
    Jobs all = qdtest::askJobs(c, QD_NEGOTIATOR_PORT);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(all.answered);
    // The same answer as for a schedd that is down: the negotiator replied, but the jobs could not
    // be had.
    EXPECT_EQ(-2, all.count);
    // The limit is the negotiator's own timeout for its schedds plus 800 ms for the rest of the
    // exchange. The clock starts after the daemon is up.
    EXPECT_LT(took, std::chrono::milliseconds(QD_FANOUT_TIMEOUT_MS + 800));

    start = std::chrono::steady_clock::now();
    // A change is bound by the same limit as a query. The job does not exist, which makes no
    // difference: no schedd answered, so the command is reported as not sent.
    Result r = run_as(c, {"qdcancel", id(c, 1)});
    took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdcancel: 2512-283 Cancel command has not been sent to the central manager.\n",
              r.out);
    EXPECT_LT(took, std::chrono::milliseconds(QD_FANOUT_TIMEOUT_MS + 800));
    // Kept open until here, because both the query and the command need a port that accepts and
    // stays silent.
    close(fd);
}

// Only a central manager speaks for a user at the schedd.
TEST(ScheddSenders, AJobCommandFromNoCentralManagerIsRefused) {
    ASSERT_EQ(0u, getuid()) << "runs as root";
    Cluster c;
    c.set("SCHEDD_RUNS_HERE", "true");
    // Names a host that is not this one, so this process is no central manager in the schedd's
    // eyes, although it runs as root on the schedd's own host. Set before the schedd starts.
    c.set("CENTRAL_MANAGER_LIST", "elsewhere.invalid");
    c.startDaemon("Quend_schedd", c.port("SCHEDD_STREAM_PORT"));
    // A submission goes to the schedd without a central manager, so it works in this cluster and
    // gives the command below a job to aim at.
    int n = submit(c, ONE_STEP);
    ASSERT_EQ(1, n);
    {
        qdtest::ClusterConfig cfg(c);
        // Counted like a job: the test holds a reference while it fills the parameters and gives
        // it up once the transaction has been built.
        QdCancelParms* parms = new QdCancelParms;
        parms->get_ref("test");
        parms->job_list.insert(string(id(c, n).c_str()));
        parms->requester = "root";
        // Claims to speak for root, who may cancel any job. The refusal so has to rest on the
        // sender and not on the rights of the user named.
        PeerIdentity root;
        root.valid = 1;
        root.uid = 0;
        root.gid = 0;
        root.user = "root";
        ScheddJobCommandOut t(QD_CANCEL_JOBS_TX, parms, root);
        parms->rel_ref("test");
        string why;
        QdMachine* m = Machine::find_machine(c.hostName().c_str());
        // The exchange itself has to work, so that the refusal is the schedd's answer and not a
        // failed connection.
        ASSERT_TRUE(m && m->sendTransaction(QD_SCHEDD_PORT, &t, why)) << why.data();
        EXPECT_EQ(QD_REQUEST_REFUSED, t.answer());
    }
    EXPECT_TRUE(c.waitForLog("ScheddLog", "refused: its sender is no central manager"));
    // Asked at the schedd, since no negotiator runs in this test.
    Jobs left = qdtest::askJobs(c, QD_SCHEDD_PORT);
    ASSERT_NE(nullptr, left.step(n, 0));
    EXPECT_EQ(STEP_IDLE, left.step(n, 0)->state);
}

// The counts of the machine listings: a central manager's question only.
TEST(ScheddSenders, JobCountsForNoCentralManagerAreRefused) {
    ASSERT_EQ(0u, getuid()) << "runs as root";
    Cluster c;
    c.set("SCHEDD_RUNS_HERE", "true");
    c.set("CENTRAL_MANAGER_LIST", "elsewhere.invalid");
    c.startDaemon("Quend_schedd", c.port("SCHEDD_STREAM_PORT"));
    ASSERT_EQ(1, submit(c, ONE_STEP));
    {
        qdtest::ClusterConfig cfg(c);
        JobCountsOut t;
        string why;
        QdMachine* m = Machine::find_machine(c.hostName().c_str());
        ASSERT_TRUE(m && m->sendTransaction(QD_SCHEDD_PORT, &t, why)) << why.data();
        // The transaction went through, but it brought no counts. The empty host list shows that
        // nothing is handed over along with the refusal.
        EXPECT_FALSE(t.answered());
        EXPECT_TRUE(t.counts().hosts.empty());
    }
    // Two parts of the log are looked for, because the text between them is not fixed here.
    EXPECT_TRUE(c.waitForLog("ScheddLog", "job counts from"));
    EXPECT_TRUE(c.waitForLog("ScheddLog", "its sender is no central manager"));
}

// A request for the job counts in a wire version the schedd does not speak:
// the answer's first word.
class CountsOfAnotherVersion : public OutboundTransAction {
  public:
    CountsOfAnotherVersion() : OutboundTransAction(QD_JOB_COUNTS_TX, QD_STREAM_SOCKET) {}
    void do_command() override {
        // The transaction holds a stream of a more general type. With another kind of stream the
        // pointer is null and the chain below ends with status 0.
        NetStream* s = dynamic_cast<NetStream*>(stream);
        int version = JobCountsOut::WIRE_VERSION + 1;
        // The order is the protocol: write the version, end the record so that it is sent, switch
        // the stream to reading, then read one word. A step that fails stops the rest, and the
        // status becomes 0.
        status = s && s->route(version) && s->endofrecord(TRUE) && s->decode() && s->route(answer)
                     ? 1
                     : 0;
    }
    // Starts at 0, which is not the -1 the test waits for, so an answer that was not read cannot
    // pass as a refusal.
    int answer = 0;
};

// This process, on the central manager's host as the daemons' user, asks as
// the central manager does: the counts of each schedd host, and only in the
// schedd's wire version.
TEST(ScheddSenders, JobCountsAreAnsweredInTheirWireVersionOnly) {
    ASSERT_EQ(0u, getuid()) << "runs as root";
    Cluster c;
    c.set("SCHEDD_RUNS_HERE", "true");
    c.startDaemon("Quend_schedd", c.port("SCHEDD_STREAM_PORT"));
    ASSERT_EQ(1, submit(c, TWO_STEPS));
    // One held step beside the two idle ones of the first job, so that each count has a value that
    // can be traced to its source.
    ASSERT_EQ(2, submit(c, "#!/bin/sh\n# @quend hold = user\n# @quend queue\n"));
    qdtest::ClusterConfig cfg(c);
    QdMachine* m = Machine::find_machine(c.hostName().c_str());
    ASSERT_NE(nullptr, m);
    string why;
    JobCountsOut t;
    ASSERT_TRUE(m->sendTransaction(QD_SCHEDD_PORT, &t, why)) << why.data();
    ASSERT_TRUE(t.answered());
    // One schedd host in the cluster, so one entry, taken apart below into its key and its counts.
    ASSERT_EQ(1u, t.counts().hosts.size());
    auto [host, n] = *t.counts().hosts.begin();
    EXPECT_EQ(JobQueryRequest::hostKey(c.hostName().c_str()), host);
    // Jobs and steps are counted apart: two jobs, two idle steps that both belong to the first,
    // and one held step that belongs to the second.
    EXPECT_EQ(2, n.jobs);
    EXPECT_EQ(2, n.idle);
    EXPECT_EQ(1, n.held);
    EXPECT_EQ(0, n.running + n.pending + n.starting + n.removed + n.removePending + n.completed);
    EXPECT_TRUE(t.counts().holding.empty());

    CountsOfAnotherVersion other;
    // The exchange succeeds although the version is wrong: the schedd replies with -1 and does not
    // just hang up.
    ASSERT_TRUE(m->sendTransaction(QD_SCHEDD_PORT, &other, why)) << why.data();
    EXPECT_EQ(-1, other.answer);
    EXPECT_TRUE(c.waitForLog("ScheddLog", "job counts from"));
    EXPECT_TRUE(c.waitForLog("ScheddLog",
                             "wire version " + std::to_string(JobCountsOut::WIRE_VERSION + 1)));
}

TEST(ScheddSenders, NoScheddInTheClusterNoSubmission) {
    // SCHEDD_RUNS_HERE is not set here, unlike in the other tests, so the configuration names no
    // schedd at all. The message says so, where a schedd that is down gives "cannot connect".
    Cluster c;
    c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    Result r = run_as(c, {"qdsubmit", job_file(c, ONE_STEP)});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("qdsubmit: The job could not be sent to Quend_schedd: no schedd of the cluster takes "
              "submissions.\n"
              "qdsubmit: 2512-051 This job has not been submitted to Quendar.\n",
              r.err);
    // Without schedds the cluster has no jobs to show.
    Jobs all = qdtest::askJobs(c, QD_NEGOTIATOR_PORT);
    EXPECT_TRUE(all.answered);
    // An empty queue and not -2: with no schedd to ask, nothing is missing from the answer.
    EXPECT_EQ(0, all.count);
}

} // namespace
