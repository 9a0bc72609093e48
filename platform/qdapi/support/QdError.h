#ifndef QD_QDERROR_H
#define QD_QDERROR_H

#include "support/String.h"

// The error object the library throws (by pointer) and the public API fills.
class QdError {
  public:
    QdError(int code, const char* text) : code_(code), text_(text) {}
    virtual ~QdError() = default;
    int code() const { return code_; }
    const string& text() const { return text_; }
    // Prints the error through the default printer.
    void explain(int flags);
    // Prints the texts of one severity: 0 what the caller should know (see
    // setInfo), 1 the error.
    void explain(int severity, int flags);
    // A severity-0 text beside the error (a request that went through may
    // still have something to say).
    void setInfo(const char* text) { info_ = text; }
    const string& info() const { return info_; }

  private:
    int code_;
    string text_;
    string info_;
};

#endif
