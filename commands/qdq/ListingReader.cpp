#include "ListingReader.h"

#include <cstring>

#include "model/Job.h"
#include "model/Step.h"

namespace {

// XDR items over bytes, read as the library's stream decodes them.
class Cursor {
  public:
    Cursor(const char* at, size_t len)
        : p_(reinterpret_cast<const unsigned char*>(at)), end_(p_ + len) {}
    bool done() const { return p_ == end_; }

    bool u32(unsigned& v) {
        if (end_ - p_ < 4) return false;
        v = (unsigned)p_[0] << 24 | (unsigned)p_[1] << 16 | (unsigned)p_[2] << 8 | p_[3];
        p_ += 4;
        return true;
    }
    bool i32(int& v) {
        unsigned u;
        if (!u32(u)) return false;
        v = (int)u;
        return true;
    }
    bool i64(int64_t& v) {
        unsigned hi, lo;
        if (!u32(hi) || !u32(lo)) return false;
        v = (int64_t)((uint64_t)hi << 32 | lo);
        return true;
    }
    bool skip(size_t n) {
        if ((size_t)(end_ - p_) < n) return false;
        p_ += n;
        return true;
    }
    // A text: its length (-1 for none), its bytes padded to four. Decoded,
    // a text ends at its first NUL.
    bool text(std::string_view& v) {
        int len;
        if (!i32(len) || len < -1) return false;
        if (len <= 0) {
            v = {};
            return true;
        }
        size_t n = (size_t)len, padded = (n + 3) & ~(size_t)3;
        if ((size_t)(end_ - p_) < padded) return false;
        const char* s = reinterpret_cast<const char*>(p_);
        const void* nul = std::memchr(s, '\0', n);
        v = std::string_view(s, nul ? (size_t)(static_cast<const char*>(nul) - s) : n);
        p_ += padded;
        return true;
    }
    bool skip_text() {
        std::string_view v;
        return text(v);
    }
    // A count of what follows; below 0 is refused.
    bool count(int& n) { return i32(n) && n >= 0; }

  private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// The machines of a step: name, speed, state each; the first one's name is
// kept.
bool read_machines(Cursor& c, ListedStep& s) {
    int n;
    if (!c.count(n)) return false;
    s.first_machine = {};
    for (int i = 0; i < n; i++) {
        std::string_view name;
        if (!c.text(name) || !c.skip(8) || !c.skip_text()) return false;
        if (i == 0) s.first_machine = name;
    }
    return true;
}

bool skip_texts(Cursor& c) {
    int n;
    if (!c.count(n)) return false;
    for (int i = 0; i < n; i++)
        if (!c.skip_text()) return false;
    return true;
}

bool read_core_span(Cursor& c, ListedStep& s) {
    int shape_and_wiring, job_id;
    return c.i32(s.cs_size) && c.i32(shape_and_wiring) && c.i32(shape_and_wiring) &&
           c.i32(shape_and_wiring) && c.i32(shape_and_wiring) && c.text(s.cs_partition) &&
           c.i32(s.cs_job_state) && c.i32(job_id) && c.i32(s.cs_partition_count) &&
           c.i32(s.cs_partition_state) && skip_texts(c) && skip_texts(c) && c.skip_text();
}

bool read_step(Cursor& c, ListedStep& s) {
    s = ListedStep();
    int vars;
    if (!(c.i32(s.number) && c.i32(s.mode) && c.i32(s.state) && c.u32(s.flags) && c.i32(s.prio) &&
          c.i32(s.q_sysprio) && c.i32(s.checkpointing) && c.text(s.reservation_id) &&
          c.text(s.preempt_initiator) && read_machines(c, s) &&
          (s.mode != Step::CORESPAN || read_core_span(c, s)) && c.i32(vars)))
        return false;
    return !vars || (c.text(s.job_class) && c.text(s.cluster_option));
}

} // namespace

bool read_listing_record(const char* record, size_t len, ListedJob& job) {
    Cursor c(record, len);
    int version, owned, steps;
    job.steps.clear();
    job.owner = {};
    if (!(c.i32(version) && version == Job::WIRE_VERSION && c.i32(job.number) &&
          c.text(job.schedd_host) && c.i64(job.queued) && c.i32(job.kind) && c.i32(owned) &&
          (!owned || c.text(job.owner)) && c.count(steps)))
        return false;
    // Each step takes more than four bytes: a count beyond the record is a
    // lie, and no room is made for it.
    if ((size_t)steps > len / 4) return false;
    job.steps.resize((size_t)steps);
    for (ListedStep& s : job.steps)
        if (!read_step(c, s)) return false;
    return c.done();
}
