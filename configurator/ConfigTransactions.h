#ifndef QD_CONFIGTRANSACTIONS_H
#define QD_CONFIGTRANSACTIONS_H

#include "core/ConfigTx.h"
#include "core/Socket.h"
#include "support/Vector.h"

// Asks a configuration host's master daemon for the eight raw buffers.
class RawConfigOutboundConfiguratorTx : public QdConfigOutboundTx {
  public:
    RawConfigOutboundConfiguratorTx(SimpleVector<datum>* buffers, const std::vector<string>& hosts)
        : QdConfigOutboundTx(QD_RAW_CONFIG_TX, QD_STREAM_SOCKET, hosts), buffers_(buffers) {}
    void do_command() override;

  private:
    SimpleVector<datum>* buffers_;
};

// Tells a configuration host's master daemon that this host no longer uses
// the configuration.
class DeregisterHostTx : public QdConfigOutboundTx {
  public:
    explicit DeregisterHostTx(const std::vector<string>& hosts)
        : QdConfigOutboundTx(QD_DEREGISTER_HOST_TX, QD_STREAM_SOCKET, hosts) {}
    void do_command() override;
};

#endif
