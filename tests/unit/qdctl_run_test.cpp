// What qdctl hands to the programs it runs: the keyword parse, host names
// and words for the remote shell, the master's argument vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Qdctl.h"
#include "QdctlRun.h"
#include "api/CtlParms.h"

// Compares return values and argument vectors with literal expectations; the tests themselves
// start no daemon and reach no host. Keyword cases go through parse(), which drives CtlParms the
// way a main function would and copies the result out. The remote cases call the name checks, the
// quoting and the vector builders directly, so each layer can fail on its own. Tables hold one row
// per spelling, and the trace or message names the row.
const char* const QD_CONF_PATH = "/usr/bin/Quend_configurator";
const char* const QD_RESMGR_QDRCTL = "/opt/qdrctl";

namespace {

typedef std::vector<std::string> Words;

// Holds copies, so a result stays readable after the CtlParms it came from is gone.
struct Parsed {
    int rc;
    int operation;
    Words args;
};

// Takes the words by value because it changes them: the program name goes in front, and the parser
// gets writable pointers into these strings. The insertion must come before the pointers are
// collected, since it moves the strings.
Parsed parse(Words words) {
    words.insert(words.begin(), "qdctl");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // The closing null is not counted in argc: for {"drain", "startd"} the parser gets argc 3 and
    // four pointers.
    argv.push_back(nullptr);
    CtlParms p;
    int rc = p.setCtlParms((int)words.size(), argv.data(), 1);
    Parsed out{rc, p.operation, {}};
    for (int i = 0; i < p.args.size(); i++)
        out.args.push_back(p.args[i].data());
    return out;
}

TEST(QdctlKeywords, EachKeywordGivesItsOperationAndWords) {
    struct Case {
        Words words;
        int rc, operation;
        Words args;
    };
    // Failing rows tell the errors apart: -1 for purge without a word, -2 for an unknown first or
    // second word, -3 for capture without a name, -4 for a surplus word after dumplogs. One class
    // name after "drain startd" or "resume startd" turns the daemon operation into the class one.
    const std::vector<Case> cases = {
        {{"start"}, 0, CTL_START, {}},
        {{"start", "drained"}, 0, CTL_START_DRAINED, {}},
        {{"START", "Drained"}, 0, CTL_START_DRAINED, {}},
        {{"stop"}, 0, CTL_STOP, {}},
        {{"recycle"}, 0, CTL_RECYCLE, {}},
        {{"reconfig"}, 0, CTL_RECONFIG, {}},
        {{"drain"}, 0, CTL_DRAIN, {}},
        {{"drain", "startd"}, 0, CTL_DRAIN_STARTD, {}},
        {{"drain", "schedd"}, 0, CTL_DRAIN_SCHEDD, {}},
        {{"drain", "startd", "small", "large"}, 0, CTL_DRAIN_CLASS, {"small", "large"}},
        {{"drain", "startd", "allclasses"}, 0, CTL_DRAIN_CLASS, {"allclasses"}},
        {{"drain", "nothing"}, -2, -1, {}},
        {{"flush"}, 0, CTL_FLUSH, {}},
        {{"purge", "a", "b"}, 0, CTL_PURGE, {"a", "b"}},
        {{"purge"}, -1, -1, {}},
        {{"suspend"}, 0, CTL_SUSPEND, {}},
        {{"resume"}, 0, CTL_RESUME, {}},
        {{"resume", "startd"}, 0, CTL_RESUME_STARTD, {}},
        {{"resume", "schedd"}, 0, CTL_RESUME_SCHEDD, {}},
        {{"resume", "startd", "small"}, 0, CTL_RESUME_CLASS, {"small"}},
        {{"capture", "shift-end"}, 0, CTL_CAPTURE, {"shift-end"}},
        {{"capture"}, -3, -1, {}},
        {{"version"}, 0, CTL_VERSION, {}},
        {{"dumplogs"}, 0, CTL_DUMPLOGS, {}},
        {{"dumplogs", "now"}, -4, -1, {}},
        {{"ckconfig"}, 0, CTL_CKCONFIG, {}},
        {{"rmshm"}, 0, CTL_RMSHM, {}},
        {{"restart"}, -2, -1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words[0] + (k.words.size() > 1 ? " " + k.words[1] : ""));
        Parsed p = parse(k.words);
        EXPECT_EQ(k.rc, p.rc);
        // A row that expects an error is compared by its code alone; the -1 in its operation
        // column is not looked at.
        if (k.rc != 0) continue;
        EXPECT_EQ(k.operation, p.operation);
        EXPECT_EQ(k.args, p.args);
    }
}

TEST(QdctlRemote, HostNamesThatAShellOrAnOptionParserWouldReadOtherwiseAreRefused) {
    for (const char* ok : {"node7", "node7.example.org", "n_1-a", "10.0.0.2"})
        EXPECT_TRUE(qdctl_host_name_ok(ok)) << ok;
    // A leading dash would make ssh take the name as an option; the other entries hold blanks, a
    // newline or characters special to a shell or a path.
    for (const char* bad : {"", "-oProxyCommand=x", "node 7", "a;b", "a`b`", "a$(b)", "a|b", "a&b",
                            "a>b", "a'b", "a\"b", "a\\b", "a\nb", "a*", "a/b"})
        EXPECT_FALSE(qdctl_host_name_ok(bad)) << bad;
}

TEST(QdctlRemote, OnlyAPlainLocaleNameIsPassedOn) {
    for (const char* ok : {"C", "POSIX", "en_US.UTF-8", "de_DE@euro"})
        EXPECT_TRUE(qdctl_plain_locale(ok)) << ok;
    for (const char* bad : {"", "x;rm -rf /", "en US", "$(id)", "-x", "a'b"})
        EXPECT_FALSE(qdctl_plain_locale(bad)) << bad;
    // Null is refused like the empty string, so the result of getenv for an unset variable can be
    // passed directly.
    EXPECT_FALSE(qdctl_plain_locale(nullptr));
}

TEST(QdctlRemote, WordsReachTheOtherShellAsOneWordEach) {
    EXPECT_EQ("/opt/bin/qdrctl", qdctl_shell_quote("/opt/bin/qdrctl"));
    EXPECT_EQ("'a b'", qdctl_shell_quote("a b"));
    // Without the quotes an empty word would vanish when the remote shell splits the line.
    EXPECT_EQ("''", qdctl_shell_quote(""));
    EXPECT_EQ("'$(id)'", qdctl_shell_quote("$(id)"));
    // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: 'it'\''s'.
    EXPECT_EQ("'it'\\''s'", qdctl_shell_quote("it's"));
    // ssh joins the command words with blanks for the remote shell, hence the quotes around the
    // path with a blank. The closing true in the second call leaves out the -n that this one puts
    // after the host.
    EXPECT_EQ((Words{"/usr/bin/ssh", "B", "-n", "'/bin dir/qdrctl'", "-q", "start"}),
              qdctl_remote_argv("/usr/bin/ssh", "B", {"/bin dir/qdrctl", "-q", "start"}));
    EXPECT_EQ((Words{"/usr/bin/rsh", "B", "/usr/bin/Quend_configurator", "-d"}),
              qdctl_remote_argv("/usr/bin/rsh", "B", {"/usr/bin/Quend_configurator", "-d"}, true));
}

TEST(QdctlRemote, TheRemoteQdrctlGetsTheWordsWithoutTheHostOptions) {
    struct Case {
        Words argv;
        Words remote;
    };
    // The h option takes its value from the same word (-hnode7) or the next one (-qh node7). Other
    // letters in the cluster survive: -qh and -gq both leave -q.
    const std::vector<Case> cases = {
        {{"qdctl", "-h", "node7", "-q", "start", "drained"}, {"-q", "start", "drained"}},
        {{"qdctl", "-hnode7", "start"}, {"start"}},
        {{"qdctl", "-qh", "node7", "start"}, {"-q", "start"}},
        {{"qdctl", "-g", "start"}, {"start"}},
        {{"qdctl", "-gq", "start", "drained"}, {"-q", "start", "drained"}},
        {{"qdctl", "start"}, {"start"}},
    };
    for (const Case& k : cases) {
        std::vector<char*> argv;
        // The rows are const, so the writable pointers go into a copy that lives until the call
        // returns.
        Words copy = k.argv;
        for (std::string& w : copy)
            argv.push_back(w.data());
        EXPECT_EQ(k.remote, qdctl_remote_words((int)argv.size(), argv.data())) << k.argv[1];
    }
}

TEST(QdctlStart, TheMasterGetsQuietDrainedAndItsDirectory) {
    // An empty option adds no word at all, and /tmp as the directory adds no -C, whereas /var/core
    // does.
    EXPECT_EQ((Words{"/m"}), qdctl_master_argv("/m", "", "", ""));
    EXPECT_EQ((Words{"/m"}), qdctl_master_argv("/m", "", "", "/tmp"));
    EXPECT_EQ((Words{"/m", "-q", "-d", "-C", "/var/core"}),
              qdctl_master_argv("/m", "-q", "-d", "/var/core"));
    EXPECT_EQ((Words{"/m", "-d"}), qdctl_master_argv("/m", "", "-d", ""));
}

} // namespace
