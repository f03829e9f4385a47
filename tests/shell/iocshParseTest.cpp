/*
 * Feeds single command lines to iocshCmd and checks how they are split, expanded, converted and
 * refused. Most tests go through the rec command, whose handler appends the received arguments to
 * a shared list that is cleared before each line, so the list shows both whether the command ran
 * and with what. Expected calls are tables of ParseCase handed to expectCall; refused lines are
 * checked by their message on standard error. The last two tests use a command of their own and
 * the built-in environment commands.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "iocsh.h"
#include "iocshTestCommands.h"

namespace {

// A marker compared by address in expectCall, so a case must use this variable, not a literal with
// the same characters, to say that an argument is absent.
const char *const null = "<null>";

struct ParseCase {
    const char *line;
    const char *text; // null: not present
    int count;
    double factor;
    const char *label;
};

class IocshParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerRecordCommand();
        // These variables belong to the process and outlive the test, so each test sets them
        // again. H1LOOP holds a reference to itself, and H1UNSET is removed in case the caller's
        // environment has it.
        setenv("H1X", "val", 1);
        setenv("H1SPACED", "two words", 1);
        setenv("H1SPLIT", "two 5", 1);
        setenv("H1LOOP", "<$(H1LOOP)>", 1);
        unsetenv("H1UNSET");
    }

    void expectCall(const ParseCase &c)
    {
        // Clearing first makes the size check below mean that this line ran the command exactly
        // once.
        recordedCalls().clear();
        ASSERT_EQ(iocshCmd(c.line), 0) << c.line;
        ASSERT_EQ(recordedCalls().size(), 1u) << c.line;
        const RecordedCall &r = recordedCalls()[0];
        // An absent argument and an empty one are different results: \"\" must arrive as an empty
        // string, a missing word as no value. In the other branch value_or keeps a missing value
        // from throwing and lets the comparison fail with a readable text.
        if (c.text == null)
            EXPECT_FALSE(r.text.has_value()) << c.line;
        else
            EXPECT_EQ(r.text.value_or(null), c.text) << c.line;
        EXPECT_EQ(r.count, c.count) << c.line;
        EXPECT_DOUBLE_EQ(r.factor, c.factor) << c.line;
        if (c.label == null)
            EXPECT_FALSE(r.label.has_value()) << c.line;
        else
            EXPECT_EQ(r.label.value_or(null), c.label) << c.line;
    }
};

} // namespace

TEST_F(IocshParse, WordsQuotesParenthesesAndMissingArguments)
{
    // A run of blanks, commas and parentheses separates words once, so rec,a,,2,,3,,d gives a, 2,
    // 3 and d. Missing numbers arrive as 0 and missing strings as null, and 0x10 is read as 16. A
    // # starts a comment at the start of a word but not inside one, as a#b shows.
    const ParseCase cases[] = {
        {"rec a 1 2.5 d", "a", 1, 2.5, "d"},
        {"rec(\"a\", 1, 2.5, \"d\")", "a", 1, 2.5, "d"},
        {"  rec ( a , -7 , 1e3 , d )  ", "a", -7, 1000, "d"},
        {"rec,a,,2,,3,,d", "a", 2, 3, "d"},
        {"rec \"a b\" 0x10 -0.5 \"\"", "a b", 16, -0.5, ""},
        {"rec \"(x, y)\" 1 1 'single quoted'", "(x, y)", 1, 1, "single quoted"},
        {"rec \"say \\\"hi\\\"\" 1 1 back\\ slash", "say \"hi\"", 1, 1, "back slash"},
        {"rec a", "a", 0, 0, null},
        {"rec", null, 0, 0, null},
        {"rec()", null, 0, 0, null},
        {"rec a#b 1 1 c", "a#b", 1, 1, "c"},
        {"rec a 1 # the rest is a comment", "a", 1, 0, null},
        {"rec \"# not a comment\" 2", "# not a comment", 2, 0, null},
    };
    for (const auto &c : cases)
        expectCall(c);
}

TEST_F(IocshParse, MacrosExpandFromTheEnvironment)
{
    // With H1SPLIT set to two 5, the line rec $(H1SPLIT) 3 becomes rec two 5 3, which gives text
    // two, count 5 and factor 3. Double quotes keep an expanded value in one word, while single
    // quotes prevent expansion.
    const ParseCase cases[] = {
        {"rec $(H1X)", "val", 0, 0, null},
        {"rec ${H1X}", "val", 0, 0, null},
        {"rec pre$(H1X)post", "prevalpost", 0, 0, null},
        {"rec $(H1UNSET=fallback)", "fallback", 0, 0, null},
        {"rec $(H1X=fallback)", "val", 0, 0, null},
        {"rec ${H1UNSET=$(H1X)}", "val", 0, 0, null},
        {"rec \"$(H1SPACED)\"", "two words", 0, 0, null},
        {"rec $(H1SPLIT) 3", "two", 5, 3, null}, // expanded before the line is split
        {"rec '$(H1X)'", "$(H1X)", 0, 0, null},
    };
    for (const auto &c : cases)
        expectCall(c);

}

TEST_F(IocshParse, BadLinesAreReportedAndNotRun)
{
    struct Bad {
        const char *line;
        const char *message; // a part of the message on standard error
    } cases[] = {
        {"nosuch 1 2", "Command nosuch not found."},
        {"rec a 12abc", "'12abc' is not an integer"},
        {"rec a 1.5", "'1.5' is not an integer"},
        {"rec a 99999999999", "'99999999999' is not an integer"},
        {"rec a \"\"", "'' is not an integer"},
        {"rec a 1 x", "'x' is not a number"},
        {"rec a 1 2 d extra", "5 arguments given, 4 expected"},
        {"rec \"unbalanced 1", "unbalanced quote"},
        {"rec 'unbalanced 1", "unbalanced quote"},
        {"rec $(H1UNSET) 1", "macro H1UNSET is undefined"},
        {"rec ${H1UNSET}", "macro H1UNSET is undefined"},
        {"rec $(H1X", "unterminated macro reference"},
        {"rec $(H1LOOP)", "macro H1LOOP refers to itself"},
    };
    for (const auto &c : cases) {
        recordedCalls().clear();
        testing::internal::CaptureStderr();
        // A refused line must return nonzero, print its message and leave the list empty, so a bad
        // last argument may not let the command run with the earlier ones.
        EXPECT_NE(iocshCmd(c.line), 0) << c.line;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.line << " gave: " << err;
        EXPECT_TRUE(recordedCalls().empty()) << c.line << " ran the command";
    }
    // Lines without a word succeed without doing anything, including one made of separators alone.
    for (const char *quiet : {"", "   ", "# comment", "  #-quiet comment", ",,()"}) {
        EXPECT_EQ(iocshCmd(quiet), 0) << quiet;
    }
    EXPECT_TRUE(recordedCalls().empty());
}

TEST_F(IocshParse, SpecialArgumentTypes)
{
    // Static variables can be used by the lambda below without a capture, which it must do without
    // to convert to a plain function pointer. The definition is static too, since the registry
    // keeps its address.
    static std::vector<std::string> argvSeen;
    static char *persistent = nullptr;
    // Starts as a non-null value, so finding null later proves that the handler stored what the
    // shell passed, even though the line gives the word db.
    static void *dbbase = reinterpret_cast<void *>(1);
    static const iocshArg p0 = {"pdbbase", iocshArgPdbbase};
    static const iocshArg p1 = {"kept", iocshArgPersistentString};
    static const iocshArg p2 = {"rest", iocshArgArgv};
    static const iocshArg *const pargs[] = {&p0, &p1, &p2};
    static const iocshFuncDef def = {"special", 3, pargs, nullptr};
    iocshRegister(&def, [](const iocshArgBuf *a) {
        dbbase = a[0].vval;
        persistent = a[1].sval;
        argvSeen.assign(a[2].aval.av, a[2].aval.av + a[2].aval.ac);
    });
    ASSERT_EQ(iocshCmd("special db keep x \"y z\" 3"), 0);
    EXPECT_EQ(dbbase, nullptr);
    ASSERT_NE(persistent, nullptr);
    EXPECT_STREQ(persistent, "keep");
    // As in a C main(), av starts with the word before the rest.
    EXPECT_EQ(argvSeen, (std::vector<std::string>{"keep", "x", "y z", "3"}));
    // Without arguments the handler runs again and overwrites the earlier results: the string is
    // null and the argument count is 0.
    iocshCmd("special");
    EXPECT_EQ(persistent, nullptr);
    EXPECT_TRUE(argvSeen.empty());
}

TEST_F(IocshParse, EnvironmentBuiltins)
{
    ASSERT_EQ(iocshCmd("epicsEnvSet H1NEW \"a value\""), 0);
    ASSERT_NE(std::getenv("H1NEW"), nullptr);
    EXPECT_STREQ(std::getenv("H1NEW"), "a value");
    // Depends on the line before it: H1NEW holds a value, so the macro expands to it and the
    // exclamation mark is appended.
    ASSERT_EQ(iocshCmd("epicsEnvSet(H1NEW2, \"$(H1NEW)!\")"), 0);
    EXPECT_STREQ(std::getenv("H1NEW2"), "a value!");

    testing::internal::CaptureStdout();
    iocshCmd("epicsEnvShow H1NEW");
    iocshCmd("epicsEnvShow H1UNSET");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("H1NEW=a value\n"), std::string::npos) << out;
    EXPECT_NE(out.find("H1UNSET is not an environment variable."), std::string::npos) << out;

    testing::internal::CaptureStderr();
    iocshCmd("epicsEnvSet");
    // An environment name cannot contain an equals sign, so nothing may be stored under A=B.
    iocshCmd("epicsEnvSet A=B c");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("epicsEnvSet"), std::string::npos) << err;
    EXPECT_EQ(std::getenv("A=B"), nullptr);

    ASSERT_EQ(iocshCmd("epicsEnvUnset H1NEW"), 0);
    EXPECT_EQ(std::getenv("H1NEW"), nullptr);
}
