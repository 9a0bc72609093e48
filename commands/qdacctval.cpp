// qdacctval: answers by its exit status whether an account is allowed.
// Word 3 is the account, words 4 and later the accounts allowed.
#include <cstdlib>
#include <cstring>

#include "support/Nls.h"
#include "support/Printer.h"
#include "support/Version.h"

static char cmdName[] = "qdacctval";

int main(int argc, char** argv) {
    Printer* out = new Printer(new PrinterToStdout, 1);
    out->catalog("quend.cat", cmdName, 0);
    out->get_ref();

    // Only a lone "-v..." asks for the version: an account named "-vx" is
    // an account like any other.
    if (argc == 2 && std::strncmp(argv[1], "-v", 2) == 0) {
        Printer::setDefPrinter(out);
        print_version_line(cmdName);
        Printer::setDefPrinter(nullptr);
        out->rel_ref();
        return 0;
    }
    int rc = -1;
    if (argc > 4)
        for (int i = 4; i < argc; i++)
            if (strcmpx(argv[3], argv[i]) == 0) {
                rc = 0;
                break;
            }
    out->rel_ref();
    std::exit(rc);
}
