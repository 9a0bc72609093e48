#ifndef QD_QDCTLRUN_H
#define QD_QDCTLRUN_H

#include <string>
#include <vector>

// How qdctl runs programs: an argument vector by fork and exec, never a
// shell, here or through the remote shell on another host.

// A host name that may be handed to the remote shell: letters, digits,
// '.', '_' and '-', not beginning with '-'.
bool qdctl_host_name_ok(const std::string& host);
// A locale name that is passed on as it is (LANG=name for the other side).
bool qdctl_plain_locale(const char* name);
// word quoted for a POSIX shell; a word of only safe characters stays as
// it is.
std::string qdctl_shell_quote(const std::string& word);

// The remote shell's argument vector that runs words on host: rsh, host,
// "-n" unless no_n, then the words quoted for the other side's shell.
std::vector<std::string> qdctl_remote_argv(const std::string& rsh, const std::string& host,
                                           const std::vector<std::string>& words,
                                           bool no_n = false);

// The words a remote qdrctl is given: qdctl's own after the program name,
// in the parser's order, without -g, -h and the -h value.
std::vector<std::string> qdctl_remote_words(int argc, char** argv);

// Runs argv (argv[0] the program) and waits for its end, at most
// QDCTL_RUN_TIMEOUT_MS: the wait status, or -1 when it could not be
// started or ran too long (it was killed).
enum { QDCTL_RUN_TIMEOUT_MS = 300000 };
int qdctl_run(const std::vector<std::string>& argv);
// The same for the master program, which outlives the command: in a
// session of its own, so that neither the caller's terminal nor its job
// control reach it.
int qdctl_run_master(const std::vector<std::string>& argv);

// The pause between hosts after a start, recycle or reconfig.
void qdctl_pause();

#endif
