// qdq reads a job's record of the short form where it lies, without
// objects: it must read what the library's decoding of the record reads,
// and refuse exactly the records that the decoding refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListingReader.h"
#include "model/CoreSpan.h"
#include "model/Job.h"
#include "model/JobRecords.h"
#include "qdq/JobBuilder.h"

namespace {

using qdqtest::JobSpec;
using qdqtest::StepSpec;

const char* const LABEL = "qdq_reader_test";

// What differs between the record as read and the job that the library
// decodes from the same bytes; "" when nothing does.
std::string difference(const ListedJob& got, Job& want) {
    auto text = [](const string& s) { return std::string(s.data()); };
    auto same = [](std::string_view a, const std::string& b) { return a == b; };
    if (got.number != want.number) return "job number";
    if (got.kind != want.kind) return "kind";
    if (got.queued != want.queued) return "queue date";
    if (!same(got.schedd_host, text(want.scheddHost))) return "schedd host";
    std::string owner = want.credential() ? text(want.credential()->uname) : "";
    if (!same(got.owner, owner)) return "owner";
    if ((int)got.steps.size() != want.stepCount()) return "step count";
    for (int i = 0; i < want.stepCount(); i++) {
        const ListedStep& g = got.steps[(size_t)i];
        Step& w = *want.stepList()->steps.at(i);
        std::string at = "step " + std::to_string(i) + ": ";
        if (g.number != w.number || g.mode != w.mode || g.state != w.state ||
            g.flags != w.stepFlags || g.prio != w.prio || g.q_sysprio != w.qSysprio ||
            g.checkpointing != w.checkpointing)
            return at + "numbers";
        if (!same(g.reservation_id, text(w.reservationId))) return at + "reservation";
        if (!same(g.preempt_initiator, text(w.preemptInitiator))) return at + "initiator";
        std::string machine = w.machines.size() > 0 ? text(w.machines[0].name) : "";
        if (!same(g.first_machine, machine)) return at + "first machine";
        StepVars* v = w.stepVars();
        if (!same(g.job_class, v ? text(v->jobClass) : "")) return at + "class";
        if (!same(g.cluster_option, v ? text(v->cluster_option) : "")) return at + "option";
        if (w.mode != Step::CORESPAN) continue;
        const CoreSpanState& c = w.coreSpan;
        if (g.cs_size != c.allocated.size || g.cs_job_state != c.jobState ||
            g.cs_partition_count != c.partitionCount || g.cs_partition_state != c.partitionState ||
            !same(g.cs_partition, text(c.allocated.partition)))
            return at + "core span";
    }
    return "";
}

std::string record_of(Job& j) {
    std::string r = qdqtest::record_of(j);
    EXPECT_FALSE(r.empty());
    return r;
}

// Reads bytes both ways: whether each accepts them, and what differs.
struct Both {
    bool reader, decoder;
    std::string difference;
};
Both read_both(const std::string& bytes) {
    ListedJob got;
    Job* want = new Job;
    want->get_ref(LABEL);
    Both b;
    b.reader = read_listing_record(bytes.data(), bytes.size(), got);
    b.decoder = JobRecords::decode(bytes.data(), bytes.size(), *want);
    if (b.reader && b.decoder) b.difference = difference(got, *want);
    want->rel_ref(LABEL);
    return b;
}

// Jobs that use every part of the short form.
std::vector<Job*> varied_jobs() {
    std::vector<Job*> jobs;
    jobs.push_back(qdqtest::make_job({"node1.example.org",
                                      1,
                                      "alice",
                                      1796112000,
                                      {{STEP_RUNNING, 0, 10, "c01.example.org", "long"},
                                       {STEP_IDLE, Step::USER_HOLD | Step::MOVE_HOLD, -5},
                                       {STEP_RUNNING, 0, 0, "c05", "short", -3, 1}}},
                                     LABEL));
    Step* second = jobs[0]->stepList()->steps.at(1);
    StepMachine m;
    m.name = "c02.example.org";
    second->machines.insert(m);
    m.name = "c03.example.org";
    second->machines.insert(m);
    second->reservationId = "r1.example.org.7.r";
    second->preemptInitiator = "admin";
    second->stepVars()->cluster_option = "scale_across";

    // A core span step with every part of its state, and a step without
    // step variables.
    Job* cs = qdqtest::make_job(
        {"login02",
         22,
         "bob",
         -1,
         {{STEP_RUNNING, 0, 0, "c01", "short", 50, 0, Step::CORESPAN}, {STEP_PREEMPTED}}},
        LABEL);
    CoreSpanState& c = cs->stepList()->steps.at(0)->coreSpan;
    c.allocated.size = 512;
    c.allocated.partition = "P-000123";
    c.jobState = CS_JOB_RUNNING;
    c.jobId = 4;
    c.partitionCount = 1;
    c.partitionState = CS_PARTITION_READY;
    c.basePartitions.insert("R00-M0");
    c.basePartitions.insert("R00-M1");
    c.ioNodes.insert("io0");
    c.errorText = "none";
    cs->stepList()->steps.at(1)->setStepVars(nullptr);
    cs->kind = Job::INTERACTIVE;
    jobs.push_back(cs);

    // No owner, no steps.
    Job* bare = new Job;
    bare->get_ref(LABEL);
    bare->number = 3;
    jobs.push_back(bare);

    // Texts past the short buffer of the decoding, and past its chunk.
    Job* big = qdqtest::make_job({"n1", 4, "carol", 0, {{STEP_IDLE}}}, LABEL);
    StepVars* v = big->stepList()->steps.at(0)->stepVars();
    v->jobClass = std::string(300, 'c').c_str();
    v->cluster_option = std::string(70001, 'o').c_str();
    jobs.push_back(big);
    return jobs;
}

TEST(ListingReader, ReadsWhatTheDecodingReads) {
    for (Job* j : varied_jobs()) {
        Both b = read_both(record_of(*j));
        EXPECT_TRUE(b.reader) << "job " << j->number;
        EXPECT_TRUE(b.decoder) << "job " << j->number;
        EXPECT_EQ("", b.difference) << "job " << j->number;
        j->rel_ref(LABEL);
    }
}

// Cut short, lengthened, or with any byte changed, a record is refused by
// both or read alike by both (a NUL in a text ends it, a count below 0 or
// beyond the record is refused, a core span step brings its state).
TEST(ListingReader, RefusesWhatTheDecodingRefuses) {
    std::vector<Job*> jobs = varied_jobs();
    for (size_t k = 0; k < 3; k++) {
        std::string r = record_of(*jobs[k]);
        int refused = 0;
        for (size_t n = 0; n < r.size(); n++) {
            Both b = read_both(r.substr(0, n));
            EXPECT_FALSE(b.reader) << "job " << k << " cut to " << n << " bytes";
            EXPECT_FALSE(b.decoder) << "job " << k << " cut to " << n << " bytes";
        }
        for (size_t extra : {1, 4}) {
            Both b = read_both(r + std::string(extra, '\0'));
            EXPECT_FALSE(b.reader || b.decoder) << "job " << k << " with bytes left over";
        }
        for (size_t i = 0; i < r.size(); i++)
            for (unsigned char value : {0x00, 0x01, 0x04, 0x7f, 0xff}) {
                std::string m = r;
                m[i] = (char)value;
                Both b = read_both(m);
                EXPECT_EQ(b.decoder, b.reader) << "job " << k << ", byte " << i << " = " << +value;
                EXPECT_EQ("", b.difference) << "job " << k << ", byte " << i << " = " << +value;
                refused += !b.reader;
            }
        EXPECT_GT(refused, 0) << "job " << k << ": some change must make the record invalid";
    }
    for (Job* j : jobs)
        j->rel_ref(LABEL);
}

} // namespace
