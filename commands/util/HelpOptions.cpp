/*
 * Prints the parts that the commands' usage and extended help have in common, as catalogue
 * messages with default texts and as plain line breaks. A command opens its short usage with
 * usage_info_options and adds its own alternatives; its extended help goes on with
 * help_common_options and then the options that are its own. Nothing is kept between calls, so the
 * order of the calls is the order of the text.
 */
#include "HelpOptions.h"

#include "support/Dprintf.h"

void print_help(const char* name, const HelpPiece* pieces, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const HelpPiece& p = pieces[i];
        // Plain text goes through "%s", so a percent sign in it prints as it stands; a catalogue
        // text is itself the format, with name as %1$s.
        if (p.set == 0)
            dprintfx(D_ALWAYS, "%s", p.text);
        else // gencatalog: forwards the text its caller holds
            dprintfx(D_MSG, p.set, p.number, p.text, name);
    }
}

static void blank_line() {
    dprintfx(1, "\n\n");
}

static void version_line(VersionWording version) {
    switch (version) {
    case VersionWording::BuiltWith:
        dprintfx(0x83, 1, 119,
                 " -v  Outputs the name of the command, release number, service level,\n     "
                 "service level date, and operating system used to build the command.");
        return;
    case VersionWording::LowestLevel:
        dprintfx(0x83, 1, 119,
                 " -v  Produces the name of the command, release number, service level,\n     "
                 "service level date, and lowest level of the operating system to\n     run "
                 "this release.");
        return;
    case VersionWording::DisplaysLowest:
        dprintfx(0x83, 1, 119,
                 " -v  Displays the name of the command, release number, service level,\n     "
                 "service level date, and lowest level of the operating system to\n     run "
                 "this release.");
        return;
    }
}

static const HelpPiece INFO_OPTIONS[] = {
    {1, 41, "Usage: %1$s"}, {1, 44, " {"}, {1, 48, " -?"}, {1, 47, " |"},
    {1, 46, " -H"},         {1, 47, " |"}, {1, 49, " -v"}, {1, 47, " |"},
};

// With the name qdhold the pieces print "Usage: qdhold { -? | -H | -v |", so the caller goes on
// with a further alternative and the closing brace.
void usage_info_options(const char* name) {
    print_help(name, INFO_OPTIONS);
}

void help_common_options(VersionWording version, bool quiet) {
    dprintfx(1, "\n");
    dprintfx(0x83, 1, 61, "Options:");
    blank_line();
    dprintfx(0x83, 1, 63, " -?  Provides a short usage message.");
    blank_line();
    dprintfx(0x83, 1, 62, " -H  Provides extended help information.");
    blank_line();
    version_line(version);
    blank_line();
    if (quiet) {
        dprintfx(0x83, 1, 66,
                 " -q  Specifies quiet mode: print no messages other than error messages.");
        blank_line();
    }
}
