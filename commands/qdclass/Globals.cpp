/*
 * Holds the state shared across the command and the common way out, which drops both printers
 * before the process ends.
 */
#include <cstdlib>

#include "Qdclass.h"
#include "support/Printer.h"

const char* MyName = "qdclass";
char** Selected_Classes = nullptr;
int Verbose = 0;
int W_option = 0;
int Cmd_Debug = 0;
nl_catd catd = (nl_catd)-1;
Printer* null_printer = nullptr;
Printer* out_printer = nullptr;

Vector<string>* classes_with_maxvalue_limited_by_max_starters = nullptr;
Vector<string>* classes_with_freevalue_limited_by_max_starters = nullptr;
Vector<string>* classes_with_freevalue_limited_by_max_jobs = nullptr;

void qdclass_exit(int status) {
    // The default is unset first, so it does not refer to a printer released below.
    Printer::setDefPrinter(nullptr);
    for (Printer** p : {&null_printer, &out_printer}) {
        if (*p) (*p)->rel_ref();
        *p = nullptr;
    }
    catd = (nl_catd)-1;
    std::exit(status);
}
