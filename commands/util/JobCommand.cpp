/*
 * Carries a transaction command from its first word to its exit status. A run opens the printers,
 * checks the arguments and answers -?, -H and -v; it then builds its command object with
 * makeCommand, which ready and readyToFavor rely on, and sends its request. The ways out all lead
 * through finish, which releases what the run holds and exits. The free functions print the shared
 * messages and judge cluster values and administrator groups; the group is shared through
 * security_group, so the check has to come before the refusal that names it.
 */
#include "JobCommand.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "Selection.h"
#include "api/CmdParms.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/QdGetOpt.h"
#include "support/Version.h"

JobCommandRun::JobCommandRun(string& name, Text usage, Text help)
    : name_(name), usage_(usage), help_(help) {}

void JobCommandRun::openPrinters() {
    // Library objects print nothing while they are built: /dev/null takes it.
    FILE* devnull = std::fopen("/dev/null", "a");
    null_ = new Printer(new PrinterToFile(devnull, nullptr, 1), 1);
    null_->catalog("quend.cat", name(), 0);
    null_->get_ref();
    out_ = new Printer(new PrinterToStdout, 1);
    out_->catalog("quend.cat", name(), 0);
    out_->get_ref();
    useStdout();
}

// Works at any stage of a run, because a command, parms or printer that was not made yet is still
// null. std::exit does not run the destructors of the callers' local objects, so what the run owns
// is released here by hand.
void JobCommandRun::finish(int status) {
    delete command_;
    command_ = nullptr;
    if (parms_) parms_->rel_ref("main");
    parms_ = nullptr;
    // The default printer is unset before the releases, so that it does not go on pointing at a
    // printer the run has given up.
    Printer::setDefPrinter(nullptr);
    if (null_) null_->rel_ref();
    if (out_) out_->rel_ref();
    null_ = out_ = nullptr;
    std::exit(status);
}

void JobCommandRun::usage(int status) {
    useStdout();
    usage_(name());
    finish(status);
}

void JobCommandRun::answerInfoOption(const char* word) {
    if (!word || word[0] != '-') return;
    // The cases need no break, since usage and finish do not return. A lone "-" has the terminator
    // as its second character and falls to default.
    switch (word[1]) {
    case '?':
        usage(0);
    case 'H':
        useStdout();
        help_(name());
        finish(0);
    case 'v':
        useStdout();
        print_version_line(name());
        finish(0);
    default:
        return;
    }
}

void JobCommandRun::checkArguments(int argc, char** argv, bool need_arguments) {
    if (arguments_not_ascii(argc, argv, name())) finish(1);
    if (argc < 2 && need_arguments) usage(1);
}

void JobCommandRun::startOnFirstWord(int argc, char** argv) {
    openPrinters();
    checkArguments(argc, argv);
    answerInfoOption(argv[1]);
}

void JobCommandRun::start(int argc, char** argv, bool need_arguments) {
    openPrinters();
    checkArguments(argc, argv, need_arguments);
    SimpleVector<string> words;
    // This parser goes over the whole line before the command reads its own options, so -v is
    // answered even when it comes after other words. Letters other than these three are passed
    // over here.
    QdGetOpt pre(argc, argv, "?Hv", ' ', words, 0, 1, 1);
    pre.check_valid_optlist();
    char c;
    while (pre.next(&c) != -1) {
        char word[3] = {'-', c, '\0'};
        if (c == '?' || c == 'H' || c == 'v') answerInfoOption(word);
    }
}

void JobCommandRun::ready() {
    OfficialHostname = command_->process()->hostName();
    init_params();
}

void JobCommandRun::readyToFavor() {
    // A missing configuration is only noted; the run goes on to favor_security_check, which then
    // works with a null cluster.
    if (!QdNetProcess::theConfig) msg_no_config(name());
    if (!favor_security_check(name())) finish(1);
    command_->verifyConfig();
    ready();
}

// quiet and unfavor are set to true or left alone, so the caller gives them their starting values.
void JobCommandRun::favorOptions(int argc, char** argv, bool& quiet, bool& unfavor,
                                 const std::function<void(QdGetOpt&)>& take) {
    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "qu", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    char c;
    while (opt.next(&c) != -1) {
        switch (c) {
        case 'q':
            quiet = true;
            break;
        case 'u':
            unfavor = true;
            break;
        // A run of words is reported as '@'. take gets the parser itself, so that it can fetch the
        // words, as takeIds does through JobIds::take.
        case '@':
            take(opt);
            break;
        default:
            usage(1);
        }
    }
}

// usage does not return, so remote_ is set only together with a checked name; from then on send
// addresses that cluster.
void JobCommandRun::takeCluster(const char* value) {
    if (check_cluster_value(name(), value)) usage(1);
    remote_ = true;
    cluster_ = value;
}

void JobCommandRun::takeIds(JobIds& ids, QdGetOpt& opt, bool selection) {
    if (selection) {
        msg_ids_with_selection(name());
        finish(1);
    }
    if (!ids.take(opt)) finish(1);
}

// A refusal is printed even when quiet: -1 with quiet gives refused alone, -1 without it gives
// refused and then not_sent, and 0 without it gives just not_sent, all with status 1.
void JobCommandRun::report(int result, bool quiet, Text sent, Text not_sent, Text refused) {
    if (result == 1) {
        if (!quiet) {
            useStdout();
            sent(name());
        }
        finish(0);
    }
    if (result == -1 && refused) refused(name());
    if (!quiet) {
        useStdout();
        not_sent(name());
    }
    finish(1);
}

void msg_no_config(const char* name) {
    dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", name);
    dprintfx(1, "%s", ApiProcess::configErrorLine(name).data());
}

void msg_request_sent(const char* name) {
    dprintfx(0x83, 1, 73, "%1$s: request has been sent to Quendar.\n", name);
}

void msg_request_not_sent(const char* name) {
    dprintfx(0x83, 1, 74, "%1$s: request has not been sent to Quendar.\n", name);
}

void msg_not_administrator(const char* name) {
    dprintfx(0x83, 1, 18,
             "%1$s: 2512-025 Only the Quendar administrator is permitted to issue this command.\n",
             name);
}

void msg_not_authorized(const char* name) {
    dprintfx(0x83, 1, 38,
             "%1$s: You are not authorized to issue this command. Only the owner of the job or "
             "the Quendar administrator may issue the %2$s command.\n",
             name, name);
}

void msg_cluster_missing(const char* name) {
    dprintfx(0x83, 5, 6, "%1$s: 2512-284 The cluster must be provided for -X for this command.\n",
             name);
}

void msg_reserved_cluster(const char* name, const char* value) {
    dprintfx(0x83, 1, 136,
             "%1$s: The reserved word \"%2$s\" is not a valid value for -X for this command.\n",
             name, value);
}

void msg_ids_with_selection(const char* name) {
    dprintfx(0x83, 1, 13,
             "%1$s: 2512-019 Job ids must not be specified when host or user names are also "
             "specified.\n",
             name);
}

void msg_no_selection(const char* name, long flags) {
    // One catalogue entry; qdcancel prints it with 0x81, qdhold with 0x83.
    if (flags == 0x81)
        dprintfx(0x81, 5, 4, "%1$s: 2512-282 A userlist, hostlist or joblist must be specified.\n",
                 name);
    else
        dprintfx(0x83, 5, 4, "%1$s: 2512-282 A userlist, hostlist or joblist must be specified.\n",
                 name);
}

void msg_no_password_entry(const char* name, int uid) {
    dprintfx(0x83, 12, 5, "%1$s: 2512-230 Can not find password entry for user %2$d\n", name, uid);
}

void msg_keyword_must_be_set(const char* name, const char* mechanism, const char* keyword) {
    dprintfx(0x83, 8, 34,
             "%1$s: 2512-191 %2$s is enabled for this Quendar cluster. The %3$s keyword of the "
             "configuration file must be assigned a value.\n",
             name, mechanism, keyword);
}

void msg_group_only(const char* name, const char* mechanism, const char* kind, const char* group) {
    dprintfx(0x83, 8, 35,
             "%1$s: 2512-193 %2$s is enabled for this Quendar cluster. Only members of the %3$s "
             "group %4$s are permitted to issue this command.\n",
             name, mechanism, kind, group);
}

int check_cluster_value(const char* name, const char* value) {
    // A word that begins with '-' is the next option, not a cluster.
    if (!value || value[0] == '-') {
        msg_cluster_missing(name);
        return -1;
    }
    if (!std::strcmp(value, "all") || !std::strcmp(value, "any")) {
        msg_reserved_cluster(name, value);
        return -1;
    }
    return 0;
}

// With dce set and dce_flag 1 the DCE branch decides alone, and ZEKAR is not looked at. When 0 is
// returned group is left as it came in, so it is empty only if the caller's string was.
int security_admin_group(const char* name, const QdSecuritySettings& sec, bool dce, string& group) {
    if (dce && sec.dce_flag == 1) {
        // The keyword serves the message alone; the group is read from dce_admin_group in both
        // cases.
        const char* keyword =
            !strcasecmp(sec.mechanism.data(), "DCE") ? "SEC_ADMIN_GROUP" : "DCE_ADMIN_GROUP";
        group = sec.dce_admin_group;
        if (group.empty()) {
            msg_keyword_must_be_set(name, "DCE", keyword);
            return -1;
        }
        return 1;
    }
    if (!strcasecmp(sec.mechanism.data(), "ZEKAR")) {
        group = sec.sec_admin_group;
        if (group.empty()) {
            msg_keyword_must_be_set(name, "ZEKAR", "SEC_ADMIN_GROUP");
            return -1;
        }
        return 1;
    }
    return 0;
}

// Built on the first call and kept for the process, so that favor_security_check can fill it and
// msg_group_refusal can read it later.
string& security_group() {
    static string group;
    return group;
}

void msg_group_refusal(const char* name) {
    msg_group_only(name, "ZEKAR", "UNIX", security_group().data());
}

bool favor_security_check(const char* name) {
    QdConfig* config = QdNetProcess::theConfig;
    QdSecuritySettings sec = QdSecuritySettings::of(config ? config->cluster() : nullptr);
    // dce is false, so the DCE flag plays no part and a mechanism other than ZEKAR gives 0, which
    // leads to the administrator test. A result of 1 passes without that test, and -1 has already
    // printed its message.
    int r = security_admin_group(name, sec, false, security_group());
    if (r < 0) return false;
    if (r == 0 && !user_is_qd_administrator(ApiProcess::theApiProcess)) {
        msg_not_administrator(name);
        return false;
    }
    return true;
}
