// qdctl: the daemon control command.
#include "Qdctl.h"
#include "support/BuildSettings.h"

const char* const QD_CONF_PATH = QD_CONFIGURATOR_PATH;
const char* const QD_RESMGR_QDRCTL = QD_RESMGR_BIN "/qdrctl";

int main(int argc, char** argv) {
    return qdctl_main(argc, argv);
}
