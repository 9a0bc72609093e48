/*
 * Prints passages of usage and extended help from fixed tables, so that their wording is the same
 * wherever they appear. Each table is a row of pieces, two numbers and a text, which its function
 * passes to print_help. The tables have no end marker, so they must reach print_help as arrays
 * whose size is still known. Usage passages contain no line break and can stand inside a longer
 * line, while help passages close with a blank line.
 */
#include "ResHelp.h"

#include "HelpOptions.h"

// Each piece brings its own leading blank, so this can follow an option name directly without
// running into it.
static const HelpPiece YES_NO[] = {
    {1, 44, " {"}, {1, 113, " yes"}, {1, 47, " |"}, {1, 114, " no"}, {1, 45, " }"},
};

void usage_yes_no() {
    print_help("", YES_NO);
}

// An option and its value are separate pieces, so an alternative has to repeat the option, as in
// -h all | -h hostlist.
static const HelpPiece SELECTION[] = {
    {1, 42, " ["},          {1, 94, " -u"},        {1, 106, " userlist"},
    {1, 43, " ]"},          {1, 42, " ["},         {1, 85, " -g"},
    {1, 107, " grouplist"}, {1, 43, " ]"},         {1, 42, " ["},
    {1, 86, " -h"},         {1, 112, " all"},      {1, 47, " |"},
    {1, 86, " -h"},         {1, 105, " hostlist"}, {1, 43, " ]"},
    {1, 42, " ["},          {42, 13, " -B"},       {1, 112, " all"},
    {1, 47, " |"},          {42, 13, " -B"},       {42, 14, " base_partition_list"},
    {1, 43, " ]"},
};

void usage_selection() {
    print_help("", SELECTION);
}

// The entry runs option, value name, line break, description, blank line; those for -m and -e
// follow the same order. Pieces numbered 0, 0 hold nothing but line breaks.
static const HelpPiece CS_CNODES[] = {
    {42, 15, " -c"},
    {42, 16, " number_of_cs_cnodes"},
    {0, 0, "\n"},
    {44, 14,
     "     Reserves at least the requested number of Core Span compute nodes,\n     as "
     "close to it as possible, with no promise on the shape."},
    {0, 0, "\n\n"},
};

void help_cs_cnodes() {
    print_help("", CS_CNODES);
}

// The default named here matches the long listing, where binding_text shows firm (by default) when
// no method is set.
static const HelpPiece BINDING_METHOD[] = {
    {1, 90, " -m"},
    {1, 111, " binding_method"},
    {0, 0, "\n"},
    {44, 18,
     "     firm binds job steps firmly by default and allows soft binding;\n     soft "
     "binds softly by default and allows firm binding. The default\n     is firm."},
    {0, 0, "\n\n"},
};

void help_binding_method() {
    print_help("", BINDING_METHOD);
}

static const HelpPiece EXPIRATION[] = {
    {1, 83, " -e"},
    {1, 100, " expiration"},
    {0, 0, "\n"},
    {44, 19,
     "     Specifies when a recurring reservation expires, in the format\n     "
     "[mm/dd[/[cc]yy] ]HH:MM."},
    {0, 0, "\n\n"},
};

void help_expiration() {
    print_help("", EXPIRATION);
}

// Describes the case for which ResRun::report prints 2512-874.
static const HelpPiece TIME_OUT[] = {
    {44, 13,
     "     The command may time out while it waits for the central manager\n     although "
     "the request still succeeds; qdqres shows whether it was\n     granted."},
    {0, 0, "\n\n"},
};

void help_time_out() {
    print_help("", TIME_OUT);
}

static const HelpPiece RESERVATION_ID[] = {
    {42, 19,
     "     host - Is the name of the schedd machine to which the reservation\n           "
     " was submitted. The default is the local machine.\n     rid  - Is the ID assigned "
     "to the reservation when it was created.\n            A reservation ID is "
     "required.\n     r    - Indicates that this is a reservation ID. Optional."},
    {0, 0, "\n\n"},
};

// The same with the occurrence of a recurring reservation.
static const HelpPiece RESERVATION_OCCURRENCE_ID[] = {
    {42, 19,
     "     host - Is the name of the schedd machine to which the reservation\n           "
     " was submitted. The default is the local machine.\n     rid  - Is the ID assigned "
     "to the reservation when it was created.\n            A reservation ID is "
     "required.\n     r    - Indicates that this is a reservation ID. Optional.\n     "
     "oid  - Is the occurrence of a recurring reservation. Optional."},
    {0, 0, "\n\n"},
};

void help_reservation_id(bool occurrence) {
    // Both tables have two pieces, so the conditional keeps the array type and with it the size.
    // With unequal numbers of pieces the result would decay to a plain pointer.
    print_help("", occurrence ? RESERVATION_OCCURRENCE_ID : RESERVATION_ID);
}
