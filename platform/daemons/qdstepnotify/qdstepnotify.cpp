// qdstepnotify: tells a waiting qdsubmit that one step of its job has ended.
// Run with the address the submitter listens on, "host:port"; further
// arguments are ignored. Exit 0 when the notification was delivered.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/StepNotify.h"
#include "core/Process.h"
#include "core/Socket.h"

enum { CONNECT_TIMEOUT_MS = 10000 };

static int fail(const char* what, const char* detail) {
    std::fprintf(stderr, "qdstepnotify: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: qdstepnotify host:port", nullptr);
    std::string address = argv[1];
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return fail("not an address", argv[1]);
    std::string host = address.substr(0, colon);
    int port = 0;
    for (char c : address.substr(colon + 1)) {
        if (c < '0' || c > '9' || port > 65535) return fail("not an address", argv[1]);
        port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) return fail("not an address", argv[1]);

    // The configuration names the credential service's socket.
    ApiProcess::create(1);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return fail("unknown host", host.c_str());
    sockaddr_in to = *(sockaddr_in*)res->ai_addr;
    freeaddrinfo(res);
    to.sin_port = htons((uint16_t)port);

    string msg, err;
    if (!qd_make_step_notification(argv[1], msg, err)) return fail(err.data(), nullptr);
    int e = 0;
    InetSocket* s = InetSocket::connectTo(to, CONNECT_TIMEOUT_MS, &e);
    if (!s) return fail("cannot connect", std::strerror(e));
    int rc = s->write(msg.data(), msg.length()) == msg.length() ? 0 : 1;
    delete s;
    return rc ? fail("cannot send the notification", nullptr) : 0;
}
