// qdstatus: lists the machines of one or more clusters.
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "Driver.h"
#include "Options.h"
#include "QdStatus.h"
#include "api/QdQueryMachines.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/Printer.h"
#include "support/QdGetOpt.h"
#include "support/Version.h"

// -?, -H and -v, the first of them deciding, before any other option.
static void answer_info_options(int argc, char** argv) {
    SimpleVector<string> words;
    QdGetOpt pre(argc, argv, "?Hv", ' ', words, 0, 1, 1);
    pre.check_valid_optlist();
    char c;
    while (pre.next(&c) != -1) {
        // Other letters are skipped here and left to qdstatus_parse_options.
        if (c != '?' && c != 'H' && c != 'v') continue;
        Printer::setDefPrinter(out_printer);
        if (c == 'H') extended_usage();
        if (c == 'v') {
            print_version_line(MyName.data());
            qdstatus_exit(0);
        }
        // Only -? should get this far, which relies on extended_usage and qdstatus_exit not
        // returning.
        usage(0);
    }
}

int main(int argc, char** argv) {
    qdstatus_open_printers();
    if (arguments_not_ascii(argc, argv, MyName.data())) qdstatus_exit(1);
    // Answered before the query and the configuration are touched, so help and version do not
    // depend on a working configuration.
    answer_info_options(argc, argv);
    StatusQuery query = qdstatus_new_query(argc, argv);
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) {
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                 MyName.data());
        dprintfx(1, "%s", ApiProcess::configErrorLine(MyName.data()).data());
        qdstatus_exit(1);
    }
    // A negative startup status ends the command without a message from this function.
    if (ApiProcess::theApiProcess->startupStatus()->check() < 0) qdstatus_exit(1);
    OfficialHostname = ApiProcess::theApiProcess->hostName();
    MyMachine = Machine::find_machine(OfficialHostname.data(), 1);
    const std::vector<std::string>& cms = config->cluster()->centralManagers();
    // The first name in the list is taken as the central manager. An empty list and an empty first
    // name both end in the length test below.
    CentralManager = cms.empty() ? "" : cms[0].c_str();
    // activeCM gets a copy of its own, so it does not follow later changes to CentralManager.
    activeCM = strdupx(CentralManager.data());
    if (CentralManager.length() == 0) {
        dprintfx(0x83, 15, 86,
                 "%1$s: 2512-294 The central manager is not defined in the Quendar "
                 "administration file.\n",
                 MyName.data());
        qdstatus_exit(1);
    }
    StatusOptions o;
    // The options are parsed only after the configuration, local machine and central manager have
    // been set up. If qdstatus_run returns, main ends with status 0.
    qdstatus_parse_options(argc, argv, o);
    qdstatus_run(o, query);
}
