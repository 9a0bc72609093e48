// The option parser of the commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/QdGetOpt.h"

namespace {

// One answer of next(): the letter, its value and its list, as text.
std::string event(int rc, char letter, QdGetOpt& g) {
    std::string e(1, (char)rc);
    if (rc != (unsigned char)letter) e += "!letter";
    if (g.value()) e += std::string("=") + g.value();
    int size = g.listsize();
    char** list = g.list();
    if (list) {
        e += "[";
        int n = 0;
        for (char** w = list; *w; w++, n++)
            e += (n ? " " : "") + std::string(*w);
        e += "]";
        if (n != size) e += "!size";
        QdGetOpt::freelist(&list);
        if (list) e += "!freed";
    } else if (size != 0) {
        e += "!size";
    }
    return e;
}

// Parses words (argv[0] is the program) and returns every answer up to -1.
std::vector<std::string> parse(const char* options, std::vector<std::string> words,
                               SimpleVector<string>* bare = nullptr) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    SimpleVector<string> own(0, 5);
    QdGetOpt g((int)words.size(), argv.data(), options, ' ', bare ? *bare : own, 0, 1, 1);
    EXPECT_EQ(g.check_valid_optlist(), 0) << options;
    std::vector<std::string> out;
    char letter = 0;
    for (int rc; (rc = g.next(&letter)) != -1;) {
        out.push_back(event(rc, letter, g));
        if (out.size() > 100) break; // a parser that never ends
    }
    EXPECT_EQ(g.next(&letter), -1); // stays at the end
    return out;
}

using V = std::vector<std::string>;

TEST(QdGetOpt, OptionKinds) {
    struct Case {
        const char* options;
        V words, want;
    } cases[] = {
        {"lx", {"qdq"}, {}},
        {"lx", {"qdq", "-l", "-x"}, {"l", "x"}},
        {"lx", {"qdq", "-xl"}, {"x", "l"}},
        // ':' one value, separate or attached
        {"p:l", {"qdq", "-p", "5", "-l"}, {"p=5", "l"}},
        {"p:l", {"qdq", "-p5"}, {"p=5"}},
        {"p:l", {"qdq", "-lp", "7"}, {"l", "p=7"}},
        // '^' the words up to one beginning with '-'
        {"u^l", {"qdq", "-u", "alice", "bob", "-l"}, {"u[alice bob]", "l"}},
        {"u^l", {"qdq", "-ualice", "bob"}, {"u[alice bob]"}},
        {"u^l", {"qdq", "-u", "-l"}, {"u", "l"}},
        {"u^l", {"qdq", "-u"}, {"u"}},
        // '#' as '^', but the first word may begin with '-' or '+'
        {"p#l", {"qdq", "-p", "-5", "job.1", "-l"}, {"p[-5 job.1]", "l"}},
        {"p#l", {"qdq", "-p", "+5", "job.1"}, {"p[+5 job.1]"}},
        {"p#l", {"qdq", "-p", "5", "-6"}, {"p[5]", "6"}},
        {"h#l", {"qdchres", "-h", "-nodeA", "nodeB", "-l"}, {"h[-nodeA nodeB]", "l"}},
        // "!%" the words beginning with '%'
        {"f!%l", {"qdq", "-f", "%id", "%owner", "-l"}, {"f[%id %owner]", "l"}},
        {"f!%l", {"qdq", "-f", "%id", "job.1"}, {"f[%id]", "@=job.1[job.1]"}},
        {"f!%l", {"qdq", "-f", "-l"}, {"f", "l"}},
        // words that are no option come as '@' with the following ones
        {"l", {"qdq", "a", "b", "-l", "c"}, {"@=a[a b]", "l", "@=c[c]"}},
        {"l", {"qdq", "-", "-l"}, {"@=-[-]", "l"}},
        // letters not in the option string are returned as they are
        {"l", {"qdq", "-z", "-l"}, {"z", "l"}},
        {"l", {"qdq", "-zl"}, {"z"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        EXPECT_EQ(parse(c.options, c.words), c.want) << c.options << ": " << line;
    }
}

TEST(QdGetOpt, BareWordsAreCollected) {
    SimpleVector<string> bare(0, 5);
    parse("l", {"qdq", "host.1", "host.2", "-l", "host.3"}, &bare);
    ASSERT_EQ(bare.size(), 3);
    EXPECT_STREQ(bare[0].data(), "host.1");
    EXPECT_STREQ(bare[1].data(), "host.2");
    EXPECT_STREQ(bare[2].data(), "host.3");
}

TEST(QdGetOpt, FirstPassOverHelpAndVersionIgnoresTheRest) {
    struct Case {
        V words, want;
    } cases[] = {
        {{"qdq", "-v"}, {"v"}},
        {{"qdq", "-?"}, {"?"}},
        {{"qdq", "-H", "-l"}, {"H", "l"}},
        {{"qdq", "-u", "alice", "-v"}, {"u", "@=alice[alice]", "v"}},
        {{"qdq", "-X", "all", "-f", "%id", "-W"}, {"X", "@=all[all]", "f", "@=%id[%id]", "W"}},
        {{"qdq", "-l", "job.1"}, {"l", "@=job.1[job.1]"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse("?Hv", c.words), c.want) << c.words[1];
}

TEST(QdGetOpt, QueueCommandLine) {
    const char* options = "DX^j^h^u^c^xdspblr!%f!%wR^W";
    EXPECT_EQ(
        parse(options,
              {"qdq",    "-X",  "east", "west", "-u", "alice", "bob",       "-l", "-f", "%id",
               "%owner", "%st", "-W",   "-s",   "-h", "node1", "host.12.0", "-D", "-c", "batch",
               "-r",     "%jn", "-R",   "r.1",  "-x", "-d",    "-p",        "-b", "-w", "host.13"}),
        (V{"X[east west]", "u[alice bob]", "l", "f[%id %owner %st]", "W", "s", "h[node1 host.12.0]",
           "D", "c[batch]", "r[%jn]", "R[r.1]", "x", "d", "p", "b", "w", "@=host.13[host.13]"}));
    EXPECT_EQ(parse(options, {"qdq", "-j", "host.1", "host.2.0", "-lW"}),
              (V{"j[host.1 host.2.0]", "l", "W"}));
}

TEST(QdGetOpt, MalformedOptionStrings) {
    const char* bad[] = {":a", "^a", "#a", "!%a", "a!x", "a-", "a@"};
    for (const char* o : bad) {
        char prog[] = "qdq";
        char* argv[] = {prog, nullptr};
        SimpleVector<string> words(0, 5);
        QdGetOpt g(1, argv, o, ' ', words, 0, 1, 1);
        EXPECT_EQ(g.check_valid_optlist(), -1) << o;
    }
}

TEST(QdGetOpt, UntakenListIsFreedByTheParser) {
    // Lists the caller never takes are released by next() and the destructor
    // (the leak checker of the sanitizer build sees it otherwise).
    char prog[] = "qdq", u[] = "-u", a[] = "alice", b[] = "bob", l[] = "-l";
    char* argv[] = {prog, u, a, b, l, nullptr};
    SimpleVector<string> words(0, 5);
    QdGetOpt g(5, argv, "u^l", ' ', words, 0, 1, 1);
    char letter;
    EXPECT_EQ(g.next(&letter), 'u');
    EXPECT_EQ(g.listsize(), 2);
    EXPECT_EQ(g.next(&letter), 'l');
    EXPECT_EQ(g.listsize(), 0);
    EXPECT_EQ(g.list(), nullptr);
}

} // namespace
