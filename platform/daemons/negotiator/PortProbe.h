#ifndef QD_PORTPROBE_H
#define QD_PORTPROBE_H

#include <netinet/in.h>

#include <vector>

// Whether daemons listen: a connection to every address is opened at once
// and closed again unused. For each address 1 when it was accepted within
// timeout_ms (the bound of the whole probe), else 0. The thread control is
// given up while waiting.
std::vector<int> qd_probe_stream_ports(const std::vector<sockaddr_in>& to, int timeout_ms);

#endif
