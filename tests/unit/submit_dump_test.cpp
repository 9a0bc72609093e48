// qdsubmit's job dump (-P): a job parsed from a fixture job command file
// against its golden output, and the forms of single members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "../common/Submitter.h"
#include "Submit_cmd_print.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "support/QdError.h"

namespace {

// References taken by the fixture are dropped under this same label.
const char* const LABEL = "submit_dump_test";

SubmitEnvironment submitter() {
    return qdtest::alice_submitter();
}

// What a dump printer writes to standard output, addresses (which differ
// from run to run) shown as ADDR; a null address stays 0.
std::string capture(const std::function<int()>& print) {
    // The printers write to std::cout, so its buffer is swapped for a string's while they run. The
    // old one goes back before anything is checked, since the local buffer dies with this
    // function.
    std::ostringstream text;
    std::streambuf* old = std::cout.rdbuf(text.rdbuf());
    int rc = print();
    std::cout.rdbuf(old);
    EXPECT_EQ(0, rc);
    // A null pointer prints as a bare 0 without the 0x prefix, so the pattern leaves it alone and
    // tests can tell it from a real address.
    return std::regex_replace(text.str(), std::regex("0x[0-9a-f]+"), "ADDR");
}

// Builds small jobs by hand and keeps a reference to each until the end of the test. The count of
// outstanding references must then be back where it began, so a printer that takes a reference and
// keeps it fails the test.
class JobDump : public ::testing::Test {
  protected:
    void SetUp() override {
        // The dump shows dates in local time. A fixed zone makes them the same on every machine,
        // and tzset puts the changed variable into effect.
        setenv("TZ", "UTC", 1);
        tzset();
        // A starting value and not zero, because other code in the process may hold references of
        // its own.
        refs_ = LabelledContext::outstandingRefs();
    }
    void TearDown() override {
        // The fixture's own references have to go first, or they would be counted as leaked.
        for (Job* j : jobs_)
            j->rel_ref(LABEL);
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs());
    }

    // A job of steps built by hand, each with step variables; set changes
    // the first step.
    Job* job(int steps, const std::function<void(Step*)>& set = nullptr) {
        Job* j = new Job;
        j->get_ref(LABEL);
        // Recorded here so that TearDown releases the job even when an ASSERT ends the test early.
        jobs_.push_back(j);
        j->number = 3;
        j->scheddHost = "s1";
        j->setCredential(new Credential);
        for (int i = 0; i < steps; i++) {
            Step* st = new Step;
            st->number = i;
            st->setStepVars(new StepVars);
            j->addStep(st);
        }
        // Runs once all steps are in the list and touches the first alone, so a two-step job can
        // show a changed step beside an unchanged one.
        if (set) set(j->stepList()->steps.at(0));
        return j;
    }

    long refs_ = 0;
    std::vector<Job*> jobs_;
};

TEST_F(JobDump, FixtureJobAsGolden) {
    QdError* err = nullptr;
    std::string path = std::string(SUBMIT_TEST_DIR) + "/fixture.cmd";
    // This job carries the parser's reference and is not in jobs_, so the test has to release it
    // itself.
    Job* j = JobCommandFile::read(path.c_str(), submitter(), &err);
    ASSERT_NE(nullptr, j) << (err ? err->text().data() : "");
    j->number = 12;
    j->scheddHost = "s1.example.org";
    // A fixed time, as the date in the golden file must not depend on when the test runs.
    j->queued = 1900000000;
    // The steps run the fixture itself, named by where the tree lies.
    std::string out = std::regex_replace(capture([&] { return print_job(j); }),
                                         std::regex(SUBMIT_TEST_DIR), "DIR");
    // The job can go before the comparison, because the dump is already held as a string.
    j->rel_ref(JobCommandFile::LABEL);
    EXPECT_EQ(qdtest::golden(SUBMIT_TEST_DIR, "dump.golden", out), out);
}

// One member's lines in a small job.
struct MemberCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::function<void(Step*)> set;
    // Matched as plain substrings of the dump. A run of several lines in one string also pins
    // their order and that nothing stands between them.
    std::vector<const char*> present; // lines (or runs of lines) that are shown
    std::vector<const char*> absent;
};

// Takes the job building and the reference check from JobDump and adds the table's parameter to
// it.
class JobDumpMembers : public JobDump, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(JobDumpMembers, Shows) {
    const MemberCase& c = GetParam();
    // A case without a setter passes an empty function, which job() skips; such a case shows the
    // defaults.
    Job* j = job(1, c.set);
    std::string out = capture([&] { return print_job(j); });
    for (const char* p : c.present)
        EXPECT_NE(std::string::npos, out.find(p)) << p << "\n" << out;
    for (const char* a : c.absent)
        EXPECT_EQ(std::string::npos, out.find(a)) << a << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobDumpMembers,
    ::testing::Values(
        MemberCase{"CoreSpanMode",
                   [](Step* s) { s->mode = Step::CORESPAN; },
                   {"Step::mode                :CORESPAN\n"
                    "Step::isSerial            :FALSE\n"
                    "Step::isParallel          :FALSE\n"
                    "Step::isCoreSpan          :TRUE \n"
                    "Step::isPVM               :FALSE\n"
                    "Step::isNQS               :FALSE\n"},
                   {}},
        MemberCase{
            "NoFlagsTwoEmptyLines",
            nullptr,
            {"Step::isSliceNotShared    :FALSE\n\n\n---------- print_stepvars   ----------\n"},
            {"Step::flags()"}},
        MemberCase{"FlagsInOrder",
                   [](Step* s) {
                       // Set in an order unlike the expected one: the lines follow the printer's
                       // own sequence and not this expression. FAVORED gets no line, as the
                       // expected run of five goes from SYSTEM_HOLD straight to the empty line
                       // after NO_ALLOCATE.
                       s->stepFlags = Step::NO_ALLOCATE | Step::USER_HOLD | Step::SYSTEM_HOLD |
                                      Step::IMMEDIATE | Step::BULKXFER | Step::FAVORED;
                   },
                   {"\n\nStep::flags()             :SYSTEM_HOLD\n"
                    "Step::flags()             :USER_HOLD\n"
                    "Step::flags()             :BULKXFER\n"
                    "Step::flags()             :IMMEDIATE\n"
                    "Step::flags()             :NO_ALLOCATE\n\n"},
                   {}},
        MemberCase{"BlockingFactor",
                   [](Step* s) {
                       // With this kind of blocking the line shows the factor itself, 4, where the
                       // unlimited kind shows a word.
                       s->stepVars()->blocking = StepVars::BLOCKING_FACTOR;
                       s->stepVars()->blockingFactor = 4;
                   },
                   {"StepVars::blocking        :4\n"},
                   {}},
        MemberCase{"BlockingUnlimited",
                   [](Step* s) { s->stepVars()->blocking = StepVars::BLOCKING_UNLIMITED; },
                   {"StepVars::blocking        :UNLIMITED\n"},
                   {}},
        MemberCase{"MachineOrderByCpus",
                   [](Step* s) { s->stepVars()->machine_order = 1; },
                   {"StepVars::machine_order   :CPUS \n"},
                   {}},
        MemberCase{"CkptDirFromJob",
                   [](Step* s) { s->stepVars()->ckptExecDirSrc = StepVars::CKPT_DIR_FROM_JOB; },
                   {"StepVars::ckptExecDirSrc  :FROM_JOB\n"},
                   {}},
        MemberCase{"CkptDirNotSetOutsideTable",
                   [](Step* s) { s->stepVars()->ckptExecDirSrc = 7; },
                   {"StepVars::ckptExecDirSrc  :NOT_SET\n"},
                   {}},
        MemberCase{"LongLabelsWithoutPadding",
                   [](Step* s) { s->stepVars()->flags = StepVars::RESTART_ON_SAME_NODES; },
                   {"StepVars::restart_from_ckpt:FALSE\n"
                    "StepVars::restart_on_same_nodes:TRUE \n",
                    "StepVars::restart         :NO\n"},
                   {}},
        MemberCase{"Limits",
                   [](Step* s) {
                       s->stepVars()->wallClockLimit.hard = 3600;
                       s->stepVars()->wallClockLimit.soft = 3000;
                       // Only the hard value is set, so the soft one keeps its default and prints
                       // as -1. 8 << 30 is 8589934592, too large for 32 bits, hence the long
                       // constant.
                       s->stepVars()->dataLimit.hard = 8L << 30;
                   },
                   {"StepVars::dataLimit       : S = -1  H = 8589934592\n",
                    "StepVars::wallClockLimit  : S = 3000  H = 3600\n"},
                   {}},
        MemberCase{"UserSpaceAdapter",
                   [](Step* s) {
                       AdapterReq* a = new AdapterReq;
                       a->name = "ib0";
                       a->comm = "MPI";
                       // Shows as isUS true and isIP false. The expected text has no space after
                       // this TRUE, while the one after isNOT_SHARED has, and both forms are part
                       // of the output.
                       a->subsystem = AdapterReq::US;
                       a->sharing = AdapterReq::NOT_SHARED;
                       s->adapterReqs.append(a);
                   },
                   {"AdapterReq::isNOT_SHARED  :TRUE \n",
                    "AdapterReq::isIP          :FALSE\nAdapterReq::isUS          :TRUE\n"},
                   {}},
        MemberCase{"ModeOutsideTable",
                   [](Step* s) { s->mode = 9; },
                   {"Step::mode                :UNKNOWN\n"},
                   {"Step::isSerial            :TRUE"}}),
    [](const ::testing::TestParamInfo<MemberCase>& i) { return std::string(i.param.name); });

TEST_F(JobDump, TwoStepsAfterTheStepCount) {
    Job* j = job(2);
    std::string out = capture([&] { return print_job(j); });
    // Later searches start from this position, so what the dump prints ahead of the step count
    // cannot satisfy them.
    size_t at = out.find("Job::stepCount            :2\n");
    ASSERT_NE(std::string::npos, at) << out;
    // Two step sections follow, each between two banners, in step-list order.
    const std::string banner = "---------- print_step       ----------\n";
    int banners = 0;
    // Moves on by the banner's length after each hit, so none is counted twice. Two steps with an
    // opening and a closing banner each make four.
    for (size_t p = at; (p = out.find(banner, p)) != std::string::npos; p += banner.size())
        banners++;
    EXPECT_EQ(4, banners);
    size_t zero = out.find("Step::number              :0\n", at);
    size_t one = out.find("Step::number              :1\n", at);
    EXPECT_NE(std::string::npos, zero);
    EXPECT_LT(zero, one);
    // This search starts at the top of the dump, so it also shows that no step section comes
    // before the count.
    EXPECT_GT(out.find(banner), at);
}

TEST_F(JobDump, QueuedEndsWithTheCtimeNewline) {
    Job* j = job(1);
    // One day after the epoch, so the date is January 2; completed is left at zero and shows
    // January 1. ctime ends its text with a newline, and the expected run has no empty line after
    // it, so the printer must not add another.
    j->queued = 86400;
    std::string out = capture([&] { return print_job(j); });
    EXPECT_NE(std::string::npos, out.find("Job::queued               :Fri Jan  2 00:00:00 1970\n"
                                          "Job::completed            :Thu Jan  1 00:00:00 1970\n"
                                          "Job::isBatch              :TRUE \n"))
        << out;
}

TEST_F(JobDump, MissingEnvironmentEntryIsANullAddress) {
    // A step without step variables has no environment.
    Job* j = job(2, [](Step* s) { s->setStepVars(nullptr); });
    std::string out = capture([&] { return print_environment(j); });
    // One line for each step, in list order: the first lost its step variables and shows 0, the
    // second still has its own and shows an address.
    EXPECT_EQ("---------- print_environment ---------\n"
              "Job::Environment          :0\n"
              "Job::Environment          :ADDR\n"
              "---------- print_environment ---------\n",
              out);
}

TEST_F(JobDump, StepListOrder) {
    Job* j = job(1);
    // The two lines for the order are opposites, so a sequential list must show FALSE for the
    // first and TRUE for the second.
    j->stepList()->order = StepList::SEQUENTIAL;
    std::string out = capture([&] { return print_steplist(j->stepList()); });
    EXPECT_EQ("---------- print_steplist   ----------\n"
              "StepList::                :ADDR\n"
              "StepList::stepCount       :1\n"
              "StepList::isIndependent(T):FALSE\n"
              "StepList::isSequential(F) :TRUE \n"
              "StepList::jobstep         :ADDR\n"
              "---------- print_steplist   ----------\n",
              out);
}

} // namespace
