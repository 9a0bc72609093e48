/*
 * Keeps one labelled reference on a job until it is replaced or this object is destroyed.
 */
#include "model/JobManagement.h"

#include "model/Job.h"

const char* const JobManagement::LABEL = "JobManagement::job";

JobManagement::~JobManagement() {
    setJob(nullptr);
}

void JobManagement::setJob(Job* j) {
    // Taken first, so setting the same job again is harmless.
    if (j) j->get_ref(LABEL);
    if (job_) job_->rel_ref(LABEL);
    job_ = j;
}
