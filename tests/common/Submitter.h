#ifndef QD_TEST_SUBMITTER_H
#define QD_TEST_SUBMITTER_H

#include "jcf/JobCommandFile.h"

namespace qdtest {

// The submitting user the job command file tests read files for: alice of
// group staff on login1.example.org.
inline SubmitEnvironment alice_submitter() {
    SubmitEnvironment env;
    env.uid = 1001;
    env.gid = 50;
    env.user = "alice";
    env.group = "staff";
    env.shell = "/bin/bash";
    env.host = "login1.example.org";
    env.cwd = "/home/alice/work";
    env.umask = "0022";
    env.environ = {"PATH=/usr/bin:/bin", "HOME=/home/alice", "LANG=C"};
    return env;
}

} // namespace qdtest

#endif
