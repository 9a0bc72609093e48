// The driver manager is loaded when a database is first opened, and only a
// library with every call the database library makes is taken for it.
#include <gtest/gtest.h>

#include "DBConnection.h"
#include "DBLibrary.h"

TEST(DBLibrary, TakesOnlyADriverManager) {
    DBLibrary::release();
    EXPECT_FALSE(DBLibrary::init("libquend-no-such-library.so")) << "absent";
    EXPECT_FALSE(DBLibrary::init("libc.so.6")) << "a library without the driver manager's calls";
    EXPECT_TRUE(DBLibrary::init("libodbc.so")) << "the driver manager, after a refused one";
    EXPECT_TRUE(DBLibrary::init("libodbc.so")) << "again: the one loaded";
    DBLibrary::release();
    EXPECT_TRUE(DBLibrary::init("libodbc.so")) << "loaded again after its release";
    DBLibrary::release();
}

TEST(DBLibrary, APoolWithoutTheDriverManagerConnectsToNothing) {
    DBLibrary::release();
    DBConnectionPool::init("quend-any-source", nullptr, nullptr, nullptr, 1, 1, nullptr, nullptr);
    ASSERT_NE(nullptr, DBConnectionPool::Instance());
    EXPECT_EQ(0, DBConnectionPool::Instance()->availableCount());
    DBConnectionPool::terminate();
}
