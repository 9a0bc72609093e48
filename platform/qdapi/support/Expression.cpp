/*
 * Parses a text into a tree of nodes and evaluates the tree against a list of contexts. Parser
 * descends from the loosest operators in orExpr to names and numbers in primary, and eval later
 * walks the finished tree. Each eval gives its caller an element to deallocate, while the nodes
 * release their own operands when the tree ends. NULL means no value and passes up through every
 * operator. The tree stores no results, so it can be evaluated again with other contexts.
 */
#include "support/Expression.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The nodes own their operands.
class NameNode : public Element {
  public:
    explicit NameNode(std::string n) : name_(std::move(n)) {}
    int type() const override { return QD_NULL; }
    int route(QdStream&) override { return 0; }
    // The first context that knows the name wins, and NULL entries are skipped. The operators
    // deallocate what they get from here, so fetch must return an element that can bear that.
    Element* eval(Vector<Context*>& cs) override {
        for (int i = 0; i < cs.size(); i++)
            if (Element* e = cs[i] ? cs[i]->fetch(name_.c_str()) : nullptr) return e;
        return nullptr;
    }

  private:
    std::string name_;
};

class NumberNode : public Element {
  public:
    explicit NumberNode(Element* v) : value_(v) {}
    ~NumberNode() override { value_->deallocate(); }
    int type() const override { return QD_NULL; }
    int route(QdStream&) override { return 0; }
    // unary_plus makes a copy. Returning value_ itself would let the caller destroy the constant
    // inside the tree.
    Element* eval(Vector<Context*>&) override { return value_->unary_plus(); }

  private:
    Element* value_;
};

class UnaryNode : public Element {
  public:
    UnaryNode(char op, Element* e) : op_(op), e_(e) {}
    ~UnaryNode() override { e_->deallocate(); }
    int type() const override { return QD_NULL; }
    int route(QdStream&) override { return 0; }
    Element* eval(Vector<Context*>& cs) override {
        Element* v = e_->eval(cs);
        if (!v) return nullptr;
        Element* r = op_ == '-' ? v->unary_minus() : op_ == '!' ? v->unary_not() : v->unary_plus();
        v->deallocate();
        return r;
    }

  private:
    char op_;
    Element* e_;
};

class BinaryNode : public Element {
  public:
    BinaryNode(Operator op, Element* a, Element* b) : op_(op), a_(a), b_(b) {}
    ~BinaryNode() override {
        a_->deallocate();
        b_->deallocate();
    }
    int type() const override { return QD_NULL; }
    int route(QdStream&) override { return 0; }
    Element* eval(Vector<Context*>& cs) override {
        Element* a = a_->eval(cs);
        // b_ is skipped only when a_ has no value; there is no short circuit. With an unknown x,
        // "0 && x" gives NULL, not 0.
        Element* b = a ? b_->eval(cs) : nullptr;
        Element* r = nullptr;
        // This relies on the order of Operator, where the four arithmetic operators come first and
        // end with OP_DIVIDE.
        if (a && b) r = op_ <= OP_DIVIDE ? a->arithmetic(b, op_) : a->logical(b, op_);
        if (a) a->deallocate();
        if (b) b->deallocate();
        return r;
    }

  private:
    Operator op_;
    Element *a_, *b_;
};

// Recursive descent; each level returns NULL after setting err.
class Parser {
  public:
    Parser(const char* text, std::string& err) : p_(text), err_(err) {}

    Element* whole() {
        Element* e = orExpr();
        skip();
        // A complete expression may end before the text does: "1 2" parses the 1 and stops at the
        // 2, so the tree is released and the text refused.
        if (e && *p_) {
            fail("unexpected text");
            e->deallocate();
            return nullptr;
        }
        return e;
    }

  private:
    void skip() {
        while (std::isspace((unsigned char)*p_))
            p_++;
    }
    bool take(const char* tok) {
        skip();
        size_t n = std::strlen(tok);
        if (std::strncmp(p_, tok, n)) return false;
        p_ += n;
        return true;
    }
    Element* fail(const char* why) {
        // The first reason is kept, so outer levels cannot replace the message from the place
        // where parsing actually failed.
        if (err_.empty()) err_ = std::string(why) + " at \"" + p_ + "\"";
        return nullptr;
    }

    typedef Element* (Parser::*Level)();
    struct Op {
        const char* tok;
        Operator op;
    };
    // One level of left-associative operators.
    Element* chain(Level next, std::initializer_list<Op> ops) {
        // e is always the whole left side so far. "10 - 4 - 3" becomes (10 - 4) and then (10 - 4)
        // - 3 = 3, not 10 - 1 = 9.
        Element* e = (this->*next)();
        while (e) {
            const Op* found = nullptr;
            for (const Op& o : ops)
                if (take(o.tok)) {
                    found = &o;
                    break;
                }
            if (!found) return e;
            Element* rhs = (this->*next)();
            if (!rhs) {
                e->deallocate();
                return nullptr;
            }
            e = new BinaryNode(found->op, e, rhs);
        }
        return e;
    }
    Element* orExpr() { return chain(&Parser::andExpr, {{"||", OP_OR}}); }
    Element* andExpr() { return chain(&Parser::compare, {{"&&", OP_AND}}); }
    Element* compare() {
        // The two-character operators must precede "<" and ">", because the first match wins.
        // Otherwise "a <= b" would take "<" and then fail on "=".
        return chain(&Parser::sum, {{"==", OP_EQ},
                                    {"!=", OP_NE},
                                    {"<=", OP_LE},
                                    {">=", OP_GE},
                                    {"<", OP_LT},
                                    {">", OP_GT}});
    }
    Element* sum() { return chain(&Parser::product, {{"+", OP_PLUS}, {"-", OP_MINUS}}); }
    Element* product() { return chain(&Parser::unary, {{"*", OP_TIMES}, {"/", OP_DIVIDE}}); }
    Element* unary() {
        skip();
        char c = *p_;
        // A sign followed by "=" is not taken as a unary operator, so a misplaced "!=" is reported
        // as a whole. The recursion allows stacked signs such as "--2".
        if ((c == '-' || c == '+' || c == '!') && p_[1] != '=') {
            p_++;
            Element* e = unary();
            return e ? new UnaryNode(c, e) : nullptr;
        }
        return primary();
    }
    Element* primary() {
        skip();
        if (take("(")) {
            Element* e = orExpr();
            if (e && !take(")")) {
                e->deallocate();
                return fail("missing )");
            }
            return e;
        }
        if (std::isdigit((unsigned char)*p_) || *p_ == '.') {
            char* end = nullptr;
            const char* start = p_;
            long i = std::strtol(start, &end, 10);
            // strtol stops at the first character that cannot belong to an integer; a point or
            // exponent there means the number is read again from its start as a float. "10"
            // becomes a 64-bit integer and "2.5" a float, so "1/2" evaluates to 0 but "1.0/2" to
            // 0.5.
            if (*end == '.' || *end == 'e' || *end == 'E') {
                double f = std::strtod(start, &end);
                p_ = end;
                return new NumberNode(new FloatElement(f));
            }
            p_ = end;
            return new NumberNode(new Int64Element(i));
        }
        if (std::isalpha((unsigned char)*p_) || *p_ == '_') {
            const char* start = p_;
            while (std::isalnum((unsigned char)*p_) || *p_ == '_')
                p_++;
            return new NameNode(std::string(start, p_));
        }
        return fail(*p_ ? "unexpected character" : "unexpected end");
    }

    const char* p_;
    std::string& err_;
};

} // namespace

QdExpression QdExpression::parse(const char* text, std::string& err) {
    QdExpression x;
    err.clear();
    if (!text) {
        err = "no expression";
        return x;
    }
    Parser p(text, err);
    Element* root = p.whole();
    if (!root) return x;
    x.text_ = text;
    // Copies of the expression share one tree. The last copy to go ends it through deallocate,
    // which releases the operands down to the leaves.
    x.root_ = std::shared_ptr<Element>(root, [](Element* e) { e->deallocate(); });
    return x;
}

Element* QdExpression::evaluate(Vector<Context*>& cs) const {
    return root_ ? root_->eval(cs) : nullptr;
}

double QdExpression::value(Vector<Context*>& cs, double fallback) const {
    Element* e = evaluate(cs);
    double v = fallback;
    // The fallback serves both for no value, such as an unknown name or a division by zero, and
    // for a value that is no number.
    if (e && !e->to_float(v)) v = fallback;
    if (e) e->deallocate();
    return v;
}

// Finds the entry regardless of case or appends a new one, so setting "Load" after "load" changes
// the same value and the first spelling stays.
QdValueContext::Value& QdValueContext::slot(const char* name) {
    for (Value& v : values_)
        if (!strcasecmp(v.name.c_str(), name)) return v;
    values_.push_back(Value{name, false, 0, 0});
    return values_.back();
}

void QdValueContext::set(const char* name, long v) {
    Value& s = slot(name);
    s.isFloat = false;
    s.i = v;
}

void QdValueContext::set(const char* name, double v) {
    Value& s = slot(name);
    s.isFloat = true;
    s.f = v;
}

Element* QdValueContext::fetch(const char* name) {
    // Each call makes a new element, since evaluation deallocates what it fetches; the stored
    // value is untouched.
    for (Value& v : values_)
        if (!strcasecmp(v.name.c_str(), name))
            return v.isFloat ? (Element*)new FloatElement(v.f) : new Int64Element(v.i);
    return nullptr;
}
