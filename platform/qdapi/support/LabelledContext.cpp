#include "support/LabelledContext.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Ledger {
    std::mutex lock;
    long outstanding = 0;
    long live = 0;
    std::map<std::string, long> taken, released;
};

Ledger& ledger() {
    static Ledger* l = new Ledger; // never destroyed: objects may die at exit
    return *l;
}

long lookup(std::map<std::string, long>& m, const char* label) {
    auto it = m.find(label ? label : "");
    return it == m.end() ? 0 : it->second;
}

} // namespace

LabelledContext::LabelledContext() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    l.live++;
}

LabelledContext::~LabelledContext() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    l.live--;
}

int LabelledContext::get_ref(const char* label) {
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> g(l.lock);
        l.outstanding++;
        l.taken[label ? label : ""]++;
    }
    return Context::get_ref(label);
}

int LabelledContext::rel_ref(const char* label) {
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> g(l.lock);
        l.outstanding--;
        l.released[label ? label : ""]++;
    }
    return Context::rel_ref(label); // may delete this
}

long LabelledContext::outstandingRefs() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.outstanding;
}

long LabelledContext::refsTaken(const char* label) {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return lookup(l.taken, label);
}

long LabelledContext::refsReleased(const char* label) {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return lookup(l.released, label);
}

long LabelledContext::liveObjects() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.live;
}
