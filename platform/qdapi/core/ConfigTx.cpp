/*
 * Sends one transaction to a list of configuration hosts in turn until one accepts it or the
 * failures pass a limit. sendFrom drives the tries, and current_ marks the host in use, from which
 * getNextServer goes on. Machines are made when first needed and stay owned by the transaction, so
 * the pointers handed out last as long as it does.
 */
#include "core/ConfigTx.h"

#include <time.h>

#include "core/Config.h"
#include "support/Dprintf.h"

QdConfigOutboundTx::QdConfigOutboundTx(int code, int socket_type, const std::vector<string>& hosts)
    : OutboundTransAction(code, socket_type), hosts_(hosts), made_(hosts.size()) {
    // Each host once, unless the caller allows more.
    attempt_limit = hosts_.empty() ? 0 : (int)hosts_.size() - 1;
}

QdConfigOutboundTx::~QdConfigOutboundTx() = default;

QdMachine* QdConfigOutboundTx::machineAt(size_t i, int port) {
    if (i >= hosts_.size()) return nullptr;
    if (!made_[i]) made_[i] = std::make_unique<QdMachine>(hosts_[i].data());
    if (port > 0) {
        // The configuration hosts are no machines of a local cluster file:
        // their service port is the one given.
        Stanza ports;
        ports.set(qd_port_keyword(QD_MASTER_CONFIG_PORT), std::to_string(port));
        made_[i]->configure(nullptr, &ports);
    }
    return made_[i].get();
}

QdMachine* QdConfigOutboundTx::getFirstServer() {
    current_ = 0;
    return machineAt(0, port_);
}

QdMachine* QdConfigOutboundTx::getNextServer() {
    if (current_ + 1 >= hosts_.size()) return nullptr;
    return machineAt(++current_, port_);
}

int QdConfigOutboundTx::sendFrom(QdMachine* m, int port) {
    port_ = port;
    // Moves current_ to the given machine, so that later tries go on from there.
    for (size_t i = 0; i < made_.size(); i++)
        if (made_[i].get() == m) current_ = i;
    m = machineAt(current_, port);
    while (m) {
        string err;
        if (m->sendTransaction(QD_MASTER_CONFIG_PORT, this, err)) return 1;
        dprintfx(0x80000, "%s: %s\n", dprintf_command(), err.data());
        // With three hosts the limit is 2, so the third failure ends the tries. The count is not
        // reset here and carries over to another call.
        if (++attempts > attempt_limit) return 0;
        m = getNextServer();
        if (!m) { // another round, after a pause
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
            m = getFirstServer();
        }
    }
    return 0;
}
