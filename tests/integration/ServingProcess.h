#ifndef QD_TEST_SERVINGPROCESS_H
#define QD_TEST_SERVINGPROCESS_H

// This test process in the part of daemons of a test cluster: it loads the
// cluster's configuration as its own and answers transactions on two ports.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "Cluster.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Listener.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/Event.h"
#include "support/QdError.h"
#include "support/Thread.h"

namespace qdtest {

// The cluster's configuration loaded as this process's, its machines
// known and the API process made (fatal failures otherwise).
inline void load_cluster_config(const Cluster& cluster, QdConfig*& config) {
    setenv("QUEND_CONFIG", cluster.masterConfig().c_str(), 1);
    QdError* err = nullptr;
    config = QdConfig::load(&err);
    ASSERT_NE(nullptr, config) << (err ? err->text().data() : "");
    QdNetProcess::theConfig = config;
    QdMachine::update(config);
    ASSERT_NE(nullptr, ApiProcess::create(1));
}

// Answers the transactions that enter puts in its command table, on port and
// on a second port.
class ServingProcess : public QdSingleNetProcess {
  public:
    ServingProcess(std::string name, int port, std::function<void(CommandTable*)> enter)
        : name_(std::move(name)), debug_name_(name_ + "_debug"), port_(port),
          enter_(std::move(enter)) {}
    const char* myName() override { return name_.c_str(); }
    const char* myDebugName() override { return debug_name_.c_str(); }
    int netprocessStreamPort() override { return port_; }
    void initCommandTable() override {
        commandTable = new CommandTable(236);
        enter_(commandTable);
    }
    void handleOpenReturn(int failed) override {
        if (failed) failures++;
        if (++opened == 2) ready.do_post(failures);
    }

    // Both listeners started and open (fatal failures otherwise).
    void serve(int second_port) {
        initCommandTable();
        ASSERT_EQ(0, startStreamConnectionThread());
        InetListenInfo* second = new InetListenInfo(second_port);
        second->owned_by_process = 1;
        ASSERT_EQ(0, startStreamConnectionThread(second));
        int failed = -1;
        ASSERT_EQ(1, ready.wait(5000, &failed));
        ASSERT_EQ(0, failed);
    }

    // Stops listening, waits for every thread (aborts when one still runs)
    // and deletes the process.
    static void stop(ServingProcess* p) {
        p->stopListeners();
        if (!Thread::synchronize(10000)) {
            ADD_FAILURE() << "threads still run";
            std::abort();
        }
        delete p->commandTable;
        delete p;
    }

    std::atomic<int> opened{0}, failures{0};
    Event ready;

  private:
    std::string name_, debug_name_;
    int port_;
    std::function<void(CommandTable*)> enter_;
};

} // namespace qdtest

#endif
