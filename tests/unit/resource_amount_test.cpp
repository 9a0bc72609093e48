/*
 * Checks amounts that hold one real value and one value per virtual space, and how the connotation
 * decides the direction of their arithmetic: 0 treats them as free, 1 as used. The amounts take
 * the current space, the last one and the slot of each from a process-wide table, not from
 * themselves. The fixture therefore fills that table before each of its tests and puts the former
 * contents back afterwards.
 */
#include <gtest/gtest.h>

#include "support/ResourceAmount.h"

namespace {

typedef ResourceAmountUnsigned<unsigned long, long> Amount;

// Three spaces, each in the slot of its own index, the current one first.
class ResourceAmountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = *virtual_spaces();
        VirtualSpaces* v = virtual_spaces();
        for (int i = 0; i < 3; i++)
            v->map[i] = i;
        v->count = 3;
        v->current = 0;
        v->last = 2;
    }
    void TearDown() override { *virtual_spaces() = saved; }
    // Fills the three slots and leaves real alone; tests that need a real value set it themselves.
    Amount holding(unsigned long a, unsigned long b, unsigned long c, int connotation) {
        Amount r;
        r.setAmountConnotation(connotation);
        r.virtuals[0] = a;
        r.virtuals[1] = b;
        r.virtuals[2] = c;
        return r;
    }
    VirtualSpaces saved;
};

// Over a range of spaces a free amount is its minimum, 4 of 10, 4 and 7, and a used one its
// maximum, 10. Without arguments the range runs from the current space to the last, so with last
// at 0 slot 0 alone counts.
TEST_F(ResourceAmountTest, VirtualRangeFoldsByConnotation) {
    EXPECT_EQ(4ul, holding(10, 4, 7, 0).getVirtual(0, 2));
    EXPECT_EQ(10ul, holding(10, 4, 7, 1).getVirtual(0, 2));
    EXPECT_EQ(4ul, holding(10, 4, 7, 0).getVirtual());
    virtual_spaces()->last = 0;
    EXPECT_EQ(10ul, holding(10, 4, 7, 0).getVirtual());
}

TEST_F(ResourceAmountTest, TestVirtualNamesTheFirstFailingSpace) {
    int failed = 7;
    Amount free = holding(10, 4, 7, 0);
    // In space 1, taking 3 from 4 leaves 1, below the bound of 2; taking 2 leaves exactly 2 and
    // passes. Success sets failed to -1.
    EXPECT_EQ(0, free.testVirtual(3, 2, failed));
    EXPECT_EQ(1, failed);
    EXPECT_EQ(1, free.testVirtual(2, 2, failed));
    EXPECT_EQ(-1, failed);
    // Used amounts must stay at or below the limit in every space.
    Amount used = holding(1, 5, 2, 1);
    // Space 1 would reach 5 + 3 = 8, above 7. With 7 more, space 0 already fails at 1 + 7 = 8.
    EXPECT_EQ(0, used.testVirtual(3, 7, failed));
    EXPECT_EQ(1, failed);
    EXPECT_EQ(0, used.testVirtual(7, 7, failed));
    EXPECT_EQ(0, failed);
}

TEST_F(ResourceAmountTest, UnsignedRealStopsAtZero) {
    Amount r = holding(0, 0, 0, 1);
    r.setReal(5);
    r.virtuals[2] = 9;
    // Real holds 5, so 5 is all that is taken away, from the spaces too: slot 2 goes from 9 to 4,
    // not to 0.
    r.decreaseReal(9);
    EXPECT_EQ(0ul, r.getReal());
    EXPECT_EQ(0ul, r.getVirtual(0));
    EXPECT_EQ(0ul, r.getVirtual(1));
    EXPECT_EQ(4ul, r.getVirtual(2));
    // The plain amount subtracts in full and wraps.
    ResourceAmount<unsigned long> plain;
    plain.setReal(5, 0);
    plain.decreaseReal(9, 0);
    EXPECT_EQ((unsigned long)-4, plain.getReal());
}

TEST_F(ResourceAmountTest, ResetAndRequirements) {
    Amount r = holding(3, 6, 9, 0);
    r.real = 8;
    r.resetVirtual(0);
    r.resetVirtual(2);
    EXPECT_EQ(8ul, r.getVirtual(0));
    // One argument means from the current space up to that one. The slots are now 8, 6 and 8, so
    // the minimum is still the 6 of slot 1.
    EXPECT_EQ(6ul, r.getVirtual(2));
    r.increaseRequirement(2);
    r.increaseVirtualResourcesByRequirements();
    EXPECT_EQ(10ul, r.getVirtual(0));
    r.setAmountConnotation(1);
    // For a used amount, more resources means less in use: 8 - 2 = 6.
    r.increaseRealResourcesByRequirements();
    EXPECT_EQ(6ul, r.getReal());
    // A requirement below zero counts as none.
    r.resetRequirement();
    r.decreaseRequirement(1);
    EXPECT_EQ(0ul, r.getBoundedAmountRequirement());
    EXPECT_EQ((unsigned long)-1, r.getAmountRequirement());
}

TEST_F(ResourceAmountTest, TextForm) {
    VirtualSpaces* v = virtual_spaces();
    v->count = 2;
    v->last = 1;
    Amount r = holding(8, 6, 0, 1);
    r.real = 8;
    r.requirement = 2;
    EXPECT_STREQ("cVS:0 Real:8 Req:2 V0:8 V1:6", string(r).data());
    // A slot outside the vector reads slot 0.
    v->map[1] = 40;
    EXPECT_STREQ("cVS:0 Real:8 Req:2 V0:8 V40:8", string(r).data());
}

// Runs without the fixture, on the table as it stands by default, with one space.
TEST(ResourceAmountDefault, OneZeroPerSpace) {
    Amount r;
    EXPECT_EQ(1, r.connotation);
    EXPECT_EQ(2, r.virtuals.capacity());
    EXPECT_EQ(3, r.virtuals.increment());
    EXPECT_EQ(0ul, r.getVirtual());
    EXPECT_STREQ("cVS:0 Real:0 Req:0 V0:0", string(r).data());
}

} // namespace
