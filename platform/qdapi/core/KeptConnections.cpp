#include "core/KeptConnections.h"

#include <poll.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/NetStream.h"

namespace {

typedef std::chrono::steady_clock Clock;

struct Idle {
    std::unique_ptr<NetRecordStream> stream;
    Clock::time_point since;
};

// Never destroyed: a thread may still return a connection while the
// program ends.
struct Kept {
    std::mutex m;
    std::map<unsigned long long, std::deque<Idle>> by_port;
};
Kept* kept = new Kept;

unsigned long long key_of(const sockaddr_in& to) {
    return ((unsigned long long)to.sin_addr.s_addr << 16) | to.sin_port;
}

bool expired(const Idle& i, Clock::time_point now) {
    return now - i.since >= std::chrono::milliseconds(QD_KEPT_IDLE_MS);
}

// A daemon sends nothing between transactions: anything to read is its end
// (or junk), and the connection is done.
bool usable(NetRecordStream& s) {
    if (!s.connected() || s.get_fd() < 0) return false;
    pollfd p{s.get_fd(), POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0;
}

} // namespace

std::unique_ptr<NetRecordStream> qd_take_connection(const sockaddr_in& to) {
    std::vector<Idle> gone; // closed outside the lock
    std::unique_ptr<NetRecordStream> found;
    {
        std::lock_guard<std::mutex> g(kept->m);
        auto it = kept->by_port.find(key_of(to));
        if (it == kept->by_port.end()) return nullptr;
        Clock::time_point now = Clock::now();
        std::deque<Idle>& q = it->second;
        while (!q.empty() && !found) {
            Idle i = std::move(q.back());
            q.pop_back();
            if (!expired(i, now) && usable(*i.stream))
                found = std::move(i.stream);
            else
                gone.push_back(std::move(i));
        }
        if (q.empty()) kept->by_port.erase(it);
    }
    return found;
}

void qd_keep_connection(const sockaddr_in& to, std::unique_ptr<NetRecordStream> s) {
    std::vector<Idle> gone;
    std::lock_guard<std::mutex> g(kept->m);
    Clock::time_point now = Clock::now();
    // The connections of ports no longer used go once they expire.
    for (auto it = kept->by_port.begin(); it != kept->by_port.end();) {
        std::deque<Idle>& q = it->second;
        while (!q.empty() && expired(q.front(), now)) {
            gone.push_back(std::move(q.front()));
            q.pop_front();
        }
        it = q.empty() ? kept->by_port.erase(it) : std::next(it);
    }
    std::deque<Idle>& q = kept->by_port[key_of(to)];
    q.push_back(Idle{std::move(s), now});
    while (q.size() > QD_KEPT_PER_PORT) {
        gone.push_back(std::move(q.front()));
        q.pop_front();
    }
}
