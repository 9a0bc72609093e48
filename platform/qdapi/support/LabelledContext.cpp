#include "support/LabelledContext.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Tally {
    std::atomic<long> taken{0}, released{0};
};

// Labels are tallied by their text. A reference finds its label's tally by
// the label's address in a table that is read without a lock (labels are
// literals, so there are few); a label seen for the first time is entered
// under the lock.
class Ledger {
  public:
    std::atomic<long> outstanding{0};
    std::atomic<long> live{0};

    Tally& tally(const char* label) {
        if (!label) label = "";
        size_t start = slot_of(label);
        for (size_t i = 0; i < SLOTS; i++) {
            Slot& s = slots_[(start + i) % SLOTS];
            const char* k = s.key.load(std::memory_order_acquire);
            if (k == label) return *s.tally;
            if (!k) break;
        }
        std::lock_guard<std::mutex> g(lock_);
        Tally& t = by_text_[label];
        for (size_t i = 0; i < SLOTS; i++) {
            Slot& s = slots_[(start + i) % SLOTS];
            const char* k = s.key.load(std::memory_order_relaxed);
            if (k == label) break;
            if (k) continue;
            s.tally = &t; // published with the key
            s.key.store(label, std::memory_order_release);
            break;
        }
        return t; // a full table leaves the label on this slower path
    }

    const Tally* find(const char* label) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = by_text_.find(label ? label : "");
        return it == by_text_.end() ? nullptr : &it->second;
    }

  private:
    static constexpr size_t SLOTS = 1024;
    struct Slot {
        std::atomic<const char*> key{nullptr};
        Tally* tally = nullptr;
    };
    static size_t slot_of(const char* label) {
        uintptr_t a = reinterpret_cast<uintptr_t>(label);
        return (size_t)((a >> 3) * 0x9E3779B97F4A7C15ULL >> 54) % SLOTS;
    }

    std::mutex lock_;
    std::map<std::string, Tally> by_text_;
    Slot slots_[SLOTS];
};

Ledger& ledger() {
    static Ledger* l = new Ledger; // never destroyed: objects may die at exit
    return *l;
}

} // namespace

LabelledContext::LabelledContext() {
    ledger().live.fetch_add(1, std::memory_order_relaxed);
}

LabelledContext::~LabelledContext() {
    ledger().live.fetch_sub(1, std::memory_order_relaxed);
}

int LabelledContext::get_ref(const char* label) {
    Ledger& l = ledger();
    l.outstanding.fetch_add(1, std::memory_order_relaxed);
    l.tally(label).taken.fetch_add(1, std::memory_order_relaxed);
    return Context::get_ref(label);
}

int LabelledContext::rel_ref(const char* label) {
    Ledger& l = ledger();
    l.outstanding.fetch_sub(1, std::memory_order_relaxed);
    l.tally(label).released.fetch_add(1, std::memory_order_relaxed);
    return Context::rel_ref(label); // may delete this
}

long LabelledContext::outstandingRefs() {
    return ledger().outstanding.load();
}

long LabelledContext::refsTaken(const char* label) {
    const Tally* t = ledger().find(label);
    return t ? t->taken.load() : 0;
}

long LabelledContext::refsReleased(const char* label) {
    const Tally* t = ledger().find(label);
    return t ? t->released.load() : 0;
}

long LabelledContext::liveObjects() {
    return ledger().live.load();
}
