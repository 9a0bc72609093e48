// The job history file: its records as lines and back, the example of its
// documentation, lines that are no records, and appending to the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "../common/TempDir.h"
#include "acct/History.h"
#include "model/Job.h"
#include "model/Step.h"

namespace {

// Checks that a history record survives the trip to a line of text and back, and that such lines
// reach the file once each. A filled sample record is the base: tests encode it, damage single
// fields of its line, or append it to a file in a temporary directory. The file tests read the
// result back whole through slurp, so a stray or missing byte shows. The last test builds a job
// with one step and checks which of their values the record takes.
std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns a record with a value for each field a line carries. The tests change copies of it, so a
// new field of the record needs a value here as well as a new count of tabs below.
HistoryRecord sample() {
    HistoryRecord r;
    r.step = "node7.12.0";
    r.job = "node7.12";
    // Tab and newline separate fields and records, and the backslash starts an escape, so a name
    // with these and a carriage return shows whether the escaping can be undone.
    r.jobName = "with\ttab and\nnewline \\ and\rreturn";
    r.stepName = "0";
    r.owner = "alice";
    r.uid = 1001;
    r.unixGroup = "staff";
    r.gid = 100;
    r.group = "research";
    r.jobClass = "long";
    // Left empty on purpose: two tabs in a row must still count as a field when the line is read.
    r.account = "";
    r.submitHost = "node7";
    r.scheddHost = "node7";
    r.machines = {"node7", "node8"};
    r.queued = 1766322000;
    r.dispatched = 1766322005;
    r.completed = 1766329210;
    r.state = STEP_COMPLETED;
    r.status = 3 << 8;
    r.userSec = 7190;
    r.userUsec = 120000;
    r.sysSec = 12;
    r.sysUsec = 500000;
    r.maxRss = 81234;
    r.minFlt = 20000;
    r.majFlt = 3;
    r.inBlock = 0;
    r.outBlock = 4096;
    r.volCsw = 150;
    r.involCsw = 30;
    return r;
}

// Equal lines cover what line() writes. The direct comparisons catch a value that line() would
// write alike for two differing records.
void expect_same(const HistoryRecord& a, const HistoryRecord& b) {
    EXPECT_EQ(a.line(), b.line());
    EXPECT_EQ(a.jobName, b.jobName);
    EXPECT_EQ(a.machines, b.machines);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.completed, b.completed);
}

TEST(HistoryRecord, ALineHoldsEveryFieldAndReadsBack) {
    HistoryRecord r = sample();
    std::string line = r.line();
    EXPECT_EQ(std::string::npos, line.find('\n')) << "one line";
    // The tag and 30 values make 31 fields, so 30 tabs. The tab inside the job name must not add
    // to them, as it is written as a backslash and a 't'.
    EXPECT_EQ(30, std::count(line.begin(), line.end(), '\t'));
    EXPECT_EQ(0u,
              line.find("QH1\tnode7.12.0\tnode7.12\twith\\ttab and\\nnewline \\\\ and\\rreturn\t"));
    HistoryRecord back;
    ASSERT_TRUE(HistoryRecord::parse(line, back));
    expect_same(r, back);

    // The record read before still holds two machines, so this also shows that parse empties the
    // list instead of adding to it.
    r.machines.clear();
    ASSERT_TRUE(HistoryRecord::parse(r.line(), back));
    EXPECT_TRUE(back.machines.empty());
}

TEST(HistoryRecord, TheDocumentedExampleIsARecord) {
    std::string doc = slurp(std::string(QD_SOURCE_DIR) + "/docs/history-file.md");
    std::smatch m;
    // The leading newline in the pattern ties the match to the start of a line; substr(1) takes it
    // off again before parsing. An edit of the document that breaks its example fails here.
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("\nQH1\t[^\n]*")));
    HistoryRecord r;
    ASSERT_TRUE(HistoryRecord::parse(std::string(m[0]).substr(1), r));
    EXPECT_EQ("node7.12.0", r.step);
    EXPECT_EQ("alice", r.owner);
    EXPECT_EQ("", r.account);
    EXPECT_EQ(STEP_COMPLETED, r.state);
    EXPECT_EQ(30, r.involCsw);
}

TEST(HistoryRecord, OtherLinesAreNoRecords) {
    std::string good = sample().line();
    // Returns the good line with field i replaced, counting from 0 at the tag, so 3 is the job
    // name. The empty account survives the splitting, because getline gives an empty string
    // between two tabs.
    auto field = [&](int i, const std::string& to) {
        std::vector<std::string> f;
        std::stringstream in(good);
        std::string x;
        while (std::getline(in, x, '\t'))
            f.push_back(x);
        f[(size_t)i] = to;
        std::string out;
        for (size_t k = 0; k < f.size(); k++)
            out += (k ? "\t" : "") + f[k];
        return out;
    };
    // Each line differs from a good one in a single point: the tag, one field too many or too few,
    // a number with a letter in it, an empty number, numbers too large (2147483648 is one above
    // the int range), an unknown escape, or a backslash with nothing after it.
    const std::string cases[] = {
        "",
        "QH2" + good.substr(3),
        good + "\textra",
        good.substr(0, good.rfind('\t')),
        field(6, "10x1"),
        field(6, ""),
        field(16, "99999999999999999999999"),
        field(19, "2147483648"),
        field(3, "bad\\q escape"),
        field(3, "ends in \\"),
    };
    for (const std::string& c : cases) {
        HistoryRecord r;
        EXPECT_FALSE(HistoryRecord::parse(c, r)) << c;
    }
}

TEST(HistoryFile, RecordsAreAppendedOneLineEach) {
    qdtest::TempDir dir;
    std::string path = qd_history_file(dir.path().c_str());
    EXPECT_EQ(dir.path() + "/history", path);
    std::string why;
    HistoryRecord a = sample(), b = sample();
    b.step = "node7.12.1";
    ASSERT_TRUE(qd_append_history(path, a, why)) << why;
    ASSERT_TRUE(qd_append_history(path, b, why)) << why;
    // The whole file is compared, which also proves that the second append kept the first record
    // and that each ends in exactly one newline.
    EXPECT_EQ(a.line() + "\n" + b.line() + "\n", slurp(path));
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // st_mode holds the file type too; the mask leaves the permission bits.
    EXPECT_EQ(0644u, st.st_mode & 0777);
}

// The records of the last change, kept with it, are appended again at a
// start unless the stop came after they were written.
TEST(HistoryFile, TheLastRecordsAreReplayedWhenTheFileLacksThem) {
    HistoryRecord a = sample(), b = sample();
    b.step = "node7.12.1";
    // The rule under test: the pending text is appended unless the file already ends with it. Text
    // found further up does not count, so that case gets the record a second time, and a file
    // shorter than the text must be handled without looking before its start.
    const std::string earlier = a.line() + "\n", last = b.line() + "\n";
    struct Case {
        const char* what;
        bool exists;
        std::string before, text, after;
    } cases[] = {
        {"no file yet", false, "", last, last},
        {"the stop came before the write", true, earlier, last, earlier + last},
        {"the write was done", true, earlier + last, last, earlier + last},
        {"the file is only that write", true, last, last, last},
        {"the text is there but not last", true, last + earlier, last, last + earlier + last},
        {"a shorter file", true, "x\n", earlier + last, "x\n" + earlier + last},
        {"nothing is pending", true, earlier, "", earlier},
    };
    for (const Case& c : cases) {
        qdtest::TempDir dir;
        std::string path = dir.file("history");
        // A missing file and an existing one are separate cases, so the file is made just where
        // the case asks for it.
        if (c.exists) dir.write("history", c.before);
        std::string why;
        EXPECT_TRUE(qd_replay_history(path, c.text, why)) << c.what << ": " << why;
        EXPECT_EQ(c.after, slurp(path)) << c.what;
    }
}

TEST(HistoryFile, ALinkInItsPlaceIsNotFollowed) {
    qdtest::TempDir dir;
    std::string target = dir.write("elsewhere", "");
    std::string path = dir.file("history");
    // The link points to an existing, writable file, so an open that followed it would succeed and
    // the record would land in the target.
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    std::string why;
    EXPECT_FALSE(qd_append_history(path, sample(), why));
    EXPECT_NE(std::string::npos, why.find(path)) << why;
    EXPECT_EQ("", slurp(target));
}

TEST(HistoryRecord, OfAStepAsItEnded) {
    Job* j = new Job;
    j->get_ref("test");
    j->number = 12;
    // The host of the schedd and the submitting host differ, so a mix-up shows: the ids are formed
    // from the first (node7, 12, 1 give "node7.12.1"), while submitHost keeps node3.
    j->scheddHost = "node7";
    j->submitHost = "node3";
    j->queued = 100;
    j->setName("nightly");
    Credential* c = new Credential;
    c->uname = "alice";
    c->uid = 1001;
    c->gname = "staff";
    c->gid = 100;
    j->setCredential(c);
    Step* st = new Step;
    st->number = 1;
    st->name = "solve";
    StepVars* v = new StepVars;
    v->jobClass = "long";
    v->group = "research";
    v->account = "A-1";
    st->setStepVars(v);
    st->state = STEP_REMOVED;
    st->dispatchTime = 110;
    st->completionDate = 120;
    // The completion code goes into the record's status as it is, with no shift or decoding.
    st->completionCode = 9;
    st->stepUsage.ru_utime_sec = 5;
    StepMachine m;
    m.name = "node8";
    st->machines.insert(m);
    j->addStep(st);
    HistoryRecord r = HistoryRecord::of(*j, *st);
    EXPECT_EQ("node7.12.1", r.step);
    EXPECT_EQ("node7.12", r.job);
    EXPECT_EQ("nightly", r.jobName);
    EXPECT_EQ("solve", r.stepName);
    EXPECT_EQ("alice", r.owner);
    EXPECT_EQ(1001, r.uid);
    EXPECT_EQ("staff", r.unixGroup);
    EXPECT_EQ("research", r.group);
    EXPECT_EQ("long", r.jobClass);
    EXPECT_EQ("A-1", r.account);
    EXPECT_EQ("node3", r.submitHost);
    EXPECT_EQ(std::vector<std::string>{"node8"}, r.machines);
    EXPECT_EQ(100, r.queued);
    EXPECT_EQ(110, r.dispatched);
    EXPECT_EQ(120, r.completed);
    EXPECT_EQ(STEP_REMOVED, r.state);
    EXPECT_EQ(9, r.status);
    EXPECT_EQ(5, r.userSec);
    // Releases the one reference taken above; the credential and the step were handed to the job
    // and are not released on their own here.
    j->rel_ref("test");
}

} // namespace
