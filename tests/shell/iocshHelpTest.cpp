/*
 * Runs help lines through iocshCmd and compares what they print, then looks commands up by name to
 * see what the registry holds. The fixture registers two sample definitions with a do-nothing
 * handler before each test. helpFor captures standard output around one line, and lines splits it
 * so that names, indents and descriptions can be compared line by line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "iocsh.h"

namespace {

void noop(const iocshArgBuf *) {}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The capture must end before another one of standard output starts, so calls cannot be nested.
// The result of iocshCmd is dropped.
std::string helpFor(const char *line)
{
    testing::internal::CaptureStdout();
    iocshCmd(line);
    return testing::internal::GetCapturedStdout();
}

// Argument names with blanks, commas and an unclosed parenthesis, as drivers register them.
const iocshArg arg0 = {"Port name", iocshArgString};
const iocshArg arg1 = {"Camera Id (unique ID, IP address, or IP name", iocshArgString};
const iocshArg arg2 = {"maxBuffers", iocshArgInt};
const iocshArg arg3 = {"priority (0=default)", iocshArgDouble};
const iocshArg *const args[] = {&arg0, &arg1, &arg2, &arg3};
const iocshFuncDef withArgs = {"h1CameraConfig", 4, args, "Creates a camera port.\n"};
const iocshFuncDef noArgs = {"h1Plain", 0, nullptr, nullptr};

class IocshHelp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registering before each test puts withArgs back after a test that has replaced it under
        // the same name.
        iocshRegister(&withArgs, noop);
        iocshRegister(&noArgs, noop);
    }
};

} // namespace

TEST_F(IocshHelp, ShowsEachArgumentNameExactlyOnItsOwnLine)
{
    std::vector<std::string> out = lines(helpFor("help h1CameraConfig"));
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], "h1CameraConfig");
    EXPECT_EQ(out[1], "    Port name");
    EXPECT_EQ(out[2], "    Camera Id (unique ID, IP address, or IP name");
    EXPECT_EQ(out[3], "    maxBuffers");
    EXPECT_EQ(out[4], "    priority (0=default)");
    EXPECT_EQ(out.back(), "Creates a camera port.");

    EXPECT_EQ(lines(helpFor("help h1Plain")), (std::vector<std::string>{"h1Plain"}));
    EXPECT_EQ(lines(helpFor("help epicsEnvSet")), (std::vector<std::string>{
                                                      "epicsEnvSet", "    name", "    value", "",
                                                      "Sets an environment variable, used by $(name) in later lines."}));
}

TEST_F(IocshHelp, ListsCommandsAndMatchesWildcards)
{
    std::string all = helpFor("help");
    for (const char *name : {"h1CameraConfig", "h1Plain", "epicsEnvSet", "epicsEnvShow", "epicsThreadSleep", "exit",
                             "help"})
        EXPECT_NE(all.find(name), std::string::npos) << name << " missing from:\n" << all;

    std::vector<std::string> matched;
    // Wildcard output may hold other lines, so just those starting with h1 are kept; they must
    // come as h1CameraConfig, then h1Plain.
    for (const auto &line : lines(helpFor("help h1*")))
        if (line.rfind("h1", 0) == 0)
            matched.push_back(line);
    EXPECT_EQ(matched, (std::vector<std::string>{"h1CameraConfig", "h1Plain"}));

    testing::internal::CaptureStderr();
    std::string none = helpFor("help h1NoSuchCommand");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(none, "");
    EXPECT_NE(err.find("h1NoSuchCommand"), std::string::npos) << err;
}

TEST_F(IocshHelp, RegistrationReplacesAndRejectsInvalidDefinitions)
{
    EXPECT_EQ(iocshFindCommand("h1CameraConfig"), &withArgs);
    // Static, because the registry hands back this very address and may still hold it after the
    // test returns.
    static const iocshFuncDef replacement = {"h1CameraConfig", 0, nullptr, nullptr};
    iocshRegister(&replacement, noop);
    EXPECT_EQ(iocshFindCommand("h1CameraConfig"), &replacement);

    // Claims two arguments but has a null array, so registering it must complain on standard error
    // and leave the name unknown. A null definition goes through the same capture.
    static const iocshFuncDef missingArgs = {"h1Broken", 2, nullptr, nullptr};
    testing::internal::CaptureStderr();
    iocshRegister(&missingArgs, noop);
    iocshRegister(nullptr, noop);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(iocshFindCommand("h1Broken"), nullptr);
    EXPECT_NE(err.find("h1Broken"), std::string::npos) << err;
    EXPECT_EQ(iocshFindCommand(nullptr), nullptr);
}
