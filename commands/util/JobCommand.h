#ifndef QD_JOBCOMMAND_H
#define QD_JOBCOMMAND_H

#include <functional>

#include "api/CommandObjects.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/String.h"

class CmdParms;
struct QdSecuritySettings;
class JobIds;
class QdGetOpt;

// The skeleton of the transaction commands (qdcancel, qdhold, qdprio,
// qdfavorjob, qdfavoruser): their printers, the start of a run, the messages
// they share and the end of a run. Messages name the command by the text
// that name refers to at the time they are printed.
class JobCommandRun {
  public:
    typedef void (*Text)(const char* name);

    JobCommandRun(string& name, Text usage, Text help);
    JobCommandRun(const JobCommandRun&) = delete;
    JobCommandRun& operator=(const JobCommandRun&) = delete;

    const char* name() const { return name_.data(); }

    // A printer on /dev/null and one on standard output, the latter made the
    // default printer.
    void openPrinters();
    void useStdout() { Printer::setDefPrinter(out_); }
    void useNull() { Printer::setDefPrinter(null_); }

    // The ASCII check (2512-297, status 1), then the short usage with status
    // 1 when there are no arguments and need_arguments is set.
    void checkArguments(int argc, char** argv, bool need_arguments = true);
    // The start every transaction command makes: the printers, the ASCII
    // check, the short usage when there are no arguments (unless
    // need_arguments is false), and -?, -H or -v, the first of them
    // deciding, anywhere on the command line.
    void start(int argc, char** argv, bool need_arguments = true);
    // The same start, with only the first word looked at for -?, -H or -v.
    void startOnFirstWord(int argc, char** argv);
    // Acts on -?, -H or -v in word (the second character decides); returns
    // only when it is none of them.
    void answerInfoOption(const char* word);

    // Builds the command object under the /dev/null printer; a QdError
    // thrown meanwhile is explained and ends the run.
    template <class C> C* makeCommand() {
        useNull();
        C* c = nullptr;
        try {
            c = new C(string(name()));
        } catch (QdError* e) {
            useStdout();
            e->explain(1);
            finish(1);
        }
        useStdout();
        command_ = c;
        return c;
    }

    // What every command does once its own checks on the command object are
    // made: the official host name, then the parameters.
    void ready();
    // The favor commands' start after the command object: the configuration
    // note, the favor security check (status 1 when refused), the
    // configuration check, then ready.
    void readyToFavor();
    // The favor commands' options: -q (quiet), -u (unfavor) and each run of
    // words handed to take; any other letter ends with the usage.
    void favorOptions(int argc, char** argv, bool& quiet, bool& unfavor,
                      const std::function<void(QdGetOpt&)>& take);

    // -X value: checked (the usage with status 1 when unusable), then the
    // cluster the run addresses.
    void takeCluster(const char* value);
    bool remote() const { return remote_; }
    string& cluster() { return cluster_; }
    // A run of job identifiers; after a user or host list (selection) it is
    // 2512-019 and status 1, as is a word GetProcs refused.
    void takeIds(JobIds& ids, QdGetOpt& opt, bool selection);

    // Made with a reference taken by "main", as every command's parms are;
    // released by finish, as the command object is.
    template <class P> P* newParms() {
        P* p = new P;
        p->get_ref("main");
        parms_ = p;
        return p;
    }
    // Sent to the cluster of -X, else to the central manager, then reported;
    // a refusal from the central manager reported by refused, from a remote
    // cluster by remote_refused.
    template <class C, class P>
    [[noreturn]] void send(C* cmd, P* parms, bool quiet, Text sent, Text not_sent, Text refused,
                           Text remote_refused) {
        if (remote_)
            report(cmd->sendRemoteCommand(parms, cluster_), quiet, sent, not_sent, remote_refused);
        report(cmd->sendTransaction(parms, QD_CENTRAL_MANAGER, nullptr), quiet, sent, not_sent,
               refused);
    }
    template <class C, class P>
    [[noreturn]] void send(C* cmd, P* parms, bool quiet, Text sent, Text not_sent, Text refused) {
        send(cmd, parms, quiet, sent, not_sent, refused, refused);
    }

    // The default printer set to none, both printers released, exit.
    [[noreturn]] void finish(int status);
    [[noreturn]] void usage(int status);

    // The last part of every run: result 1 is reported by sent (unless
    // quiet) and ends with status 0; -1 first calls refused (when given);
    // every other result is reported by not_sent (unless quiet) and ends
    // with status 1.
    [[noreturn]] void report(int result, bool quiet, Text sent, Text not_sent, Text refused);

  private:
    string& name_;
    Text usage_, help_;
    Printer* null_ = nullptr;
    QdJobCommand* command_ = nullptr; // released by finish
    CmdParms* parms_ = nullptr;       // released by finish
    Printer* out_ = nullptr;
    bool remote_ = false;
    string cluster_;
};

// Messages that several commands print, one call site each.
void msg_no_config(const char* name);
// The public-API commands' report of a request.
void msg_request_sent(const char* name);
void msg_request_not_sent(const char* name);
void msg_not_administrator(const char* name);
void msg_not_authorized(const char* name);
void msg_cluster_missing(const char* name);
void msg_reserved_cluster(const char* name, const char* value);
void msg_ids_with_selection(const char* name);
void msg_no_selection(const char* name, long flags);
void msg_no_password_entry(const char* name, int uid);
void msg_keyword_must_be_set(const char* name, const char* mechanism, const char* keyword);
void msg_group_only(const char* name, const char* mechanism, const char* kind, const char* group);

// The -X value check of the commands that address other clusters: 0 for a
// usable name; else 2512-284 (no value, or the next option) or the
// reserved-word text has been printed and the caller ends with the usage.
int check_cluster_value(const char* name, const char* value);

// The administrator group that a security mechanism asks for. With dce set
// the DCE flag is looked at first (qdhold). Returns 0 when no mechanism
// applies (group stays empty), 1 with the group, -1 after 2512-191 for an
// unset group.
int security_admin_group(const char* name, const QdSecuritySettings& sec, bool dce, string& group);
// The administrator group the security check of a run found (empty when
// none), and the refusal that names it: 2512-193 with "ZEKAR" and "UNIX".
string& security_group();
void msg_group_refusal(const char* name);
// The check of the favor commands, before their options: under ZEKAR the
// administrator group must be set (the central manager decides who may
// favor); under every other mechanism only an administrator passes. false
// after the refusal has been printed.
bool favor_security_check(const char* name);

#endif
