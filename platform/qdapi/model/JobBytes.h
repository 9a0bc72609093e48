#ifndef QD_JOBBYTES_H
#define QD_JOBBYTES_H

#include <string>

class Job;
class Step;

// A job, or a part of it, as bytes (its stream form), to keep it on disk or
// to copy it.
// 1 with out holding the bytes, 0 when the job cannot be routed.
int qd_job_to_bytes(Job& job, std::string& out);
// The job with an empty list of steps: what it holds beside its steps.
int qd_job_head_to_bytes(Job& job, std::string& out);
// A new job from such bytes (of either form), holding one reference
// labelled label; NULL when the bytes are not a job.
Job* qd_job_from_bytes(const std::string& bytes, const char* label);
// A copy of job made through its bytes; NULL when it cannot be routed.
Job* qd_job_copy(Job& job, const char* label);

int qd_step_to_bytes(Step& step, std::string& out);
// Puts what the bytes hold into step (its job stays); 0 when they are no
// step, leaving step in part decoded.
int qd_step_from_bytes(const std::string& bytes, Step& step);

#endif
