#ifndef QD_CLASSQUERYTX_H
#define QD_CLASSQUERYTX_H

#include <memory>
#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/QdClass.h"

// A class query as it travels, in transaction QD_QUERY_CLASSES_TX
// (TransactionCodes.h), on a NetStream after the request header:
//
//   request: int wire version (WIRE_VERSION), int flags (QF_ALL, or
//            QF_CLASSES with the names), Vector<string> names. The record
//            ends there.
//   answer:  int count, then each class (QdClass::route), then a string: a
//            text for the user ("" when none). A negative count is the
//            daemon's refusal code (QD_QUERY_REFUSED) and no class follows.
class ClassQueryRequest {
  public:
    static constexpr int WIRE_VERSION = 1;

    int flags = 0;
    Vector<string> names;

    // Adds a selection (QF_ALL, or QF_CLASSES with a list); -1 for another
    // flag or a missing list.
    int set(int flag, char** list);
    int route(QdStream& s);
    // 1 when the class of that name is selected (names compare exactly).
    int selects(const char* name) const;
};

typedef std::vector<std::unique_ptr<QdClass>> QdClassList;

class ClassQueryOut : public OutboundTransAction {
  public:
    explicit ClassQueryOut(ClassQueryRequest& request);
    void do_command() override;

    // The answer's count: the number of classes, or the daemon's refusal
    // code.
    int count() const { return count_; }
    QdClassList& classes() { return classes_; }
    const string& text() const { return text_; }

  private:
    ClassQueryRequest& request_;
    int count_ = 0;
    QdClassList classes_;
    string text_;
};

// What a daemon answers a class query with: the selected classes and a text
// for the user; the result is the count, or a negative refusal code.
typedef int (*ClassQueryAnswerer)(const ClassQueryRequest& request, const PeerIdentity& sender,
                                  QdClassList& classes, string& text);

// A class query received: a sender without a valid credential is refused;
// without an answerer the answer holds no class.
class ClassQueryIn : public InboundTransAction {
  public:
    typedef ClassQueryAnswerer Answerer;
    ClassQueryIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
