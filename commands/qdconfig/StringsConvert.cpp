// The words of -c joined back into one text and cut into assignments at
// the blanks before a keyword, from the end of the text to its start.
#include <cstdlib>
#include <cstring>
#include <string>

#include "QdConfigCmd.h"
#include "support/Dprintf.h"

[[noreturn]] static void out_of_memory() {
    dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", qdconfig_name);
    std::exit(-1);
}

// Ends the command when memory runs out, so strings_convert can store the result unchecked.
static char* copy(const std::string& s) {
    char* p = strdup(s.c_str());
    if (!p) out_of_memory();
    return p;
}

char** strings_convert(char** words, char separator) {
    if (!words || !words[0]) return nullptr;
    std::string text;
    for (char** w = words; *w; w++)
        text += std::string(*w) + " ";
    if (text.empty()) return nullptr;

    const char* operators = separator == '=' ? "!=><" : "";
    // pending: a separator was passed and its keyword is still to come on the left. in_keyword:
    // inside that keyword. value_open: text was seen that has no separator yet.
    bool pending = false, in_keyword = false, value_open = false;
    for (long i = (long)text.size() - 1; i >= 0; i--) {
        char c = text[(size_t)i];
        if (c == ' ') {
            if (in_keyword) {
                // For "A=1 B=2 " this is the blank before B, giving the items "A=1" and "B=2 ",
                // the last with the joining blank.
                text[(size_t)i] = '\n';
                pending = in_keyword = false;
            }
        } else if (c == separator) {
            if (i == 0) return nullptr;
            // Keeps comparisons whole: "R=a>=1" is one item, as ">=" does not count as an
            // assignment.
            if (*operators && std::strchr(operators, text[(size_t)i - 1])) {
                if (pending) return nullptr;
                i--; // the operator belongs to the value as well
                pending = false;
                value_open = true;
            } else if (pending) {
                // "A=B=1" is cut here into "A" and "B=1"; in "A= =1" there is no keyword between
                // the separators, so it is refused.
                if (!in_keyword) return nullptr;
                text[(size_t)i] = '\n';
                in_keyword = false;
            } else {
                pending = true;
            }
        } else if (pending) {
            in_keyword = true;
            value_open = false;
        } else {
            value_open = true;
        }
    }
    // Text is left over with no keyword, such as "foo" in "foo A=1".
    if (value_open) return nullptr;

    size_t breaks = 0;
    for (char c : text)
        breaks += c == '\n';
    // One more piece than there are breaks, plus the NULL end.
    char** items = (char**)std::calloc(breaks + 2, sizeof(char*));
    if (!items) out_of_memory();
    size_t n = 0, start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            // Restores the separator that the cut replaced: "A" becomes "A=", an empty value.
            if (piece.find(separator) == std::string::npos) piece += separator;
            items[n++] = copy(piece);
        }
        start = end + 1;
    }
    return items;
}
