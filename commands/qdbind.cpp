// qdbind: binds job steps to a reservation, or unbinds them from theirs.
#include <cstdlib>

#include "HelpOptions.h"
#include "ResCommand.h"
#include "api/JobApi.h"
#include "api/QdApi.h"
#include "api/ReservationApi.h"
#include "model/ReservationId.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

// Builds one bind record from the command line and submits it with a single qd_bind call. The
// static run object handles start-up, usage errors and the final report, while parse_options fills
// a BindOptions and the global reservation. The direction is fixed by requiring either -r or -R,
// and main uses it to fill the record and to choose the messages for success and failure. The step
// words and the method text belong to BindOptions and are released by main after the call.
static char cmdName[] = "qdbind";
static string MyName = cmdName;

// Only the first piece has a placeholder for the command name. Read in order, the pieces show -q
// and -m as optional, a choice between -r and -R, and then the job steps.
static const HelpPiece USAGE[] = {
    {1, 41, "Usage: %1$s"}, {1, 44, " {"},
    {1, 48, " -?"},         {1, 47, " |"},
    {1, 46, " -H"},         {1, 47, " |"},
    {1, 49, " -v"},         {1, 47, " |"},
    {1, 42, " ["},          {1, 65, " -q"},
    {1, 43, " ]"},          {1, 42, " ["},
    {1, 89, " -m"},         {1, 100, " binding_method"},
    {1, 43, " ]"},          {1, 44, " {"},
    {1, 92, " -r"},         {1, 47, " |"},
    {1, 97, " -R"},         {42, 1, " reservation_id"},
    {1, 45, " }"},          {1, 104, " jobsteplist"},
    {1, 45, " }"},          {0, 0, "\n"},
};

static void usage_text(const char* name) {
    print_help(name, USAGE);
}

static const HelpPiece HELP[] = {
    {0, 0, "\n"},
    {1, 61, "Options:"},
    {0, 0, "\n\n"},
    {1, 63, " -?  Provides a short usage message."},
    {0, 0, "\n\n"},
    {1, 62, " -H  Provides extended help information."},
    {0, 0, "\n\n"},
    {1, 119,
     " -v  Produces the name of the command, release number, service level,\n     service "
     "level date, and lowest level of the operating system to\n     run this release."},
    {0, 0, "\n\n"},
    {1, 66, " -q  Specifies quiet mode: print no messages other than error messages."},
    {0, 0, "\n\n"},
    {1, 72, " -m  Specifies binding method: soft or firm."},
    {0, 0, "\n\n"},
    {1, 92, " -r"},
    {46, 3,
     "  Specifies unbind operation. The job steps are unbound from the\n     reservation "
     "they are bound to or request to bind to."},
    {0, 0, "\n\n"},
    {1, 97, " -R"},
    {42, 1, " reservation_id"},
    {0, 0, "\n"},
    {46, 7,
     "     Specifies the reservation to which the job steps are bound, in the\n     "
     "format [host.]rid[.r[.oid]], where:"},
    {0, 0, "\n"},
    {42, 19,
     "     host - Is the name of the schedd machine to which the reservation\n           "
     " was submitted. The default is the local machine.\n     rid  - Is the ID assigned "
     "to the reservation when it was created.\n            A reservation ID is "
     "required.\n     r    - Indicates that this is a reservation ID. Optional.\n     "
     "oid  - Is the occurrence of a recurring reservation. Optional."},
    {0, 0, "\n\n"},
    {1, 104, " jobsteplist"},
    {0, 0, "\n"},
    {46, 5,
     "     A blank-delimited list of job steps, each in the form\n     "
     "[host.]jobid[.stepid], where:"},
    {0, 0, "\n"},
    {42, 7,
     "     host   - Is the machine the job was submitted to. The default is the\n"
     "              local machine.\n"
     "     jobid  - Is the number of the job. It is required.\n"
     "     stepid - Is the number of the step. Optional."},
    {0, 0, "\n"},
    {46, 6, "     Without stepid, all steps of the job are bound or unbound."},
    {0, 0, "\n\n"},
};

// The options are explained below the same usage line that -? shows, so a change to USAGE appears
// in both.
static void help_text(const char* name) {
    usage_text(name);
    print_help(name, HELP);
}

// Static objects of one file are initialised in the order they are defined, so this must stay
// below MyName, which its constructor takes.
static ResRun run(MyName, usage_text, help_text);

// Set by -R and null otherwise. It is a global because bound takes no arguments and bind_failed
// only a name and a return code, yet both messages have to name the reservation.
static const char* reservation = nullptr;

static void bound() {
    dprintfx(0x83, 46, 1,
             "%1$s: Request to bind job steps to reservation %2$s has been sent to Quendar.\n",
             cmdName, reservation);
}

static void unbound() {
    dprintfx(0x83, 46, 2,
             "%1$s: Request to unbind job steps from their respective reservations has been sent "
             "to Quendar.\n",
             cmdName);
}

// The part common to both failures; each caller then adds a line saying what state the job steps
// were left in.
static void unable(const char* name, const char* rc) {
    dprintfx(0x83, 45, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n",
             name, "qd_bind()", rc);
}

static void bind_failed(const char* name, const char* rc) {
    unable(name, rc);
    dprintfx(0x83, 47, 3,
             "%1$s: 2512-882 Bind request failed. The job steps are not bound to reservation "
             "%2$s.\n",
             name, reservation);
}

static void unbind_failed(const char* name, const char* rc) {
    unable(name, rc);
    dprintfx(0x83, 47, 4,
             "%1$s: 2512-883 Unbind request failed. The job steps have not been unbound from "
             "their respective reservations.\n",
             name);
}

// What the command line of qdbind asks for (the reservation is the global
// that the messages name).
struct BindOptions {
    // unbind records -r and byId records -R; parse_options accepts the command line only when they
    // differ.
    bool quiet = false, unbind = false, byId = false;
    // An owned copy of the -m word, null without -m.
    char* methodText = nullptr;
    // The code binding_word gives for methodText; 0 is sent when -m is not used.
    int method = 0;
    // An owned word list, to be given back through release_words.
    char** steps = nullptr;
    int stepCount = 0;
};

// Reads the options in command-line order, then checks them together;
// usage errors end the command.
static void parse_options(int argc, char** argv, BindOptions& o) {
    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "qm:rR:", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    for (char c; opt.next(&c) != -1;) {
        switch (c) {
        case 'q':
            o.quiet = true;
            break;
        case 'm': {
            const char* v = opt.value();
            // -m with no value is passed over.
            if (!v) break;
            // A repeated -m replaces the earlier one, so the old copy is freed first; on the first
            // -m the pointer is null and free does nothing.
            std::free(o.methodText);
            o.methodText = strdupx(v);
            o.method = binding_word(o.methodText);
            if (o.method < 0) {
                // Freed here because the usage call ends the command and main never gets to its
                // own release.
                std::free(o.methodText);
                msg_binding(cmdName);
                run.usage(1);
            }
            break;
        }
        case 'r':
            o.unbind = true;
            break;
        case 'R':
            o.byId = true;
            reservation = opt.value();
            if (!reservation) {
                dprintfx(0x83, 47, 2,
                         "%1$s: 2512-881 The ID of an existing reservation must be provided when "
                         "binding job steps to a reservation.\n",
                         cmdName);
                run.usage(1);
            }
            // The form of the ID is checked while options are still being read, so a malformed one
            // is reported without a request being sent. The null test above has to come first.
            if (parseReservationIdType(reservation) == QD_RID_INVALID) {
                dprintfx(0x83, 47, 6,
                         "%1$s: 2512-885 The ID of an existing reservation to which job steps are "
                         "bound must be in the format [host.]rid[r[.oid]].\n",
                         cmdName);
                run.usage(1);
            }
            break;
        case '@':
            // A later run of operands replaces an earlier one.
            release_words(o.steps);
            o.stepCount = option_words(opt, o.steps);
            break;
        default:
            run.usage(1);
        }
    }
    // Equal flags mean that neither or both of -r and -R were given. For example, "-r -R 7" makes
    // both true and is refused, just as a line with neither is.
    if (o.unbind == o.byId) run.usage(1);
    // Tested from the outside in: the list, its count, then its first word, so a null list is
    // never indexed.
    if (!o.steps || o.stepCount < 1 || !o.steps[0]) {
        dprintfx(0x83, 47, 1,
                 "%1$s: 2512-880 A list of job steps must be specified when binding to or "
                 "unbinding from a reservation.\n",
                 cmdName);
        run.usage(1);
    }
}

int main(int argc, char** argv) {
    run.start(argc, argv);
    BindOptions o;
    parse_options(argc, argv, o);

    // Unbinding sends a null reservation, since the steps leave whichever one they are bound to.
    // The cast is needed because reservation points to const text and the record's field does not.
    QdBindParam record{o.steps, o.unbind ? nullptr : const_cast<char*>(reservation),
                       o.unbind ? 1 : 0, o.method};
    QdBindParam* recordPointer = &record;
    QdError* error = nullptr;
    int rc = qd_bind(QD_API_VERSION, &error, &recordPointer);
    // The record borrows these words, so they may be released only after qd_bind has returned. The
    // messages below use reservation and not the steps, so nothing released is read again.
    release_words(o.steps);
    std::free(o.methodText);
    // Quiet mode passes no success message, but the failure message is chosen regardless.
    run.report(rc, &error, "qd_bind()",
               o.quiet    ? nullptr
               : o.unbind ? unbound
                          : bound,
               o.unbind ? unbind_failed : bind_failed, "qdq");
}
