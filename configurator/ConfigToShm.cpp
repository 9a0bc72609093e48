/*
 * Loads the cluster configuration from a database, from files or from configuration hosts and
 * publishes it in a shared-memory segment. read() first finds and locks a usable segment, and
 * stops early when the statistics stored in it still match the source. Otherwise it reads the
 * source, lays the result out in the buffers member and copies those buffers into the segment. The
 * lock is held until release(). Failures travel as thrown QdError pointers, which the catching
 * code must delete or pass on.
 */
#include "ConfigToShm.h"

#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "Configurator.h"
#include "core/NetStream.h"
#include "core/ShmConfig.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

static QdError* error(const char* fmt, const char* arg) {
    string t;
    dprintfToBuf(t, 1, fmt, arg);
    return new QdError(1, t.data());
}

QdConfigToShm::QdConfigToShm() {
    buffers.resize(9);
    // Slots are freed through dptr before they are refilled or emptied, so each must start as
    // null.
    for (int i = 0; i < 9; i++)
        buffers[i] = datum{nullptr, 0};
}

QdConfigToShm::~QdConfigToShm() {
    emptyBuffers();
    for (int i = 0; i < mclusters.size(); i++)
        mclusters[i]->rel_ref(nullptr);
    delete masterRecord;
}

void QdConfigToShm::emptyBuffers() {
    for (int i = 0; i < buffers.size(); i++) {
        std::free(buffers[i].dptr);
        buffers[i] = datum{nullptr, 0};
    }
}

int QdConfigToShm::prepareShmBuffers(int command) {
    for (int slot = 0; slot < SHM_BUFFERS; slot++) {
        std::free(buffers[slot].dptr);
        buffers[slot] = datum{nullptr, 0};
        writeStanzaBuffer(bufferKinds[slot], command, buffers[slot]);
    }
    return 0;
}

int QdConfigToShm::readConfigStringFromRawBuffer(ConfigStringContainer& container, datum& buffer) {
    dprintfx(0x80000, "Read ConfigStringContainer.\n");
    NetRecordStream s(&buffer, XDR_DECODE);
    s.setCode(0xDA000073u);
    Element* into = &container;
    if (!s.skiprecord() || !Element::route_decode(s, into)) {
        dprintfx(1, "Cannot route ConfigStringContainer.\n");
        return 0;
    }
    return 1;
}

int QdConfigToShm::copyToSharedSegment(QdConfigStats* stats, QdShmConfig* segment) {
    // The order matters: statistics and buffers go in first, the update is closed, and only then
    // does the mode say complete, so a half-written segment is not announced as finished.
    segment->updateConfigSourceData(stats, buffers);
    for (int slot = 0; slot < SHM_BUFFERS; slot++)
        segment->writeBuffer(buffers[slot], bufferKinds[slot]);
    segment->endUpdate();
    segment->setShmMode(QdShmConfig::MODE_COMPLETE);
    return 0;
}

void QdConfigToShm::getRawConfigFromFiles() {
    QdError* err = nullptr;
    if (!readConfigFiles(&err))
        throw err ? err : error("%s: Unable to read the configuration files.\n", dprintf_command());
}

int QdConfigToShm::saveShmKey(int key, const string& path) {
    std::string text;
    {
        std::ifstream in(path.data(), std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
    }
    size_t at = text.find("QuendConfigShmKey");
    // The match is erased from its first letter through its newline: for QuendConfigShmKey = 5 at
    // offset 10 the newline is at 31 and 22 characters go. Without a newline the erasure runs to
    // the end of the text.
    if (at != std::string::npos) {
        size_t nl = text.find('\n', at);
        text.erase(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    }
    string line;
    qd_format(line, "QuendConfigShmKey = %d\n", key);
    text += line.data();
    // Written to a new file beside it and renamed, so that no reader sees a
    // part of the file.
    std::string tmp = std::string(path.data()) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return 0;
    FILE* f = fdopen(fd, "w");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose runs even after a short write, and its result counts because buffered bytes may fail
    // only then. It also closes fd, so close() is needed only when fdopen failed.
    if (f)
        ok = std::fclose(f) == 0 && ok;
    else
        close(fd);
    struct stat st;
    // mkstemp creates the file with mode 0600, so the old file's mode and owner are carried over;
    // where no old file can be found, 0644 lets others read the new one.
    if (ok && stat(path.data(), &st) == 0) {
        chmod(tmp.c_str(), st.st_mode & 07777);
        if (chown(tmp.c_str(), st.st_uid, st.st_gid) != 0) {
        }
    } else if (ok) {
        chmod(tmp.c_str(), 0644);
    }
    // A failure leaves the old file as it was and removes the temporary one; the caller gets 0
    // either way.
    if (!ok || rename(tmp.c_str(), path.data()) != 0) unlink(tmp.c_str());
    return 0;
}

QdConfigStats* QdConfigToShm::getConfigStats() {
    if (master()) return QdConfigStats::current(*master());
    // A configuration from configuration hosts or the database: the master
    // file alone, and the database's change counter.
    std::unique_ptr<QdMasterConfig> m = QdMasterConfig::read(nullptr);
    QdConfigStats* stats = m ? QdConfigStats::current(*m) : nullptr;
    if (stats) stats->db_serial = dbSerial();
    return stats;
}

bool QdConfigToShm::isUpToDate(QdShmConfig* segment) {
    // Files and the database can be compared; configuration hosts are asked
    // anew.
    if (!masterRecord ||
        !(fromDatabase() || (masterRecord->source_flags & QdMasterConfigRecord::SOURCE_FILES)))
        return false;
    // Entry 0 must hold the stored statistics; a segment that is incomplete or starts with another
    // entry counts as out of date.
    std::vector<std::pair<int, std::string>> entries;
    if (!QdShmConfig::readComplete(segment->key(), entries) || entries.empty() ||
        entries[0].first != 0)
        return false;
    QdConfigStats then;
    datum d{entries[0].second.data(), (int)entries[0].second.size()};
    NetRecordStream s(&d, XDR_DECODE);
    if (!s.skiprecord() || !then.route(s)) return false;
    std::unique_ptr<QdMasterConfig> m = QdMasterConfig::read(nullptr);
    if (!m) return false;
    QdConfigStats* now = QdConfigStats::current(*m);
    if (fromDatabase()) now->db_serial = currentDBSerial();
    bool same = now->sameAs(then);
    now->rel_ref(nullptr);
    return same;
}

QdUserFiles::QdUserFiles() {
    // The switch needs a caller other than root running with root's effective rights and a trusted
    // QUEND_CONFIG; otherwise the object does nothing, in its destructor too.
    if (getuid() == 0 || geteuid() != 0 || !std::getenv("QUEND_CONFIG") ||
        !QdMasterConfig::environmentTrusted())
        return;
    egid_ = getegid();
    // The group first: without root it could no longer be changed.
    if (setegid(getgid()) != 0) return;
    if (seteuid(getuid()) != 0) {
        // The group has already changed, so it must be put back before going on; a process that
        // cannot do so is ended.
        if (setegid(egid_) != 0) std::abort();
        return;
    }
    dropped_ = true;
}

QdUserFiles::~QdUserFiles() {
    if (!dropped_) return;
    // Root again for the segment; a program that cannot be is ended.
    if (seteuid(0) != 0 || setegid(egid_) != 0) std::abort();
}

// Gives up the segment object this load holds.
static void release(QdShmConfig*& segment) {
    // A null pointer is accepted and the caller's pointer is nulled below, so read()'s handlers
    // may call this again after an early release.
    if (!segment) return;
    segment->detachShm();
    segment->unlock();
    delete segment;
    segment = nullptr;
}

int QdConfigToShm::read() {
    static const char* fn = "virtual int QdConfigToShm::read()";
    if (!masterRecord)
        throw error("%s: Unable to obtain master configuration data.\n", dprintf_command());
    QdMasterConfigRecord& rec = *masterRecord;
    Configurator* proc = Configurator::theConfigurator;
    int opts = proc ? proc->flags : 0;

    int key = configuredShmKey(rec);
    if (!key) key = generateShmKey(1);
    int counter = 2;
    bool changed = false;
    QdShmConfig* segment = nullptr;
    // Tries the configured or first generated key, then those for counters 2 to 254, so at most
    // 254 keys in all. A segment that fails verification, or whose lock or attachment throws, is
    // released before the next key.
    for (;;) {
        segment = new QdShmConfig(key, 1, 0, 0);
        try {
            segment->lock();
            segment->attachShm();
            if (segment->verifyShm()) break;
            segment->discardCreatedSemaphore();
            release(segment);
        } catch (QdError* e) {
            e->explain(1);
            delete e;
            release(segment);
        }
        if (counter >= 255) {
            std::fprintf(stderr, "Reach the max retry count of generate shm key!\n");
            throw error("%s: Reach the max retry count of generate shm key!", fn);
        }
        key = generateShmKey(counter++);
        changed = true;
    }

    try {
        ipc_perm perm;
        // A segment still in building mode has yet to be filled; the machine's other segments are
        // removed first and this key is kept. A load steered by a trusted QUEND_CONFIG leaves them
        // alone, and a failed removal does not stop the load.
        if (segment->getShmPerm(perm) == 0 && (perm.mode & 0777) == QdShmConfig::MODE_BUILDING &&
            !(QdMasterConfig::environmentTrusted() && std::getenv("QUEND_CONFIG"))) {
            try {
                deleteShm(key, nullptr, nullptr);
            } catch (QdError* e) {
                delete e;
            }
        }
        // The pool must exist before isUpToDate(), which asks the database for its change counter.
        if (fromDatabase()) openDatabase(10, 20);
        bool current;
        {
            // Files the caller names are read with the caller's rights; the
            // database is reached through the configured data source.
            std::optional<QdUserFiles> as_caller;
            if (!fromDatabase()) as_caller.emplace();
            current = isUpToDate(segment);
        }
        if (current) {
            // Releasing sets segment to null, which from here on means that the shared copy is
            // already current and must not be written. Only the raw and check options still need
            // the source read.
            release(segment);
            if (!(opts & (Configurator::FLAG_RAW | Configurator::FLAG_CHECK))) return 0;
        }
        if (fromDatabase()) {
            readFromDatabase();
        } else if (rec.source_flags & QdMasterConfigRecord::SOURCE_FILES) {
            QdUserFiles as_caller;
            getRawConfigFromFiles();
        } else if (rec.source_flags & QdMasterConfigRecord::SOURCE_HOSTS)
            getRawConfigFromServer();
        else
            throw error("%s: Wrong source type.\n", fn);

        if (opts & Configurator::FLAG_RAW) {
            writeRawConfigBuffers(buffers);
            proc->sendRawConfigBuffs(buffers);
            emptyBuffers();
        }
        // With a current segment, a raw run without the check option ends here, while a check run
        // goes on to the registration below and ends after it.
        if (!segment && !(opts & Configurator::FLAG_CHECK)) return 0;
        if (fromDatabase() && (opts & Configurator::FLAG_REGISTER)) registerLocalHost();
        if (!segment) return 0;
        QdConfigStats* stats;
        {
            QdUserFiles as_caller;
            stats = getConfigStats();
            if (changed && stats) {
                saveShmKey(key, stats->master_path);
                // The record of the files as the segment leaves them.
                stats->rel_ref(fn);
                stats = getConfigStats();
            }
        }
        buffers.resize(6);
        localChangeBits();
        try {
            prepareShmBuffers(115);
            copyToSharedSegment(stats, segment);
        } catch (QdError*) {
            // The outer handler releases the segment but cannot see stats, so its reference is
            // given up here.
            if (stats) stats->rel_ref(fn);
            throw;
        }
        if (stats) stats->rel_ref(fn);
        emptyBuffers();
        release(segment);
        return 0;
    } catch (QdError*) {
        release(segment);
        throw;
    }
}
