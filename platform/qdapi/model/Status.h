#ifndef QD_STATUS_H
#define QD_STATUS_H

#include "support/Context.h"
#include "support/String.h"
#include "support/UiList.h"

// A resource usage as it travels with a status: eighteen counters (user and
// system time, seconds and microseconds, then the fourteen others) and the
// time it was taken.
class Rusage : public Context {
  public:
    enum { COUNTERS = 18 };
    long counters[COUNTERS] = {};
    long taken = 0;
    int route(QdStream& s) override;
};

// The state of a step on one machine, with the usage of its processes there.
class Status : public Context {
  public:
    Status() = default;
    ~Status() override;

    int state = 0; // a step state
    int previousState = 0;
    int exitStatus = 0;
    int reason = 0;
    int flags = 0;
    int dispatchCount = 0;
    Element* detail = nullptr; // owned
    UiList<string> messages;   // owned texts
    int messageCount = 0;
    Rusage starterUsage, stepUsage;
    long updated = 0;

    // The long name of the state.
    const char* stateName() const;
    void addMessage(const char* text);
    int route(QdStream& s) override;

  private:
    void clearMessages();
};

#endif
