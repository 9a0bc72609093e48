/*
 * Gives the reservation commands a common start, a common end and shared conversion of option
 * words. A run begins with start, which sets up the process object and ends the run on a failure,
 * and closes with report, which turns the result of a reservation call into a message and an exit
 * status. In between, option_words copies an option's words, time_words and count_word convert
 * them, and release_words frees them. The converters answer bad input with a negative value and
 * mostly leave it to the caller to pick one of the msg_ texts.
 */
#include "ResCommand.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "Lists.h"
#include "api/QdApi.h"
#include "api/ReservationApi.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Atoi.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

// The steps build on each other: configuration and start-up status are looked at only after
// ApiProcess::create has returned, and the host name is taken only when both have passed.
void ResRun::start(int argc, char** argv) {
    run_.start(argc, argv, false);
    try {
        ApiProcess::create(1);
    } catch (QdError* e) {
        // The error is caught as a pointer that this handler must delete. finish comes last
        // because it does not return.
        e->explain(1);
        delete e;
        finish(1);
    }
    if (!QdNetProcess::theConfig) {
        msg_no_config(name());
        finish(1);
    }
    if (ApiProcess::theApiProcess->startupStatus()->check() < 0) finish(1);
    OfficialHostname = ApiProcess::theApiProcess->hostName();
}

void ResRun::usage(int status) {
    if (status != 2) run_.usage(status);
    useStdout();
    usage_(name());
}

void ResRun::report(int result, QdError** err, const char* call, void (*success)(), Failure failure,
                    const char* check) {
    if (result == QD_RES_OK) {
        if (success) success();
    } else {
        qd_error(err, 1);
        // This result gets its own text because the request may still have been granted; the
        // failure printer would report it as refused.
        if (result == QD_RES_NO_ANSWER)
            dprintfx(0x83, 45, 29,
                     "%1$s: 2512-874 %2$s returns %3$s. Please use %4$s to check whether the "
                     "request has been granted.\n",
                     name(), call, reservation_rc(result), check);
        else
            failure(name(), reservation_rc(result));
    }
    // Only a negative result gives exit status 1. A positive one has had its message printed above
    // but still ends with 0.
    finish(result < 0 ? 1 : 0);
}

void msg_start_time(const char* name) {
    dprintfx(0x83, 43, 30,
             "%1$s: 2512-846 Either the start time was not specified or the time format is not "
             "valid.\n"
             "     For a one-time reservation, the start time must be specified using the "
             "format:\n"
             "     [mm/dd[/[cc]yy] ]HH:MM.\n"
             "\n"
             "     For a recurring reservation, the start time must be specified\n"
             "     using the crontab format of 'minute hour day_of_month month day_of_week'.\n",
             name);
}

void msg_expiration(const char* name) {
    dprintfx(0x83, 51, 5,
             "%1$s: 2512-776 Either the expiration time was not specified or the time format is "
             "not valid.\n"
             "     The time should be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n",
             name);
}

void msg_argument_missing(const char* name, const char* option) {
    dprintfx(0x83, 43, 27,
             "%1$s: 2512-872 The argument for the %2$s option is missing or missing "
             "a blank.\n",
             name, option);
}

void msg_not_compatible_with(const char* name, const char* option, const char* others) {
    dprintfx(0x83, 1, 31,
             "%1$s: 2512-039 The %2$s option is not compatible with any of the following "
             "options: %3$s.\n",
             name, option, others);
}

// The word in what is passed twice because the text names it at %2$s and %3$s. With hostlist, -h
// and article set it reads: No hostlist was specified. A hostlist is required with the -h option.
void msg_no_value(const char* name, const char* what, const char* option, bool article) {
    if (article)
        dprintfx(0x83, 43, 3,
                 "%1$s: 2512-848 No %2$s was specified. A %3$s is required with the "
                 "%4$s option.\n",
                 name, what, what, option);
    else
        dprintfx(0x83, 43, 3,
                 "%1$s: 2512-848 No %2$s was specified. %3$s is required with the "
                 "%4$s option.\n",
                 name, what, what, option);
}

void msg_host_list_missing(const char* name) {
    dprintfx(0x83, 14, 317,
             "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h "
             "option.\n",
             name);
}

void msg_host_errors(const char* name) {
    dprintfx(0x83, 14, 322,
             "%1$s: 2512-262 Encountered one or more errors while processing the list of host "
             "names.\n",
             name);
}

void msg_user_errors(const char* name) {
    dprintfx(0x83, 14, 323,
             "%1$s: 2512-263 Encountered one or more errors while processing the list of user "
             "names.\n",
             name);
}

void msg_group_errors(const char* name) {
    dprintfx(0x83, 43, 4,
             "%1$s: 2512-849 Encountered one or more errors while processing the list of group "
             "names.\n",
             name);
}

void msg_binding(const char* name) {
    dprintfx(0x83, 51, 4, "%1$s: 2512-895 The binding method must be soft or firm.\n", name);
}

// Takes two words because a date and a time are separated by a blank: 01/02 and 10:30 give 01/02
// 10:30. On -1 out is left as it was.
int time_words(char** words, int count, string& out) {
    if (!words || count < 1 || count > 2) return -1;
    std::string t = words[0];
    if (count == 2) t += std::string(" ") + words[1];
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    // Words made of blanks only give an empty out with result 0, so a caller that needs a time has
    // to test out as well.
    out = b == std::string::npos ? "" : t.substr(b, e - b + 1).c_str();
    return 0;
}

int count_word(const char* name, const char* option, char** words, int count, int& value) {
    if (!words || count < 1) {
        msg_argument_missing(name, option);
        return -1;
    }
    // Unlike -1, this result prints nothing, so the caller chooses the message. value is set only
    // when 0 is returned.
    if (count > 1 || !isint(words[0])) return -2;
    value = atoix(words[0]);
    return 0;
}

// NULL gives -1 like an unknown word, so 0 is a real "no" and must not be tested as failure.
int yes_no(const char* word) {
    if (word && !strcasecmp(word, "yes")) return 1;
    if (word && !strcasecmp(word, "no")) return 0;
    return -1;
}

int binding_word(const char* word) {
    if (word && !strcasecmp(word, "firm")) return 4;
    if (word && !strcasecmp(word, "soft")) return 8;
    return -1;
}

int option_words(QdGetOpt& opt, char**& out) {
    out = nullptr;
    char** list = opt.list();
    if (!list) return -1;
    // GetStrings2 may move the pointer it is given, so it gets a copy and list still points to the
    // start for freelist.
    char** cursor = list;
    int n = 0;
    out = GetStrings2(&cursor, &n);
    QdGetOpt::freelist(&list);
    // A caller can thus see NULL with count 0; time_words and count_word both treat that as no
    // word.
    if (!out) return 0;
    return n;
}

// The array from option_words belongs to the caller, who hands it back here once its words are no
// longer used.
void release_words(char**& words) {
    QdGetOpt::freelist(&words);
}
