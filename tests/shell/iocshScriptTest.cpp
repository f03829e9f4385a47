/*
 * Writes small command scripts into a scratch directory, runs them with iocsh and checks which rec
 * calls were recorded, what was echoed and what was reported. The fixture makes the scratch
 * directory current, so script names and includes can be relative, and goes back before the
 * directory is removed. Echo and error text are captured around each run, while the recorded calls
 * give the order in which lines ran across nested scripts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "iocsh.h"
#include "iocshTestCommands.h"
#include "scratchDirTest.h"

namespace {

// Runs each test in its scratch directory, so that relative includes resolve there.
class IocshScript : public ScratchDirTest {
protected:
    void SetUp() override
    {
        registerRecordCommand();
        ScratchDirTest::SetUp();
        // A failed assertion inside the base SetUp returns from that function alone, so this check
        // stops here before dir is used.
        ASSERT_FALSE(HasFatalFailure());
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous = here;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the scratch directory before the base class deletes it, so later tests do not
        // start in a directory that is gone.
        ASSERT_EQ(chdir(previous.c_str()), 0);
        ScratchDirTest::TearDown();
    }

    std::string previous;
};

} // namespace

TEST_F(IocshScript, RunsAScriptWithRelativeAndMacroNamedIncludes)
{
    mkdir((dir + "/sub").c_str(), 0700);
    write("sub/inner.cmd", "rec inner\n");
    write("middle.cmd", "rec \"middle $(H1WHO)\"\n< sub/inner.cmd\n");
    // H1WHO is set here but used in middle.cmd, so an included script sees the variables of the
    // one including it. inner.cmd runs twice, once through middle.cmd and once through the name in
    // H1INC, which is why inner appears twice in the expected list.
    write("main.cmd",
          "# a comment line\n"
          "epicsEnvSet H1WHO one\n"
          "rec first 1\r\n"
          "\n"
          "< middle.cmd\n"
          "epicsEnvSet H1INC sub/inner.cmd\n"
          "<$(H1INC)\n"
          "rec last\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocsh("main.cmd"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(recordedTexts(), (std::vector<std::string>{"first", "middle one", "inner", "inner", "last"}));
    EXPECT_EQ(recordedCalls()[0].count, 1) << "a CR LF line ending reached the argument";
    // Lines read from a script are echoed as written.
    EXPECT_NE(out.find("rec \"middle $(H1WHO)\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("# a comment line\n"), std::string::npos) << out;
}

TEST_F(IocshScript, FailingLinesDoNotStopTheScriptButAreReported)
{
    // Three lines fail in different ways: an unknown command, a missing include and x where COUNT
    // wants an integer. The a and c around them must still be recorded, but b must not.
    write("main.cmd", "rec a\nnosuch\n< missing.cmd\nrec b x\nrec c\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(iocsh("main.cmd"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(recordedTexts(), (std::vector<std::string>{"a", "c"}));
    EXPECT_NE(err.find("Command nosuch not found."), std::string::npos) << err;
    EXPECT_NE(err.find("missing.cmd"), std::string::npos) << err;
}

TEST_F(IocshScript, UnreadableScriptIsRefused)
{
    testing::internal::CaptureStderr();
    // A script that cannot be read gives a negative result, whereas failing lines inside a
    // readable script are checked just for nonzero.
    EXPECT_LT(iocsh("no-such-script.cmd"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no-such-script.cmd"), std::string::npos) << err;
    EXPECT_NE(iocshCmd("< no-such-script.cmd"), 0);
    mkdir((dir + "/adir").c_str(), 0700);
    EXPECT_LT(iocsh("adir"), 0) << "a directory read as an empty script";
    EXPECT_NE(iocshCmd("<"), 0);
}

TEST_F(IocshScript, SelfIncludeStopsAtTheNestingLimit)
{
    // Each level records one call before including itself. More than one shows that nesting works
    // at all, and fewer than 100 shows that a limit ended it.
    write("loop.cmd", "rec loop\n< loop.cmd\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(iocsh("loop.cmd"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("nested"), std::string::npos) << err;
    EXPECT_GT(recordedCalls().size(), 1u);
    EXPECT_LT(recordedCalls().size(), 100u);
}

TEST_F(IocshScript, ExitEndsEveryScriptBeingRead)
{
    // exit in the inner script must also skip the rest of main.cmd, and the run still counts as
    // successful.
    write("inner.cmd", "rec b\nexit\nrec not-after-exit\n");
    write("main.cmd", "rec a\n< inner.cmd\nrec not-in-outer\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocsh("main.cmd"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(recordedTexts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(iocshExitRequested());

    // A new shell starts afresh.
    write("again.cmd", "rec again\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocsh("again.cmd"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(recordedTexts().back(), "again");
    EXPECT_FALSE(iocshExitRequested());
}

TEST_F(IocshScript, QuietCommentsAreNotEchoed)
{
    write("main.cmd", "#- hidden\n# shown\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocsh("main.cmd"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "# shown\n");
}
