/*
 * Keeps decayed CPU totals per user and group in memory and mirrors them to a text file. Both maps
 * share one time stamp: adding, reporting and taking a snapshot first bring all figures to the
 * present through decayTo, so old and new seconds can be compared. What text() writes is what
 * parse() reads, for the history and for snapshots alike. The public methods take lock_
 * themselves, while decayTo, text and keep rely on their caller holding it.
 */
#include "negotiator/FairShareLedger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "model/FairShareStats.h"

static const char* FORMAT = "QFS1";
// A history file is small; anything much larger is no history.
static const off_t MAX_FILE = 64L * 1024 * 1024;

// write() may take only part of the data, so the loop goes on from done; a return of 0 counts as
// failure, or the loop might never end.
static bool write_all(int fd, const std::string& t) {
    size_t done = 0;
    while (done < t.size()) {
        ssize_t n = ::write(fd, t.data() + done, t.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

static bool read_file(const std::string& path, std::string& out, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // The check is made on the open descriptor, so it concerns the very file that is read next,
    // even if the path is renamed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE) {
        ::close(fd);
        why = path + " is no fair-share history file";
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, (size_t)n);
    }
    ::close(fd);
    return true;
}

static bool number(const std::string& w, double& v) {
    char* end = nullptr;
    v = std::strtod(w.c_str(), &end);
    // strtod accepts "nan", "inf" and negative numbers, which would spoil the sums; an empty word
    // also ends at '\0' and needs its own test.
    return !w.empty() && *end == '\0' && std::isfinite(v) && v >= 0;
}

// The header is two words, as in "QFS1 5000", and each later line four, as in "user u1 7200 0".
// The maps may be partly filled when this fails, so callers pass locals and move them into the
// members only on success.
bool FairShareLedger::parse(const std::string& text, long& stamp,
                            std::map<std::string, Usage>& users,
                            std::map<std::string, Usage>& groups, std::string& why) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        std::istringstream words(line);
        std::string kind, name, cpu, cs, extra;
        words >> kind >> name >> cpu >> cs;
        bool rest = static_cast<bool>(words >> extra);
        if (n == 1) {
            char* end = nullptr;
            stamp = std::strtol(name.c_str(), &end, 10);
            if (kind != FORMAT || name.empty() || *end != '\0' || !cpu.empty() || stamp < 0) {
                why = "it does not begin with a fair-share history header";
                return false;
            }
            continue;
        }
        Usage u;
        if ((kind != "user" && kind != "group") || name.empty() || !number(cpu, u.cpu) ||
            !number(cs, u.csCpu) || rest) {
            why = "line " + std::to_string(n) + " is not a fair-share history line";
            return false;
        }
        (kind == "user" ? users : groups)[name] = u;
    }
    if (n == 0) {
        why = "it is empty";
        return false;
    }
    return true;
}

std::string FairShareLedger::text() const {
    std::string t = std::string(FORMAT) + " " + std::to_string(stamp_) + "\n";
    char num[80];
    auto lines = [&](const char* kind, const std::map<std::string, Usage>& m) {
        for (const auto& [name, u] : m) {
            // 17 significant digits bring a double back exactly through strtod, so writing and
            // reading the history does not shift it.
            std::snprintf(num, sizeof num, " %.17g %.17g\n", u.cpu, u.csCpu);
            t += std::string(kind) + " " + name + num;
        }
    };
    lines("user", users_);
    lines("group", groups_);
    return t;
}

bool FairShareLedger::load(std::string& why) {
    std::lock_guard<std::mutex> g(lock_);
    if (file_.empty()) return true;
    struct stat st;
    if (::stat(file_.c_str(), &st) != 0 && errno == ENOENT) return true;
    std::string t;
    long stamp = 0;
    std::map<std::string, Usage> users, groups;
    // The unreadable file has to be moved away because the next keep() would rename a new history
    // over it.
    if (!read_file(file_, t, why) || !parse(t, stamp, users, groups, why)) {
        // Kept aside for the administrator; the history starts anew.
        std::string aside = file_ + ".bad";
        why = file_ + ": " + why;
        if (::rename(file_.c_str(), aside.c_str()) == 0)
            why += "; it is kept as " + aside;
        else
            why += std::string("; it cannot be kept aside: ") + std::strerror(errno);
        return false;
    }
    stamp_ = stamp;
    users_ = std::move(users);
    groups_ = std::move(groups);
    return true;
}

bool FairShareLedger::keep(std::string& why) {
    if (file_.empty()) return true;
    // A new file beside the old one takes its place whole.
    std::string tmp = file_ + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot make a file beside " + file_ + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp makes the file with mode 0600, hence the fchmod. fsync comes before the rename so
    // that the final name is not given to data still on its way to the disk.
    bool ok = fchmod(fd, 0644) == 0 && write_all(fd, text()) && fsync(fd) == 0;
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), file_.c_str()) == 0) return true;
    saved = ok ? errno : saved;
    ::unlink(tmp.c_str());
    why = "cannot write " + file_ + ": " + std::strerror(saved);
    return false;
}

// Scales each figure by 2^(-elapsed / interval). With an interval of 2 hours and 3600 seconds
// gone, the factor is 2^-0.5, about 0.707, so 100 seconds become 70.7. Two decays in a row
// multiply to the factor of one over the whole time, so it does not matter how often this is
// called.
void FairShareLedger::decayTo(long now, int intervalHours) {
    // A stamp of 0 marks a history with no time yet, which takes now without scaling. If the clock
    // went back, stamp and figures stay as they are, since a negative elapsed time would make the
    // figures grow.
    if (stamp_ == 0 || now <= stamp_ || intervalHours <= 0) {
        if (now > stamp_) stamp_ = now;
        return;
    }
    double f = std::exp2(-(double)(now - stamp_) / (intervalHours * 3600.0));
    for (auto* m : {&users_, &groups_})
        for (auto& [name, u] : *m) {
            u.cpu *= f;
            u.csCpu *= f;
        }
    stamp_ = now;
}

bool FairShareLedger::add(const std::string& user, const std::string& group, double cpu,
                          bool coreSpan, long now, int intervalHours, std::string& why) {
    // The form !(cpu > 0) drops NaN too. A dropped value counts as success and does not touch the
    // file.
    if (!(cpu > 0) || !std::isfinite(cpu)) return true;
    std::lock_guard<std::mutex> g(lock_);
    // Old usage must be decayed before the new seconds are added, or these would shrink for time
    // that passed before them.
    decayTo(now, intervalHours);
    for (auto [m, name] : {std::pair{&users_, &user}, std::pair{&groups_, &group}}) {
        if (name->empty()) continue;
        Usage& u = (*m)[*name];
        u.cpu += cpu;
        if (coreSpan) u.csCpu += cpu;
    }
    return keep(why);
}

static bool wanted(const std::vector<std::string>& names, const std::string& n) {
    for (const std::string& w : names)
        if (w == n) return true;
    return false;
}

void FairShareLedger::stats(const QdFairShareConfig& cfg, long now,
                            const std::vector<std::string>& users,
                            const std::vector<std::string>& groups, QdFairShareStats& out) {
    std::lock_guard<std::mutex> g(lock_);
    // The decayed figures are not written out here: the file has its own older stamp, from which a
    // later load can catch up.
    decayTo(now, cfg.intervalHours);
    out.currentTime = now;
    out.totalShares = cfg.totalShares;
    out.intervalHours = cfg.intervalHours;
    out.entries.clear();
    // Naming only users gives no groups, and the other way round.
    bool all = users.empty() && groups.empty();
    auto add = [&](int kind, const std::map<std::string, int>& allocated,
                   const std::map<std::string, Usage>& used,
                   const std::vector<std::string>& names) {
        // The sum covers everyone with usage, even names without configured shares, which get no
        // entry. With 100 total shares and usage of 300 and 100 seconds, the used shares are 75
        // and 25. csUsed has the same divisor.
        double sum = 0;
        for (const auto& [n, u] : used)
            sum += u.cpu;
        for (const auto& [name, shares] : allocated) {
            if (!all && !wanted(names, name)) continue;
            QdFairShareStats::Entry e;
            e.name = name;
            e.kind = kind;
            e.allocated = shares;
            auto it = used.find(name);
            if (it != used.end() && sum > 0) {
                e.used = (int)std::lround(cfg.totalShares * it->second.cpu / sum);
                e.csUsed = (int)std::lround(cfg.totalShares * it->second.csCpu / sum);
            }
            out.entries.push_back(std::move(e));
        }
    };
    add(0, cfg.users, users_, users);
    add(1, cfg.groups, groups_, groups);
}

int FairShareLedger::save(const std::string& dir, long now, int intervalHours, std::string& path,
                          std::string& why) {
    if (dir.empty() || dir[0] != '/') {
        why = "the directory \"" + dir + "\" is no absolute path";
        return QD_FAIR_SHARE_NOT_SAVED;
    }
    std::lock_guard<std::mutex> g(lock_);
    decayTo(now, intervalHours);
    std::string t = text();
    std::string base = dir + (dir.back() == '/' ? "" : "/") + "fair_share." + std::to_string(now);
    for (int i = 0; i < 100; i++) {
        path = i == 0 ? base : base + "." + std::to_string(i);
        // Never through a link, never over a file that is there.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            why = "cannot make " + path + ": " + std::strerror(errno);
            return QD_FAIR_SHARE_NOT_SAVED;
        }
        bool ok = write_all(fd, t) && fsync(fd) == 0;
        int saved = errno;
        ok = ::close(fd) == 0 && ok;
        if (ok) return QD_FAIR_SHARE_DONE;
        ::unlink(path.c_str());
        why = "cannot write " + path + ": " + std::strerror(saved);
        return QD_FAIR_SHARE_NOT_SAVED;
    }
    why = "too many snapshots named " + base;
    return QD_FAIR_SHARE_NOT_SAVED;
}

int FairShareLedger::reset(const std::string& file, std::string& why) {
    long stamp = 0;
    std::map<std::string, Usage> users, groups;
    if (!file.empty() && file[0] != '/') {
        why = "the file \"" + file + "\" is no absolute path";
        return QD_FAIR_SHARE_NOT_RESTORED;
    }
    if (!file.empty()) {
        std::string t;
        if (!read_file(file, t, why)) return QD_FAIR_SHARE_NOT_RESTORED;
        if (!parse(t, stamp, users, groups, why)) {
            why = file + " is no fair-share snapshot: " + why;
            return QD_FAIR_SHARE_NOT_RESTORED;
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    // The snapshot's own stamp is taken over, so the next decay covers the time since it was made.
    // Without a file the stamp is 0, and the next decay sets it.
    stamp_ = stamp;
    users_ = std::move(users);
    groups_ = std::move(groups);
    return keep(why) ? QD_FAIR_SHARE_DONE : QD_FAIR_SHARE_NOT_KEPT;
}
