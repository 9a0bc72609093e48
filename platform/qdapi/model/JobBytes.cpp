#include "model/JobBytes.h"

#include <cstdlib>

#include "core/NetStream.h"
#include "model/Job.h"

int qd_job_to_bytes(Job& job, std::string& out) {
    datum d{nullptr, 0};
    int ok;
    {
        NetRecordStream s(&d, XDR_ENCODE);
        ok = job.route(s) && s.flush();
    }
    if (ok) out.assign(d.dptr, (size_t)d.dsize);
    std::free(d.dptr);
    return ok ? 1 : 0;
}

Job* qd_job_from_bytes(const std::string& bytes, const char* label) {
    if (bytes.empty()) return nullptr;
    datum d{const_cast<char*>(bytes.data()), (int)bytes.size()};
    // The stream copies the bytes in; the datum stays the caller's.
    NetRecordStream s(&d, XDR_DECODE);
    Job* j = new Job;
    j->get_ref(label);
    if (!s.skiprecord() || !j->route(s)) {
        j->rel_ref(label);
        return nullptr;
    }
    return j;
}
