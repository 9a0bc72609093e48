// The configuration segment object: what a reader copies, and when.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/ShmConfig.h"
#include "core/Socket.h"
#include "support/QdError.h"

namespace {

// A segment under a key of this test process, removed with its semaphore
// set at the end.
class ShmConfigTest : public ::testing::Test {
  protected:
    // This also runs after a failed ASSERT. Size 0 without IPC_CREAT only finds an existing
    // segment or set, so a test that made none leaves nothing to remove.
    void TearDown() override {
        int shm = shmget(key, 0, 0);
        if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
        int sem = semget(key, 0, 0);
        if (sem >= 0) semctl(sem, 0, IPC_RMID);
    }
    // The low 24 bits of the process id keep test processes running side by side apart: pid 0x1234
    // gives key 0x52001234.
    const int key = 0x52000000 | (getpid() & 0xffffff);
};

} // namespace

TEST_F(ShmConfigTest, ReadersTakeOnlyAWholeCompleteSegment) {
    std::vector<std::pair<int, std::string>> entries;
    EXPECT_FALSE(QdShmConfig::readComplete(key, entries)) << "no segment";

    QdShmConfig seg(key, 1, 0, 0);
    seg.lock();
    seg.attachShm();
    ASSERT_TRUE(seg.verifyShm()) << "a segment just made is ours";
    ipc_perm perm;
    ASSERT_EQ(0, seg.getShmPerm(perm));
    EXPECT_EQ(0700, perm.mode & 0777);

    SimpleVector<datum> none(0, 5);
    // Even with no sources the update leaves an entry of its own under 0, which is entries[0]
    // below.
    seg.updateConfigSourceData(nullptr, none);
    char bytes[] = "abc";
    datum d{bytes, 3};
    seg.writeBuffer(d, 2);
    EXPECT_FALSE(QdShmConfig::readComplete(key, entries)) << "mode 0700: being built";
    seg.setShmMode(QdShmConfig::MODE_COMPLETE);
    EXPECT_FALSE(QdShmConfig::readComplete(key, entries)) << "still being written";
    seg.endUpdate();
    ASSERT_TRUE(QdShmConfig::readComplete(key, entries));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(0, entries[0].first);
    EXPECT_EQ((std::pair<int, std::string>{2, "abc"}), entries[1]);

    // A rewrite of a complete segment: readers wait for its end.
    seg.updateConfigSourceData(nullptr, none);
    // The mode still says complete from the first round; only the open update turns the reader
    // away.
    EXPECT_FALSE(QdShmConfig::readComplete(key, entries));
    seg.endUpdate();
    ASSERT_TRUE(QdShmConfig::readComplete(key, entries));
    // A new update starts the contents afresh: the "abc" entry under 2 is gone and just the entry
    // under 0 is left.
    EXPECT_EQ(1u, entries.size());
}

TEST_F(ShmConfigTest, AConfigurationTooLargeIsRefused) {
    QdShmConfig seg(key, 1, 0, 0);
    seg.attachShm();
    SimpleVector<datum> none(0, 5);
    seg.updateConfigSourceData(nullptr, none);
    // The data alone is as long as SHM_SIZE, so beside the entry already written it cannot fit.
    std::string big(QdShmConfig::SHM_SIZE, 'x');
    datum d{big.data(), (int)big.size()};
    try {
        seg.writeBuffer(d, 3);
        ADD_FAILURE() << "no error";
    } catch (QdError* e) {
        EXPECT_NE(std::string::npos, std::string(e->text().data()).find("does not fit"))
            << e->text().data();
        // The error is thrown as a pointer, so whoever catches it must delete it.
        delete e;
    }
}

TEST_F(ShmConfigTest, AnotherProgramsSegmentIsNotOurs) {
    // A new System V segment is filled with zeros, so it carries none of the contents verifyShm
    // looks for.
    ASSERT_GE(shmget(key, 4096, IPC_CREAT | 0600), 0);
    QdShmConfig seg(key, 0, 0, 0);
    seg.attachShm();
    EXPECT_FALSE(seg.verifyShm());
}
