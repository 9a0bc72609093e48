// The parse of one job command file of many steps, as qdsubmit reads it.
// Usage: jcf_bench STEPS unnamed|named [REPEATS]: unnamed steps, or steps
// named sN, each after the first depending on the one before. Prints the
// median, the fastest and the slowest parse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "support/QdError.h"

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "unnamed") && std::strcmp(argv[2], "named"))) {
        std::fprintf(stderr, "usage: jcf_bench STEPS unnamed|named [REPEATS]\n");
        return 2;
    }
    int steps = std::atoi(argv[1]);
    bool named = !std::strcmp(argv[2], "named");
    int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    std::string text = "#!/bin/sh\n# @quend executable = /bin/true\n";
    for (int i = 0; i < steps; i++) {
        if (named) {
            text += "# @quend step_name = s" + std::to_string(i) + "\n";
            if (i > 0) text += "# @quend dependency = s" + std::to_string(i - 1) + " >= 0\n";
        }
        text += "# @quend queue\n";
    }
    SubmitEnvironment env;
    if (QdError* e = SubmitEnvironment::fromProcess(env)) {
        std::fprintf(stderr, "jcf_bench: %s\n", e->text().data());
        return 1;
    }
    std::vector<double> took;
    for (int r = 0; r < repeats; r++) {
        auto t = std::chrono::steady_clock::now();
        QdError* err = nullptr;
        Job* job = JobCommandFile::parse("bench.cmd", text.data(), text.size(), env, &err);
        took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        if (!job) {
            std::fprintf(stderr, "jcf_bench: %s\n", err ? err->text().data() : "no job");
            return 1;
        }
        if (job->stepCount() != steps) {
            std::fprintf(stderr, "jcf_bench: %d steps, not %d\n", job->stepCount(), steps);
            return 1;
        }
        job->rel_ref(JobCommandFile::LABEL);
    }
    std::sort(took.begin(), took.end());
    std::printf("jcf: %d %s steps parsed in %.3f s (median of %d; min %.3f, max %.3f)\n", steps,
                argv[2], took[took.size() / 2], repeats, took.front(), took.back());
    return 0;
}
