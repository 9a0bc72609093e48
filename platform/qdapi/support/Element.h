#ifndef QD_ELEMENT_H
#define QD_ELEMENT_H

#include "support/String.h"
#include "support/Vector.h"

class QdStream;
class Context;
struct ELEM;

// Kinds of values and objects that travel on streams. The object kinds
// double as the kinds of the configuration buffers.
enum QD_Type {
    QD_CLASS = 2,
    QD_CLUSTER = 3,
    QD_GROUP = 5,
    QD_USER = 9,
    QD_ARRAY = 14,
    QD_CONTEXT = 17,
    QD_INTEGER = 29,
    QD_FLOAT = 30,
    QD_NULL = 37,
    QD_STRING = 55,
    QD_INT64 = 88,
    QD_MCLUSTER = 117,
    QD_MACHINE_GROUP = 176,
};

const char* type_to_string(int type);

enum Operator {
    OP_PLUS,
    OP_MINUS,
    OP_TIMES,
    OP_DIVIDE,
    OP_AND,
    OP_OR,
    OP_EQ,
    OP_NE,
    OP_LT,
    OP_GT,
    OP_LE,
    OP_GE
};

// The value interface: anything that travels on a stream or takes part in an
// expression.
class Element {
  public:
    virtual ~Element();
    virtual int type() const = 0;
    virtual int sub_type() const { return type(); }
    virtual const char* type_name() { return type_to_string(sub_type()); }
    virtual string& to_string(string& s) {
        s.clear();
        return s;
    }
    virtual int to_int(int&) { return 0; }
    virtual int to_int64(long&) { return 0; }
    virtual int to_float(double&) { return 0; }
    virtual int to_vector(GenericVector&) { return 0; }
    virtual int to_ELEM(ELEM*&) { return 0; }
    virtual void deallocate() { delete this; }
    virtual int route(QdStream& s) = 0;
    virtual Element* arithmetic(Element*, Operator) { return nullptr; }
    virtual Element* logical(Element*, Operator) { return nullptr; }
    virtual Element* unary_plus() { return nullptr; }
    virtual Element* unary_minus() { return nullptr; }
    virtual Element* unary_not() { return nullptr; }
    virtual Element* eval(Vector<Context*>&) { return nullptr; }
    virtual Element* copy() { return this; }

    static Element* allocate_int(int v);
    static Element* allocate_int64(long v);
    static Element* allocate_float(double v);
    static Element* allocate_string(const char* v);
    // Arithmetic and comparisons of two numbers: integers give a 64-bit
    // integer (integer division), a float on either side a float, a
    // comparison an integer 0 or 1. NULL when either is no number or for a
    // division by zero.
    static Element* numeric_arithmetic(Element* a, Element* b, Operator op);
    static Element* numeric_logical(Element* a, Element* b, Operator op);
    // An array of string elements (kind QD_STRING) holding the texts.
    static Element* allocate_array(int kind, const SimpleVector<string>& texts);

    // Makers of the object kinds that decoding creates from their kind.
    typedef Element* (*Maker)();
    static void register_kind(int kind, Maker make);

    // Routes a possibly NULL element with its kind ahead of it; decoding
    // makes a new element of that kind.
    static int route_element(QdStream& s, Element*& e);
    // Decodes one element: into *e when it is not NULL (the kinds must
    // agree), else into a new element of the kind read.
    static int route_decode(QdStream& s, Element*& e);
};

class IntegerElement : public Element {
  public:
    explicit IntegerElement(int v = 0) : value_(v) {}
    int type() const override { return QD_INTEGER; }
    string& to_string(string& s) override;
    int to_int(int& v) override;
    int to_int64(long& v) override;
    int to_float(double& v) override;
    int route(QdStream& s) override;
    int value() const { return value_; }

    Element* arithmetic(Element* other, Operator op) override {
        return numeric_arithmetic(this, other, op);
    }
    Element* logical(Element* other, Operator op) override {
        return numeric_logical(this, other, op);
    }
    Element* unary_plus() override { return copy_value(); }
    Element* unary_minus() override;
    Element* unary_not() override;
    Element* copy_value();

  private:
    int value_;
};

class Int64Element : public Element {
  public:
    explicit Int64Element(long v = 0) : value_(v) {}
    int type() const override { return QD_INT64; }
    string& to_string(string& s) override;
    int to_int(int& v) override;
    int to_int64(long& v) override;
    int to_float(double& v) override;
    int route(QdStream& s) override;
    long value() const { return value_; }

    Element* arithmetic(Element* other, Operator op) override {
        return numeric_arithmetic(this, other, op);
    }
    Element* logical(Element* other, Operator op) override {
        return numeric_logical(this, other, op);
    }
    Element* unary_plus() override { return copy_value(); }
    Element* unary_minus() override;
    Element* unary_not() override;
    Element* copy_value();

  private:
    long value_;
};

class FloatElement : public Element {
  public:
    explicit FloatElement(double v = 0) : value_(v) {}
    int type() const override { return QD_FLOAT; }
    string& to_string(string& s) override;
    int to_float(double& v) override;
    int route(QdStream& s) override;
    double value() const { return value_; }

    Element* arithmetic(Element* other, Operator op) override {
        return numeric_arithmetic(this, other, op);
    }
    Element* logical(Element* other, Operator op) override {
        return numeric_logical(this, other, op);
    }
    Element* unary_plus() override { return copy_value(); }
    Element* unary_minus() override;
    Element* unary_not() override;
    Element* copy_value();

  private:
    double value_;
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

// A vector of elements of one kind; it owns them.
class ArrayElement : public Element {
  public:
    explicit ArrayElement(int kind = QD_STRING) : kind_(kind) {}
    ~ArrayElement() override;
    int type() const override { return QD_ARRAY; }
    int sub_type() const override { return kind_; }
    const char* type_name() override { return "Array"; }
    // Copies the texts of a string array into v (a SimpleVector<string>).
    int to_vector(GenericVector& v) override;
    int route(QdStream& s) override;
    // Takes ownership of e.
    void append(Element* e) { items_.insert(e); }
    int count() const { return items_.size(); }
    Element* item(int i) { return items_[i]; }

  private:
    void clear();
    int kind_;
    SimpleVector<Element*> items_{0, 5};
};

#endif
