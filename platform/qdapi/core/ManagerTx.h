#ifndef QD_MANAGERTX_H
#define QD_MANAGERTX_H

// What a process knows of the active manager of each kind, its record
// file in the log directory, and the notification that names it.

#include "core/TransAction.h"
#include "support/String.h"

enum QdManagerKind {
    QD_KIND_CENTRAL_MANAGER = 0,
    QD_KIND_RESOURCE_MANAGER = 1,
    QD_KIND_REGION_MANAGER = 2
};

// The manager of a kind last announced to this process ("" when none was):
// requests go to it before the configured list.
string qd_current_manager(QdManagerKind kind);
void qd_set_current_manager(QdManagerKind kind, const string& name);

// The record file of a kind in a directory (the central manager's is
// Quend_CM, whose whole content is the host name). Writing replaces the
// file at once (a reader sees the old name or the new one); 0 on failure.
int qd_write_manager_record(QdManagerKind kind, const char* directory, const string& name);
void qd_remove_manager_record(QdManagerKind kind, const char* directory);
// The name the record holds, trimmed ("" when there is none).
string qd_read_manager_record(QdManagerKind kind, const char* directory);

// The notification of a kind (67, 193, 189): the manager's name, the end
// of the record; no answer. Tried again once after a failure unless
// retries says otherwise.
class ManagerNotifyOut : public OutboundTransAction {
  public:
    ManagerNotifyOut(int code, const string& name, int retries = 1)
        : OutboundTransAction(code, QD_STREAM_SOCKET), name_(name), retries_(retries) {}
    void do_command() override;
    int reInit(int) override { return retries_-- > 0 ? 1 : 0; }
    const string& name() const { return name_; }

  private:
    string name_;
    int retries_;
};

// A transaction of no body (the manager's announcement to its own master,
// heartbeats, requests, retiring): the end of the record.
class EmptyRecordOut : public OutboundTransAction {
  public:
    EmptyRecordOut(int code, int socket_type) : OutboundTransAction(code, socket_type) {}
    void do_command() override;
};

// The manager daemon of a kind tells the master of its machine that it
// runs, so that the master announces it to the cluster.
void qd_announce_manager(int notify_code);

#endif
