#ifndef QD_SCHEDULINGNOTES_H
#define QD_SCHEDULINGNOTES_H

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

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

class SchedulingNotes {
  public:
    // Every reason bit the scheduler may set.
    static const unsigned REASONS;

    // The notes of one scheduling cycle take the place of the last cycle's,
    // so that steps gone from the queue leave no note behind.
    void replace(std::unordered_map<std::string, SchedulingNote> notes);
    // The same for the notes of a cycle, made in place of the notes before:
    // fill(i, note) writes every field of the note of key(i) for i below
    // count, but prevQSysprio, which is the queue system priority the note
    // had before. The notes of steps not named go.
    void replaceCycle(size_t count, const std::function<std::string(size_t)>& key,
                      const std::function<void(size_t, SchedulingNote&)>& fill);
    void note(const Step& step, const SchedulingNote& n);
    // The note kept under key; false when none.
    bool find(const std::string& key, SchedulingNote& out) const;
    // Each step of the job that has a note shows it: its messages and times,
    // its priorities, and its reasons in place of any it had.
    void apply(Job& job) const;
    size_t size() const;

    // "host.job.step" with the host's first label in lower case: a step of
    // a job whatever form of the schedd's name it came with.
    static std::string key(const Step& step);

  private:
    struct Kept {
        SchedulingNote note;
        unsigned long cycle = 0; // the replaceCycle that wrote it
    };
    mutable std::mutex lock_;
    std::unordered_map<std::string, Kept> notes_;
    unsigned long cycle_ = 0;
};

// The notes of the central manager of this process.
SchedulingNotes& qd_scheduling_notes();

#endif
