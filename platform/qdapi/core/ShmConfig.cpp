/*
 * Keeps a configuration in a System V shared memory segment, as a header followed by a run of
 * padded entries. A writer takes the semaphore, attaches, begins with updateConfigSourceData, adds
 * the buffers with writeBuffer and finishes with endUpdate. Between the last two the generation is
 * odd. Readers go through readComplete without the semaphore; they accept a segment only when its
 * mode is MODE_COMPLETE and the generation is even and did not move during the copy.
 */
#include "core/ShmConfig.h"

#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/Config.h"
#include "core/NetStream.h"
#include "core/Socket.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

static const char SHM_MAGIC[8] = {'Q', 'D', 'C', 'F', 'G', 'S', 'H', 'M'};
static const uint32_t SHM_LAYOUT = 1;

// The segment begins with this header; entries {int32 kind; int32 length;
// bytes, padded to 8} follow. The generation is odd while the contents are
// rewritten, so that a reader that copies meanwhile sees it.
struct QdShmConfig::Header {
    char magic[8];
    uint32_t layout;
    uint32_t generation;
    uint32_t used; // bytes of entries
    uint32_t count;
};

// The text is built from errno, so call this before anything else can change it. The error is
// allocated here; whoever catches the pointer owns it.
static QdError* sys_error(const char* what, int key) {
    string t;
    dprintfToBuf(t, 1, "%s: %s for the configuration segment 0x%08x failed: %s\n",
                 dprintf_command(), what, (unsigned)key, std::strerror(errno));
    return new QdError(1, t.data());
}

// Nanoseconds, so that two writes within one second still differ: 1 s and 5 ns give 1000000005.
static long mtime_ns(const struct stat& st) {
    return st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
}

// A file that stat cannot find keeps the size -1, which no real file has, so a missing file
// compares unlike an empty one.
QdConfigStats* QdConfigStats::current(const QdMasterConfig& master) {
    QdConfigStats* s = new QdConfigStats;
    s->get_ref(nullptr);
    s->master_path = QdMasterConfig::path();
    s->cluster_path = master.clusterConfigFile().c_str();
    struct stat st;
    if (stat(s->master_path.data(), &st) == 0) {
        s->master_mtime = mtime_ns(st);
        s->master_size = (long)st.st_size;
    }
    if (!s->cluster_path.empty() && stat(s->cluster_path.data(), &st) == 0) {
        s->cluster_mtime = mtime_ns(st);
        s->cluster_size = (long)st.st_size;
    }
    return s;
}

// The order of the fields is the layout of the source data entry in the segment; a reader must
// route them in the same order.
int QdConfigStats::route(QdStream& s) {
    return s.route(master_path) && s.route(cluster_path) && s.route(master_mtime) &&
           s.route(master_size) && s.route(cluster_mtime) && s.route(cluster_size) &&
           s.route(db_serial);
}

bool QdConfigStats::differsFrom(const QdConfigDBTimes& times) const {
    return db_serial != times.serial;
}

bool QdConfigStats::isMasterFileChanged() const {
    struct stat st;
    // A file missing now counts as changed only when it was there at the time the record was
    // taken.
    if (stat(master_path.data(), &st) != 0) return master_size != -1;
    return mtime_ns(st) != master_mtime || (long)st.st_size != master_size;
}

bool QdConfigStats::sameAs(const QdConfigStats& o) const {
    return master_path == o.master_path && cluster_path == o.cluster_path &&
           master_mtime == o.master_mtime && master_size == o.master_size &&
           cluster_mtime == o.cluster_mtime && cluster_size == o.cluster_size &&
           db_serial == o.db_serial;
}

// Nothing is thrown here: an id that could not be had stays -1. attachShm reports a missing
// segment, while lock treats a missing semaphore as nothing to do.
QdShmConfig::QdShmConfig(int key, int attach_type, int, int)
    : key_(key), attach_type_(attach_type) {
    if (attach_type_ == 1) {
        // IPC_EXCL tells a segment made here from one that was there already. The existing one is
        // opened with size 0, which accepts whatever size it has.
        shm_id_ = shmget(key, SHM_SIZE, IPC_CREAT | IPC_EXCL | MODE_BUILDING);
        if (shm_id_ >= 0)
            created_ = true;
        else if (errno == EEXIST)
            shm_id_ = shmget(key, 0, 0);
        sem_id_ = semget(key, 1, IPC_CREAT | IPC_EXCL | 0700);
        if (sem_id_ >= 0) {
            sem_created_ = true;
            // One means free; lock takes it down to 0 and unlock brings it back.
            semctl(sem_id_, 0, SETVAL, 1);
        } else if (errno == EEXIST) {
            sem_id_ = semget(key, 1, 0);
        }
    } else {
        shm_id_ = shmget(key, 0, 0);
        sem_id_ = semget(key, 0, 0);
    }
}

QdShmConfig::~QdShmConfig() {
    detachShm();
    unlock();
}

void QdShmConfig::lock() {
    if (locked_ || sem_id_ < 0) return;
    // With SEM_UNDO the kernel gives the semaphore back if the process ends while holding it, so a
    // crash does not shut out the next writer.
    sembuf op{0, -1, SEM_UNDO};
    timespec limit{60, 0};
    while (semtimedop(sem_id_, &op, 1, &limit) != 0) {
        if (errno == EINTR) continue;
        throw sys_error("taking the semaphore", key_);
    }
    locked_ = true;
}

void QdShmConfig::unlock() {
    if (!locked_) return;
    locked_ = false;
    // SEM_UNDO again, so that the adjustment recorded by lock cancels out; without it the kernel
    // would add another 1 when the process ends.
    sembuf op{0, 1, SEM_UNDO};
    semop(sem_id_, &op, 1); // a removed set needs no giving back
}

void QdShmConfig::attachShm() {
    if (base_) return;
    if (shm_id_ < 0) throw sys_error("opening", key_);
    void* p = shmat(shm_id_, nullptr, 0);
    if (p == (void*)-1) throw sys_error("attaching", key_);
    base_ = (char*)p;
    if (created_) {
        // Marked as ours at once: a load that fails leaves a segment that
        // the next load and the removal still recognise.
        Header* h = header();
        std::memcpy(h->magic, SHM_MAGIC, sizeof SHM_MAGIC);
        h->layout = SHM_LAYOUT;
        // The header is stamped once only. The rest of a new segment is zero, so its generation
        // starts even and its entries empty.
        created_ = false;
    }
}

void QdShmConfig::detachShm() {
    if (!base_) return;
    shmdt(base_);
    base_ = nullptr;
}

QdShmConfig::Header* QdShmConfig::header() {
    return reinterpret_cast<Header*>(base_);
}

bool QdShmConfig::verifyShm() {
    if (!base_) return false;
    shmid_ds ds;
    // The size comes first: another program's segment may be too small to hold the header that is
    // read next.
    if (shmctl(shm_id_, IPC_STAT, &ds) != 0 || ds.shm_segsz < sizeof(Header)) return false;
    return std::memcmp(header()->magic, SHM_MAGIC, sizeof SHM_MAGIC) == 0 &&
           header()->layout == SHM_LAYOUT;
}

int QdShmConfig::getShmPerm(ipc_perm& perm) {
    shmid_ds ds;
    if (shm_id_ < 0 || shmctl(shm_id_, IPC_STAT, &ds) != 0) return -1;
    perm = ds.shm_perm;
    return 0;
}

int QdShmConfig::setShmMode(int mode) {
    shmid_ds ds;
    // IPC_SET writes the owner and group along with the mode, so the present values are fetched
    // first and only the nine permission bits replaced.
    if (shm_id_ < 0 || shmctl(shm_id_, IPC_STAT, &ds) != 0) return -1;
    ds.shm_perm.mode = (unsigned short)((ds.shm_perm.mode & ~0777) | (mode & 0777));
    return shmctl(shm_id_, IPC_SET, &ds) == 0 ? 0 : -1;
}

// The room an entry of len bytes takes.
static size_t entry_size(int len) {
    // Eight bytes of kind and length, then the bytes rounded up to a multiple of 8: len 0 takes 8,
    // len 5 and len 8 both take 16.
    return 8 + (((size_t)(len > 0 ? len : 0) + 7) & ~(size_t)7);
}

void QdShmConfig::doesNotFit() {
    string t;
    dprintfToBuf(t, 1, "%s: The configuration does not fit into the segment 0x%08x.\n",
                 dprintf_command(), (unsigned)key_);
    throw new QdError(1, t.data());
}

void QdShmConfig::append(int kind, const char* bytes, int len) {
    Header* h = header();
    size_t room = SHM_SIZE - sizeof(Header);
    size_t need = entry_size(len);
    // Checked before anything is copied, so a refused entry leaves used and count as they were.
    if (len < 0 || h->used + need > room) doesNotFit();
    char* at = base_ + sizeof(Header) + h->used;
    int32_t k = kind, n = len;
    std::memcpy(at, &k, 4);
    std::memcpy(at + 4, &n, 4);
    if (len > 0) std::memcpy(at + 8, bytes, (size_t)len);
    h->used += (uint32_t)need;
    h->count++;
}

// Without stats the first entry is still written, with length 0, so the buffers follow a source
// data entry in either case. The encoded bytes in d are freed on every way out.
void QdShmConfig::updateConfigSourceData(QdConfigStats* stats, SimpleVector<datum>& buffers) {
    if (!base_) throw sys_error("writing", key_);
    Header* h = header();
    datum d{nullptr, 0};
    int ok = 1;
    if (stats) {
        NetRecordStream s(&d, XDR_ENCODE);
        ok = stats->route(s) && s.flush();
    }
    if (!ok) {
        std::free(d.dptr);
        throw sys_error("writing the source data", key_);
    }
    // What does not fit is refused before a byte is written: a failed load
    // leaves the segment as it was.
    size_t need = entry_size(d.dsize);
    for (int i = 0; i < buffers.size(); i++)
        need += entry_size(buffers[i].dsize);
    if (need > SHM_SIZE - sizeof(Header)) {
        std::free(d.dptr);
        doesNotFit();
    }
    // Made odd only when it is even. After a load that never reached endUpdate it is odd already,
    // and one more step would show readers an even number in the middle of the rewrite.
    if (!(__atomic_load_n(&h->generation, __ATOMIC_ACQUIRE) & 1))
        __atomic_add_fetch(&h->generation, 1, __ATOMIC_ACQ_REL);
    h->used = 0;
    h->count = 0;
    try {
        // Kind 0 is the source data, and being appended right after the reset it comes first.
        append(0, d.dptr, d.dsize);
    } catch (QdError*) {
        std::free(d.dptr);
        throw;
    }
    std::free(d.dptr);
}

void QdShmConfig::writeBuffer(datum& d, int kind) {
    if (!base_) throw sys_error("writing", key_);
    append(kind, d.dptr, d.dsize);
}

// Does nothing for a set that existed before. With locked_ cleared, the destructor's unlock leaves
// the removed set alone.
void QdShmConfig::discardCreatedSemaphore() {
    if (!sem_created_ || sem_id_ < 0) return;
    semctl(sem_id_, 0, IPC_RMID);
    sem_id_ = -1;
    locked_ = false;
    sem_created_ = false;
}

void QdShmConfig::endUpdate() {
    if (!base_) return;
    Header* h = header();
    // Odd to even, one step: a rewrite that began at 4 runs at 5 and ends at 6, so a reader that
    // started at 4 notices. A second call changes nothing.
    if (__atomic_load_n(&h->generation, __ATOMIC_ACQUIRE) & 1)
        __atomic_add_fetch(&h->generation, 1, __ATOMIC_ACQ_REL);
}

// Readers take no semaphore (they need not be root): they copy the entries
// and keep the copy only when the generation stayed the same, even, and the
// segment complete, before and after.
bool QdShmConfig::readComplete(int key, std::vector<std::pair<int, std::string>>& entries) {
    int id = shmget(key, 0, 0);
    if (id < 0) return false;
    void* p = shmat(id, nullptr, SHM_RDONLY);
    if (p == (void*)-1) return false;
    const char* base = (const char*)p;
    bool ok = false;
    // Up to 50 tries, 20 ms apart, about one second in all. A break means that waiting is not
    // expected to help (wrong size, mode or magic); a continue means that a writer may be at work.
    for (int attempt = 0; attempt < 50 && !ok; attempt++) {
        if (attempt) {
            timespec pause{0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < sizeof(Header)) break;
        if ((ds.shm_perm.mode & 0777) != MODE_COMPLETE) break;
        const Header* h = (const Header*)base;
        if (std::memcmp(h->magic, SHM_MAGIC, sizeof SHM_MAGIC) || h->layout != SHM_LAYOUT) break;
        uint32_t gen = __atomic_load_n(&h->generation, __ATOMIC_ACQUIRE);
        if (gen & 1) continue;
        uint32_t used = h->used, count = h->count;
        // Keeps the copy inside the segment even when used was read in the middle of a change.
        if (used > ds.shm_segsz - sizeof(Header)) continue;
        std::string copy(base + sizeof(Header), used);
        // Keeps the reads of the copy ahead of the second look at the generation; otherwise a
        // change during the copy could go unnoticed.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&h->generation, __ATOMIC_ACQUIRE) != gen) continue;
        if (shmctl(id, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & 0777) != MODE_COMPLETE) break;
        // Starts afresh on each try. When the result is false the list may still hold entries of
        // an unfinished parse, so callers must go by the result.
        entries.clear();
        size_t at = 0;
        bool whole = true;
        for (uint32_t i = 0; i < count && whole; i++) {
            int32_t k, n;
            if (at + 8 > copy.size()) {
                whole = false;
                break;
            }
            std::memcpy(&k, copy.data() + at, 4);
            std::memcpy(&n, copy.data() + at + 4, 4);
            size_t padded = ((size_t)n + 7) & ~(size_t)7;
            // The entry must lie wholly inside the copy. A length of 5 is padded to 8, so the next
            // entry starts 16 bytes further on.
            if (n < 0 || at + 8 + padded > copy.size()) {
                whole = false;
                break;
            }
            entries.emplace_back(k, copy.substr(at + 8, (size_t)n));
            at += 8 + padded;
        }
        ok = whole;
    }
    shmdt(p);
    return ok;
}
