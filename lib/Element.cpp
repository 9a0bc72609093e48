/*
 * Converts integer and string values and moves elements over a stream in either direction.
 * route_element() writes a kind number and then lets the element route its own body; on decoding,
 * the number decides which class is created before the same route() fills it.
 */
#include "Element.h"

#include "QdStream.h"

Element::~Element() = default;

const char* type_to_string(int type) {
    switch (type) {
    case QD_INTEGER: return "Integer";
    case QD_STRING: return "String";
    case QD_FLOAT: return "Float";
    case QD_INT64: return "Int64";
    case QD_CONTEXT: return "Context";
    default: return "Unknown";
    }
}

string& IntegerElement::to_string(string& s) {
    s = string(value_);
    return s;
}
int IntegerElement::to_int(int& v) {
    // Narrows without a range check: where long has 64 bits, 4294967297 typically comes out as 1.
    // Use to_int64() for the full value.
    v = (int)value_;
    return 1;
}
int IntegerElement::to_int64(long& v) {
    v = value_;
    return 1;
}
int IntegerElement::to_float(double& v) {
    v = (double)value_;
    return 1;
}
int IntegerElement::route(QdStream& s) { return s.route(value_); }

string& StringElement::to_string(string& s) {
    s = value_;
    return s;
}
int StringElement::route(QdStream& s) { return s.route(value_); }

int Element::route_element(QdStream& s, Element*& e) {
    int kind = 0;
    if (s.encoding()) {
        // Kind 0 stands for a null element and has no body. A StringElement "ab" goes out as 2
        // followed by its text.
        kind = e ? e->type() : 0;
        if (!s.route(kind)) return 0;
        return e ? e->route(s) : 1;
    }
    if (!s.route(kind)) return 0;
    // Only integers and strings can be created here; another kind fails and leaves e untouched.
    // Whatever e pointed to before is overwritten, not freed, so a decoding caller should pass a
    // pointer that owns nothing.
    switch (kind) {
    case 0: e = nullptr; return 1;
    case QD_INTEGER: e = new IntegerElement; break;
    case QD_STRING: e = new StringElement; break;
    default: return 0;
    }
    if (!e->route(s)) {
        // A half-read element is dropped and e set to null, so the caller has nothing to free
        // after this failure.
        e->deallocate();
        e = nullptr;
        return 0;
    }
    return 1;
}
