/*
 * Keeps an ordered list of object and attribute pairs and codes it to and from streams, either as
 * tagged items or in a compact fast-path form. Encoding writes the mode, the update kind and then
 * the entries, each as key, object data and attribute data. Decoding uses the update kind to empty
 * the list, to update entries found by key or to skip unknown ones, and the mode to create or look
 * up objects. AttributedTraits supplies the object operations, and AttributedPeer the version that
 * decides the layout.
 */
#ifndef QD_ATTRIBUTEDLIST_H
#define QD_ATTRIBUTEDLIST_H

#include <string>
#include <unordered_map>

#include "support/Context.h"
#include "support/ContextFactory.h"
#include "support/Dprintf.h"
#include "support/QdStream.h"
#include "support/UiList.h"

// What an attributed list asks of its objects. The default forwards to the
// object's own operations; a class of objects that has other ones
// specialises it.
//   key(o)          a new element naming o (the caller deallocates it)
//   keyText(e)      the text objects are looked up by, for a key element
//   keyText(o)      the same for an object
//   matches(o, e)   non-zero when the key names o
//   routed(o)       1 when o is sent
//   allocate(e)     a new object for a key, locate(e) an existing one with a
//                   reference for the caller; NULL when there is none
template <class Object> struct AttributedTraits {
    static Element* key(Object& o) { return o.key(); }
    static std::string keyText(Element* e) {
        string s;
        return e->to_string(s).data();
    }
    static std::string keyText(Object& o) {
        // The key element is only needed for its text, which is copied out before the element is
        // deallocated.
        Element* k = key(o);
        std::string t = keyText(k);
        k->deallocate();
        return t;
    }
    static int matches(Object& o, Element* e) { return o.matches(e); }
    static int routed(Object& o) { return o.routed(); }
    static int subType(Object& o) { return o.sub_type(); }
    static int route(Object& o, QdStream& s) { return o.route(s); }
    static int routeFastPath(Object& o, QdStream& s) { return o.routeFastPath(s); }
    static Object* allocate(Element* e) { return Object::allocate(e); }
    // An object to read an entry into that is then dropped.
    static Object* scratch(Element* e) { return Object::allocate(e); }
    static void discard(Object* o, const char* label) {
        // Taking a reference and releasing it at once lets go of a scratch object that nobody else
        // refers to.
        o->get_ref(label);
        o->rel_ref(label);
    }
    static Object* locate(Element* e) { return Object::locate(e); }
    static void get_ref(Object& o, const char* label) { o.get_ref(label); }
    static void rel_ref(Object& o, const char* label) { o.rel_ref(label); }
};

// The protocol version of the peer a list is coded for: 212 unless the
// thread that routes set another for the running transaction.
class AttributedPeer {
  public:
    // Sets the version for the lifetime of this object and puts the former one back at its end, so
    // nested scopes restore correctly. The value is kept per thread, so other threads do not see
    // the change.
    explicit AttributedPeer(int version) : saved_(current_) { current_ = version; }
    ~AttributedPeer() { current_ = saved_; }
    AttributedPeer(const AttributedPeer&) = delete;
    AttributedPeer& operator=(const AttributedPeer&) = delete;
    static int version() { return current_; }

  private:
    int saved_;
    static inline thread_local int current_ = 212;
};

// Specification codes of the list.
enum { QD_ATTRIBUTED_ENTRIES = 2001, QD_ATTRIBUTED_UPDATE = 2002, QD_ATTRIBUTED_MODE = 2003 };

// The text that ends a coded list.
#define ENDOFATTRIBUTEDLIST ".end of attributed list."

// An ordered list of objects, each paired with an attribute object, that
// travels on streams in a tagged form (inside the context coding) and a
// fast-path form. Update kind of the stream when decoding: 0 the list is
// emptied first; 1 entries update the matching ones or are added; 2 entries
// update the matching ones, others are read and dropped.
template <class Object, class Attribute> class AttributedList : public Context {
  public:
    typedef AttributedTraits<Object> T;

    // Holds one reference on the object and one on the attribute for as long as it lives. Copying
    // is disabled because two copies would release the same references twice.
    class AttributedAssociation {
      public:
        explicit AttributedAssociation(Object& o) : object(&o), attribute(new Attribute) {
            attribute->get_ref(
                "AttributedList<Object, Attribute>::AttributedAssociation::AttributedAssociation("
                "Object&) [with Object = QdMachine, Attribute = Status]");
            T::get_ref(o, "AttributedList<Object, Attribute>::AttributedAssociation::"
                          "AttributedAssociation(Object&) [with Object = QdMachine, Attribute = "
                          "Status]");
        }
        ~AttributedAssociation() {
            const char* label = "AttributedList<Object, Attribute>::AttributedAssociation::~"
                                "AttributedAssociation() [with Object = QdMachine, Attribute = "
                                "Status]";
            if (attribute) attribute->rel_ref(label);
            if (object) T::rel_ref(*object, label);
        }
        AttributedAssociation(const AttributedAssociation&) = delete;
        AttributedAssociation& operator=(const AttributedAssociation&) = delete;

        Object* object;
        Attribute* attribute;
    };
    typedef typename UiList<AttributedAssociation>::UiLink UiLink;

    AttributedList() = default;
    ~AttributedList() override { empty(); }

    // Travels with the list: insert() sets it from a tagged mode element, and decodeFastPath()
    // reads it directly.
    int mode = 0; // 0: decoded objects are created, else looked up
    // Owns its associations; empty() takes them out and deletes them.
    UiList<AttributedAssociation> list;

    // Takes over e and deallocates it whatever the specification. Items other than the mode are
    // ignored but reported as success, so decodeTagged() carries on with the next one.
    int insert(QD_Specification s, Element* e) override {
        if (s == QD_ATTRIBUTED_MODE) e->to_int(mode);
        e->deallocate();
        return 1;
    }

    // Only the mode can be fetched, as a new element. Other specifications are logged and give
    // NULL.
    Element* fetch(QD_Specification s) override {
        if (s == QD_ATTRIBUTED_MODE) return Element::allocate_int(mode);
        const char* where = "Element* AttributedList<Object, Attribute>::fetch(QD_Specification) "
                            "[with Object = QdMachine, Attribute = Status]";
        dprintfx(0x20082, 31, 3, "%1$s: %2$s does not recognize specification %3$s(%4$ld)\n",
                 dprintf_command(), where, specification_name(s), (long)s);
        dprintfx(0x20082, 31, 4,
                 "%1$s: 2539-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
                 dprintf_command(), where, specification_name(s), (long)s);
        return nullptr;
    }
    Element* fetch(const char* name) override { return Context::fetch(name); }

    // A new association of o with a new attribute, at the end.
    void insert_last(Object& o, UiLink*& link) {
        list.insert_last(new AttributedAssociation(o));
        link = list.last();
    }

    int route(QdStream& s) override {
        if (s.encoding()) return encode(s);
        if (!s.decoding()) return 0;
        // Decoding an update item overwrites the stream's update kind, so the caller's value is
        // put back afterwards, on failure too.
        int kind = s.updateKind;
        int rc = decodeTagged(s);
        s.updateKind = kind;
        return rc;
    }

    int routeFastPath(QdStream& s) override {
        if (s.encoding()) return encodeFastPath(s);
        if (s.decoding()) return decodeFastPath(s);
        return 0;
    }

    // The tagged form.
    int encode(QdStream& s) override {
        // Entries are coded with route mode 2. The caller's mode is passed on separately because
        // it decides which list mode is announced, and is restored whatever the result.
        int saved = s.routeMode;
        s.routeMode = 2;
        int rc = encodeTagged(s, saved);
        s.routeMode = saved;
        return rc;
    }

    int decode(QD_Specification spec, QdStream& s) override {
        // An entries item has no single element behind it: it is followed by keys and data up to
        // the end marker.
        if (spec == QD_ATTRIBUTED_ENTRIES) return decodeEntries(s);
        if (spec == QD_ATTRIBUTED_UPDATE) {
            Element* e = nullptr;
            if (!Element::route_decode(s, e) || !e) return 0;
            int kind = 0;
            e->to_int(kind);
            e->deallocate();
            s.updateKind = kind;
            // The list is emptied as soon as the update item arrives, so that item has to come
            // before the entries, as encodeTagged() sends it.
            if (kind == 0) empty();
            return 1;
        }
        Element* e = nullptr;
        if (!Element::route_decode(s, e) || !e) return 0;
        return insert(spec, e);
    }

  private:
    // A caller's route mode of 0 announces 0 and a mode of 2 announces the list's own mode; other
    // values announce 1.
    static int modeValue(int saved, int mode) { return saved == 0 ? 0 : saved == 2 ? mode : 1; }

    void empty() {
        // Each association is unlinked before it is deleted; its destructor then drops both
        // references.
        while (AttributedAssociation* a = list.delete_first())
            delete a;
    }

    static int routeEnd(QdStream& s) {
        Element* end = Element::allocate_string(ENDOFATTRIBUTEDLIST);
        int rc = Element::route_element(s, end);
        end->deallocate();
        return rc;
    }

    // The marker is an ordinary string element in the place of a key, so no object may have this
    // text as its key.
    static bool isEnd(Element* k) {
        string t;
        return k->type() == QD_STRING && k->to_string(t) == ENDOFATTRIBUTEDLIST;
    }

    // Writes the specification code and then the value, the pair that decodeTagged() and decode()
    // read back. The element is deallocated whether or not routing succeeded.
    int routeIntElement(QdStream& s, int code, int value) {
        Element* e = Element::allocate_int(value);
        int rc = s.route(code) && Element::route_element(s, e);
        e->deallocate();
        return rc;
    }

    // Key, then sub type (fast path) or the object's own data, then the
    // attribute's.
    int encodeEntry(QdStream& s, AttributedAssociation& a, bool fast) {
        Element* k = T::key(*a.object);
        int rc = Element::route_element(s, k);
        // Deallocated before the result is tested, so that a failed write does not leak the key.
        k->deallocate();
        if (!rc) return 0;
        if (fast) {
            // The sub type stands between key and data in the fast path only; decodeFastPath()
            // must read it in the same place.
            int sub = T::subType(*a.object);
            if (!s.route(sub) || !T::routeFastPath(*a.object, s)) return 0;
            return a.attribute ? a.attribute->routeFastPath(s) : 1;
        }
        if (!T::route(*a.object, s)) return 0;
        return a.attribute ? a.attribute->route(s) : 1;
    }

    int encodeTagged(QdStream& s, int saved) {
        int version = AttributedPeer::version();
        // Peers below version 100 are sent no mode item.
        if (version >= 100) {
            int value = saved == 2 ? mode : (saved ? 1 : 0);
            if (!routeIntElement(s, QD_ATTRIBUTED_MODE, value)) {
                dprintfx(0x83, 31, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n",
                         dprintf_command(), specification_name(QD_ATTRIBUTED_MODE),
                         (long)QD_ATTRIBUTED_MODE,
                         "int AttributedList<Object, Attribute>::encode(QdStream&) [with Object = "
                         "QdMachine, Attribute = Status]");
                return 0;
            }
            dprintfx(0x400, "%s: Routed %s (%ld) in %s\n", dprintf_command(),
                     specification_name(QD_ATTRIBUTED_MODE), (long)QD_ATTRIBUTED_MODE,
                     "int AttributedList<Object, Attribute>::encode(QdStream&) [with Object = "
                     "QdMachine, Attribute = Status]");
        }
        // The update kind goes first, then the entries code, the entries and the end marker. The
        // entries code must be last among the items, since decodeTagged() stops after it.
        int entries = QD_ATTRIBUTED_ENTRIES;
        if (!routeIntElement(s, QD_ATTRIBUTED_UPDATE, s.updateKind) || !s.route(entries)) return 0;
        for (UiLink* l = list.first(); l; l = l->next) {
            if (!l->element || !l->element->object) break;
            // Objects whose routed() is not 1 are left out without a trace on the stream.
            if (T::routed(*l->element->object) == 1 && !encodeEntry(s, *l->element, false))
                return 0;
        }
        return routeEnd(s);
    }

    int decodeTagged(QdStream& s) {
        for (;;) {
            int spec = 0;
            if (!s.route(spec)) return 0;
            if (!decode(spec, s)) return 0;
            // Handling the entries also consumed the end marker, so the list is complete here.
            if (spec == QD_ATTRIBUTED_ENTRIES) return 1;
        }
    }

    int encodeFastPath(QdStream& s) {
        int saved = s.routeMode;
        s.routeMode = 2;
        int rc = encodeFast(s, saved);
        s.routeMode = saved;
        return rc;
    }

    // The layout depends on the peer: version 212 gets mode, update kind, entries and end marker,
    // while version 150 gets mode, update kind, a count and the entries without a marker.
    int encodeFast(QdStream& s, int saved) {
        int version = AttributedPeer::version();
        int value = modeValue(saved, mode);
        if (version >= 100 && !s.route(value)) return 0;
        int kind = s.updateKind;
        if (!s.route(kind)) return 0;
        if (version < 200) {
            // This count must select the same entries as the loop that writes them, as an old peer
            // reads exactly that many.
            int count = 0;
            for (UiLink* l = list.first(); l && l->element && l->element->object; l = l->next)
                if (T::routed(*l->element->object) == 1) count++;
            if (!s.route(count)) return 0;
        }
        for (UiLink* l = list.first(); l; l = l->next) {
            if (!l->element || !l->element->object) break;
            if (T::routed(*l->element->object) == 1 && !encodeEntry(s, *l->element, true)) return 0;
        }
        return version < 200 ? 1 : routeEnd(s);
    }

    // Associations by their object's key text, for the update kinds that
    // match entries.
    std::unordered_map<std::string, AttributedAssociation*> index() {
        // The map only borrows its pointers, so it has to be built after the list was emptied and
        // dropped before associations are deleted. If two objects share a key text, emplace()
        // keeps the first.
        std::unordered_map<std::string, AttributedAssociation*> by_key;
        by_key.reserve((size_t)list.count());
        for (UiLink* l = list.first(); l; l = l->next)
            if (l->element && l->element->object)
                by_key.emplace(T::keyText(*l->element->object), l->element);
        return by_key;
    }

    // The object and attribute data of one entry, for key k.
    int decodeEntry(QdStream& s, Element* k, bool fast,
                    std::unordered_map<std::string, AttributedAssociation*>& by_key,
                    const char* label) {
        int kind = s.updateKind;
        AttributedAssociation* a = nullptr;
        // Under update kind 0 nothing is looked up: the list was emptied, and each entry received
        // is appended, even one with a repeated key.
        if (kind == 1 || kind == 2) {
            auto it = by_key.find(T::keyText(k));
            // The text finds a candidate quickly, and matches() has the last word; a candidate it
            // refuses counts as not found.
            if (it != by_key.end() && T::matches(*it->second->object, k)) a = it->second;
        }
        if (!a && kind == 2) {
            // Not ours: read into objects of its own, which then go.
            Object* o = T::scratch(k);
            if (!o) return 0;
            // The data must be read even though it is not wanted, or the stream would not stand at
            // the next key. The reference taken on the new attribute is what the release below
            // drops.
            Attribute* at = new Attribute;
            at->get_ref(label);
            int rc = fast ? T::routeFastPath(*o, s) && at->routeFastPath(s)
                          : T::route(*o, s) && at->route(s);
            at->rel_ref(label);
            T::discard(o, label);
            return rc;
        }
        if (!a) {
            // A key that cannot be turned into an object ends the decoding with failure. Entries
            // handled before it stay in the list.
            Object* o = mode == 0 ? T::allocate(k) : T::locate(k);
            if (!o) return 0;
            UiLink* link = nullptr;
            insert_last(*o, link);
            // locate() returned the object with a reference for the caller. The association has
            // taken its own by now, so this one is given back; an allocated object comes without
            // one.
            if (mode != 0) T::rel_ref(*o, label);
            a = link->element;
            // Indexing the new entry lets a later entry with the same key in this message update
            // it under kind 1 and not be added again.
            by_key.emplace(T::keyText(k), a);
        }
        // The association is already in the list at this point, so a failed read leaves it there
        // with whatever was read.
        return fast ? T::routeFastPath(*a->object, s) && a->attribute->routeFastPath(s)
                    : T::route(*a->object, s) && a->attribute->route(s);
    }

    int decodeEntries(QdStream& s) {
        const char* label = "int AttributedList<Object, Attribute>::decode(QD_Specification, "
                            "QdStream&) [with Object = QdMachine, Attribute = Status]";
        // Built once for the whole message, which saves a walk over the list for each received
        // key.
        auto by_key = index();
        for (;;) {
            Element* k = nullptr;
            if (!Element::route_decode(s, k) || !k) return 0;
            if (isEnd(k)) {
                k->deallocate();
                return 1;
            }
            int rc = decodeEntry(s, k, false, by_key, label);
            // The key is released before the result is tested; decodeEntry() does not keep it.
            k->deallocate();
            if (!rc) return 0;
        }
    }

    int decodeFastPath(QdStream& s) {
        const char* label = "int AttributedList<Object, Attribute>::decodeFastPath(QdStream&) "
                            "[with Object = QdMachine, Attribute = Status]";
        int kind = 1;
        if (!s.route(mode) || !s.route(kind)) return 0;
        s.updateKind = kind;
        // Must happen before index() is called, or the map would point to deleted associations.
        if (kind == 0) empty();
        bool old = AttributedPeer::version() < 200;
        int count = 0;
        if (old) {
            if (!s.route(count)) return 0;
            // With an old peer a count of zero is a complete, valid list; no marker follows it.
            if (count <= 0) return 1;
        }
        auto by_key = index();
        // For an old peer the count ends the loop. For a newer one i is not tested, and only the
        // end marker or a failed read leads out.
        for (int i = 0; !old || i < count; i++) {
            Element* k = nullptr;
            if (!Element::route_decode(s, k) || !k) return 0;
            if (!old && isEnd(k)) {
                k->deallocate();
                return 1;
            }
            // Read to keep the stream in step; the value itself is not used.
            int sub = 0;
            int rc = s.route(sub) && decodeEntry(s, k, true, by_key, label);
            k->deallocate();
            if (!rc) return 0;
        }
        return 1;
    }
};

// Behaves just as the list it derives from, so insert_last() appends without looking for an equal
// object.
template <class Object, class Attribute>
class AttributedSet : public AttributedList<Object, Attribute> {};

#endif
