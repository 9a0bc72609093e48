#ifndef QD_MANAGERDAEMON_H
#define QD_MANAGERDAEMON_H

#include <memory>
#include <mutex>

#include "common/QdDaemon.h"

// What the resource and region managers share: a round of their work
// every interval seconds (the first at once) on a timer thread of its own,
// beside the listener of their port; and, at the first round, the
// announcement to the master of their machine that they serve here now.
class ManagerDaemon : public QdDaemon {
  public:
    ManagerDaemon();
    ~ManagerDaemon() override;
    void handleSighup() override;

    // The seconds between rounds (intervalKeyword, else defaultInterval).
    int intervalSeconds();
    // One round, on the timer's thread.
    void runRound();

  protected:
    virtual const char* intervalKeyword() = 0;
    virtual int defaultInterval() { return 30; }
    // The notification that announces the manager to its master.
    virtual int notifyCode() = 0;
    virtual void round() = 0;
    bool prepare() override;
    void ending() override;

  private:
    class RoundTimer;
    std::mutex timer_lock_;
    std::unique_ptr<RoundTimer> timer_;
    bool announced_ = false;
};

// Seconds from a keyword's value: a whole number from 1 to a day, else def.
int qd_seconds_value(const char* value, int def);

#endif
