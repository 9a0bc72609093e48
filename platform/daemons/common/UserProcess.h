#ifndef QD_USERPROCESS_H
#define QD_USERPROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ProcessMgr.h"

class Event;

// A program that a daemon runs for a user: fork and exec of an argument
// vector with an environment of its own, never a shell. Before it does
// anything for the user the child takes the user's supplementary groups,
// group and user id, in that order, each checked; a daemon that is not
// root runs programs of its own user only. What the child's set-up could
// not do reaches the parent through a pipe, so the daemon can say why.
class UserProcess : public Process {
  public:
    struct Identity {
        std::string name;
        uid_t uid = (uid_t)-1;
        gid_t gid = (gid_t)-1;
        std::vector<gid_t> groups; // supplementary groups
        std::string home, shell;
    };
    // The user of that name with that uid (the password file must agree),
    // with gid as its group; false with why set when there is none.
    static bool lookUp(const char* name, uid_t uid, gid_t gid, Identity& out, std::string& why);

    // The steps of the child's set-up, to say which failed.
    enum Stage {
        STAGE_NONE = 0,
        STAGE_SESSION,
        STAGE_LIMITS,
        STAGE_GROUPS,
        STAGE_GID,
        STAGE_UID,
        STAGE_UMASK,
        STAGE_DIRECTORY,
        STAGE_INPUT,
        STAGE_OUTPUT,
        STAGE_ERROR,
        STAGE_SCRIPT,
        STAGE_EXEC,
    };
    static const char* stageName(int stage);

    UserProcess(const Identity& who, std::string path, std::vector<std::string> argv,
                std::vector<std::string> env);
    ~UserProcess() override;

    // Starts the program; its end posts ended. fds, when not NULL, are the
    // child's 0, 1 and 2 (opened by the daemon). The process id, or minus
    // the errno of the failure.
    int start(Event* ended, int* fds = nullptr);
    // Waits at most timeout_ms until the child runs the program: 1 it does,
    // 0 its set-up failed (why says what), -1 not yet.
    int awaitExec(int timeout_ms, std::string& why);
    const Identity& identity() const { return who_; }
    // Called on the signal thread when the child has ended, its status
    // and usage set; set before start.
    void setOnEnd(std::function<void(int status)> f) { on_end_ = std::move(f); }

  protected:
    // In the child, as root before the identity changes and as the user
    // after: 0, or an errno with stage set. Descriptor 3 is free for them.
    virtual int beforeUser(int& /*stage*/) { return 0; }
    virtual int asUser(int& /*stage*/) { return 0; }

  private:
    int initialize() override;
    void init_failure() override;
    int execIt() override;
    void exec_failure() override;
    void terminated(int status) override;
    int becomeUser(int& stage);
    void report(int stage, int err);
    void closeReport();

    Identity who_;
    std::string path_;
    std::vector<std::string> argv_, env_;
    std::vector<char*> argvp_, envp_; // made before the fork
    int report_[2] = {-1, -1};
    std::function<void(int)> on_end_;
};

#endif
