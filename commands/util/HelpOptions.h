#ifndef QD_HELPOPTIONS_H
#define QD_HELPOPTIONS_H

#include <cstddef>

// The wordings of the -v line (catalogue 1/119) that commands print in their
// extended help; the entry has more than one default text, so each command
// names its own.
enum class VersionWording {
    BuiltWith,      // "Outputs ... operating system used to build the command."
    LowestLevel,    // "Produces ... lowest level of the operating system ..."
    DisplaysLowest, // "Displays ... lowest level of the operating system ..."
};

// One piece of a usage or an extended help text: a catalogue message (set,
// number and default text; %1$s is the program's name) or, with set 0, plain
// text. A command's texts are tables of pieces (static const HelpPiece
// NAME[] = {...}), which nls/gencatalog.py reads.
struct HelpPiece {
    int set;
    int number;
    const char* text;
};
// Prints the pieces of a table in order.
void print_help(const char* name, const HelpPiece* pieces, size_t count);
template <size_t N> void print_help(const char* name, const HelpPiece (&pieces)[N]) {
    print_help(name, pieces, N);
}

// The opening of a short usage: "Usage: name {", then -?, -H and -v as
// alternatives, each followed by " |".
void usage_info_options(const char* name);

// The opening of an extended help after its short usage: the "Options:"
// heading, then -?, -H, -v and (when quiet) -q, each followed by a blank line.
void help_common_options(VersionWording version, bool quiet);

#endif
