/*
 * Registers allocators for decoded kinds and names specification codes for traces. The single
 * factory object holds no state: the allocators go into Element's own registry, where decoding
 * looks them up.
 */
#include "support/ContextFactory.h"

void ContextFactory::add_context_allocator(int kind, Allocator allocate) {
    Element::register_kind(kind, allocate);
}

ContextFactory* context_factory() {
    static ContextFactory factory;
    return &factory;
}

const char* specification_name(QD_Specification spec) {
    switch (spec) {
    case 2001:
        return "QD_AttributedListEntries";
    case 2002:
        return "QD_AttributedListUpdateKind";
    case 2003:
        return "QD_AttributedListMode";
    default:
        return "Unknown";
    }
}
