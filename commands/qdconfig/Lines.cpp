/*
 * Reads configuration files a line at a time and tests or lowers their text; the master file
 * rewrite takes lines from qd_getline and picks those to comment out with the two tests.
 */
#include <cctype>
#include <cstdlib>
#include <string>

#include "QdConfigCmd.h"

int ckcommentln(const char* line) {
    if (!line) return 0;
    while (*line == ' ' || *line == '\t')
        line++;
    return *line == '#';
}

int blankline(const char* line) {
    if (!line) return 1;
    for (; *line; line++)
        if (!std::isspace((unsigned char)*line)) return 0;
    return 1;
}

char* qd_getline(FILE* f) {
    std::string line;
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n')
        line += (char)c;
    // A last line without a newline still counts.
    if (c == EOF && line.empty()) return nullptr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    char* out = (char*)std::malloc(line.size() + 1);
    if (out) std::copy(line.c_str(), line.c_str() + line.size() + 1, out);
    return out;
}

void lower_case(char* text) {
    for (; text && *text; text++)
        *text = (char)std::tolower((unsigned char)*text);
}
