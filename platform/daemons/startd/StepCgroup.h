#ifndef QD_STEPCGROUP_H
#define QD_STEPCGROUP_H

#include <sys/types.h>

#include <string>
#include <vector>

// Where the processes of one step live, so that they can be ended, frozen
// and counted together whatever they do to their sessions and process
// groups.
//
// With the unified (v2) control-group hierarchy each step has a group of
// its own, <hierarchy>/<base>/<name>: its first process joins it before the
// program runs, and every process it makes is born in it. Ending writes
// cgroup.kill, suspending cgroup.freeze, and cgroup.events says when the
// last process has gone.
//
// Without that hierarchy (or where the group cannot be made) the step is
// its sessions: the processes whose session id is the process id of one of
// its first processes (one per task), found in /proc. That is weaker: a
// process that starts a session of its own (setsid) escapes it.
class StepCgroup {
  public:
    // The mount point of the unified hierarchy, "" where there is none.
    static std::string hierarchy();

    // The group of step name under base (a directory of the hierarchy this
    // startd owns). Nothing is made yet.
    StepCgroup(const std::string& base, const std::string& name);
    StepCgroup(const StepCgroup&) = delete;
    StepCgroup& operator=(const StepCgroup&) = delete;

    // Makes the group; false (the session form then) where it cannot.
    bool create();
    // The group exists: processes are contained in it.
    bool contained() const { return contained_; }
    // The group's cgroup.procs, for the child to write "0" into before it
    // runs the program; "" for the session form.
    const std::string& procsFile() const { return procs_; }
    // The group's directory.
    const std::string& dir() const { return dir_; }
    // The session form: a session of the step (the id of a first process;
    // a step of several tasks has one for each).
    void setSession(pid_t sid) {
        if (sid > 0) sids_.push_back(sid);
    }

    // Every process of the step now.
    std::vector<pid_t> processes() const;
    // Sends sig to every process of the step.
    void signal(int sig) const;
    // Ends every process at once (SIGKILL).
    void kill() const;
    // Stops (true) or continues every process: stopped processes are in
    // state T until continued. The group is frozen meanwhile, so that no
    // process it makes escapes the stop.
    bool freeze(bool on) const;
    // Whether some process of the step is still alive.
    bool populated() const;
    // Waits at most timeout_ms until no process is left; true when none is.
    bool waitEmpty(int timeout_ms) const;
    // Removes the group once it is empty.
    bool remove();

    // The names of the groups under base that a startd before this one
    // made (the steps that outlived it).
    static std::vector<std::string> survivors(const std::string& base);
    // Makes base (and its parents in the hierarchy); false where it cannot.
    static bool makeBase(const std::string& base);

  private:
    std::string dir_, procs_;
    bool contained_ = false;
    std::vector<pid_t> sids_;
};

// The processes whose session id is sid (found in /proc).
std::vector<pid_t> qd_session_processes(pid_t sid);

#endif
