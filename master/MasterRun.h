#ifndef QD_MASTERRUN_H
#define QD_MASTERRUN_H

#include <sys/types.h>

#include <string>
#include <vector>

// Programs the master runs and waits for: fork and exec of an argument
// vector with a fixed environment, never a shell. The wait is bounded; a
// program still running past it is killed.
enum { QD_RUN_TIMEOUT_MS = 60000 };

// Runs argv (argv[0] the path) as uid/gid when uid is not (uid_t)-1, else
// with the master's own ids; standard output and error are the master's.
// The wait status, or -1 when it could not be started (or ran too long).
int qd_run_program(const std::vector<std::string>& argv, uid_t uid = (uid_t)-1,
                   gid_t gid = (gid_t)-1, const char* home = nullptr);

// "PATH -v" for the version listings: as root, or as the caller (the real
// user of a set-user-id start). A path of 4096 characters or more is
// refused with a message.
void qd_run_version(const std::string& path, bool as_root);

#endif
