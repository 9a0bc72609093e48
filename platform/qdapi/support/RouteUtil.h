#ifndef QD_ROUTEUTIL_H
#define QD_ROUTEUTIL_H

#include <type_traits>

#include "support/QdStream.h"
#include "support/UiList.h"
#include "support/Vector.h"

// Routing helpers of the object model. Counts that come from a peer are never
// trusted for an allocation: containers grow one decoded element at a time,
// so a forged count costs no more memory than the data that really arrives.

template <class T> int route_vector(QdStream& s, SimpleVector<T>& v);

template <class T> struct is_simple_vector : std::false_type {};
template <class T> struct is_simple_vector<SimpleVector<T>> : std::true_type {};
template <class T> struct is_simple_vector<Vector<T>> : std::true_type {};

template <class T> int route_item(QdStream& s, T& v) {
    if constexpr (is_simple_vector<T>::value)
        return route_vector(s, v);
    else if constexpr (requires { s.route(v); })
        return s.route(v);
    else
        return v.route(s);
}

// Wire form: count, then the elements.
template <class T> int route_vector(QdStream& s, SimpleVector<T>& v) {
    int count = v.size();
    if (!s.route(count)) return 0;
    if (s.encoding()) {
        for (T& e : v)
            if (!route_item(s, e)) return 0;
        return 1;
    }
    if (count < 0) return 0;
    v.clear();
    for (int i = 0; i < count; i++) {
        T e{};
        if (!route_item(s, e)) return 0;
        v.insert(e);
    }
    return 1;
}

inline int route_bool(QdStream& s, bool& b) {
    int v = b ? 1 : 0;
    if (!s.route(v)) return 0;
    b = v != 0;
    return 1;
}

// A list of model objects that holds one reference on each, labelled with the
// owner's name for the list.
template <class T> class ContextList {
  public:
    typedef typename UiList<T>::UiLink Link;

    explicit ContextList(const char* label) : label_(label) {}
    ContextList(const ContextList&) = delete;
    ContextList& operator=(const ContextList&) = delete;
    ~ContextList() { clear(); }

    void append(T* e) {
        e->get_ref(label_);
        list_.insert_last(e);
    }
    void clear() {
        while (T* e = list_.delete_first())
            e->rel_ref(label_);
    }
    int count() const { return list_.count(); }

    // Cursor walk: first sets the cursor, next moves it on.
    T* first(Link*& c) const {
        c = list_.first();
        return c ? c->element : nullptr;
    }
    T* next(Link*& c) const {
        c = c ? c->next : nullptr;
        return c ? c->element : nullptr;
    }
    T* at(int i) const {
        Link* c = list_.first();
        while (c && i-- > 0)
            c = c->next;
        return c ? c->element : nullptr;
    }

    // Wire form: count, then each object's own route (or the form each
    // names). Decoded objects are new.
    int route(QdStream& s) { return route(s, &T::route); }
    template <class R> int route(QdStream& s, int (R::*each)(QdStream&)) {
        int n = count();
        if (!s.route(n)) return 0;
        if (s.encoding()) {
            for (Link* c = list_.first(); c; c = c->next)
                if (!(c->element->*each)(s)) return 0;
            return 1;
        }
        if (n < 0) return 0;
        clear();
        for (int i = 0; i < n; i++) {
            T* e = new T;
            append(e); // owned before it is filled, so a failure frees it
            if (!(e->*each)(s)) return 0;
        }
        return 1;
    }

  private:
    const char* label_;
    UiList<T> list_;
};

// An optional owned object: a presence flag, then the object.
template <class T> int route_optional(QdStream& s, T*& p, const char* label) {
    int present = p ? 1 : 0;
    if (!s.route(present)) return 0;
    if (s.decoding()) {
        if (p) p->rel_ref(label);
        p = nullptr;
        if (!present) return 1;
        p = new T;
        p->get_ref(label);
    }
    return present ? p->route(s) : 1;
}

#endif
