#ifndef QD_QDERROR_H
#define QD_QDERROR_H

#include "String.h"

// The error object the library throws (by pointer) and the public API fills.
class QdError {
  public:
    QdError(int code, const char* text) : code_(code), text_(text) {}
    virtual ~QdError() = default;
    int code() const { return code_; }
    const string& text() const { return text_; }
    // Prints the error through the default printer.
    void explain(int flags);

  private:
    int code_;
    string text_;
};

#endif
