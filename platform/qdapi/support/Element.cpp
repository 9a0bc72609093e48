/*
 * Implements the values that travel on streams and take part in expressions. On a stream an
 * element is its kind followed by its content: route_element writes both, and route_decode reads
 * the kind, has make_kind create an object and lets that object's route read the rest. Kinds that
 * are not built in come from a process-wide map of makers guarded by makers_lock. Operators go
 * through numeric_arithmetic and numeric_logical, whose results are new elements for the caller to
 * deallocate, or NULL.
 */
#include "support/Element.h"

#include <climits>
#include <map>
#include <mutex>

#include "support/QdStream.h"

Element::~Element() = default;

const char* type_to_string(int type) {
    switch (type) {
    case QD_CLASS:
        return "Class";
    case QD_CLUSTER:
        return "Cluster";
    case QD_GROUP:
        return "Group";
    case QD_USER:
        return "User";
    case QD_ARRAY:
        return "Array";
    case QD_CONTEXT:
        return "Context";
    case QD_INTEGER:
        return "Integer";
    case QD_FLOAT:
        return "Float";
    case QD_NULL:
        return "Null";
    case QD_STRING:
        return "String";
    case QD_INT64:
        return "Int64";
    case QD_MCLUSTER:
        return "MCluster";
    case QD_MACHINE_GROUP:
        return "MachineGroup";
    default:
        return "Unknown";
    }
}

string& IntegerElement::to_string(string& s) {
    s = string(value_);
    return s;
}
int IntegerElement::to_int(int& v) {
    v = value_;
    return 1;
}
int IntegerElement::to_int64(long& v) {
    v = value_;
    return 1;
}
int IntegerElement::to_float(double& v) {
    v = value_;
    return 1;
}
int IntegerElement::route(QdStream& s) {
    return s.route(value_);
}

string& Int64Element::to_string(string& s) {
    s = string(value_);
    return s;
}
int Int64Element::to_int(int& v) {
    // v keeps its old value when 0 is returned, as for 2147483648, one past the largest int.
    if (value_ < -2147483648L || value_ > 2147483647L) return 0; // would not fit
    v = (int)value_;
    return 1;
}
int Int64Element::to_int64(long& v) {
    v = value_;
    return 1;
}
int Int64Element::to_float(double& v) {
    v = (double)value_;
    return 1;
}
int Int64Element::route(QdStream& s) {
    return s.route(value_);
}

string& FloatElement::to_string(string& s) {
    char buf[64];
    // Six significant digits are kept, so 1234567.0 reads 1.23457e+06. route sends the double
    // itself, not this text.
    std::snprintf(buf, sizeof buf, "%g", value_);
    s = buf;
    return s;
}
int FloatElement::to_float(double& v) {
    v = value_;
    return 1;
}
int FloatElement::route(QdStream& s) {
    return s.route(value_);
}

string& StringElement::to_string(string& s) {
    s = value_;
    return s;
}
int StringElement::route(QdStream& s) {
    return s.route(value_);
}

ArrayElement::~ArrayElement() {
    clear();
}

void ArrayElement::clear() {
    for (Element* e : items_)
        if (e) e->deallocate();
    items_.clear();
}

// The texts are added behind whatever v already holds. A vector of another type or an array of
// another kind gives 0 and leaves v alone.
int ArrayElement::to_vector(GenericVector& v) {
    SimpleVector<string>* out = dynamic_cast<SimpleVector<string>*>(&v);
    if (!out || kind_ != QD_STRING) return 0;
    string t;
    for (Element* e : items_)
        out->insert(e->to_string(t));
    return 1;
}

static Element* make_kind(int kind);

// The kind goes once for the whole array, not with each item: two strings travel as 55, 2 and then
// the two texts. Items must therefore be of the array's kind, because decoding makes them all from
// that one number.
int ArrayElement::route(QdStream& s) {
    int kind = kind_, n = items_.size();
    if (!s.route(kind) || !s.route(n) || n < 0) return 0;
    if (s.encoding()) {
        for (Element* e : items_)
            if (!e->route(s)) return 0;
        return 1;
    }
    // The old items are dropped only after a kind and a count that is not negative have been read.
    // A failure further on leaves the array with the items decoded so far.
    clear();
    kind_ = kind;
    for (int i = 0; i < n; i++) {
        Element* e = make_kind(kind);
        if (!e) return 0;
        if (!e->route(s)) {
            // The element is not in items_ yet, so clear would not reach it.
            e->deallocate();
            return 0;
        }
        items_.insert(e);
    }
    return 1;
}

Element* Element::allocate_int(int v) {
    return new IntegerElement(v);
}
Element* Element::allocate_int64(long v) {
    return new Int64Element(v);
}
Element* Element::allocate_float(double v) {
    return new FloatElement(v);
}
Element* Element::allocate_string(const char* v) {
    return new StringElement(v ? v : "");
}

Element* Element::allocate_array(int kind, const SimpleVector<string>& texts) {
    ArrayElement* a = new ArrayElement(kind);
    for (const string& t : texts)
        a->append(new StringElement(t.data()));
    return a;
}

static std::mutex makers_lock;
// The map is built on first use, so a static object in another source file can register a kind
// from its constructor, whatever the order of initialization.
static std::map<int, Element::Maker>& makers() {
    static std::map<int, Element::Maker> m;
    return m;
}

// A later registration of the same kind replaces the earlier one. make_kind tries the built-in
// kinds first, so registering one of those has no effect.
void Element::register_kind(int kind, Maker make) {
    std::lock_guard<std::mutex> g(makers_lock);
    makers()[kind] = make;
}

static Element* make_kind(int kind) {
    switch (kind) {
    case QD_INTEGER:
        return new IntegerElement;
    case QD_INT64:
        return new Int64Element;
    case QD_FLOAT:
        return new FloatElement;
    case QD_STRING:
        return new StringElement;
    case QD_ARRAY:
        return new ArrayElement;
    default:
        break;
    }
    // The maker runs while the lock is held. It must not register or make a kind through this
    // registry itself, since the mutex is not recursive.
    std::lock_guard<std::mutex> g(makers_lock);
    auto it = makers().find(kind);
    return it == makers().end() ? nullptr : it->second();
}

// A NULL element travels as QD_NULL with nothing after it. When decoding, the old pointer in e is
// overwritten without being released, so its owner must have dealt with it before.
int Element::route_element(QdStream& s, Element*& e) {
    if (s.encoding()) {
        int kind = e ? e->type() : QD_NULL;
        if (!s.route(kind)) return 0;
        return e ? e->route(s) : 1;
    }
    e = nullptr;
    return route_decode(s, e);
}

int Element::route_decode(QdStream& s, Element*& e) {
    int kind = 0;
    if (!s.route(kind)) return 0;
    // The kind has been consumed by the time a mismatch shows, so the stream does not stand at the
    // start of the element after this 0.
    if (e) return e->type() == kind && e->route(s) ? 1 : 0;
    if (kind == QD_NULL) return 1;
    Element* made = make_kind(kind);
    if (!made) return 0;
    if (!made->route(s)) {
        made->deallocate();
        return 0;
    }
    e = made;
    return 1;
}

namespace {

// Both values as 64-bit integers (1), as floats (2), or no numbers (0).
int numbers(Element* a, Element* b, long& ia, long& ib, double& fa, double& fb) {
    if (!a || !b) return 0;
    // One float makes both sides floats, so 1 and 2.5 are handled as 1.0 and 2.5. Two integers
    // stay 64-bit, because a double cannot hold every integer beyond 2^53.
    bool fl = a->type() == QD_FLOAT || b->type() == QD_FLOAT;
    if (!fl && a->to_int64(ia) && b->to_int64(ib)) return 1;
    return a->to_float(fa) && b->to_float(fb) ? 2 : 0;
}

bool truth(Element* e) {
    double f = 0;
    return e && e->to_float(f) && f != 0;
}

} // namespace

Element* Element::numeric_arithmetic(Element* a, Element* b, Operator op) {
    long ia = 0, ib = 0;
    double fa = 0, fb = 0;
    int k = numbers(a, b, ia, ib, fa, fb);
    if (k == 1) {
        // Unsigned arithmetic wraps where signed would overflow.
        unsigned long ua = ia, ub = ib;
        switch (op) {
        case OP_PLUS:
            return new Int64Element((long)(ua + ub));
        case OP_MINUS:
            return new Int64Element((long)(ua - ub));
        case OP_TIMES:
            return new Int64Element((long)(ua * ub));
        case OP_DIVIDE:
            // LONG_MIN / -1 would be one more than LONG_MAX, which is as undefined as dividing by
            // zero. Other quotients are cut toward zero: -7 / 2 gives -3.
            if (ib == 0 || (ib == -1 && ia == LONG_MIN)) return nullptr;
            return new Int64Element(ia / ib);
        default:
            // Only logical operators and comparisons get here, and numeric_logical settles those
            // without calling back, so the two functions do not recurse endlessly.
            return numeric_logical(a, b, op);
        }
    }
    if (k == 2) {
        switch (op) {
        case OP_PLUS:
            return new FloatElement(fa + fb);
        case OP_MINUS:
            return new FloatElement(fa - fb);
        case OP_TIMES:
            return new FloatElement(fa * fb);
        case OP_DIVIDE:
            return fb == 0 ? nullptr : new FloatElement(fa / fb);
        default:
            return numeric_logical(a, b, op);
        }
    }
    return nullptr;
}

Element* Element::numeric_logical(Element* a, Element* b, Operator op) {
    // AND and OR are settled before numbers is asked, so they give 0 or 1 even for NULL or an
    // operand that is no number; truth counts both as false.
    if (op == OP_AND) return new IntegerElement(truth(a) && truth(b));
    if (op == OP_OR) return new IntegerElement(truth(a) || truth(b));
    long ia = 0, ib = 0;
    double fa = 0, fb = 0;
    int k = numbers(a, b, ia, ib, fa, fb);
    if (!k) return nullptr;
    // The sign of the comparison is found without subtracting, which could overflow. For 3 against
    // 5 it is 0 - 1 = -1, so OP_LT, OP_LE and OP_NE hold.
    int c = k == 1 ? (ia > ib) - (ia < ib) : (fa > fb) - (fa < fb);
    switch (op) {
    case OP_EQ:
        return new IntegerElement(c == 0);
    case OP_NE:
        return new IntegerElement(c != 0);
    case OP_LT:
        return new IntegerElement(c < 0);
    case OP_GT:
        return new IntegerElement(c > 0);
    case OP_LE:
        return new IntegerElement(c <= 0);
    case OP_GE:
        return new IntegerElement(c >= 0);
    default:
        return numeric_arithmetic(a, b, op);
    }
}

Element* IntegerElement::copy_value() {
    return new IntegerElement(value_);
}
Element* IntegerElement::unary_minus() {
    // Widening comes before the negation, because the negative of -2147483648 does not fit an int.
    return new Int64Element(-(long)value_);
}
Element* IntegerElement::unary_not() {
    return new IntegerElement(!value_);
}
Element* Int64Element::copy_value() {
    return new Int64Element(value_);
}
Element* Int64Element::unary_minus() {
    // Unsigned subtraction keeps LONG_MIN defined: it wraps back to LONG_MIN.
    return new Int64Element((long)(0UL - (unsigned long)value_));
}
Element* Int64Element::unary_not() {
    return new IntegerElement(!value_);
}
Element* FloatElement::copy_value() {
    return new FloatElement(value_);
}
Element* FloatElement::unary_minus() {
    return new FloatElement(-value_);
}
Element* FloatElement::unary_not() {
    return new IntegerElement(value_ == 0);
}
