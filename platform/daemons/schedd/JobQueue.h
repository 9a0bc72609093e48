#ifndef QD_JOBQUEUE_H
#define QD_JOBQUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Identity.h"
#include "schedd/JobStore.h"
#include "support/String.h"

class CmdParms;
class QdMoveJobParms;
class Job;
class JobQueryRequest;
class JobRecords;
class Step;
struct StepUpdate;
struct QueueChanges;
struct ScheddJobCounts;

// The jobs a schedd keeps. Each change is committed to the store before the
// call returns; when the store refuses it, the jobs stay as they were.
class JobQueue {
  public:
    // host: the name of this schedd's machine, the host part of its jobs.
    JobQueue(std::unique_ptr<JobStore> store, const string& host);
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;
    ~JobQueue();

    // Takes over what the store holds, and settles the dependencies of its
    // steps (as a queue kept before they were settled needs).
    bool load(std::string& why);
    size_t size();

    // Queues a job that who submitted: QD_SUBMIT_QUEUED with *queued a copy
    // of the job as queued (one reference labelled label), else a refusal
    // code with text saying why.
    // moved: a schedd of another cluster hands the job on (who is that
    // daemon); it keeps its owner and its holds.
    int submit(Job& job, const PeerIdentity& who, const string& monitorProgram,
               const string& monitorArg, string& text, Job** queued, const char* label,
               bool moved = false);
    // A job command (QdJobCommandCode) of who: 1 applied, -1 refused (a
    // job it names is not the requester's and the requester is no
    // administrator; nothing is changed), 0 when it could not be kept.
    int apply(int code, CmdParms& parms, const PeerIdentity& who, std::string& why);
    // Copies of the jobs with a step that r selects, each with one
    // reference labelled label, as a job query shows them.
    void select(const JobQueryRequest& r, std::vector<Job*>& out, const char* label);
    // The same in the short form: records of the jobs as held (no copies),
    // each kept until the job's next change.
    void select(const JobQueryRequest& r, JobRecords& out);
    // What changed since since of epoch, for the central manager's view
    // (QueueChanges.h): copies of the jobs, each with one reference
    // labelled qd_job_query_reference.
    void changes(long epoch, long since, QueueChanges& out);
    // Its jobs counted for the machine listings (common/JobCounts.h).
    void counts(ScheddJobCounts& out);

    // Until stop: deferred steps become idle when their start date comes.
    void runDeferrals();
    void stop();

    // What the daemons that run steps report of one of this queue's steps
    // (StepTx.h); machine is the one the sender speaks for. 1 kept, 0 not
    // (why says why). ending, when given, gets the machines whose parts of
    // the step must now be ended (StepStates::partsToEnd).
    int update(const StepUpdate& u, std::string& why, std::vector<std::string>* ending = nullptr);
    // Several at once, kept in one change: an answer and a reason per
    // update, as update's; ending, when given, the parts to end per update.
    void update(const std::vector<StepUpdate>& updates, std::vector<int>& answers,
                std::vector<std::string>& whys,
                std::vector<std::vector<std::string>>* ending = nullptr);
    // Called for each step whose state a committed change moved, with its
    // state before, while the queue is locked: it must not call back into
    // the queue.
    typedef std::function<void(Job& job, Step& st, int before, const JobStore::Row& row)> StepHook;

    // What the startds that answered hold (running, or ended and not yet
    // reported), by the host key of their machine (JobQueryRequest::hostKey).
    typedef std::map<std::string, std::set<std::string>> Holdings;
    struct Stray {
        std::string machine; // host key
        std::string step;
    };
    // Brings the queue in line with held: a step the queue has on one of
    // those machines that the machine does not hold is given back (removed
    // when it was being removed; one given out less than pendingBound
    // seconds ago is left to arrive); a step of this queue that a machine
    // runs (running) but the queue has elsewhere or not at all joins
    // strays, to be ended there. The number of jobs changed, -1 when the
    // change could not be kept.
    int reconcile(const Holdings& held, const Holdings& running, long pendingBound,
                  std::vector<Stray>& strays);
    void setStepHook(StepHook hook) { hook_ = std::move(hook); }
    // Called before a change is committed for each step it ends: the text
    // the history file is to get for it, kept in the change so that a stop
    // before the history is written does not lose it.
    typedef std::function<std::string(Job& job, Step& st)> HistoryHook;
    void setHistoryHook(HistoryHook hook) { history_hook_ = std::move(hook); }
    // Called once after the step hooks of one committed change, with its
    // history text ("" when it ended no step), the queue still locked.
    void setChangeHook(std::function<void(const std::string& history)> hook) {
        change_hook_ = std::move(hook);
    }
    // The history text of the last change that ended steps ("" for none).
    bool pendingHistory(std::string& text, std::string& why);

    // Checkpoints. The machine a running step of who's (or, for an
    // administrator, anyone's) runs on: 1 with machine set, else 0 with
    // why set.
    int checkpointTarget(const std::string& step, const PeerIdentity& who, std::string& machine,
                         std::string& why);
    // The outcome of a checkpoint of step, reported for machine: its times
    // are kept, and after a success the step is ended (action 1) or held
    // by its user and vacated (action 2). 1 kept, -1 the step does not run
    // on machine, 0 it could not be kept.
    int checkpointed(const std::string& step, const std::string& machine, int action, bool ok,
                     long start, long end, std::string& why);

  private:
    // Per step: its last change, and whether the central manager's view
    // holds it (qd_step_in_view).
    struct StepMark {
        long change = 0;
        bool shown = false;
        Step* step = nullptr; // in the entry's job: a new job object is marked anew
    };
    struct Entry {
        Job* job = nullptr;
        JobStore::Row row; // as committed, without the job's bytes
        long due = 0;      // the earliest start date of a deferred step, 0 for none
        long change = 0;   // the number of its last change
        // Kept as steps change, so that a change costs the same whatever the
        // size of the job: its steps by number, how many have not ended, and
        // how many a dependency may still move (or more, never fewer).
        std::vector<Step*> steps;
        int live = 0;
        int undecided = 0;
        // Of a job whose steps wait on others: its steps by name, and the
        // steps whose dependency names each; made when a step first ends.
        struct Dependencies {
            std::unordered_map<std::string, std::vector<Step*>> named, dependents;
        };
        std::unique_ptr<Dependencies> dependencies;
        // The view's part: since which change it takes the job whole, how
        // many of its steps it holds, the marks by step number, and the
        // steps changed since fresh by (change, step number).
        long fresh = 0;
        int shown = 0;
        std::vector<StepMark> marks;
        std::set<std::pair<long, int>> recent;
        // The short form as of change listed: the record at listingAt in
        // every_ (JobRecords::recordAt).
        size_t listingAt = 0;
        long listed = -1;
    };
    struct Target {
        Entry* entry;
        std::vector<Step*> steps;
        std::vector<int> before = {}; // the steps' states before the change, when taken
        void snapshot();
        // Whether a step of it has ended since the snapshot.
        bool ended() const;
        // Settles the dependencies of the job's steps; the steps it moves
        // join the target. Whether it changed any step.
        bool resolve(long now);
        // The same for the steps whose dependency names a step that ended
        // in this change: what it costs does not grow with the job.
        void resolveEnded(long now);
        // How many steps of the job have not ended once the change is kept.
        int liveAfter() const;
    };

    bool administrator(const string& user);
    // The step an update names, and its job's entry; NULL, why set, for none.
    Step* find(const StepUpdate& u, Entry*& entry, std::string& why);
    // Applies an update to its step; false, the step unchanged, when the step
    // is not in a state the update starts from.
    bool applyUpdate(const StepUpdate& u, Step& st, long now, std::string& why);
    Job* copyOf(const Entry& e, const char* label);
    // Numbers a change of e (the index of changes follows).
    void renumber(Entry& e);
    // Indexes e anew from all its steps, and numbers the change.
    void index(Entry& e);
    // Indexes e after a change of the steps of tg that is kept, and numbers
    // the change.
    void indexChange(Entry& e, const Target& tg);
    // Puts the steps of tg back as the store holds them.
    void restore(Target& tg);
    // The view's marks of the steps of e that the change numbered e.change
    // made; changed: those steps, NULL for all of them (the job is new, or
    // new objects).
    void mark(Entry& e, const std::vector<Step*>* changed);
    // The copy of a step that the view is sent.
    Step* shownCopy(const Entry& e, Step& st);
    // Numbers the departure of a job from the queue.
    void left(int number);
    // Commits the jobs of targets as they are now (a job whose steps are all
    // done leaves the queue); false, with the jobs as they were, when the
    // store refuses.
    bool persist(std::vector<Target>& targets, std::string& why);
    int favorUsers(int type, CmdParms& parms, std::string& why);
    // The first job r selects, or NULL.
    Entry* named(const JobQueryRequest& r);
    // Brings every_ up to the last change: the records of jobs that did not
    // change are copied from it, the others made anew.
    void relist();
    // The flags that the steps of e's job are listed with as well.
    unsigned (*listedFlags(const Entry& e))(const Step&);
    // Hands a waiting job to a schedd of another cluster; it leaves this
    // queue once that schedd has queued it. Answers as apply.
    int move(QdMoveJobParms& parms, const PeerIdentity& who, std::string& why);

    std::unique_ptr<JobStore> store_;
    string host_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::map<int, Entry> jobs_;
    std::set<std::pair<long, int>> deferred_; // (due, job number)
    std::set<std::string> favored_;
    int next_ = 1;
    StepHook hook_;
    HistoryHook history_hook_;
    std::function<void(const std::string&)> change_hook_;
    // The changes: this queue's epoch, the number of the last change, and
    // the jobs that left (change, job number) since the change floor_.
    long epoch_;
    long last_ = 0, floor_ = 0;
    std::deque<std::pair<long, int>> left_;
    // (last change, job number) of every job: what changed since a number
    // is found without a look at the jobs that did not.
    std::set<std::pair<long, int>> by_change_;
    // The short form of every job that has a step, in number order, as of
    // change every_at_: what a query of every job is answered with until
    // the next change, and where the other queries take records from.
    std::unique_ptr<JobRecords> every_;
    long every_at_ = -1;
};

#endif
