// qdclass when the central manager refuses its class query: this process
// serves the negotiator port of a test cluster with an answer that refuses
// every sender.
#include <gtest/gtest.h>

#include "Cluster.h"
#include "ServingProcess.h"
#include "api/ClassQueryTx.h"
#include "model/JobQueryRequest.h"

namespace {

int refuse(const ClassQueryRequest&, const PeerIdentity&, QdClassList&, string& text) {
    text = "qdclass: the test refuses.\n";
    return QD_QUERY_REFUSED;
}

TEST(QdclassRefused, NotAuthorizedEndsTheCommand) {
    qdtest::Cluster cluster;
    cluster.addLines("[cluster east]\nlocal = true\noutbound_hosts = gw\n"
                     "[cluster west]\ninbound_hosts = wgw\ncentral_manager_list = " +
                     cluster.hostName() + "\n");
    QdConfig* config = nullptr;
    ASSERT_NO_FATAL_FAILURE(qdtest::load_cluster_config(cluster, config));
    auto* daemon = new qdtest::ServingProcess(
        "test_negotiator", cluster.port("NEGOTIATOR_STREAM_PORT"), [](CommandTable* t) {
            t->serve({qd_served<ClassQueryIn>(QD_QUERY_CLASSES_TX, "QueryClasses", refuse)});
        });
    ASSERT_NO_FATAL_FAILURE(daemon->serve(qdtest::Cluster::freePort()));

    const std::string REFUSED =
        "qdclass: 2512-716 You are not authorized to issue the qdclass command.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-l", "short"}, {"-X", "east", "west"}}) {
        std::vector<std::string> argv = {qdtest::program("qdclass")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Result r = cluster.run(argv);
        EXPECT_EQ(1, r.exit_code);
        // Under -X the banner of the first cluster comes first; the refusal
        // ends the command there.
        EXPECT_EQ((args.empty() || args[0] != "-X" ? ""
                                                   : "=================== Cluster east "
                                                     "====================================\n\n") +
                      REFUSED,
                  r.out);
        EXPECT_EQ("", r.err);
    }

    qdtest::ServingProcess::stop(daemon);
    QdNetProcess::theConfig = nullptr;
    delete config;
}

} // namespace
