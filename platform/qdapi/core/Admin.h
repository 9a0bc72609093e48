#ifndef QD_ADMIN_H
#define QD_ADMIN_H

#include <pwd.h>
#include <sys/types.h>

#include <cstddef>

#include "support/String.h"

class ApiProcess;
class QdCluster;

// The name of the machine a command runs on, as its process object holds it.
extern string OfficialHostname;

// 1 when the real user of the process is a Quendar administrator: named in
// QUEND_ADMIN, or a member of SEC_ADMIN_GROUP where the configuration names
// one. 0 otherwise, and always 0 without a configuration.
int user_is_qd_administrator(ApiProcess* process);
// The same test for one login name against a cluster's configuration.
int qd_user_is_administrator(const QdCluster* cluster, const char* login);
// Its two halves: named exactly in QUEND_ADMIN; a member of SEC_ADMIN_GROUP.
int qd_user_in_admin_list(const QdCluster* cluster, const char* login);
int qd_user_in_sec_admin_group(const QdCluster* cluster, const char* login);

// Looks up the password entry of uid into *entry. *buffer receives a malloc'd
// buffer of at least size bytes (grown when an entry needs more) that holds
// the entry's texts; the caller frees it, also after a failure. 0 when found.
int getpwuid_qd(uid_t uid, struct passwd* entry, char** buffer, size_t size);

// 1 when name is the local cluster of the process's configuration.
int isThisMyLocalCluster(string& name);

// The security settings of a cluster configuration, as the commands read them.
struct QdSecuritySettings {
    string mechanism;       // SECURITY_MECHANISM, e.g. "ZEKAR"; empty when not set
    int dce_flag = 0;       // DCE_SECURITY = true
    string dce_admin_group; // DCE_ADMIN_GROUP, or SEC_ADMIN_GROUP under mechanism "DCE"
    string sec_admin_group; // SEC_ADMIN_GROUP

    // An empty setting for NULL.
    static QdSecuritySettings of(const QdCluster* cluster);
};

#endif
