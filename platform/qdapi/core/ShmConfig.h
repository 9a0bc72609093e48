#ifndef QD_SHMCONFIG_H
#define QD_SHMCONFIG_H

#include <sys/ipc.h>

#include <string>
#include <utility>
#include <vector>

#include "support/Context.h"
#include "support/String.h"
#include "support/Vector.h"

class QdMasterConfig;
class QdConfigDBTimes;
struct datum;

// What a configuration was read from, as those files were then: a segment
// whose record matches the files now is current.
class QdConfigStats : public Context {
  public:
    // The statistics of the master file and the cluster file it names, with
    // one reference for the caller.
    static QdConfigStats* current(const QdMasterConfig& master);
    int route(QdStream& s) override;
    bool sameAs(const QdConfigStats& o) const;
    // The master file is not as it was when these were taken.
    bool isMasterFileChanged() const;
    // The database configuration is not the one these were taken from.
    bool differsFrom(const QdConfigDBTimes& times) const;

    string master_path, cluster_path;
    long master_mtime = 0, master_size = -1, cluster_mtime = 0, cluster_size = -1;
    // The change counter of the database configuration; -1 for files.
    long db_serial = -1;
};

// One machine's configuration segment and the semaphore set under the same
// key. Attach type 1 creates both when there are none (the segment with
// mode 0700); attach type 0 takes only what exists.
class QdShmConfig {
  public:
    enum { SHM_SIZE = 4 << 20, MODE_BUILDING = 0700, MODE_COMPLETE = 0744 };
    QdShmConfig(int key, int attach_type, int, int);
    QdShmConfig(const QdShmConfig&) = delete;
    QdShmConfig& operator=(const QdShmConfig&) = delete;
    // Detaches, and gives the semaphore back when it is still held.
    ~QdShmConfig();

    int key() const { return key_; }
    int shmId() const { return shm_id_; }
    int semId() const { return sem_id_; }
    // Both throw QdError*. Taking the semaphore waits at most a minute; a
    // segment without a semaphore set needs none.
    void lock();
    void attachShm();
    void unlock();
    void detachShm();
    bool attached() const { return base_ != nullptr; }
    bool locked() const { return locked_; }
    // A configuration segment of this system (or one this object created).
    bool verifyShm();
    // 0 with perm filled, -1 otherwise.
    int getShmPerm(ipc_perm& perm);
    int setShmMode(int mode);
    // Begins the contents anew with the source data (throws QdError*,
    // before anything is written, when it and the buffers would not fit).
    void updateConfigSourceData(QdConfigStats* stats, SimpleVector<datum>& buffers);
    // Appends one buffer of a kind (throws QdError* when it does not fit).
    void writeBuffer(datum& d, int kind);
    // Marks the contents whole again, for readers that copy meanwhile.
    void endUpdate();
    // The key turned out to be another program's: removes the semaphore set
    // this object made beside its segment.
    void discardCreatedSemaphore();

    // A copy of the entries (kind, bytes) of the complete segment under key,
    // the source data first; false when there is none or it is not complete.
    static bool readComplete(int key, std::vector<std::pair<int, std::string>>& entries);

  private:
    struct Header;
    Header* header();
    void append(int kind, const char* bytes, int len);
    [[noreturn]] void doesNotFit();

    int key_;
    int attach_type_;
    int shm_id_ = -1;
    int sem_id_ = -1;
    bool created_ = false;
    bool sem_created_ = false;
    bool locked_ = false;
    char* base_ = nullptr;
};

#endif
