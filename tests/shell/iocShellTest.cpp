/*
 * Runs the IOC shell program as a child process and judges it by exit code and captured output.
 * Each test writes a script if it needs one, then calls run, which feeds the given text as
 * standard input and collects both output streams. Expected lines are mostly searched with a
 * newline on both sides, so an echoed command such as "echo hook one" cannot pass for its output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "scratchDirTest.h"

namespace {

struct IocRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs korvane-ioc in a temporary directory with the given standard input.
class IocShell : public ScratchDirTest {
protected:
    // arguments goes into the command unquoted, so "a.cmd b.cmd" arrives as two arguments; the
    // directory and program path are in single quotes and may contain spaces.
    IocRun run(const std::string &arguments, const std::string &input)
    {
        write("stdin", input);
        // The redirections belong to the program after &&, so their names are resolved after the
        // cd, inside the scratch directory. KORVANE_IOC_PATH must be a string literal to join its
        // neighbours.
        std::string command = "cd '" + dir + "' && '" KORVANE_IOC_PATH "' " + arguments +
                              " < stdin > stdout 2> stderr";
        int status = std::system(command.c_str());
        IocRun r;
        // system returns a wait status, not an exit code. Death by signal becomes 128 plus its
        // number, for example 139 for signal 11, so it cannot look like success.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read("stdout");
        r.err = read("stderr");
        return r;
    }
};

} // namespace

TEST_F(IocShell, RunsCommandsFromStandardInput)
{
    // The quotes around the echo text keep it one argument; the shell splits unquoted words at
    // commas and spaces.
    IocRun r = run("", "epicsEnvSet GREETING hello\necho \"$(GREETING), world\"\nhelp epicsEnvSet\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nhello, world\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("epicsEnvSet\n    name\n    value\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(IocShell, RunsTheScriptThenStandardInput)
{
    write("st.cmd", "epicsEnvSet FROM_SCRIPT yes\necho script done\n");
    // The variable set by the script is expanded here, which shows that script and console share
    // one process.
    IocRun r = run("st.cmd", "echo stdin sees $(FROM_SCRIPT)\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    size_t script = r.out.find("\nscript done\n");
    size_t console = r.out.find("\nstdin sees yes\n");
    // A missing text gives npos, the largest size_t, so both must be found before their order
    // means anything.
    ASSERT_NE(script, std::string::npos) << r.out;
    ASSERT_NE(console, std::string::npos) << r.out;
    EXPECT_LT(script, console);
}

TEST_F(IocShell, BadCommandsAreReportedAndTheShellCarriesOn)
{
    // An unknown command, an undefined macro and a bad argument, then a line that prints only if
    // none of them ended the shell.
    IocRun r = run("", "noSuchCommand 1\necho $(UNDEFINED_MACRO)\nepicsThreadSleep soon\necho still here\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("Command noSuchCommand not found."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("UNDEFINED_MACRO is undefined"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'soon' is not a number"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nstill here\n"), std::string::npos) << r.out;
}

TEST_F(IocShell, UnreadableScriptFailsWithAClearMessage)
{
    // The input would print its text if the shell went on to the console after failing to open the
    // script.
    IocRun r = run("no-such.cmd", "echo must not run\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("no-such.cmd"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("must not run"), std::string::npos) << r.out;

    IocRun tooMany = run("a.cmd b.cmd", "");
    EXPECT_NE(tooMany.exitCode, 0);
    EXPECT_NE(tooMany.err.find("Usage"), std::string::npos) << tooMany.err;
}

TEST_F(IocShell, ExitHooksRunOnceLastFirstAtTheEnd)
{
    // Registered one then two, so two must run first. The hooks must also wait until the ordinary
    // input is over.
    const std::string hooks = "atExit \"echo hook one\"\natExit \"echo hook two\"\necho input over\n";
    struct Case {
        const char *name;
        std::string input;
    } cases[] = {
        {"end of input", hooks},
        {"exit", hooks + "exit\necho after exit\n"},
    };
    // Both ways of ending must behave alike. Counting exactly one match catches hooks that run
    // again when exit is followed by normal process end.
    for (const auto &c : cases) {
        IocRun r = run("", c.input);
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(count(r.out, "\nhook one\n"), 1u) << c.name << ": " << r.out;
        EXPECT_EQ(count(r.out, "\nhook two\n"), 1u) << c.name << ": " << r.out;
        size_t over = r.out.find("\ninput over\n"), two = r.out.find("\nhook two\n"), one = r.out.find("\nhook one\n");
        EXPECT_LT(over, two) << c.name << ": " << r.out;
        EXPECT_LT(two, one) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find("after exit"), std::string::npos) << c.name << ": " << r.out;
    }
}

TEST_F(IocShell, ExitInTheScriptSkipsTheConsole)
{
    // exit must stop the rest of the script and the console input as well, yet still run the hook
    // registered before it.
    write("st.cmd", "atExit \"echo cleaned up\"\necho in script\nexit\necho after exit\n");
    IocRun r = run("st.cmd", "echo from stdin\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nin script\n"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "\ncleaned up\n"), 1u) << r.out;
    EXPECT_EQ(r.out.find("after exit"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("from stdin"), std::string::npos) << r.out;
}
