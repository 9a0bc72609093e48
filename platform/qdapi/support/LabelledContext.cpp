#include "support/LabelledContext.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Tally {
    long taken = 0, released = 0;
};

// Labels are tallied by their text; a label's address finds its tally
// without building the text again on every reference (labels are literals).
struct Ledger {
    std::mutex lock;
    long outstanding = 0;
    long live = 0;
    std::map<std::string, Tally> by_text;
    std::unordered_map<const char*, Tally*> by_address;

    Tally& tally(const char* label) {
        if (!label) label = "";
        auto it = by_address.find(label);
        if (it != by_address.end()) return *it->second;
        Tally* t = &by_text[label];
        by_address.emplace(label, t);
        return *t;
    }
    const Tally* find(const char* label) {
        auto it = by_text.find(label ? label : "");
        return it == by_text.end() ? nullptr : &it->second;
    }
};

Ledger& ledger() {
    static Ledger* l = new Ledger; // never destroyed: objects may die at exit
    return *l;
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
        l.tally(label).taken++;
    }
    return Context::get_ref(label);
}

int LabelledContext::rel_ref(const char* label) {
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> g(l.lock);
        l.outstanding--;
        l.tally(label).released++;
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
    const Tally* t = l.find(label);
    return t ? t->taken : 0;
}

long LabelledContext::refsReleased(const char* label) {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    const Tally* t = l.find(label);
    return t ? t->released : 0;
}

long LabelledContext::liveObjects() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.live;
}
