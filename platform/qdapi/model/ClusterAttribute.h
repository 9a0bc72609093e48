#ifndef QD_CLUSTERATTRIBUTE_H
#define QD_CLUSTERATTRIBUTE_H

#include "core/Machine.h"
#include "model/Status.h"
#include "support/AttributedList.h"

// Machines in attributed lists: named by a string element of their name,
// matched as machine names are (case and domain aside), always sent, their
// data being their name. The machines of the configuration are found by
// locate; allocate finds or makes one that lives, as they do, for the rest
// of the program. Neither is reference counted.
template <> struct AttributedTraits<QdMachine> {
    static Element* key(QdMachine& m);
    static std::string keyText(Element* e);
    static std::string keyText(QdMachine& m);
    static int matches(QdMachine& m, Element* e);
    static int routed(QdMachine&) { return 1; }
    static int subType(QdMachine&);
    static int route(QdMachine& m, QdStream& s);
    static int routeFastPath(QdMachine& m, QdStream& s) { return route(m, s); }
    static QdMachine* allocate(Element* e);
    static QdMachine* locate(Element* e);
    static QdMachine* scratch(Element* e);
    static void discard(QdMachine* m, const char*) { delete m; }
    static void get_ref(QdMachine&, const char*) {}
    static void rel_ref(QdMachine&, const char*) {}
};

// The kind of a cluster attribute on streams.
enum { QD_CLUSTER_ATTRIBUTE = 76 };

// The machine set of a cluster attribute: machines are looked up, not made.
class QdClusterAttribute : public Context {
  public:
    QdClusterAttribute() { machines.mode = 1; }
    int type() const override { return QD_CLUSTER_ATTRIBUTE; }
    int route(QdStream& s) override { return machines.route(s); }
    static Element* createNew() { return new QdClusterAttribute; }

    AttributedSet<QdMachine, Status> machines;
};

#endif
