/*
 * Turns the text of a job's script into a Job with its steps, and gathers the facts about the
 * submitting process that this needs. read loads a regular file of bounded size and hands it to
 * parse, which feeds a Parser one line at a time and then calls end. The Parser applies directives
 * to a draft step; a queue directive finishes that draft, adds its step to the job and starts the
 * next draft from the settings carried over. Faults are collected as text while parsing goes on,
 * and a single one makes parse give up the job.
 */
#include "jcf/JobCommandFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

#include "jcf/JcfKeywords.h"
#include "model/Job.h"
#include "support/QdError.h"

extern char** environ;

// parse takes and, on failure, releases its reference under this same text.
const char* const JobCommandFile::LABEL =
    "static Job* JobCommandFile::parse(const char*, const char*, size_t, const "
    "SubmitEnvironment&, QdError**)";

namespace {

// A directive line begins with "#", optional blanks and this word.
const char PREFIX[] = "@quend";
const size_t PREFIX_LEN = sizeof PREFIX - 1;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trimmed(const char* b, const char* e) {
    while (b < e && isBlank(*b))
        b++;
    while (e > b && isBlank(e[-1]))
        e--;
    return std::string(b, e);
}

struct Directive {
    const Keyword* kw;
    std::string value;
    int line;
};

class Parser {
  public:
    Parser(Job* job, const SubmitEnvironment& env, const char* name, std::string file)
        : job_(job), env_(env), name_(name), file_(std::move(file)) {
        startStep();
    }

    // Lines that are not directives are passed over without a fault, since they are the script
    // itself. Both "#@quend queue" and "  # @quend queue" are directives; the case of the word
    // matters.
    void line(int n, const char* b, const char* e) {
        if (e > b && e[-1] == '\r') e--;
        const char* p = b;
        while (p < e && isBlank(*p))
            p++;
        if (p == e || *p != '#') return;
        p++;
        while (p < e && isBlank(*p))
            p++;
        if ((size_t)(e - p) < PREFIX_LEN || std::strncmp(p, PREFIX, PREFIX_LEN) != 0) return;
        // Tested only once the line is known to be a directive, so a NUL elsewhere in the script
        // is no fault here. Values go on as C strings, which a NUL would cut short.
        if (std::memchr(b, '\0', e - b)) return fault(n, "the line holds a NUL character");
        p += PREFIX_LEN;
        if (p < e && !isBlank(*p))
            return fault(n, std::string("malformed directive: \"") + PREFIX +
                                "\" must be followed by a blank");
        directive(n, trimmed(p, e));
    }

    // To be called once, after the last line. Settings still in current_ mean that no queue
    // followed them, and the fault points at the first of them.
    void end(int lastLine) {
        if (queues_ == 0)
            fault(lastLine, "no queue directive: a job needs at least one step");
        else if (!current_.empty())
            fault(current_.front().line,
                  "directives after the last queue belong to no step: end the step with queue");
    }

    const std::string& errors() const { return errors_; }

  private:
    void fault(int line, const std::string& what) {
        errors_ += name_ + ":" + std::to_string(line) + ": " + what + "\n";
    }

    // The keyword ends at the first character that is no letter, digit or '_', and '=' must come
    // next. Only that first '=' is taken off, so "x = A=1" gives the keyword x and the value
    // "A=1".
    void directive(int n, const std::string& body) {
        size_t k = 0;
        while (k < body.size() && (std::isalnum((unsigned char)body[k]) || body[k] == '_'))
            k++;
        std::string keyword = body.substr(0, k);
        std::string rest = trimmed(body.c_str() + k, body.c_str() + body.size());
        if (body.empty()) return fault(n, "empty directive: give keyword = value, or queue");
        if (strcasecmp(keyword.c_str(), "queue") == 0)
            return rest.empty() ? queue(n) : fault(n, "queue takes no value");
        if (keyword.empty() || rest.empty() || rest[0] != '=')
            return fault(n, "expected \"keyword = value\" or \"queue\", not \"" + body + "\"");
        const Keyword* kw = findKeyword(keyword.c_str());
        if (!kw) return fault(n, "unknown keyword \"" + keyword + "\"");
        std::string value = trimmed(rest.c_str() + 1, rest.c_str() + rest.size());
        if (value.empty()) return fault(n, std::string(kw->name) + " needs a value");
        std::string err;
        // Job keywords are applied at once and not put in current_, so startStep does not replay
        // them for a new draft. The line is noted only on success: after a faulty first try, a
        // second one is not called a repeat.
        if (kw->flags & KW_JOB) {
            if (queues_ > 0)
                fault(n, std::string(kw->name) +
                             " belongs to the whole job: set it before the first queue");
            else if (job_lines_.count(kw) && !(kw->flags & KW_REPEATABLE))
                fault(n, std::string(kw->name) + " is set twice (first at line " +
                             std::to_string(job_lines_[kw]) + ")");
            else if (!kw->apply(*draft_, value.c_str(), err))
                fault(n, std::string(kw->name) + ": " + err);
            else
                job_lines_.emplace(kw, n);
            return;
        }
        // Tells whether this step has already given kw itself. Values in inherited_ do not count,
        // so a step may set anew what an earlier one set.
        bool again = false;
        for (const Directive& d : current_)
            if (d.kw == kw && !(kw->flags & KW_REPEATABLE))
                return fault(n, std::string(kw->name) +
                                    " is set twice in this step (first at line " +
                                    std::to_string(d.line) + ")");
            else
                again = again || d.kw == kw;
        // A list the step gives itself replaces the one it took over.
        if ((kw->flags & KW_REPEATABLE) && !again) startStep(kw);
        if (!kw->apply(*draft_, value.c_str(), err))
            return fault(n, std::string(kw->name) + ": " + err);
        // Recorded only after apply took the value, so a rejected one is neither replayed nor
        // passed on to later steps.
        draft_->lines[kw->name] = n;
        current_.push_back({kw, value, n});
    }

    // Numbers start at 0, so a third step without a name of its own gets number 2 and the name
    // "2". Until finishStep is done, names_ holds the earlier steps only.
    void queue(int n) {
        Step* st = draft_->step;
        st->number = queues_;
        if (!draft_->nameSet) {
            std::string number = std::to_string(queues_);
            if (names_.count(number))
                fault(n, "another step is named " + number +
                             ", the number of this one: give this step a step_name");
            st->name = number.c_str();
        }
        finishStep(*draft_, n, [this](int line, const std::string& what) { fault(line, what); });
        // A faulty step joins the job too, so that later steps may name it;
        // the job is dropped at the end anyway.
        job_->addStep(st);
        names_.insert(st->name.data());
        queues_++;

        // The next step starts from this one's settings.
        std::vector<Directive> next;
        // The step's own settings displace the inherited ones of the same keyword, however many
        // there are. With a=1, b=2 inherited and b=3 given here, next becomes a=1, b=3.
        for (const Directive& d : inherited_) {
            bool replaced = false;
            for (const Directive& c : current_)
                replaced = replaced || c.kw == d.kw;
            if (!replaced) next.push_back(d);
        }
        // A KW_NOT_INHERITED setting holds for the finished step alone and is dropped here.
        for (const Directive& c : current_)
            if (!(c.kw->flags & KW_NOT_INHERITED)) next.push_back(c);
        inherited_.swap(next);
        // startStep replays both lists, so current_ must be empty by then, or the finished step's
        // own settings would enter the next draft.
        current_.clear();
        startStep();
    }

    // A new draft from the settings taken over (but those of the keyword
    // left out) and the step's own so far.
    void startStep(const Keyword* leftOut = nullptr) {
        draft_ = std::make_unique<StepDraft>(job_, env_, file_, names_);
        // inherited_ goes first, so that the step's own settings are applied on top of those taken
        // over.
        for (const std::vector<Directive>* list : {&inherited_, &current_})
            for (const Directive& d : *list) {
                if (d.kw == leftOut) continue;
                std::string err; // taken once already, so it is taken again
                d.kw->apply(*draft_, d.value.c_str(), err);
                // d.line is where the setting was written, so an inherited one still points at its
                // line in the earlier step.
                draft_->lines[d.kw->name] = d.line;
            }
    }

    Job* job_;
    const SubmitEnvironment& env_;
    std::string name_;
    std::string file_;
    std::unique_ptr<StepDraft> draft_;
    std::vector<Directive> inherited_, current_;
    std::unordered_set<std::string> names_; // of the steps the job has so far
    int queues_ = 0;
    std::map<const Keyword*, int> job_lines_; // where each job keyword was set first
    std::string errors_;
};

// The name is joined as it stands: with cwd "/home/u", "../a.sh" becomes "/home/u/../a.sh".
std::string absoluteFile(const SubmitEnvironment& env, const char* name) {
    if (name[0] == '/') return name;
    return std::string(env.cwd.data()) + "/" + name;
}

// e is an errno value; 0 leaves the system's text out. Callers pass errno as an argument, so it is
// read before the string work here can change it. The caller owns the result.
QdError* readError(const char* path, const char* what, int e = 0) {
    std::string t = std::string(path) + ": " + what;
    if (e) t += std::string(": ") + std::strerror(e);
    return new QdError(JobCommandFile::ERROR_READ, t.c_str());
}

} // namespace

// length bounds the text, which needs no closing NUL. *err is set only on failure, and only if err
// is not null.
Job* JobCommandFile::parse(const char* name, const char* text, size_t length,
                           const SubmitEnvironment& env, QdError** err) {
    Job* job = new Job;
    job->get_ref(LABEL);
    job->jobCmdFile = std::string(text, length).c_str();
    job->submitHost = env.host;
    Credential* c = new Credential;
    c->uname = env.user;
    c->uid = env.uid;
    c->gname = env.group;
    c->gid = env.gid;
    job->setCredential(c);

    // The inner block ends the Parser, which holds a plain pointer to job, before the reference
    // can be released.
    std::string errors;
    {
        Parser p(job, env, name, absoluteFile(env, name));
        int n = 0;
        const char* end = text + length;
        for (const char* b = text; b < end;) {
            const char* e = static_cast<const char*>(std::memchr(b, '\n', end - b));
            if (!e) e = end;
            p.line(++n, b, e);
            b = e + 1;
        }
        p.end(n > 0 ? n : 1);
        errors = p.errors();
    }
    if (errors.empty()) return job;
    job->rel_ref(LABEL);
    if (err) *err = new QdError(ERROR_CONTENT, errors.c_str());
    return nullptr;
}

Job* JobCommandFile::read(const char* path, const SubmitEnvironment& env, QdError** err) {
    // Non-blocking, so that a FIFO named as the file cannot hold the caller.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    QdError* e = nullptr;
    std::string text;
    struct stat st;
    // fstat looks at the open descriptor, so the file checked is the file read, even if the path
    // is renamed meanwhile.
    if (fd < 0) {
        e = readError(path, "cannot open", errno);
    } else if (fstat(fd, &st) != 0) {
        e = readError(path, "cannot read", errno);
    } else if (!S_ISREG(st.st_mode)) {
        e = readError(path, "not a regular file");
    } else {
        char buf[65536];
        for (;;) {
            // The leading :: reaches the system call; plain read would name this class's own
            // method.
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                e = readError(path, "cannot read", errno);
                break;
            }
            if (n == 0) break;
            text.append(buf, (size_t)n);
            // Counts the bytes read instead of relying on st_size, so a file that grows meanwhile
            // is still bounded. Exactly MAX_SIZE bytes pass, and text exceeds that by at most one
            // buffer before the loop stops.
            if ((long)text.size() > MAX_SIZE) {
                e = readError(path, ("larger than " + std::to_string(MAX_SIZE) + " bytes").c_str());
                break;
            }
        }
    }
    if (fd >= 0) close(fd);
    if (e) {
        if (err)
            *err = e;
        else
            delete e;
        return nullptr;
    }
    return parse(path, text.data(), text.size(), env, err);
}

// Uses the real user and group ids. On an error, out keeps the fields filled before it.
QdError* SubmitEnvironment::fromProcess(SubmitEnvironment& out) {
    out.uid = (int)getuid();
    out.gid = (int)getgid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no size, hence the start at 16384. ERANGE means that buf is
    // too small: it is doubled until it holds at least 1 MiB, after which the lookup counts as
    // failed.
    std::vector<char> buf(size > 0 ? (size_t)size : 16384);
    struct passwd pw, *pwp = nullptr;
    while (getpwuid_r((uid_t)out.uid, &pw, buf.data(), buf.size(), &pwp) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!pwp)
        return new QdError(JobCommandFile::ERROR_SUBMITTER,
                           ("no user is known for uid " + std::to_string(out.uid)).c_str());
    // The texts of pw lie in buf, which the group lookup overwrites, so they are taken before it.
    out.user = pw.pw_name;
    out.shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    struct group gr, *grp = nullptr;
    while (getgrgid_r((gid_t)out.gid, &gr, buf.data(), buf.size(), &grp) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!grp)
        return new QdError(JobCommandFile::ERROR_SUBMITTER,
                           ("no group is known for gid " + std::to_string(out.gid)).c_str());
    out.group = gr.gr_name;

    // A name that is cut off may come without a closing NUL; the last byte, zero and kept out of
    // gethostname's reach, ends it.
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        return new QdError(JobCommandFile::ERROR_SUBMITTER, "the host name is not known");
    out.host = host;
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
    if (!cwd)
        return new QdError(JobCommandFile::ERROR_SUBMITTER,
                           "the current directory cannot be found out");
    out.cwd = cwd.get();

    // The mask is read, not set and restored, where the kernel shows it.
    char mask[16] = "";
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %15s", mask) == 1) break;
        std::fclose(f);
    }
    // umask can be read only by setting it, and it belongs to the whole process: a file that
    // another thread creates between the two calls would get 022. The result has four digits, such
    // as "0022".
    if (!*mask) {
        mode_t m = ::umask(022);
        ::umask(m);
        std::snprintf(mask, sizeof mask, "%04o", (unsigned)m);
    }
    out.umask = mask;

    out.environ.clear();
    // The :: is needed, as plain environ would name the member of SubmitEnvironment here.
    for (char** e = ::environ; e && *e; e++)
        out.environ.emplace_back(*e);
    const char* option = std::getenv("QD_CLUSTER_OPTION");
    out.clusterOption = option ? option : "";
    return nullptr;
}
