/*
 * Turns jobs and steps into byte strings and back by running their route methods over an in-memory
 * record stream. The two templates hold the stream handling, and the public functions choose which
 * route runs. Copying a job is an encode followed by a decode, so the copy has what Job::route
 * carries.
 */
#include "model/JobBytes.h"

#include <cstdlib>

#include "core/NetStream.h"
#include "model/Job.h"

namespace {

template <class F> int to_bytes(F route, std::string& out) {
    datum d{nullptr, 0};
    int ok;
    {
        // The stream is destroyed at the end of this block, before its datum is read and freed.
        NetRecordStream s(&d, XDR_ENCODE);
        ok = route(s) && s.flush();
    }
    // On failure out keeps its former content.
    if (ok) out.assign(d.dptr, (size_t)d.dsize);
    std::free(d.dptr);
    return ok ? 1 : 0;
}

template <class F> int from_bytes(const std::string& bytes, F route) {
    if (bytes.empty()) return 0;
    datum d{const_cast<char*>(bytes.data()), (int)bytes.size()};
    // The stream copies the bytes in; the datum stays the caller's.
    NetRecordStream s(&d, XDR_DECODE);
    // Decoding has to enter the record with skiprecord before a field can be read.
    return s.skiprecord() && route(s) ? 1 : 0;
}

} // namespace

int qd_job_to_bytes(Job& job, std::string& out) {
    return to_bytes([&](NetRecordStream& s) { return job.route(s); }, out);
}

int qd_job_head_to_bytes(Job& job, std::string& out) {
    return to_bytes([&](NetRecordStream& s) { return job.routeWithoutSteps(s); }, out);
}

Job* qd_job_from_bytes(const std::string& bytes, const char* label) {
    Job* j = new Job;
    j->get_ref(label);
    if (!from_bytes(bytes, [&](NetRecordStream& s) { return j->route(s); })) {
        // A failed decode may leave the job half filled; dropping its one reference gives it up.
        j->rel_ref(label);
        return nullptr;
    }
    return j;
}

Job* qd_job_copy(Job& job, const char* label) {
    std::string bytes;
    return qd_job_to_bytes(job, bytes) ? qd_job_from_bytes(bytes, label) : nullptr;
}

int qd_step_to_bytes(Step& step, std::string& out) {
    return to_bytes([&](NetRecordStream& s) { return step.route(s); }, out);
}

int qd_step_from_bytes(const std::string& bytes, Step& step) {
    return from_bytes(bytes, [&](NetRecordStream& s) { return step.route(s); });
}
