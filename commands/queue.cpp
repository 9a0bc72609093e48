// qdq: lists the jobs and job steps of one or more clusters.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "Cycles.h"
#include "Listings.h"
#include "Options.h"
#include "Printers.h"
#include "Qdq.h"
#include "api/QdQueryJobs.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/ClusterAttribute.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/Printer.h"
#include "support/QdGetOpt.h"
#include "support/Version.h"

// -?, -H and -v, the first of them deciding, before any other option is
// looked at.
static void answer_info_options(int argc, char** argv) {
    SimpleVector<string> words;
    QdGetOpt pre(argc, argv, "?Hv", ' ', words, 0, 1, 1);
    pre.check_valid_optlist();
    char c;
    while (pre.next(&c) != -1) {
        if (c != '?' && c != 'H' && c != 'v') continue;
        Printer::setDefPrinter(out_printer);
        if (c == 'H') extended_usage();
        if (c == 'v')
            print_version_line(MyName.data());
        else
            usage(0);
        qdq_exit(0);
    }
}

// The record file's name without the white space around it (the master
// writes a line); an empty one names no central manager: NULL.
static char* trimmed_host(char* name) {
    if (!name) return nullptr;
    char* b = name;
    while (*b && std::isspace((unsigned char)*b))
        b++;
    char* e = b + std::strlen(b);
    while (e > b && std::isspace((unsigned char)e[-1]))
        *--e = '\0';
    char* host = *b ? strdupx(b) : nullptr;
    std::free(name);
    return host;
}

int main(int argc, char** argv) {
    qdq_open_printers();
    if (arguments_not_ascii(argc, argv, MyName.data())) qdq_exit(1);
    // Cluster attributes in an answer are made by their own allocator.
    context_factory()->add_context_allocator(QD_CLUSTER_ATTRIBUTE, QdClusterAttribute::createNew);
    answer_info_options(argc, argv);

    QdQueryJobs* query = qdq_new_query();
    if (!QdNetProcess::theConfig) {
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                 MyName.data());
        dprintfx(1, "%s", ApiProcess::configErrorLine(MyName.data()).data());
    }
    if (ApiProcess::theApiProcess->startupStatus()->check() < 0) qdq_exit(1);
    OfficialHostname = ApiProcess::theApiProcess->hostName();

    if (QdConfig* c = QdNetProcess::theConfig) {
        LogDir = strdupx(c->cluster()->logDirectory().data());
        activeCM = trimmed_host(ReadCmRec(LogDir));
        if (!activeCM && !c->cluster()->centralManagers().empty())
            activeCM = strdupx(c->cluster()->centralManagers()[0].c_str());
    }

    QdqOptions o;
    qdq_parse_options(argc, argv, o);
    qdq_run_cycles(o, query);
}
