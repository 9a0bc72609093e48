/*
 * Handles a daemon's report that saved logs cannot be written. The sender is checked first, then
 * the administrator is mailed, and savelog_mail on the master is cleared so that later reports
 * pass in silence.
 */
#include "SavelogTx.h"

#include "Master.h"
#include "core/Identity.h"
#include "core/Machine.h"
#include "support/Dprintf.h"

void DisableSavelogCommandIn::do_command() {
    static const char* fn = "virtual void DisableSavelogCommandIn::do_command()";
    dprintfx(0x20000000000L, "@@@ DisableSavelog\n");
    Master* m = Master::theMaster;
    // Only a daemon of this machine speaks for its logs.
    const PeerIdentity& who = peer();
    if (!who.valid || !QdCredential::acceptableDaemon(who) ||
        Machine::find_by_address(who.addr) != Machine::local()) {
        dprintfx(1, "%s: Refused from uid %d: not a daemon of this machine.\n", fn, (int)who.uid);
        return;
    }
    // Only the value 1 lets a mail out; otherwise the report is dropped without a log line.
    if (!m || m->savelog_mail != 1) return;
    string subject, text;
    dprintfToBuf(subject, 0x82, 20, 32, "Quendar Problem\n");
    dprintfToBuf(text, 0x82, 20, 63,
                 "%1$s: 2512-434 There is an error attempting to write to the SAVELOG directory. "
                 "Saving log files is disabled.\n",
                 dprintf_command());
    dprintfx(1, "%s: There is an error attempting to write to the SAVELOG directory\n", fn);
    dprintfx(1, "%s: Saving log files is disabled\n", fn);
    m->mail_to_admin(subject.data(), text.data(), 0);
    // Shuts the gate tested above, so a second report sends no second mail.
    m->savelog_mail = 0;
}
