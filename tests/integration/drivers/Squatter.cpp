// qdtest_squatter PORT: takes the port while its daemon is away, as any user
// could, and answers the first request that arrives as best it can: with a
// credential of its own made for that very request. It prints "ready" once
// it listens and exits after one answer or ten seconds.
#include <cstdio>
#include <cstdlib>

#include "core/NetStream.h"
#include "core/Process.h"
#include "core/Socket.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ApiProcess::create(1);
    int err = 0;
    ListenSocket* l = ListenSocket::openStream(std::atoi(argv[1]), &err);
    if (!l) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    InetSocket* s = l->accept(10000);
    if (!s) return 4;
    s->setTimeout(5000);
    NetRecordStream n(s);
    int code = 0, version = 0, v = 0, answer = 1000;
    string why;
    if (!n.skiprecord() || !n.readRequestHeader(code, version, why) || !n.route(v)) {
        std::fprintf(stderr, "%s\n", why.data());
        return 5;
    }
    if (!n.encode() || !n.route(answer) || !n.endofrecord(TRUE)) return 6;
    // Until the asker has read the answer or given up.
    n.skiprecord();
    delete l;
    return 0;
}
