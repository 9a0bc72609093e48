#ifndef QD_KBDD_H
#define QD_KBDD_H

#include <string>
#include <vector>

#include "common/QdDaemon.h"
#include "support/Event.h"

// The keyboard daemon: how long the keyboard and mouse of its machine have
// been idle, from the last access of the input and terminal devices
// (KBDD_DEVICES, blank-separated patterns), reported to the local startd
// every KBDD_INTERVAL seconds (default 5). Started by the master as
// "Quend_kbdd -f -c DIR [-C DIR]"; logs to KBDD_LOG.
class Kbdd : public QdDaemon {
  public:
    const char* myName() override { return "Quend_kbdd"; }
    const char* myDebugName() override { return "kbdd_debug"; }
    // Measures and reports until the program ends; serves no port.
    void startThreads() override;
    void handleSigterm() override;

    // Seconds since the newest access of the devices matching patterns at
    // now; -1 when no device matches.
    static long idleSeconds(const std::vector<std::string>& patterns, time_t now);
    static std::vector<std::string> devicePatterns(const char* keyword_value);

  protected:
    const char* logKeyword() override { return "KBDD_LOG"; }
    const char* debugKeyword() override { return "KBDD_DEBUG"; }
    const char* logFile() override { return "KbddLog"; }
    QD_PortKind portKind() override { return QD_STARTD_PORT; }

  private:
    Event stop_;
};

#endif
