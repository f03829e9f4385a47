// The example IOC's camera lines, taken from its st.cmd and run in korvane-ioc: with no
// CAMERA_ID a simulated colour camera is added, connected and streams; with CAMERA_ID set
// that camera is used and none is added.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iocProcess.h"

namespace {

// The st.cmd lines that choose and connect the camera, as the IOC runs them.
std::string cameraLines()
{
    std::ifstream in(KORVANE_SOURCE_DIR "/iocs/korvaneIOC/iocBoot/iocKorvane/st.cmd");
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("simCameraDefault(", 0) == 0 || line.rfind("epicsEnvSet(\"PORT\"", 0) == 0 ||
            line.rfind("korvaneConfig(", 0) == 0)
            out += line + "\n";
    return out;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(SiteIocStart, WithoutCameraIdASimulatedCameraConnectsAndStreamsWithCameraIdThatCameraIsUsed)
{
    std::string lines = cameraLines();
    ASSERT_TRUE(contains(lines, "simCameraDefault(") && contains(lines, "korvaneConfig(")) << lines;
    const std::string acquire = "paramSet KV1 IMAGE_MODE 1\n"
                                "paramSet KV1 NIMAGES 3\n"
                                "paramSet KV1 ACQUIRE 1\n"
                                "paramWait KV1 ACQUIRE 0 60\n"
                                "paramGet KV1 ARRAY_COUNTER\n";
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
        char path[] = "/tmp/kvsiteiocXXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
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
