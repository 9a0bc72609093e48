// The reservation commands against a running Quend_negotiator of a test
// cluster: made, listed, changed and removed, refused for other users, and
// kept over a restart of the central manager.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "Cluster.h"

namespace {

using qdtest::Cluster;
using qdtest::Result;
using Args = std::vector<std::string>;

const uid_t NOBODY = 65534;

// A start time a year from now, as the commands take it.
std::string next_year(const char* hhmm = "10:00") {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return "06/15/" + std::to_string(tm.tm_year + 1900 + 1) + " " + hhmm;
}

class Reservations : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void start() {
        negotiator_ =
            &cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    }
    void restart() {
        cluster_.stopDaemon(*negotiator_);
        start();
    }
    // The program run as root, or as another user through setpriv.
    Result run(const std::string& program, const Args& args,
               std::optional<uid_t> uid = std::nullopt) {
        Args argv;
        if (uid)
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid),
                    "--regid=" + std::to_string(*uid), "--clear-groups"};
        argv.push_back(qdtest::program(program));
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = cluster_.run(argv);
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }
    // Makes a reservation; its identifier.
    std::string make(const Args& args, std::optional<uid_t> uid = std::nullopt) {
        Result r = run("qdmkres", args, uid);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        std::smatch m;
        static const std::regex made("qdmkres: The reservation (\\S+) has been successfully "
                                     "made\\.\n");
        EXPECT_TRUE(std::regex_match(r.out, m, made)) << r.out;
        return m.size() > 1 ? m[1].str() : "";
    }
    Cluster cluster_;
    qdtest::Child* negotiator_ = nullptr;
};

TEST_F(Reservations, MadeOnes) {
    std::string id = make({"-t", next_year(), "-d", "30", "-n", "1"});
    EXPECT_EQ(cluster_.hostName() + ".1.r", id);
    id = make({"-t", next_year("12:00"), "-d", "30", "-h", cluster_.hostName()});
    EXPECT_EQ(cluster_.hostName() + ".2.r", id);
}

// The identifier column of a table row, whose width follows the host name:
// "ID.<rid>.r" and one blank.
std::string mask_ids(const std::string& text) {
    static const std::regex id("(^|\n)\\S*\\.(\\d+)\\.r +");
    return std::regex_replace(text, id, "$1ID.$2.r ");
}

const std::string GOLDEN = QD_TEST_DIR "/reservations";

TEST_F(Reservations, StandardTable) {
    Result r = run("qdqres", {});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdqres: There is currently no reservation status to report.\n", r.out);
    make({"-t", next_year(), "-d", "30", "-n", "1"});
    make({"-t", next_year("12:00"), "-d", "90", "-h", "free", "-s", "yes"}, NOBODY);
    r = run("qdqres", {});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(qdtest::golden(GOLDEN, "table.txt", mask_ids(r.out)), mask_ids(r.out));
    r = run("qdqres", {"-u", "nobody"});
    EXPECT_EQ(qdtest::golden(GOLDEN, "table_nobody.txt", mask_ids(r.out)), mask_ids(r.out));
    r = run("qdqres", {"-R", "2"});
    EXPECT_EQ(qdtest::golden(GOLDEN, "table_nobody.txt", mask_ids(r.out)), mask_ids(r.out));
}

} // namespace
