#ifndef QD_HISTORY_H
#define QD_HISTORY_H

#include <string>
#include <vector>

class Job;
class Step;

// One finished step in the job history file of a schedd (docs/history-file.md):
// one line per step, its fields apart by tabs.
struct HistoryRecord {
    static constexpr const char* FORMAT = "QH1";

    std::string step, job, jobName, stepName;
    std::string owner, unixGroup, group, jobClass, account;
    int uid = -1, gid = -1;
    std::string submitHost, scheddHost;
    std::vector<std::string> machines;
    long queued = 0, dispatched = 0, completed = 0;
    int state = 0;  // the step state it ended in
    int status = 0; // the wait status of its program
    long userSec = 0, userUsec = 0, sysSec = 0, sysUsec = 0;
    long maxRss = 0; // kilobytes
    long minFlt = 0, majFlt = 0, inBlock = 0, outBlock = 0, volCsw = 0, involCsw = 0;

    // The record of a step of job as it ended.
    static HistoryRecord of(Job& job, Step& step);
    // The line, without its newline.
    std::string line() const;
    // Reads a line (without its newline); false when it is no record of
    // this format.
    static bool parse(const std::string& line, HistoryRecord& out);
};

// Appends a record to the history file at path (made when absent, mode
// 0644) with one write, and flushes it to the disk. false with why set when
// it cannot.
bool qd_append_history(const std::string& path, const HistoryRecord& r, std::string& why);
// The same for several records, flushed once.
bool qd_append_history(const std::string& path, const std::vector<HistoryRecord>& records,
                       std::string& why);

// The same for text, lines of records each with its newline.
bool qd_append_history_text(const std::string& path, const std::string& text, std::string& why);
// Appends text, the last text appended before a stop, unless the file
// already ends with it: the schedd, its only writer, appends a change's
// records in one write.
bool qd_replay_history(const std::string& path, const std::string& text, std::string& why);

// The history file of a spool directory.
std::string qd_history_file(const char* spool);

#endif
