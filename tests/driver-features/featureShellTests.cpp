// The featureList shell command: its lines on a connected camera, and one
// clear line for each thing it cannot do.
#include <string>

#include <gtest/gtest.h>

#include <epicsExport.h>
#include <iocsh.h>

#include "connectTestSupport.h"
#include "featureFixture.h"

// These pointers are what epicsExportRegistrar defines for a registrar function. An IOC calls them
// through its generated registration code; the test has none and calls them itself.
extern "C" REGISTRAR pvar_func_korvaneFeatureRegister;
extern "C" REGISTRAR pvar_func_asynShellRegister;

namespace {

// Runs commands through iocsh as a user would type them. The driver is started inside each test
// and not in a SetUp.
class FeatureListCommand : public FeatureFixture {
protected:
    // The table of iocsh commands belongs to the whole process, so registering once per suite is
    // enough.
    static void SetUpTestSuite()
    {
        pvar_func_korvaneFeatureRegister();
        pvar_func_asynShellRegister();
    }
    // Returns what the command printed to standard output, so an empty string means that it
    // printed nothing.
    std::string run(const char *line)
    {
        kvtest::StdoutCapture out;
        iocshCmd(line);
        return out.text();
    }
};

TEST_F(FeatureListCommand, ListsMatchingFeaturesOneLineEach)
{
    ASSERT_NO_FATAL_FAILURE(startDriver());
    const std::string text = run("featureList KVSET Gamma");
    // The comparison stops after \"of \" because the total that follows depends on how many
    // features the camera has.
    EXPECT_EQ("Gamma  Float       RW  1\n1 of ", text.substr(0, text.find("of ") + 3)) << text;
    const std::string glob = run("featureList KVSET *Value");
    EXPECT_NE(std::string::npos, glob.find("ExposureValue  Integer     RW  ")) << glob;
    EXPECT_NE(std::string::npos, glob.find("GainValue      Integer     RW  ")) << glob;
    // Two matching features and the count line make three.
    EXPECT_EQ(3, kvtest::countOf(glob, "\n")) << glob;
    EXPECT_NE(std::string::npos, run("featureList KVSET nothing-like-this").find("0 of "));
}

TEST_F(FeatureListCommand, ParamSetAndParamGetReachFeaturesByTheirGcNames)
{
    ASSERT_NO_FATAL_FAILURE(startDriver());
    // paramSet prints nothing when it succeeds, so comparing with an empty string also catches an
    // unexpected warning.
    EXPECT_EQ("", run("paramSet KVSET GC_Gamma 2.5"));
    EXPECT_EQ("2.5", cam("Gamma"));
    EXPECT_EQ("GC_Gamma = 2.5\n", run("paramGet KVSET GC_Gamma"));
    EXPECT_EQ("", run("paramSet KVSET GCS_LUTSelector Blue"));
    EXPECT_EQ("GC_LUTSelector = 3 (Blue)\n", run("paramGet KVSET GC_LUTSelector"));
    EXPECT_EQ("", run("paramSet KVSET GC_LUTSelector Red")); // an entry by its name
    EXPECT_EQ("Red", cam("LUTSelector"));
    const std::string refused = run("paramSet KVSET GC_BlackLevelRaw 5000");
    EXPECT_NE(std::string::npos, refused.find("0 to 4092")) << refused;
    const std::string missing = run("paramGet KVSET GC_NoSuchFeature");
    EXPECT_NE(std::string::npos, missing.find("no feature NoSuchFeature")) << missing;
}

TEST_F(FeatureListCommand, RefusalsAreOneLineAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(startDriver());
    // Disconnecting makes the command with a valid port name fail too. The first two lines fail on
    // the port name alone.
    ASSERT_EQ(asynSuccess, khost::portDisconnect(port));
    struct Case {
        const char *line, *expected;
    } cases[] = {
        {"featureList NOPORT", "featureList: no port named NOPORT\n"},
        {"featureList", "featureList: no port name given\n"},
        {"featureList KVSET", "featureList: port KVSET: camera not connected\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, run(c.line)) << c.line;
    // None of the three refusals may have read a list on the way.
    EXPECT_EQ(0u, kvfeat::listings(driver));
}

} // namespace
