#ifndef QD_CONFIGTOSHM_H
#define QD_CONFIGTOSHM_H

#include <sys/types.h>

#include <memory>
#include <vector>

#include "core/Config.h"
#include "core/Socket.h"
#include "support/ConfigStringContainer.h"
#include "support/Vector.h"

class QdConfigOutboundTx;
class QdConfigStats;
class QdShmConfig;

// The configurator's configuration: it reads the cluster configuration from
// its source and writes it into the machine's segment, hands it out as raw
// buffers, removes the segments and signals the master daemon.
class QdConfigToShm : public QdConfig {
  public:
    QdConfigToShm();
    ~QdConfigToShm() override;

    // The load (throws QdError*; may end the program with 1).
    virtual int read();
    // Removes every configuration segment of the machine but the one under
    // keep (0: none), with its semaphore set; counts what went.
    virtual int deleteShm(key_t keep, int* semaphores, int* segments);
    // Signals the master daemon, or removes the segments when none runs.
    virtual int updateShm();
    virtual int runConfigurator(const char*) { return 0; }
    SimpleVector<QdMCluster*>& getMClusterVector() { return mclusters; }

    void deregisterLocalHost();
    // The configuration database of the master record (ConfigToShmDB.cpp):
    // whether it is the source; its pool (the program ends with 1 when it
    // cannot be set up); the read (throws QdError*); this host's
    // registration; its withdrawal; the change counter now (-2 unknown).
    bool fromDatabase() const;
    void openDatabase(int min, int max);
    void readFromDatabase();
    void registerLocalHost();
    void deregisterFromDatabase();
    long currentDBSerial();
    // Transaction 224 to the first configuration host that can be reached.
    void deregisterWithConfigHost();
    // The segment holds the configuration of the files as they are now.
    bool isUpToDate(QdShmConfig* segment);
    // The statistics of the files read, with a reference; NULL without any.
    QdConfigStats* getConfigStats();
    int saveShmKey(int key, const string& path);
    int localChangeBits() { return 0; }

    // The buffers of the segment (slots 0-5) for a command (115 or 79).
    int prepareShmBuffers(int command);
    int copyToSharedSegment(QdConfigStats* stats, QdShmConfig* segment);
    int readConfigStringFromRawBuffer(ConfigStringContainer& container, datum& buffer);
    // Frees the bytes of every slot.
    void emptyBuffers();

    // The cluster files of the master record (throws QdError*).
    void getRawConfigFromFiles();
    // The configuration of a configuration host (throws QdError*).
    int getRawConfigFromServer();
    // 0 when a configuration host served transaction 79, -1 otherwise.
    int getBufferFromServer();
    int sendTransactionToConfigServer(QdConfigOutboundTx* transaction);

    QdMasterConfigRecord* masterRecord = nullptr;
    SimpleVector<datum> buffers{10, 5};
    SimpleVector<QdMCluster*> mclusters{0, 5};
    ConfigStringContainer globalExpandableConfigStrings;
    ConfigStringContainer globalNonExpandableConfigStrings;
};

// While it lives, files are opened with the caller's rights when the caller
// named them (a trusted QUEND_CONFIG of a user other than root): the
// configurator runs set-user-id root and must not read or write for them
// what they could not.
class QdUserFiles {
  public:
    QdUserFiles();
    ~QdUserFiles();
    QdUserFiles(const QdUserFiles&) = delete;
    QdUserFiles& operator=(const QdUserFiles&) = delete;

  private:
    bool dropped_ = false;
    gid_t egid_ = 0;
};

// The process id of the local master daemon (run by root or the cluster's
// user), 0 when none runs.
pid_t qd_find_master_pid(const char* cluster_user);

#endif
