/*
 * Creates a command's one process object and, with it, the process-wide configuration.
 */
#include "Process.h"

#include <unistd.h>

#include "Config.h"
#include "QdError.h"

QdConfig* QdNetProcess::theConfig = nullptr;
ApiProcess* ApiProcess::theApiProcess = nullptr;

NetProcess::NetProcess() {
    // The spare zero byte keeps the name terminated even when gethostname truncates it.
    char name[256 + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0) host_name_ = name;
}

ApiProcess::ApiProcess() = default;

ApiProcess::~ApiProcess() {
    delete config_error_;
    if (theApiProcess == this) theApiProcess = nullptr;
}

ApiProcess* ApiProcess::create(int) {
    if (theApiProcess) return theApiProcess;
    theApiProcess = new ApiProcess;
    // A configuration already in place is kept. After a failed load the object is still returned,
    // with the reason in config_error_.
    if (!theConfig) theConfig = QdConfig::load(&theApiProcess->config_error_);
    return theApiProcess;
}
