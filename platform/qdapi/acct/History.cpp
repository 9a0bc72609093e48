/*
 * Turns a finished job step into one line of tab-separated text and back, and adds such lines to a
 * file so that they survive a stop. A record is filled from the live job and step, written out as
 * a line, and joined with others into one block that goes to the file in a single write. Reading
 * reverses this: the line is split at its tabs, then each field is unescaped or converted. The
 * writer and the reader share no field table, so the order of fields in both and the count must
 * change together. Replay looks at the end of the file first and appends only what is not there
 * yet.
 */
#include "acct/History.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "model/Job.h"
#include "model/Step.h"

namespace {

// Texts keep to their field: backslash, tab and line ends are escaped.
std::string escaped(const std::string& t) {
    // A tab between a and b leaves here as the four characters a, backslash, t, b. No raw tab or
    // line end survives in a field, which lets the reader split a line at tabs before it looks at
    // escapes. The backslash is doubled so that a text already holding a backslash and a t comes
    // back unchanged.
    std::string out;
    for (char c : t) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The inverse of escaped, but strict: an escape that escaped never writes makes it return false.
// In that case out holds the part decoded so far, so callers must not use it.
bool unescaped(const std::string& t, std::string& out) {
    out.clear();
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '\\') {
            out += t[i];
            continue;
        }
        // Steps on to the character after the backslash; a backslash at the very end has none and
        // is refused.
        if (++i == t.size()) return false;
        switch (t[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

bool number(const std::string& t, long& out) {
    // Needed because strtol on an empty text returns 0 with its end pointer at the terminator,
    // which the test below would accept as a number.
    if (t.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise fail
    // a good number. Text left over after the digits, as in 12x, is caught by the end pointer.
    errno = 0;
    out = std::strtol(t.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

// Converts through long and then checks the range, so that 2147483648 is refused rather than
// wrapped to a negative int. The value in out is left alone on failure.
bool number(const std::string& t, int& out) {
    long v;
    if (!number(t, v) || v < -2147483647L - 1 || v > 2147483647L) return false;
    out = (int)v;
    return true;
}

std::string text(const string& s) {
    return std::string(s.data(), (size_t)s.length());
}

// The format mark plus 30 values. A field added to line() must also be added to parse() at the
// same place, and counted here.
enum { FIELDS = 31 };

} // namespace

HistoryRecord HistoryRecord::of(Job& job, Step& st) {
    HistoryRecord r;
    r.step = text(st.id());
    r.job = text(job.id());
    r.jobName = text(job.name());
    r.stepName = text(st.name);
    // Without a credential the owner and group names stay empty and both ids keep their default of
    // -1.
    if (Credential* c = job.credential()) {
        r.owner = text(c->uname);
        r.uid = c->uid;
        r.unixGroup = text(c->gname);
        r.gid = c->gid;
    }
    // Group, class and account likewise stay empty when the step has no such variables.
    if (StepVars* v = st.stepVars()) {
        r.group = text(v->group);
        r.jobClass = text(v->jobClass);
        r.account = text(v->account);
    }
    r.submitHost = text(job.submitHost);
    r.scheddHost = text(job.scheddHost);
    for (const StepMachine& m : st.machines)
        r.machines.push_back(text(m.name));
    r.queued = job.queued;
    r.dispatched = st.dispatchTime;
    r.completed = st.completionDate;
    r.state = st.state;
    r.status = st.completionCode;
    const rusage64& u = st.stepUsage;
    r.userSec = u.ru_utime_sec;
    r.userUsec = u.ru_utime_usec;
    r.sysSec = u.ru_stime_sec;
    r.sysUsec = u.ru_stime_usec;
    r.maxRss = u.ru_maxrss;
    r.minFlt = u.ru_minflt;
    r.majFlt = u.ru_majflt;
    r.inBlock = u.ru_inblock;
    r.outBlock = u.ru_oublock;
    r.volCsw = u.ru_nvcsw;
    r.involCsw = u.ru_nivcsw;
    return r;
}

std::string HistoryRecord::line() const {
    // All machines share one field, joined by commas: n1 and n2 become n1,n2. A step without
    // machines gives an empty field, so the field count stays the same.
    std::string hosts;
    for (const std::string& m : machines)
        hosts += (hosts.empty() ? "" : ",") + m;
    std::vector<std::string> f = {FORMAT,
                                  escaped(step),
                                  escaped(job),
                                  escaped(jobName),
                                  escaped(stepName),
                                  escaped(owner),
                                  std::to_string(uid),
                                  escaped(unixGroup),
                                  std::to_string(gid),
                                  escaped(group),
                                  escaped(jobClass),
                                  escaped(account),
                                  escaped(submitHost),
                                  escaped(scheddHost),
                                  escaped(hosts),
                                  std::to_string(queued),
                                  std::to_string(dispatched),
                                  std::to_string(completed),
                                  std::to_string(state),
                                  std::to_string(status),
                                  std::to_string(userSec),
                                  std::to_string(userUsec),
                                  std::to_string(sysSec),
                                  std::to_string(sysUsec),
                                  std::to_string(maxRss),
                                  std::to_string(minFlt),
                                  std::to_string(majFlt),
                                  std::to_string(inBlock),
                                  std::to_string(outBlock),
                                  std::to_string(volCsw),
                                  std::to_string(involCsw)};
    std::string out;
    // The tab goes before each field but the first, so an empty field still shows as two tabs side
    // by side, or as a tab at the end of the line.
    for (size_t i = 0; i < f.size(); i++)
        out += (i ? "\t" : "") + f[i];
    return out;
}

bool HistoryRecord::parse(const std::string& line, HistoryRecord& r) {
    std::vector<std::string> f;
    // Splits at each tab and keeps empty fields, the last one included. The text after the last
    // tab is pushed before the loop ends, so 30 tabs give 31 fields.
    size_t b = 0;
    for (;;) {
        size_t e = line.find('\t', b);
        f.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
    }
    // Must come before the conversions, which index up to f[30] without a further check.
    if (f.size() != FIELDS || f[0] != FORMAT) return false;
    // Everything is read into a local record and moved out only at the end, so the caller's record
    // is unchanged when a line is refused.
    HistoryRecord x;
    std::string hosts;
    bool ok = unescaped(f[1], x.step) && unescaped(f[2], x.job) && unescaped(f[3], x.jobName) &&
              unescaped(f[4], x.stepName) && unescaped(f[5], x.owner) && number(f[6], x.uid) &&
              unescaped(f[7], x.unixGroup) && number(f[8], x.gid) && unescaped(f[9], x.group) &&
              unescaped(f[10], x.jobClass) && unescaped(f[11], x.account) &&
              unescaped(f[12], x.submitHost) && unescaped(f[13], x.scheddHost) &&
              unescaped(f[14], hosts) && number(f[15], x.queued) && number(f[16], x.dispatched) &&
              number(f[17], x.completed) && number(f[18], x.state) && number(f[19], x.status) &&
              number(f[20], x.userSec) && number(f[21], x.userUsec) && number(f[22], x.sysSec) &&
              number(f[23], x.sysUsec) && number(f[24], x.maxRss) && number(f[25], x.minFlt) &&
              number(f[26], x.majFlt) && number(f[27], x.inBlock) && number(f[28], x.outBlock) &&
              number(f[29], x.volCsw) && number(f[30], x.involCsw);
    if (!ok) return false;
    // For n1,n2 the first pass takes n1 and moves p to 3, the second finds no comma, takes n2 and
    // stops. An empty field skips the loop, giving no machines instead of one with an empty name.
    for (size_t p = 0; !hosts.empty();) {
        size_t c = hosts.find(',', p);
        x.machines.push_back(hosts.substr(p, c == std::string::npos ? std::string::npos : c - p));
        if (c == std::string::npos) break;
        p = c + 1;
    }
    r = std::move(x);
    return true;
}

bool qd_append_history(const std::string& path, const HistoryRecord& r, std::string& why) {
    return qd_append_history(path, std::vector<HistoryRecord>{r}, why);
}

bool qd_append_history(const std::string& path, const std::vector<HistoryRecord>& records,
                       std::string& why) {
    // The records are joined first so that they reach the file in one write and one flush. An
    // empty list gives an empty text, which succeeds without opening or creating the file.
    std::string text;
    for (const HistoryRecord& r : records)
        text += r.line() + "\n";
    return qd_append_history_text(path, text, why);
}

bool qd_append_history_text(const std::string& path, const std::string& text, std::string& why) {
    if (text.empty()) return true;
    // O_APPEND puts the write at the current end of the file even when another process has just
    // added to it. O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    // One write, so that records of concurrent writers never mix.
    ssize_t n;
    // A write that fails with EINTR has written nothing, so repeating it cannot duplicate records.
    do
        n = write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    // A short write counts as failure; sending the rest in a second write could put it behind
    // another writer's records.
    bool ok = n == (ssize_t)text.size();
    if (!ok) why = path + ": " + (n < 0 ? std::strerror(errno) : "short write");
    // Success is reported only after the data has been flushed, so a caller may rely on the
    // records once this returns true.
    if (ok && fdatasync(fd) != 0) {
        why = path + ": " + std::strerror(errno);
        ok = false;
    }
    close(fd);
    return ok;
}

namespace {

// Whether the file at path ends with text; false with why set when it
// cannot be read (a missing file ends with nothing).
bool ends_with(const std::string& path, const std::string& text, bool& ends, std::string& why) {
    // Set first, so that a missing file, or one shorter than the text, is answered as a successful
    // "no".
    ends = false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat sb;
    bool ok = fstat(fd, &sb) == 0;
    if (!ok) why = path + ": " + std::strerror(errno);
    if (ok && (size_t)sb.st_size >= text.size()) {
        std::string tail(text.size(), '\0');
        // Only the tail is read: with a file of 100 bytes and a text of 30, reading starts at
        // offset 70.
        off_t at = sb.st_size - (off_t)text.size();
        size_t got = 0;
        // pread may return less than asked, so it is repeated from where it stopped. A return of 0
        // before the tail is full is an error, as the file then no longer has the size seen above.
        while (ok && got < tail.size()) {
            ssize_t n = pread(fd, &tail[got], tail.size() - got, at + (off_t)got);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (n > 0) got += (size_t)n;
            if (!ok) why = path + ": " + (n < 0 ? std::strerror(errno) : "short read");
        }
        ends = ok && tail == text;
    }
    close(fd);
    return ok;
}

} // namespace

bool qd_replay_history(const std::string& path, const std::string& text, std::string& why) {
    bool ends = false;
    if (text.empty()) return true;
    // When the end of the file cannot be read nothing is appended, since the text might already be
    // there and would then be recorded twice.
    if (!ends_with(path, text, ends, why)) return false;
    return ends || qd_append_history_text(path, text, why);
}

// A null spool gives ./history, which depends on the working directory.
std::string qd_history_file(const char* spool) {
    return std::string(spool ? spool : ".") + "/history";
}
