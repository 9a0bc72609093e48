#ifndef QD_TRANSACTION_H
#define QD_TRANSACTION_H

#include <atomic>

#include "core/CommandTable.h"
#include "core/Identity.h"
#include "support/Semaphore.h"
#include "support/String.h"

class Element;
class Machine;
class MachineQueue;
class NetStream;
class QdStream;

// How an outbound transaction travels.
enum SocketType { QD_STREAM_SOCKET = 1, QD_DGRAM_SOCKET = 2 };

// Counts of one machine's transactions by kind.
class TransActionCounter {
  public:
    enum { SENT = 0, SEND_FAILED = 1, RECEIVED = 2, RECEIVE_FAILED = 3, KINDS = 4 };
    void incrData(int kind) {
        if (kind >= 0 && kind < KINDS) counts_[kind]++;
    }
    long data(int kind) const { return kind >= 0 && kind < KINDS ? counts_[kind].load() : 0; }

  private:
    std::atomic<long> counts_[KINDS] = {};
};

// A transaction: one request with its code, reference counted, run once on
// the thread that holds it.
class TransAction {
  public:
    explicit TransAction(int code);
    TransAction(const TransAction&) = delete;
    TransAction& operator=(const TransAction&) = delete;
    virtual ~TransAction();

    virtual int enableRoute(Element*) { return 1; }
    virtual int remoteVersion() { return remote_version; }
    virtual void set_thread_control();
    virtual void* specificationVector() { return nullptr; }
    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref() { return refs_; }
    virtual unsigned routeFlag() = 0;
    // The work of the transaction; it sets status (non-zero: it succeeded).
    virtual void do_command() = 0;
    virtual void log_trans_start();
    virtual void log_trans_end();

    // Runs the transaction: thread control, do_command between the log
    // lines. Returns non-zero when the run is complete.
    int reExecute();

    int transactionCode() const { return code; }
    int getStatus() const { return status; }

  protected:
    int code;
    int lib_flag = 1;  // kept for the peers' protocol
    int lib_count = 0; // number of runs
    int status = 1;
    int remote_version;
    QdStream* stream = nullptr;

  private:
    Semaphore ref_lock_{1, 0, SEM_DEFAULT};
    int refs_ = 0;
};

// A transaction received on a listener; made by the command table's driver.
class InboundTransAction : public TransAction {
  public:
    InboundTransAction(int code, QdStream& s, Machine* sender);
    unsigned routeFlag() override;
    virtual int commandFilter() { return 0; }
    virtual int validateFailure() {
        status = 1;
        return 1;
    }
    // What the daemon answers with, as its table gives it; a transaction
    // that takes one declares its type as Answerer.
    typedef CommandAnswerer Answerer;
    void setAnswerer(CommandAnswerer a) { answerer_ = a; }
    QdStream& getStream() { return *stream; }
    Machine* getSender() { return sender; }
    // The sender as its credential names it.
    const PeerIdentity& peer() const;
    // 1 when a user name that the request claims is the authenticated
    // sender's own; a claim of another user is a forgery.
    int claimIsSender(const char* user) const;

  protected:
    Machine* sender;
    // NULL when the table gives none.
    template <class F> F answerer() const { return reinterpret_cast<F>(answerer_); }

  private:
    CommandAnswerer answerer_ = nullptr;
};

// A transaction to send. Handed to a machine's queue, which owns it from
// then on; reInit decides after each failed attempt whether it is tried
// again (1) or dropped (0).
class OutboundTransAction : public TransAction {
  public:
    OutboundTransAction(int code, int socket_type);

    unsigned routeFlag() override;
    // Sends the header on s, then runs the transaction; the result is the
    // status.
    virtual int executeCommand(QdStream* s);
    virtual void enqueued(MachineQueue* q) { queue = q; }
    virtual void dequeued() { queue = nullptr; }
    virtual void requeue() {}
    virtual void start() {}
    virtual void purge() {}
    virtual void cancel() {}
    // attempts: the number of failed attempts so far.
    virtual int reInit(int attempts);

    int socketType() const { return socket_type; }
    // The connection stays open for the next transaction to the same
    // daemon (KeptConnections.h); only for a transaction that reads its
    // whole answer.
    void keepConnection() { keep_connection_ = true; }
    bool keepsConnection() const { return keep_connection_; }
    // Why the last attempt failed ("" when it did not).
    const string& failure() const { return failure_; }
    void setFailure(const string& why) { failure_ = why; }

  protected:
    int socket_type;
    int origin;     // the process's transaction origin
    int target = 0; // the kind of daemon addressed
    MachineQueue* queue = nullptr;

  private:
    string failure_;
    bool keep_connection_ = false;
};

#endif
