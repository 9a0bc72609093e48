// qdckpt's command line: usage, help, version and the options that do not
// go together, against a cluster where checkpoints are not enabled.
#include <gtest/gtest.h>

#include <string>

#include "../common/OptionTable.h"
#include "ClusterTable.h"
#include "JobSubmit.h"

namespace {

using qdtest::OptionCase;

// The expected texts are regular expressions, so the braces, bars, brackets and question marks
// that belong to the printed text are escaped. EXTENDED and incompatible() are built on this one,
// so a change here moves them too.
const std::string SHORT =
    "Usage: qdckpt \\{ -\\? \\| -H \\| -v \\| \\[-k\\|-u\\] \\[-r\\] \\[-q\\] "
    "<jobstep> \\}\n";
// The full help has to open with the short usage. [^]* matches any run of characters, newlines
// included, so only the fragments spelled out here and their order are pinned.
const std::string EXTENDED = SHORT +
                             "\nOptions:\n\t        -\\?  Provides a short usage message.\n\n"
                             "[^]*\t        -k  Specifies that the job step is to be terminated "
                             "after a successful\n[^]*\t        jobstep\n[^]*";
// Four fields without blanks, separated by exactly two spaces, may vary from build to build; the
// closing 212 may not.
const std::string VERSION = "qdckpt +\\S+  \\S+  \\S+  \\S+  212\n";
const std::string DISABLED = "This command is not available since the value of the "
                             "HOLDFAST_ENABLEMENT configuration keyword is FALSE.\n";
std::string incompatible(const char* a, const char* b) {
    return "qdckpt: 2512-038 The " + std::string(a) + " option and the " + b +
           " option are not compatible.\n" + SHORT;
}

class Options : public ClusterTable<OptionCase> {};

// The program name is put in front, so a case lists only what follows it, and the case with no
// arguments runs the bare command.
TEST_P(Options, UsageHelpVersion) {
    const OptionCase& c = GetParam();
    qdtest::Args argv = {"qdckpt"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    qdtest::expect_option_case(c, run_as(*cluster, argv));
}

// The text alone does not tell a request from a mistake: -? exits with 0, while no job step, two
// job steps or -z give the same usage with 255. The bytes c3 a9 are one accented letter in UTF-8,
// both outside ASCII.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(OptionCase{{"-?"}, 0, SHORT}, OptionCase{{"-k", "-?x"}, 0, SHORT},
                      OptionCase{{"-H"}, 0, EXTENDED}, OptionCase{{"-v"}, 0, VERSION},
                      // The option just read is named first.
                      OptionCase{{"-k", "-u", "h.1.0"}, 255, incompatible("-u", "-k")},
                      OptionCase{{"-u", "-k", "h.1.0"}, 255, incompatible("-k", "-u")},
                      OptionCase{{}, 255, SHORT}, OptionCase{{"h.1.0", "h.2.0"}, 255, SHORT},
                      OptionCase{{"-z", "h.1.0"}, 255, SHORT},
                      // -k twice is taken; then the keyword is asked.
                      OptionCase{{"-k", "-k", "h.1.0"}, 255, DISABLED},
                      OptionCase{{"-r", "-q", "h.1.0"}, 255, DISABLED},
                      OptionCase{{"caf\xc3\xa9"},
                                 255,
                                 "qdckpt: 2512-297 The arguments of this command contain "
                                 "characters not in the ASCII character set. Exiting.\n"}));

} // namespace
