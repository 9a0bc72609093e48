/*
 * Checks and quotes words for a remote shell and runs programs with a time limit. For another
 * host, the command line goes through qdctl_remote_words(), whose result qdctl_remote_argv()
 * quotes word by word behind the remote shell and host. A vector is run by qdctl_run() or
 * qdctl_run_master(), which share run_as() and differ in the Process object they give it. No state
 * is kept between calls.
 */
#include "QdctlRun.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

#include "support/ProcessMgr.h"

// strchr() also finds the terminating zero, so a zero character would pass here; callers holding a
// std::string test for it themselves.
static bool safe_char(char c, const char* extra) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr(extra, c);
}

bool qdctl_host_name_ok(const std::string& host) {
    if (host.empty() || host[0] == '-') return false;
    for (char c : host)
        if (!c || !safe_char(c, "._-")) return false;
    return true;
}

bool qdctl_plain_locale(const char* name) {
    if (!name || !*name || *name == '-') return false;
    for (const char* p = name; *p; p++)
        if (!safe_char(*p, "._@-")) return false;
    return true;
}

// An empty word becomes '' so that it is not lost on the other side. A quote inside closes,
// escapes and reopens the string: it's becomes 'it'\''s'.
std::string qdctl_shell_quote(const std::string& word) {
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && c && safe_char(c, "._/=:@%+,-");
    if (plain) return word;
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<std::string> qdctl_remote_argv(const std::string& rsh, const std::string& host,
                                           const std::vector<std::string>& words, bool no_n) {
    std::vector<std::string> argv = {rsh, host};
    if (!no_n) argv.push_back("-n");
    for (const std::string& w : words)
        argv.push_back(qdctl_shell_quote(w));
    return argv;
}

std::vector<std::string> qdctl_remote_words(int argc, char** argv) {
    std::vector<std::string> out;
    int i = 1;
    // The options, as getopt left them in front: each letter kept but g and
    // h; h takes the rest of its word or the next word as its value.
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (!std::strcmp(argv[i], "--")) {
            i++;
            break;
        }
        // With -gvh hostA start, g is dropped, v is kept and h skips hostA, which leaves -v start.
        // A word left with only its dash is not passed on.
        std::string kept = "-";
        for (const char* p = argv[i] + 1; *p; p++) {
            if (*p == 'g') continue;
            if (*p == 'h') {
                if (!p[1]) i++;
                break;
            }
            kept += *p;
        }
        if (kept.size() > 1) out.push_back(kept);
    }
    for (; i < argc; i++)
        out.emplace_back(argv[i]);
    return out;
}

namespace {

class SessionLeader : public Process {
  public:
    // setsid() fails for a process group leader, and that is reported as -1.
    int initialize() override { return setsid() < 0 ? -1 : 0; }
};

int run_as(Process& p, const std::vector<std::string>& words) {
    if (words.empty()) return -1;
    // The argument vector needs writable strings, so it points into this copy, which must stay
    // unchanged until the wait is over.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return qd_spawn_and_wait(p, argv[0], argv.data(), QDCTL_RUN_TIMEOUT_MS);
}

} // namespace

int qdctl_run(const std::vector<std::string>& words) {
    Process p;
    return run_as(p, words);
}

int qdctl_run_master(const std::vector<std::string>& words) {
    SessionLeader p;
    return run_as(p, words);
}

void qdctl_pause() {
    // 100000000 nanoseconds are a tenth of a second; a signal can end the pause early.
    struct timespec t = {0, 100000000};
    nanosleep(&t, nullptr);
}
