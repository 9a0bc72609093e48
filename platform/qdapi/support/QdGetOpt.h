#ifndef QD_QDGETOPT_H
#define QD_QDGETOPT_H

#include "support/String.h"
#include "support/Vector.h"

// The option parser of the commands. In the option string a bare letter is a
// flag; "x:" takes one value; "x^" the following words up to one beginning
// with '-'; "x#" the same, but the first word may begin with '+' or '-';
// "x!%" the following words that begin with '%'.
class QdGetOpt {
  public:
    QdGetOpt(int argc, char** argv, const char* options, char separator,
             SimpleVector<string>& words, int first = 0, int skip_name = 1, int bare = 1);
    QdGetOpt(const QdGetOpt&) = delete;
    QdGetOpt& operator=(const QdGetOpt&) = delete;
    ~QdGetOpt();

    // 0 when the option string is well formed.
    int check_valid_optlist();
    // The next option letter (also stored in *letter), '@' for a word that is
    // no option, -1 at the end. An unknown letter is returned as it is.
    int next(char* letter);

    const char* value() const { return value_; }
    // The words of a list option: a NULL-terminated array that the caller
    // releases with freelist, or NULL when the option had none.
    char** list();
    int listsize() const { return list_size_; }
    static void freelist(char*** list);

  private:
    enum Kind { NONE = 0, FLAG, VALUE, LIST, SIGNED_LIST, PERCENT_LIST };
    Kind kind(char c) const;
    void take_list(Kind k, const char* attached);

    int argc_;
    char** argv_;
    string options_;
    SimpleVector<string>& words_; // the words that were no option
    int index_;                   // next word
    const char* group_ = nullptr; // rest of a group of flags ("-lW")
    const char* value_ = nullptr;
    char** list_ = nullptr;
    int list_size_ = 0;
    int bare_;
};

#endif
