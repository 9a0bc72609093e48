// -x -d: the job command file of each job.
#include "Listings.h"
#include "Qdq.h"
#include "model/Job.h"
#include "support/Dprintf.h"

void DisplayUsersJCF(Job* job) {
    if (job && !job->jobCmdFile.empty()) {
        dprintfx(0x83, 14, 689, "================== Job %1$s ==================\n",
                 job->id().data());
        // The text brings its own line ends.
        dprintfx(0x83, 14, 408, "%1$s", job->jobCmdFile.data());
        return;
    }
    dprintfx(0x83, 14, 3, "%1$s: There is currently no job status to report.\n", MyName.data());
}
