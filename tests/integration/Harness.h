#ifndef QD_TEST_HARNESS_H
#define QD_TEST_HARNESS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../common/TempDir.h"

namespace qdtest {

// A small environment for the programs: PATH, LANG=C, NLSPATH naming the
// built catalogue, and the sanitizer settings of the test, if any.
std::vector<std::string> defaultEnv();
// Sets (or adds) NAME=value in an environment.
void setEnv(std::vector<std::string>& env, const std::string& name, const std::string& value);

// How to run a program: its argument vector (argv[0] is the program; a name
// without '/' is looked up in PATH), its whole environment, what it reads on
// standard input, its directory and, as with setpriv, the user and group it
// runs as (supplementary groups cleared).
struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env = defaultEnv();
    std::optional<std::string> input; // none: /dev/null
    std::string cwd;
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // Descriptors of namespaces (/proc/PID/ns/...) the program enters
    // before it starts, in order; the caller keeps them open.
    std::vector<int> namespaces;
};

struct Result {
    int exit_code = -1; // -1 when the program did not exit by itself
    int signal = 0;     // the signal that ended it
    bool timed_out = false;
    std::string out, err;
};

// A running program in its own process group. Its standard output and error
// go to unlinked files, so it never blocks on a full pipe. Whatever is left
// of its process group when it ends (or when the object ends) is killed.
class Child {
  public:
    explicit Child(const Command& cmd); // throws std::runtime_error
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Waits at most timeout; past it the process group is killed.
    Result wait(std::chrono::milliseconds timeout);
    // Sends a signal to the program itself (not its group).
    void signal(int sig);
    bool running();
    // What it has written so far.
    std::string out() const;
    std::string err() const;

  private:
    void reap();
    void release();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool reaped_ = false;
    Result result_;
};

// Runs a program to its end (bounded by timeout).
Result run(const Command& cmd,
           std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// A descriptor that polls readable once the process has ended (-1 when it
// is gone already); the caller closes it.
int openPidfd(pid_t pid);

// The argument vector of a running process (empty when it is gone).
std::vector<std::string> commandLine(pid_t pid);

// The path of a built program.
std::string program(const std::string& name);

} // namespace qdtest

#endif
