// qdclass against a real Quend_negotiator whose configuration holds several
// classes: the standard and long listings, the footnotes of the slots that
// the cluster's limits hold down, class lists, and what it answers when no
// central manager can be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/Golden.h"
#include "Cluster.h"

namespace {

using Args = std::vector<std::string>;
using qdtest::Cluster;
using qdtest::Result;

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
    }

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

} // namespace
