// In korvane-ioc with a simulated camera: under each settings master, the link
// lost (unplugged, or power-cycled) during Single, Multiple and Continuous
// acquisitions at full rate, every loss cutting off a frame in transit. Every
// counted acquisition ends with exactly its images, the parameters then show
// what the camera holds (a fresh readback changes none of them), and a new
// start in each mode ends as that mode says.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "iocProcess.h"

namespace {

// The values "paramGet" printed, in order, for one parameter.
std::vector<std::string> printed(const std::string &output, const std::string &name)
{
    std::vector<std::string> values;
    std::istringstream lines(output);
    std::string line;
    const std::string prefix = name + " = ";
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0)
            values.push_back(line.substr(prefix.size()));
    return values;
}

const char *const shown[] = {"IMAGE_MODE", "NIMAGES", "ACQ_TIME", "ACQ_PERIOD", "SIZE_X", "BIN_X"};

TEST(IocResume, EveryLossDuringEachModeEndsAsTheModeSaysAndTheParametersShowTheCamera)
{
    const int requested = 1500;
    std::ostringstream script;
    script << "simCameraAdd 7600 127.0.76.1 width=64 height=48 format=Mono8 fast=1 cutoff=1\n"
              "korvaneConfig KVIOC 7600 0 0 0 0 4\n";
    int counted = 0; // Single and Multiple runs, each printing NIMAGES_COUNTER once
    for (int master : {0, 1}) {
        script << "paramSet KVIOC KV_SETTINGS_MASTER " << master << "\n";
        for (int mode : {0, 1, 2}) {
            for (bool powerCycle : {false, true}) {
                // A single image waits for its trigger, so the loss comes during it; a power
                // cycle would return the trigger to free running, so a single is unplugged.
                if (mode == 0 && powerCycle)
                    continue;
                script << "paramSet KVIOC TRIGGER_MODE " << (mode == 0 ? 6 : 0) << "\n"
                       << "paramSet KVIOC IMAGE_MODE " << mode << "\n"
                       << "paramSet KVIOC NIMAGES " << requested << "\n"
                       << "paramSet KVIOC ACQUIRE 1\n"
                       << (powerCycle ? "simCameraPowerCycle 7600 1\n" : "simCameraUnplug 7600\n")
                       << "paramWait KVIOC STATUS 9 60\n"
                       << (powerCycle ? "" : "simCameraPlug 7600\n")
                       << "paramWait KVIOC STATUS 1 60\n";
                if (mode == 0)
                    script << "paramSet KVIOC KV_TRIGGER_SOFTWARE 1\n";
                if (mode == 2)
                    script << "paramSet KVIOC ACQUIRE 0\n";
                else
                    counted++;
                script << "paramWait KVIOC ACQUIRE 0 60\n";
                if (mode != 2)
                    script << "paramGet KVIOC NIMAGES_COUNTER\n"
                           << "paramGet KVIOC KV_BAD_FRAME_COUNTER\n";
                for (const char *p : shown)
                    script << "paramGet KVIOC " << p << "\n";
                script << "paramSet KVIOC KV_READ_STATISTICS 1\n";
                for (const char *p : shown)
                    script << "paramGet KVIOC " << p << "\n";
            }
        }
    }
    // A new start in each mode.
    script << "paramSet KVIOC TRIGGER_MODE 0\n"
              "paramSet KVIOC NIMAGES 7\n";
    for (int mode : {0, 1})
        script << "paramSet KVIOC IMAGE_MODE " << mode << "\n"
               << "paramSet KVIOC ACQUIRE 1\n"
               << "paramWait KVIOC ACQUIRE 0 60\n"
               << "paramGet KVIOC NIMAGES_COUNTER\n";
    // Continuous on software triggers: an image per trigger, and it goes on.
    script << "paramSet KVIOC TRIGGER_MODE 6\n"
              "paramSet KVIOC IMAGE_MODE 2\n"
              "paramSet KVIOC ACQUIRE 1\n";
    for (int trigger = 1; trigger <= 3; trigger++)
        script << "paramSet KVIOC KV_TRIGGER_SOFTWARE 1\n"
               << "paramWait KVIOC NIMAGES_COUNTER " << trigger << " 60\n";
    script << "paramGet KVIOC ACQUIRE\n"
              "paramSet KVIOC ACQUIRE 0\n"
              "asynReport 1 KVIOC\n";

    char path[] = "/tmp/kviocresumeXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream(path) << script.str();
    }
    IocRun run = runIoc(path);
    unlink(path);
    ASSERT_EQ(0, run.status) << run.output;

    std::vector<std::string> images = printed(run.output, "NIMAGES_COUNTER");
    // (the trigger waits at the end print it too)
    ASSERT_EQ(static_cast<size_t>(counted + 2 + 3), images.size()) << run.output;
    for (int i = 0; i < counted; i++) {
        // Single runs come first under each master: one image; then the Multiple runs.
        const bool single = i % 3 == 0;
        EXPECT_EQ(single ? "1" : std::to_string(requested), images[i]) << "run " << i << "\n" << run.output;
    }
    EXPECT_EQ("1", images[counted]);
    EXPECT_EQ("7", images[counted + 1]);
    for (const std::string &bad : printed(run.output, "KV_BAD_FRAME_COUNTER"))
        EXPECT_EQ("0", bad) << "a frame cut off by the loss is not a bad frame";
    for (const char *p : shown) {
        std::vector<std::string> values = printed(run.output, p);
        ASSERT_EQ(0u, values.size() % 2) << p;
        for (size_t i = 0; i + 1 < values.size(); i += 2)
            EXPECT_EQ(values[i + 1], values[i]) << p << " differs from the camera's after run " << i / 2;
    }
    EXPECT_EQ("1", printed(run.output, "ACQUIRE").back()) << "continuous streams";
    EXPECT_NE(std::string::npos, run.output.find("Frames lost with the link:")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Frames lost with the link: 0 ")) << run.output;
}

} // namespace
