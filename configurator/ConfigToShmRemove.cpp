/*
 * Removes the configuration segments of this machine together with their semaphore sets, and
 * withdraws the host from its configuration source. Candidates come from the kernel's table, and
 * each must pass verifyShm() before it is changed. A verified segment is marked as building, given
 * five seconds to lose its users if it has some, and then removed. A failed system call is traced
 * and the loop goes on with the next segment.
 */
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigToShm.h"
#include "Configurator.h"
#include "core/ShmConfig.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

static const char* DELETE_FN = "virtual int QdConfigToShm::deleteShm(key_t, int*, int*)";

static void trace_errno(const char* call) {
    dprintfx(0x80000, "%s: Error occurs while invoking %s! errno = %d [%s].\n", DELETE_FN, call,
             errno, std::strerror(errno));
}

// The shared-memory segments of this machine: (key, id), read from the
// kernel's table rather than from a program's listing.
static std::vector<std::pair<key_t, int>> machine_segments() {
    std::vector<std::pair<key_t, int>> out;
    // If the table cannot be opened the loop reads nothing, so the list is empty and deleteShm()
    // removes nothing.
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream w(line);
        long long key;
        int id;
        if (w >> key >> id) out.emplace_back((key_t)key, id);
    }
    return out;
}

int QdConfigToShm::deleteShm(key_t keep, int* semaphores, int* segments) {
    if (semaphores) *semaphores = 0;
    if (segments) *segments = 0;
    for (auto [listed_key, shm_id] : machine_segments()) {
        // Key 0 is IPC_PRIVATE, shared by unrelated segments that cannot be found by key; a keep
        // of 0 therefore spares nothing further.
        if (listed_key == 0 || listed_key == (key_t)-1 || listed_key == keep) continue;
        shmid_ds ds;
        if (shmctl(shm_id, IPC_STAT, &ds) != 0) {
            trace_errno("shmctl");
            continue;
        }
        key_t key = ds.shm_perm.__key;
        // Without IPC_CREAT this only looks up an existing set. A missing one leaves sem_id at -1,
        // and the segment can still be removed.
        int sem_id = semget(key, 0, 0);
        if (sem_id < 0 && errno != EINVAL && errno != ENOENT) {
            trace_errno("semget");
            continue;
        }
        dprintfx(0x80000, "key: 0x%08x, sem_id = %d, shm_id = %d\n", (unsigned)key, sem_id, shm_id);
        QdShmConfig seg(key, 0, 0, 0);
        bool ours = false;
        try {
            seg.attachShm();
            ours = seg.verifyShm();
            // The first check is made without the lock, so that other programs' segments are not
            // locked. Once the lock is held the check is repeated, because the segment may have
            // changed in between.
            if (ours) {
                seg.detachShm();
                seg.lock();
                seg.attachShm();
                ours = seg.verifyShm();
            }
        } catch (QdError* e) {
            delete e;
            ours = false;
        }
        if (!ours) {
            dprintfx(0x80000, "The shm %d/0x%08x is not belong to QD, ignor it.\n", shm_id,
                     (unsigned)key);
            continue; // the object detaches and gives the semaphore back
        }
        // Our own attachment has to go first, or shm_nattch below would count it.
        seg.detachShm();
        seg.setShmMode(QdShmConfig::MODE_BUILDING);
        if (shmctl(shm_id, IPC_STAT, &ds) != 0) {
            trace_errno("shmctl");
            continue;
        }
        if (ds.shm_nattch > 0) {
            dprintfx(0x80000, "Waiting for the shm %d(0x%08x)...\n", shm_id, (unsigned)key);
            sleep(5);
            if (shmctl(shm_id, IPC_STAT, &ds) != 0) {
                trace_errno("shmctl");
                continue;
            }
            if (ds.shm_nattch > 0)
                dprintfx(0x80000,
                         "WARNING: The shm %d(0x%08x) is still been attached with bad behave "
                         "process.\n",
                         shm_id, (unsigned)key);
        }
        // The kernel keeps a segment that is still attached until its last user detaches, so the
        // removal goes ahead even after the warning.
        if (shmctl(shm_id, IPC_RMID, nullptr) != 0) {
            trace_errno("shmctl");
            continue;
        }
        if (segments) (*segments)++;
        if (sem_id >= 0) {
            if (semctl(sem_id, 0, IPC_RMID) != 0) {
                trace_errno("semctl");
            } else if (semaphores) {
                (*semaphores)++;
            }
        }
    }
    return 0;
}

void QdConfigToShm::deregisterLocalHost() {
    if (!masterRecord) return;
    QdMasterConfigRecord& rec = *masterRecord;
    // The same first choice of key as in read().
    int key = configuredShmKey(rec);
    if (!key) key = generateShmKey(1);
    // Only a host whose current segment can be read was registered.
    std::vector<std::pair<int, std::string>> entries;
    if (!QdShmConfig::readComplete(key, entries)) return;
    string host = NetProcess::localHostName();
    if (fromDatabase()) {
        deregisterFromDatabase();
    } else if (rec.source_flags & QdMasterConfigRecord::SOURCE_HOSTS) {
        deregisterWithConfigHost();
    }
}
