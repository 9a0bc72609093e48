#include "ResHelp.h"

#include "support/Dprintf.h"

void usage_yes_no() {
    dprintfx(0x83, 1, 44, " {");
    dprintfx(0x83, 1, 113, " yes");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 114, " no");
    dprintfx(0x83, 1, 45, " }");
}

void usage_selection() {
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 94, " -u");
    dprintfx(0x83, 1, 106, " userlist");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 85, " -g");
    dprintfx(0x83, 1, 107, " grouplist");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 86, " -h");
    dprintfx(0x83, 1, 112, " all");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 86, " -h");
    dprintfx(0x83, 1, 105, " hostlist");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 42, 13, " -B");
    dprintfx(0x83, 1, 112, " all");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 42, 13, " -B");
    dprintfx(0x83, 42, 14, " base_partition_list");
    dprintfx(0x83, 1, 43, " ]");
}

void help_cs_cnodes() {
    dprintfx(0x83, 42, 15, " -c");
    dprintfx(0x83, 42, 16, " number_of_cs_cnodes");
    dprintfx(1, "\n");
    dprintfx(0x83, 44, 14,
             "     Reserves at least the requested number of Core Span compute nodes,\n     as "
             "close to it as possible, with no promise on the shape.");
    dprintfx(1, "\n\n");
}

void help_binding_method() {
    dprintfx(0x83, 1, 90, " -m");
    dprintfx(0x83, 1, 111, " binding_method");
    dprintfx(1, "\n");
    dprintfx(0x83, 44, 18,
             "     firm binds job steps firmly by default and allows soft binding;\n     soft "
             "binds softly by default and allows firm binding. The default\n     is firm.");
    dprintfx(1, "\n\n");
}

void help_expiration() {
    dprintfx(0x83, 1, 83, " -e");
    dprintfx(0x83, 1, 100, " expiration");
    dprintfx(1, "\n");
    dprintfx(0x83, 44, 19,
             "     Specifies when a recurring reservation expires, in the format\n     "
             "[mm/dd[/[cc]yy] ]HH:MM.");
    dprintfx(1, "\n\n");
}

void help_time_out() {
    dprintfx(0x83, 44, 13,
             "     The command may time out while it waits for the central manager\n     although "
             "the request still succeeds; qdqres shows whether it was\n     granted.");
    dprintfx(1, "\n\n");
}

void help_reservation_id() {
    dprintfx(0x83, 42, 19,
             "     host - Is the name of the schedd machine to which the reservation\n           "
             " was submitted. The default is the local machine.\n     rid  - Is the ID assigned "
             "to the reservation when it was created.\n            A reservation ID is "
             "required.\n     r    - Indicates that this is a reservation ID. Optional.");
    dprintfx(1, "\n\n");
}
