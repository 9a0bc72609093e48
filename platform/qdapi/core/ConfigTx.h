#ifndef QD_CONFIGTX_H
#define QD_CONFIGTX_H

#include <memory>
#include <vector>

#include "core/Machine.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/String.h"

// A transaction to the master daemon of a configuration host: it is tried
// on the hosts in their order, and again from the first while attempts are
// left, until one host served it.
class QdConfigOutboundTx : public OutboundTransAction {
  public:
    QdConfigOutboundTx(int code, int socket_type, const std::vector<string>& hosts);
    ~QdConfigOutboundTx() override;

    // The machine of the first configuration host, or NULL without any.
    QdMachine* getFirstServer();
    // The machine of the next host after the current one, or NULL.
    QdMachine* getNextServer();
    QdMachine* currentServer() { return current_ < made_.size() ? made_[current_].get() : nullptr; }
    int hostCount() const { return (int)hosts_.size(); }

    // Runs the transaction on m's configuration service at port, then on
    // the next hosts after each failure, while the failed attempts do not
    // pass the limit. The status of the last attempt.
    int sendFrom(QdMachine* m, int port);

    int attempts = 0;      // failed attempts so far
    int attempt_limit = 0; // more failures than this end the tries

  private:
    QdMachine* machineAt(size_t i, int port);
    std::vector<string> hosts_;
    std::vector<std::unique_ptr<QdMachine>> made_;
    size_t current_ = 0;
    int port_ = 0;
};

#endif
