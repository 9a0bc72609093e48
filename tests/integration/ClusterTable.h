#ifndef QD_TEST_CLUSTERTABLE_H
#define QD_TEST_CLUSTERTABLE_H

#include <gtest/gtest.h>

#include "Cluster.h"

// A table of parameters run against one cluster that the whole suite
// shares; no daemon runs in it unless a test starts one.
template <class Param> class ClusterTable : public ::testing::TestWithParam<Param> {
  protected:
    static void SetUpTestSuite() { cluster = new qdtest::Cluster; }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }
    static qdtest::Cluster* cluster;
};
template <class Param> qdtest::Cluster* ClusterTable<Param>::cluster = nullptr;

#endif
