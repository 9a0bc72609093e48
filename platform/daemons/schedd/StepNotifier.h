#ifndef QD_STEPNOTIFIER_H
#define QD_STEPNOTIFIER_H

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class UserProcess;

// Tells a waiting submitter that a step of its job has ended: runs the
// step-notify program with the address the submission handed over, one
// run per step, one after the other on a thread of its own. The program is
// the one installed beside the daemon (never a path a user named), and it
// runs as the job's owner, so that the notification carries the owner's
// credential and a user cannot have the daemon run anything as root.
class StepNotifier {
  public:
    // program: the step-notify program's path; env: its environment.
    StepNotifier(std::string program, std::vector<std::string> env);
    StepNotifier(const StepNotifier&) = delete;
    StepNotifier& operator=(const StepNotifier&) = delete;
    ~StepNotifier();

    // false when the thread cannot be started.
    bool start();
    // Queues one notification for the owner (name, uid, gid) of a step's job.
    void notify(const std::string& owner, uid_t uid, gid_t gid, const std::string& address,
                const std::string& step);
    // Ends the program that runs and drops the rest; the thread ends soon
    // after (it is counted among the program's threads).
    void stop();

    // The step-notify program beside the running program.
    static std::string besideSelf();

    enum { RUN_TIMEOUT_MS = 30000, MAX_QUEUED = 10000 };

  private:
    struct Item {
        std::string owner, address, step;
        uid_t uid;
        gid_t gid;
    };
    static void body(void* self);
    void run();
    void runOne(const Item& it);

    std::string program_;
    std::vector<std::string> env_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    bool stopped_ = false;
    bool running_ = false;
    UserProcess* current_ = nullptr;
};

#endif
