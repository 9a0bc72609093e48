// Element kinds on XDR streams, record streams over memory, and the
// defaults of Element and Context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/NetStream.h"
#include "core/Socket.h"
#include "support/Context.h"
#include "support/Element.h"
#include "support/String.h"
#include "support/Vector.h"

namespace {

// Encodes with enc, then decodes the same bytes with dec; both results.
struct RoundTrip {
    // These are the results of the two calls: 1 when everything was routed, 0 when the stream or
    // the element refused.
    int encoded, decoded;
};
// Both directions use one stream of 4096 bytes, so enc must leave its data within that size. A
// failed encode is not reported here. The caller sees it in encoded, or in a decode that fails for
// lack of data.
RoundTrip round_trip(const std::function<int(QdStream&)>& enc,
                     const std::function<int(QdStream&)>& dec) {
    QdMemoryStream s(4096);
    int e = enc(s);
    // The rewind has to stand between the two calls: it turns the stream from writing to reading
    // at its first byte, which is why the result of enc is kept in e first.
    s.rewindForDecode();
    return {e, dec(s)};
}

// The characters are copied into the returned std::string before t is destroyed, so the result may
// outlive the element. A null element gives "<null>" where a call through it would crash.
std::string text_of(Element* e) {
    string t;
    return e ? e->to_string(t).data() : "<null>";
}

struct KindCase {
    const char* what;
    // A maker is kept instead of an element, so that the table owns nothing and each run frees
    // what it made itself.
    std::function<Element*()> make;
    int type;
    const char* text;
};

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, RoundTripKeepsKindAndValue) {
    const KindCase& c = GetParam();
    Element* in = c.make();
    // A null pointer asks route to make the element. The decoded one is a second object, so both
    // are deallocated at the end.
    Element* out = nullptr;
    RoundTrip r = round_trip([&](QdStream& s) { return s.route(in); },
                             [&](QdStream& s) { return s.route(out); });
    EXPECT_EQ(r.encoded, 1);
    ASSERT_EQ(r.decoded, 1);
    // A null element is a value of its own on the stream: both calls answer 1 and the pointer
    // comes back null. The return also keeps the calls below from going through a null pointer.
    if (!in) {
        EXPECT_EQ(out, nullptr);
        return;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type(), c.type);
    EXPECT_EQ(text_of(out), c.text);
    in->deallocate();
    out->deallocate();
}

// The least int is written as -2147483647 - 1 because 2147483648 alone does not fit an int. The
// int64 case, 2 to the 40th, would come back as 0 if only its low 32 bits travelled.
INSTANTIATE_TEST_SUITE_P(
    Table, Kinds,
    ::testing::Values(
        KindCase{"int", [] { return Element::allocate_int(-2147483647 - 1); }, QD_INTEGER,
                 "-2147483648"},
        KindCase{"int64", [] { return Element::allocate_int64(1L << 40); }, QD_INT64,
                 "1099511627776"},
        KindCase{"float", [] { return Element::allocate_float(2.5); }, QD_FLOAT, "2.5"},
        KindCase{"string",
                 [] { return Element::allocate_string("a text beyond the inline buffer"); },
                 QD_STRING, "a text beyond the inline buffer"},
        KindCase{"empty string", [] { return Element::allocate_string(""); }, QD_STRING, ""},
        KindCase{"null", []() -> Element* { return nullptr; }, QD_NULL, "<null>"}));

TEST(Elements, StringTypeIs55AndArraysOfTextsTravel) {
    // The number itself is checked because it goes out on the stream as the element kind. A
    // changed constant would still pass a round trip within one build, yet no longer match other
    // programs.
    EXPECT_EQ(QD_STRING, 55);
    SimpleVector<string> names(0, 5);
    for (const char* n : {"schedd1", "", "a name longer than the inline buffer"})
        names.insert(n);
    Element* in = Element::allocate_array(QD_STRING, names);
    Element* out = nullptr;
    RoundTrip r = round_trip([&](QdStream& s) { return s.route(in); },
                             [&](QdStream& s) { return s.route(out); });
    ASSERT_EQ(r.decoded, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type(), QD_ARRAY);
    EXPECT_EQ(out->sub_type(), QD_STRING);
    SimpleVector<string> back(0, 5);
    ASSERT_EQ(out->to_vector(back), 1);
    // The empty text in the middle counts as an entry: three go in and three come out, with the
    // long one still at index 2.
    ASSERT_EQ(back.size(), 3);
    EXPECT_STREQ(back[2].data(), "a name longer than the inline buffer");
    EXPECT_STREQ(back[1].data(), "");
    in->deallocate();
    out->deallocate();
}

// A conversion answers 1 and fills its argument, or answers 0. An int widens to a double, but 2 to
// the 40th is refused as an int instead of being cut to 0.
TEST(Elements, ConversionsBetweenNumbers) {
    int i = 0;
    long l = 0;
    double d = 0;
    Element* big = Element::allocate_int64(1L << 40);
    EXPECT_EQ(big->to_int(i), 0) << "does not fit an int";
    EXPECT_EQ(big->to_int64(l), 1);
    EXPECT_EQ(l, 1L << 40);
    Element* small = Element::allocate_int(7);
    EXPECT_EQ(small->to_float(d), 1);
    EXPECT_EQ(d, 7.0);
    Element* text = Element::allocate_string("7");
    // 99 differs from both 0 and the 7 in the text, so a refused conversion that still wrote
    // something would show.
    i = 99;
    EXPECT_EQ(text->to_int(i), 0) << "a text is no number";
    EXPECT_EQ(i, 99) << "the argument is untouched";
    for (Element* e : {big, small, text})
        e->deallocate();
}

TEST(Elements, DecodingIntoAnObjectNeedsItsKind) {
    // The target lives on the stack, so it is never deallocated. It starts at 1 so that the
    // decoded 7 is seen to replace its value.
    IntegerElement target(1);
    Element* into = &target;
    Element* seven = Element::allocate_int(7);
    RoundTrip same = round_trip([&](QdStream& s) { return s.route(seven); },
                                [&](QdStream& s) { return Element::route_decode(s, into); });
    EXPECT_EQ(same.decoded, 1);
    EXPECT_EQ(target.value(), 7);
    Element* text = Element::allocate_string("x");
    RoundTrip other = round_trip([&](QdStream& s) { return s.route(text); },
                                 [&](QdStream& s) { return Element::route_decode(s, into); });
    EXPECT_EQ(other.decoded, 0);
    // The 7 is left from the first decode: a kind that does not match must fail before it changes
    // the object.
    EXPECT_EQ(target.value(), 7);
    seven->deallocate();
    text->deallocate();
}

TEST(Elements, UnknownKindFailsRegisteredKindIsMade) {
    // Only a kind number goes out, without a value, since the decoder must give up as soon as it
    // finds no maker for 4242.
    int unknown = 4242;
    Element* out = nullptr;
    RoundTrip r = round_trip([&](QdStream& s) { return s.route(unknown); },
                             [&](QdStream& s) { return s.route(out); });
    EXPECT_EQ(r.decoded, 0);
    EXPECT_EQ(out, nullptr);

    // Tagged routes its value as IntegerElement does and differs in the kind alone, so a
    // successful decode shows that the registered maker was found by 4243.
    struct Tagged : IntegerElement {
        int type() const override { return 4243; }
    };
    // The maker must be registered before the decode, and must return a heap object, since the
    // receiver ends it with deallocate.
    Element::register_kind(4243, []() -> Element* { return new Tagged; });
    Tagged t;
    Element* in = &t;
    r = round_trip([&](QdStream& s) { return s.route(in); },
                   [&](QdStream& s) { return s.route(out); });
    ASSERT_EQ(r.decoded, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type(), 4243);
    out->deallocate();
}

TEST(Elements, TruncatedArrayFailsWithoutLeavingAnElement) {
    // Kind, element kind, a count of 3 and one text of 8 bytes: 24 bytes,
    // the buffer's whole size, so that the second text is missing.
    QdMemoryStream cut(24);
    int kind = QD_ARRAY, sub = QD_STRING, count = 3;
    string one("only one");
    ASSERT_TRUE(cut.route(kind) && cut.route(sub) && cut.route(count) && cut.route(one));
    // Three numbers of 4 bytes, a length of 4 and 8 characters that need no padding make 24.
    // Another length for the text would move the cut and test something else.
    ASSERT_EQ(cut.position(), 24u);
    cut.rewindForDecode();
    Element* out = nullptr;
    // The failure comes after the first text was already read, so the half-built array has to be
    // given up inside route; the caller gets no pointer with which to free it.
    EXPECT_EQ(cut.route(out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(RecordStream, RecordsOverADatumKeepTheirBoundaries) {
    // The encoder fills in this empty datum, and the test then owns the bytes and releases them
    // with free.
    datum d{nullptr, 0};
    {
        NetRecordStream enc(&d, XDR_ENCODE);
        int a = 1, b = 2, c = 3;
        string t("second record");
        // a and b form the first record, t and c the second. b is never read back, which leaves a
        // remainder for skiprecord to pass over.
        ASSERT_TRUE(enc.route(a) && enc.route(b) && enc.endofrecord(TRUE));
        ASSERT_TRUE(enc.route(t) && enc.route(c) && enc.flush());
    }
    ASSERT_GT(d.dsize, 0);
    NetRecordStream dec(&d, XDR_DECODE);
    int a = 0, c = 0;
    string t;
    // The first skiprecord only enters the first record and loses nothing: the next value read is
    // 1.
    ASSERT_TRUE(dec.skiprecord());
    ASSERT_TRUE(dec.route(a));
    EXPECT_EQ(a, 1);
    // The rest of the first record is skipped.
    ASSERT_TRUE(dec.skiprecord());
    ASSERT_TRUE(dec.route(t) && dec.route(c));
    EXPECT_STREQ(t.data(), "second record");
    EXPECT_EQ(c, 3);
    // Past the last record the stream fails, it does not block.
    ASSERT_TRUE(dec.skiprecord());
    // Reaching the end is not an error for skiprecord, which still answers true; a reader learns
    // of it from the first route that fails.
    EXPECT_FALSE(dec.route(a));
    std::free(d.dptr);
}

TEST(RecordStream, ElementsAndVectorsOverADatum) {
    datum d{nullptr, 0};
    Vector<string> names(0, 5);
    names.insert("n1");
    names.insert("n2");
    Element* e = Element::allocate_int(-1);
    {
        NetRecordStream enc(&d, XDR_ENCODE);
        enc.setCode(0xDA000073);
        // The vector and the element share one record, so the decoder needs a single skiprecord
        // and must read them in this same order.
        ASSERT_TRUE(names.route(enc) && enc.route(e) && enc.flush());
    }
    Vector<string> back(0, 5);
    Element* out = nullptr;
    NetRecordStream dec(&d, XDR_DECODE);
    ASSERT_TRUE(dec.skiprecord());
    ASSERT_TRUE(back.route(dec) && dec.route(out));
    ASSERT_EQ(back.size(), 2);
    EXPECT_STREQ(back[1].data(), "n2");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type(), QD_INTEGER);
    e->deallocate();
    out->deallocate();
    std::free(d.dptr);
}

// An element kind with nothing of its own but its type and routing.
struct Bare : Element {
    int type() const override { return 4244; }
    int route(QdStream&) override { return 1; }
};

TEST(ElementDefaults, Table) {
    Bare b;
    GenericVector* none = nullptr;
    (void)none;
    SimpleVector<string> v(0, 5);
    ELEM* elem = nullptr;
    // The three numbers start at 5 so that a default which answers 0 but still clears its argument
    // would be noticed below.
    int i = 5;
    long l = 5;
    double d = 5;
    string s("kept?");
    Vector<Context*> ctx(0, 5);
    EXPECT_EQ(b.sub_type(), 4244) << "sub_type is type";
    EXPECT_STREQ(b.type_name(), "Unknown");
    EXPECT_STREQ(b.to_string(s).data(), "") << "to_string empties the text";
    EXPECT_EQ(b.to_int(i), 0);
    EXPECT_EQ(b.to_int64(l), 0);
    EXPECT_EQ(b.to_float(d), 0);
    EXPECT_EQ(b.to_vector(v), 0);
    EXPECT_EQ(b.to_ELEM(elem), 0);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(d, 5);
    // A null result means the operation is not defined for the kind, so there is nothing to
    // deallocate.
    EXPECT_EQ(b.arithmetic(&b, OP_PLUS), nullptr);
    EXPECT_EQ(b.logical(&b, OP_EQ), nullptr);
    EXPECT_EQ(b.unary_plus(), nullptr);
    EXPECT_EQ(b.unary_minus(), nullptr);
    EXPECT_EQ(b.unary_not(), nullptr);
    EXPECT_EQ(b.eval(ctx), nullptr);
    // No second object exists after this copy, so it must not be deallocated in addition to the
    // original.
    EXPECT_EQ(b.copy(), &b) << "copy is the element itself";
    Element* one = Element::allocate_int(1);
    EXPECT_STREQ(one->type_name(), "Integer");
    one->deallocate();
}

// Counts its own destruction.
struct Probe : Context {
    explicit Probe(int* gone) : gone_(gone) {}
    ~Probe() override { (*gone_)++; }
    int route(QdStream&) override { return 1; }
    // The counter belongs to the test and must outlive the probe, whose destructor writes through
    // this pointer.
    int* gone_;
};

TEST(ContextDefaults, Table) {
    int gone = 0;
    // The probe has to come from new, because the last rel_ref deletes it.
    Probe* c = new Probe(&gone);
    const Probe* cc = c;
    EXPECT_EQ(c->type(), 17);
    EXPECT_EQ(c->sub_type(), 17);
    EXPECT_STREQ(c->type_name(), "Context");
    EXPECT_STREQ(cc->type_name(), "Context");
    EXPECT_EQ(c->verify_content(), 1);
    EXPECT_EQ(c->fetch_reference(nullptr), nullptr);
    EXPECT_EQ(c->display_ref(), 0);
    // get_ref and rel_ref answer the new count, and the label may be null. Here the count goes 0,
    // 1, 2, then 1, then 0.
    EXPECT_EQ(c->get_ref("label"), 1);
    EXPECT_EQ(c->get_ref(nullptr), 2);
    c->deallocate(); // a context ends only through rel_ref
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(c->rel_ref(nullptr), 1);
    EXPECT_EQ(c->display_ref(), 1);
    // This release takes the count from 1 to 0 and deletes the object, so c must not be used
    // afterwards.
    EXPECT_EQ(c->rel_ref("label"), 0);
    EXPECT_EQ(gone, 1);
}

TEST(ContextDeathTest, CountBelowZeroAborts) {
    int gone = 0;
    // A new context has a count of 0, so its first release would make it -1. The abort happens in
    // the death test's child process, and this one goes on.
    EXPECT_DEATH((new Probe(&gone))->rel_ref(nullptr), "");
}

TEST(ContextDefaults, ReferencesFromManyThreadsDeleteOnce) {
    int gone = 0;
    Probe* c = new Probe(&gone);
    // This reference keeps the count at 1 or more while the threads run. Without it a thread's
    // release could reach 0 and delete the object under the others.
    c->get_ref(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([c] {
            for (int i = 0; i < 1000; i++) {
                c->get_ref(nullptr);
                c->rel_ref(nullptr);
            }
        });
    // gone is a plain int, so it is read only after every thread has been joined. The 8000 pairs
    // cancel out, which leaves the one reference taken above.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(c->rel_ref(nullptr), 0);
    EXPECT_EQ(gone, 1);
}

} // namespace
