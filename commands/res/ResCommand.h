#ifndef QD_RESCOMMAND_H
#define QD_RESCOMMAND_H

#include "JobCommand.h"
#include "support/String.h"

class QdError;
class QdGetOpt;

// The frame of the reservation commands (qdqres, qdmkres, qdchres,
// qdrmres): their printers, start-up and end, built on the transaction
// commands' skeleton.
class ResRun {
  public:
    typedef JobCommandRun::Text Text;
    ResRun(string& name, Text usage, Text help) : run_(name, usage, help), usage_(usage) {}

    const char* name() const { return run_.name(); }
    // The printers, the ASCII check, -?, -H and -v, the process object,
    // the configuration and the start-up status; each failure ends the run.
    void start(int argc, char** argv);
    void useStdout() { run_.useStdout(); }
    // The short usage; status 2 returns, any other ends the run with it.
    void usage(int status);
    [[noreturn]] void finish(int status) { run_.finish(status); }

    // The end of a reservation call: result 0 prints success (when given);
    // otherwise qd_error, then 2512-874 for QD_RES_NO_ANSWER naming call
    // and the command that shows whether it was granted, else failure with
    // the result's name. Exit 1 for a negative result, else 0.
    typedef void (*Failure)(const char* name, const char* rc);
    [[noreturn]] void report(int result, QdError** err, const char* call, void (*success)(),
                             Failure failure, const char* check = "qdqres");

  private:
    JobCommandRun run_;
    Text usage_;
};

// Messages the reservation commands share.
void msg_start_time(const char* name);                                                  // 2512-846
void msg_expiration(const char* name);                                                  // 2512-776
void msg_argument_missing(const char* name, const char* option);                        // 2512-872
void msg_not_compatible_with(const char* name, const char* option, const char* others); // 2512-039
// 2512-848: "A %3$s is required" when article, else "%3$s is required".
void msg_no_value(const char* name, const char* what, const char* option, bool article);
void msg_host_list_missing(const char* name); // 2512-250
void msg_host_errors(const char* name);       // 2512-262
void msg_user_errors(const char* name);       // 2512-263
void msg_group_errors(const char* name);      // 2512-849
void msg_binding(const char* name);           // 2512-895

// The words of a list option copied with GetStrings2: NULL and -1 when the
// option had none; else the array (which may be empty) and its count.
int option_words(QdGetOpt& opt, char**& out);
void release_words(char**& words);

// The text of one or two time words: joined by one blank and stripped; -1
// for no word or more than two.
int time_words(char** words, int count, string& out);
// A count word: 0 with value set; -1 after 2512-872 for no word; -2 for a
// word that is no integer (or more than one word).
int count_word(const char* name, const char* option, char** words, int count, int& value);
// yes/no and firm/soft, any case: 1/0 and 4/8; -1 for another word.
int yes_no(const char* word);
int binding_word(const char* word);

#endif
