#ifndef QD_SCHEDULINGNOTES_H
#define QD_SCHEDULINGNOTES_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

class Job;
class Step;

// What the negotiator's scheduler said of each step it last considered:
// its messages, when it considered the step, its estimate of the start as
// the top-priority step, and the reasons (Step::REASON_* bits of the flag
// word) that keep the step waiting. The central manager keeps them in
// memory and shows them on the steps of the jobs it answers queries with.
struct SchedulingNote {
    std::string messages;
    long consideredAt = 0;
    long estimatedStart = 0;
    int estimateValid = 0;
    unsigned reasons = 0;
    // The system priority the cycle gave the step, with its components, and
    // the queue system priority of this cycle and the one before.
    int hasPriorities = 0;
    int sysprio = 0, userSysprio = 0, groupSysprio = 0, classSysprio = 0;
    int qSysprio = 0, prevQSysprio = 0;
};

// The notes of one cycle, as the cycle left them: a note is made when it is
// asked for, so that a cycle costs nothing for the steps it only looked at.
class CycleNotes {
  public:
    virtual ~CycleNotes() = default;
    // The note of step of job of the schedd whose host key is host
    // (JobQueryRequest::hostKey), but its prevQSysprio; false when the cycle
    // did not consider that step.
    virtual bool find(const std::string& host, int job, int step, SchedulingNote& out) const = 0;
    // Only the queue system priority of that note.
    virtual bool qSysprio(const std::string& host, int job, int step, int& out) const = 0;
    // "host.job" of each job with a step the cycle considered.
    virtual void jobKeys(std::unordered_set<std::string>& out) const = 0;
    virtual size_t size() const = 0;
};

class SchedulingNotes {
  public:
    // Every reason bit the scheduler may set.
    static const unsigned REASONS;

    // The notes of one scheduling cycle take the place of the last cycle's,
    // so that steps gone from the queue leave no note behind.
    void replace(std::unordered_map<std::string, SchedulingNote> notes);
    // The same for the notes of a cycle kept as it left them; each note's
    // prevQSysprio is the queue system priority the step had in the cycle
    // before, 0 when it was not in it.
    void replaceCycle(std::shared_ptr<const CycleNotes> cycle);
    void note(const Step& step, const SchedulingNote& n);
    // The note kept under key; false when none.
    bool find(const std::string& key, SchedulingNote& out) const;
    // Each step of the job that has a note shows it: its messages and times,
    // its priorities, and its reasons in place of any it had.
    void apply(Job& job) const;
    size_t size() const;
    // The jobs that have a note: "host.job", as key has them.
    std::unordered_set<std::string> jobKeys() const;

    // "host.job.step" with the host's first label in lower case: a step of
    // a job whatever form of the schedd's name it came with.
    static std::string key(const Step& step);

  private:
    struct Cycles {
        std::shared_ptr<const CycleNotes> last, before;
    };
    // The note of the step of job of host, from notes_ or the last cycle.
    static bool find(const std::unordered_map<std::string, SchedulingNote>& notes, const Cycles& c,
                     const std::string& host, int job, int step, SchedulingNote& out);

    mutable std::mutex lock_;
    std::unordered_map<std::string, SchedulingNote> notes_;
    Cycles cycles_;
};

// The notes of the central manager of this process.
SchedulingNotes& qd_scheduling_notes();

#endif
