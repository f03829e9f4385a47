// Runs the first-run job as a newcomer does, with standard input not a terminal, and
// opens the images it promises.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "iocProcess.h"
#include "pluginFixture.h"

namespace {

TEST(MainJob, LeavesTwentyColourImagesAndExitsCleanly)
{
    // A working tree of our own (the script and nothing else), so the job's relative
    // paths are exercised as from the top of the repository and the real out/ is left alone.
    TempDir dir("kvmainjob");
    ASSERT_FALSE(dir.path().empty());
    const std::string &root = dir.path();
    ASSERT_EQ(symlink(KORVANE_SOURCE_DIR "/iocBoot", (root + "/iocBoot").c_str()), 0);

    IocRunOptions options;
    options.workingDirectory = root;
    options.hangSeconds = 300; // the whole job
    IocRun run = runIoc("iocBoot/iocKorvaneSim/st.cmd", options);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string &out = run.output;
    EXPECT_NE(out.find("KV1"), std::string::npos) << out;
    EXPECT_NE(out.find("of 20 images"), std::string::npos) << "no progress shown:\n" << out;
    EXPECT_NE(out.find("acquisition done, 20 of 20 images"), std::string::npos) << out;
    EXPECT_NE(out.find("20 files written: out/images/KV1_000001.tif to out/images/KV1_000020.tif, 0 dropped, 0 failed"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\r"), std::string::npos) << "terminal progress line on a pipe";

    // Short: the camera in two lines and where the full report is, then the result. With
    // the build's one line from scripts/run.sh, a first run fits in 40 lines.
    EXPECT_NE(out.find("KV1: Korvane KV-1380C, serial SIM5001, firmware "), std::string::npos) << out;
    EXPECT_NE(out.find("KV1: sensor 640 x 480; images 640 x 480, Bayer UInt8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Full report of camera and driver: asynReport 1 KV1"), std::string::npos) << out;
    EXPECT_EQ(out.find("Parameter "), std::string::npos) << "the parameter list is for the full report:\n" << out;
    const long lines = std::count(out.begin(), out.end(), '\n');
    EXPECT_LE(lines, 38) << out;

    std::vector<std::string> expected;
    for (int i = 1; i <= 20; i++) {
        char name[32];
        snprintf(name, sizeof name, "KV1_%06d.tif", i);
        expected.push_back(name);
    }
    const std::string images = root + "/out/images";
    ASSERT_EQ(listDirectory(images), expected) << out;

    // Each opens as an 8-bit RGB picture of the sensor's size: not flat, and the scene moves.
    std::set<std::vector<uint32_t>> distinct;
    for (const std::string &name : expected) {
        TiffImage img = readTiff(images + "/" + name);
        ASSERT_TRUE(img.ok) << name << ": " << img.error;
        EXPECT_EQ(img.width, 640u) << name;
        EXPECT_EQ(img.height, 480u) << name;
        EXPECT_EQ(img.bitsPerSample, 8) << name;
        EXPECT_EQ(img.samples, 3) << name;
        EXPECT_EQ(img.photometric, PHOTOMETRIC_RGB) << name;
        std::set<uint32_t> values(img.pixels.begin(), img.pixels.end());
        EXPECT_GT(values.size(), 16u) << name << " is nearly flat";
        distinct.insert(img.pixels);
    }
    EXPECT_GT(distinct.size(), 1u) << "all images are the same";
}

} // namespace
