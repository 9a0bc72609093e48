/*
 * Holds the selections of a job query and decides which steps pass them. The lists are kept as
 * typed and travel that way; reindex derives normalised key sets from them, which selects looks up
 * instead of scanning the lists. Both set and a decoding route end with reindex, because the keys
 * are not sent and would otherwise be out of step with the lists. A daemon can narrow its search
 * with namedJobs first, then let selects or selectsAny decide.
 */
#include "model/JobQueryRequest.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "model/Job.h"
#include "model/Step.h"
#include "support/RouteUtil.h"

std::string JobQueryRequest::hostKey(const char* host) {
    std::string k;
    for (const char* p = host ? host : ""; *p && *p != '.'; p++)
        k += (char)std::tolower((unsigned char)*p);
    return k;
}

// "host.n1[.n2...]" with `numbers` trailing numeric parts: the host's key and
// the numbers as typed, joined by dots. Empty when the text has fewer parts.
static std::string id_key(const char* text, int numbers) {
    // Cuts from the right, because the host may itself contain dots. "Node1.site.org.12.3" with
    // two numbers is cut before "3", then before "12", leaving the host "Node1.site.org" and the
    // key "node1.12.3".
    if (!text) return std::string();
    const char* end = text + std::strlen(text);
    const char* cut = end;
    for (int i = 0; i < numbers; i++) {
        const char* dot = cut;
        while (dot > text && dot[-1] != '.')
            dot--;
        if (dot == text) return std::string();
        cut = dot - 1;
    }
    std::string host(text, (size_t)(cut - text));
    return JobQueryRequest::hostKey(host.c_str()) + std::string(cut, end);
}

// A reservation id with or without its ".r" marker: the host's key and the
// reservation number.
static std::string reservation_key(const char* text) {
    if (!text) return std::string();
    std::string t = text;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".r") == 0) t.resize(t.size() - 2);
    return id_key(t.c_str(), 1);
}

// The job number of an id's key (host key, then numbers joined by dots)
// with `after` numbers behind it; none when that part is not a number a job
// can have.
static void add_job_number(const std::string& key, int after, std::vector<int>& out) {
    // For "node1.12.3" with after 1, end moves from 10 to 8, dot is 5, and the digits between them
    // give 12. An empty key finds no dot and adds nothing.
    size_t end = key.size();
    for (int i = 0; i < after; i++) {
        end = key.rfind('.', end - 1);
        if (end == std::string::npos || end == 0) return;
    }
    size_t dot = key.rfind('.', end - 1);
    // At most nine digits are accepted, so n cannot overflow an int.
    if (dot == std::string::npos || end - dot - 1 == 0 || end - dot - 1 > 9) return;
    int n = 0;
    for (size_t i = dot + 1; i < end; i++) {
        if (!std::isdigit((unsigned char)key[i])) return;
        n = n * 10 + (key[i] - '0');
    }
    out.push_back(n);
}

static std::string job_key(Job& job) {
    return JobQueryRequest::hostKey(job.scheddHost.data()) + "." + std::to_string(job.number);
}

int JobQueryRequest::set(int flag, char** list) {
    Vector<string>* v = nullptr;
    // Takes exactly one flag per call: a combination such as QF_USERS | QF_HOSTS matches no case
    // and is refused. Each refusal comes before a list or flags is changed.
    switch (flag) {
    case QF_ALL:
    case QF_DIAGNOSIS:
        break;
    case QF_JOB_IDS:
        v = &jobIds;
        break;
    case QF_STEP_IDS:
        v = &stepIds;
        break;
    case QF_USERS:
        v = &users;
        break;
    case QF_CLASSES:
        v = &classes;
        break;
    case QF_HOSTS:
        v = &hosts;
        break;
    case QF_RESERVATION_IDS:
        v = &reservationIds;
        break;
    default:
        return -1;
    }
    if (v) {
        if (!list) return -1;
        v->clear();
        for (char** w = list; *w; w++)
            v->insert(string(*w));
    }
    flags |= flag;
    reindex();
    return 0;
}

// Rebuilds the keys from scratch. The lists are public, so a change made to them directly is not
// seen by selects until this runs again.
void JobQueryRequest::reindex() {
    auto fill = [](std::unordered_set<std::string>& set, const Vector<string>& v,
                   std::string (*key)(const char*)) {
        set.clear();
        for (const string& s : v)
            set.insert(key ? key(s.data()) : std::string(s.data()));
    };
    fill(job_keys_, jobIds, [](const char* t) { return id_key(t, 1); });
    fill(step_keys_, stepIds, [](const char* t) { return id_key(t, 2); });
    fill(user_keys_, users, nullptr);
    fill(class_keys_, classes, nullptr);
    fill(host_keys_, hosts, &JobQueryRequest::hostKey);
    fill(reservation_keys_, reservationIds, &reservation_key);
    named_jobs_.clear();
    for (const std::string& k : job_keys_)
        add_job_number(k, 0, named_jobs_);
    for (const std::string& k : step_keys_)
        add_job_number(k, 1, named_jobs_);
    // Ids on different hosts may share a number: "a.5" and "b.5" leave a single 5.
    std::sort(named_jobs_.begin(), named_jobs_.end());
    named_jobs_.erase(std::unique(named_jobs_.begin(), named_jobs_.end()), named_jobs_.end());
}

bool JobQueryRequest::namedJobs(std::vector<int>& numbers) const {
    if ((flags & QF_ALL) || !(flags & (QF_JOB_IDS | QF_STEP_IDS))) return false;
    // May be empty when no id given had a usable number; the answer is still true, meaning that no
    // job can match.
    numbers = named_jobs_;
    return true;
}

int JobQueryRequest::route(QdStream& s) {
    int version = WIRE_VERSION;
    if (!s.route(version) || version != WIRE_VERSION) return 0;
    if (!(s.route(flags) && jobIds.route(s) && stepIds.route(s) && users.route(s) &&
          classes.route(s) && hosts.route(s) && reservationIds.route(s) &&
          route_vector(s, wantedData) && s.route(cluster) && s.route(form)))
        return 0;
    if (s.decoding()) reindex();
    return 1;
}

int JobQueryRequest::routeJob(QdStream& s, Job& job) const {
    return form == LISTING ? job.routeListing(s) : job.route(s);
}

// Each selection given can only reject, so they combine as "and", with the job and step ids
// together as one test. For step 3 of job 12 on node1, either "node1.12" among the job keys or
// "node1.12.3" among the step keys will do.
int JobQueryRequest::selects(Job& job, Step& step) const {
    if (flags & QF_ALL) return 1;
    bool any = false;
    if (flags & (QF_JOB_IDS | QF_STEP_IDS)) {
        any = true;
        std::string jk = job_key(job);
        bool named =
            job_keys_.count(jk) || step_keys_.count(jk + "." + std::to_string(step.number));
        if (!named) return 0;
    }
    if (flags & QF_USERS) {
        any = true;
        Credential* c = job.credential();
        if (!c || !user_keys_.count(c->uname.data())) return 0;
    }
    if (flags & QF_CLASSES) {
        any = true;
        StepVars* v = step.stepVars();
        if (!v || !class_keys_.count(v->jobClass.data())) return 0;
    }
    if (flags & QF_HOSTS) {
        any = true;
        if (!host_keys_.count(hostKey(job.scheddHost.data()))) return 0;
    }
    if (flags & QF_RESERVATION_IDS) {
        any = true;
        // The empty check must come first: an id that cannot be parsed leaves an empty key in the
        // set, which a step without a reservation would otherwise match.
        if (step.reservationId.empty() ||
            !reservation_keys_.count(reservation_key(step.reservationId.data())))
            return 0;
    }
    // With no selection tested, as when QF_DIAGNOSIS stands alone, nothing is selected.
    return any ? 1 : 0;
}

int JobQueryRequest::selectsAny(Job& job) const {
    ContextList<Step>::Link* c;
    StepList* list = job.stepList();
    for (Step* st = list->getFirstJobStep(c); st; st = list->getNextJobStep(c))
        if (selects(job, *st)) return 1;
    return 0;
}
