// qdclass against a real Quend_negotiator whose configuration holds several
// classes: the standard and long listings, the footnotes of the slots that
// the cluster's limits hold down, class lists, and what it answers when no
// central manager can be reached.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/Golden.h"
#include "Cluster.h"

namespace {

using Args = std::vector<std::string>;
using qdtest::Cluster;
using qdtest::Result;
using namespace std::chrono_literals;

const std::string GOLDEN = QD_TEST_DIR "/qdclass_cluster";

// The machine (this host) runs a startd of 4 starters and offers the class
// slots below; the class stanzas follow its stanza. long offers more
// slots than there are starters (and so does a_class_of_twenty_ch),
// short is held to one job, and the default
// stanza gives every class a priority.
const char* const CLASSES = R"(startd_runs_here = true
startd_slots = 4
class = short(2) long(6) data_stage(1) a_class_of_twenty_ch(5) tiny(1)

[class default]
priority = 10
nice = 5

[class short]
class_comment = "Short jobs, one at a time"
job_cpu_limit = 1:00:00, 30:00
cpu_limit = 30:00
wall_clock_limit = 2:00:00
maxjobs = 1
resources = ConsumableCpus(4) ConsumableMemory(2gb)
node_resources = consumablememory(512mb)
max_resources = ConsumableCpus(8)
admin = alice bob
include_users = alice bob carol
exclude_groups = guests
data_limit = 1gb, 512mb
nofile_limit = 1024
user_limits = bob(1,2,3,4) a_user_name_of_thirty_chars_x(0,5,1,-1)
restart = yes

[class long]
class_comment = Long jobs
job_cpu_limit = 72:00:00
ckpt_dir = /var/quend/ckpt
priority = 20
max_node = 4
max_total_tasks = 64
preempt_class = short
start_class = long
stripe_min_networks = true
restart = no

[class data_stage]
class_comment = Staging

[class a_class_of_twenty_ch]
cpu_limit = 86399

[class tiny]
class_comment = "
)";

class QdclassCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.addLines(CLASSES);
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        startd_ = &cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    }
    qdtest::Child* startd_ = nullptr;

    Result qdclass(const Args& args) {
        Args argv{qdtest::program("qdclass")};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = cluster_.run(argv);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ("", r.err);
        return r;
    }

    void golden(const Args& args, const std::string& file) {
        Result r = qdclass(args);
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(qdtest::golden(GOLDEN, file, r.out), r.out);
    }

    Cluster cluster_;
};

TEST_F(QdclassCluster, StandardListing) {
    golden({}, "standard.txt");
    golden({"-W"}, "standard_wide.txt");
    // -D is for debugging only.
    EXPECT_EQ(qdclass({}).out, qdclass({"-D"}).out);
}

TEST_F(QdclassCluster, LongListing) {
    golden({"-l"}, "long.txt");
    // A cluster that schedules across clusters shows whether the class
    // allows it.
    cluster_.set("SCALE_ACROSS_SCHEDULING", "true");
    std::string out = qdclass({"-l", "short"}).out;
    EXPECT_NE(std::string::npos, out.find("                   Admin: alice bob \n"
                                          "      Allow_Scale_Across: False\n"
                                          "                Max_node: -1\n"))
        << out;
}

TEST_F(QdclassCluster, ClassLists) {
    // The footnotes name the classes asked for only, in the order asked.
    golden({"-c", "tiny", "short", "nosuch", "long"}, "selected.txt");
    EXPECT_EQ(qdclass({"-c", "tiny", "short", "nosuch", "long"}).out,
              qdclass({"tiny", "short", "nosuch", "long"}).out);
    // After -c the bare words are not looked at.
    EXPECT_EQ(qdclass({"short"}).out, qdclass({"-c", "short", "-D", "long"}).out);
    // Classes the cluster does not have: nothing to report.
    for (const Args& a : {Args{"nosuch"}, Args{"-l", "-c", "nosuch", "Short"}}) {
        Result r = qdclass(a);
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ("", r.out);
    }
}

TEST_F(QdclassCluster, NoCentralManager) {
    Cluster lonely;
    Args argv{qdtest::program("qdclass")};
    for (const Args& a : {Args{}, Args{"-l", "short"}}) {
        Args line = argv;
        line.insert(line.end(), a.begin(), a.end());
        Result r = lonely.run(line);
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ("qdclass: 2512-041 Failed to connect to Quendar.\n", r.out);
        EXPECT_EQ("", r.err);
    }
}

// With -X every cluster is asked in turn under its banner: one that cannot
// be reached is reported and the next one is asked; one without classes
// ends the command there.
TEST_F(QdclassCluster, EveryClusterInTurn) {
    Cluster west;
    west.useCredentialsOf(cluster_);
    west.startDaemon("Quend_negotiator", west.port("NEGOTIATOR_STREAM_PORT"));
    cluster_.addLines("\n[cluster east]\nlocal = true\noutbound_hosts = gw\n"
                      "[cluster west]\ninbound_hosts = wgw\ncentral_manager_list = " +
                      cluster_.hostName() + "\nNEGOTIATOR_STREAM_PORT = " +
                      std::to_string(west.port("NEGOTIATOR_STREAM_PORT")) +
                      "\n[cluster north]\ninbound_hosts = ngw\n"
                      "central_manager_list = 127.0.0.1\nNEGOTIATOR_STREAM_PORT = 1\n");
    auto banner = [](const std::string& name) {
        return "=================== Cluster " + name + " ====================================\n\n";
    };
    Result r = qdclass({"-X", "east", "north", "west", "east"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(banner("east") + qdclass({}).out + "\n\n" + banner("north") +
                  "qdclass: The class query could not be sent to Quend_negotiator: cannot "
                  "connect to 127.0.0.1 port 1: Connection refused.\n"
                  "qdclass: Failed to connect to Quendar in north.\n\n\n" +
                  banner("west"),
              r.out);
    r = qdclass({"-X", "west", "east"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(banner("west"), r.out);
    // Without a cluster named, the local one under its multicluster name.
    r = qdclass({"-X", "-c", "tiny"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(banner("east") + qdclass({"tiny"}).out, r.out);
}

// Steps that run take the slots of their class, and the starters of every
// class.
TEST(QdclassRunning, RunningStepsTakeSlots) {
    const uid_t NOBODY = 65534;
    Cluster cluster;
    cluster.set("SCHEDD_RUNS_HERE", "true");
    cluster.set("STARTD_RUNS_HERE", "true");
    cluster.set("STARTD_SLOTS", "4");
    cluster.set("NEGOTIATOR_INTERVAL", "1");
    cluster.set("CLASS", "short(3) other(4)");
    cluster.addLines("[class short]\nmaxjobs = 2\n[class other]\n");
    cluster.startDaemon("Quend_negotiator", cluster.port("NEGOTIATOR_STREAM_PORT"));
    cluster.startDaemon("Quend_schedd", cluster.port("SCHEDD_STREAM_PORT"));
    cluster.startDaemon("Quend_startd", cluster.port("STARTD_STREAM_PORT"));

    qdtest::TempDir work;
    ASSERT_EQ(0, chmod(work.path().c_str(), 0755));
    ASSERT_EQ(0, chown(work.path().c_str(), NOBODY, NOBODY));
    std::string file = work.write("short.cmd", "# @quend executable = /bin/sleep\n"
                                               "# @quend arguments = 60\n"
                                               "# @quend class = short\n"
                                               "# @quend queue\n");
    ASSERT_EQ(0, chown(file.c_str(), NOBODY, NOBODY));
    qdtest::Command submit = cluster.command({qdtest::program("qdsubmit"), "short.cmd"});
    submit.cwd = work.path();
    submit.uid = NOBODY;
    submit.gid = NOBODY;
    Result r = qdtest::run(submit, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;

    const std::string held = "\"Free Slots\" value of the class \"other\" is constrained by "
                             "the MAX_STARTERS limit(s).\n"
                             "\"Free Slots\" value of the class \"short\" is constrained by "
                             "the MAXJOBS limit.\n";
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        Result q = cluster.run({qdtest::program("qdclass")});
        ASSERT_EQ(0, q.exit_code) << q.out;
        out = q.out;
        if (out.find(held) != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // The free and maximum slots of a class's row.
    auto slots = [&](const std::string& name) {
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream row(line);
            std::string n, job_cpu, cpu, free_slots, max_slots;
            if (row >> n >> job_cpu >> cpu >> free_slots >> max_slots && n == name)
                return free_slots + "/" + max_slots;
        }
        return std::string("none");
    };
    EXPECT_EQ("1/3", slots("short")) << out << cluster.log("NegotiatorLog");
    EXPECT_EQ("3/4", slots("other")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string(80, '-') + "\n" + held)) << out;
}

} // namespace

namespace {

// Only the slots of startds that take steps count: with the startd gone,
// no class has a slot.
TEST_F(QdclassCluster, AStartdThatIsDownOffersNoSlots) {
    cluster_.stopDaemon(*startd_);
    Result r = qdclass({"-l", "long"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("Free_slots: 0\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Maximum_slots: 0\n")) << r.out;
}

} // namespace
