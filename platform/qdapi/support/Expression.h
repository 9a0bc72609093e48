#ifndef QD_EXPRESSION_H
#define QD_EXPRESSION_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/Context.h"

// An arithmetic expression of the configuration (SYSPRIO, MACHPRIO):
// numbers, names, + - * /, comparisons (== != < > <= >=), && || !, and
// parentheses. Its nodes are elements: a node's eval asks its operands
// and combines them with their arithmetic and logical operations; a name
// is looked up in the contexts given, in order, by fetch(name), names
// compared without regard to case by the contexts.
class QdExpression {
  public:
    // Empty when text does not parse; err then says why.
    static QdExpression parse(const char* text, std::string& err);

    QdExpression() = default;
    bool empty() const { return !root_; }
    const std::string& text() const { return text_; }
    // The value, or NULL when a name is unknown or an operation undefined
    // (a division by zero); the caller deallocates the element.
    Element* evaluate(Vector<Context*>& contexts) const;
    // The value as a number; fallback when evaluate gives none.
    double value(Vector<Context*>& contexts, double fallback = 0) const;

  private:
    std::string text_;
    std::shared_ptr<Element> root_;
};

// A context of named numbers: what an expression is evaluated over.
class QdValueContext : public Context {
  public:
    void set(const char* name, long v);
    void set(const char* name, double v);
    // A new element of that name's value, NULL for an unknown name.
    Element* fetch(const char* name) override;
    using Context::fetch;
    int route(QdStream&) override { return 0; }

  private:
    struct Value {
        std::string name;
        bool isFloat;
        long i;
        double f;
    };
    Value& slot(const char* name);
    std::vector<Value> values_;
};

#endif
