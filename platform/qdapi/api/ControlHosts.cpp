/*
 * Turns host names as users give them, and the configuration's machines, into the names control
 * commands work with. Configured names come before the resolver's, and host lists come from the
 * loaded configuration or from the hosts registered in its database.
 */
#include "api/ControlHosts.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"

void formFullHostname(string& host) {
    if (host.empty()) return;
    // A configured machine settles the name without asking the resolver.
    if (QdMachine* m = Machine::find_machine(host.data())) {
        host = m->getName();
        return;
    }
    addrinfo hints{};
    // Without this flag getaddrinfo leaves ai_canonname null. A failed lookup leaves host as it
    // was.
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.data(), nullptr, &hints, &res) == 0 && res && res->ai_canonname &&
        *res->ai_canonname)
        host = string(res->ai_canonname);
    if (res) freeaddrinfo(res);
}

void set_ptp_hostlist(char*** list, char* host, int* count) {
    char** a = new char*[2];
    a[0] = strdup(host ? host : "");
    a[1] = nullptr;
    *list = a;
    if (count) *count = 1;
}

int getClusterMachineNames(Vector<string>& names, Vector<string>&, Vector<string>&, int selector) {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c) return 0;
    const QdCluster* cl = c->cluster();
    std::set<std::string> seen; // short names in lower case: a machine once
    int added = 0;
    auto add = [&](const std::string& name) {
        // The part before the first dot is the key, so "Node1.x" and "node1" count as one machine,
        // and the spelling met first is kept.
        std::string key = name.substr(0, name.find('.'));
        for (char& ch : key)
            ch = (char)std::tolower((unsigned char)ch);
        if (name.empty() || !seen.insert(key).second) return;
        names.insert(string(name.c_str()));
        added++;
    };
    for (const Stanza& s : cl->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine")) add(s.name());
    // Added after the stanzas, so a central manager with a machine stanza keeps the stanza's
    // spelling.
    if (selector == 0)
        for (const std::string& cm : cl->centralManagers())
            add(cm);
    return added;
}

int getRegisteredHostNames(std::vector<string>& names) {
    // Replaces the contents, whereas getClusterMachineNames appends.
    names.clear();
    std::vector<std::string> hosts;
    int n = QdConfig::registeredHosts(hosts);
    for (const std::string& h : hosts)
        names.push_back(string(h.c_str()));
    return n;
}
