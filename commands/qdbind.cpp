// qdbind: binds job steps to a reservation, or unbinds them from theirs.
#include <cstdlib>

#include "ResCommand.h"
#include "api/JobApi.h"
#include "api/QdApi.h"
#include "api/ReservationApi.h"
#include "model/ReservationId.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

static char cmdName[] = "qdbind";
static string MyName = cmdName;

static void usage_text(const char* name) {
    dprintfx(0x83, 1, 41, "Usage: %1$s", name);
    dprintfx(0x83, 1, 44, " {");
    dprintfx(0x83, 1, 48, " -?");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 46, " -H");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 49, " -v");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 65, " -q");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 89, " -m");
    dprintfx(0x83, 1, 100, " binding_method");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 44, " {");
    dprintfx(0x83, 1, 92, " -r");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 97, " -R");
    dprintfx(0x83, 42, 1, " reservation_id");
    dprintfx(0x83, 1, 45, " }");
    dprintfx(0x83, 1, 104, " jobsteplist");
    dprintfx(0x83, 1, 45, " }");
    dprintfx(1, "\n");
}

static void help_text(const char* name) {
    usage_text(name);
    dprintfx(1, "\n");
    dprintfx(0x83, 1, 61, "Options:");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 63, " -?  Provides a short usage message.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 62, " -H  Provides extended help information.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 119,
             " -v  Produces the name of the command, release number, service level,\n     service "
             "level date, and lowest level of the operating system to\n     run this release.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 66,
             " -q  Specifies quiet mode: print no messages other than error messages.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 72, " -m  Specifies binding method: soft or firm.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 92, " -r");
    dprintfx(0x83, 46, 3,
             "  Specifies unbind operation. The job steps are unbound from the\n     reservation "
             "they are bound to or request to bind to.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 97, " -R");
    dprintfx(0x83, 42, 1, " reservation_id");
    dprintfx(1, "\n");
    dprintfx(0x83, 46, 7,
             "     Specifies the reservation to which the job steps are bound, in the\n     "
             "format [host.]rid[.r[.oid]], where:");
    dprintfx(1, "\n");
    dprintfx(0x83, 42, 19,
             "     host - Is the name of the schedd machine to which the reservation\n           "
             " was submitted. The default is the local machine.\n     rid  - Is the ID assigned "
             "to the reservation when it was created.\n            A reservation ID is "
             "required.\n     r    - Indicates that this is a reservation ID. Optional.\n     "
             "oid  - Is the occurrence of a recurring reservation. Optional.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 104, " jobsteplist");
    dprintfx(1, "\n");
    dprintfx(0x83, 46, 5,
             "     A blank-delimited list of job steps, each in the form\n     "
             "[host.]jobid[.stepid], where:");
    dprintfx(1, "\n");
    dprintfx(0x83, 42, 7,
             "     host   - Is the machine the job was submitted to. The default is the\n"
             "              local machine.\n"
             "     jobid  - Is the number of the job. It is required.\n"
             "     stepid - Is the number of the step. Optional.");
    dprintfx(1, "\n");
    dprintfx(0x83, 46, 6, "     Without stepid, all steps of the job are bound or unbound.");
    dprintfx(1, "\n\n");
}

static ResRun run(MyName, usage_text, help_text);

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

int main(int argc, char** argv) {
    run.start(argc, argv);

    bool quiet = false, unbind = false, by_id = false;
    char* method_text = nullptr;
    int method = 0;
    char** steps = nullptr;
    int step_count = 0;
    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "qm:rR:", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    for (char c; opt.next(&c) != -1;) {
        switch (c) {
        case 'q':
            quiet = true;
            break;
        case 'm': {
            const char* v = opt.value();
            // -m with no value is passed over.
            if (!v) break;
            std::free(method_text);
            method_text = strdupx(v);
            method = binding_word(method_text);
            if (method < 0) {
                std::free(method_text);
                msg_binding(cmdName);
                run.usage(1);
            }
            break;
        }
        case 'r':
            unbind = true;
            break;
        case 'R':
            by_id = true;
            reservation = opt.value();
            if (!reservation) {
                dprintfx(0x83, 47, 2,
                         "%1$s: 2512-881 The ID of an existing reservation must be provided when "
                         "binding job steps to a reservation.\n",
                         cmdName);
                run.usage(1);
            }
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
            release_words(steps);
            step_count = option_words(opt, steps);
            break;
        default:
            run.usage(1);
        }
    }
    if (unbind == by_id) run.usage(1);
    if (!steps || step_count < 1 || !steps[0]) {
        dprintfx(0x83, 47, 1,
                 "%1$s: 2512-880 A list of job steps must be specified when binding to or "
                 "unbinding from a reservation.\n",
                 cmdName);
        run.usage(1);
    }

    QdBindParam record{steps, unbind ? nullptr : const_cast<char*>(reservation), unbind ? 1 : 0,
                       method};
    QdBindParam* recordPointer = &record;
    QdError* error = nullptr;
    int rc = qd_bind(QD_API_VERSION, &error, &recordPointer);
    release_words(steps);
    std::free(method_text);
    run.report(rc, &error, "qd_bind()",
               quiet    ? nullptr
               : unbind ? unbound
                        : bound,
               unbind ? unbind_failed : bind_failed, "qdq");
}
