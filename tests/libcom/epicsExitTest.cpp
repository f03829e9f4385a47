/*
 * Checks the order and the number of runs of exit hooks, first in this process by calling
 * epicsExitCallAtExits directly, then in child processes that really exit. The in-process hooks
 * append to a shared vector; the others print to stderr, which is the stream a death test matches.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "epicsExit.h"

namespace {

std::vector<std::string> ran;

void record(void *arg)
{
    ran.push_back(static_cast<const char *>(arg));
}

// Registers a further hook while the hooks are being run; the test expects that one to run in the
// same pass.
void registerAnother(void *arg)
{
    ran.push_back(static_cast<const char *>(arg));
    epicsAtExit3(record, const_cast<char *>("added by a hook"), "late");
}

void printAtExit(void *arg)
{
    std::fprintf(stderr, "%s", static_cast<const char *>(arg));
}

} // namespace

TEST(EpicsExit, HooksRunOnceLastRegisteredFirst)
{
    ran.clear();
    ASSERT_EQ(epicsAtExit3(record, const_cast<char *>("first"), "first"), 0);
    ASSERT_EQ(epicsAtExit3(record, const_cast<char *>("second"), "second"), 0);
    ASSERT_EQ(epicsAtExit(record, const_cast<char *>("third")), 0);
    EXPECT_NE(epicsAtExit3(nullptr, nullptr, "null"), 0);

    epicsExitCallAtExits();
    EXPECT_EQ(ran, (std::vector<std::string>{"third", "second", "first"}));

    // The first call used up the registrations, so the vector stays at three entries.
    epicsExitCallAtExits();
    EXPECT_EQ(ran.size(), 3u) << "hooks ran a second time";

    ASSERT_EQ(epicsAtExit3(registerAnother, const_cast<char *>("registering"), "registering"), 0);
    epicsExitCallAtExits();
    // The vector was not cleared in between, so the three earlier entries still stand in front.
    EXPECT_EQ(ran, (std::vector<std::string>{"third", "second", "first", "registering", "added by a hook"}));
}

TEST(EpicsExitDeathTest, HooksRunWhenTheProcessEnds)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The anchored pattern allows one print per hook, the later registered first. A plain
    // std::exit has to trigger them too.
    EXPECT_EXIT(
        {
            epicsAtExit3(printAtExit, const_cast<char *>("[a]"), "a");
            epicsAtExit3(printAtExit, const_cast<char *>("[b]"), "b");
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "^\\[b\\]\\[a\\]$");
    // epicsExit runs the hooks and also ends the process, yet the hook may print only once.
    EXPECT_EXIT(
        {
            epicsAtExit3(printAtExit, const_cast<char *>("[once]"), "once");
            epicsExit(4);
        },
        ::testing::ExitedWithCode(4), "^\\[once\\]$");
}
