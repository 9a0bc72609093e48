// The dispatch rules over a fixture of machines and steps: priorities,
// machine order, class slots, class and user limits, consumable and
// floating resources, and the reasons a waiting step is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Step.h"
#include "negotiator/Scheduler.h"
#include "support/Expression.h"

namespace {

// Checks the scheduler and its expressions against small clusters built in memory. Most dispatch
// rules are rows of one table: each row holds machines, steps and cluster limits, with the starts
// and the waiting note it must give. A row passes through set_up, which books the running steps
// and then sets the priorities, before qd_schedule makes a plan whose pairs and notes refer to
// steps and machines by index. The same rows, with and without extra steps, also compare a full
// cycle with one that leaves some notes for later. The remaining tests set priorities directly, to
// check their exact values, the estimate for a waiting step and the evaluation of expressions.
const unsigned long MB = 1ul << 20;

// Each machine offers 4 CPUs and 1024 mb, the amounts that the resource cases do their sums with.
// The classes text is read in pairs of a letter and one digit, so a class gets at most 9 slots,
// and a last character without a partner is dropped. With a null classes the flag and the class
// slots stay as constructed, and the cases then expect steps of class a and of class b to fit.
SchedMachine machine(const char* name, int slots, const char* classes = nullptr) {
    SchedMachine m;
    m.name = name;
    m.slots = slots;
    m.resources["ConsumableCpus"] = 4;
    m.resources["ConsumableMemory"] = 1024 * MB;
    if (classes) {
        m.classesConfigured = true;
        // "a2b1": class a 2 slots, class b 1 slot.
        for (const char* p = classes; p[0] && p[1]; p += 2)
            m.classSlots[std::string(1, p[0])] = p[1] - '0';
    }
    return m;
}

// The defaults make steps differ by id alone, so a case spells out just what it tests. A smaller
// queued means an earlier submission: under the default priority 100 runs before 200. All steps
// start in group g.
SchedStep step(const char* id, const char* user = "u", const char* cls = "a", int prio = 50,
               long queued = 100) {
    SchedStep s;
    s.id = id;
    s.user = user;
    s.group = "g";
    s.cls = cls;
    s.userPrio = prio;
    s.queued = queued;
    return s;
}

// "step>machine" for each start of the plan, in order.
std::vector<std::string> starts(const SchedPlan& p, const std::vector<SchedMachine>& m,
                                const std::vector<SchedStep>& s) {
    // Each pair is a step index and a machine index, so both vectors must still be in the order
    // the cycle saw. A parallel step has one pair for each machine it takes.
    std::vector<std::string> out;
    for (auto [i, j] : p.starts)
        out.push_back(s[i].id + ">" + m[j].name);
    return out;
}

// The rows fill this by position, so a new member belongs at the end, with a default, or the
// existing rows shift. Rows may stop after want, which leaves waiting null and the note unchecked.
struct Case {
    const char* name;
    std::vector<SchedMachine> machines;
    std::vector<SchedStep> steps;
    SchedCluster cluster;
    const char* sysprio; // "" for the default
    std::vector<std::string> want;
    // A step that waits, with a piece of its message and its reason bits.
    const char* waiting = nullptr;
    // Null skips the search for a piece of text, but the message must still not be empty.
    const char* says = nullptr;
    // Compared for equality with the note's bits, so 0 demands that no reason bit is set; it does
    // not mean unchecked.
    unsigned reasons = 0;
};

// A limit of -1 means no limit, which lets a case restrict one user while the class itself stays
// open. The user's entry is made only when a user is named.
SchedCluster with_class(const char* cls, long maxjobs, const char* user = nullptr,
                        long user_max = -1) {
    SchedCluster c;
    c.classes[cls].maxjobs = maxjobs;
    if (user) c.classes[cls].userMaxjobs[user] = user_max;
    return c;
}

// Names the resources that the cycle must count. A need for a resource left out of this set does
// not hold a step back, as the case with 30 CPUs on a machine of 4 shows.
SchedCluster by_resources(std::initializer_list<const char*> names) {
    SchedCluster c;
    for (const char* n : names)
        c.scheduleBy[n] = 1;
    return c;
}

// Takes the step by value and returns the changed copy, so calls can be nested inside a row.
// Memory amounts are given in bytes, hence the MB factor, while the messages show them in mb.
SchedStep needing(SchedStep s, const char* res, unsigned long amount) {
    s.needs[res] = amount;
    return s;
}

// Only marks the step. Its slot and its place in the running counts are booked later by set_up, or
// by hand in a test that does not call it.
SchedStep running(SchedStep s) {
    s.idle = false;
    return s;
}

std::vector<Case> cases() {
    std::vector<Case> v;
    // The later submission is listed first, so a cycle that simply followed the order of the
    // vector would fail.
    v.push_back({"first come first served by default",
                 {machine("m1", 1)},
                 {step("late", "u", "a", 50, 200), step("early", "v", "a", 50, 100)},
                 {},
                 "",
                 {"early>m1"},
                 "late",
                 "free slot",
                 0});
    // Both steps belong to one user, and the one with priority 90 wins although it was queued 100
    // later.
    v.push_back({"a user's higher user priority goes first",
                 {machine("m1", 1)},
                 {step("p10", "u", "a", 10, 100), step("p90", "u", "a", 90, 200)},
                 {},
                 "",
                 {"p90>m1"},
                 "p10",
                 nullptr,
                 0});
    // By the expression b1 gets 10 * 100 - 300 = 700, while a1, whose class has no priority set,
    // gets 0 - 100 = -100. By queue time alone a1 would have gone first.
    v.push_back({"SYSPRIO over the class priority",
                 {machine("m1", 1)},
                 {step("a1", "u", "a"), step("b1", "v", "b", 50, 300)},
                 [] {
                     SchedCluster c;
                     c.classPriority["b"] = 10;
                     return c;
                 }(),
                 "ClassSysprio * 100 - QDate",
                 {"b1>m1"}});
    // The favored step has the worst of everything else, user priority 0 and the latest queue
    // time, so nothing but the flag can put it ahead.
    v.push_back({"favored before every priority",
                 {machine("m1", 1)},
                 {step("hi", "u", "a", 100, 1),
                  [] {
                      SchedStep s = step("fav", "v", "a", 0, 999);
                      s.favored = true;
                      return s;
                  }()},
                 {},
                 "",
                 {"fav>m1"}});
    // big has 3 free slots against 1, and after s1 it still has 2, so it wins for s2 as well. It
    // is listed second so that the order of the vector cannot give the result.
    v.push_back({"machines in MACHPRIO order: the most free slots by default",
                 {machine("small", 1), machine("big", 3)},
                 {step("s1"), step("s2")},
                 {},
                 "",
                 {"s1>big", "s2>big"}});
    // After a1 the machine has 3 of its 4 slots free, yet a2 waits because class a had one slot.
    // b1, queued last, still starts: a step that waits does not block those behind it.
    v.push_back({"class slots: one short slot runs one short step",
                 {machine("m1", 4, "a1b3")},
                 {step("a1"), step("a2", "u", "a", 50, 200), step("b1", "u", "b", 50, 300)},
                 {},
                 "",
                 {"a1>m1", "b1>m1"},
                 "a2",
                 "free slot of class a",
                 0});
    v.push_back({"a machine without the class takes none of its steps",
                 {machine("m1", 4, "b2")},
                 {step("a1")},
                 {},
                 "",
                 {},
                 "a1",
                 "free slot of class a",
                 0});
    // r1 is booked on m1 by set_up and uses up the limit of 1 before the cycle begins. It also
    // leaves m1 with 3 free slots against 4 on m2, which is why b1 goes to m2.
    v.push_back({"class maxjobs counts running steps",
                 {machine("m1", 4), machine("m2", 4)},
                 {running(step("r1")), step("a1"), step("b1", "u", "b")},
                 with_class("a", 1),
                 "",
                 {"b1>m2"},
                 "a1",
                 "maxjobs limit of 1",
                 Step::REASON_CLASS_MAX_RUNNING});
    // Nothing runs beforehand, so the limit can be reached only if the start of a1 is counted
    // before a2 is looked at.
    v.push_back({"class maxjobs counts the starts of the cycle",
                 {machine("m1", 4)},
                 {step("a1"), step("a2", "u", "a", 50, 200)},
                 with_class("a", 1),
                 "",
                 {"a1>m1"},
                 "a2",
                 "Class a",
                 Step::REASON_CLASS_MAX_RUNNING});
    // The class itself has -1, no limit, so bob2 is stopped by bob's own entry and amy1 passes
    // behind it.
    v.push_back({"a user's limit in the class leaves others free",
                 {machine("m1", 4)},
                 {step("bob1", "bob"), step("bob2", "bob", "a", 50, 200),
                  step("amy1", "amy", "a", 50, 300)},
                 with_class("a", -1, "bob", 1),
                 "",
                 {"bob1>m1", "amy1>m1"},
                 "bob2",
                 "User bob",
                 Step::REASON_USER_CLASS_MAX_RUNNING});
    // The running step is of class a and the waiting one of class b, so the count has to be kept
    // per user and not per class.
    v.push_back({"a user's maxjobs holds the user's steps in every class",
                 {machine("m1", 4)},
                 {running(step("r1", "bob")), step("bob1", "bob", "b"), step("amy1", "amy")},
                 [] {
                     SchedCluster c;
                     c.userMaxjobs["bob"] = 1;
                     return c;
                 }(),
                 "",
                 {"amy1>m1"},
                 "bob1",
                 "User bob has reached the maxjobs limit of 1",
                 Step::REASON_USER_MAX_RUNNING});
    // amy owns both g2 and other, but only g2 is in group g. That other starts shows that the
    // group, not the user, is what holds g2.
    v.push_back({"a group's maxjobs holds the group's steps",
                 {machine("m1", 4)},
                 {step("g1", "bob"), step("g2", "amy", "a", 50, 200),
                  [] {
                      SchedStep s = step("other", "amy", "a", 50, 300);
                      s.group = "h";
                      return s;
                  }()},
                 [] {
                     SchedCluster c;
                     c.groupMaxjobs["g"] = 1;
                     return c;
                 }(),
                 "",
                 {"g1>m1", "other>m1"},
                 "g2",
                 "Group g has reached the maxjobs limit of 1",
                 Step::REASON_GROUP_MAX_RUNNING});
    // big asks for twice the memory of the machine and can fit at no time, so the note names the
    // most that is free, 1024 mb. small needs 512 mb and goes ahead of it.
    v.push_back({"resources that do not fit wait; a smaller step passes",
                 {machine("m1", 4)},
                 {needing(step("big"), "ConsumableMemory", 2048 * MB),
                  needing(step("small", "u", "a", 50, 200), "ConsumableMemory", 512 * MB)},
                 by_resources({"ConsumableMemory"}),
                 "",
                 {"small>m1"},
                 "big",
                 "ConsumableMemory 2048 mb asked, 1024 mb free at most",
                 0});
    // c1 takes 3 of the 4 CPUs when it starts, which leaves the 1 that the note of c2 reports,
    // though 3 slots are still free.
    v.push_back({"resources are counted as the cycle starts steps",
                 {machine("m1", 4)},
                 {needing(step("c1"), "ConsumableCpus", 3),
                  needing(step("c2", "u", "a", 50, 200), "ConsumableCpus", 3)},
                 by_resources({"ConsumableCpus"}),
                 "",
                 {"c1>m1"},
                 "c2",
                 "ConsumableCpus 3 asked, 1 free at most",
                 0});
    // The cluster is default-constructed and schedules by no resource, so asking for 30 CPUs on a
    // machine with 4 does not matter.
    v.push_back({"resources not scheduled by are not counted",
                 {machine("m1", 4)},
                 {needing(step("c1"), "ConsumableCpus", 30)},
                 {},
                 "",
                 {"c1>m1"}});
    // A resource that is missing from the machine counts as 0 free, not as unlimited.
    v.push_back({"a resource the machine lacks does not fit",
                 {machine("m1", 4)},
                 {needing(step("g1"), "gpu", 1)},
                 by_resources({"gpu"}),
                 "",
                 {},
                 "g1",
                 "gpu 1 asked, 0 free",
                 0});
    // The amount belongs to the cluster and not to a machine: m2 has a free slot when l2 waits,
    // but l1 holds the single licence.
    v.push_back(
        {"a floating resource of 1: one step at a time in the cluster",
         {machine("m1", 1), machine("m2", 1)},
         {needing(step("l1"), "licence", 1), needing(step("l2", "u", "a", 50, 200), "licence", 1)},
         [] {
             SchedCluster c = by_resources({"licence"});
             c.floating["licence"] = 1;
             return c;
         }(),
         "",
         {"l1>m1"},
         "l2",
         "Floating resource licence: 1 asked, 0 of 1 free",
         0});
    v.push_back({"a dependency not met waits with its reason",
                 {machine("m1", 1)},
                 {[] {
                     SchedStep s = step("d1");
                     s.dependencyWaits = true;
                     return s;
                 }()},
                 {},
                 "",
                 {},
                 "d1",
                 "dependency",
                 Step::REASON_DEPENDENCY});
    // waitsForReservation holds the step back although m1 is free. It is a different field from
    // reservation, which the next cases use to tie a step to machines.
    v.push_back({"a step bound to a reservation that is not active waits",
                 {machine("m1", 1)},
                 {[] {
                     SchedStep s = step("r1");
                     s.waitsForReservation = "h.3.r";
                     return s;
                 }()},
                 {},
                 "",
                 {},
                 "r1",
                 "reservation h.3.r",
                 0});
    // set_up reserves the machine named held for h.1.r. It keeps 3 free slots after bound starts,
    // yet free2 waits, since the one slot outside the reservation went to free1.
    v.push_back({"a reserved machine takes only the steps of its reservation",
                 {machine("held", 4), machine("open", 1)},
                 {[] {
                      SchedStep s = step("bound");
                      s.reservation = "h.1.r";
                      return s;
                  }(),
                  step("free1", "u", "a", 50, 200), step("free2", "u", "a", 50, 300)},
                 {},
                 "",
                 {"bound>held", "free1>open"},
                 "free2",
                 "reservations hold the others",
                 0});
    // r1 fills the single slot of held, the first machine. The 4 slots of open do not help,
    // because a bound step may not leave its reservation.
    v.push_back({"a bound step waits for a slot of its reservation",
                 {machine("held", 1), machine("open", 4)},
                 {running(step("r1")),
                  [] {
                      SchedStep s = step("bound");
                      s.reservation = "h.1.r";
                      return s;
                  }()},
                 {},
                 "",
                 {},
                 "bound",
                 "No machine of reservation h.1.r has a free slot.",
                 0});
    // bound2 takes one of the two shared slots and free1 the other, so free2 moves on to open. The
    // step other is bound to h.1.r, which has no machine here, and sharing does not let it in
    // although it comes before free1.
    v.push_back({"a shared reservation leaves its free slots to unbound steps only",
                 {machine("shared", 2), machine("open", 1)},
                 {[] {
                      SchedStep s = step("bound2", "u", "a", 50, 100);
                      s.reservation = "h.2.r";
                      return s;
                  }(),
                  [] {
                      SchedStep s = step("other", "u", "a", 50, 150);
                      s.reservation = "h.1.r";
                      return s;
                  }(),
                  step("free1", "u", "a", 50, 200), step("free2", "u", "a", 50, 300)},
                 {},
                 "",
                 {"bound2>shared", "free1>shared", "free2>open"},
                 "other",
                 "No machine of reservation h.1.r has a free slot.",
                 0});
    // Sharing works one way: free1 could have used a free slot of shared, but bound2 may not use
    // open when shared is full.
    v.push_back({"a step bound to a shared reservation stays on its machines",
                 {machine("shared", 1), machine("open", 4)},
                 {running(step("r1")), step("free1", "u", "a", 50, 100),
                  [] {
                      SchedStep s = step("bound2", "u", "a", 50, 200);
                      s.reservation = "h.2.r";
                      return s;
                  }()},
                 {},
                 "",
                 {"free1>open"},
                 "bound2",
                 "No machine of reservation h.2.r has a free slot.",
                 0});
    v.push_back({"every slot filled: the rest wait for a free slot",
                 {machine("m1", 1)},
                 {running(step("r1")), step("w1")},
                 {},
                 "",
                 {},
                 "w1",
                 "No machine that takes steps has a free slot.",
                 0});
    // A pack of 0 leaves the step to be sized by its minimum and maximum of machines alone.
    auto parallel = [](const char* id, int min, int max, int pack = 0, long queued = 100) {
        SchedStep s = step(id, "u", "a", 50, queued);
        s.machinesMin = min;
        s.machinesMax = max;
        s.tasksToPack = pack;
        return s;
    };
    // Sets the machine's CPU count, which packing goes by. It is separate from the ConsumableCpus
    // resource that machine() fills in.
    auto cpus = [](SchedMachine m, int n) {
        m.cpus = n;
        return m;
    };
    // Four machines are free but p stops at 3, with one start for each. m1 leads with its 2 slots
    // and keeps one, which s1 then takes.
    v.push_back({"a parallel step takes as many machines as fit up to its maximum",
                 {machine("m1", 2), machine("m2", 1), machine("m3", 1), machine("m4", 1)},
                 {parallel("p", 2, 3), step("s1", "u", "a", 50, 200)},
                 {},
                 "",
                 {"p>m1", "p>m2", "p>m3", "s1>m1"}});
    // p needs 3 machines and finds 2. It must take none of them rather than hold a part, or s1
    // could not start on m1 in the same cycle.
    v.push_back({"a parallel step that finds fewer than its minimum waits; the machines stay free",
                 {machine("m1", 1), machine("m2", 1)},
                 {parallel("p", 3, 3), step("s1", "u", "a", 50, 200)},
                 {},
                 "",
                 {"s1>m1"},
                 "p",
                 "needs more machines than the 2 free for it",
                 0});
    // The minimum is met exactly, and each machine taken costs a slot, so s1 finds both machines
    // full.
    v.push_back({"the machines a parallel step takes are full for the steps after it",
                 {machine("m1", 1), machine("m2", 1)},
                 {parallel("p", 2, 2), step("s1", "u", "a", 50, 200)},
                 {},
                 "",
                 {"p>m1", "p>m2"},
                 "s1",
                 "free slot",
                 0});
    // Three tasks on machines of 2 CPUs need two machines: m1 holds two tasks and m2 the third. m3
    // stays unused although the maximum would allow 5.
    v.push_back({"tasks packed by CPUs take machines until their CPUs hold them",
                 {cpus(machine("m1", 1), 2), cpus(machine("m2", 1), 2), cpus(machine("m3", 1), 2)},
                 {parallel("p", 1, 5, 3)},
                 {},
                 "",
                 {"p>m1", "p>m2"}});
    return v;
}

// The fixture's running steps hold the first machine; a machine named
// "held" is held by the reservation h.1.r, one named "shared" by the shared
// reservation h.2.r. The priorities are set.
void set_up(Case& c) {
    std::string err;
    // Without a text nothing is parsed: err stays empty and a default-constructed expression asks
    // for the built-in priority. The function returns void because ASSERT_EQ needs that of the
    // function it stands in.
    QdExpression sys = *c.sysprio ? QdExpression::parse(c.sysprio, err) : QdExpression();
    ASSERT_EQ(err, "");
    for (SchedStep& s : c.steps)
        if (!s.idle) {
            // A running step must appear in the slots of the machine and in the class, user and
            // group counts, as each limit reads its own count. Since the first machine takes the
            // step, a case with running steps needs at least one machine with room for them. The
            // resources a step needs are not booked here.
            c.machines[0].used++;
            c.machines[0].classUsed[s.cls]++;
            c.cluster.classes[s.cls].running++;
            c.cluster.classes[s.cls].userRunning[s.user]++;
            c.cluster.userRunning[s.user]++;
            c.cluster.groupRunning[s.group]++;
        }
    for (SchedMachine& m : c.machines) {
        if (m.name == "held") m.reservedFor = "h.1.r";
        if (m.name == "shared") {
            m.reservedFor = "h.2.r";
            m.reservedShared = true;
        }
    }
    // Priorities come after the bookings and the reservations. The default machine priority goes
    // by free slots, so setting it earlier would rank a machine as if its running steps were not
    // there.
    qd_set_system_priorities(c.steps, c.cluster, sys);
    qd_set_machine_priorities(c.machines, QdExpression());
}

TEST(Scheduler, DispatchRules) {
    // A copy for each row, since set_up changes the machines, the steps and the cluster.
    for (Case c : cases()) {
        SCOPED_TRACE(c.name);
        set_up(c);
        SchedPlan p = qd_schedule(c.machines, c.steps, c.cluster);
        EXPECT_EQ(starts(p, c.machines, c.steps), c.want);
        if (!c.waiting) continue;
        // Guards the table itself: without it a mistyped waiting id would match no step and the
        // row would pass with its note unchecked.
        bool found = false;
        for (size_t i = 0; i < c.steps.size(); i++) {
            // The notes run parallel to the steps, so the index of the step is also that of its
            // note.
            if (c.steps[i].id != c.waiting) continue;
            found = true;
            if (c.says) {
                EXPECT_NE(p.notes[i].message.find(c.says), std::string::npos) << p.notes[i].message;
            }
            EXPECT_FALSE(p.notes[i].message.empty());
            EXPECT_EQ(p.notes[i].reasons, c.reasons);
        }
        EXPECT_TRUE(found);
    }
}

// A cycle that leaves the notes of the steps it does not reach makes the
// same starts, and those notes, made later, are the ones a cycle that
// writes every note gives: each case, and each with three more of each of
// its waiting steps, so that some are not reached.
TEST(Scheduler, NotesOfStepsNotReachedAreTheSameMadeLater) {
    std::vector<Case> all = cases();
    for (Case c : cases()) {
        // The copies are gathered apart, since growing c.steps while looping over it would
        // invalidate the loop's iterators. All idle steps are copied, also those that will start;
        // running ones are not, so the bookings stay as they were.
        std::vector<SchedStep> more;
        for (const SchedStep& s : c.steps)
            for (int k = 0; c.steps.size() && s.idle && k < 3; k++) {
                more.push_back(s);
                // The suffix keeps the ids distinct: a step d1 gains d1+0, d1+1 and d1+2.
                more.back().id += "+" + std::to_string(k);
            }
        c.steps.insert(c.steps.end(), more.begin(), more.end());
        // The extra steps may change what starts, so want and waiting are not consulted in this
        // test; the two cycles are compared with each other instead.
        all.push_back(c);
    }
    size_t unreached = 0;
    for (Case c : all) {
        SCOPED_TRACE(c.name);
        set_up(c);
        // Copied after set_up but before the first cycle, so both cycles begin from the same state
        // whatever a cycle does to its arguments.
        Case later = c;
        SchedPlan whole = qd_schedule(c.machines, c.steps, c.cluster);
        SchedPlan reached = qd_schedule_reached(later.machines, later.steps, later.cluster);
        EXPECT_TRUE(whole.unreached.empty());
        EXPECT_EQ(starts(whole, c.machines, c.steps), starts(reached, later.machines, later.steps));
        // The flags are indexed by step below, so a wrong size has to end the test here. The full
        // cycle, in contrast, leaves this vector empty.
        ASSERT_EQ(reached.unreached.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(c.steps[i].id);
            SchedNote n = reached.notes[i];
            if (reached.unreached[i]) {
                unreached++;
                EXPECT_TRUE(n.message.empty());
                // The note is made from the step and the cluster as the cycle left them, with
                // neither the machines nor the plan at hand. It has to match in text, reason bits
                // and estimate.
                n = qd_unreached_note(later.steps[i], later.cluster);
            }
            EXPECT_EQ(whole.notes[i].message, n.message);
            EXPECT_EQ(whole.notes[i].reasons, n.reasons);
            EXPECT_EQ(whole.notes[i].estimate, n.estimate);
            EXPECT_EQ(whole.notes[i].estimateValid, n.estimateValid);
        }
    }
    // Without this the test could pass while comparing nothing but notes written during the cycle.
    EXPECT_GT(unreached, 0u) << "the fixture reaches every step";
}

TEST(Scheduler, QueueSystemPriorityFollowsUserPriority) {
    // The user's two steps swap their system priorities, so that the
    // listing's order (by q_sysprio) is the order in which they run.
    std::vector<SchedStep> s = {step("old10", "u", "a", 10, 100), step("new90", "u", "a", 90, 200),
                                step("other", "v", "a", 50, 150)};
    // The default priority is minus the queue time, so old10 gets -100 and new90 -200. Exchanging
    // those two values lets new90 run first, while the other user's -150 stays between them: u
    // gains no place over v. The run order is new90, other, old10.
    qd_set_system_priorities(s, SchedCluster(), QdExpression());
    EXPECT_EQ(s[0].sysprio, -100);
    EXPECT_EQ(s[1].sysprio, -200);
    EXPECT_EQ(s[0].qSysprio, -200);
    EXPECT_EQ(s[1].qSysprio, -100);
    EXPECT_EQ(s[2].qSysprio, -150);
    EXPECT_TRUE(qd_schedules_before(s[1], s[2]));
    EXPECT_TRUE(qd_schedules_before(s[2], s[0]));
    // Submitted in the same second: the higher user priority stays ahead.
    s = {step("p10", "u", "a", 10, 100), step("p90", "u", "a", 90, 100)};
    qd_set_system_priorities(s, SchedCluster(), QdExpression());
    // Both steps have a sysprio of -100, so a mere exchange would leave them equal. The comparison
    // is strict because the listing needs distinct values to show the order.
    EXPECT_GT(s[1].qSysprio, s[0].qSysprio);
    EXPECT_TRUE(qd_schedules_before(s[1], s[0]));
}

TEST(Scheduler, SysprioComponentsAndCounts) {
    // Each component has its own power of ten in the expression, so a wrong digit in the result
    // tells which one is off.
    SchedCluster c;
    c.userPriority["u"] = 3;
    c.groupPriority["g"] = 5;
    c.classPriority["a"] = 7;
    std::vector<SchedStep> s = {step("x", "u"), running(step("y", "u"))};
    std::string err;
    QdExpression e = QdExpression::parse(
        "UserSysprio * 1000 + GroupSysprio * 100 + ClassSysprio * 10 + UserRunningJobs", err);
    ASSERT_EQ(err, "");
    qd_set_system_priorities(s, c, e);
    EXPECT_EQ(s[0].userSysprio, 3);
    EXPECT_EQ(s[0].groupSysprio, 5);
    EXPECT_EQ(s[0].classSysprio, 7);
    // 3 * 1000 + 5 * 100 + 7 * 10 + 1. The last 1 is the running step y of the same user, counted
    // from the steps themselves, as this test leaves the cluster's running counts alone.
    EXPECT_EQ(s[0].sysprio, 3571);
    // Beyond 32 bits the priority is held at the bound.
    e = QdExpression::parse("QDate * 100000000", err);
    qd_set_system_priorities(s, c, e);
    // A queue time of 100 gives 10000000000, far above the largest signed 32-bit value; wrapping
    // instead of holding could turn a high priority into a low one.
    EXPECT_EQ(s[0].sysprio, 2147483647);
}

TEST(Scheduler, MachprioOrdersMachines) {
    std::vector<SchedMachine> m = {machine("slow", 2), machine("fast", 2)};
    m[0].speed = 1;
    m[1].speed = 3;
    m[0].loadAvg = m[1].loadAvg = 0.5;
    std::string err;
    QdExpression e = QdExpression::parse("Speed * 10 - LoadAvg + ConsumableCpus", err);
    ASSERT_EQ(err, "");
    qd_set_machine_priorities(m, e);
    // 1 * 10 - 0.5 + 4, where the 4 is the ConsumableCpus of the fixture machine; the fast one
    // gets 3 * 10 - 0.5 + 4 = 33.5. Equal slots keep free slots from deciding, and fast is listed
    // second.
    EXPECT_DOUBLE_EQ(m[0].machprio, 13.5);
    EXPECT_DOUBLE_EQ(m[1].machprio, 33.5);
    std::vector<SchedStep> s = {step("s")};
    SchedCluster c;
    qd_set_system_priorities(s, c, QdExpression());
    SchedPlan p = qd_schedule(m, s, c);
    EXPECT_EQ(starts(p, m, s), std::vector<std::string>{"s>fast"});
}

TEST(Scheduler, TopDogEstimate) {
    // The first step that waits for a machine is told when the soonest
    // running step ends; the next is not.
    std::vector<SchedMachine> m = {machine("m1", 1)};
    SchedCluster c;
    c.now = 1000;
    SchedStep r = running(step("r"));
    r.endsBy = 4600;
    SchedStep later = running(step("r2"));
    later.endsBy = 9000;
    std::vector<SchedStep> s = {r, later, step("top", "u", "a", 50, 10), step("next", "v")};
    // set_up is not used here, so the slot is marked as taken by hand. One is enough to fill m1,
    // although two running steps are listed for the sake of their end times.
    m[0].used = 1;
    qd_set_system_priorities(s, c, QdExpression());
    SchedPlan p = qd_schedule(m, s, c);
    EXPECT_TRUE(p.starts.empty());
    EXPECT_EQ(p.notes[2].estimateValid, 1);
    // The earlier of 4600 and 9000, given as a point in time and not as the 3600 left from now.
    // top has the lower queue time of the two waiting steps, so the estimate is its own.
    EXPECT_EQ(p.notes[2].estimate, 4600);
    EXPECT_EQ(p.notes[3].estimateValid, 0);
}

TEST(Expression, Evaluation) {
    QdValueContext ctx;
    // The name is set in upper case and used in lower case below, so lookup must ignore case. The
    // long matters too: a / 2 is an integer division giving 3, while a * f with a double gives
    // 3.5.
    ctx.set("A", 7L);
    ctx.set("F", 0.5);
    Vector<Context*> cs(1, 1);
    cs.insert(&ctx);
    struct {
        const char* text;
        double want;
    } table[] = {
        {"1 + 2 * 3", 7},  {"(1 + 2) * 3", 9},     {"a / 2", 3},        {"a * f", 3.5},
        {"-a + 10", 3},    {"a > 5 && a <= 7", 1}, {"a == 6 || !0", 1}, {"a != 7", 0},
        {"10 - 3 - 2", 5}, {"a >= 8", 0},          {"- -a", 7},
    };
    // 10 - 3 - 2 must group from the left, as the other way gives 9. The fallback of -999 is no
    // row's result, so an expression without a value cannot pass unnoticed.
    for (auto& t : table) {
        std::string err;
        QdExpression e = QdExpression::parse(t.text, err);
        ASSERT_FALSE(e.empty()) << t.text << ": " << err;
        EXPECT_DOUBLE_EQ(e.value(cs, -999), t.want) << t.text;
    }
    std::string err;
    // Unknown names and division by zero have no value.
    EXPECT_DOUBLE_EQ(QdExpression::parse("nosuch + 1", err).value(cs, -1), -1);
    // The fallback stands for the whole expression and not for the part that failed: put in place
    // of nosuch above, -1 would have given 0.
    EXPECT_DOUBLE_EQ(QdExpression::parse("a / 0", err).value(cs, -1), -1);
    for (const char* bad : {"1 +", "(a", "a b", "3 $ 4", ""}) {
        // A failed parse shows in two ways, an empty expression and a text in err, and callers may
        // test either one.
        EXPECT_TRUE(QdExpression::parse(bad, err).empty()) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

} // namespace
