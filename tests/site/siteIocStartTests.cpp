// The example IOC's camera lines, taken from its st.cmd and run in korvane-ioc: with no
// CAMERA_ID a simulated colour camera is added, connected and streams; with CAMERA_ID set
// that camera is used and none is added.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "featureFilesCheck.h"
#include "iocProcess.h"

namespace {

// The st.cmd lines that choose and connect the camera, as the IOC runs them.
std::string cameraLines()
{
    // Lines are matched by their prefix at column 0, so indented or commented-out ones are left
    // out, and the order of st.cmd is kept. If the file cannot be opened the result is empty,
    // which the first test's assertion on these lines catches.
    std::ifstream in(KORVANE_SOURCE_DIR "/iocs/korvaneIOC/iocBoot/iocKorvane/st.cmd");
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("simCameraDefault(", 0) == 0 || line.rfind("epicsEnvSet(\"PORT\"", 0) == 0 ||
            line.rfind("korvaneConfig(", 0) == 0)
            out += line + "\n";
    return out;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string iocBoot = KORVANE_SOURCE_DIR "/iocs/korvaneIOC/iocBoot/iocKorvane";

// The st.cmd line that loads the camera's features, or the scripts it chooses from.
std::string featuresLine()
{
    // Only the first matching line is returned, with the newline that getline removed put back. An
    // empty result means that st.cmd has no such line.
    std::ifstream in(iocBoot + "/st.cmd");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("< features", 0) == 0)
            return line + "\n";
    return "";
}

} // namespace

TEST(SiteIocStart, WithoutCameraIdASimulatedCameraConnectsAndStreamsWithCameraIdThatCameraIsUsed)
{
    std::string lines = cameraLines();
    ASSERT_TRUE(contains(lines, "simCameraDefault(") && contains(lines, "korvaneConfig(")) << lines;
    // The wait for ACQUIRE to go back to 0 must come before the paramGet: the counter is then read
    // after the 3 requested images, which is what "ARRAY_COUNTER = 3" in the cases below relies
    // on.
    const std::string acquire = "paramSet KV1 IMAGE_MODE 1\n"
                                "paramSet KV1 NIMAGES 3\n"
                                "paramSet KV1 ACQUIRE 1\n"
                                "paramWait KV1 ACQUIRE 0 60\n"
                                "paramGet KV1 ARRAY_COUNTER\n";
    // The second case shows that an empty CAMERA_ID counts as not set. The third names a camera
    // that cannot be connected, so streams is false and the acquire lines are left out of its
    // script.
    const struct {
        std::vector<std::string> environment;
        bool streams;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, true, {"CAMERA_ID was not set; added simulated camera 5001", "Korvane camera KV1 Unique ID=5001",
                    "Sensor type:       Bayer", "connected:Yes", "ARRAY_COUNTER = 3"}},
        {{"CAMERA_ID="}, true, {"added simulated camera 5001", "connected:Yes", "ARRAY_COUNTER = 3"}},
        {{"CAMERA_ID=5777"}, false, {"CAMERA_ID=5777; no simulated camera added", "cannot connect to camera 5777",
                                     "connected:No"}},
    };
    for (const auto &c : cases) {
        // mkstemp replaces the XXXXXX in place, so the path has to be a writable array.
        char path[] = "/tmp/kvsiteiocXXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // Only the unique name is needed from here on; the script is written through its path.
        close(fd);
        // The stream is a temporary that is destroyed at the end of this statement, so the script
        // is flushed and closed before runIoc is given its path.
        std::ofstream(path) << lines << "asynReport 1 KV1\n" << (c.streams ? acquire : "");
        IocRunOptions options;
        options.ownEnvironment = true;
        options.environment = c.environment;
        IocRun run = runIoc(path, options);
        unlink(path);
        EXPECT_EQ(run.status, 0) << run.output;
        for (const std::string &e : c.expected)
            EXPECT_TRUE(contains(run.output, e)) << "missing \"" << e << "\" in:\n" << run.output;
    }
}

TEST(SiteIocStart, WithKvFeaturesYesTheCamerasFeatureFilesAreWrittenAndKeptWhileTheCameraIsAway)
{
    std::string lines = cameraLines(), features = featuresLine();
    // Without this line the first run would print no "featureDb" for the wrong reason, and its
    // check would prove nothing.
    ASSERT_NE(features, "") << "st.cmd loads no features script";
    char dir[] = "/tmp/kvsitefeaturesXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string top = dir;
    // As in the IOC's directory: the scripts, and features/ that make creates.
    ASSERT_EQ(mkdir((top + "/features").c_str(), 0755), 0);
    // The features line names its script by a relative path, so copies go into the directory that
    // the runs use as their working directory.
    for (const char *script : {"featuresYES.cmd", "featuresNO.cmd"})
        std::ofstream(top + "/" + script) << readAll(iocBoot + "/" + script);
    std::ofstream(top + "/st.cmd") << lines << features;
    const std::string prefix = top + "/features/KV1_features";

    IocRunOptions options;
    options.ownEnvironment = true;
    options.workingDirectory = top;
    // This run has to come first: it checks that no feature file exists, and the next run creates
    // them in the same directory.
    IocRun plain = runIoc(top + "/st.cmd", options);
    EXPECT_FALSE(contains(plain.output, "featureDb")) << plain.output;
    struct stat st;
    EXPECT_NE(stat((prefix + ".template").c_str(), &st), 0) << "files without KV_FEATURES=YES";

    options.environment = {"KV_FEATURES=YES"};
    IocRun yes = runIoc(top + "/st.cmd", options);
    EXPECT_TRUE(contains(yes.output, "featureDb: wrote features/KV1_features.template (")) << yes.output;
    // These contents are the baseline for the last run, which must leave the files as they are.
    std::string t = readAll(prefix + ".template"), r = readAll(prefix + ".req"), b = readAll(prefix + ".bob");
    EXPECT_EQ(featureFilesProblems(t, r, b), "");
    EXPECT_TRUE(contains(t, "GC_ExposureValue")) << "the simulated camera's features";

    // The directory still holds the files of the run before, and 5777 is the camera that the first
    // test finds not connected. Comparing whole contents shows that the files were neither emptied
    // nor rewritten differently.
    options.environment = {"KV_FEATURES=YES", "CAMERA_ID=5777"};
    IocRun away = runIoc(top + "/st.cmd", options);
    EXPECT_TRUE(contains(away.output, "features/KV1_features.template, .req and .bob stay as they are")) << away.output;
    EXPECT_EQ(readAll(prefix + ".template"), t);
    EXPECT_EQ(readAll(prefix + ".bob"), b);

    // The checks on the runs are EXPECTs, which do not end the test, so the directory is removed
    // even when one of them fails.
    std::string cleanup = "rm -rf '" + top + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}
