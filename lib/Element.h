/*
 * Defines the common interface of values that are routed over streams or used in expressions, with
 * integer and string implementations. The base class answers each conversion and operator with
 * "not supported", so a subclass overrides just what it can do; type() and route() are the two it
 * must supply. Callers work through Element pointers and have to check the results, as a refusal
 * is a 0 or a null pointer, not an exception.
 */
#ifndef QD_ELEMENT_H
#define QD_ELEMENT_H

#include "String.h"

class QdStream;
class GenericVector;
template <class T> class Vector;
class Context;
struct ELEM;

// Kinds of values; Context is 17 on every peer.
enum QD_Type {
    // These numbers go over the wire ahead of each element, so changing one breaks the exchange
    // with peers. 0 must stay unused: route_element() sends it for a null element.
    QD_INTEGER = 1,
    QD_STRING = 2,
    QD_FLOAT = 3,
    QD_INT64 = 4,
    QD_CONTEXT = 17,
};

const char* type_to_string(int type);

enum Operator { OP_PLUS, OP_MINUS, OP_TIMES, OP_DIVIDE, OP_AND, OP_OR, OP_EQ, OP_NE, OP_LT, OP_GT };

// The value interface: anything that travels on a stream or takes part in an
// expression.
class Element {
  public:
    virtual ~Element();
    virtual int type() const = 0;
    virtual int sub_type() const { return type(); }
    virtual const char* type_name() { return type_to_string(sub_type()); }
    // The default empties s, whereas the numeric conversions below return 0 and leave their
    // argument as it was. A caller must therefore test the return value before using the number.
    virtual string& to_string(string& s) {
        s.clear();
        return s;
    }
    virtual int to_int(int&) { return 0; }
    virtual int to_int64(long&) { return 0; }
    virtual int to_float(double&) { return 0; }
    virtual int to_vector(GenericVector&) { return 0; }
    virtual int to_ELEM(ELEM*&) { return 0; }
    // Deletes the object itself, so call it only on elements made with new, and do not touch them
    // afterwards.
    virtual void deallocate() { delete this; }
    virtual int route(QdStream& s) = 0;
    virtual Element* arithmetic(Element*, Operator) { return nullptr; }
    virtual Element* logical(Element*, Operator) { return nullptr; }
    virtual Element* unary_plus() { return nullptr; }
    virtual Element* unary_minus() { return nullptr; }
    virtual Element* unary_not() { return nullptr; }
    virtual Element* eval(Vector<Context*>&) { return nullptr; }
    // The default hands back the same object, not a duplicate: deallocating both the copy and the
    // original would delete it twice.
    virtual Element* copy() { return this; }

    // Routes a possibly NULL element with its kind ahead of it, making the
    // element of that kind when decoding.
    static int route_element(QdStream& s, Element*& e);
};

class IntegerElement : public Element {
  public:
    explicit IntegerElement(long v = 0) : value_(v) {}
    int type() const override { return QD_INTEGER; }
    string& to_string(string& s) override;
    int to_int(int& v) override;
    int to_int64(long& v) override;
    int to_float(double& v) override;
    int route(QdStream& s) override;
    long value() const { return value_; }

  private:
    long value_;
};

class StringElement : public Element {
  public:
    explicit StringElement(const char* v = "") : value_(v) {}
    int type() const override { return QD_STRING; }
    string& to_string(string& s) override;
    int route(QdStream& s) override;
    const string& value() const { return value_; }

  private:
    string value_;
};

#endif
