/*
 * Ties machines to keys that hold their names: makes a key from a machine, compares the two,
 * passes the name through a stream and finds or makes the machine for a key.
 */
#include "model/ClusterAttribute.h"

#include <memory>
#include <mutex>

#include "model/JobQueryRequest.h"

// Machines made for keys that name no machine of the configuration.
static std::mutex made_lock;
static std::unordered_map<std::string, std::unique_ptr<QdMachine>> made;

// A null key counts as an empty name.
static string name_of(Element* e) {
    string s;
    return e ? e->to_string(s) : s;
}

Element* AttributedTraits<QdMachine>::key(QdMachine& m) {
    return Element::allocate_string(m.getName().data());
}

std::string AttributedTraits<QdMachine>::keyText(Element* e) {
    return JobQueryRequest::hostKey(name_of(e).data());
}

std::string AttributedTraits<QdMachine>::keyText(QdMachine& m) {
    return JobQueryRequest::hostKey(m.getName().data());
}

int AttributedTraits<QdMachine>::matches(QdMachine& m, Element* e) {
    return m.nameCompare(name_of(e)) == 0 ? 1 : 0;
}

int AttributedTraits<QdMachine>::subType(QdMachine&) {
    return QD_STRING;
}

// Decoding leaves m as it is: the name read must match m's own, or the result is 0.
int AttributedTraits<QdMachine>::route(QdMachine& m, QdStream& s) {
    string name = m.getName();
    if (!s.route(name)) return 0;
    return s.decoding() ? m.nameCompare(name) == 0 : 1;
}

QdMachine* AttributedTraits<QdMachine>::locate(Element* e) {
    return Machine::find_machine(name_of(e).data());
}

// Machines found by find_machine come first. Others are made once per hostKey and stay owned by
// made, so callers must not delete them. The lock spans lookup and creation, so two threads asking
// for one new name get the same machine.
QdMachine* AttributedTraits<QdMachine>::allocate(Element* e) {
    string name = name_of(e);
    if (name.empty()) return nullptr;
    if (QdMachine* m = Machine::find_machine(name.data())) return m;
    std::lock_guard<std::mutex> g(made_lock);
    std::unique_ptr<QdMachine>& slot = made[JobQueryRequest::hostKey(name.data())];
    if (!slot) slot = std::make_unique<QdMachine>(name.data());
    return slot.get();
}

// Unlike allocate, makes a new machine on each call and keeps no hold on it.
QdMachine* AttributedTraits<QdMachine>::scratch(Element* e) {
    string name = name_of(e);
    return name.empty() ? nullptr : new QdMachine(name.data());
}
