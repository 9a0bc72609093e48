// The class library's string, vectors with their stream form, and list.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/Element.h"
#include "support/Printer.h"
#include "support/QdStream.h"
#include "support/String.h"
#include "support/UiList.h"
#include "support/Vector.h"

// Scalar allocations are counted while armed, so that a test can see which
// objects a destructor frees.
static bool counting = false;
// This is a net count that is not reset, and freeing an object allocated before arming lowers it.
// Tests must therefore compare two readings taken while armed.
static long live_objects = 0;

// Out of line, so that the compiler does not pair these with the library's
// array allocations.
__attribute__((noinline)) void* operator new(std::size_t n) {
    // malloc(0) may return null without having failed. Asking for at least one byte makes null
    // mean out of memory.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    if (counting) live_objects++;
    return p;
}
// Memory from the malloc-based operator new must go back through free. Deleting null is legal and
// must not change the count.
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p && counting) live_objects--;
    std::free(p);
}
// Compilers may call this sized form instead of the plain one, so it has to count in the same way
// or the balance would drift.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    if (p && counting) live_objects--;
    std::free(p);
}

namespace {

std::string text(const string& s) {
    return s.data();
}

// The text is held inline when its address lies within the bytes of the string object itself.
bool inside(const string& s) {
    const char* b = reinterpret_cast<const char*>(&s);
    return s.data() >= b && s.data() < b + sizeof s;
}

// --- string ---------------------------------------------------------------

TEST(String, InlineUpTo23CharactersHeapFrom24) {
    struct Case {
        int length;
        bool inline_buffer;
    } cases[] = {{0, true}, {1, true}, {23, true}, {24, false}, {100, false}};
    for (const Case& c : cases) {
        std::string t((size_t)c.length, 'x');
        string s(t.c_str());
        EXPECT_EQ(inside(s), c.inline_buffer) << c.length;
        // Address and capacity must agree on where the text is: up to 23 means inline, more means
        // heap.
        EXPECT_EQ(c.inline_buffer, s.capacity() <= 23) << c.length;
        EXPECT_GE(s.capacity(), c.length);
        EXPECT_EQ(text(s), t);
        string copy(s), assigned;
        assigned = s;
        EXPECT_EQ(text(copy), t);
        EXPECT_EQ(text(assigned), t);
    }
}

// The second append takes the length from 20 to 30 and so crosses the inline limit. The later ones
// grow a buffer that is already on the heap.
TEST(String, GrowsFromInlineToHeapKeepingText) {
    string s("0123456789");
    for (int i = 0; i < 5; i++)
        s += "0123456789";
    std::string expect;
    for (int i = 0; i < 6; i++)
        expect += "0123456789";
    EXPECT_EQ(text(s), expect);
    EXPECT_FALSE(inside(s));
    EXPECT_EQ(s.length(), 60);
}

// The source of the append is the buffer being grown, so the old text must stay readable until it
// has been copied. Twelve characters doubled make 24, which forces the move to the heap during the
// very first append.
TEST(String, SelfAppendAndSelfAssignment) {
    struct Case {
        const char* start;
        int appends;
    } cases[] = {{"", 1}, {"ab", 1}, {"0123456789ab", 1}, {"0123456789ab", 3}, {"x", 6}};
    for (const Case& c : cases) {
        string s(c.start);
        std::string expect = c.start;
        for (int i = 0; i < c.appends; i++) {
            s += s;
            expect += expect;
        }
        EXPECT_EQ(text(s), expect) << c.start;
        // Going through a reference makes this a self-assignment that compilers do not warn about.
        string& same = s;
        s = same;
        EXPECT_EQ(text(s), expect);
        // For an empty string, data() + 1 would point past the terminator.
        if (expect.empty()) continue;
        s = s.data() + 1; // assignment from the string's own text
        EXPECT_EQ(text(s), expect.substr(1));
    }
}

TEST(String, Strip) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"   ", ""},
                 {"abc", "abc"},
                 {"  a b \t\n", "a b"},
                 {"\t  a string longer than twenty-four characters   ",
                  "a string longer than twenty-four characters"}};
    for (const Case& c : cases) {
        string s(c.in);
        s.strip();
        EXPECT_EQ(text(s), c.out) << '"' << c.in << '"';
        // The stored length has to follow the cut; a moved terminator alone would satisfy only the
        // text comparison.
        EXPECT_EQ(s.length(), (int)std::strlen(c.out));
    }
}

// Without a delimiter the whole text goes to the first output and the rest becomes empty. "a#" and
// "a" therefore give the same result, and a caller cannot see a trailing delimiter. Both outputs
// start as "old" to show that they are overwritten even with nothing.
TEST(String, TokenSplitsAtTheFirstDelimiter) {
    struct Case {
        const char* in;
        const char* delim;
        const char* before;
        const char* rest;
    } cases[] = {{"a#b#c", "#", "a", "b#c"}, {"#b", "#", "", "b"},
                 {"a#", "#", "a", ""},       {"abc", "#", "abc", ""},
                 {"", "#", "", ""},          {"one\ntwo\n", "\n", "one", "two\n"},
                 {"x::y", "::", "x", "y"}};
    for (const Case& c : cases) {
        string s(c.in), before("old"), rest("old");
        s.token(before, rest, c.delim);
        EXPECT_EQ(text(before), c.before) << c.in;
        EXPECT_EQ(text(rest), c.rest) << c.in;
        EXPECT_EQ(text(s), c.in);
    }
    // The rest may be the string itself, as a loop over entries keeps it.
    string s("first entry of a long list\nsecond\nthird"), entry;
    // The loop ends because the last entry has no delimiter, which leaves s empty. As s is input
    // and output at once, its text must be read before it is replaced.
    std::vector<std::string> got;
    while (!s.empty()) {
        s.token(entry, s, "\n");
        got.push_back(entry.data());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"first entry of a long list", "second", "third"}));
}

// The found character is dropped together with what follows it, so ".0" becomes empty. Text
// without the character is left whole.
TEST(String, StrtruncCutsAtTheLastOccurrence) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"host.example.org.12.0", "host.example.org.12"},
                 {"host.12.0", "host.12"},
                 {"host", "host"},
                 {".0", ""},
                 {"", ""}};
    for (const Case& c : cases) {
        string s(c.in);
        EXPECT_EQ(text(s.strtrunc('.')), c.out) << c.in;
    }
}

TEST(String, NumberConstructorsAndConcatenation) {
    // A literal 0 could also be a null pointer; the integer constructor has to win and give "0",
    // not an empty string.
    EXPECT_EQ(text(string(0)), "0");
    EXPECT_EQ(text(string(-5)), "-5");
    // INT_MIN has no positive counterpart in int, so a conversion that simply negates the value
    // would overflow. LONG_MIN has the same edge.
    EXPECT_EQ(text(string(INT_MIN)), "-2147483648");
    EXPECT_EQ(text(string(LONG_MAX)), "9223372036854775807");
    EXPECT_EQ(text(string(LONG_MIN)), "-9223372036854775808");
    EXPECT_EQ(text(string(ULONG_MAX)), "18446744073709551615");
    EXPECT_EQ(text(string("job") + 7), "job7");
    EXPECT_EQ(text(7 + string(".1")), "7.1");
    EXPECT_EQ(text("host" + string(".") + string("x")), "host.x");
    string n(nullptr);
    EXPECT_EQ(text(n), "");
    n = (const char*)nullptr;
    EXPECT_EQ(text(n), "");
}

// An equal address proves that the buffer was handed over and not copied. The text must exceed 23
// characters, since an inline text lies inside its object and cannot change owner. The moved-from
// strings are read on purpose: being empty is part of what is promised.
TEST(String, MoveTakesHeapBufferAndLeavesSourceEmpty) {
    string a("a text that is clearly longer than the inline buffer");
    const char* p = a.data();
    string b(std::move(a));
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(text(a), "");
    string c("short");
    c = std::move(b);
    EXPECT_EQ(c.data(), p);
    EXPECT_EQ(text(b), "");
}

// --- SimpleVector growth --------------------------------------------------

TEST(SimpleVector, InsertDoublesCapacity) {
    // The arguments are the starting capacity and the increment. An increment above zero permits
    // growth but is not the step: the fifth insert goes from 4 to 8, not to 9.
    SimpleVector<string> v(0, 5);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.begin(), nullptr);
    const int expected_capacity[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(v.insert(string(i)), i);
        EXPECT_EQ(v.capacity(), expected_capacity[i]) << "after insert " << i;
        EXPECT_EQ(v.size(), i + 1);
    }
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(text(v[i]), std::to_string(i));
}

TEST(SimpleVector, IndexAccessGrowsAndClamps) {
    struct Case {
        int start_capacity; // elements inserted first (vector grows to this)
        int index;
        int capacity, count;
    } cases[] = {
        {0, 10, 11, 11}, // empty: exactly i + 1
        {4, 5, 8, 6},    // doubles
        {4, 20, 21, 21}, // beyond double: i + 1
        {4, 2, 4, 4},    // inside: nothing changes
        {4, -3, 4, 4},   // negative: element 0
    };
    for (const Case& c : cases) {
        SimpleVector<int> v(0, 5);
        // Inserts double the capacity from 1, so start_capacity must be 0 or a power of two for
        // the check below to hold.
        for (int i = 0; i < c.start_capacity; i++)
            v.insert(100 + i);
        ASSERT_EQ(v.capacity(), c.start_capacity);
        // Merely taking the reference grows the vector. With 4 elements, index 5 needs 6 slots and
        // doubling to 8 is enough; index 20 needs 21, which doubling does not reach, so exactly 21
        // are made.
        int& e = v[c.index];
        EXPECT_EQ(v.capacity(), c.capacity) << c.index;
        EXPECT_EQ(v.size(), c.count) << c.index;
        EXPECT_EQ(&e, v.begin() + (c.index < 0 ? 0 : c.index));
        for (int i = 0; i < c.start_capacity; i++)
            EXPECT_EQ(v[i], 100 + i);
    }
}

// An increment of 0 forbids growth. The third insert still returns 2 although its value lands in
// slot 1, so the returned index says nothing about where a full frozen vector stored it. Reads
// past the end also lead to the last element, and a larger resize returns -1 with nothing changed.
TEST(SimpleVector, FrozenVectorOverwritesItsLastElement) {
    SimpleVector<int> v(2, 0);
    EXPECT_EQ(v.insert(1), 0);
    EXPECT_EQ(v.insert(2), 1);
    EXPECT_EQ(v.insert(3), 2);
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v.capacity(), 2);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 3);
    EXPECT_EQ(&v[7], &v[1]);
    EXPECT_EQ(v.resize(5), -1);
    EXPECT_EQ(v.size(), 2);
}

// A successful resize returns the new size. Shrinking keeps the array of 8, a negative size is
// refused without any change, and 12 doubles the array to 16 while the elements kept so far
// survive.
TEST(SimpleVector, Resize) {
    SimpleVector<string> v(0, 5);
    for (int i = 0; i < 5; i++)
        v.insert(string(i));
    ASSERT_EQ(v.capacity(), 8);
    EXPECT_EQ(v.resize(2), 2);
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v.capacity(), 8);
    EXPECT_EQ(v.resize(-1), -1);
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v.resize(12), 12);
    EXPECT_EQ(v.capacity(), 16);
    EXPECT_EQ(v.size(), 12);
    EXPECT_EQ(text(v[1]), "1");
}

// The array is released, but the increment has to remain: with 0 the vector would be frozen and
// the last insert would have nowhere to go.
TEST(SimpleVector, ClearKeepsIncrement) {
    SimpleVector<string> v(4, 7);
    v.insert("a");
    v.clear();
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.begin(), nullptr);
    EXPECT_EQ(v.increment(), 7);
    EXPECT_EQ(v.insert("b"), 0);
}

// The data moves from the object to the argument, so a.assign(&b) fills b. b also takes over the
// increment 3 and the capacity 4, which three inserts reached through 1, 2 and 4. a loses its
// array but keeps its increment, so it can grow again.
TEST(SimpleVector, AssignMovesTheArray) {
    SimpleVector<string> a(0, 3), b(0, 5);
    a.insert("x");
    a.insert("y");
    a.insert("z");
    b.insert("old"); // b's own array is released first
    string* array = a.begin();
    a.assign(&b);
    EXPECT_EQ(b.begin(), array);
    EXPECT_EQ(b.size(), 3);
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_EQ(b.increment(), 3);
    EXPECT_EQ(text(b[2]), "z");
    EXPECT_EQ(a.begin(), nullptr);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.increment(), 3);
}

// Both forms of assignment drop the target's old array. When source and target are the same
// vector, that would destroy the data about to be taken.
TEST(SimpleVector, SelfAssignKeepsData) {
    SimpleVector<string> v(0, 5);
    v.insert("one");
    v.insert("a text longer than twenty-three characters");
    v.assign(&v);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(text(v[1]), "a text longer than twenty-three characters");
    SimpleVector<string>& same = v;
    v = same;
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(text(v[0]), "one");
    EXPECT_EQ(text(v[1]), "a text longer than twenty-three characters");
}

// Capacity and increment are copied along with the elements, and the elements get an array of
// their own, which the later change to a[0] proves. Copying an empty vector leaves no array at
// all.
TEST(SimpleVector, CopyAssignmentCopiesElements) {
    SimpleVector<string> a(0, 4), b(0, 9);
    for (const char* w : {"a", "b", "c"})
        a.insert(w);
    b.insert("gone");
    b = a;
    EXPECT_EQ(b.size(), 3);
    EXPECT_EQ(b.capacity(), a.capacity());
    EXPECT_EQ(b.increment(), 4);
    EXPECT_NE(b.begin(), a.begin());
    a[0] = "changed";
    EXPECT_EQ(text(b[0]), "a");
    EXPECT_EQ(text(b[2]), "c");
    SimpleVector<string> empty(0, 2);
    b = empty;
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.capacity(), 0);
}

TEST(SimpleVector, FindAndLocateCompareTexts) {
    SimpleVector<string> v(0, 5);
    for (const char* w : {"east", "west", "north", "west"})
        v.insert(string(w));
    string probe(std::string("we").append("st").c_str());
    EXPECT_TRUE(v.find(probe));
    // With two equal entries the lower index is returned. The comparison respects case, so "West"
    // is not found below.
    EXPECT_EQ(v.locate(probe), 1);
    EXPECT_EQ(v.locate(string("north")), 2);
    EXPECT_FALSE(v.find(string("West")));
    EXPECT_EQ(v.locate(string("south")), -1);
    SimpleVector<string> none(0, 5);
    EXPECT_FALSE(none.find(string("")));
}

// A frozen vector normally falls back to its last element, but with capacity 0 there is none to
// refer to. Every index, even a negative one, must then end the process with code 1. An increment
// of -1 freezes a vector just as 0 does.
TEST(SimpleVectorDeathTest, FrozenVectorWithoutArrayIsAnInternalError) {
    auto with_printer = [](auto access) {
        Printer* p = new Printer(new PrinterToStderr, 1);
        p->catalog("quend.cat", "qdtest", 0);
        p->get_ref();
        Printer::setDefPrinter(p);
        access();
    };
    const int indexes[] = {-3, 0, 5};
    for (int i : indexes) {
        EXPECT_EXIT(with_printer([i] {
                        // The vector is created inside the lambda, so it exists only in the child
                        // process that is expected to exit.
                        SimpleVector<int> v(0, 0);
                        v[i] = 1;
                    }),
                    ::testing::ExitedWithCode(1), "qdtest: 2512-176 Internal errors detected")
            << i;
    }
    EXPECT_EXIT(with_printer([] {
                    SimpleVector<string> v(0, -1);
                    v.insert("x");
                }),
                ::testing::ExitedWithCode(1), "2512-176");
}

// --- Vector on XDR streams -------------------------------------------------

template <class T> int encode_decode(Vector<T>& in, Vector<T>& out) {
    // The same route call writes or reads depending on the stream's direction, so the rewind
    // between the two calls is essential. A result of 1 means that both directions succeeded.
    QdMemoryStream s;
    if (!in.route(s)) return 0;
    s.rewindForDecode();
    return out.route(s);
}

TEST(VectorRoute, Integers) {
    Vector<int> in(0, 5), out(0, 1);
    for (int v : {0, -1, INT_MAX, INT_MIN, 42})
        in.insert(v);
    ASSERT_EQ(encode_decode(in, out), 1);
    ASSERT_EQ(out.size(), 5);
    // Decoding sizes the array to the exact count, 5, where inserts would have reached 8. The
    // increment travels too and replaces the 1 that out was created with.
    EXPECT_EQ(out.capacity(), 5);
    EXPECT_EQ(out.increment(), 5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(out[i], in[i]);

    Vector<unsigned int> uin(0, 2), uout;
    for (unsigned v : {0u, 1u, UINT_MAX})
        uin.insert(v);
    ASSERT_EQ(encode_decode(uin, uout), 1);
    ASSERT_EQ(uout.size(), 3);
    EXPECT_EQ(uout[2], UINT_MAX);

    Vector<unsigned long> lin(0, 2), lout;
    // Values beyond 32 bits, such as 1 shifted by 40, show that no upper half is lost on the way.
    for (unsigned long v : {0ul, 1ul << 40, ULONG_MAX, 0x0123456789abcdeful})
        lin.insert(v);
    ASSERT_EQ(encode_decode(lin, lout), 1);
    ASSERT_EQ(lout.size(), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(lout[i], lin[i]);
}

TEST(VectorRoute, Strings) {
    const char* words[] = {"", "short", "a text of more than twenty-three characters", "x"};
    Vector<string> in(0, 5), out(0, 5);
    for (const char* w : words)
        in.insert(w);
    // An element already present must be replaced by the decoded ones, not kept in front of them.
    out.insert("replaced");
    ASSERT_EQ(encode_decode(in, out), 1);
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out.capacity(), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(text(out[i]), words[i]);
}

TEST(VectorRoute, CharPointersKeepNull) {
    char a[] = "alpha", b[] = "a pointer text longer than twenty-four";
    Vector<char*> in(0, 5), out(0, 5);
    // The casts are needed because every item of the braced list must have the same type; a bare
    // nullptr would not match char*.
    for (char* p : {a, (char*)nullptr, b, (char*)nullptr})
        in.insert(p);
    ASSERT_EQ(encode_decode(in, out), 1);
    ASSERT_EQ(out.size(), 4);
    EXPECT_STREQ(out[0], "alpha");
    EXPECT_EQ(out[1], nullptr);
    EXPECT_STREQ(out[2], b);
    EXPECT_EQ(out[3], nullptr);
    for (char* p : out)
        std::free(p); // the vector never frees what it points to
}

TEST(VectorRoute, Elements) {
    // The encoded elements live on the stack and stay with the test. The decoded ones are new
    // objects that the vector does not release, hence the deallocate calls at the end.
    Vector<Element*> in(0, 5), out(0, 5);
    IntegerElement i(-77);
    StringElement s("element text beyond the inline buffer");
    in.insert(&i);
    in.insert(nullptr);
    in.insert(&s);
    ASSERT_EQ(encode_decode(in, out), 1);
    ASSERT_EQ(out.size(), 3);
    ASSERT_NE(out[0], nullptr);
    EXPECT_EQ(out[0]->type(), QD_INTEGER);
    int v = 0;
    EXPECT_EQ(out[0]->to_int(v), 1);
    EXPECT_EQ(v, -77);
    EXPECT_EQ(out[1], nullptr);
    ASSERT_NE(out[2], nullptr);
    string t;
    EXPECT_EQ(text(out[2]->to_string(t)), "element text beyond the inline buffer");
    for (Element* e : out)
        if (e) e->deallocate();
}

TEST(VectorRoute, CountZeroGivesCapacityZero) {
    Vector<string> in(0, 5), fresh(0, 5), used(0, 5);
    used.insert("a");
    used.insert("b");
    ASSERT_EQ(encode_decode(in, fresh), 1);
    EXPECT_EQ(fresh.size(), 0);
    EXPECT_EQ(fresh.capacity(), 0);
    // A decoded count of 0 also has to drop the array that the receiving vector already owned,
    // with its two strings.
    ASSERT_EQ(encode_decode(in, used), 1);
    EXPECT_EQ(used.size(), 0);
    EXPECT_EQ(used.capacity(), 0);
    EXPECT_EQ(used.insert("c"), 0); // usable afterwards
}

TEST(VectorRoute, TruncatedBufferFails) {
    // Each stream is too small for what is encoded into it; decoding the part
    // that fit must fail, not crash.
    {
        Vector<int> in(0, 5), out(0, 5);
        for (int v = 0; v < 5; v++)
            in.insert(v);
        QdMemoryStream s(12); // count, increment, one element
        EXPECT_EQ(in.route(s), 0);
        s.rewindForDecode();
        EXPECT_EQ(out.route(s), 0);
    }
    {
        Vector<string> in(0, 5), out(0, 5);
        in.insert("first");
        in.insert("a second text that does not fit in the stream");
        // The second text alone has 45 characters, so it cannot fit into 32 bytes whatever
        // precedes it.
        QdMemoryStream s(32);
        EXPECT_EQ(in.route(s), 0);
        s.rewindForDecode();
        EXPECT_EQ(out.route(s), 0);
    }
    {
        Vector<char*> in(0, 5), out(0, 5);
        char w[] = "a pointer text that does not fit either";
        in.insert(w);
        QdMemoryStream s(16);
        EXPECT_EQ(in.route(s), 0);
        s.rewindForDecode();
        EXPECT_EQ(out.route(s), 0);
        // A failed decode may already have stored pointers, and these belong to the test. The loop
        // relies on every slot holding either null or a malloc'd text.
        for (char* p : out)
            std::free(p);
    }
    {
        Vector<int> out(0, 5);
        // Nothing is encoded first: two bytes cannot hold the four-byte count, so the read fails
        // at once and the vector stays empty.
        QdMemoryStream s(2); // not even a count
        s.rewindForDecode();
        EXPECT_EQ(out.route(s), 0);
        EXPECT_EQ(out.size(), 0);
    }
}

// The stream header is written by hand in the order route reads it: the count, then the increment.
// The count must be rejected before the vector's own array is touched, or "kept" would be lost.
TEST(VectorRoute, NegativeCountFailsAndLeavesVector) {
    QdMemoryStream s(64);
    int count = -4, increment = 5;
    ASSERT_EQ(s.route(count), 1);
    ASSERT_EQ(s.route(increment), 1);
    s.rewindForDecode();
    Vector<string> v(0, 5);
    v.insert("kept");
    EXPECT_EQ(v.route(s), 0);
    ASSERT_EQ(v.size(), 1);
    EXPECT_EQ(text(v[0]), "kept");
}

// An element whose construction fails once its budget is spent; it travels
// as an int.
struct Fragile {
    // The budget is the number of constructions still allowed, shared by all instances. Each test
    // must set it before use and raise it again afterwards.
    static int budget;
    int v = 0;
    Fragile() {
        if (budget-- <= 0) throw std::bad_alloc();
    }
    // Returning a reference lets the stream both read the value when encoding and store into it
    // when decoding.
    operator int&() { return v; }
};
int Fragile::budget = 1000;

TEST(VectorRoute, FailedAllocationLeavesVector) {
    QdMemoryStream s(64);
    int count = 8, increment = 5;
    ASSERT_EQ(s.route(count), 1);
    ASSERT_EQ(s.route(increment), 1);
    s.rewindForDecode();
    Fragile::budget = 1000;
    Vector<Fragile> v(0, 5);
    v.insert(Fragile());
    v[0].v = 41;
    // Three elements can be constructed and the fourth throws, so the allocation of 8 fails
    // halfway. The old array must not have been released by then.
    Fragile::budget = 3; // the new array of 8 cannot be had
    EXPECT_THROW(v.route(s), std::bad_alloc);
    Fragile::budget = 1000;
    ASSERT_EQ(v.size(), 1);
    EXPECT_EQ(v.capacity(), 1);
    EXPECT_EQ(v[0].v, 41); // and the array is released once, at the end
}

// The plain base reports failure, while a SimpleVector reached through its GenericVector base
// reports success. Only the return values are checked here.
TEST(RoutableContainerBase, RoutesNothing) {
    RoutableContainerBase c;
    QdMemoryStream s;
    EXPECT_EQ(c.route(s), 0);
    SimpleVector<int> v;
    EXPECT_EQ(static_cast<GenericVector&>(v).route(s), 1);
}

// --- UiList ---------------------------------------------------------------

struct Counted {
    // Constructions minus destructions: if the list deleted its elements, this would fall below 3.
    static int alive;
    Counted() { alive++; }
    ~Counted() { alive--; }
};
int Counted::alive = 0;

TEST(UiList, DestructorFreesLinksNotElements) {
    Counted elements[3];
    long before = 0;
    {
        counting = true;
        // The reading is taken after arming and before the list exists, so the difference below
        // contains nothing but the list's own allocations.
        before = live_objects;
        UiList<Counted> list;
        for (Counted& e : elements)
            list.insert_last(&e);
        // The cursor is left on the second link, so a destructor that started from it would miss
        // the first one.
        list.get_cur() = list.first()->next;
        EXPECT_EQ(list.count(), 3);
        EXPECT_EQ(live_objects - before, 3); // one link each
    }
    // This has to be read after the list has gone out of scope and before counting is switched
    // off; otherwise the freed links would not be subtracted.
    long after = live_objects;
    counting = false;
    EXPECT_EQ(after, before);
    EXPECT_EQ(Counted::alive, 3);
}

// Removing the link under the cursor must clear the cursor, or it would point to freed memory. The
// new first link loses its back pointer, and removing the final one resets both ends. An empty
// list answers null.
TEST(UiList, DeleteFirstKeepsLinksConsistent) {
    int a = 1, b = 2;
    UiList<int> list;
    list.insert_last(&a);
    list.insert_last(&b);
    list.get_cur() = list.first();
    EXPECT_EQ(list.delete_first(), &a);
    EXPECT_EQ(list.get_cur(), nullptr);
    EXPECT_EQ(list.first(), list.last());
    EXPECT_EQ(list.first()->prev, nullptr);
    EXPECT_EQ(list.delete_first(), &b);
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.last(), nullptr);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.delete_first(), nullptr);
}

} // namespace

// --- counts and lengths claimed by a peer ----------------------------------

TEST(VectorRoute, ClaimedCountAllocatesOnlyForWhatArrives) {
    // The header claims INT_MAX strings, yet only three integers follow. A string takes at least
    // 24 bytes, so trusting the claim would mean asking for over 50 GB. The limit on the capacity
    // below shows that the array grows with the data received.
    QdMemoryStream st(4096);
    int count = INT_MAX, increment = 5, one = 7;
    ASSERT_EQ(st.route(count), 1);
    ASSERT_EQ(st.route(increment), 1);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(st.route(one), 1);
    st.rewindForDecode();
    Vector<string> v(0, 5);
    EXPECT_EQ(v.route(st), 0); // the stream ends long before the claimed count
    EXPECT_LE(v.capacity(), 4096);
}

// Growing in steps while reading must not leave spare room: the result has a capacity of 10000,
// where plain doubling would stop at 16384.
TEST(VectorRoute, LargeVectorDecodesToExactlyItsCount) {
    QdMemoryStream st(1 << 20);
    Vector<int> a(0, 5);
    for (int i = 0; i < 10000; i++)
        a.insert(i);
    ASSERT_EQ(a.route(st), 1);
    st.rewindForDecode();
    Vector<int> b(0, 5);
    ASSERT_EQ(b.route(st), 1);
    EXPECT_EQ(b.size(), 10000);
    EXPECT_EQ(b.capacity(), 10000);
    EXPECT_EQ(b[9999], 9999);
}

TEST(StringRoute, ClaimedLengthAllocatesOnlyForWhatArrives) {
    QdMemoryStream st(4096);
    // The length announces nearly 2 GB and no text follows. Decoding has to return 0 instead of
    // reserving that much first.
    int len = INT_MAX - 8;
    ASSERT_EQ(st.route(len), 1);
    st.rewindForDecode();
    string s("kept");
    EXPECT_EQ(st.route(s), 0);
}

TEST(StringRoute, LongTextCrossesChunks) {
    // The length is not a multiple of 4, so the XDR form needs one byte of padding, which must not
    // turn up in the decoded text.
    std::string big(200003, 'x');
    // This marks the last byte of the first 64 KiB, so a byte lost or shifted at that border would
    // break the comparison with big.
    big[65535] = 'y';
    QdMemoryStream st(300000);
    string a(big.c_str());
    ASSERT_EQ(st.route(a), 1);
    st.rewindForDecode();
    string b;
    ASSERT_EQ(st.route(b), 1);
    EXPECT_EQ(std::string(b.data()), big);
}
