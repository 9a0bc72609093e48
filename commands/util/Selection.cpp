/*
 * Holds the words and job identifiers of a command line as owned copies, freed when they are
 * replaced or their holder is destroyed. The methods that read from a QdGetOpt fetch its list and
 * walk it with a second pointer, because freelist needs the start of the list and not the moved
 * cursor. Where a user name is needed without one being typed, the password entry of the real user
 * supplies it.
 */
#include "Selection.h"

#include <unistd.h>

#include <cstdlib>

#include "CmdUtil.h"
#include "JobCommand.h"
#include "Lists.h"
#include "core/Admin.h"
#include "support/Nls.h"
#include "support/QdData.h"
#include "support/QdGetOpt.h"

void WordList::release() {
    free_strings(words_);
    words_ = nullptr;
}

void WordList::takeStrings(char*** cursor) {
    release();
    words_ = GetStrings(cursor);
}

void WordList::takeStrings(QdGetOpt& opt) {
    char** list = opt.list();
    char** cursor = list;
    takeStrings(&cursor);
    QdGetOpt::freelist(&list);
}

void WordList::takeHosts(QdGetOpt& opt, int adjust, WordList* typed) {
    char** list = opt.list();
    char** cursor = list;
    release();
    words_ = GetHosts(&cursor, adjust);
    if (typed) {
        cursor = list;
        typed->release();
        typed->words_ = GetHosts(&cursor, 0);
    }
    QdGetOpt::freelist(&list);
}

void WordList::replaceBy(WordList& other) {
    release();
    words_ = other.words_;
    other.words_ = nullptr;
}

void WordList::dropIfEmpty() {
    if (words_ && !words_[0]) release();
}

// word must not point into this list, which is freed before the copy is made.
void WordList::setTo(const char* word) {
    release();
    words_ = (char**)std::calloc(2, sizeof(char*));
    if (!words_) OutOfMemory();
    words_[0] = strdupx(word);
}

static bool login_name(const char* name, string* out) {
    struct passwd pw;
    char* buf = nullptr;
    uid_t uid = getuid();
    bool found = getpwuid_qd(uid, &pw, &buf, 1024) == 0;
    // Copied before buf is freed, since the entry's strings may lie in it.
    if (found && out) *out = pw.pw_name;
    std::free(buf);
    if (!found) msg_no_password_entry(name, (int)uid);
    return found;
}

bool WordList::setToLoginName(const char* name) {
    string login;
    if (!login_name(name, &login)) return false;
    setTo(login.data());
    return true;
}

bool check_password_entry(const char* name) {
    return login_name(name, nullptr);
}

JobIds::JobIds() : ids_(&none_) {}

// none_ is part of the object and must not be freed. ids_ goes back to it, so ids() gives a
// terminated array even after a failed take.
void JobIds::release() {
    if (ids_ != &none_) {
        for (PROC_ID* p = ids_; p->cluster != 0; p++)
            std::free(p->from_host);
        std::free(ids_);
    }
    ids_ = &none_;
}

bool JobIds::take(char*** cursor) {
    release();
    PROC_ID* got = nullptr;
    if (!GetProcs(cursor, &got)) return false;
    ids_ = got;
    return true;
}

bool JobIds::take(QdGetOpt& opt) {
    char** list = opt.list();
    char** cursor = list;
    bool ok = take(&cursor);
    QdGetOpt::freelist(&list);
    return ok;
}

StepJobLists::StepJobLists(const JobIds& ids) {
    CreateSteplistJoblist(&steps, &jobs, ids.ids());
}
