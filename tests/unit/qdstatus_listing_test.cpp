// qdstatus's records, listings and summary, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../common/CapturePrinter.h"
#include "Lists.h"
#include "QdStatus.h"
#include "core/Machine.h"
#include "support/Nls.h"

namespace {

MACH_STATUS_SHORT* record(const char* name, const char* arch, const char* opsys) {
    // calloc sets the counts to 0 and the state pointers to null, so a test fills in only what it
    // needs. The memory has to go back through release, which uses free and not delete.
    auto r = static_cast<MACH_STATUS_SHORT*>(std::calloc(1, sizeof(MACH_STATUS_SHORT)));
    r->name = name ? strdupx(name) : nullptr;
    r->arch = arch ? strdupx(arch) : nullptr;
    r->opsys = opsys ? strdupx(opsys) : nullptr;
    r->cluster_name = strdupx("");
    return r;
}

void release(MACH_STATUS_SHORT* r) {
    // Fields that were never set are null, which free accepts.
    for (char* t : {r->name, r->arch, r->opsys, r->cluster_name, r->schedd_state, r->startd_state})
        std::free(t);
    std::free(r);
}

TEST(QdstatusListing, ShortenStateIgnoresCaseOnly) {
    EXPECT_STREQ("Drning", ShortenState("draining"));
    EXPECT_STREQ("Suspnd", ShortenState("SUSPEND"));
    EXPECT_STREQ("Ckpt", ShortenState("Checkpointing"));
    // The whole word has to match, so a trailing blank or a shortened word such as Drain gives the
    // unknown mark. The backslashes keep the question marks and the bracket from being read as a
    // trigraph.
    EXPECT_STREQ("(?\?\?)", ShortenState("Reserved "));
    EXPECT_STREQ("(?\?\?)", ShortenState(nullptr));
    EXPECT_STREQ("(?\?\?)", ShortenState("Drain"));
}

TEST(QdstatusListing, StatesOfTheRecord) {
    // The number separates the two states: Drain with 3 is still draining, with 0 it is drained.
    // Both results belong to the caller, who frees them.
    char* draining = qdstatus_startd_state("Drain", 3);
    char* drained = qdstatus_startd_state("Drain", 0);
    EXPECT_STREQ("Draining", draining);
    EXPECT_STREQ("Drained", drained);
    std::free(draining);
    std::free(drained);
    EXPECT_STREQ("Unknown", qdstatus_schedd_state(5));
    EXPECT_STREQ("Unknown", qdstatus_schedd_state(6));
    EXPECT_STREQ("Down", qdstatus_schedd_state(7));
}

TEST(QdstatusListing, CategoriesAndDuplicates) {
    int bits[3] = {0x1, 0, 0};
    int bit = 0;
    char n[] = "n", mt[] = "mt", bad[] = "zz", upper[] = "N";
    // bits already holds 0x1, the bit of "n", and the 1 says that one entry is in use. A duplicate
    // gives -2 but still reports its bit, while an unknown name gives -1 and sets the bit to -1.
    // Upper case is unknown.
    EXPECT_EQ(-2, CheckUserFormat(n, bits, 1, &bit));
    EXPECT_EQ(0x1, bit);
    EXPECT_EQ(0, CheckUserFormat(mt, bits, 1, &bit));
    EXPECT_EQ(0x10000, bit);
    EXPECT_EQ(-1, CheckUserFormat(bad, bits, 1, &bit));
    EXPECT_EQ(-1, bit);
    EXPECT_EQ(-1, CheckUserFormat(upper, bits, 1, &bit));
}

TEST(QdstatusListing, LoadFormatsAndClamps) {
    // Larger loads get fewer decimals: two at 99.98, one at 99.99 and none at 999.9.
    EXPECT_STREQ("%.2f", p_ndec(99.98));
    EXPECT_STREQ("%.1f", p_ndec(99.99));
    EXPECT_STREQ("%.0f", p_ndec(999.9));
    EXPECT_EQ(-1, z_imax64(-5, 10));
    // The value does not fit in 32 bits. Cut to an int it would turn negative and give -1, not the
    // limit of 10.
    EXPECT_EQ(10, z_imax64(3000000000L, 10));
}

TEST(QdstatusListing, SortByArchOpsysThenName) {
    MACH_STATUS_SHORT* rs[] = {record("b", "x86", "Linux"), record("a", "x86", "Linux"),
                               record("c", "arm", "Linux"), record("d", nullptr, "AIX")};
    // qsort passes pointers to the array's elements, so Name_Comp receives pointers to record
    // pointers.
    std::qsort(rs, 4, sizeof(void*), Name_Comp);
    std::string order;
    for (MACH_STATUS_SHORT* r : rs)
        order += r->name;
    // Without an arch, a record sorts by opsys and name only.
    EXPECT_EQ("dcab", order);
    for (MACH_STATUS_SHORT* r : rs)
        release(r);
}

TEST(QdstatusListing, RawLines) {
    qdtest::CapturePrinter out(1, "qdstatus");
    MACH_STATUS_SHORT* r = record("m1", "x86_64", "Linux");
    r->load_avg = 1234.5;
    int only_cluster[] = {0x80000};
    DisplayUser_R_Format(only_cluster, 1, r);
    int name_load[] = {0x1, 0x100, 0x1000};
    DisplayUser_R_Format(name_load, 3, r);
    DisplayUser_R_Format(name_load, 3, nullptr);
    // Each field ends in an exclamation mark, and the load has three significant digits, so 1234.5
    // becomes 1.23e+03. The three categories of the second call give two fields.
    EXPECT_EQ("\nm1!1.23e+03!\n", out.text());
    release(r);
}

TEST(QdstatusListing, WideningStaysForLaterPasses) {
    qdtest::CapturePrinter out(1, "qdstatus");
    MACH_STATUS_SHORT* r = record("a-name-of-thirty-characters-x", "x86_64", "Linux");
    // Five digits force the queue column wider in the first pass. The second pass prints only 1
    // but keeps the width, because the column records are global.
    r->jobs_in_queue = 10000;
    MACH_STATUS_SHORT* rs[] = {r, nullptr};
    qdstatus_list(0, rs, 1, nullptr, 0);
    r->jobs_in_queue = 1;
    qdstatus_list(0, rs, 1, nullptr, 0);
    std::string t = out.text();
    // The name is cut to 25 characters, and the states, which the record leaves null, show as
    // unknown.
    std::string row = "a-name-of-thirty-characte (?\?\?)       1      0 (?\?\?)       0 0.00     0 "
                      "x86_64    Linux    \n";
    // Two passes with a heading and a row each make four newlines.
    EXPECT_EQ(2u, (size_t)std::count(t.begin(), t.end(), '\n') / 2);
    EXPECT_NE(std::string::npos, t.rfind(row)) << t;
    EXPECT_EQ(6, dispRecs[2].width);
    release(r);
}

TEST(QdstatusListing, ArchOpsysSummary) {
    qdtest::CapturePrinter out(1, "qdstatus");
    QdMachine with("m1"), without("m2"), long_names("m3");
    with.status.measures.arch = "x86_64";
    with.status.measures.opsys = "Linux";
    with.status.totalJobs = 2;
    with.status.runningTasks = 1;
    long_names.status.measures.arch = "a-very-long-architecture";
    long_names.status.measures.opsys = "Linux";
    // Starts as null and is passed by address, so the first append can create the table and later
    // ones can replace it.
    ARCH_OPSYS_SUMMARY** table = nullptr;
    // Machines are grouped by arch and opsys, and each append counts, even of the same machine.
    // Three times "with" gives 3 machines, 3 * 2 = 6 jobs and 3 running tasks.
    for (QdMachine* m : {&without, &with, &with, &long_names, &with})
        AppendToArchOpsysSummary(m, &table);
    MACH_STATUS_SUMMARY* none[] = {nullptr};
    Vector<string> not_listed;
    string cluster;
    // activeCM is a global that holds allocated memory here, so the end of the test frees it and
    // sets it back to null.
    activeCM = strdupx("cm");
    CentralManager = "cm";
    DisplaySummary(none, table, not_listed, cluster, nullptr);
    // The label is cut to 22 characters, so the opsys of the long architecture is not shown at
    // all.
    EXPECT_EQ("Unknown Arch                1 machines      0  jobs      0  running tasks\n"
              "x86_64/Linux                3 machines      6  jobs      3  running tasks\n"
              "a-very-long-architectu      1 machines      0  jobs      0  running tasks\n"
              "Total Machines              5 machines      6  jobs      3  running tasks\n\n"
              "The Central Manager is defined on cm\n\n"
              "The  scheduler is in use\n\n"
              "All machines on the machine_list are present.\n",
              out.text());
    FreeArchOpsysSummary(&table);
    // Without the machine of no arch, no "Unknown Arch" line.
    out.clear();
    // The same variable is used again after the table was freed, so this append has to begin a new
    // one, with a count of 1.
    AppendToArchOpsysSummary(&with, &table);
    DisplaySummary(none, table, not_listed, cluster, nullptr);
    EXPECT_EQ(0u, out.text().find("x86_64/Linux                1 machines")) << out.text();
    FreeArchOpsysSummary(&table);
    std::free(activeCM);
    activeCM = nullptr;
}

} // namespace
