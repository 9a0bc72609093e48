/*
 * Keeps the name of the current manager of each kind, in memory for this process and in a small
 * record file for others, and sends the transactions that tell of a manager. The memory copy and
 * the file are independent: setting one does not change the other. An announcement goes to the
 * local machine's master through its queue, so the caller does not wait for the delivery.
 */
#include "core/ManagerTx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "core/Machine.h"
#include "core/NetStream.h"
#include "support/Dprintf.h"

static std::mutex current_lock;
// Indexed by the manager kind, so the kinds must stay below 3; guarded by current_lock.
static string current[3];

// Returns a string of its own, so the caller needs no lock to use it.
string qd_current_manager(QdManagerKind kind) {
    std::lock_guard<std::mutex> g(current_lock);
    return current[kind];
}

void qd_set_current_manager(QdManagerKind kind, const string& name) {
    std::lock_guard<std::mutex> g(current_lock);
    current[kind] = name;
}

static const char* record_name(QdManagerKind kind) {
    switch (kind) {
    case QD_KIND_CENTRAL_MANAGER:
        return "Quend_CM";
    case QD_KIND_RESOURCE_MANAGER:
        return "Quend_RESD";
    default:
        return "Quend_RegMgr";
    }
}

// An empty path means that no directory is set; writing then fails, removing does nothing and
// reading gives an empty name.
static std::string record_path(QdManagerKind kind, const char* directory) {
    if (!directory || !*directory) return std::string();
    return std::string(directory) + "/" + record_name(kind);
}

int qd_write_manager_record(QdManagerKind kind, const char* directory, const string& name) {
    std::string path = record_path(kind, directory);
    if (path.empty()) return 0;
    // A name of its own beside the record, renamed over it: no reader sees
    // half a name, and no file another user placed there is followed.
    std::string tmp = path + ".XXXXXX";
    // Fills in the X's within tmp, which afterwards holds the real file name for rename and
    // unlink.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        dprintfx(1, "%s: Cannot write %s: %s\n", dprintf_command(), path.c_str(),
                 std::strerror(errno));
        return 0;
    }
    size_t n = name.length();
    // mkostemp makes the file readable by its owner only, so the mode is widened for other
    // readers. A short write counts as a failure.
    bool ok = fchmod(fd, 0644) == 0 && write(fd, name.data(), n) == (ssize_t)n;
    // close comes first in the expression so that the descriptor is closed even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        dprintfx(1, "%s: Cannot write %s: %s\n", dprintf_command(), path.c_str(),
                 std::strerror(errno));
        // Comes after the message because unlink may change errno.
        unlink(tmp.c_str());
        return 0;
    }
    return 1;
}

void qd_remove_manager_record(QdManagerKind kind, const char* directory) {
    std::string path = record_path(kind, directory);
    if (!path.empty()) unlink(path.c_str());
}

string qd_read_manager_record(QdManagerKind kind, const char* directory) {
    std::string path = record_path(kind, directory);
    if (path.empty()) return string();
    // O_NOFOLLOW makes the open fail when the record is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return string();
    char buf[257];
    // At most 256 bytes are used; a failed read is treated below like an empty file.
    ssize_t n = read(fd, buf, 256);
    close(fd);
    std::string text(buf, n > 0 ? (size_t)n : 0);
    // Blanks and line ends around the name are cut: "cm1\n" gives b 0 and e 2, hence the three
    // characters "cm1". A file of blanks alone gives an empty name.
    size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? string() : string(text.substr(b, e - b + 1).c_str());
}

// The name is followed by the end of the record, and status is 1 only when both went through. A
// stream of another type gives a NULL cast and counts as a failure.
void ManagerNotifyOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    if (!s || !s->route(name_)) {
        dprintfx(1, "%s: Cannot send the manager name %s.\n", dprintf_command(), name_.data());
        status = 0;
        return;
    }
    status = s->endofrecord(TRUE) ? 1 : 0;
}

// Sends no data of its own, only the end of the record.
void EmptyRecordOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    status = s && s->endofrecord(TRUE) ? 1 : 0;
}

namespace {
// A manager run without a master (a test, a personal cluster) does not
// wait for one.
class AnnounceOut : public EmptyRecordOut {
  public:
    explicit AnnounceOut(int code) : EmptyRecordOut(code, QD_STREAM_SOCKET) {}
    // Retries follow the first and second failures, and the third ends it: three attempts in all,
    // with waits of 1 and 2 seconds at the default pacing.
    int reInit(int attempts) override { return attempts < 3 ? 1 : 0; }
};
} // namespace

// Without a configuration there is no local machine, and nothing is sent.
void qd_announce_manager(int notify_code) {
    QdMachine* m = Machine::local();
    if (!m) return;
    // The queue takes over the new transaction, even when it refuses it.
    m->queueStreamMaster(new AnnounceOut(notify_code));
}
