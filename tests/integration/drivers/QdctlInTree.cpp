// qdctl with its fixed programs, the configurator and the resource
// manager's qdrctl, taken from the build tree.
#include "Qdctl.h"

const char* const QD_CONF_PATH = QD_BIN_DIR "/Quend_configurator";
const char* const QD_RESMGR_QDRCTL = QD_BIN_DIR "/qdrctl";

int main(int argc, char** argv) {
    return qdctl_main(argc, argv);
}
