/*
 * Prints a job's cluster input files, then its output files, through dprintfx, local name before
 * remote; a null job prints nothing.
 */
#include "model/Job.h"
#include "support/Dprintf.h"

void DisplayClusterFiles(Job* job) {
    if (!job) return;
    for (const ClusterFile& f : job->clusterInputFiles)
        dprintfx(3, " Cluster Input File: %1$s, %2$s\n", f.local.data(), f.remote.data());
    for (const ClusterFile& f : job->clusterOutputFiles)
        dprintfx(3, "Cluster Output File: %1$s, %2$s\n", f.local.data(), f.remote.data());
}
