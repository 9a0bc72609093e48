#ifndef QD_MACHINE_H
#define QD_MACHINE_H

#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/DataObject.h"
#include "core/MachineStatus.h"
#include "core/TransAction.h"
#include "support/String.h"

class OutboundTransAction;
class QdCluster;
class QdConfig;
class QdMachine;
class Stanza;

// The ports of a machine's daemons, each set by a keyword of the cluster
// configuration (globally or in the machine's stanza).
enum QD_PortKind {
    QD_MASTER_STREAM_PORT,
    QD_MASTER_DGRAM_PORT,
    QD_MASTER_CONFIG_PORT,
    QD_NEGOTIATOR_PORT,
    QD_COLLECTOR_PORT,
    QD_SCHEDD_PORT,
    QD_SCHEDD_STATUS_PORT,
    QD_STARTD_PORT,
    QD_STARTD_DGRAM_PORT,
    QD_RESMGR_PORT, // the resource manager's stream port
    QD_REGMGR_PORT, // the region manager's stream port
    QD_PORT_KINDS
};

// States of a machine's schedd.
enum QdScheddState {
    QD_SCHEDD_AVAIL = 0,
    QD_SCHEDD_DRAINED = 1, // drained by its master: takes no new job
    QD_SCHEDD_DOWN = 7,    // not running, or not answering
};

// The keyword of a port kind and its default port.
const char* qd_port_keyword(QD_PortKind kind);
int qd_default_port(QD_PortKind kind);

// A machine of the cluster: its name and address, and the counts of the
// transactions exchanged with it.
class Machine {
  public:
    explicit Machine(const char* name);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    virtual ~Machine();

    const string& getName() const { return name; }
    // 1 with the address set, 0 when the name has none.
    int address(in_addr* out);
    TransActionCounter& counter() { return counter_; }

    // 0 when the two names are the same host: equal ignoring case, or equal
    // up to the first '.' of either.
    int nameCompare(const string& other) const;
    static int nameCompare(const char* a, const char* b);

    // The machine of the configuration with that name, or NULL.
    static QdMachine* find_machine(const char* name, int = 1);
    // The configured machine with that address; the local machine for an
    // address of this host; NULL otherwise.
    static QdMachine* find_by_address(const in_addr& a);
    // The machine this program runs on (NULL without a configuration).
    static QdMachine* local();

    string name;

  protected:
    friend class QdMachine;
    in_addr addr_{};
    int has_addr_ = 0;
    string address_text_;

  private:
    TransActionCounter counter_;
};

class MachineQueue;

// A machine of the cluster configuration with its daemons' ports and one
// outbound queue per port and socket kind.
class QdMachine : public Machine, public QdDataObject {
  public:
    explicit QdMachine(const char* name);
    ~QdMachine() override;

    // The values of DataObject.h a machine query reports.
    int getData(int spec, void* out) override;

    int port(QD_PortKind kind) const { return ports_[kind]; }
    // Queues t for the daemon behind the port; the queue owns t from now on
    // (a refused transaction is dropped at once).
    int queueTransaction(QD_PortKind kind, OutboundTransAction* t);
    int queueStreamMaster(OutboundTransAction* t) {
        return queueTransaction(QD_MASTER_STREAM_PORT, t);
    }
    int queueDgramMaster(OutboundTransAction* t) {
        return queueTransaction(QD_MASTER_DGRAM_PORT, t);
    }
    // One attempt now, on the calling thread (the commands' requests). The
    // caller keeps t. The result is t's status; err says why it failed.
    int sendTransaction(QD_PortKind kind, OutboundTransAction* t, string& err);

    MachineQueue* queue(QD_PortKind kind, int socket_type);

    // The state of its schedd, as a machine query reports it; a configured
    // machine does not keep one.
    int scheddState = QD_SCHEDD_DOWN;
    // What a machine query reports of it; a configured machine keeps only
    // what its stanza says.
    QdMachineStatus status;

    long get_swap_space() const { return status.measures.freeSwapKb; }
    long get_real_memory() const { return status.measures.realMemoryMb; }
    long get_total_real_memory() const { return status.measures.realMemoryMb; }
    int get_cpus() const { return status.measures.cpus; }
    double get_machine_speed() const { return status.speed; }
    const char* get_subnet() const { return status.subnet.data(); }
    int get_submit_only() const { return status.submitOnly; }
    // Large pages, reservations and provisioning are not kept.
    long get_large_page_size() const { return status.measures.largePageSize; }
    long get_large_page_count() const { return status.measures.largePages; }
    int get_reservation_permitted() const { return status.reservationPermitted; }
    int get_provision_node() const { return 0; }
    const Vector<int>& get_pool_list() const { return status.pools; }
    const Vector<string>& get_feature_list() const { return status.features; }

    // The configured machines, kept for the life of the program; a new
    // configuration updates them.
    static void update(QdConfig* config);
    // Takes the ports from the machine's stanza (NULL: none), else from the
    // cluster's global keywords, else the defaults; the address from the
    // stanza's "address", else from the name; what the stanza says of the
    // machine itself (qd_configured_status).
    void configure(const QdCluster* cluster, const Stanza* stanza);

  private:
    friend class MachineQueue;
    int ports_[QD_PORT_KINDS];
    MachineQueue* queues_[QD_PORT_KINDS][2] = {};
};

// The outbound queue of one daemon of one machine: a thread of its own runs
// the transactions in order; a failed one is tried again, paced, while its
// reInit asks for it.
class MachineQueue {
  public:
    MachineQueue(QdMachine* m, QD_PortKind kind, int socket_type);
    ~MachineQueue();

    // 0 when the queue is full or stopped: the transaction is dropped.
    int enqueue(OutboundTransAction* t);
    int length();
    // Waits at most timeout_ms until the queue is empty; 1 when it is.
    int drain(int timeout_ms);

    // Delay before the first retry, doubled for each further one up to max.
    static void setPacing(int first_ms, int max_ms);
    enum { MAX_LENGTH = 1000 };
    // Drops every queued transaction and ends the retries under way; for
    // good, the queues take no more (the program ends).
    static void purgeAll(bool for_good = true);

  private:
    static void body(void* self);
    void run();

    QdMachine* machine_;
    QD_PortKind kind_;
    int socket_type_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<OutboundTransAction*> items_;
    bool busy_ = false;    // a worker thread runs
    bool running_ = false; // a transaction is being run
};

// The machine of the cluster whose daemon (or master) made the credential
// of who: NULL when who is no acceptable daemon or its host no machine of
// the configuration.
struct PeerIdentity;
QdMachine* qd_daemon_machine(const PeerIdentity& who);

#endif
