// The attributed machine list: its fast-path and tagged stream forms, the
// older form for peers below version 200, the update kinds when decoding, and
// the references its associations hold.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/ClusterAttribute.h"
#include "model/Status.h"
#include "support/AttributedList.h"
#include "support/ContextFactory.h"
#include "support/QdStream.h"

namespace {

// A machine of the tests: a name, one int of data, whether it is sent.
class TestMachine : public Context {
  public:
    // Construction and destruction keep alive in step, so a reference that a list fails to give
    // back shows up as a count above 0 in the fixture's TearDown.
    explicit TestMachine(const char* n) : name(n) { alive++; }
    ~TestMachine() override { alive--; }
    int type() const override { return QD_STRING; }

    Element* key() { return Element::allocate_string(name.c_str()); }
    // The name alone decides, not data, so a coded m2 carrying 20 meets a listed m2 that holds 2
    // and updates it.
    int matches(Element* e) {
        string s;
        return e->to_string(s) == name.c_str();
    }
    // A 0 keeps the machine out of the coded list, and out of the count that older peers are sent.
    int routed() { return sent ? 1 : 0; }
    // Codes data and nothing else. The name crosses as the key, from which allocate or locate gets
    // the machine that data is then decoded into.
    int route(QdStream& s) override { return s.route(data); }

    // The new machine has data 0 until route fills it from the stream.
    static TestMachine* allocate(Element* e) {
        string s;
        return new TestMachine(e->to_string(s).data());
    }
    // The machines that exist already; locate hands out a reference.
    static TestMachine* locate(Element* e) {
        string s;
        auto it = known.find(e->to_string(s).data());
        if (it == known.end()) return nullptr;
        // This reference goes to the caller. The list gives it back together with its own, so
        // without it a machine still held elsewhere would lose one reference too many.
        it->second->get_ref("locate");
        return it->second;
    }

    std::string name;
    int data = 0;
    bool sent = true;
    static inline int alive = 0;
    // Plain pointers that hold no reference: a test that fills the map keeps its own reference
    // meanwhile, and clears the map before releasing it.
    static inline std::map<std::string, TestMachine*> known;
};

typedef AttributedList<TestMachine, Status> List;

// No reference is kept here, so the machine ends with the list it is put into. The attribute's
// state repeats data, which lets show reveal whether machine and attribute both arrived.
void add(List& l, const char* name, int data, bool sent = true) {
    TestMachine* m = new TestMachine(name);
    m->data = data;
    m->sent = sent;
    // insert_last points this at the new entry, whose attribute exists by then and can be filled
    // in.
    List::UiLink* link = nullptr;
    l.insert_last(*m, link);
    link->element->attribute->state = data;
}

// "name=data/state ..." of a list.
std::string show(List& l) {
    // Entries are written in list order, so comparing this text checks the order as well as the
    // values.
    std::string out;
    for (List::UiLink* k = l.list.first(); k; k = k->next)
        out += (out.empty() ? "" : " ") + k->element->object->name + "=" +
               std::to_string(k->element->object->data) + "/" +
               std::to_string(k->element->attribute->state);
    return out;
}

class AttributedLists : public ::testing::Test {
  protected:
    // The lists are locals of the test bodies and are gone by now, so each machine must have ended
    // with them.
    void TearDown() override { EXPECT_EQ(0, TestMachine::alive) << "a machine outlived its list"; }
};

// The ints that open a coded empty list, and what follows them.
struct EmptyCase {
    int version;
    std::vector<int> ints;
    // True when the end of the list is a coded string; otherwise a count tells the decoder how
    // many machines follow, and an empty list is its ints alone.
    bool marker;
};

TEST_F(AttributedLists, AnEmptyListByPeerVersion) {
    const EmptyCase cases[] = {
        {212, {1, 0}, true},     // mode, update kind, marker
        {150, {1, 0, 0}, false}, // mode, update kind, count
        {90, {0, 0}, false},     // update kind, count
    };
    for (const EmptyCase& c : cases) {
        // The peer is not passed to the list. It has to exist before the coding starts, and each
        // round replaces it with one of the next version.
        AttributedPeer peer(c.version);
        List l;
        QdMemoryStream s;
        s.routeMode = 1;
        ASSERT_EQ(1, l.routeFastPath(s)) << c.version;
        EXPECT_EQ(1, s.routeMode) << "the route mode is given back";
        s.rewindForDecode();
        for (int expected : c.ints) {
            // Starts at a value no case expects, so a read that leaves v untouched cannot pass for
            // a coded 0.
            int v = -1;
            ASSERT_TRUE(s.route(v));
            EXPECT_EQ(expected, v) << c.version;
        }
        Element* e = nullptr;
        int got = Element::route_decode(s, e);
        if (c.marker) {
            ASSERT_EQ(1, got);
            string t;
            EXPECT_STREQ(ENDOFATTRIBUTEDLIST, e->to_string(t).data());
            e->deallocate();
        } else {
            EXPECT_FALSE(got && e) << "nothing after the ints";
            if (e) e->deallocate();
        }
    }
}

// Route modes 0, 1 and 3 send 0, 1 and 1 whatever the list holds; under 2 the list's own mode goes
// out, here 7, a value none of the others produces.
TEST_F(AttributedLists, TheModeValueFollowsTheRouteMode) {
    const struct {
        int saved;
        int sent;
    } cases[] = {{0, 0}, {1, 1}, {2, 7}, {3, 1}};
    for (const auto& c : cases) {
        List l;
        l.mode = 7;
        QdMemoryStream s;
        s.routeMode = c.saved;
        ASSERT_EQ(1, l.routeFastPath(s));
        EXPECT_EQ(c.saved, s.routeMode);
        s.rewindForDecode();
        int v = -1;
        s.route(v);
        EXPECT_EQ(c.sent, v) << c.saved;
    }
}

TEST_F(AttributedLists, FastPathAndTaggedFormsTravelWhole) {
    for (bool fast : {true, false}) {
        List from;
        add(from, "m1", 11);
        add(from, "m2", 12);
        add(from, "hidden", 13, false);
        QdMemoryStream s;
        ASSERT_EQ(1, fast ? from.routeFastPath(s) : from.route(s));
        s.rewindForDecode();
        List to;
        ASSERT_EQ(1, fast ? to.routeFastPath(s) : to.route(s));
        EXPECT_EQ("m1=11/11 m2=12/12", show(to)) << "a machine not to be sent is not sent";
    }
}

// The count must be 2, not 3: the hidden machine is never written, and a decoder told to expect
// three would read past the end of the list.
TEST_F(AttributedLists, OlderPeersCountOnlyTheMachinesSent) {
    AttributedPeer peer(150);
    List from;
    add(from, "m1", 1);
    add(from, "hidden", 2, false);
    add(from, "m3", 3);
    QdMemoryStream s;
    ASSERT_EQ(1, from.routeFastPath(s));
    s.rewindForDecode();
    int mode, kind, count;
    s.route(mode);
    s.route(kind);
    s.route(count);
    EXPECT_EQ(2, count);
    // The three ints were read by hand, so the stream goes back to its start for the list to
    // decode them itself.
    s.rewindForDecode();
    List to;
    ASSERT_EQ(1, to.routeFastPath(s));
    EXPECT_EQ("m1=1/1 m3=3/3", show(to));
}

// A list of m1, m2, m3 is met by a coded list of m2 and m9 under each kind.
TEST_F(AttributedLists, UpdateKinds) {
    // Kind 0 replaces the receiver's list, kind 1 updates what matches and adds the rest, kind 2
    // updates what matches and drops the rest. So m2 goes from 2 to 20 under each, while m9 is
    // missing under kind 2.
    const struct {
        int kind;
        const char* result;
    } cases[] = {
        {0, "m2=20/20 m9=90/90"},
        {1, "m1=1/1 m2=20/20 m3=3/3 m9=90/90"},
        {2, "m1=1/1 m2=20/20 m3=3/3"},
    };
    for (bool fast : {true, false})
        for (const auto& c : cases) {
            List from;
            add(from, "m2", 20);
            add(from, "m9", 90);
            QdMemoryStream s;
            s.updateKind = c.kind;
            ASSERT_EQ(1, fast ? from.routeFastPath(s) : from.route(s));
            // Written right behind the list. If the decoder skipped m9 under kind 2 without
            // reading its data, the next int read would not be 4242.
            int trailer = 4242;
            s.route(trailer);
            s.rewindForDecode();
            List to;
            add(to, "m1", 1);
            add(to, "m2", 2);
            add(to, "m3", 3);
            ASSERT_EQ(1, fast ? to.routeFastPath(s) : to.route(s)) << c.kind;
            EXPECT_EQ(c.result, show(to)) << "kind " << c.kind << (fast ? " fast" : " tagged");
            int after = 0;
            ASSERT_TRUE(s.route(after));
            EXPECT_EQ(4242, after) << "a dropped machine's data is consumed";
        }
}

TEST_F(AttributedLists, LookedUpMachinesAndUnknownKeys) {
    TestMachine* known = new TestMachine("m1");
    // The test's own reference keeps the machine alive after the list has let go, so that its
    // count can still be read.
    known->get_ref("test");
    TestMachine::known["m1"] = known;
    List from;
    from.mode = 1; // the receiver is to look machines up
    add(from, "m1", 5);
    // Not in the known map, so locate answers nullptr and decoding stops at this entry, after m1
    // has been taken in.
    add(from, "nowhere", 6);
    QdMemoryStream s;
    s.routeMode = 2; // the list's own mode is sent
    ASSERT_EQ(1, from.routeFastPath(s));
    s.rewindForDecode();
    {
        List to;
        EXPECT_EQ(0, to.routeFastPath(s)) << "a key that names no machine ends the decoding";
        EXPECT_EQ(1, to.list.count()) << "what came before it stays";
        EXPECT_EQ(known, to.list.first()->element->object);
        EXPECT_EQ(5, known->data);
    }
    // Read after the inner block, because the list releases its references when it ends. The m1 in
    // from is a separate object and does not count here.
    EXPECT_EQ(1, known->display_ref()) << "the list gave back both references it had";
    TestMachine::known.clear();
    known->rel_ref("test");
}

TEST_F(AttributedLists, ModeThroughItsSpecification) {
    List l;
    EXPECT_EQ(1, l.insert(QD_ATTRIBUTED_MODE, Element::allocate_int(3)));
    EXPECT_EQ(3, l.mode);
    Element* e = l.fetch(QD_ATTRIBUTED_MODE);
    ASSERT_NE(nullptr, e);
    int v = 0;
    e->to_int(v);
    EXPECT_EQ(3, v);
    // fetch hands out an element that the caller has to deallocate.
    e->deallocate();
    EXPECT_EQ(nullptr, l.fetch(QD_ATTRIBUTED_ENTRIES));
}

TEST_F(AttributedLists, ClusterAttributesAreMadeByTheirKind) {
    // Must come before the decoding, which has just a type code to go by and needs this entry to
    // create the object.
    context_factory()->add_context_allocator(QD_CLUSTER_ATTRIBUTE, QdClusterAttribute::createNew);
    QdClusterAttribute* a = new QdClusterAttribute;
    a->get_ref("test");
    EXPECT_EQ(1, a->machines.mode) << "cluster machines are looked up";
    Element* e = a;
    QdMemoryStream s;
    ASSERT_EQ(1, Element::route_element(s, e));
    // Ends the original. The coded form in the stream does not depend on it, so the decoded object
    // has to be a new one.
    a->rel_ref("test");
    s.rewindForDecode();
    Element* d = nullptr;
    ASSERT_EQ(1, Element::route_decode(s, d));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(QD_CLUSTER_ATTRIBUTE, d->type());
    // Taking a reference and giving it back ends the decoded object.
    static_cast<Context*>(d)->get_ref("test");
    static_cast<Context*>(d)->rel_ref("test");
}

} // namespace
