/*
 * Measures how long the input and terminal devices of the machine have gone unused and sends the
 * figure to the local startd, over and over until a signal ends it. Each round of startThreads
 * reads the configuration anew, so changed patterns or a changed interval take effect without a
 * restart. handleSigterm posts stop_, which the loop waits on between rounds.
 */
#include "kbdd/Kbdd.h"

#include <glob.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "api/KbddTx.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"

static const char* const DEFAULT_DEVICES =
    "/dev/input/event* /dev/input/mice /dev/input/mouse* /dev/tty[0-9]* /dev/pts/[0-9]*";

std::vector<std::string> Kbdd::devicePatterns(const char* value) {
    std::vector<std::string> out;
    std::string v = value && *value ? value : DEFAULT_DEVICES;
    size_t i = 0;
    while (i < v.size()) {
        size_t j = v.find_first_of(" \t", i);
        if (j == std::string::npos) j = v.size();
        // A run of blanks adds no empty pattern: "a  b" gives "a" and "b".
        if (j > i) out.push_back(v.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

long Kbdd::idleSeconds(const std::vector<std::string>& patterns, time_t now) {
    time_t newest = 0;
    bool any = false;
    for (const std::string& p : patterns) {
        glob_t g{};
        if (glob(p.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
            for (size_t k = 0; k < g.gl_pathc; k++) {
                struct stat st;
                // A device may vanish between glob and stat; it is passed over.
                if (stat(g.gl_pathv[k], &st) != 0) continue;
                any = true;
                if (st.st_atime > newest) newest = st.st_atime;
            }
        }
        globfree(&g);
    }
    if (!any) return -1;
    // With now 1000 and the newest access at 940 the result is 60. An access time ahead of the
    // clock counts as idle for 0 seconds.
    return now > newest ? (long)(now - newest) : 0;
}

void Kbdd::startThreads() {
    bool reported = false;
    for (;;) {
        // The patterns and the interval are copied out under the lock, so that it is not held
        // while devices are read and the report is sent.
        SemaphoreConfig::readLock("void Kbdd::startThreads()");
        QdCluster* cl = theConfig ? theConfig->cluster() : nullptr;
        std::vector<std::string> patterns =
            devicePatterns(cl ? cl->value("KBDD_DEVICES") : nullptr);
        const char* iv = cl ? cl->value("KBDD_INTERVAL") : nullptr;
        int interval = iv ? std::atoi(iv) : 5;
        // Text that is no number gives 0 from atoi and so falls back to 5, as do 0 and negative
        // values.
        if (interval < 1) interval = 5;
        QdMachine* local = localMachine;
        SemaphoreConfig::unlock("void Kbdd::startThreads()");

        long idle = idleSeconds(patterns, time(nullptr));
        if (idle < 0) {
            // No keyboard, mouse or terminal: idle since the machine started.
            timespec up{};
            clock_gettime(CLOCK_BOOTTIME, &up);
            idle = (long)up.tv_sec;
        }
        if (local) {
            KeyboardIdleOut* t = new KeyboardIdleOut(idle > 0x7fffffffL ? 0x7fffffff : (int)idle);
            // This reference keeps t alive through sendTransaction until rel_ref below.
            t->get_ref(nullptr);
            string err;
            int ok = local->sendTransaction(QD_STARTD_PORT, t, err);
            t->rel_ref(nullptr);
            // Logged only when the outcome changes, so a startd that stays down does not fill the
            // log.
            if (ok && !reported) dprintfx(1, "%s: Reporting to the startd.\n", myName());
            if (!ok && reported)
                dprintfx(1, "%s: Cannot report to the startd: %s\n", myName(), err.data());
            reported = ok;
            dprintfx(0x20000, "%s: keyboard idle %ld seconds\n", myName(), idle);
        }
        // Until the startd takes a report, the next try comes sooner.
        if (stop_.wait((reported ? interval : 1) * 1000)) break;
    }
    dprintfx(1, "%s: Ended.\n", myName());
}

void Kbdd::handleSigterm() {
    dprintfx(1, "%s: Received a signal to end; shutting down.\n", myName());
    // Ends the wait between rounds at once; a round under way is finished first.
    stop_.do_post(0);
}
