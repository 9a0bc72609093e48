#ifndef QD_JOBBYTES_H
#define QD_JOBBYTES_H

#include <string>

class Job;

// A whole job as bytes (its stream form), to keep it on disk or to copy it.
// 1 with out holding the bytes, 0 when the job cannot be routed.
int qd_job_to_bytes(Job& job, std::string& out);
// A new job from such bytes, holding one reference labelled label; NULL when
// the bytes are not a job.
Job* qd_job_from_bytes(const std::string& bytes, const char* label);

#endif
