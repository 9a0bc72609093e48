// Job classes in the library: the class stanzas of a configuration, the
// free and maximum slots with the limits that hold them down, what
// qd_get_data answers, and the class on a stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "api/ClassConfig.h"
#include "core/Config.h"
#include "model/QdClass.h"
#include "support/QdError.h"
#include "support/QdStream.h"

namespace {

// The rows fit two rules. The maximum is the lesser of slots and starters. The free slots are the
// least of slots less running in class, starters less running in all, and maxjobs less running in
// class, but not below 0. A maxjobs of -1 sets no limit.
TEST(ClassSlots, LimitsThatHoldThemDown) {
    struct Case {
        QdClassSlotCounts in;
        // bits names the limits that lowered a result below what the class's own slots allow; it
        // is 0 when the slots themselves are the tightest bound.
        int free_slots, max_slots, bits;
    };
    // Worked through for {6, 8, 1, 1, 2}: the slots leave 6 - 1 = 5, the starters 8 - 1 = 7,
    // maxjobs 2 - 1 = 1, so 1 is free by maxjobs. The maximum stays 6, since maxjobs has no part
    // in it.
    const std::vector<Case> cases = {
        // slots, starters, running in class, running in all, maxjobs
        {{2, 4, 0, 0, -1}, 2, 2, 0},
        {{6, 4, 0, 0, -1}, 4, 4, QD_MAX_BY_MAX_STARTERS | QD_FREE_BY_MAX_STARTERS},
        // Other classes use the starters: only the free slots are held down.
        {{3, 4, 1, 3, -1}, 1, 3, QD_FREE_BY_MAX_STARTERS},
        {{3, 4, 1, 1, -1}, 2, 3, 0},
        // maxjobs holds down more than the starters do.
        {{6, 8, 1, 1, 2}, 1, 6, QD_FREE_BY_MAXJOBS},
        {{6, 4, 0, 3, 0}, 0, 4, QD_MAX_BY_MAX_STARTERS | QD_FREE_BY_MAXJOBS},
        {{2, 4, 0, 0, 5}, 2, 2, 0},
        // More running than there is room for counts as none free.
        {{2, 4, 3, 4, -1}, 0, 2, 0},
        {{2, 0, 0, 0, -1}, 0, 0, QD_MAX_BY_MAX_STARTERS | QD_FREE_BY_MAX_STARTERS},
        {{0, 4, 0, 0, -1}, 0, 0, 0},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        // A new class for each row, so no limit bits carry over from the row before.
        QdClass c;
        qd_set_class_slots(c, cases[i].in);
        EXPECT_EQ(cases[i].free_slots, c.freeSlots) << "case " << i;
        EXPECT_EQ(cases[i].max_slots, c.maxSlots) << "case " << i;
        EXPECT_EQ(cases[i].bits, c.slotLimits) << "case " << i;
    }
}

class ClassStanzas : public ::testing::Test {
  protected:
    // Writes text to a file and loads it. The caller owns the result and must check it for null
    // itself: a gtest ASSERT cannot be used in a function that returns a value, so a failure here
    // is recorded but does not stop the test.
    QdConfig* load(const std::string& text) {
        dir_.write("cluster.cfg", text);
        QdError* err = nullptr;
        QdConfig* c = QdConfig::loadFile(dir_.file("cluster.cfg").c_str(), &err);
        EXPECT_NE(nullptr, c) << (err ? err->text().data() : "");
        delete err;
        return c;
    }
    qdtest::TempDir dir_;
};

TEST_F(ClassStanzas, DefaultsAndValues) {
    // The stanzas cover one case each: n1 has class slots of its own, n3 names a twice, default
    // supplies priority and maxjobs, a overrides maxjobs, and b has three values that cannot be
    // read.
    QdConfig* cfg = load("CLASS = a(2) b(1)\n"
                         "[machine n1]\nclass = a(3) c(1)\n[machine n3]\nclass = a(3) a(1)\n"
                         "[class default]\npriority = 7\nmaxjobs = 3\n"
                         "[class a]\nmaxjobs = 1\ncpu_limit = 1:00, 30\n"
                         "resources = ConsumableMemory(2) ConsumableCpus(2)\n"
                         "user_limits = u1(1,2,3,4)\nadmin = x y\n"
                         "[class b]\nnice = 40\ndata_limit = lots\nuser_limits = u2(1,2)\n");
    ASSERT_NE(nullptr, cfg);
    std::vector<std::string> errors;
    // Problems are collected in errors while the reading goes on, so one bad value does not cost
    // the class its other settings.
    QdClassList classes = qd_configured_classes(cfg->cluster(), errors);
    // Neither the default stanza nor c, which just n1 names, becomes a class of its own here.
    ASSERT_EQ(2u, classes.size());
    QdClass& a = *classes[0];
    QdClass& b = *classes[1];
    EXPECT_STREQ("a", a.name.data());
    // Taken from the default stanza, as a sets no priority; the maxjobs of 1 below is a's own and
    // wins over the default 3.
    EXPECT_EQ(7, a.priority);
    EXPECT_EQ(1, a.maxjobs);
    // The value before the comma is the hard limit and the one after it the soft limit; 1:00 is a
    // minute, so 60 seconds.
    EXPECT_EQ(60, a.limits[QdClass::LIMIT_CPU].hard);
    EXPECT_EQ(30, a.limits[QdClass::LIMIT_CPU].soft);
    EXPECT_EQ(QD_CLASS_UNLIMITED, a.limits[QdClass::LIMIT_DATA].hard);
    ASSERT_EQ(2, a.resources.size());
    // 2 megabytes are 2 << 20 = 2097152 bytes.
    EXPECT_EQ(2ul << 20, a.resources[0].req.amount); // megabytes without a unit
    ASSERT_EQ(1, a.users.size());
    EXPECT_EQ(4, a.users[0].maxTotalTasks);
    ASSERT_EQ(2, a.admin.size());

    // What cannot be read keeps its default and is named.
    EXPECT_EQ(3, b.maxjobs);
    EXPECT_EQ(0, b.nice);
    EXPECT_EQ(QD_CLASS_UNLIMITED, b.limits[QdClass::LIMIT_DATA].hard);
    // u2 gives two numbers where u1 gives four, and the whole entry is dropped rather than half
    // filled.
    EXPECT_EQ(0, b.users.size());
    // The errors come in the order data_limit, nice, user_limits, although the stanza has nice
    // first; the indexes below rely on that.
    ASSERT_EQ(3u, errors.size());
    // A find that answers 0 means the message starts with this text; what follows it is left open.
    EXPECT_EQ(0u, errors[0].find("class b: data_limit: ")) << errors[0];
    EXPECT_EQ(0u, errors[1].find("class b: nice: ")) << errors[1];
    EXPECT_EQ(0u, errors[2].find("class b: user_limits: ")) << errors[2];

    // A machine's own class slots replace the global ones; a list that
    // names a class twice is refused.
    errors.clear();
    auto n1 = qd_class_slots_of_host(cfg->cluster(), "n1", errors);
    EXPECT_EQ(3, n1["a"]);
    EXPECT_EQ(1, n1["c"]);
    // b is in the global list but not in n1's, which shows that the two lists are not merged.
    EXPECT_EQ(0u, n1.count("b"));
    // The configuration has no stanza for n2, so the global a(2) b(1) applies.
    auto n2 = qd_class_slots_of_host(cfg->cluster(), "n2", errors);
    EXPECT_EQ(2, n2["a"]);
    EXPECT_EQ(1, n2["b"]);
    EXPECT_TRUE(errors.empty());
    // The repeated a empties the whole result for n3, not just the second entry, and adds one
    // error.
    EXPECT_TRUE(qd_class_slots_of_host(cfg->cluster(), "n3", errors).empty());
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("machine n3: class: ")) << errors[0];
    delete cfg;
}

// Everything a listing reads, after the class has crossed a stream.
TEST(ClassData, ThroughAStream) {
    QdClass c;
    c.name = "short";
    // The quotes are part of the comment and must come back unchanged.
    c.comment = "\"quoted\"";
    c.freeSlots = 3;
    c.slotLimits = QD_FREE_BY_MAXJOBS;
    // Each limit gets its own pair of numbers, so a hard and soft value swapped, or one limit
    // answered for another, would show.
    c.limits[QdClass::LIMIT_JOB_CPU] = {3600, 1800};
    c.limits[QdClass::LIMIT_NOFILE] = {100, 50};
    c.limits[QdClass::LIMIT_DEFAULT_WALL_CLOCK] = {20, 10};
    c.includeUsers.insert(string("alice"));
    c.includeUsers.insert(string("bob"));
    QdClassResource r;
    r.req.name = "ConsumableCpus";
    r.req.amount = 4;
    c.nodeResources.insert(r);
    QdClassUser u;
    u.name = "bob";
    u.maxjobs = 2;
    c.users.insert(u);

    QdMemoryStream s;
    ASSERT_EQ(1, c.route(s));
    s.rewindForDecode();
    QdClass d;
    ASSERT_EQ(1, d.route(s));

    // qd_get_data stores through the pointer it is given, and the type behind it must fit the
    // specification: char* for a text, int for a count, long for a limit, char** for a list. Texts
    // are copies that the caller frees.
    char* text = nullptr;
    ASSERT_EQ(0, qd_get_data(&d, QD_CLASS_NAME, &text));
    EXPECT_STREQ("short", text);
    std::free(text);
    ASSERT_EQ(0, qd_get_data(&d, QD_CLASS_COMMENT, &text));
    EXPECT_STREQ("\"quoted\"", text);
    std::free(text);
    int n = 0;
    qd_get_data(&d, QD_CLASS_FREE_SLOTS, &n);
    EXPECT_EQ(3, n);
    qd_get_data(&d, QD_CLASS_SLOT_LIMITS, &n);
    EXPECT_EQ(QD_FREE_BY_MAXJOBS, n);
    long l = 0;
    for (auto [spec, value] : std::vector<std::pair<int, long>>{{3720, 3600},
                                                                {3721, 1800},
                                                                {3757, 100},
                                                                {3758, 50},
                                                                {3745, 20},
                                                                {3746, 10},
                                                                {3722, QD_CLASS_UNLIMITED}}) {
        // The first six rows read back the three limits set above; 3722 reads one that was left
        // alone and so answers unlimited.
        ASSERT_EQ(0, qd_get_data(&d, spec, &l)) << spec;
        EXPECT_EQ(value, l) << spec;
    }
    char** list = nullptr;
    qd_get_data(&d, QD_CLASS_INCLUDE_USERS, &list);
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("alice", list[0]);
    EXPECT_STREQ("bob", list[1]);
    // The array ends with a NULL entry, which is how a caller finds its length; free_strings then
    // releases it.
    EXPECT_EQ(nullptr, list[2]);
    free_strings(list);
    // An empty list answers NULL, not an array without names, so there is nothing to free here.
    qd_get_data(&d, QD_CLASS_EXCLUDE_USERS, &list);
    EXPECT_EQ(nullptr, list);

    // Entries are walked with first and next, until NULL; a walk can start
    // again.
    for (int pass = 0; pass < 2; pass++) {
        QdDataObject* e = nullptr;
        // Asking for the first entry restarts the walk, which is why the second pass sees the same
        // entry again.
        qd_get_data(&d, QD_CLASS_NODE_RESOURCE_FIRST, &e);
        ASSERT_NE(nullptr, e);
        qd_get_data(e, QD_RESOURCE_AMOUNT, &l);
        EXPECT_EQ(4, l);
        qd_get_data(&d, QD_CLASS_NODE_RESOURCE_NEXT, &e);
        EXPECT_EQ(nullptr, e);
    }
    QdDataObject* e = nullptr;
    // c was given node resources but no plain ones; the two lists are walked apart, so this one
    // ends at once.
    qd_get_data(&d, QD_CLASS_RESOURCE_FIRST, &e);
    EXPECT_EQ(nullptr, e);
    qd_get_data(&d, QD_CLASS_USER_FIRST, &e);
    ASSERT_NE(nullptr, e);
    qd_get_data(e, QD_CLASS_USER_MAXJOBS, &n);
    EXPECT_EQ(2, n);
    // The maxidle of this user was never set, and -1 is what an unset value answers.
    qd_get_data(e, QD_CLASS_USER_MAXIDLE, &n);
    EXPECT_EQ(-1, n);

    // A specification this object does not answer and a null object both return -1.
    EXPECT_EQ(-1, qd_get_data(&d, 3738, &n));
    EXPECT_EQ(-1, qd_get_data(nullptr, QD_CLASS_NAME, &n));

    // A stream cut short is refused.
    QdMemoryStream small(40);
    // Forty bytes cannot hold this class, and the failure shows while encoding, before there is
    // anything to decode.
    EXPECT_EQ(0, c.route(small));
}

} // namespace
