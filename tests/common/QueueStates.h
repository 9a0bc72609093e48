#ifndef QD_TEST_QUEUESTATES_H
#define QD_TEST_QUEUESTATES_H

#include <vector>

#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"
#include "schedd/JobQueue.h"

namespace qdtest {

// The states of the steps of job n in the queue, as a query shows them.
inline std::vector<int> step_states(JobQueue& queue, int n) {
    JobQueryRequest r;
    r.set(QF_ALL, nullptr);
    std::vector<Job*> jobs;
    queue.select(r, jobs, "test");
    std::vector<int> out;
    for (Job* j : jobs) {
        if (j->number == n)
            for (int i = 0; i < j->stepCount(); i++)
                out.push_back(j->stepList()->steps.at(i)->state);
        j->rel_ref("test");
    }
    return out;
}

} // namespace qdtest

#endif
