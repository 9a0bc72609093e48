#ifndef QD_TEST_FREEIDS_H
#define QD_TEST_FREEIDS_H

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

namespace qdtest {

// The first id from `from` on that neither a user nor a group of this
// machine has: tests that make up owners take these, so that the machine's
// own users and groups cannot change what the daemons decide.
inline unsigned free_id(unsigned from) {
    for (unsigned id = from;; id++) {
        struct passwd pw, *pres = nullptr;
        struct group gr, *gres = nullptr;
        char buf[8192];
        if (getpwuid_r((uid_t)id, &pw, buf, sizeof buf, &pres) == 0 && pres) continue;
        if (getgrgid_r((gid_t)id, &gr, buf, sizeof buf, &gres) == 0 && gres) continue;
        return id;
    }
}

// Two made-up owners with ids of their own.
inline int alice_id() {
    static const unsigned id = free_id(61001);
    return (int)id;
}
inline int bob_id() {
    static const unsigned id = free_id((unsigned)alice_id() + 1);
    return (int)id;
}

} // namespace qdtest

#endif
