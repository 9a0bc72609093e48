// Quend_configurator run for real: its options and exit statuses, the
// segment it writes and the library reads back, the raw configuration on
// standard output, and, in IPC and process namespaces of their own, the
// removal of the segments and the signals to the master daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/TempDir.h"
#include "Harness.h"
#include "core/Config.h"
#include "core/NetStream.h"
#include "core/ShmConfig.h"
#include "core/Socket.h"
#include "support/ConfigStringContainer.h"
#include "support/Element.h"
#include "support/QdError.h"

using namespace qdtest;

namespace {

// Starts the built Quend_configurator on a master file and a cluster file in a temporary directory
// and judges it from outside, by exit status, output, the rewritten master file and the System V
// segment. SetUp works out the four keys the program may take for that master file, and the tests
// refer to them by index, keys[0] being the one for seed 1. The mode of a segment tells its state:
// 0744 when complete, 0700 while it is being built, and 0600 for one that a test made as another
// program's. What touches every segment of the machine or signals a daemon goes through
// inNamespaces().
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks up the segment and the semaphore set separately, because some tests make a segment with no
// set beside it. A key with nothing under it is passed over, so TearDown can go through all four
// keys whatever the test left.
void remove_ipc(int key) {
    int shm = shmget(key, 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    int sem = semget(key, 0, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

// The mode bits of the segment under key, -1 when there is none.
int shm_mode(int key) {
    // The lookup creates nothing. ds is read after a successful IPC_STAT and not otherwise, and
    // the mask drops the status flags the kernel keeps above the permission bits, so the result
    // compares directly with values such as 0744.
    int id = shmget(key, 0, 0);
    shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return -1;
    return ds.shm_perm.mode & 0777;
}

// Several checks lean on details here: default stands after short although the segment lists it
// first, SPOOL is the one value with a reference to another keyword, and two cluster stanzas, one
// of them local, make a multicluster. A keyword added here changes the counts expected of the raw
// configuration.
const char* const CLUSTER = "LOG = /var/log/nowhere\n"
                            "CENTRAL_MANAGER_LIST = cm1 cm2\n"
                            "QUEND_ADMIN = root\n"
                            "SPOOL = $(LOG)/spool\n"
                            "[class short]\nwall_clock_limit = 10\n"
                            "[class default]\nwall_clock_limit = 100\n"
                            "[user alice]\ndefault_class = short\n"
                            "[group staff]\npriority = 5\n"
                            "[machine_group mg1]\nmachine_list = node1\n"
                            "[machine node1]\naddress = 127.0.0.1\n"
                            "[cluster east]\nlocal = true\noutbound_hosts = node1\n"
                            "[cluster west]\ninbound_hosts = wgw\n";

// A master file and cluster file of the test's own, named by QUEND_CONFIG
// here and in the programs; every segment and semaphore set under the keys
// of that file are removed at the end, also when the test failed.
class ConfiguratorTest : public ::testing::Test {
  protected:
    // The variable is set before the keys are generated because they follow from the master file
    // it names. A key already in use stops the test, since a segment found later could not be told
    // from one the configurator made.
    void SetUp() override {
        master = dir.file("Quend.cfg");
        cluster = dir.file("Quend_config");
        dir.write("Quend.cfg", "QuendUserid = root\nQuendConfigFile = " + cluster + "\n");
        dir.write("Quend_config", CLUSTER);
        setenv("QUEND_CONFIG", master.c_str(), 1);
        for (int seed = 1; seed <= 4; seed++)
            keys.push_back(QdConfig::generateShmKey(seed));
        for (int k : keys)
            ASSERT_EQ(-1, shm_mode(k)) << "a segment is already under 0x" << std::hex << k;
    }
    void TearDown() override {
        for (int k : keys)
            remove_ipc(k);
        unsetenv("QUEND_CONFIG");
    }

    // Begins with the harness defaults, not with this process's environment, so a variable a case
    // needs, such as QUEND_SHM_KEY, has to be added by that case.
    std::vector<std::string> env() const {
        std::vector<std::string> e = defaultEnv();
        setEnv(e, "QUEND_CONFIG", master);
        return e;
    }
    Result configurator(const std::vector<std::string>& args, std::optional<uid_t> uid = {}) {
        Command c;
        c.argv = {program("Quend_configurator")};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = env();
        c.uid = uid;
        // The group follows the user, so that a run as an ordinary user does not keep root's
        // group.
        if (uid) c.gid = *uid;
        return run(c, std::chrono::seconds(60));
    }
    // Steps run by the namespace driver (see drivers/ConfiguratorNs.cpp).
    Result inNamespaces(bool with_master, const std::vector<std::string>& steps) {
        // A removal takes every configuration segment it can see and a signal goes to a running
        // master daemon, so both are kept away from the real machine. Steps are separated by "--";
        // as the callers begin with one, the first step has no options and builds a segment.
        Command c;
        c.argv = {"unshare",
                  "--ipc",
                  "--pid",
                  "--fork",
                  "--mount-proc",
                  program("qdtest_configurator_ns"),
                  program("Quend_configurator"),
                  with_master ? program("standin/Quend_master") : "-",
                  dir.file("signals")};
        c.argv.insert(c.argv.end(), steps.begin(), steps.end());
        c.env = env();
        return run(c, std::chrono::seconds(120));
    }

    TempDir dir;
    std::string master, cluster;
    std::vector<int> keys;
};

// The elements of a buffer: "S:name" for a string, "I:value" for an
// integer, "O:kind" for an object.
std::vector<std::string> elements(const std::string& bytes) {
    std::vector<std::string> out;
    // datum holds a pointer to non-const bytes, hence the cast; decoding just reads them.
    datum d{const_cast<char*>(bytes.data()), (int)bytes.size()};
    NetRecordStream s(&d, XDR_DECODE);
    if (!s.skiprecord()) return out;
    for (;;) {
        int kind = 0;
        // A kind that cannot be read ends the list, so a truncated buffer gives the elements found
        // so far, and the comparison in the test shows what is missing.
        if (!s.route(kind)) break;
        if (kind == QD_STRING) {
            string v;
            if (!s.route(v)) break;
            out.push_back(std::string("S:") + v.data());
        } else if (kind == QD_INTEGER) {
            int v;
            if (!s.route(v)) break;
            // An integer closes the list. The buffers the test looks at end with -1, which comes
            // out as "I:-1" and proves that the reader got to the end without losing its place.
            out.push_back("I:" + std::to_string(v));
            break;
        } else {
            out.push_back("O:" + std::to_string(kind));
            // An object is its own stanza, a count and that many child stanzas. The children have
            // to be read to reach the next element but are not listed.
            Stanza self;
            int children = 0;
            if (!self.route(s) || !s.route(children)) break;
            for (int i = 0; i < children; i++) {
                Stanza c;
                // A break would leave just the loop over the children and go on reading at a wrong
                // position, so the function returns.
                if (!c.route(s)) return out;
            }
        }
    }
    return out;
}

} // namespace

TEST_F(ConfiguratorTest, OptionsAndExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // texts the output must hold
    } cases[] = {
        {{"-v"}, 0, "Quend_configurator 1.1.0.0", ""},
        {{"-v", "-x"}, 0, "Quend_configurator ", ""},
        {{"-x", "-v"},
         2,
         "",
         " -x -v \nUsage: Quend_configurator [-v] [-c] [-r] [-p] [-s] [-u <keyword>]\n"
         "This binary should only ever be invoked from a Quendar process. \n"},
        {{"x"}, 2, "", "Quend_configurator x \nUsage: "},
        {{"-u"}, 2, "", "Usage: Quend_configurator"},
        {{}, 0, "", ""},
        {{"-c", "-p"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string what = ::testing::PrintToString(c.args);
        // The cases share one fixture: the first run without options makes the segment and the "-c
        // -p" run finds it there. The order of options counts too, as "-v -x" prints the version
        // and ends with 0 while "-x -v" is a usage error.
        Result r = configurator(c.args);
        EXPECT_EQ(c.status, r.exit_code) << what << r.err;
        // An empty text is found at position 0 of any output, so a case with two empty texts
        // checks the status alone.
        EXPECT_NE(std::string::npos, r.out.find(c.out)) << what << r.out;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << what << r.err;
        // Standard output is where a parent reads the raw configuration, so a usage error must
        // leave it empty.
        if (c.status == 2) {
            EXPECT_EQ("", r.out) << what;
        }
    }

    // An error of the load: explained, status 8.
    dir.write("Quend_config", "LOG = /x\nnot a keyword line\n");
    Result bad = configurator({});
    EXPECT_EQ(8, bad.exit_code);
    EXPECT_NE(std::string::npos, bad.err.find("Quend_config:2: expected \"KEYWORD = value\""))
        << bad.err;

    // Not root and no set-user-id bit.
    Result user = configurator({}, 65534);
    // The cluster file is still the broken one. Status 1 instead of 8 shows that the check of the
    // program's owner and mode comes before the load.
    EXPECT_EQ(1, user.exit_code);
    EXPECT_NE(std::string::npos,
              user.err.find("The Quend_configurator binary must be owned by root and have its "
                            "set-user-id bit set.\n"))
        << user.err;
}

TEST_F(ConfiguratorTest, SegmentIsWrittenAndReadBackByTheLibrary) {
    // Another program holds the first key: the next one is taken and
    // recorded in the master file.
    int foreign = shmget(keys[0], 4096, IPC_CREAT | IPC_EXCL | 0600);
    // Without the foreign segment in place the configurator would take keys[0], and the checks of
    // the second key would mean nothing.
    ASSERT_GE(foreign, 0);
    Result r = configurator({});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(0600, shm_mode(keys[0])) << "the other program's segment is left alone";
    EXPECT_EQ(-1, semget(keys[0], 0, 0)) << "no semaphore set is left under its key";
    // Mode 0744 gives group and others read permission, which the load as uid 65534 below depends
    // on.
    EXPECT_EQ(0744, shm_mode(keys[1]));
    EXPECT_EQ("QuendUserid = root\nQuendConfigFile = " + cluster +
                  "\nQuendConfigShmKey = " + std::to_string(keys[1]) + "\n",
              slurp(master));

    std::vector<std::pair<int, std::string>> entries;
    // Reads the entries straight from shared memory, one step below QdConfig::load, so that their
    // order and layout can be checked before the library interprets them.
    ASSERT_TRUE(QdShmConfig::readComplete(keys[1], entries));
    ASSERT_EQ(7u, entries.size());
    std::vector<int> kinds;
    for (auto& e : entries)
        kinds.push_back(e.first);
    // Kind 0 comes first, then one entry for each of six stanza kinds. The order is fixed, and the
    // checks below address the entries by position.
    EXPECT_EQ((std::vector<int>{0, QD_CLASS, QD_USER, QD_GROUP, QD_MCLUSTER, QD_MACHINE_GROUP,
                                QD_CLUSTER}),
              kinds);
    using V = std::vector<std::string>;
    // The default class is written ahead of short, against the order of the file. The stanzas west
    // and node1 do not show at this level; the lookups after the load cover them.
    EXPECT_EQ((V{"S:default", "O:2", "S:short", "O:2", "I:-1"}), elements(entries[1].second));
    EXPECT_EQ((V{"S:alice", "O:9", "I:-1"}), elements(entries[2].second));
    EXPECT_EQ((V{"S:staff", "O:5", "I:-1"}), elements(entries[3].second));
    EXPECT_EQ((V{"S:east", "O:117", "I:-1"}), elements(entries[4].second));
    EXPECT_EQ((V{"S:mg1", "O:176", "I:-1"}), elements(entries[5].second));
    EXPECT_EQ((V{"S:qd_cluster", "O:3", "I:-1"}), elements(entries[6].second));

    // The library takes the configuration from the segment: the cluster
    // file is no longer needed.
    ASSERT_EQ(0, rename(cluster.c_str(), (cluster + ".away").c_str()));
    QdError* err = nullptr;
    std::unique_ptr<QdConfig> cfg(QdConfig::load(&err));
    ASSERT_NE(nullptr, cfg) << (err ? err->text().data() : "");
    QdCluster* c = cfg->cluster();
    EXPECT_STREQ("root", c->value("QUEND_ADMIN"));
    EXPECT_EQ(std::string("/var/log/nowhere"), c->logDirectory().data());
    EXPECT_EQ((std::vector<std::string>{"cm1", "cm2"}), c->centralManagers());
    ASSERT_NE(nullptr, c->stanza("class", "short"));
    EXPECT_STREQ("10", c->stanza("class", "short")->value("wall_clock_limit"));
    ASSERT_NE(nullptr, c->stanza("machine", "node1"));
    EXPECT_STREQ("127.0.0.1", c->stanza("machine", "node1")->value("address"));
    // Two cluster stanzas set the flag, and the name is that of the stanza with "local = true",
    // not the first entry's or a host name.
    EXPECT_EQ(1, c->multiclusterFlag());
    EXPECT_EQ(std::string("east"), c->name().data());
    ASSERT_NE(nullptr, c->stanza("cluster", "west"));

    // Readers need not be root.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    // The load runs in a child because giving up root cannot be undone in the test process.
    pid_t child = fork();
    if (child == 0) {
        // The group goes first: after setuid the process may no longer change it. _exit keeps the
        // child from running the parent's exit handlers and destructors, which would clean up the
        // fixture's files. Status 2 means the change of user failed, 1 that the load did.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        QdError* e = nullptr;
        QdConfig* as_nobody = QdConfig::load(&e);
        _exit(as_nobody && as_nobody->cluster()->stanza("group", "staff") ? 0 : 1);
    }
    int st = 0;
    // Polling puts a limit on a reader that hangs. After 20 seconds the child is killed, the loop
    // then collects it, and the status check fails because it did not exit by itself.
    for (int waited = 0; waitpid(child, &st, WNOHANG) == 0; waited += 10) {
        if (waited > 20000) kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // The runs below compare the segment with the cluster file, so it has to be back under its
    // name.
    ASSERT_EQ(0, rename((cluster + ".away").c_str(), cluster.c_str()));

    // A current segment stays as it is; a changed file is loaded anew.
    std::string before = slurp(master);
    // The second key is now the configured one. The run must accept the segment under it and not
    // add another key line.
    ASSERT_EQ(0, configurator({}).exit_code);
    EXPECT_EQ(before, slurp(master));
    dir.write("Quend_config", std::string(CLUSTER) + "[class long]\nwall_clock_limit = 1000\n");
    ASSERT_EQ(0, configurator({}).exit_code);
    cfg.reset(QdConfig::load(&err));
    ASSERT_NE(nullptr, cfg);
    ASSERT_NE(nullptr, cfg->cluster()->stanza("class", "long"));
    // Removed by id at the end; if an assertion stops the test earlier, TearDown finds the segment
    // under keys[0].
    shmctl(foreign, IPC_RMID, nullptr);
}

TEST_F(ConfiguratorTest, KeyRulesAndTheRewrittenKeyLine) {
    const std::string file = "QuendConfigFile = " + cluster + "\n";
    const std::string k1 = std::to_string(keys[1]), k3 = std::to_string(keys[3]);
    // In the expected files the old key line goes from the keyword to its end, and the new one is
    // appended last. In the fifth case the two blanks before the keyword therefore stay and now
    // stand before QuendConfigFile. An empty after means the master file must not change, which
    // holds whenever the first key tried was usable.
    struct Case {
        std::string master;
        std::string env_key; // QUEND_SHM_KEY, "" unset
        bool foreign_first;  // another program holds the key of seed 1
        int used;            // index into keys
        std::string after;   // the master file afterwards
    } cases[] = {
        // A configured key wins over the variable; the variable counts when
        // the key is 0; without the keyword the variable is ignored.
        {file + "QuendConfigShmKey = " + k3 + "\n", std::to_string(keys[2]), false, 3, ""},
        {file + "QuendConfigShmKey = 0", std::to_string(keys[2]), false, 2, ""},
        {file, std::to_string(keys[2]), false, 0, ""},
        // The key that had to change replaces the key line, wherever it is.
        {file + "QuendConfigShmKey = 0", "", true, 1, file + "QuendConfigShmKey = " + k1 + "\n"},
        {"  QuendConfigShmKey = 0\n" + file, "", true, 1,
         "  " + file + "QuendConfigShmKey = " + k1 + "\n"},
        {file, "", true, 1, file + "QuendConfigShmKey = " + k1 + "\n"},
    };
    for (const Case& c : cases) {
        // Each case starts with all four keys free, otherwise the segment of the case before would
        // count as a result of this one.
        for (int k : keys)
            remove_ipc(k);
        dir.write("Quend.cfg", c.master);
        if (c.foreign_first) {
            // This segment gets no semaphore set and keeps mode 0600, by which the loop below
            // recognises it as untouched.
            ASSERT_GE(shmget(keys[0], 4096, IPC_CREAT | 0600), 0);
        }
        Command cmd;
        cmd.argv = {program("Quend_configurator")};
        cmd.env = env();
        if (!c.env_key.empty()) setEnv(cmd.env, "QUEND_SHM_KEY", c.env_key);
        Result r = run(cmd, std::chrono::seconds(60));
        ASSERT_EQ(0, r.exit_code) << c.master << r.err;
        for (int i = 0; i < (int)keys.size(); i++) {
            // All four keys are checked, so a segment made on the way and left behind is noticed.
            // In the fourth case this gives 0600 for keys[0], 0744 for keys[1] and -1 for the
            // other two.
            int expected = i == c.used ? 0744 : i == 0 && c.foreign_first ? 0600 : -1;
            EXPECT_EQ(expected, shm_mode(keys[(size_t)i])) << c.master << " key " << i;
        }
        EXPECT_EQ(c.after.empty() ? c.master : c.after, slurp(master)) << c.master;
    }
}

TEST_F(ConfiguratorTest, SegmentStaysBeingBuiltWhenTheLoadFails) {
    dir.write("Quend.cfg", "QuendConfigFile = " + cluster +
                               "\nQuendConfigShmKey = " + std::to_string(keys[2]) + "\n");
    // The stanza header is never closed, so the load fails after the configurator has already made
    // the segment.
    dir.write("Quend_config", "[broken\n");
    EXPECT_EQ(8, configurator({}).exit_code);
    EXPECT_EQ(0700, shm_mode(keys[2]));
    // An incomplete segment is not read: the files are.
    QdError* err = nullptr;
    // The reader passes over the 0700 segment and goes to the files, which are still broken. A
    // null result thus shows that the unfinished content was not used.
    EXPECT_EQ(nullptr, QdConfig::load(&err));
    delete err;

    dir.write("Quend_config", CLUSTER);
    // The leftover 0700 segment is taken over and completed, not avoided like one of another
    // program.
    ASSERT_EQ(0, configurator({}).exit_code);
    EXPECT_EQ(0744, shm_mode(keys[2]));
    EXPECT_EQ(std::string::npos, slurp(master).find(std::to_string(keys[1])))
        << "the configured key was usable: the file keeps it";
}

TEST_F(ConfiguratorTest, AFailedLoadLeavesThePreviousSegmentAsItWas) {
    dir.write("Quend.cfg", "QuendConfigFile = " + cluster +
                               "\nQuendConfigShmKey = " + std::to_string(keys[2]) + "\n");
    // The difference from the test before is this complete segment, which must outlive the failed
    // run.
    ASSERT_EQ(0, configurator({}).exit_code);
    ASSERT_EQ(0744, shm_mode(keys[2]));
    // A configuration that no longer fits into the segment.
    std::string big = CLUSTER;
    // Each stanza is 33 to 38 bytes long, so the file grows to about 4.4 million bytes. It is
    // valid as text: the load fails for the size and not for the syntax.
    for (int i = 0; i < 120000; i++)
        big += "[class c" + std::to_string(i) + "]\nwall_clock_limit = 10\n";
    dir.write("Quend_config", big);
    Result r = configurator({});
    EXPECT_EQ(8, r.exit_code);
    EXPECT_NE(std::string::npos, r.err.find("does not fit")) << r.err;
    // Mode 0700 here would mean that the old configuration had been given up before the new one
    // was known to fit.
    EXPECT_EQ(0744, shm_mode(keys[2]));
    // The segment still holds the configuration before, and is read at once.
    auto start = std::chrono::steady_clock::now();
    // The time limit is part of the check: a reader must not have to wait for a builder that has
    // already gone.
    std::vector<std::pair<int, std::string>> entries;
    EXPECT_TRUE(QdShmConfig::readComplete(keys[2], entries));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(entries.empty());
}

TEST_F(ConfiguratorTest, RawConfigurationGoesToTheParentInTwoRecords) {
    // The output has to be the same whether the configurator has just loaded the files or found
    // the segment current, so both rounds make the same checks.
    for (int round = 0; round < 2; round++) { // a new segment, then a current one
        Result r = configurator({"-r"});
        ASSERT_EQ(0, r.exit_code) << r.err;
        datum d{r.out.data(), (int)r.out.size()};
        NetRecordStream s(&d, XDR_DECODE);
        int count = 0;
        ASSERT_TRUE(s.skiprecord() && s.route(count));
        ASSERT_EQ(8, count);
        ASSERT_TRUE(s.skiprecord());
        // Null pointers make the decoder allocate each buffer, and the test frees them at the end
        // of the round.
        std::vector<datum> raw(8, datum{nullptr, 0});
        for (datum& b : raw)
            ASSERT_TRUE(s.route(b));
        int more = 0;
        // The value is read just when there is a further record, so both the end of the output and
        // an empty record pass.
        EXPECT_FALSE(s.skiprecord() && s.route(more)) << "nothing after the second record";

        QdConfigApi rebuilt;
        // Slots 0 to 5 hold stanzas, and bufferKinds gives the kind each one must be read as.
        // finish() follows when all six are in, before the cluster is looked at.
        for (int slot = 0; slot < 6; slot++)
            EXPECT_EQ(1, rebuilt.readFromRawBuffer(QdConfig::bufferKinds[slot], raw[slot])) << slot;
        rebuilt.finish();
        EXPECT_STREQ("root", rebuilt.cluster()->value("QUEND_ADMIN"));
        EXPECT_NE(nullptr, rebuilt.cluster()->stanza("group", "staff"));
        EXPECT_EQ(std::string("east"), rebuilt.cluster()->name().data());

        ConfigStringContainer plain, expandable;
        // The last two slots hold the keywords of the cluster file, divided by whether the value
        // refers to another keyword. SPOOL contains $(LOG) and goes into slot 7 unexpanded; the
        // other three keywords are in slot 6.
        for (auto [slot, into] : {std::pair{6, &plain}, std::pair{7, &expandable}}) {
            datum& b = raw[(size_t)slot];
            NetRecordStream rs(&b, XDR_DECODE);
            // The decoder takes an Element pointer; pointing it at the existing container makes it
            // fill that one.
            Element* e = into;
            ASSERT_TRUE(rs.skiprecord() && Element::route_decode(rs, e)) << slot;
        }
        ASSERT_EQ(1, expandable.count());
        EXPECT_EQ(std::string("SPOOL"), expandable.names[0].data());
        EXPECT_EQ(std::string("$(LOG)/spool"), expandable.values[0].data());
        EXPECT_EQ(3, plain.count());
        for (datum& b : raw)
            std::free(b.dptr);
        EXPECT_EQ(0744, shm_mode(keys[0]));
    }
}

TEST_F(ConfiguratorTest, RemovalTakesTheSegmentsAndTheirSemaphoreSets) {
    // The foreign segment is made after the configurator's own, and "@ipc" lists what exists
    // before and after the removal. The second -d finds nothing left, which must still count as
    // success.
    Result r =
        inNamespaces(false, {"--", "@foreign", "--", "@ipc", "--", "-d", "--", "@ipc", "--", "-d"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    char key[16];
    std::snprintf(key, sizeof key, "0x%08x", (unsigned)keys[0]);
    std::vector<std::string> before = {"sem " + std::string(key) + " 700\n",
                                       "shm " + std::string(key) + " 744\n",
                                       "shm 0x51440001 600\n"};
    // The key depends on the temporary file, so it may sort before or after 0x51440001. Sorting
    // the expected lines gives the order of the listing in either case.
    std::sort(before.begin(), before.end());
    EXPECT_EQ("== rc 0\n== foreign made\n" + before[0] + before[1] + before[2] +
                  "== rc 0\nshm 0x51440001 600\n== rc 0\n",
              r.out);
    std::string host(256, '\0');
    gethostname(host.data(), host.size());
    // The name ends at the first zero byte, and the rest of the 256 would otherwise become part of
    // the expected text.
    host.resize(std::strlen(host.c_str()));
    // The first count is 1 segment although two existed: the foreign one is neither removed nor
    // counted.
    EXPECT_EQ("qdctl: 1 Quendar configuration semaphores and 1 Quendar shared memory segments "
              "have been removed from " +
                  host +
                  ".\n"
                  "qdctl: 0 Quendar configuration semaphores and 0 Quendar shared memory segments "
                  "have been removed from " +
                  host + ".\n",
              r.err);
}

TEST_F(ConfiguratorTest, SignalsReachTheMasterDaemon) {
    struct Case {
        std::vector<std::string> args;
        std::string signals;
    } cases[] = {
        {{"-u", "stop"}, "TERM\n"},          {{"-u", "recycle"}, "INT\n"},
        {{"-u", "reconfig"}, "HUP\n"},       {{"-u", "shutdown"}, ""},
        {{"-r", "-u", "reconfig"}, "HUP\n"}, {{"-d", "-u", "recycle"}, "INT\n"},
    };
    for (const Case& c : cases) {
        // The signals of the case before must not be read as those of this one, least of all by
        // the shutdown case, which expects none.
        std::remove(dir.file("signals").c_str());
        std::vector<std::string> steps{"--"};
        steps.insert(steps.end(), c.args.begin(), c.args.end());
        steps.insert(steps.end(), {"--", "@ipc"});
        Result r = inNamespaces(true, steps);
        std::string what = ::testing::PrintToString(c.args);
        ASSERT_EQ(0, r.exit_code) << what << r.out << r.err;
        char key[16];
        std::snprintf(key, sizeof key, "0x%08x", (unsigned)keys[0]);
        // The segment of the first step stays: the master was signalled.
        EXPECT_EQ("== rc 0\n== rc 0\nsem " + std::string(key) + " 700\nshm " + key +
                      " 744\n== signals\n" + c.signals,
                  r.out)
            << what;
        // No removal message either, which would show that the -d beside -u had been carried out.
        EXPECT_EQ("", r.err) << what;
    }
}

TEST_F(ConfiguratorTest, WithoutAMasterDaemonTheSegmentsAreRemoved) {
    for (const char* op : {"recycle", "shutdown"}) {
        // The middle listing prints nothing between the second and third status, so the -u step
        // alone has already removed the segment that the first step built.
        Result r = inNamespaces(false, {"--", "-u", op, "--", "@ipc", "--", "-u", "stop", "-d"});
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
        EXPECT_EQ("== rc 0\n== rc 0\n== rc 0\n", r.out) << op;
        EXPECT_NE(std::string::npos, r.err.find("qdctl: 0 Quendar configuration semaphores")) << op;
        // The removal done by -u is silent. The one message comes from the last step, where -d
        // finds nothing left and reports 0; a count of 1 would mean that the segment had survived
        // until then.
        EXPECT_EQ(std::string::npos, r.err.find("qdctl: 1")) << op << r.err;
    }
}
