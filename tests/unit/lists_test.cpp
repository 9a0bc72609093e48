// The list parsers of the command line: words, hosts, job and step
// identifiers, name lists, clusters and custom-format categories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/CapturePrinter.h"
#include "../common/TempDir.h"
#include "../common/Words.h"
#include "Lists.h"
#include "core/Config.h"
#include "support/QdError.h"

// The categories of a listing program: id, owner, host.
int CheckUserFormat(char* word, int* bits, int index, int* bit) {
    // The position in this table fixes the bit: id is 1, owner 2 and host 4. The function stays
    // outside the unnamed namespace so that the list parser can link to it.
    static const char* names[] = {"id", "owner", "host"};
    *bit = -1;
    for (int i = 0; i < 3; i++)
        if (std::strcmp(word, names[i]) == 0) *bit = 1 << i;
    if (*bit == -1) return -1;
    // Only the entries before index are filled. The bit is left in place for a duplicate as well,
    // so "%id" twice yields 1, 1 and not 1, -1.
    for (int i = 0; i < index; i++)
        if (bits[i] == *bit) return -2;
    return 0;
}

namespace {

using qdtest::Words;

// A null array and an empty one both give an empty vector, so tests that care about the difference
// check the pointer themselves.
std::vector<std::string> taken(char** array) {
    std::vector<std::string> out;
    for (char** p = array; p && *p; p++)
        out.push_back(*p);
    return out;
}

// The words and the array are separate malloc blocks. A null array is accepted, because the loop
// ends at once and free ignores null.
void free_words(char** array) {
    for (char** p = array; p && *p; p++)
        std::free(*p);
    std::free(array);
}

// The end is marked by a cluster of 0, not by a null pointer, and each entry owns its host string.
// Null is accepted, as failed parses leave it.
void free_procs(PROC_ID* ids) {
    for (PROC_ID* p = ids; p && p->cluster; p++)
        std::free(p->from_host);
    std::free(ids);
}

using V = std::vector<std::string>;

// The cursor stays on the word that stopped the reading: "a b -x d" leaves it at index 2. A lone
// "-" stops as well. No words at all give null, while an option in first place gives an empty
// array.
TEST(GetStrings, StopsAtOptionOrEnd) {
    struct Case {
        V words;
        bool null_result;
        V want;
        int cursor; // index the cursor is left on
    } cases[] = {
        {{"a", "b", "-x", "d"}, false, {"a", "b"}, 2},
        {{"-x", "d"}, false, {}, 0},
        {{}, true, {}, 0},
        {{"a"}, false, {"a"}, 1},
        {{"a", "-"}, false, {"a"}, 1},
    };
    for (const Case& c : cases) {
        Words w(c.words);
        char** cur = w.get();
        char** got = GetStrings(&cur);
        EXPECT_EQ(got == nullptr, c.null_result);
        EXPECT_EQ(taken(got), c.want);
        EXPECT_EQ(w.offset(cur), c.cursor);
        free_words(got);

        // Parsing moves only the local cursor, so the same words can be read again from the start
        // by the counting variant.
        cur = w.get();
        // Starts at -1 so that a count of 0 is known to have been written by the call.
        int count = -1;
        got = GetStrings2(&cur, &count);
        EXPECT_EQ(count, (int)c.want.size());
        EXPECT_EQ(w.offset(cur), c.cursor);
        free_words(got);
    }
}

TEST(GetStrings, CopiesAndGrowsPast128) {
    // The closing null needs a slot too: 127 words fill 128 slots, and 128 words already need a
    // 129th. Sizes on both sides of such limits show whether the terminator was counted.
    for (int size : {127, 128, 129, 160, 161, 200}) {
        V many;
        for (int i = 0; i < size; i++)
            many.push_back("w" + std::to_string(i));
        Words w(many);
        char** cur = w.get();
        int count = 0;
        char** got = GetStrings2(&cur, &count);
        EXPECT_EQ(count, size);
        EXPECT_EQ(taken(got), many);
        EXPECT_EQ(got[size], nullptr);
        EXPECT_NE(got[0], w.get()[0]); // own copies
        free_words(got);
    }
}

TEST(GetHosts, CopiesUnchangedWithoutCompletion) {
    Words w({"nodeA", "rack.nodeB", "-l"});
    char** cur = w.get();
    char** got = GetHosts(&cur, 0);
    EXPECT_EQ(taken(got), (V{"nodeA", "rack.nodeB"}));
    EXPECT_EQ(w.offset(cur), 2);
    free_words(got);
    // The cursor now starts on the option, so the list is empty and the count has to become 0.
    cur = w.get() + 2;
    int count = -1;
    got = GetHosts2(&cur, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(taken(got), V{});
    free_words(got);
}

// GetProcs does not stop at an option: it reads "-x" as an identifier and fails the whole call,
// although the first word is valid. GetProcs2 stops there and returns the one job.
TEST(GetProcs, OptionWordIsAnIdentifierOnlyForGetProcs) {
    qdtest::CapturePrinter cap(1, "qdcancel");
    Words w({"h.example.com.7", "-x"});
    char** cur = w.get();
    // A pointer that is never followed. It only shows that the failing call sets the result to
    // null instead of leaving it alone.
    PROC_ID* ids = reinterpret_cast<PROC_ID*>(1);
    EXPECT_EQ(GetProcs(&cur, &ids), 0);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(cap.text(), "qdcancel: 2512-232 The format of character string specified \"-x\" "
                          "is not valid for a Quendar job or job step.\n");

    // Drops the message of the first call, so that the last text check speaks for GetProcs2 alone.
    cap.clear();
    cur = w.get();
    int count = 0;
    ASSERT_EQ(GetProcs2(&cur, &ids, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(w.offset(cur), 1);
    EXPECT_EQ(ids[0].cluster, 7);
    // No step number was given, and -1 stands for the whole job.
    EXPECT_EQ(ids[0].proc, -1);
    EXPECT_STREQ(ids[0].from_host, "h.example.com");
    EXPECT_EQ(ids[1].cluster, 0);
    EXPECT_EQ(cap.text(), "");
    free_procs(ids);
}

// One bad word discards the identifiers before it too: the list is null and the count 0. Job
// number 0 is refused, since a cluster of 0 marks the end of the list. No words at all count as
// success, with a list that holds only the end mark.
TEST(GetProcs, Identifiers) {
    struct Case {
        V words;
        int rc, count;
        std::vector<std::pair<int, int>> ids; // job, step
    } cases[] = {
        {{}, 1, 0, {}},
        {{"h.example.com.7.2", "h.example.com.8"}, 1, 2, {{7, 2}, {8, -1}}},
        {{"h.example.com.7", "not.an.id"}, 0, 0, {}},
        {{"h.example.com.0"}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        qdtest::CapturePrinter cap;
        Words w(c.words);
        char** cur = w.get();
        PROC_ID* ids = nullptr;
        int count = -1;
        EXPECT_EQ(GetProcs2(&cur, &ids, &count), c.rc);
        EXPECT_EQ(count, c.count);
        if (c.rc) {
            // Fatal on failure, because the list is indexed right after.
            ASSERT_NE(ids, nullptr);
            for (size_t i = 0; i < c.ids.size(); i++) {
                EXPECT_EQ(ids[i].cluster, c.ids[i].first);
                EXPECT_EQ(ids[i].proc, c.ids[i].second);
            }
            EXPECT_EQ(ids[c.ids.size()].cluster, 0);
        } else {
            EXPECT_EQ(ids, nullptr);
            EXPECT_NE(cap.text().find("2512-232"), std::string::npos);
        }
        free_procs(ids);
    }
}

// The "@west" part is removed by writing into the caller's word, so the words must be writable and
// a later reader sees them without the cluster. The word after it is still parsed, hence the count
// of 2.
TEST(GetProcs, Procs2CutsAtTheClusterName) {
    Words w({"h.example.com.7.1@west", "h.example.com.9"});
    char** cur = w.get();
    PROC_ID* ids = nullptr;
    int count = 0;
    ASSERT_EQ(GetProcs2(&cur, &ids, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(w.get()[0], "h.example.com.7.1"); // cut in place
    EXPECT_EQ(ids[0].cluster, 7);
    EXPECT_EQ(ids[0].proc, 1);
    EXPECT_STREQ(ids[0].from_host, "h.example.com");
    free_procs(ids);
}

// The step number decides where an entry goes: -1 puts h.7 among the jobs, 2 puts h.7.2 among the
// steps.
TEST(CreateSteplistJoblist, JobAndStepNames) {
    char h[] = "h";
    PROC_ID ids[] = {{7, -1, h}, {7, 2, h}, {0, 0, nullptr}};
    char **steps = nullptr, **jobs = nullptr;
    int ns = -1, nj = -1;
    ASSERT_EQ(CreateSteplistJoblist2(&steps, &jobs, ids, &ns, &nj), 1);
    EXPECT_EQ(taken(jobs), V{"h.7"});
    EXPECT_EQ(taken(steps), V{"h.7.2"});
    EXPECT_EQ(ns, 1);
    EXPECT_EQ(nj, 1);
    free_words(steps);
    free_words(jobs);
}

// An entry is passed over without failing the call when its job number is negative, its host is
// null or 256 characters long, or its step number is below -1. A host of 255 characters still
// fits, and step 0 is an ordinary step.
TEST(CreateSteplistJoblist, SkipsUnusableEntries) {
    char h[] = "h";
    std::string long_host(256, 'n');
    std::string longest_host(255, 'n');
    PROC_ID ids[] = {{-3, -1, h},    {4, -1, nullptr}, {5, -1, long_host.data()},
                     {6, -2, h},     {8, 0, h},        {9, -1, longest_host.data()},
                     {0, 0, nullptr}};
    char **steps = nullptr, **jobs = nullptr;
    ASSERT_EQ(CreateSteplistJoblist(&steps, &jobs, ids), 1);
    EXPECT_EQ(taken(steps), V{"h.8.0"});
    EXPECT_EQ(taken(jobs), V{longest_host + ".9"});
    free_words(steps);
    free_words(jobs);
}

// A null list and one with only the end mark are treated alike: the call returns 0, sets both
// arrays to null and both counts to 0.
TEST(CreateSteplistJoblist, NothingToList) {
    PROC_ID end[] = {{0, 0, nullptr}};
    for (PROC_ID* ids : {(PROC_ID*)nullptr, end}) {
        char** steps = reinterpret_cast<char**>(1);
        char** jobs = reinterpret_cast<char**>(1);
        int ns = -1, nj = -1;
        EXPECT_EQ(CreateSteplistJoblist2(&steps, &jobs, ids, &ns, &nj), 0);
        EXPECT_EQ(steps, nullptr);
        EXPECT_EQ(jobs, nullptr);
        EXPECT_EQ(ns, 0);
        EXPECT_EQ(nj, 0);
    }
}

// Parsing and listing are inverse here: host.example.1 to host.example.200 come back as the same
// words in the same order.
TEST(CreateSteplistJoblist, TwoHundredJobs) {
    V words, names;
    for (int i = 1; i <= 200; i++) {
        words.push_back("host.example." + std::to_string(i));
        names.push_back("host.example." + std::to_string(i));
    }
    Words w(words);
    char** cur = w.get();
    PROC_ID* ids = nullptr;
    ASSERT_EQ(GetProcs(&cur, &ids), 1);
    char **steps = nullptr, **jobs = nullptr;
    int ns = -1, nj = -1;
    ASSERT_EQ(CreateSteplistJoblist2(&steps, &jobs, ids, &ns, &nj), 1);
    EXPECT_EQ(nj, 200);
    EXPECT_EQ(ns, 0);
    EXPECT_EQ(taken(jobs), names);
    EXPECT_EQ(jobs[200], nullptr);
    // With jobs present but no steps, the step array exists and is empty, unlike the null given
    // when there is nothing to list.
    EXPECT_EQ(steps[0], nullptr);
    free_words(steps);
    free_words(jobs);
    free_procs(ids);
}

// --- clusters -------------------------------------------------------------

std::vector<std::string> names(SimpleVector<string>& v) {
    std::vector<std::string> out;
    for (const string& s : v)
        out.push_back(s.data());
    return out;
}

// Parses the words with a fresh list and returns it as plain strings. A null local stands for
// running without a configuration.
V clusters(QdCluster* local, V words, int* cursor = nullptr) {
    Words w(words);
    char** cur = w.get();
    SimpleVector<string> list(0, 5);
    GetClusters(&cur, local, list);
    // An index is handed out instead of the pointer, because the words are gone once this function
    // returns.
    if (cursor) *cursor = w.offset(cur);
    return names(list);
}

// A multicluster configuration east (local) with remote clusters, two of
// which can take requests.
class Multicluster : public ::testing::Test {
  protected:
    void SetUp() override { load(true); }
    void TearDown() override { delete cfg_; }

    // Replaces the configuration, so a pointer obtained from local() before the call is no longer
    // valid. The flag decides only whether the local cluster has outbound hosts; the remote
    // stanzas stay the same.
    void load(bool outbound) {
        delete cfg_;
        std::string text = "LOG = " + dir_.path() +
                           "\n"
                           "[cluster east]\n"
                           "local = true\n" +
                           (outbound ? "outbound_hosts = gw1\n" : "") +
                           "[cluster west]\n"
                           "inbound_hosts = wgw1 wgw2\n"
                           "inbound_schedd_port = 9605\n"
                           "[cluster north]\n"
                           "outbound_hosts = ngw\n"
                           "[cluster south]\n"
                           "inbound_hosts = sgw\n";
        QdError* err = nullptr;
        cfg_ = QdConfig::loadFile(dir_.write("Quend_config", text).c_str(), &err);
        ASSERT_NE(cfg_, nullptr) << (err ? err->text().data() : "");
        ASSERT_EQ(cfg_->cluster()->multiclusterFlag(), 1);
    }

    QdCluster* local() { return cfg_->cluster(); }
    qdtest::TempDir dir_;
    QdConfig* cfg_ = nullptr;
};

// "all" expands where it stands, and names already in the list are not repeated: "b all west"
// gives b, east, west, south. The unknown name b is kept as typed. North is left out because it
// has no inbound hosts.
TEST_F(Multicluster, AllAddsLocalAndUsableRemoteClusters) {
    struct Case {
        V words, want;
    } cases[] = {
        {{"all"}, {"east", "west", "south"}},
        {{"b", "all", "west"}, {"b", "east", "west", "south"}},
        {{"all", "all"}, {"east", "west", "south"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clusters(local(), c.words), c.want);
    // Each "all" gives back the reference it took.
    QdMCluster* mc = local()->getMCluster();
    ASSERT_NE(mc, nullptr);
    // One reference is the one just obtained, dropped on the next line, and the other is held by
    // the configuration. A reference kept by an expansion would raise the number.
    EXPECT_EQ(mc->display_ref(), 2);
    mc->rel_ref(nullptr);
}

// West and south are still configured, but without outbound hosts on the local side "all" shrinks
// to the local cluster.
TEST_F(Multicluster, NoOutboundHostsMeansNoRemoteCluster) {
    load(false);
    EXPECT_EQ(clusters(local(), {"all"}), V{"east"});
}

// Without a multicluster "all" is read and dropped, so the cursor moves past it but the list does
// not grow. Blanks around a name are cut before duplicates are looked for, and case counts: B and
// b are two clusters.
TEST(GetClusters, PlainWords) {
    struct Case {
        V words, want;
        int cursor;
    } cases[] = {
        {{"all", "b"}, {"b"}, 2},
        {{" b ", "b", "c", "-x", "d"}, {"b", "c"}, 3},
        {{"-x"}, {}, 0},
        {{}, {}, 0},
        {{"B", "b"}, {"B", "b"}, 2},
    };
    for (const Case& c : cases) {
        int cursor = -1;
        EXPECT_EQ(clusters(nullptr, c.words, &cursor), c.want);
        EXPECT_EQ(cursor, c.cursor);
    }
    // A configuration without cluster stanzas is no multicluster.
    qdtest::TempDir dir;
    QdError* err = nullptr;
    // There is no fixture to delete this configuration, so the pointer owns it.
    std::unique_ptr<QdConfig> cfg(
        QdConfig::loadFile(dir.write("Quend_config", "LOG = /tmp\n").c_str(), &err));
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(clusters(cfg->cluster(), {"all", "b"}), V{"b"});
}

TEST(GetClustersDeathTest, AnyEndsTheCommand) {
    // The block runs in a child process, so neither the exit nor the replaced default printer
    // touches the other tests. The printer writes to stderr because that is the output the
    // expected text is matched against. The blanks around the word do not hide it.
    EXPECT_EXIT(
        {
            Printer* p = new Printer(new PrinterToStderr, 1);
            p->get_ref();
            Printer::setDefPrinter(p);
            clusters(nullptr, {"b", " any "});
        },
        ::testing::ExitedWithCode(1),
        "The reserved word \"any\" is not a valid value for -X for this command.");
}

// --- custom-format categories ----------------------------------------------

TEST(GetUserFormatList, Categories) {
    // Unknown words are counted and stored as -1, and reading goes on after them, so "%bad %id
    // %id" reports both faults and a count of 3. A first word without '%' means that no list was
    // given: 0 is returned and the cursor stays. No words at all is an error.
    struct Case {
        V words;
        int rc, count;
        std::vector<int> bits;
        int invalid, duplicate; // messages printed
        int cursor;
    } cases[] = {
        {{"%id", "%owner"}, 0, 2, {1, 2}, 0, 0, 2},
        {{"%id", "%id"}, -1, 2, {1, 1}, 0, 1, 2},
        {{"%bad", "%host", "-l"}, -1, 2, {-1, 4}, 1, 0, 2},
        {{"%bad", "%id", "%id"}, -1, 3, {-1, 1, 1}, 1, 1, 3},
        {{"job.1", "%id"}, 0, 0, {}, 0, 0, 0},
        {{}, -1, 0, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        qdtest::CapturePrinter cap(1, "qdq");
        Words w(c.words);
        char** cur = w.get();
        // The array is not initialised, so only the first count entries may be looked at.
        int bits[8], count = -1;
        EXPECT_EQ(GetUserFormatList(&cur, bits, 8, &count), c.rc);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(std::vector<int>(bits, bits + count), c.bits);
        EXPECT_EQ(w.offset(cur), c.cursor);
        std::string out = cap.text();
        int invalid = 0, duplicate = 0;
        // Stepping one past each hit lets the next search find the following message, so this
        // counts occurrences.
        for (size_t at = 0; (at = out.find("2512-296", at)) != std::string::npos; at++)
            invalid++;
        for (size_t at = 0; (at = out.find("2512-293", at)) != std::string::npos; at++)
            duplicate++;
        EXPECT_EQ(invalid, c.invalid);
        EXPECT_EQ(duplicate, c.duplicate);
    }
}

TEST(GetUserFormatList, MessagesNameTheProgram) {
    qdtest::CapturePrinter cap(1, "qdq");
    Words w({"%id", "%id"});
    char** cur = w.get();
    int bits[2], count;
    GetUserFormatList(&cur, bits, 2, &count);
    // The pair of equal words gives a single message, which starts with the name the printer was
    // set up with.
    EXPECT_EQ(cap.text(), "qdq: 2512-293 A duplicate category associated with -f or -r option "
                          "has been specified.\n");
}

TEST(GetUserFormatList, NothingWrittenPastTheCallersRoom) {
    // No category yields this value, neither 1, 2, 4 nor -1, so any write to the guarded element
    // shows.
    const int GUARD = 0x5a5a5a5a;
    Words w({"%id", "%owner", "%host", "%id"});
    char** cur = w.get();
    // The array is one longer than the room told to the call, so a third write would land in the
    // guard and not outside the array.
    int bits[3] = {0, 0, GUARD};
    int count = 0;
    EXPECT_EQ(GetUserFormatList(&cur, bits, 2, &count), -1);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 2);
    EXPECT_EQ(bits[2], GUARD);
    EXPECT_EQ(w.offset(cur), 4); // every '%' word is read
}

} // namespace
