/*
 * Turns a job identifier into a newly allocated PROC_ID by reading it from the right: numeric
 * parts are peeled off the end, and what is left is the host. A given host is completed through
 * the resolver; without one, the name from gethostname is used as it stands.
 */
#include "support/ProcId.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/Nls.h"

// A decimal number of one to nine digits.
static bool number(const char* s, size_t n, int& out) {
    // Nine digits reach 999999999 at most, which fits an int, so the sum needs no overflow check.
    if (n == 0 || n > 9) return false;
    long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = (int)v;
    return true;
}

PROC_ID* ConvertToProcId(const char* word) {
    if (!word || !*word) return nullptr;
    size_t len = std::strlen(word);
    if (word[len - 1] == '.' || word[0] == '.') return nullptr;
    // Up to two trailing numeric parts are the job and step numbers.
    int nums[2], count = 0;
    size_t end = len;
    // "node1.12.3" yields 3, then 12, and leaves end at 5, the length of "node1". In "node1.12"
    // the second round meets "node1", which is no number, and stops with one part.
    while (count < 2) {
        const char* dot = nullptr;
        for (size_t i = end; i > 0; i--)
            if (word[i - 1] == '.') {
                dot = word + i - 1;
                break;
            }
        size_t b = dot ? (size_t)(dot - word) + 1 : 0;
        int v;
        if (!number(word + b, end - b, v)) break;
        nums[count++] = v;
        if (!dot) {
            end = 0;
            break;
        }
        end = b - 1;
    }
    if (count == 0) return nullptr;
    int job, step = -1;
    if (count == 2) {
        // The parts were gathered from right to left, so the step comes first.
        job = nums[1];
        step = nums[0];
    } else {
        job = nums[0];
    }
    // Job 0 is refused because it marks the end of an array; step 0 is accepted.
    if (job <= 0) return nullptr;
    string host;
    if (end > 0) {
        std::string h(word, end);
        host = h.c_str();
        adjustHostName(host);
    } else {
        // The extra zeroed byte keeps the name terminated even when gethostname fills all 256
        // bytes it is offered.
        char name[256 + 1] = {};
        if (gethostname(name, sizeof name - 1) != 0) return nullptr;
        host = name;
    }
    PROC_ID* id = (PROC_ID*)std::calloc(1, sizeof(PROC_ID));
    if (!id) return nullptr;
    id->cluster = job;
    id->proc = step;
    id->from_host = strdupx(host.data());
    return id;
}

void adjustHostName(string& name) {
    if (name.empty() || std::strchr(name.data(), '.')) return;
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    if (getaddrinfo(name.data(), nullptr, &hints, &res) != 0) return;
    const char* canon = res ? res->ai_canonname : nullptr;
    size_t n = (size_t)name.length();
    // The dot must follow directly, so "node1" is never replaced by a name that begins with
    // "node10".
    if (canon && std::strncmp(canon, name.data(), n) == 0 && canon[n] == '.') name = canon;
    freeaddrinfo(res);
}
