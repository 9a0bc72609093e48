// The parameter objects of the job commands (their set operations and their
// stream form), and the administrator and user look-ups the commands use.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "../common/Words.h"
#include "api/CmdParms.h"
#include "api/JobCommandTx.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Process.h"
#include "support/Atoi.h"
#include "support/QdError.h"

namespace {

using qdtest::Words;

// Turns a list into standard strings so that a test can compare it whole, order included, and
// gtest can print it when it differs.
std::vector<std::string> texts(const Vector<string>& v) {
    std::vector<std::string> out;
    for (const string& s : v)
        out.push_back(s.data());
    return out;
}

// Encodes from into a memory stream and decodes it into to; both results.
template <class P> std::pair<int, int> round_trip(P& from, P& to) {
    // One stream serves both directions: rewindForDecode turns it from writing to reading. The
    // decoding runs even after a failed encoding, so callers check both results.
    QdMemoryStream s;
    int enc = from.route(s);
    s.rewindForDecode();
    int dec = to.route(s);
    return {enc, dec};
}

// Heap objects end through rel_ref, as the library hands them around.
template <class P> struct Held {
    // Created before the constructor body runs, which then takes the one reference that the
    // destructor gives back. Pass p or the object around, not a copy of the Held, since each copy
    // would release that reference again.
    P* p = new P;
    Held() { p->get_ref("test"); }
    ~Held() { p->rel_ref("test"); }
    P* operator->() { return p; }
    P& operator*() { return *p; }
};

using V = std::vector<std::string>;

TEST(CancelParms, RoundTripKeepsEveryListInOrder) {
    Words users({"alice", "bob"}), hosts({"n1.example"}), steps({"h.1.0", "h.2.3"}), jobs({"h.7"});
    Held<QdCancelParms> a, b;
    ASSERT_EQ(0, a->setQdCancelParms(users.get(), hosts.get(), steps.get(), jobs.get()));
    // Decoding has to replace what the receiver holds; if it appended, this name would turn up in
    // the comparison of the user list below.
    b->user_list.insert(string("stale"));
    auto [enc, dec] = round_trip(*a, *b);
    ASSERT_EQ(1, enc);
    ASSERT_EQ(1, dec);
    EXPECT_EQ(0, b->cmdType());
    EXPECT_EQ((V{"alice", "bob"}), texts(b->user_list));
    EXPECT_EQ((V{"n1.example"}), texts(b->host_list));
    EXPECT_EQ((V{"h.1.0", "h.2.3"}), texts(b->step_list));
    EXPECT_EQ((V{"h.7"}), texts(b->job_list));
    // The test names no requester: it is expected to be the login name of the real user id running
    // the test.
    EXPECT_STREQ(qd_user_name(getuid()).data(), b->requester.data());
}

TEST(CancelParms, AbsentListsTravelEmpty) {
    Words hosts({"n1"});
    Held<QdCancelParms> a, b;
    // A null array means that nothing was given for that list. It still takes its place in the
    // stream, so that the lists after it are decoded into the right members.
    ASSERT_EQ(0, a->setQdCancelParms(nullptr, hosts.get(), nullptr, nullptr));
    auto [enc, dec] = round_trip(*a, *b);
    // Both results are 1 on success, so their bitwise and is 1 only if encoding and decoding both
    // worked.
    ASSERT_EQ(1, enc & dec);
    EXPECT_EQ(0, b->user_list.size());
    EXPECT_EQ(0, b->step_list.size());
    EXPECT_EQ(0, b->job_list.size());
    EXPECT_EQ((V{"n1"}), texts(b->host_list));
}

TEST(CancelParms, SettingAgainReplacesTheLists) {
    Words first({"a", "b"}), second({"c"});
    Held<QdCancelParms> p;
    ASSERT_EQ(0, p->setQdCancelParms(first.get(), nullptr, nullptr, nullptr));
    // A second call starts from empty lists. Keeping the first call's names would make a command
    // act on users nobody named this time.
    ASSERT_EQ(0, p->setQdCancelParms(second.get(), nullptr, nullptr, nullptr));
    EXPECT_EQ((V{"c"}), texts(p->user_list));
}

TEST(CancelHostsParms, RoundTripAndRefusals) {
    Vector<string> hosts;
    hosts.insert(string("dead1"));
    hosts.insert(string("dead2"));
    Held<QdCancelHostsParms> a, b;
    ASSERT_EQ(0, a->setQdCancelHostsParms(hosts));
    auto [enc, dec] = round_trip(*a, *b);
    ASSERT_EQ(1, enc & dec);
    EXPECT_EQ((V{"dead1", "dead2"}), texts(b->host_list));

    // A list without hosts and a list whose one host has an empty name are both refused.
    Vector<string> none, blank;
    blank.insert(string(""));
    EXPECT_NE(0, a->setQdCancelHostsParms(none));
    EXPECT_NE(0, a->setQdCancelHostsParms(blank));
}

TEST(HoldParms, RoundTripOfEveryHoldType) {
    // A new pair of objects for each type, so a type left over from the round before cannot hide
    // one that was not coded.
    for (QdHoldType t : {QD_USER_HOLD, QD_SYSTEM_HOLD, QD_RELEASE_HOLD}) {
        Words users({"carol"}), hosts({"n2"}), jobs({"h.9"});
        Held<QdHoldParms> a, b;
        ASSERT_EQ(0, a->setQdHoldParms(t, users.get(), hosts.get(), nullptr, jobs.get()));
        auto [enc, dec] = round_trip(*a, *b);
        ASSERT_EQ(1, enc & dec) << t;
        EXPECT_EQ(t, b->hold_type);
        EXPECT_EQ((V{"carol"}), texts(b->user_list));
        EXPECT_EQ((V{"n2"}), texts(b->host_list));
        EXPECT_EQ(0, b->step_list.size());
        EXPECT_EQ((V{"h.9"}), texts(b->job_list));
    }
}

TEST(PrioParms, RoundTripKeepsTypeAndSignedValue) {
    // An absolute priority is tried at both ends of its range, 0 and 100. A relative one has no
    // such range, so the ends of int must cross with sign and value intact.
    struct Case {
        QdPrioType type;
        int value;
    } cases[] = {{QD_PRIO_ABSOLUTE, 0},
                 {QD_PRIO_ABSOLUTE, 100},
                 {QD_PRIO_RELATIVE, -5},
                 {QD_PRIO_RELATIVE, INT_MAX},
                 {QD_PRIO_RELATIVE, INT_MIN}};
    for (const Case& c : cases) {
        Words steps({"h.1.2"});
        Held<QdPrioParms> a, b;
        ASSERT_EQ(0, a->setQdPrioParms(c.type, c.value, steps.get(), nullptr));
        auto [enc, dec] = round_trip(*a, *b);
        ASSERT_EQ(1, enc & dec);
        EXPECT_EQ(c.type, b->prio_type);
        EXPECT_EQ(c.value, b->prio_value);
        EXPECT_EQ((V{"h.1.2"}), texts(b->step_list));
    }
}

// The two kinds differ in what they select: jobs and steps for the one, users for the other. Each
// has its own favor type, which must arrive with the list.
TEST(FavorParms, RoundTrips) {
    Words jobs({"h.4"}), users({"dave", "erin"});
    Held<QdFavorjobParms> ja, jb;
    ASSERT_EQ(0, ja->setQdFavorjobParms(QD_UNFAVOR_JOB, nullptr, jobs.get()));
    auto [e1, d1] = round_trip(*ja, *jb);
    ASSERT_EQ(1, e1 & d1);
    EXPECT_EQ(QD_UNFAVOR_JOB, jb->favor_type);
    EXPECT_EQ(0, jb->step_list.size());
    EXPECT_EQ((V{"h.4"}), texts(jb->job_list));

    Held<QdFavoruserParms> ua, ub;
    ASSERT_EQ(0, ua->setQdFavoruserParms(QD_FAVOR_USER, users.get()));
    auto [e2, d2] = round_trip(*ua, *ub);
    ASSERT_EQ(1, e2 & d2);
    EXPECT_EQ(QD_FAVOR_USER, ub->favor_type);
    EXPECT_EQ((V{"dave", "erin"}), texts(ub->user_list));
}

// Each kind carries its value as it was given: an int, a 64-bit int or a
// text, for the one step named.
TEST(ModifyParms, RoundTripOfEachValueType) {
    int cpus = 3;
    // 5 << 32 is 21474836480, whose low 32 bits are all 0, so a value cut to an int on the way
    // would arrive as 0.
    long long memory = 5LL << 32;
    const char* cls = "night";
    Held<QdModifyParms> a, b;
    // The kind decides how the value behind the pointer is read, so the two must agree: an int for
    // kind 1, a long long for kind 2, a text for kind 4.
    ASSERT_EQ(0, a->setQdModifyParms(1, &cpus, "h.1.0"));
    auto [e1, d1] = round_trip(*a, *b);
    ASSERT_EQ(1, e1 & d1);
    EXPECT_EQ(1, b->kind);
    EXPECT_EQ(3, b->number);
    EXPECT_EQ((V{"h.1.0"}), texts(b->step_list));
    EXPECT_EQ(0, b->job_list.size());

    // The same objects are used again for the next kind, so the earlier value and step must give
    // way to the new ones.
    ASSERT_EQ(0, a->setQdModifyParms(2, &memory, "h.1.0"));
    auto [e2, d2] = round_trip(*a, *b);
    ASSERT_EQ(1, e2 & d2);
    EXPECT_EQ(5L << 32, b->number);

    ASSERT_EQ(0, a->setQdModifyParms(4, cls, "h.2.1"));
    auto [e3, d3] = round_trip(*a, *b);
    ASSERT_EQ(1, e3 & d3);
    EXPECT_EQ(4, b->kind);
    EXPECT_STREQ("night", b->text.data());
    EXPECT_EQ((V{"h.2.1"}), texts(b->step_list));

    // Kinds 0 and 22 are out of range; after them come a missing value and an empty step name,
    // each refused with the rest of the call in order.
    EXPECT_NE(0, a->setQdModifyParms(0, &cpus, "h.1.0"));
    EXPECT_NE(0, a->setQdModifyParms(22, &cpus, "h.1.0"));
    EXPECT_NE(0, a->setQdModifyParms(1, nullptr, "h.1.0"));
    EXPECT_NE(0, a->setQdModifyParms(1, &cpus, ""));
}

TEST(PreemptParms, RoundTripAndRefusals) {
    Words users({"alice"}), hosts({"n1"}), steps({"h.1.0"}), jobs({"h.2"});
    Held<QdPreemptParms> a, b;
    // Every list and both codes are given at once, each list with a different name, so two lists
    // exchanged in the stream would show.
    ASSERT_EQ(0, a->setQdPreemptParms(QD_PREEMPT_STEP, QD_PREEMPT_USER_HOLD, users.get(),
                                      hosts.get(), steps.get(), jobs.get()));
    auto [enc, dec] = round_trip(*a, *b);
    ASSERT_EQ(1, enc & dec);
    EXPECT_EQ(QD_PREEMPT_STEP, b->preempt_type);
    EXPECT_EQ(QD_PREEMPT_USER_HOLD, b->method);
    EXPECT_EQ((V{"alice"}), texts(b->user_list));
    EXPECT_EQ((V{"n1"}), texts(b->host_list));
    EXPECT_EQ((V{"h.1.0"}), texts(b->step_list));
    EXPECT_EQ((V{"h.2"}), texts(b->job_list));

    // No method given: the step is suspended.
    ASSERT_EQ(0, a->setQdPreemptParms(QD_RESUME_STEP, -1, nullptr, nullptr, steps.get(), nullptr));
    EXPECT_EQ(QD_PREEMPT_SUSPEND, a->method);
    // A call that names no user, host, step or job is refused even when the type is good.
    EXPECT_NE(0, a->setQdPreemptParms(QD_RESUME_STEP, -1, nullptr, nullptr, nullptr, nullptr));
    // Method 5 is refused although -1 is accepted: -1 stands for no method given, and other values
    // have to be known ones. The next line does the same for a type code.
    EXPECT_NE(0, a->setQdPreemptParms(QD_PREEMPT_STEP, 5, nullptr, nullptr, steps.get(), nullptr));
    EXPECT_NE(0, a->setQdPreemptParms((QdPreemptType)2, 0, nullptr, nullptr, steps.get(), nullptr));
}

TEST(BindParms, RoundTripAndRefusals) {
    // Two steps and one job, so both lists are seen to travel, and the steps keep their order.
    Words steps({"h.1.0", "h.1.1"}), jobs({"h.2"});
    Held<QdBindParms> a, b;
    ASSERT_EQ(0, a->setQdBindParms("h.3.r", 0, 8, steps.get(), jobs.get()));
    auto [enc, dec] = round_trip(*a, *b);
    ASSERT_EQ(1, enc & dec);
    EXPECT_EQ("h.3.r", std::string(b->reservation.data()));
    EXPECT_EQ(0, b->unbind);
    EXPECT_EQ(8, b->method);
    EXPECT_EQ((V{"h.1.0", "h.1.1"}), texts(b->step_list));
    EXPECT_EQ((V{"h.2"}), texts(b->job_list));

    // Unbinding names no reservation, whatever was given.
    ASSERT_EQ(0, a->setQdBindParms("h.3.r", 1, 0, nullptr, jobs.get()));
    EXPECT_TRUE(a->reservation.empty());
    EXPECT_EQ(1, a->unbind);
    // The refusals when binding: nothing to bind, a null reservation, an empty one, and the method
    // 2. The empty name is tried with method 4 and the unknown method with a good name, so each
    // call has one reason to fail.
    EXPECT_NE(0, a->setQdBindParms("h.3.r", 0, 0, nullptr, nullptr));
    EXPECT_NE(0, a->setQdBindParms(nullptr, 0, 0, steps.get(), nullptr));
    EXPECT_NE(0, a->setQdBindParms("", 0, 4, steps.get(), nullptr));
    EXPECT_NE(0, a->setQdBindParms("h.3.r", 0, 2, steps.get(), nullptr));

    // A method that no peer sends is refused on decoding.
    a->method = 6;
    auto [enc2, dec2] = round_trip(*a, *b);
    // The value was put into the object past the set call. Encoding does not look at it and
    // succeeds; the check that stops it sits in the decoding.
    EXPECT_EQ(1, enc2);
    EXPECT_EQ(0, dec2);
}

// A type code that no peer sends must not reach the daemon's decision.
TEST(ParmsDecoding, RefusesUnknownTypeCodes) {
    // Builds the stream form of a hold request by hand, because the set call would refuse a bad
    // code before it could be sent: the command type, the code, then four empty lists.
    auto with_code = [](int code) {
        QdMemoryStream s;
        int type = 0;
        s.route(type); // command type
        s.route(code);
        Vector<string> empty;
        // The user, host, step and job lists, all empty. Without them a good code would fail too,
        // for want of data.
        for (int i = 0; i < 4; i++)
            empty.route(s);
        s.rewindForDecode();
        Held<QdHoldParms> p;
        return p->route(s);
    };
    // The accepted code shows that the hand-made stream is complete, so the two refusals below are
    // due to the code alone.
    EXPECT_EQ(1, with_code(2));
    EXPECT_EQ(0, with_code(3));
    EXPECT_EQ(0, with_code(-1));
}

TEST(ParmsDecoding, TruncatedStreamFails) {
    Words users({"alice"});
    Held<QdFavoruserParms> a, b;
    ASSERT_EQ(0, a->setQdFavoruserParms(QD_FAVOR_USER, users.get()));
    QdMemoryStream s(12); // room for the header, not for the list
    EXPECT_EQ(0, a->route(s));
    s.rewindForDecode();
    // The part that did fit is still in the stream; decoding it must end in a failure and not in a
    // request with a shorter list.
    EXPECT_EQ(0, b->route(s));
}

TEST(ParmsSet, Refusals) {
    // empty gives an array that is there but names nothing, unlike a null pointer; both have to
    // count as nothing given.
    Words one({"x"}), empty({});
    Held<QdCancelParms> c;
    Held<QdHoldParms> h;
    Held<QdPrioParms> p;
    Held<QdFavorjobParms> fj;
    Held<QdFavoruserParms> fu;
    // The calls run while the table is being filled, in the order written, and rc keeps each
    // answer. The objects are shared between rows, so a row must not depend on what an earlier one
    // left behind.
    struct Case {
        const char* what;
        int rc;
        bool refused;
    } cases[] = {
        {"cancel: nothing", c->setQdCancelParms(nullptr, nullptr, nullptr, nullptr), true},
        {"cancel: empty arrays", c->setQdCancelParms(empty.get(), empty.get(), nullptr, nullptr),
         true},
        {"cancel: a job", c->setQdCancelParms(nullptr, nullptr, nullptr, one.get()), false},
        {"hold: nothing", h->setQdHoldParms(QD_USER_HOLD, nullptr, nullptr, nullptr, nullptr),
         true},
        {"hold: bad type", h->setQdHoldParms((QdHoldType)3, one.get(), nullptr, nullptr, nullptr),
         true},
        {"hold: host only",
         h->setQdHoldParms(QD_RELEASE_HOLD, nullptr, one.get(), nullptr, nullptr), false},
        {"prio: no job", p->setQdPrioParms(QD_PRIO_RELATIVE, 5, nullptr, nullptr), true},
        {"prio: above 100", p->setQdPrioParms(QD_PRIO_ABSOLUTE, 101, one.get(), nullptr), true},
        {"prio: below 0", p->setQdPrioParms(QD_PRIO_ABSOLUTE, -1, one.get(), nullptr), true},
        {"prio: relative -500", p->setQdPrioParms(QD_PRIO_RELATIVE, -500, one.get(), nullptr),
         false},
        {"prio: bad type", p->setQdPrioParms((QdPrioType)2, 5, one.get(), nullptr), true},
        {"favorjob: no job", fj->setQdFavorjobParms(QD_FAVOR_JOB, nullptr, nullptr), true},
        {"favorjob: a step", fj->setQdFavorjobParms(QD_FAVOR_JOB, one.get(), nullptr), false},
        {"favoruser: no user", fu->setQdFavoruserParms(QD_UNFAVOR_USER, nullptr), true},
        {"favoruser: bad type", fu->setQdFavoruserParms((QdFavoruserType)7, one.get()), true},
    };
    // The table records whether a call is refused, not which code it returns; any value but 0 is a
    // refusal.
    for (const Case& k : cases)
        EXPECT_EQ(k.refused, k.rc != 0) << k.what;
}

// The values at both ends of int are accepted and the next one up, 2147483648, is not. A text that
// cannot be converted whole gives 0 with err set, so a caller tells it from a real 0 by err alone.
TEST(Atoi32x, Table) {
    struct Case {
        const char* text;
        int value;
        int err;
    } cases[] = {{"0", 0, 0},
                 {"+5", 5, 0},
                 {"-5", -5, 0},
                 {"2147483647", INT_MAX, 0},
                 {"-2147483648", INT_MIN, 0},
                 {"2147483648", 0, 1},
                 {"+", 0, 1},
                 {"", 0, 1},
                 {"1a", 0, 1},
                 {"99999999999999999999", 0, 1}};
    for (const Case& c : cases) {
        // Neither outcome is -1, so this shows that err is written on success as well as on
        // failure.
        int err = -1;
        EXPECT_EQ(c.value, atoi32x(c.text, &err)) << c.text;
        EXPECT_EQ(c.err, err) << c.text;
    }
}

TEST(TextConversions, DigitsDimensionsAndPairs) {
    EXPECT_TRUE(IsStringOfDigits("0123"));
    // A sign, a blank on either side or an empty text is enough to be refused, even where a number
    // could be read from it.
    for (const char* t : {"", "-1", "+1", "1a", " 1", "1 "})
        EXPECT_FALSE(IsStringOfDigits(t)) << t;
    EXPECT_EQ(12, atoix("12"));
    // Too large a text stops at INT_MAX here, where atoi32x would answer 0 with an error; atoi64
    // below keeps the same digits in full.
    EXPECT_EQ(INT_MAX, atoix("99999999999"));
    EXPECT_EQ(99999999999LL, atoi64("99999999999"));

    // count is the number of dimensions, and 0 when one is missing, as in "2x" or "x2". Four parts
    // answer 4 although the array has room for three, so a caller must compare the count with 3
    // before using it as an index bound.
    struct Case {
        const char* text;
        int count;
    } shapes[] = {{"2x2x4", 3}, {"2X3x1", 3}, {"8", 1}, {"2x2", 2},
                  {"2x", 0},    {"x2", 0},    {"", 0},  {"2x2x4x1", 4}};
    for (const Case& c : shapes) {
        int d[3] = {0, 0, 0};
        EXPECT_EQ(c.count, parseDimension(c.text, d)) << c.text;
    }
    int d[3] = {0, 0, 0};
    parseDimension("2x3x4", d);
    // The values are stored in the order written, so the third of 2x3x4 is 4.
    EXPECT_EQ(4, d[2]);

    char *k = nullptr, *v = nullptr;
    // Blanks around the keyword and the value are cut off, while the blank inside "night run"
    // stays. Both texts are allocated for the caller, who frees them.
    ASSERT_EQ(1, get_keyword_value_pair(" class = night run ", &k, &v));
    EXPECT_STREQ("class", k);
    EXPECT_STREQ("night run", v);
    std::free(k);
    std::free(v);
    // The split is at the first equals sign; later ones belong to the value.
    ASSERT_EQ(1, get_keyword_value_pair("a=b=c", &k, &v));
    EXPECT_STREQ("b=c", v);
    std::free(k);
    std::free(v);
    // A missing sign, keyword or value answers 0, blanks counting as missing. Nothing is freed
    // after these calls.
    for (const char* t : {"novalue", "=x", "x=", " = "})
        EXPECT_EQ(0, get_keyword_value_pair(t, &k, &v)) << t;
}

TEST(Getpwuid, FindsRootEvenWithATinyBuffer) {
    struct passwd pw;
    char* buf = nullptr;
    // One byte cannot hold the entry for root, so the call has to enlarge the buffer itself until
    // the entry fits.
    ASSERT_EQ(0, getpwuid_qd(0, &pw, &buf, 1));
    EXPECT_STREQ("root", pw.pw_name);
    // Freed after the comparison, since the strings of the entry can lie in this buffer.
    std::free(buf);
}

TEST(Getpwuid, UnknownUidFails) {
    struct passwd pw;
    char* buf = nullptr;
    EXPECT_NE(0, getpwuid_qd((uid_t)4000000123u, &pw, &buf, 1024));
    // The buffer is released after a failure too; if none was allocated, buf is still null and
    // free does nothing.
    std::free(buf);
}

class ConfigTest : public ::testing::Test {
  protected:
    // Loads text and keeps the result in configs_, so a test may load several configurations and
    // use the returned pointers until it ends, without deleting them. Each call writes the same
    // file again, which the earlier configurations no longer need.
    QdConfig* load(const std::string& text) {
        std::string path = dir_.write("cluster.cfg", text);
        QdError* err = nullptr;
        QdConfig* cfg = QdConfig::loadFile(path.c_str(), &err);
        EXPECT_TRUE(cfg) << (err ? err->text().data() : "");
        delete err;
        configs_.emplace_back(cfg);
        return cfg;
    }
    // gtest runs this before the fixture's members are destroyed, so the global pointer is cleared
    // while the configuration it names still exists.
    void TearDown() override { QdNetProcess::theConfig = nullptr; }

    qdtest::TempDir dir_;
    std::vector<std::unique_ptr<QdConfig>> configs_;
};

// The name of a group the login is not in, and one of its own.
std::string group_name(gid_t gid) {
    struct group* g = getgrgid(gid);
    // getgrgid answers from storage that a later look-up may overwrite, so the name is copied out;
    // an id without a group gives an empty name.
    return g ? g->gr_name : "";
}

TEST_F(ConfigTest, AdministratorByListOrByGroup) {
    // The entry lies in storage shared by such look-ups. Its group id is read here and in the
    // table, before the first administrator check runs.
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    std::string nobody_group = group_name(nobody->pw_gid);
    ASSERT_FALSE(nobody_group.empty());
    // A login has to match a listed name whole, so rooty does not admit root. The group rows use
    // nobody's own group, then group 0, where the answer depends on whether that is nobody's group
    // on this machine. An unknown group or an empty login gives 0.
    struct Case {
        std::string config;
        const char* login;
        int admin;
    } cases[] = {
        {"QUEND_ADMIN = quend root\n", "root", 1},
        {"QUEND_ADMIN = quend rooty\n", "root", 0},
        {"QUEND_ADMIN = quend\n", "nobody", 0},
        {"QUEND_ADMIN = quend\nSEC_ADMIN_GROUP = " + nobody_group + "\n", "nobody", 1},
        {"QUEND_ADMIN = quend\nSEC_ADMIN_GROUP = " + group_name(0) + "\n", "nobody",
         nobody->pw_gid == 0 ? 1 : 0},
        {"SEC_ADMIN_GROUP = no_such_group_here\n", "root", 0},
        {"QUEND_ADMIN = root\n", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.admin, qd_user_is_administrator(load(c.config)->cluster(), c.login))
            << c.config << c.login;
    // Without a cluster there is no list to look in, and not even root is an administrator.
    EXPECT_EQ(0, qd_user_is_administrator(nullptr, "root"));
}

TEST_F(ConfigTest, LocalClusterByName) {
    // isThisMyLocalCluster gets just a name and compares it with the global configuration, which
    // therefore has to be set first.
    QdNetProcess::theConfig = load("[cluster east]\nlocal = true\n[cluster west]\n");
    string east("east"), west("west"), none("");
    EXPECT_EQ(1, isThisMyLocalCluster(east));
    EXPECT_EQ(0, isThisMyLocalCluster(west));
    EXPECT_EQ(0, isThisMyLocalCluster(none));
    // This configuration has no cluster stanza, so the local cluster has no name either; two empty
    // names must still not count as equal.
    QdNetProcess::theConfig = load("QUEND_ADMIN = root\n");
    EXPECT_EQ(0, isThisMyLocalCluster(none)); // a cluster without a name is no match
}

// What the central manager refuses before it looks at any job.
TEST_F(ConfigTest, CentralManagerChecksTheSender) {
    // check is given no configuration and finds the administrators through this global, so it is
    // set before the table is used. root is the one administrator.
    QdNetProcess::theConfig = load("QUEND_ADMIN = root\n");
    // Makes the identity of a sender; valid is 0 for a sender without a credential, who is refused
    // even when the name is right.
    auto who = [](const char* user, int valid = 1) {
        PeerIdentity p;
        p.valid = valid;
        p.user = user;
        return p;
    };
    // A cancel request carries the name of its requester, which must be that of the sender. Even
    // root, an administrator here, may not send one in the name of bob.
    Held<QdCancelParms> cancel_root, cancel_bob;
    cancel_root->requester = "root";
    cancel_bob->requester = "bob";
    Held<QdHoldParms> user_hold, system_hold;
    // Set directly, as the hold type is what separates the two holds: an ordinary user may place a
    // user hold, while a system hold takes an administrator.
    system_hold->hold_type = QD_SYSTEM_HOLD;
    Held<QdPrioParms> prio;
    Held<QdFavorjobParms> favorjob;
    Held<QdFavoruserParms> favoruser;
    Held<QdCancelHostsParms> down;
    struct Case {
        const char* what;
        int code;
        // Borrowed from the Held objects above, which are declared before the table and so outlive
        // it.
        CmdParms* parms;
        PeerIdentity sender;
        int answer;
    } cases[] = {
        {"own cancel", QD_CANCEL_JOBS_TX, cancel_root.p, who("root"), 0},
        {"cancel naming another", QD_CANCEL_JOBS_TX, cancel_bob.p, who("root"), -1},
        {"no credential", QD_CANCEL_JOBS_TX, cancel_root.p, who("root", 0), -1},
        {"user hold", QD_HOLD_JOBS_TX, user_hold.p, who("nobody"), 0},
        {"system hold by a user", QD_HOLD_JOBS_TX, system_hold.p, who("nobody"), -1},
        {"system hold by root", QD_HOLD_JOBS_TX, system_hold.p, who("root"), 0},
        {"priority", QD_PRIO_JOBS_TX, prio.p, who("nobody"), 0},
        {"favor jobs by a user", QD_FAVOR_JOBS_TX, favorjob.p, who("nobody"), -1},
        {"favor users by a user", QD_FAVOR_USERS_TX, favoruser.p, who("nobody"), -1},
        {"favor users by root", QD_FAVOR_USERS_TX, favoruser.p, who("root"), 0},
        {"force down by a user", QD_FORCE_HOSTS_DOWN_TX, down.p, who("nobody"), -1},
        {"force down by root", QD_FORCE_HOSTS_DOWN_TX, down.p, who("root"), 0},
        {"no name", QD_PRIO_JOBS_TX, prio.p, who(""), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, JobCommandIn::check(c.code, *c.parms, c.sender)) << c.what;
}

TEST_F(ConfigTest, SecuritySettings) {
    // The rows show which group wins: with DCE on, SEC_ADMIN_GROUP is used for both groups, and
    // DCE_ADMIN_GROUP counts when the other is absent. With DCE off the DCE group stays empty,
    // even where SEC_ADMIN_GROUP is set. Both true and yes switch it on.
    struct Case {
        const char* config;
        const char* mechanism;
        int dce;
        const char* dce_group;
        const char* sec_group;
    } cases[] = {
        {"", "", 0, "", ""},
        {"SECURITY_MECHANISM = zekar\nSEC_ADMIN_GROUP = ops\n", "zekar", 0, "", "ops"},
        {"DCE_SECURITY = true\nSECURITY_MECHANISM = DCE\nSEC_ADMIN_GROUP = g1\n"
         "DCE_ADMIN_GROUP = g2\n",
         "DCE", 1, "g1", "g1"},
        {"DCE_SECURITY = yes\nDCE_ADMIN_GROUP = g2\n", "", 1, "g2", ""},
        {"DCE_SECURITY = false\n", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        QdSecuritySettings s = QdSecuritySettings::of(load(c.config)->cluster());
        EXPECT_STREQ(c.mechanism, s.mechanism.data()) << c.config;
        EXPECT_EQ(c.dce, s.dce_flag) << c.config;
        EXPECT_STREQ(c.dce_group, s.dce_admin_group.data()) << c.config;
        EXPECT_STREQ(c.sec_group, s.sec_admin_group.data()) << c.config;
    }
    // A null cluster is accepted and gives settings with an empty mechanism, as an empty
    // configuration does.
    EXPECT_TRUE(QdSecuritySettings::of(nullptr).mechanism.empty());
}

} // namespace
