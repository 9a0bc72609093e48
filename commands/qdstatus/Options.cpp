/*
 * Reads the command line one option at a time and records the choices in StatusOptions. Each
 * option is first checked against those already given, then handled, and only then marked as
 * given. The take_ helpers turn an option's word list into data owned by StatusOptions, so the
 * list itself can be freed after each round.
 */
#include "Options.h"

#include <cstdlib>

#include "CmdUtil.h"
#include "Lists.h"
#include "QdStatus.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/QdData.h"
#include "support/QdGetOpt.h"

namespace {

// Each option is refused after any of the earlier ones; text is argument 3
// of 2512-039.
struct Clash {
    char option;
    // Option letters, each tested singly against the options seen so far.
    const char* earlier;
    const char* text;
};

// A row applies only when its own option comes second, so a pair to be refused in either order
// needs an entry in both rows. R and M show this: each lists the other.
const Clash clashes[] = {
    {'l', "farRMFCBP", "-B, -C, -F, -M, -P, -R, -f, -r, -a"},
    {'a', "flrRMFCbBP", "-l, -B, -C, -F, -M, -P, -R, -b, -f, -r"},
    {'R', "alfrMFCbBP", "-B, -C, -F, -M, -P, -a, -b, -f, -l, -r"},
    {'M', "alfrFCbBP", "-B, -C, -F, -P, -a, -b, -f, -l, -r"},
    {'F', "alfrRMCbBP", "-B, -C, -M, -P, -R, -a, -b, -f, -l, -r"},
    {'f', "alrRMFCbBP", "-B, -C, -F, -M, -P, -R, -a, -b, -l, -r"},
    {'r', "alfRMFCbBP", "-B, -C, -F, -M, -P, -R, -b, -f, -l, -a"},
    {'C', "flRMFbBP", "-B, -F, -M, -P, -R, -b, -f, -l"},
    {'b', "farRMFChBP", "-B, -C, -F, -M, -P, -R, -a, -f, -h, -r"},
    {'B', "alfrRMFChbP", "-C, -F, -M, -P, -R, -a, -b, -f, -h, -l, -r"},
    {'P', "alfrRMFChbB", "-B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r"},
    {'h', "bBP", "-b, -B, -P"},
};

// Options without a row, such as D, W and X, pass straight through. The current option is not yet
// marked, so it cannot clash with itself on first use.
void check_clash(const StatusOptions& o, char c) {
    for (const Clash& k : clashes) {
        if (k.option != c) continue;
        for (const char* e = k.earlier; *e; e++) {
            if (!o.has(*e)) continue;
            char opt[3] = {'-', c, 0};
            dprintfx(0x83, 1, 31,
                     "%1$s: 2512-039 The %2$s option is not compatible with any of the following "
                     "options: %3$s.\n",
                     MyName.data(), opt, k.text);
            usage(1);
        }
    }
}

// Takes the pointer by reference to null it, so the owner is not left with a freed list.
void free_words(char**& w) {
    free_strings(w);
    w = nullptr;
}

void take_partitions(StatusOptions& o, char c, char** words) {
    // The parser advances this copy, leaving the caller's pointer at the start of the list.
    char** cursor = words;
    char** names = words ? GetStrings(&cursor) : nullptr;
    if (!names || !names[0]) {
        free_words(names);
        bool base = c == 'B';
        dprintfx(0x83, 43, 3,
                 "%1$s: 2512-848 No %2$s was specified. %3$s is required with the %4$s option.\n",
                 MyName.data(), base ? "base partition list" : "partition list",
                 base ? "A base partition list" : "A partition list", base ? "-B" : "-P");
        usage(1);
    }
    free_words(o.corespan_names);
    o.corespan_names = names;
    // Assigns rather than combines: -B leaves 16384 and -P leaves 32768, each replacing any
    // earlier value.
    o.corespan_flags = c == 'B' ? 16384 : 32768;
}

void take_formats(StatusOptions& o, int mode, char** words) {
    char** cursor = words;
    // Reset first so that a repeated option does not add to an earlier count.
    o.nbits = 0;
    if (!words) {
        dprintfx(0x83, 15, 88,
                 "%1$s: 2512-296 An invalid category associated with -f or -r option has been "
                 "specified.\n",
                 MyName.data());
        usage(1);
    }
    // The 32 passed here is the limit for o.bits, and a negative result rejects the whole list.
    if (GetUserFormatList(&cursor, o.bits, 32, &o.nbits) < 0) usage(1);
    o.mode = mode;
}

// Builds two lists from the same words, differing only in the flag given to GetHosts, and each
// parse needs its own cursor. Calling it with no words leaves both lists null.
void take_hosts(StatusOptions& o, char** words) {
    free_words(o.hosts);
    free_words(o.typed_hosts);
    if (!words) return;
    char** c1 = words;
    char** c2 = words;
    o.hosts = GetHosts(&c1, 1);
    o.typed_hosts = GetHosts(&c2, 0);
}

void take_clusters(StatusOptions& o, char** words) {
    QdCluster* local = QdNetProcess::theConfig ? QdNetProcess::theConfig->cluster() : nullptr;
    char** cursor = words;
    if (words) GetClusters(&cursor, local, o.clusters);
    // Fetched only to test that an environment exists, hence the immediate release below. Without
    // one the command ends with status 0, not as a usage error.
    QdMCluster* mc = local && local->multiclusterFlag() ? local->getMCluster() : nullptr;
    if (!mc) {
        dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", MyName.data());
        qdstatus_exit(0);
    }
    mc->rel_ref(nullptr);
}

} // namespace

void qdstatus_parse_options(int argc, char** argv, StatusOptions& o) {
    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "DlaRMFr!%f!%h^X^CbB^P^W", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    char c;
    while (opt.next(&c) != -1) {
        char** list = opt.list();
        if (c != '@') check_clash(o, c);
        switch (c) {
        case 'D':
            Cmd_Debug = 1;
            break;
        case 'W':
            W_option = 1;
            break;
        case 'l':
            o.mode = 1;
            break;
        case 'a':
            o.mode = 4;
            break;
        case 'R':
            o.mode = 5;
            break;
        case 'M':
            o.mode = 6;
            break;
        case 'F':
            o.mode = 7;
            break;
        // Has no setting of its own; the mark made at the end of the loop is its whole effect.
        case 'C':
            break;
        case 'b':
            o.corespan_flags = 1;
            break;
        case 'B':
        case 'P':
            take_partitions(o, c, list);
            break;
        case 'f':
            take_formats(o, 2, list);
            break;
        case 'r':
            take_formats(o, 3, list);
            break;
        case 'h':
            take_hosts(o, list);
            break;
        case 'X':
            take_clusters(o, list);
            break;
        case '@':
            // Bare words name hosts only while -h has not been given.
            if (!o.has('h')) {
                // One group of bare words is accepted before -h and a second is a usage error.
                // Once -h has been seen they are ignored, while a later -h replaces hosts taken
                // from bare words.
                if (o.bare_hosts) usage(1);
                o.bare_hosts = true;
                take_hosts(o, list);
            }
            break;
        default:
            usage(1);
        }
        // The list is gone after this, so the helpers above must not keep pointers into it.
        if (list) QdGetOpt::freelist(&list);
        // Marking comes after the clash check, and the cast keeps a negative char from indexing
        // before the array.
        if (c != '@') o.given[(unsigned char)c] = true;
    }
}
