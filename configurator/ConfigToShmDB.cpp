// The configurator's configuration database: the connection, the read, and
// the host's registration and deregistration.
#include <cstdlib>

#include "ConfigToShm.h"
#include "Configurator.h"
#include "core/ShmConfig.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

bool QdConfigToShm::fromDatabase() const {
    // False without a master record, so it may be asked before one is loaded. The bit counts even
    // beside others, and read() tests it before files and hosts.
    return masterRecord && (masterRecord->source_flags & QdMasterConfigRecord::SOURCE_DB);
}

void QdConfigToShm::openDatabase(int min, int max) {
    // Returns only when the pool is set up; otherwise the program ends with 1, through the
    // configurator's own exit when there is one.
    if (initDBConnectionPool(masterRecord->database_name.data(), min, max)) return;
    Configurator* p = Configurator::theConfigurator;
    p ? p->exit(1) : std::exit(1);
}

void QdConfigToShm::readFromDatabase() {
    if (verifyDBVersion() < 0) {
        string t;
        dprintfToBuf(t, 0x83, 59, 19,
                     "%1$s: 2544-019 The Quendar database schema is not current. Run the "
                     "qddbupdate command to install the current schema.\n",
                     dprintf_command());
        throw new QdError(1, t.data());
    }
    getRawConfigFromDB(nullptr);
}

void QdConfigToShm::registerLocalHost() {
    string host = NetProcess::localHostName();
    registerHost(host.data(), host.data());
}

void QdConfigToShm::deregisterFromDatabase() {
    // This path does not pass through read(), so it opens its own pool, a small one.
    openDatabase(1, 2);
    string host = NetProcess::localHostName();
    dprintfx(0x80000, "Deregistering host %s\n", host.data());
    deregisterHost(host.data());
}

long QdConfigToShm::currentDBSerial() {
    QdConfigDBTimes* t = getDBTimes();
    if (!t) return -2; // matches no segment
    // Copied out first, because releasing the reference may delete the record.
    long serial = t->serial;
    t->rel_ref("long QdConfigToShm::currentDBSerial()");
    return serial;
}
