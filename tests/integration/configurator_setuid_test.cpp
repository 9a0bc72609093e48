// Quend_configurator installed set-user-id root, run by an ordinary user
// (setpriv, a uid with no passwd entry): the caller's environment cannot
// choose what root reads, writes or removes.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "Harness.h"
#include "core/Config.h"

using namespace qdtest;

namespace {

const uid_t USER = 61235; // no passwd entry has it

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool segment_exists(int key) {
    return shmget(key, 0, 0) >= 0;
}

void remove_ipc(int key) {
    int shm = shmget(key, 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    int sem = semget(key, 0, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

// The keys the configurator would take for the master file at path.
std::vector<int> keys_of(const std::string& path) {
    setenv("QUEND_CONFIG", path.c_str(), 1);
    std::vector<int> keys;
    for (int seed = 1; seed <= 4; seed++)
        keys.push_back(QdConfig::generateShmKey(seed));
    unsetenv("QUEND_CONFIG");
    return keys;
}

class SetuidConfigurator : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
        // The set-user-id copy.
        std::string bytes = slurp(program("Quend_configurator"));
        ASSERT_FALSE(bytes.empty());
        copy = dir.write("Quend_configurator", bytes, 0755);
        ASSERT_EQ(0, chown(copy.c_str(), 0, 0));
        ASSERT_EQ(0, chmod(copy.c_str(), 04755));
        // A directory of the user's, one of root's only.
        ASSERT_EQ(0, mkdir(dir.file("user").c_str(), 0755));
        ASSERT_EQ(0, chown(dir.file("user").c_str(), USER, USER));
        ASSERT_EQ(0, mkdir(dir.file("root").c_str(), 0700));
        secret = dir.write("root/secret", "SECRET_WORD = hush\n[class hush]\n", 0600);
        cluster = dir.write("cluster", "CENTRAL_MANAGER_LIST = cm1\n[class short]\n", 0644);
    }
    void TearDown() override {
        for (const std::string& p : masters)
            for (int k : keys_of(p))
                remove_ipc(k);
    }

    // A master file in the user's directory.
    std::string userMaster(const std::string& name, const std::string& text) {
        std::string p = dir.write("user/" + name, text, 0644);
        EXPECT_EQ(0, chown(p.c_str(), USER, USER));
        masters.push_back(p);
        return p;
    }
    // The set-uid copy run by the user with QUEND_CONFIG (and the rest of
    // env) given.
    Result asUser(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env) {
        Command c;
        c.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(USER),
                  "--regid=" + std::to_string(USER), "--clear-groups", copy};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        for (auto& [k, v] : env)
            setEnv(c.env, k, v);
        return run(c, std::chrono::seconds(30));
    }

    TempDir dir;
    std::string copy, secret, cluster;
    std::vector<std::string> masters;
};

TEST_F(SetuidConfigurator, NoRootOnlyByteReachesTheCaller) {
    std::string master = userMaster("Quend.cfg", "QuendConfigFile = " + secret + "\n");
    std::vector<int> keys = keys_of(master);
    int chosen = 0x51449876;
    remove_ipc(chosen);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r"}, std::vector<std::string>{}}) {
        Result r = asUser(args, {{"QUEND_CONFIG", master}, {"QUEND_SHM_KEY", "1363450998"}});
        EXPECT_EQ(std::string::npos, (r.out + r.err).find("hush")) << r.out << r.err;
        EXPECT_EQ(std::string::npos, (r.out + r.err).find("SECRET")) << r.out << r.err;
    }
    // No segment was made for the user's master file or the user's key.
    for (int k : keys)
        EXPECT_FALSE(segment_exists(k)) << std::hex << k;
    EXPECT_FALSE(segment_exists(1363450998));
}

TEST_F(SetuidConfigurator, NoFileOutsideTheCallersReachIsWritten) {
    // The master file the user names is a link into root's directory.
    std::string victim = dir.write("root/victim.cfg", "QuendConfigFile = " + cluster + "\n", 0644);
    std::string link = dir.file("user/Quend.cfg");
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    masters.push_back(link);
    masters.push_back(victim);
    Result r = asUser({}, {{"QUEND_CONFIG", link}});
    EXPECT_EQ("QuendConfigFile = " + cluster + "\n", slurp(victim)) << r.err;
    // Nothing new beside it either.
    Command ls_root;
    ls_root.argv = {"ls", "-A", dir.file("root")};
    Result ls = run(ls_root);
    EXPECT_EQ("secret\nvictim.cfg\n", ls.out);
}

TEST_F(SetuidConfigurator, OnlyRootOrAnAdministratorRemovesOrSignals) {
    // Root's segment, made as root with a master file of root's.
    std::string master = dir.write("root/Quend.cfg", "QuendConfigFile = " + cluster + "\n", 0644);
    masters.push_back(master);
    Command c;
    c.argv = {copy};
    setEnv(c.env, "QUEND_CONFIG", master);
    Result r = run(c, std::chrono::seconds(30));
    ASSERT_EQ(0, r.exit_code) << r.err;
    int key = keys_of(master)[0];
    ASSERT_TRUE(segment_exists(key));
    const std::string REFUSED = "Quend_configurator: Only root, the Quendar user or a Quendar "
                                "administrator may remove the configuration or signal "
                                "Quend_master.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d"}, std::vector<std::string>{"-u", "stop"},
          std::vector<std::string>{"-u", "recycle"}, std::vector<std::string>{"-u", "reconfig"}}) {
        r = asUser(args, {{"QUEND_CONFIG", master}});
        EXPECT_EQ(8, r.exit_code) << args[0];
        EXPECT_EQ(REFUSED, r.err) << args[0];
        EXPECT_TRUE(segment_exists(key)) << args[0];
    }
}

} // namespace
