#include "ConfigToShm.h"
#include "Dprintf.h"
#include "QdError.h"

int QdConfigToShm::getRawConfigFromServer() {
    string t;
    dprintfToBuf(t, 1,
                 "%1$s: No Quendar daemon is available on the configuration hosts to provide "
                 "configuration data for this node.\n",
                 dprintf_command());
    throw new QdError(1, t.data());
}

void QdConfigToShm::deregisterWithConfigHost() {}
