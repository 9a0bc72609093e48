#ifndef QD_CONTEXTFACTORY_H
#define QD_CONTEXTFACTORY_H

#include "support/Context.h"

// Makes the contexts that streams carry by their kind: a decoded element of
// a registered kind is made by its allocator.
class ContextFactory {
  public:
    typedef Element* (*Allocator)();
    void add_context_allocator(int kind, Allocator allocate);
};

ContextFactory* context_factory();

// The name of a specification code in traces ("Unknown" for codes without
// one).
const char* specification_name(QD_Specification spec);

#endif
