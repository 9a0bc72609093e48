#ifndef QD_HELPOPTIONS_H
#define QD_HELPOPTIONS_H

// The wordings of the -v line (catalogue 1/119) that commands print in their
// extended help; the entry has more than one default text, so each command
// names its own.
enum class VersionWording {
    BuiltWith,      // "Outputs ... operating system used to build the command."
    LowestLevel,    // "Produces ... lowest level of the operating system ..."
    DisplaysLowest, // "Displays ... lowest level of the operating system ..."
};

// The opening of a short usage: "Usage: name {", then -?, -H and -v as
// alternatives, each followed by " |".
void usage_info_options(const char* name);

// The opening of an extended help after its short usage: the "Options:"
// heading, then -?, -H, -v and (when quiet) -q, each followed by a blank line.
void help_common_options(VersionWording version, bool quiet);

#endif
