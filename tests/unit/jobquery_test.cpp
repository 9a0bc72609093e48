// The job query request: its selections, which steps they select, its wire
// form, and the trimming of an answer to the selected steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/QdQueryJobs.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/JobRecords.h"
#include "model/Step.h"
#include "support/QdStream.h"

namespace {

// Passed with each reference these tests take or drop by hand, so that a take and its release pair
// up under one name.
const char* const LABEL = "jobquery_test";

// Two jobs of two schedds: alice's job 7 on node1 (steps 0 and 1, classes
// short and long, step 1 bound to reservation node1.3.r) and bob's job 8 on
// node2 (step 0, class short).
class Jobs : public ::testing::Test {
  protected:
    // Both counters are read before the first object is made. Read after make, they would include
    // the fixture's own jobs, and the comparison in TearDown would fail once those are released.
    void SetUp() override {
        refs_ = LabelledContext::outstandingRefs();
        live_ = LabelledContext::liveObjects();
        j7_ = make(7, "node1.example.org", "alice", {"short", "long"});
        j8_ = make(8, "NODE2", "bob", {"short"});
        step(j7_, 1)->reservationId = "node1.example.org.3.r";
    }
    void TearDown() override {
        // The fixture's own references go first, then the counters must be back at their starting
        // values. The locals of a test body are already destroyed by now, so an object made with
        // new in a test and not released there shows up here, also when a failed ASSERT skipped
        // its release.
        j7_->rel_ref(LABEL);
        j8_->rel_ref(LABEL);
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs());
        EXPECT_EQ(live_, LabelledContext::liveObjects());
    }

    // Returns a job that holds one reference under LABEL, which the caller has to drop. There is
    // one step for each class name, in the order given.
    static Job* make(int number, const char* schedd, const char* owner,
                     std::vector<const char*> classes) {
        Job* j = new Job;
        j->get_ref(LABEL);
        j->number = number;
        j->scheddHost = schedd;
        Credential* c = new Credential;
        c->uname = owner;
        j->setCredential(c);
        for (const char* cl : classes) {
            Step* st = new Step;
            // Read before addStep, so the count is the index the step is about to get: 0 for the
            // first class, 1 for the second.
            st->number = j->stepCount();
            StepVars* v = new StepVars;
            v->jobClass = cl;
            st->setStepVars(v);
            j->addStep(st);
        }
        return j;
    }
    // Takes a position in the list, not a step number. The two agree in a job fresh from make, but
    // after trimming step number 1 can stand at position 0.
    static Step* step(Job* j, int i) { return j->stepList()->steps.at(i); }

    // "7.0 7.1 8.0" for the steps the request selects.
    std::string selected(const JobQueryRequest& r) {
        // Job 7 is walked before job 8 and steps in list order, so the text can be compared whole.
        // No match gives an empty string.
        std::string out;
        for (Job* j : {j7_, j8_})
            for (int i = 0; i < j->stepCount(); i++)
                if (r.selects(*j, *step(j, i)))
                    out += (out.empty() ? "" : " ") + std::to_string(j->number) + "." +
                           std::to_string(i);
        return out;
    }

    long refs_ = 0, live_ = 0;
    Job* j7_ = nullptr;
    Job* j8_ = nullptr;
};

// One call of set. The order in a case is the order of the calls, which matters when the same flag
// comes twice.
struct Selection {
    int flag;
    std::vector<const char*> words; // empty: no list
};

struct MatchCase {
    const char* what;
    std::vector<Selection> selections;
    const char* expected;
};

// The table fixes how lists combine. Words within one list are alternatives, and job ids and step
// ids add up, but lists of different kinds narrow each other: alice has 7.0 and 7.1, and class
// long leaves only 7.1. Hosts match by their first label in any case, so node2.example.org finds
// the job whose schedd is NODE2.
TEST_F(Jobs, SelectionsPickTheirSteps) {
    const MatchCase cases[] = {
        {"all", {{QF_ALL, {}}}, "7.0 7.1 8.0"},
        {"nothing asked", {}, ""},
        {"job id, full host name", {{QF_JOB_IDS, {"node1.example.org.7"}}}, "7.0 7.1"},
        {"job id, short host name in another case", {{QF_JOB_IDS, {"Node1.7"}}}, "7.0 7.1"},
        {"job id of another schedd", {{QF_JOB_IDS, {"node2.7"}}}, ""},
        {"step id", {{QF_STEP_IDS, {"node1.7.1"}}}, "7.1"},
        {"job and step lists add up",
         {{QF_JOB_IDS, {"node2.example.org.8"}}, {QF_STEP_IDS, {"node1.7.0"}}},
         "7.0 8.0"},
        {"user", {{QF_USERS, {"bob"}}}, "8.0"},
        {"users", {{QF_USERS, {"alice", "bob"}}}, "7.0 7.1 8.0"},
        {"class", {{QF_CLASSES, {"short"}}}, "7.0 8.0"},
        {"schedd host", {{QF_HOSTS, {"node2.example.org"}}}, "8.0"},
        {"host and user narrow each other", {{QF_HOSTS, {"node1"}}, {QF_USERS, {"bob"}}}, ""},
        {"user and class", {{QF_USERS, {"alice"}}, {QF_CLASSES, {"long"}}}, "7.1"},
        {"reservation, full form", {{QF_RESERVATION_IDS, {"node1.3.r"}}}, "7.1"},
        {"reservation without marker", {{QF_RESERVATION_IDS, {"NODE1.example.org.3"}}}, "7.1"},
        {"another reservation", {{QF_RESERVATION_IDS, {"node1.4.r"}}}, ""},
        {"diagnosis alone selects nothing", {{QF_DIAGNOSIS, {}}}, ""},
        {"diagnosis with ids", {{QF_DIAGNOSIS, {}}, {QF_STEP_IDS, {"node2.8.0"}}}, "8.0"},
        {"a later list replaces the earlier", {{QF_USERS, {"alice"}}, {QF_USERS, {"bob"}}}, "8.0"},
    };
    for (const MatchCase& c : cases) {
        JobQueryRequest r;
        for (const Selection& s : c.selections) {
            // The array dies at the end of each pass while the request is used after the loop, so
            // set must not keep a pointer to it. The words themselves are string literals and must
            // not be written to.
            std::vector<char*> list;
            for (const char* w : s.words)
                list.push_back(const_cast<char*>(w));
            list.push_back(nullptr);
            EXPECT_EQ(0, r.set(s.flag, s.words.empty() ? nullptr : list.data())) << c.what;
        }
        EXPECT_EQ(c.expected, selected(r)) << c.what;
        // A daemon that looks only at the jobs named finds every job selected.
        std::vector<int> named;
        // False means that the request cannot be reduced to job numbers, so there is nothing to
        // compare. When true, the numbers may cover too much but not too little: node2.7 names job
        // 7 although no step is selected.
        if (r.namedJobs(named)) {
            for (Job* j : {j7_, j8_})
                if (r.selectsAny(*j)) {
                    EXPECT_NE(named.end(), std::find(named.begin(), named.end(), j->number))
                        << c.what;
                }
        }
    }
}

// Hosts are dropped, so node1.example.org.7 and node2.7 give a single 7. Job and step ids merge in
// ascending order: a.5 with a.3.0 gives 3, 5. Ids without a usable number still return true with
// an empty list, which means no job at all, while false means that any job may match.
TEST(JobQueryRequest, NamedJobsAreTheNumbersOfItsIds) {
    const struct {
        const char* what;
        std::vector<Selection> selections;
        bool named;
        std::vector<int> numbers;
    } cases[] = {
        {"all", {{QF_ALL, {}}}, false, {}},
        {"users", {{QF_USERS, {"bob"}}}, false, {}},
        {"job ids of any hosts, once each",
         {{QF_JOB_IDS, {"node1.example.org.7", "node2.7", "node2.12"}}},
         true,
         {7, 12}},
        {"step ids", {{QF_STEP_IDS, {"node1.7.1", "node1.30.0"}}}, true, {7, 30}},
        {"job and step ids", {{QF_JOB_IDS, {"a.5"}}, {QF_STEP_IDS, {"a.3.0"}}}, true, {3, 5}},
        {"ids narrowed by a user", {{QF_JOB_IDS, {"a.5"}}, {QF_USERS, {"bob"}}}, true, {5}},
        {"ids and all", {{QF_JOB_IDS, {"a.5"}}, {QF_ALL, {}}}, false, {}},
        {"no number in them", {{QF_JOB_IDS, {"a.x", "b"}}, {QF_STEP_IDS, {"a.1"}}}, true, {}},
    };
    for (const auto& c : cases) {
        JobQueryRequest r;
        for (const Selection& s : c.selections) {
            std::vector<char*> list;
            for (const char* w : s.words)
                list.push_back(const_cast<char*>(w));
            list.push_back(nullptr);
            r.set(s.flag, s.words.empty() ? nullptr : list.data());
        }
        std::vector<int> numbers;
        EXPECT_EQ(c.named, r.namedJobs(numbers)) << c.what;
        // What the vector holds after a false return is left open, so it is compared only after a
        // true one.
        if (c.named) {
            EXPECT_EQ(c.numbers, numbers) << c.what;
        }
    }
}

// The short form's records: what a schedd encodes, a relay copies and a
// client decodes.
std::string listing_bytes(Job& j) {
    // The room has to hold the job of 3000 steps used below.
    QdMemoryStream s(1 << 20);
    EXPECT_EQ(1, j.routeListing(s));
    // The explicit length keeps the zero bytes of the encoding, at which a string built from the
    // pointer alone would end.
    return std::string((const char*)s.xdrs()->x_base, s.position());
}

// Gives add the flags to show for one step. It relies on make leaving a new step in the idle
// state.
unsigned favor_idle(const Step& st) {
    return st.state == STEP_IDLE ? (unsigned)Step::FAVORED : 0u;
}

TEST_F(Jobs, RecordsCarryTheShortFormInOrder) {
    // With one step ended and one idle, the flag function has to give different answers within one
    // job.
    step(j7_, 1)->state = STEP_COMPLETED;
    // A job larger than the records' first room.
    Job* big = make(9, "node1", "carol", std::vector<const char*>(3000, "long"));
    JobRecords in;
    ASSERT_EQ(1, in.add(*j7_, favor_idle));
    ASSERT_EQ(1, in.add(*big));
    // The third record enters as finished bytes, the way a relay gets it, and has to be
    // indistinguishable from one made by add.
    std::string j8 = listing_bytes(*j8_);
    in.append(j8.data(), j8.size());
    EXPECT_EQ(3u, in.count());

    // Sent and received as an answer carries them, then copied as a relay does.
    QdMemoryStream wire(1 << 22);
    ASSERT_EQ(1, in.send(wire));
    // The same stream now serves as the receiving end, read from its first byte.
    wire.rewindForDecode();
    JobRecords relayed;
    std::string rec;
    for (size_t i = 0; i < in.count(); i++) {
        ASSERT_EQ(1, JobRecords::receive(wire, rec));
        relayed.append(rec.data(), rec.size());
    }
    std::vector<Job*> got;
    // Records are visited in the order they were added. Each job is put in the list before it is
    // decoded, so the release loop at the end reaches it whether or not decoding succeeded.
    EXPECT_TRUE(relayed.each([&](const char* r, size_t len) {
        Job* j = new Job;
        j->get_ref(LABEL);
        got.push_back(j);
        return JobRecords::decode(r, len, *j) == 1;
    }));
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(7, got[0]->number);
    EXPECT_EQ(Step::FAVORED, step(got[0], 0)->stepFlags) << "the idle step shows the flag";
    EXPECT_EQ(0u, step(got[0], 1)->stepFlags) << "the ended step does not";
    EXPECT_EQ(0u, step(j7_, 0)->stepFlags) << "the job encoded is left as it was";
    // The shown flag is the one intended difference from the source job. With it cleared, both
    // must encode to the same bytes.
    step(got[0], 0)->stepFlags = 0;
    EXPECT_EQ(listing_bytes(*j7_), listing_bytes(*got[0]));
    EXPECT_EQ(listing_bytes(*big), listing_bytes(*got[1]));
    EXPECT_EQ(3000, got[1]->stepCount());
    EXPECT_EQ(j8, listing_bytes(*got[2]));
    // Decoding must also restore the link from a step back to its job.
    EXPECT_EQ(got[2], step(got[2], 0)->job());

    // One job takes the head of each record in turn, so it ends up with the values of the last
    // one, job 8.
    Job head;
    EXPECT_TRUE(relayed.each(
        [&](const char* r, size_t len) { return JobRecords::decodeHead(r, len, head) == 1; }));
    EXPECT_EQ(8, head.number);
    EXPECT_EQ(string("NODE2"), head.scheddHost);
    for (Job* j : got)
        j->rel_ref(LABEL);
    big->rel_ref(LABEL);
}

TEST_F(Jobs, AMalformedRecordIsRefused) {
    std::string j8 = listing_bytes(*j8_);
    Job* j = new Job;
    j->get_ref(LABEL);
    EXPECT_EQ(1, JobRecords::decode(j8.data(), j8.size(), *j));
    // Four bytes are one XDR unit, so the shortened record is still aligned and fails only because
    // the data runs out.
    EXPECT_EQ(0, JobRecords::decode(j8.data(), j8.size() - 4, *j)) << "cut short";
    // The record itself decodes completely here. Only a check that the whole length was used up
    // can refuse it.
    std::string longer = j8 + std::string(4, '\0');
    EXPECT_EQ(0, JobRecords::decode(longer.data(), longer.size(), *j)) << "bytes left over";
    j->rel_ref(LABEL);

    // On the wire: a length that is no multiple of four, or more than comes.
    for (unsigned len : {6u, 64u}) {
        // Eight bytes hold the length word and a single int of data, so a length of 64 promises 60
        // bytes more than follow.
        QdMemoryStream s(8);
        s.route(len);
        int word = 0;
        s.route(word);
        s.rewindForDecode();
        std::string rec;
        EXPECT_EQ(0, JobRecords::receive(s, rec)) << len;
    }
}

TEST_F(Jobs, RefusedSelections) {
    JobQueryRequest r;
    EXPECT_EQ(-1, r.set(QF_USERS, nullptr)) << "a list selection without a list";
    EXPECT_EQ(-1, r.set(0x10, nullptr)) << "no such selection";
    EXPECT_EQ(-1, r.set(QF_ALL | QF_USERS, nullptr)) << "one selection per call";
    // None of the refused calls may leave a trace in the flags, not even the one that combined two
    // valid selections.
    EXPECT_EQ(0, r.flags);
}

// Job 7 has class long only in its second step, so looking at the first step alone would miss it.
TEST_F(Jobs, SelectsAnyLooksAtEveryStep) {
    JobQueryRequest r;
    char* classes[] = {const_cast<char*>("long"), nullptr};
    r.set(QF_CLASSES, classes);
    EXPECT_EQ(1, r.selectsAny(*j7_));
    EXPECT_EQ(0, r.selectsAny(*j8_));
}

// The same route call encodes on a fresh stream and decodes after the rewind, so both directions
// have to keep one field order. Lists must keep their order too: h2.5.2 comes back at index 1.
TEST(JobQueryRequest, TravelsWholeAndMatchesAfterDecoding) {
    JobQueryRequest r;
    char* ids[] = {const_cast<char*>("h1.example.org.12"), nullptr};
    char* steps[] = {const_cast<char*>("h2.5.1"), const_cast<char*>("h2.5.2"), nullptr};
    char* users[] = {const_cast<char*>("carol"), nullptr};
    r.set(QF_JOB_IDS, ids);
    r.set(QF_STEP_IDS, steps);
    r.set(QF_USERS, users);
    r.wantedData.insert(22013);
    r.wantedData.insert(40128);
    r.cluster = "east";

    QdMemoryStream s;
    ASSERT_EQ(1, r.route(s));
    s.rewindForDecode();
    JobQueryRequest d;
    ASSERT_EQ(1, d.route(s));
    EXPECT_EQ(QF_JOB_IDS | QF_STEP_IDS | QF_USERS, d.flags);
    ASSERT_EQ(2, d.stepIds.size());
    EXPECT_EQ(string("h2.5.2"), d.stepIds[1]);
    EXPECT_EQ(string("h1.example.org.12"), d.jobIds[0]);
    EXPECT_EQ(string("carol"), d.users[0]);
    ASSERT_EQ(2, d.wantedData.size());
    EXPECT_EQ(40128, d.wantedData[1]);
    EXPECT_EQ(string("east"), d.cluster);

    // The decoded request selects by its lists.
    Job* j = new Job;
    j->get_ref(LABEL);
    j->number = 5;
    j->scheddHost = "h2";
    // The pointer is kept so that the owner can be changed in place further down. It is valid only
    // as long as the job is.
    Credential* c = new Credential;
    c->uname = "carol";
    j->setCredential(c);
    Step* st = new Step;
    st->number = 2;
    j->addStep(st);
    // The job id list names another job, so the match comes from step id h2.5.2 together with user
    // carol.
    EXPECT_EQ(1, d.selects(*j, *st));
    // The step id still matches, but the user list now rules the step out.
    c->uname = "dave";
    EXPECT_EQ(0, d.selects(*j, *st));
    j->rel_ref(LABEL);
}

TEST(JobQueryRequest, RefusesAnotherWireVersion) {
    QdMemoryStream s;
    // Derived from the constant, so it stays a foreign version when WIRE_VERSION is raised.
    int version = JobQueryRequest::WIRE_VERSION + 1;
    s.route(version);
    s.rewindForDecode();
    JobQueryRequest d;
    EXPECT_EQ(0, d.route(s));
}

// Hosts that differ only in domain or case share a key, and a null name gives the empty key.
TEST(JobQueryRequest, HostKeyIsTheFirstLabelInLowerCase) {
    EXPECT_EQ("node1", JobQueryRequest::hostKey("Node1.Example.ORG"));
    EXPECT_EQ("node1", JobQueryRequest::hostKey("node1"));
    EXPECT_EQ("", JobQueryRequest::hostKey(nullptr));
}

// The answer is trimmed to what was asked: other steps and jobs go, and every
// reference is released with the query's objects.
TEST_F(Jobs, AnAnswerKeepsOnlyTheSelectedSteps) {
    QdQueryJobs q;
    char* st[] = {const_cast<char*>("node1.7.1"), nullptr};
    ASSERT_EQ(0, q.setRequest(QF_STEP_IDS, st, 0, 0));
    std::vector<Job*> answer = {j7_, j8_};
    // Trimming works on the jobs handed in, not on copies: the first object returned is j7_
    // itself, now one step shorter. TearDown still releases both jobs, so the query may drop only
    // the references it took.
    q.adopt(answer);
    Job* first = q.nextObj();
    ASSERT_EQ(j7_, first);
    ASSERT_EQ(1, first->stepCount());
    // The remaining step moves to position 0 but keeps its number 1.
    EXPECT_EQ(1, step(first, 0)->number);
    EXPECT_EQ(first, step(first, 0)->job());
    EXPECT_EQ(nullptr, q.nextObj()) << "job 8 has no selected step";
    q.freeObjs();
    EXPECT_EQ(nullptr, q.nextObj());
}

// There is no freeObjs call here. The query's destructor runs before TearDown and has to let go of
// the jobs for the counters to match.
TEST_F(Jobs, AllKeepsWholeJobs) {
    QdQueryJobs q;
    ASSERT_EQ(0, q.setRequest(QF_ALL, nullptr, 0, 0));
    std::vector<Job*> answer = {j7_, j8_};
    q.adopt(answer);
    EXPECT_EQ(2, q.nextObj()->stepCount());
    EXPECT_EQ(1, q.nextObj()->stepCount());
}

} // namespace
