/*
 * Base for elements that several holders share through a reference count. The virtual members have
 * neutral defaults: fetch finds nothing, insert answers 0, encode and decode answer 1 without
 * touching the stream, and the lock calls do nothing. route stays pure, so a concrete class must
 * supply it, and routeFastPath falls back on it.
 */
#ifndef QD_CONTEXT_H
#define QD_CONTEXT_H

#include <atomic>

#include "support/Element.h"

class NameRef;
typedef int QD_Specification;

// An element holding named attributes, shared by reference count.
class Context : public Element {
  public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() override = default;

    int type() const override { return QD_CONTEXT; }
    int sub_type() const override { return QD_CONTEXT; }
    const char* type_name() override { return "Context"; }
    // A context ends through rel_ref, never through deallocate.
    void deallocate() override {}

    virtual void clear() {}
    virtual const char* type_name() const { return "Context"; }
    virtual int encode(QdStream&) { return 1; }
    virtual int decode(QD_Specification, QdStream&) { return 1; }
    virtual Element* fetch(QD_Specification) { return nullptr; }
    virtual Element* fetch(const char*) { return nullptr; }
    virtual int insert(QD_Specification, Element*) { return 0; }
    virtual int do_insert(QD_Specification, Element*) { return 0; }
    virtual int verify_content() { return 1; }
    virtual void do_init() {}
    virtual int routeFastPath(QdStream& s) { return route(s); }
    virtual Element* fetch_reference(NameRef*) { return nullptr; }
    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref() { return refs_; }
    virtual void contextLock(QdStream*) {}
    virtual void contextReadLock(QdStream*) {}
    virtual void contextUnLock(QdStream*) {}

  private:
    // Starts at 0, so a holder must call get_ref before releasing: rel_ref on a new object would
    // reach -1 and abort.
    std::atomic<int> refs_{0};
};

#endif
