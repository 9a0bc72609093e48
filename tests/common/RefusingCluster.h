#ifndef QD_TEST_REFUSINGCLUSTER_H
#define QD_TEST_REFUSINGCLUSTER_H

#include <sys/stat.h>

#include <string>

#include "TempDir.h"

namespace qdtest {

// The cluster file of dir: its central manager is this host on a port where
// nothing listens (tcpmux), so every request is refused at once; then extra
// lines.
inline void write_refusing_cluster(TempDir& dir, const std::string& extra) {
    dir.write("cluster.cfg", "LOG = " + dir.path() + "\nCENTRAL_MANAGER_LIST = 127.0.0.1\n" +
                                 "NEGOTIATOR_STREAM_PORT = 1\n" + extra);
}

// dir made readable by every user, with master.cfg naming its cluster file.
inline void write_master_config(TempDir& dir) {
    chmod(dir.path().c_str(), 0755);
    dir.write("master.cfg", "QuendConfigFile = " + dir.file("cluster.cfg") + "\n");
}

} // namespace qdtest

#endif
