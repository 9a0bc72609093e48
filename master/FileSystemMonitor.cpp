// The watch of the file systems the master's machine writes to, and what a
// crossed threshold does.
#include "FileSystemMonitor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Master.h"
#include "core/Config.h"
#include "core/ScheddMachines.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

// The file-system type that keeps no count of inodes.
static const long REISER_MAGIC = 0x52654973;

// Reads two numbers with the same loop and writes low and high only when the whole text is valid;
// on a 0 result the caller's values are untouched. For example "10K,20KB" gives 10240 and 20480,
// and "1.5G 2G" gives 1610612736 and 2147483648.
int qd_threshold_range(const char* text, long& low, long& high) {
    if (!text) return 0;
    long v[2];
    const char* p = text;
    for (long& x : v) {
        // The separator is optional here, so leading blanks before the first number are skipped by
        // the same step.
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        char* end = nullptr;
        // strtod reports an out-of-range number through errno alone and does not clear it on
        // success, so an old value would reject good input.
        errno = 0;
        double d = std::strtod(p, &end);
        // Refuses a missing number, one out of strtod's range, and a negative one.
        if (end == p || errno || d < 0) return 0;
        p = end;
        double scale = 1;
        switch (*p) {
        case 'k':
        case 'K':
            scale = 1024.0;
            break;
        case 'm':
        case 'M':
            scale = 1024.0 * 1024;
            break;
        case 'g':
        case 'G':
            scale = 1024.0 * 1024 * 1024;
            break;
        case 't':
        case 'T':
            scale = 1024.0 * 1024 * 1024 * 1024;
            break;
        default:
            break;
        }
        // A scale above 1 means that a unit letter was matched and has yet to be stepped over. The
        // B after it is optional and may also stand alone: "500B" is 500.
        if (scale > 1) p++;
        if (*p == 'b' || *p == 'B') p++;
        x = (long)(d * scale);
    }
    while (*p == ' ' || *p == '\t')
        p++;
    // Anything left over, such as a third number, makes the text invalid, and so do marks in the
    // wrong order. Equal marks are accepted.
    if (*p || v[0] > v[1]) return 0;
    low = v[0];
    high = v[1];
    return 1;
}

// Divides by 1024 until the number is below 1024 or the prefixes run out at P. With unit "B", 1023
// gives "1023 B" and 1536 gives "1.500 KB"; with the empty unit of the inode counts, 2048 gives
// "2.000 K".
std::string Threshhold::scaled(long v) const {
    static const char* const prefix[] = {"", "K", "M", "G", "T", "P"};
    double d = (double)v;
    int i = 0;
    while (d >= 1024 && i < 5) {
        d /= 1024;
        i++;
    }
    char buf[64];
    if (i == 0)
        std::snprintf(buf, sizeof buf, "%ld %s", v, unit.data());
    else
        std::snprintf(buf, sizeof buf, "%.3f %s%s", d, prefix[i], unit.data());
    // With an empty unit the unscaled format ends in a blank, which is trimmed here: "512 "
    // becomes "512".
    std::string s = buf;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// With marks 100 and 200, the readings 90, 150, 201, 150, 99 fire low at 90, nothing at 150, high
// at 201, nothing at 150, and low again at 99. A reading equal to a mark fires nothing.
void Threshhold::check(long v, string& description) {
    // Set before the actions run, because their texts print it as the present value.
    current = v;
    if (state == 1) {
        // The constructor starts with state 1 and previous at low + 1, so a first reading that is
        // already below low fires at once.
        if (previous >= low && v < low) {
            lowAction(description);
            state = 0;
        }
    } else if (previous <= high && v > high) {
        // Reached only after a low action, so a file system that was never short sends no recovery
        // message.
        highAction(description);
        state = 1;
    }
    previous = v;
}

// A threshold built without a master still logs but mails nobody.
void Threshhold::tellAdministrator(const string& subject, const string& text) {
    if (master) master->mail_to_admin(subject.data(), text.data(), 0);
}

static string text_of(const std::string& s) {
    return string(s.c_str());
}

// Changes nothing in the running system: the same text goes to the log and to the administrators.
// scaled(low) shows the mark that was crossed, current the reading that crossed it.
void NotifyThreshhold::lowAction(string& description) {
    std::string t = std::string(description.data()) + "\n" + kind_name.data() +
                    " has fallen below the specified lower Notify threshhold of " + scaled(low) +
                    "\nit is currently at " + scaled(current);
    dprintfx(1, "%s\n", t.c_str());
    tellAdministrator(text_of(std::string(kind_name.data()) + " Low"), text_of(t));
}

// Prints the high mark, not the low one, since recovery counts from there.
void NotifyThreshhold::highAction(string& description) {
    std::string t = std::string(description.data()) + "\n" + kind_name.data() +
                    " has recovered and is now above specified upper Notify threshhold of " +
                    scaled(high) + "\nit is currently at " + scaled(current);
    dprintfx(1, "%s\n", t.c_str());
    tellAdministrator(string("Filesystem Space recovered"), text_of(t));
}

// Serves both directions. The text is built first, with one line for each bit set in functions,
// and the log, savelog and accounting switches come after it has been logged and mailed.
void SuspendThreshhold::act(string& description, bool below) {
    std::string t = std::string(description.data()) + "\n" + kind_name.data() +
                    (below ? " has fallen below the specified lower Suspend threshhold of "
                           : " has risen above the upper Suspend threshhold of ") +
                    scaled(below ? low : high) + "\nit is currently at " + scaled(current);
    struct Bit {
        unsigned char bit;
        const char *down, *up;
    };
    static const Bit bits[] = {
        {LOGS, "\nQuendar logs are being stopped", "\nQuendar logs are being resumed"},
        {SAVELOGS, "\nQuendar savelogs are being stopped", "\nQuendar savelogs are being resumed"},
        {SCHEDD, "\nSchedd is being drained", "\nSchedd is being resumed"},
        {STARTD, "\nStartd is being drained", "\nStartd is being resumed"},
        {HISTORY, "\nAccounting is being turned off", "\nAccounting is being turned on"},
        {RES_HISTORY, "\nReservation accounting is being turned off",
         "\nReservation accounting is being turned on"},
    };
    // A bit is set when a directory of that use lies on this file system, so a shortage stops just
    // what writes there. With LOGS and SCHEDD set, functions is 1 + 4 = 5.
    for (const Bit& b : bits) {
        if (!(functions & b.bit)) continue;
        t += below ? b.down : b.up;
        // The drain or resume goes out while the text is still being put together, so before the
        // log line and the mail.
        if (master && b.bit == SCHEDD)
            below ? master->sendDrainCommand(1) : master->sendResumeCommand(1);
        if (master && b.bit == STARTD)
            below ? master->sendDrainCommand(4) : master->sendResumeCommand(4);
    }
    // On the way down this must stay ahead of enableLogs(0) below, or the notice of the suspension
    // would come after logging was switched off.
    dprintfx(1, "%s\n", t.c_str());
    tellAdministrator(string(below ? "Quendar suspended" : "Quendar resumed"), text_of(t));
    if (!master) return;
    int on = below ? 0 : 1;
    if (functions & LOGS) master->enableLogs(on);
    if (functions & SAVELOGS) master->enableSavelogs(on);
    if (functions & HISTORY) master->enableAccounting(on);
    if (functions & RES_HISTORY) master->enableReservationAccounting(on);
}

void SuspendThreshhold::lowAction(string& description) {
    act(description, true);
}

void SuspendThreshhold::highAction(string& description) {
    act(description, false);
}

// There is no matching highAction: the base class's empty one runs if the space comes back, so a
// recovery undoes nothing here.
void TerminateThreshhold::lowAction(string& description) {
    std::string t = std::string("Quendar is being terminated because ") + description.data() +
                    "\n" + kind_name.data() +
                    " has fallen below the specified lower Terminate threshhold of " + scaled(low) +
                    "\nit is currently at " + scaled(current);
    // A suspend threshold may have switched the logs off already. They are turned on for this one
    // message, and the value returned here is put back after it.
    int was = master ? master->enableLogs(1) : 1;
    dprintfx(1, "%s\n", t.c_str());
    if (master) master->enableLogs(was);
    tellAdministrator(string("Quendar terminated"), text_of(t));
    // Last, so that the reason is logged and mailed before the shutdown is asked for.
    if (master) master->sigShutdown();
}

// The status taken here holds the file-system id by which find_or_make recognises later
// directories of the same file system, so it is needed before the first check().
FileSystemMonitor::FileSystemMonitor(const string& dir) {
    directories.push_back(dir);
    statfs(dir.data(), &status);
}

// The monitor owns the thresholds given to addThreshhold, so they must come from new and belong to
// one monitor.
FileSystemMonitor::~FileSystemMonitor() {
    for (Threshhold* t : thresholds)
        delete t;
}

// Compares the text of the paths: "/var/spool" and "/var/spool/" count as two directories and are
// both listed in the description.
void FileSystemMonitor::addDir(const string& dir) {
    for (const string& d : directories)
        if (d == dir) return;
    directories.push_back(dir);
}

// One directory is enough, since all of them lie on the same file system. On 0 errno is still that
// of statfs, and the callers print it.
int FileSystemMonitor::refresh() {
    if (directories.empty()) return 1;
    return statfs(directories[0].data(), &status) == 0 ? 1 : 0;
}

// Each generated method passes the setting to the thresholds present at that moment; one added
// later does not get it. SuspendThreshhold alone reacts, the others inherit the empty versions.
#define EACH_THRESHOLD(op)                                                                         \
    void FileSystemMonitor::op(int on) {                                                           \
        for (Threshhold * t : thresholds)                                                          \
            t->op(on);                                                                             \
    }
EACH_THRESHOLD(setLogs)
EACH_THRESHOLD(setSavelogs)
EACH_THRESHOLD(setSchedd)
EACH_THRESHOLD(setStartd)
EACH_THRESHOLD(setHistory)
EACH_THRESHOLD(setReservationHistory)
#undef EACH_THRESHOLD

static int fsid_word(const struct statfs& s, int i) {
    // The id is copied out as two ints because the C library gives the members of fsid_t no
    // portable name.
    int w[2];
    std::memcpy(w, &s.f_fsid, sizeof w);
    return w[i];
}

// Both words must agree; this is the test that makes two directories share one monitor.
static bool same_fs(const struct statfs& a, const struct statfs& b) {
    return fsid_word(a, 0) == fsid_word(b, 0) && fsid_word(a, 1) == fsid_word(b, 1);
}

// Built at the first check and then kept, so a directory added after that is watched but not named
// in the messages. start_fs_monitor therefore adds its directories before any check runs.
void FileSystemMonitor::describe() {
    if (!description.empty()) return;
    char id[64];
    std::snprintf(id, sizeof id, "%x %x", fsid_word(status, 0), fsid_word(status, 1));
    std::string d = std::string("Filesystem ID = ") + id + "\nDirectory(ies) =";
    for (size_t i = 0; i < directories.size(); i++)
        d += (i ? ", " : "") + std::string(directories[i].data());
    description = d.c_str();
}

// Runs in the order in which the thresholds were added. One reading can cross several marks, and
// then each of them acts.
void FileSystemMonitor::checkThresholds(long value) {
    for (Threshhold* t : thresholds)
        t->check(value, description);
}

// A failed statfs skips this pass and leaves every threshold in its state, so a passing error
// neither fires nor resets anything.
void FileSystemSizeMonitor::check() {
    static const char* fn = "virtual void FileSystemSizeMonitor::check()";
    if (!refresh()) {
        dprintfx(1, "%s: statfs failed trying to check a FileSystemMonitor for %s.\nError was %s\n",
                 fn, directories[0].data(), std::strerror(errno));
        return;
    }
    describe();
    // Both factors are widened before the multiplication: 262144 free blocks of 4096 bytes give
    // 1073741824, printed as 1.000 GB. f_bfree also counts the blocks reserved for the superuser.
    long value = (long)status.f_bsize * (long)status.f_bfree;
    dprintfx(0x20000, "%s: FileSystemMonitor for %s is %ld bytes\n", fn, description.data(), value);
    checkThresholds(value);
}

// Same course as the size check, but the value is a plain count of free inodes with no block size
// in it.
void FileSystemInodeMonitor::check() {
    static const char* fn = "virtual void FileSystemInodeMonitor::check()";
    if (!refresh()) {
        dprintfx(1, "%s: statfs failed trying to check a FileSystemMonitor for %s.\nError was %s\n",
                 fn, directories[0].data(), std::strerror(errno));
        return;
    }
    describe();
    long value = (long)status.f_ffree;
    dprintfx(0x20000, "%s: FileSystemMonitor for %s is %ld\n", fn, description.data(), value);
    checkThresholds(value);
}

// Looks for a monitor by file-system id alone, not by its type, so a list must hold monitors of
// one kind; sizes and inodes are kept in separate lists for this reason.
static FileSystemMonitor* find_or_make(const string& dir, std::vector<FileSystemMonitor*>& list,
                                       bool inodes) {
    const char* fn = inodes ? "static FileSystemMonitor* FileSystemInodeMonitor::create(string&, "
                              "UiList<FileSystemMonitor>&)"
                            : "static FileSystemMonitor* FileSystemSizeMonitor::create(string&, "
                              "UiList<FileSystemMonitor>&)";
    struct statfs s {};
    if (statfs(dir.data(), &s) != 0) {
        dprintfx(1, "%s: statfs failed trying to locate a %s for %s.\nError was %s\n", fn,
                 inodes ? "FileSystemInodeMonitor" : "FileSystemSizeMonitor", dir.data(),
                 std::strerror(errno));
        return nullptr;
    }
    // A count that does not exist cannot run low, so no inode monitor is made; the caller goes on
    // with the size monitor alone.
    if (inodes && (long)s.f_type == REISER_MAGIC) {
        dprintfx(1,
                 "Inode monitoring will not be performed on %1$s because it is a Reiser Filesystem "
                 "which does not limit the number of inodes.\n",
                 dir.data());
        return nullptr;
    }
    dprintfx(0x20000, "%s: FileSystem id for %s is %x-%x\n", fn, dir.data(), fsid_word(s, 0),
             fsid_word(s, 1));
    for (FileSystemMonitor* m : list)
        if (same_fs(m->status, s)) {
            // The caller gets the shared monitor and learns that it is not new from the unchanged
            // length of the list.
            m->addDir(dir);
            return m;
        }
    dprintfx(0x20000, "%s: creating new %s\n", fn,
             inodes ? "FileSystemInodeMonitor" : "FileSystemSizeMonitor");
    FileSystemMonitor* m = inodes ? (FileSystemMonitor*)new FileSystemInodeMonitor(dir)
                                  : new FileSystemSizeMonitor(dir);
    list.push_back(m);
    return m;
}

FileSystemMonitor* FileSystemSizeMonitor::create(const string& dir,
                                                 std::vector<FileSystemMonitor*>& list) {
    return find_or_make(dir, list, false);
}

FileSystemMonitor* FileSystemInodeMonitor::create(const string& dir,
                                                  std::vector<FileSystemMonitor*>& list) {
    return find_or_make(dir, list, true);
}

FileSystemIntervalTimer::FileSystemIntervalTimer(std::vector<FileSystemMonitor*> monitors,
                                                 int minutes, bool now)
    : monitors_(std::move(monitors)) {
    // A first pass runs to its end inside the constructor, threshold actions included, before the
    // interval is set.
    if (now) work();
    // Minutes to milliseconds: 5 becomes 300000.
    update_interval(minutes * 60000);
}

FileSystemIntervalTimer::~FileSystemIntervalTimer() {
    // Before the deletions, because IntervalAction walks monitors_ and must not be started on
    // deleted monitors.
    stop();
    for (FileSystemMonitor* m : monitors_)
        delete m;
}

void FileSystemIntervalTimer::work() {
    for (FileSystemMonitor* m : monitors_)
        m->check();
}

// Takes a void pointer to serve as a thread body; start_fs_monitor also calls it directly when no
// thread can be started. The pointer must be a timer made with new.
void FileSystemIntervalTimer::destroy(void* timer) {
    delete static_cast<FileSystemIntervalTimer*>(timer);
}

// The directory part of a file path: up to its last "/", else ".".
static std::string directory_of(const std::string& path) {
    // The slash is kept: "/var/spool/history" gives "/var/spool/", and "/history" gives "/" rather
    // than an empty path.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Safe to call again after a configuration change: the old timer is dropped first and everything
// is built anew, so the thresholds start again from state 1.
void Master::start_fs_monitor() {
    static const char* fn = "void Master::start_fs_monitor()";
    QdCluster* cl = theConfig ? theConfig->cluster() : nullptr;
    if (!cl) {
        dprintfx(1, "%s: Filesystem monitor cannot be started because cluster does not exist\n",
                 fn);
        return;
    }
    if (fs_timer) {
        FileSystemIntervalTimer* old = fs_timer;
        // Cleared before the deletion begins, so nobody reaches through fs_timer a timer that is
        // being deleted.
        fs_timer = nullptr;
        int rc =
            Thread::origin_thread->start(Thread::default_attrs, FileSystemIntervalTimer::destroy,
                                         old, 0, "FileSystemIntervalTimer::destroy");
        if (rc < 0) {
            // Of the failures, -99 alone is not logged; the timer is deleted in this thread in
            // either case.
            if (rc != -99)
                dprintfx(
                    1, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                    fn, Thread::activeCount(), thread_start_error(rc));
            // Not left running while forgotten: stopped here and now.
            FileSystemIntervalTimer::destroy(old);
        }
    }
    const char* iv = cl->value("FS_MONITOR_INTERVAL");
    // atoi gives 0 for text that is no number, which ends in no monitoring, as does a missing
    // keyword. The old timer is already gone by then, so this is also how monitoring gets switched
    // off.
    int interval = iv ? std::atoi(iv) : 0;
    if (interval < 1) {
        dprintfx(0x20000,
                 "%s: Filesystem monitor interval is %d minutes so no monitoring will occur.\n", fn,
                 interval);
        return;
    }
    SimpleVector<int> runs;
    runnableDaemons(runs);
    bool schedd = runs[SCHEDD_INDEX] != 0, startd = runs[STARTD_INDEX] != 0;
    // A keyword that is not set becomes an empty string, since a std::string must not be built
    // from NULL. An empty path later means that the directory is skipped.
    auto value = [&](const char* k) { return std::string(cl->value(k) ? cl->value(k) : ""); };
    std::string spool = value("SPOOL");
    struct Dir {
        std::string path;
        const char *skip, *init, *words;
        void (FileSystemMonitor::*set)(int);
    };
    std::string savelogs = qd_keyword_true(cl->value("SAVE_LOGS")) ? value("SAVELOGS") : "";
    // The schedd keeps its history file in its spool directory.
    std::string history = schedd && !spool.empty() ? directory_of(spool + "/history") : "";
    Dir dirs[] = {
        {value("LOG"), "", "Initializing file system monitor for log directory: %s\n", "log files",
         &FileSystemMonitor::setLogs},
        {savelogs, "savelogs is empty -- will not monitor\n",
         "Initializing file system monitor for savelogs directory: %s\n", "savelog files",
         &FileSystemMonitor::setSavelogs},
        {schedd ? spool : "", "Schedd not running here -- will not monitor spool\n",
         "Initializing file system monitor for spool directory: %s\n", "spool",
         &FileSystemMonitor::setSchedd},
        {startd ? value("EXECUTE") : "",
         "Startd not running here -- will not monitor execute directory\n",
         "Initializing file system monitor for execute directory: %s\n", "executable files",
         &FileSystemMonitor::setStartd},
        {history, "Accounting not enabled here -- will not monitor history file\n",
         "Initializing file system monitor for history directory: %s\n", "history directory",
         &FileSystemMonitor::setHistory},
        {"",
         "Reservation accounting not enabled here -- will not monitor reservation history file\n",
         "Initializing file system monitor for reservation history directory: %s\n",
         "reservation history directory", &FileSystemMonitor::setReservationHistory},
    };
    // Pairs of low and high in the order of keys, sizes first: FREE_INODES_SUSPEND has index 4 and
    // fills r[8] and r[9]. A pair left at 0 0 never fires, because a free amount is never below 0.
    long r[12] = {0};
    const char* keys[6] = {"FREE_SPACE_NOTIFY",  "FREE_SPACE_SUSPEND",  "FREE_SPACE_TERMINATE",
                           "FREE_INODES_NOTIFY", "FREE_INODES_SUSPEND", "FREE_INODES_TERMINATE"};
    for (int i = 0; i < 6; i++) {
        const char* v = cl->value(keys[i]);
        // A keyword that is not set passes silently; one that cannot be read is reported and costs
        // its own threshold alone.
        if (v && !qd_threshold_range(v, r[2 * i], r[2 * i + 1])) {
            dprintfx(1, "%s: %s = %s is not a range \"low high\"; the threshold is not used.\n", fn,
                     keys[i], v);
            r[2 * i] = r[2 * i + 1] = 0;
        }
    }
    dprintfx(
        0x20000,
        "%s:\n\tNotify Interval = %d minute%s\n\tFilesystem Size Notify range = %ld bytes to "
        "%ld bytes\n\tFilesystem Size Suspend range = %ld bytes to %ld bytes \n\tFilesystem "
        "Size Terminate range = %ld bytes to %ld bytes \n\tInode Size Notify range = %ld bytes "
        "to %ld bytes\n\tInode Size Suspend range = %ld bytes to %ld bytes \n\tInode Size "
        "Terminate range = %ld bytes to %ld bytes \n",
        fn, interval, interval == 1 ? "" : "s", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7],
        r[8], r[9], r[10], r[11]);
    std::vector<FileSystemMonitor*> sizes, inodes;
    for (const Dir& d : dirs) {
        if (d.path.empty()) {
            if (*d.skip) dprintfx(0x20000, "%s", d.skip);
            continue;
        }
        // The table's text serves as the format, so each init entry needs exactly one %s.
        dprintfx(0x20000, d.init, d.path.c_str());
        string dir(d.path.c_str());
        for (bool inode : {false, true}) {
            std::vector<FileSystemMonitor*>& list = inode ? inodes : sizes;
            // create returns a monitor whether found or new; the length of the list before the
            // call tells which.
            size_t before = list.size();
            FileSystemMonitor* m = inode ? FileSystemInodeMonitor::create(dir, list)
                                         : FileSystemSizeMonitor::create(dir, list);
            if (!m) continue;
            // Moves to the inode half of r, so v[2] and v[3] are the suspend marks of either kind:
            // r[2] and r[3] for sizes, r[8] and r[9] for inodes.
            const long* v = r + (inode ? 6 : 0);
            const char* kind = inode ? "Available Inodes" : "File System Size";
            const char* unit = inode ? "" : "B";
            bool made = list.size() != before;
            // A shared monitor keeps its first set of thresholds; a second set would double each
            // mail and command. They must be in place before d.set is called, which passes the
            // directory's use on to them. With log, spool and history on one file system, the
            // suspend bits become 1 + 4 + 16 = 21.
            if (made) {
                // Added first and so checked first: when one reading falls below all three low
                // marks, the termination is handled before the suspension and the notice.
                m->addThreshhold(new TerminateThreshhold(kind, unit, v[4], v[5], this));
                m->addThreshhold(new SuspendThreshhold(kind, unit, v[2], v[3], this));
                m->addThreshhold(new NotifyThreshhold(kind, unit, v[0], v[1], this));
            }
            (m->*d.set)(1);
            dprintfx(0x20000, "%s%s object for %s\n", made ? "Create " : "Found existing ",
                     inode ? "inode" : "filesystem", d.words);
        }
    }
    // One timer takes both kinds, and each pass goes through the sizes before the inodes.
    sizes.insert(sizes.end(), inodes.begin(), inodes.end());
    // At start-up no daemon runs yet: a drain would reach none. The first
    // pass then comes once the daemons are started (startThreads).
    bool started = false;
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    for (int i = 0; i < DAEMON_KINDS; i++)
        started = started || runsHere(i);
    // Released before the timer is built, since its first pass may run threshold actions that call
    // back into the master.
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    // The timer takes over the monitors and deletes them with itself. During a first pass run by
    // the constructor, fs_timer is still NULL.
    fs_timer = new FileSystemIntervalTimer(std::move(sizes), interval, started);
}
