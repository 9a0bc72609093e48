/*
 * Walks the argument vector one option at a time. Each call of next takes a letter from the
 * current group or the next word, looks up its kind in the option string and gathers its value or
 * list. The results last only until the following call, which frees a list that was not fetched
 * with list(). Words that are no option are also added to the caller's vector.
 */
#include "support/QdGetOpt.h"
#include "support/QdData.h"

#include <cstdlib>
#include <cstring>

QdGetOpt::QdGetOpt(int argc, char** argv, const char* options, char, SimpleVector<string>& words,
                   int first, int skip_name, int bare)
    : argc_(argc), argv_(argv), options_(options), words_(words),
      index_(first + (skip_name ? 1 : 0)), bare_(bare) {}

QdGetOpt::~QdGetOpt() {
    freelist(&list_);
}

QdGetOpt::Kind QdGetOpt::kind(char c) const {
    const char* o = options_.data();
    for (size_t i = 0; o[i]; i++) {
        // Skipped as a pair, so that '%' is never taken for an option letter.
        if (o[i] == '!' && o[i + 1] == '%') { // modifier of the letter before
            i++;
            continue;
        }
        if (o[i] == ':' || o[i] == '^' || o[i] == '#') continue;
        if (o[i] != c) continue;
        switch (o[i + 1]) {
        case ':':
            return VALUE;
        case '^':
            return LIST;
        case '#':
            return SIGNED_LIST;
        case '!':
            // A '!' without the '%' leaves the letter a plain flag.
            return o[i + 2] == '%' ? PERCENT_LIST : FLAG;
        default:
            return FLAG;
        }
    }
    return NONE;
}

int QdGetOpt::check_valid_optlist() {
    const char* o = options_.data();
    for (size_t i = 0; o[i]; i++) {
        char c = o[i];
        // A modifier cannot come first, as it has no letter to modify.
        if (c == ':' || c == '^' || c == '#') {
            if (i == 0) return -1;
        } else if (c == '!') {
            if (i == 0 || o[i + 1] != '%') return -1;
            // '@' is refused because next returns it for plain words.
            i++;
        } else if (c == '-' || c == '@') {
            return -1;
        }
    }
    return 0;
}

void QdGetOpt::freelist(char*** list) {
    if (!list) return;
    // next comes here with no list held as well, so free_strings has to accept NULL.
    free_strings(*list);
    *list = nullptr;
}

char** QdGetOpt::list() {
    char** l = list_;
    list_ = nullptr; // the caller owns it now
    return l;
}

void QdGetOpt::take_list(Kind k, const char* attached) {
    freelist(&list_);
    list_size_ = 0;
    int start = index_, end = index_;
    // Attached text counts as the first word, so after it even a SIGNED_LIST ends at a word with
    // '-'. Without it, "-5 -6" gives "-5" and stops at "-6".
    bool first = attached == nullptr;
    while (end < argc_ && argv_[end]) {
        const char* w = argv_[end];
        if (k == PERCENT_LIST) {
            if (w[0] != '%') break;
        } else if (w[0] == '-' && w[1] != '\0') {
            if (!(k == SIGNED_LIST && first)) break;
        }
        first = false;
        end++;
    }
    index_ = end;
    int n = end - start + (attached ? 1 : 0);
    if (n == 0) return;
    // The additional zeroed entry is the NULL that ends the list.
    list_ = (char**)std::calloc((size_t)n + 1, sizeof(char*));
    int i = 0;
    if (attached) list_[i++] = strdup(attached);
    for (int a = start; a < end; a++)
        list_[i++] = strdup(argv_[a]);
    list_size_ = n;
}

int QdGetOpt::next(char* letter) {
    value_ = nullptr;
    freelist(&list_);
    list_size_ = 0;
    char c;
    // For "-lW" with two flags, the first call returns 'l' and leaves group_ at "W", which the
    // second call returns before any new word is read.
    if (group_ && *group_) {
        c = *group_++;
    } else {
        group_ = nullptr;
        if (index_ >= argc_ || !argv_[index_]) return -1;
        const char* w = argv_[index_];
        if (w[0] != '-' || w[1] == '\0') { // words that are no option
            value_ = w;
            // Step past w first: it is handed over as the attached word and would otherwise be
            // collected twice. For "a b -l" one '@' covers both a and b, and value_ is a.
            index_++;
            take_list(LIST, w);
            for (int i = 0; i < list_size_; i++)
                words_.insert(string(list_[i]));
            if (letter) *letter = '@';
            return '@';
        }
        index_++;
        c = w[1];
        group_ = w + 2;
    }
    if (letter) *letter = c;
    Kind k = kind(c);
    if (k == NONE) { // what follows an unknown letter may be its value
        group_ = nullptr;
        return (unsigned char)c;
    }
    const char* attached = group_ && *group_ ? group_ : nullptr;
    if (k == VALUE) {
        if (attached)
            value_ = attached;
        else if (index_ < argc_ && argv_[index_])
            value_ = argv_[index_++];
        group_ = nullptr;
    } else if (k == LIST || k == SIGNED_LIST || k == PERCENT_LIST) {
        group_ = nullptr; // "-ualice bob": the attached text is the first word
        take_list(k, attached);
    }
    return (unsigned char)c;
}
