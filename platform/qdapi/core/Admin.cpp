/*
 * Decides whether a login is an administrator, first by the names in the configuration and then by
 * membership in a configured group, looked up in the system's user and group databases. The test
 * for a process starts from its user id and ends in the test for one login. Missing configuration,
 * an unset keyword or a failed lookup counts as no. The rest reads the local cluster's name and
 * the security settings from the same configuration.
 */
#include "core/Admin.h"

#include <grp.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Process.h"

string OfficialHostname;

static bool listed(const char* names, const char* login) {
    if (!names || !login) return false;
    std::istringstream in(names);
    // Whole words are compared, case included: "ann" does not match an entry "anna".
    for (std::string w; in >> w;)
        if (w == login) return true;
    return false;
}

// Whether login belongs to the group named, as its primary group or as a
// supplementary member.
static bool in_group(const char* login, gid_t primary, const char* group) {
    std::vector<char> buf(4096);
    struct group gr, *res = nullptr;
    int rc;
    // ERANGE means that the entry did not fit. The buffer doubles from 4096 bytes up to 1 MiB, and
    // a group that still does not fit counts as not found.
    while ((rc = getgrnam_r(group, &gr, buf.data(), buf.size(), &res)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !res) return false;
    gid_t want = gr.gr_gid;
    if (primary == want) return true;
    std::vector<gid_t> groups(64);
    int n = (int)groups.size();
    while (getgrouplist(login, primary, groups.data(), &n) < 0) {
        // On a short array getgrouplist puts the needed count in n. If n did not grow, trying
        // again would loop forever, and more than 65536 groups is given up as well.
        if (n <= (int)groups.size() || n > 65536) return false;
        groups.resize((size_t)n);
    }
    for (int i = 0; i < n; i++)
        if (groups[(size_t)i] == want) return true;
    return false;
}

int qd_user_in_admin_list(const QdCluster* cluster, const char* login) {
    if (!cluster || !login || !*login) return 0;
    return listed(cluster->value("QUEND_ADMIN"), login) ? 1 : 0;
}

int qd_user_in_sec_admin_group(const QdCluster* cluster, const char* login) {
    if (!cluster || !login || !*login) return 0;
    const char* group = cluster->value("SEC_ADMIN_GROUP");
    if (!group || !*group) return 0;
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(4096);
    if (getpwnam_r(login, &pw, buf.data(), buf.size(), &res) != 0 || !res) return 0;
    return in_group(login, pw.pw_gid, group) ? 1 : 0;
}

int qd_user_is_administrator(const QdCluster* cluster, const char* login) {
    // The name list is tried first, so a listed administrator needs no lookup of users or groups.
    return qd_user_in_admin_list(cluster, login) || qd_user_in_sec_admin_group(cluster, login);
}

int user_is_qd_administrator(ApiProcess* process) {
    if (!process || !QdNetProcess::theConfig) return 0;
    struct passwd pw;
    char* buf = nullptr;
    int rc = 0;
    // The real user: a set-user-id program must not lend its owner's rights.
    if (getpwuid_qd(getuid(), &pw, &buf, 1024) == 0)
        rc = qd_user_is_administrator(QdNetProcess::theConfig->cluster(), pw.pw_name);
    std::free(buf);
    return rc;
}

int getpwuid_qd(uid_t uid, struct passwd* entry, char** buffer, size_t size) {
    *buffer = nullptr;
    if (size == 0) size = 1024;
    for (;;) {
        char* b = (char*)std::malloc(size);
        if (!b) return -1;
        *buffer = b;
        struct passwd* res = nullptr;
        int rc = getpwuid_r(uid, entry, b, size, &res);
        // A return of 0 with no result means that the uid has no entry. The buffer then stays with
        // the caller, whereas the failures below free it and leave NULL, which free accepts.
        if (rc == 0) return res ? 0 : -1;
        std::free(b);
        *buffer = nullptr;
        if (rc != ERANGE || size >= (1u << 20)) return -1;
        size *= 2;
    }
}

int isThisMyLocalCluster(string& name) {
    QdConfig* cfg = QdNetProcess::theConfig;
    if (!cfg) return 0;
    const string& local = cfg->cluster()->name();
    // An unnamed local cluster matches nothing, not even an empty name.
    return !local.empty() && local == name ? 1 : 0;
}

QdSecuritySettings QdSecuritySettings::of(const QdCluster* cluster) {
    QdSecuritySettings s;
    if (!cluster) return s;
    auto text = [&](const char* keyword) {
        const char* v = cluster->value(keyword);
        return string(v ? v : "");
    };
    s.mechanism = text("SECURITY_MECHANISM");
    const char* dce = cluster->value("DCE_SECURITY");
    s.dce_flag = dce && (!strcasecmp(dce, "true") || !strcasecmp(dce, "yes")) ? 1 : 0;
    s.sec_admin_group = text("SEC_ADMIN_GROUP");
    // Under mechanism "DCE", in any case of letters, the DCE group is taken from SEC_ADMIN_GROUP
    // and DCE_ADMIN_GROUP is not read.
    s.dce_admin_group =
        !strcasecmp(s.mechanism.data(), "DCE") ? s.sec_admin_group : text("DCE_ADMIN_GROUP");
    return s;
}
