#ifndef QD_SELECTION_H
#define QD_SELECTION_H

#include "support/ProcId.h"
#include "support/String.h"

class QdGetOpt;

// A word list of a command line (users, hosts): a NULL-terminated array of
// own copies, or absent.
class WordList {
  public:
    WordList() = default;
    WordList(const WordList&) = delete;
    WordList& operator=(const WordList&) = delete;
    ~WordList() { release(); }

    char** words() const { return words_; }
    bool present() const { return words_ != nullptr; }

    // The option's words through GetStrings, in place of the list so far.
    void takeStrings(QdGetOpt& opt);
    // The option's words through GetHosts(adjust); with typed, the same words
    // unadjusted go there as well.
    void takeHosts(QdGetOpt& opt, int adjust, WordList* typed);
    // The words of a run at a cursor, through GetStrings.
    void takeStrings(char*** cursor);
    // Takes over other's list (absent when other is), freeing its own.
    void replaceBy(WordList& other);
    // A list whose first entry is NULL counts as absent.
    void dropIfEmpty();
    // The list becomes the one word given.
    void setTo(const char* word);
    // The list becomes the login name of the real user; false after 2512-230
    // (the name is that of the command).
    bool setToLoginName(const char* name);
    void release();

  private:
    char** words_ = nullptr;
};

// The job identifiers of a command line; no identifiers is a single entry
// with job number 0.
class JobIds {
  public:
    JobIds();
    JobIds(const JobIds&) = delete;
    JobIds& operator=(const JobIds&) = delete;
    ~JobIds() { release(); }

    PROC_ID* ids() const { return ids_; }
    bool present() const { return ids_ && ids_[0].cluster != 0; }

    // The run of words the parser holds, through GetProcs, in place of the
    // identifiers so far. false when a word was refused (GetProcs printed
    // why); the parser's words are released either way.
    bool take(QdGetOpt& opt);
    // Every word from the cursor on.
    bool take(char*** cursor);

  private:
    void release();
    PROC_ID* ids_ = nullptr;
    PROC_ID none_{};
};

// The step and job lists that a command's parms take, made from identifiers.
struct StepJobLists {
    explicit StepJobLists(const JobIds& ids);
    char** steps = nullptr;
    char** jobs = nullptr;
};

// Whether the real user has a password entry; false after 2512-230.
bool check_password_entry(const char* name);

#endif
