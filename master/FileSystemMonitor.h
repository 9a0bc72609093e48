#ifndef QD_FILESYSTEMMONITOR_H
#define QD_FILESYSTEMMONITOR_H

#include <sys/vfs.h>

#include <string>
#include <vector>

#include "support/IntervalTimer.h"
#include "support/String.h"

class Master;

// One threshold of a watched value, with a low and a high mark: falling
// below low fires the low action once, rising above high after that fires
// the high action once (a hysteresis between the marks).
class Threshhold {
  public:
    Threshhold(const char* kind, const char* unit, long low, long high, Master* m)
        : kind_name(kind), unit(unit), low(low), high(high), master(m), previous(low + 1) {}
    virtual ~Threshhold() = default;
    virtual void setLogs(int) {}
    virtual void setSavelogs(int) {}
    virtual void setSchedd(int) {}
    virtual void setStartd(int) {}
    virtual void setHistory(int) {}
    virtual void setReservationHistory(int) {}
    virtual void lowAction(string&) {}
    virtual void highAction(string&) {}

    void check(long value, string& description);
    // Mails the administrators when there is a master.
    void tellAdministrator(const string& subject, const string& text);
    // A number as the texts print it, scaled ("1.5 KB").
    std::string scaled(long v) const;

    string kind_name, unit;
    long current = 0, low, high;
    Master* master;
    long previous;
    int state = 1; // 1 above, 0 below
};

class NotifyThreshhold : public Threshhold {
  public:
    using Threshhold::Threshhold;
    void lowAction(string& description) override;
    void highAction(string& description) override;
};

class SuspendThreshhold : public Threshhold {
  public:
    using Threshhold::Threshhold;
    enum { LOGS = 1, SAVELOGS = 2, SCHEDD = 4, STARTD = 8, HISTORY = 16, RES_HISTORY = 32 };
    void setLogs(int on) override { set(LOGS, on); }
    void setSavelogs(int on) override { set(SAVELOGS, on); }
    void setSchedd(int on) override { set(SCHEDD, on); }
    void setStartd(int on) override { set(STARTD, on); }
    void setHistory(int on) override { set(HISTORY, on); }
    void setReservationHistory(int on) override { set(RES_HISTORY, on); }
    void lowAction(string& description) override;
    void highAction(string& description) override;

    unsigned char functions = 0;

  private:
    void set(unsigned char bit, int on) { functions = (functions & ~bit) | (on & 1 ? bit : 0); }
    void act(string& description, bool below);
};

class TerminateThreshhold : public Threshhold {
  public:
    using Threshhold::Threshhold;
    void lowAction(string& description) override;
};

// The free space (or free inodes) of one file system, measured at its
// first directory.
class FileSystemMonitor {
  public:
    explicit FileSystemMonitor(const string& dir);
    virtual ~FileSystemMonitor();
    virtual void check() = 0;

    void addDir(const string& dir);
    int refresh();
    void addThreshhold(Threshhold* t) { thresholds.push_back(t); }
    void setLogs(int on);
    void setSavelogs(int on);
    void setSchedd(int on);
    void setStartd(int on);
    void setHistory(int on);
    void setReservationHistory(int on);

    std::vector<string> directories;
    std::vector<Threshhold*> thresholds;
    string description;
    struct statfs status {};

  protected:
    void describe();
    void checkThresholds(long value);
};

class FileSystemSizeMonitor : public FileSystemMonitor {
  public:
    using FileSystemMonitor::FileSystemMonitor;
    void check() override;
    // The monitor of dir's file system in list, else a new one added to it;
    // NULL when dir cannot be measured.
    static FileSystemMonitor* create(const string& dir, std::vector<FileSystemMonitor*>& list);
};

class FileSystemInodeMonitor : public FileSystemMonitor {
  public:
    using FileSystemMonitor::FileSystemMonitor;
    void check() override;
    static FileSystemMonitor* create(const string& dir, std::vector<FileSystemMonitor*>& list);
};

// Checks its monitors every interval; owns them.
class FileSystemIntervalTimer : public IntervalTimer {
  public:
    // now: the first pass runs at once, in this thread; else the first
    // comes with wakeup().
    FileSystemIntervalTimer(std::vector<FileSystemMonitor*> monitors, int minutes, bool now = true);
    ~FileSystemIntervalTimer() override;
    void IntervalAction() override { work(); }
    void work();
    // Thread body: stops and deletes the timer.
    static void destroy(void* timer);

  private:
    std::vector<FileSystemMonitor*> monitors_;
};

// A threshold keyword's value: "LOW HIGH" (or "LOW,HIGH"), each a count with
// an optional unit (K, M, G, T, with or without B). 0 when not valid.
int qd_threshold_range(const char* text, long& low, long& high);

#endif
