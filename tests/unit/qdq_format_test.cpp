// qdq's -f and -r formats from job objects: every category keyword in both
// forms with its clamps and cuts, the -f table with its header, separator
// and widths (also with -W, a longer header and the catalogue's separator),
// and the raw lines; every reference the listing takes is released.
#include <gtest/gtest.h>

#include <nl_types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/CapturePrinter.h"
#include "../common/TempDir.h"
#include "Listings.h"
#include "Lists.h"
#include "Qdq.h"
#include "Standard.h"
#include "StepStatus.h"
#include "api/QdQueryJobs.h"
#include "model/JobQueryRequest.h"
#include "qdq/JobBuilder.h"
#include "qdq/ListingTest.h"
#include "support/LabelledContext.h"

namespace {

using qdqtest::JobSpec;
using qdqtest::StepSpec;

// The label for both make_job and the release, which ListingTest::display does for jobs passed to
// list().
const char* const LABEL = "qdq_format_test";
// 1 December 2026, 08:00 UTC. The -f form prints it as 12/01 08:00, the raw form adds the year.
const long DEC1_0800 = 1796112000;
// 5 March 2026, 09:07 UTC. Month, day, hour and minute all differ, so swapped parts would show,
// and each needs its leading zero.
const long MAR5_0907 = 1772701620;

// The field bits of the keywords, in order.
std::vector<int> bits_of(const std::vector<std::string>& keywords) {
    // Grows as the keywords are read, because CheckUserFormat is given the bits found so far along
    // with each new word.
    std::vector<int> bits;
    for (const std::string& k : keywords) {
        int bit = 0;
        // CheckUserFormat takes a writable pointer, so it gets a copy of the keyword.
        std::string word = k;
        // A non-fatal check, since gtest's ASSERT macros can only be used in functions that return
        // void.
        EXPECT_EQ(0, CheckUserFormat(word.data(), bits.data(), (int)bits.size(), &bit)) << k;
        bits.push_back(bit);
    }
    return bits;
}

// Runs each test from freshly set globals and checks that no reference or object is left over.
// Tests hand their jobs to list(), which gives up their references, or release them directly.
class Formats : public qdqtest::ListingTest {
  protected:
    void SetUp() override {
        // Comes before the counting, so whatever the set-up creates belongs to the baseline.
        beginListing(1);
        countObjects();
    }
    void TearDown() override {
        // The wide tests set this global to 1; it must not carry over into tests of other
        // fixtures.
        W_option = 0;
        expectNothingLeft();
    }

    // What qdq prints for the jobs of one answer in the display type.
    std::string list(std::vector<Job*> jobs, int display_type,
                     const std::vector<std::string>& keywords) {
        // Kept in a named vector because display takes a bare pointer that must stay valid during
        // the call. An empty keyword list gives a count of 0.
        std::vector<int> bits = bits_of(keywords);
        return display(jobs, LABEL, display_type, QDQ_QUERY_STANDARD, bits.data(),
                       (int)bits.size());
    }
};

// The one step of a job whose settings a case changes.
struct Fixture {
    // A bare pointer: copying a Fixture takes no further reference, so the job is released once,
    // however many copies exist.
    Job* job;
    Step* step() const { return job->stepList()->steps.at(0); }
};

Fixture base_job() {
    // The 30-character host name is there to be cut. In -f form the identifier becomes
    // averyveryverylong-.123.0: 17 characters of the host, a hyphen and the 6 of .123.0 make 24.
    // Job and step number stay whole.
    Job* j = qdqtest::make_job({"averyveryverylonghostnamexyz12.example.org",
                                123,
                                "alice",
                                DEC1_0800,
                                {{STEP_RUNNING, 0, 0, "c01.example.org", "long"}}},
                               LABEL);
    j->setName("nightly");
    Fixture f{j};
    // Group and account are set here because make_job has no fields for them.
    f.step()->stepVars()->group = "physics";
    f.step()->stepVars()->account = "acct42";
    return f;
}

// One keyword applied to one variation of base_job, with the text expected from each form. The raw
// text is compared exactly, the -f text without its padding.
struct FieldCase {
    const char* name;
    const char* keyword;
    // A std::function and not a plain pointer, because the setups made by state() capture a value.
    std::function<void(Fixture&)> setup;
    // Applied to the record, for counts the library objects cannot hold.
    std::function<void(QDQ_STEP*)> record;
    const char* f_text; // without the blanks that pad the column
    const char* r_text;
};

// Removes newlines as well as blanks, so an empty column compares equal to an empty string.
std::string rstrip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// The partition count is a parameter because the keywords differ in it: CS prints RU with a count
// of 1 and nothing with 0, while CB and CZ print their values even with 0.
void core_span(Fixture& f, int partitions) {
    Step* st = f.step();
    st->mode = Step::CORESPAN;
    st->coreSpan.partitionCount = partitions;
    st->coreSpan.jobState = CS_JOB_RUNNING;
    st->coreSpan.partitionState = CS_PARTITION_READY;
    st->coreSpan.allocated.partition = "P-000123";
    st->coreSpan.allocated.size = 512;
}

// Each field gets a different value, so a keyword that read its neighbour's field would be caught.
// Without this call the job has none of these values, and X prints nothing.
void clusters(Fixture& f) {
    JobClusterInfo& mc = f.job->makeClusterInfo();
    mc.schedulingCluster = "east";
    mc.submittingCluster = "west";
    mc.requestedCluster = "north";
    mc.submittingUser = "alice@west";
    mc.sendingCluster = "south";
}

TEST_F(Formats, EveryKeywordInBothForms) {
    auto none = [](Fixture&) {};
    // The inner lambda captures s by value because it is called long after state() has returned.
    auto state = [](int s) { return [s](Fixture& f) { f.step()->state = s; }; };
    // The -f column limits numbers where the raw form mostly prints them as they are: priority
    // 1000 becomes 999, and 12345 machines become 9999. Image sizes switch to an exponent from
    // twelve digits on. A negative machine count gives -1 in -f but 0 in raw, and a negative image
    // size gives 0 in both.
    const FieldCase cases[] = {
        {"job name", "jn", none, nullptr, "nightly", "nightly"},
        {"step name", "sn", none, nullptr, "step0", "step0"},
        {"long id: the host gives way", "id", none, nullptr, "averyveryverylong-.123.0",
         "averyveryverylonghostnamexyz12.example.org.123.0"},
        {"owner", "o", none, nullptr, "alice", "alice"},
        {"state", "st", none, nullptr, "R", "R"},
        {"checkpointing", "st", [](Fixture& f) { f.step()->checkpointing = 1; }, nullptr, "CK",
         "CK"},
        {"held", "st", [](Fixture& f) { f.step()->stepFlags = Step::USER_HOLD; }, nullptr, "R",
         "R"},
        {"queue date", "dq", none, nullptr, "12/01 08:00", "12/01/2026 08:00"},
        {"no dispatch date", "dd", none, nullptr, "", ""},
        {"dispatch date", "dd", [](Fixture& f) { f.step()->dispatchTime = MAR5_0907; }, nullptr,
         "03/05 09:07", "03/05/2026 09:07"},
        {"completion date of a running step", "dc",
         [](Fixture& f) { f.step()->completionDate = MAR5_0907; }, nullptr, "", ""},
        {"completion date of a rejected step", "dc",
         [](Fixture& f) {
             // A rejected step shows its completion date, whereas the code of such a step stays
             // blank in both forms; a running step shows neither.
             f.step()->state = STEP_REJECTED;
             f.step()->completionDate = MAR5_0907;
         },
         nullptr, "03/05 09:07", "03/05/2026 09:07"},
        {"hold until", "dh", [](Fixture& f) { f.step()->stepVars()->startdate = MAR5_0907; },
         nullptr, "03/05 09:07", "03/05/2026 09:07"},
        {"code of a running step", "cc", [](Fixture& f) { f.step()->completionCode = 3; }, nullptr,
         "", ""},
        {"code of a rejected step", "cc",
         [](Fixture& f) {
             f.step()->state = STEP_REJECTED;
             f.step()->completionCode = 3;
         },
         nullptr, "", ""},
        {"large code", "cc",
         [](Fixture& f) {
             // The code is printed for a completed step, with 1234 limited to 999 in -f form only.
             f.step()->state = STEP_COMPLETED;
             f.step()->completionCode = 1234;
         },
         nullptr, "999", "1234"},
        {"negative code", "cc",
         [](Fixture& f) {
             // The lower end of the same limit: -5 becomes -1 in -f, while the raw form keeps -5.
             f.step()->state = STEP_CANCELED;
             f.step()->completionCode = -5;
         },
         nullptr, "-1", "-5"},
        {"priority", "p", [](Fixture& f) { f.step()->prio = 1000; }, nullptr, "999", "1000"},
        {"image size of eleven digits", "is",
         [](Fixture& f) { f.step()->stepVars()->imageSize = 99999999999L; }, nullptr, "99999999999",
         "99999999999"},
        {"image size of twelve digits", "is",
         [](Fixture& f) { f.step()->stepVars()->imageSize = 100000000000L; }, nullptr, "1.000e+11",
         "100000000000"},
        {"negative image size", "is", [](Fixture& f) { f.step()->stepVars()->imageSize = -9; },
         nullptr, "0", "0"},
        {"serial", "jt", none, nullptr, "SER", "Serial"},
        {"parallel", "jt", [](Fixture& f) { f.step()->mode = Step::PARALLEL; }, nullptr, "PAR",
         "General Parallel"},
        {"mpich", "jt",
         [](Fixture& f) {
             // The flag changes only the long wording of the raw form; the short form says PAR for
             // either kind of parallel step.
             f.step()->mode = Step::PARALLEL;
             f.step()->stepVars()->flags |= StepVars::MPICH;
         },
         nullptr, "PAR", "MPICH Parallel"},
        {"pvm", "jt", [](Fixture& f) { f.step()->mode = Step::PVM; }, nullptr, "PVM3", "PVM3"},
        {"core span type", "jt", [](Fixture& f) { f.step()->mode = Step::CORESPAN; }, nullptr, "",
         ""},
        {"machines", "nh", none, nullptr, "1", "1"},
        {"negative machine count", "nh", none, [](QDQ_STEP* s) { s->machine_count = -3; }, "-1",
         "0"},
        {"many machines", "nh", none, [](QDQ_STEP* s) { s->machine_count = 12345; }, "9999",
         "12345"},
        {"windows", "nw", none, nullptr, "0", "0"},
        {"class", "c", none, nullptr, "long", "long"},
        {"group", "gl", none, nullptr, "physics", "physics"},
        {"unix group", "gu", none, nullptr, "staff", "staff"},
        {"account", "a", none, nullptr, "acct42", "acct42"},
        {"running on", "h", none, nullptr, "c01", "c01.example.org"},
        {"allocated", "h", state(STEP_IDLE), nullptr, "(alloc)", "(alloc)"},
        {"held on a machine", "h", state(STEP_HOLD), nullptr, "", ""},
        {"no machine", "h", [](Fixture& f) { f.step()->machines.clear(); }, nullptr, "", ""},
        {"no reservation", "R", none, nullptr, "", ""},
        {"reservation", "R",
         [](Fixture& f) { f.step()->reservationId = "averyverylongschedd.example.org.12.r"; },
         nullptr, "averyverylongsched-.12.r", "averyverylongschedd.example.org.12.r"},
        {"no clusters", "X", none, nullptr, "", ""},
        {"scheduling cluster", "X", clusters, nullptr, "east", "east"},
        {"submitting cluster", "Xs", clusters, nullptr, "west", "west"},
        {"requested cluster", "Xk", clusters, nullptr, "north", "north"},
        {"submitting user", "Xu", clusters, nullptr, "alice@west", "alice@west"},
        {"sending cluster", "Xf", clusters, nullptr, "south", "south"},
        {"not favored", "fj", none, nullptr, "No", "No"},
        {"favored", "fj", [](Fixture& f) { f.step()->stepFlags = Step::FAVORED; }, nullptr, "Yes",
         "Yes"},
        {"core span state", "CS", [](Fixture& f) { core_span(f, 1); }, nullptr, "RU", "RU"},
        {"core span state without partition", "CS", [](Fixture& f) { core_span(f, 0); }, nullptr,
         "", ""},
        {"core span state of another step", "CS",
         [](Fixture& f) {
             // Must come before the mode is set, because core_span sets it to CORESPAN itself. The
             // partition data stays in place, so the blank result comes from the mode alone.
             core_span(f, 1);
             f.step()->mode = Step::SERIAL;
         },
         nullptr, "", ""},
        {"partition state", "PT", [](Fixture& f) { core_span(f, 1); }, nullptr, "RE", "RE"},
        {"partition state of another step", "PT",
         [](Fixture& f) {
             core_span(f, 1);
             f.step()->mode = Step::PARALLEL;
         },
         nullptr, "", ""},
        {"partition", "CB", [](Fixture& f) { core_span(f, 0); }, nullptr, "P-000123", "P-000123"},
        {"partition of another step", "CB",
         [](Fixture& f) {
             core_span(f, 1);
             f.step()->mode = Step::SERIAL;
         },
         nullptr, "", ""},
        {"size", "CZ", [](Fixture& f) { core_span(f, 0); }, nullptr, "512", "512"},
        {"no size", "CZ",
         [](Fixture& f) {
             // Overrides the 512 from core_span: a size of 0 prints as blank and not as a digit,
             // even with a partition counted.
             core_span(f, 1);
             f.step()->coreSpan.allocated.size = 0;
         },
         nullptr, "", ""},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f = base_job();
        c.setup(f);
        // The record is built from the job as it is now, so setup has to come first. Changes to
        // the record itself follow afterwards.
        QDQ_JOB* j = Create_QDQ_JOB(f.job);
        // The test gives up its reference before anything is printed, so both formats are tested
        // on the record and not on the job.
        f.job->rel_ref(LABEL);
        QDQ_STEP* s = j->steps[0];
        int machines = s->machine_count; // what the record frees
        if (c.record) c.record(s);
        std::vector<int> bits = bits_of({c.keyword});
        qdtest::CapturePrinter out(1, "qdq");
        Display_F_Format(4, s, bits.data(), 1);
        std::string f_text = rstrip(out.text());
        // Drops the -f text, so that the raw text is captured on its own.
        out.clear();
        Display_R_Format(s, bits.data(), 1);
        std::string r_text = out.text();
        // Free_QDQ_JOB goes by this count, so a made-up value such as -3 or 12345 must be undone
        // before it runs.
        s->machine_count = machines;
        Free_QDQ_JOB(j);
        // Free_QDQ_JOB releases what the record holds; the structure itself is freed separately.
        std::free(j);
        EXPECT_EQ(c.f_text, f_text);
        EXPECT_EQ(std::string(c.r_text) + "\n", r_text);
    }
}

TEST_F(Formats, WideKeepsIdentifiersWhole) {
    W_option = 1;
    Fixture f = base_job();
    // Without W_option this is cut to averyverylongsched-.12.r, 24 characters. Wide output keeps
    // it whole, domain included, while the step identifier keeps its full host name but still
    // loses the domain.
    f.step()->reservationId = "averyverylongschedd.example.org.12.r";
    std::string out = list({f.job}, QDQ_DISPLAY_USER_FORMAT, {"R", "id"});
    EXPECT_NE(
        std::string::npos,
        out.find("\naveryverylongschedd.example.org.12.r averyveryverylonghostnamexyz12.123.0\n"))
        << out;
}

// Four steps in three jobs, picked to strain the columns: a 24-character owner, a 29-character job
// name, a long class name, a priority of 1000, and hosts with and without a domain. The caller
// takes over one reference to each job.
std::vector<Job*> three_jobs() {
    std::vector<Job*> jobs = {
        qdqtest::make_job({"node1.example.org",
                           1,
                           "alice",
                           DEC1_0800,
                           {{STEP_RUNNING, 0, 0, "c01.example.org", "long"},
                            {STEP_IDLE, Step::USER_HOLD, 0, nullptr, "short", 1000}}},
                          LABEL),
        qdqtest::make_job({"login02.example.org",
                           22,
                           "a_rather_long_owner_name",
                           MAR5_0907,
                           {{STEP_COMPLETED, 0, 0, "c02.example.org", "a_long_class_name"}}},
                          LABEL),
        qdqtest::make_job({"n3", 3, "bob", MAR5_0907, {{STEP_PENDING, 0, 0, "c03", "short"}}},
                          LABEL),
    };
    jobs[1]->setName("a_job_name_longer_than_twenty");
    // The only completed step, and so the only one here with a code to show in the cc column.
    jobs[1]->stepList()->steps.at(0)->completionCode = 7;
    return jobs;
}

// Used by the table, wide and raw tests alike; changing a keyword or its place alters all three
// golden files.
const std::vector<std::string> TABLE = {"id", "jn", "o", "st", "p", "c", "h", "cc", "dq", "nh"};

TEST_F(Formats, TableWithHeaderAndSeparator) {
    std::string out = list(three_jobs(), QDQ_DISPLAY_USER_FORMAT, TABLE);
    EXPECT_EQ(qdqtest::golden("format_table.txt", out), out);
}

TEST_F(Formats, WideTableTakesTheLongestValues) {
    // Has to be set before list() is called; SetUp has already put it at 0.
    W_option = 1;
    std::string out = list(three_jobs(), QDQ_DISPLAY_USER_FORMAT, TABLE);
    EXPECT_EQ(qdqtest::golden("format_wide.txt", out), out);
}

TEST_F(Formats, RawLinesWithoutHeaderOrSummary) {
    // The same jobs and keywords as in the two table tests, so the golden files can be compared
    // side by side.
    std::string out = list(three_jobs(), QDQ_DISPLAY_RAW, TABLE);
    EXPECT_EQ(qdqtest::golden("format_raw.txt", out), out);
}

TEST_F(Formats, RawLineDropsOneTrailingSeparator) {
    Fixture f = base_job();
    // Each field is followed by a separator and one at the end is dropped. jn and an empty dd give
    // "nightly!!", cut to "nightly!"; the reverse order gives "!nightly!", cut to "!nightly".
    std::string out = list({f.job}, QDQ_DISPLAY_RAW, {"jn", "dd"});
    EXPECT_EQ("nightly!\n", out) << "the empty last field leaves the separator before it";
    // A new job for each call, because list() has given up the reference to the previous one.
    out = list({base_job().job}, QDQ_DISPLAY_RAW, {"dd", "jn"});
    EXPECT_EQ("!nightly\n", out);
    out = list({base_job().job}, QDQ_DISPLAY_RAW, {});
    EXPECT_EQ("\n", out) << "no fields, an empty line";
}

TEST_F(Formats, LongerHeaderWidensItsColumn) {
    // A catalogue whose header does not fit the column.
    dispRecs[42].header = "Number of Machines";
    // The header has 18 characters, so the underline has 18 dashes and the value 1 is padded to
    // that width. The last column is padded too, hence the blank after R.
    std::string out = list({base_job().job}, QDQ_DISPLAY_USER_FORMAT, {"nh", "st"});
    EXPECT_EQ("Number of Machines ST\n------------------ --\n1                  R \n\n"
              "1 job step(s) in queue, 0 waiting, 0 pending, 1 running, 0 held, 0 preempted\n",
              out);
}

TEST_F(Formats, SeparatorComesFromTheCatalogue) {
    qdtest::TempDir dir;
    // Message 772 of set 14 is the character that underlines the headers. The catalogue holds
    // nothing else, so other lookups fall back to the defaults that catgets is given.
    dir.write("sep.msg", "$quote \"\n$set 14\n772 \"=\"\n");
    std::string cat = dir.file("sep.cat");
    // Needs the gencat utility on the PATH; its exit status is checked before the catalogue is
    // opened.
    std::string cmd = "gencat " + cat + " " + dir.file("sep.msg");
    ASSERT_EQ(0, std::system(cmd.c_str()));
    // catd is the global that the listing reads its messages through, so the earlier value is kept
    // and put back once the new catalogue is closed.
    nl_catd saved = catd;
    catd = catopen(cat.c_str(), 0);
    // catopen reports failure with (nl_catd)-1 and not with null.
    ASSERT_NE((nl_catd)-1, catd);
    std::string out = list({base_job().job}, QDQ_DISPLAY_USER_FORMAT, {"o", "st"});
    catclose(catd);
    catd = saved;
    // Position 0 means that the output starts with this text. The owner column is 11 wide, so
    // alice is padded with 6 blanks before the gap to the next column.
    EXPECT_EQ(0u, out.find("Owner       ST\n=========== ==\nalice       R \n")) << out;
}

} // namespace
