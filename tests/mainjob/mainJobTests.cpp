// Runs the first-run job as a newcomer does, with standard input not a terminal, and
// opens the images it promises.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "pluginFixture.h"

namespace {

struct IocRun {
    int status = -1;
    std::string output;
};

// Runs korvane-ioc on the script with cwd as working directory and stdin from /dev/null.
IocRun runIoc(const std::string &cwd, const std::string &script)
{
    IocRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // Guard against a job that never ends: the shell is killed after 5 minutes.
        alarm(300);
        execl(KORVANE_IOC, KORVANE_IOC, script.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        run.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(MainJob, LeavesTwentyColourImagesAndExitsCleanly)
{
    // A working tree of our own (the script and nothing else), so the job's relative
    // paths are exercised as from the top of the repository and the real out/ is left alone.
    TempDir dir("kvmainjob");
    ASSERT_FALSE(dir.path().empty());
    const std::string &root = dir.path();
    ASSERT_EQ(symlink(KORVANE_SOURCE_DIR "/iocBoot", (root + "/iocBoot").c_str()), 0);

    IocRun run = runIoc(root, "iocBoot/iocKorvaneSim/st.cmd");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string &out = run.output;
    EXPECT_NE(out.find("KV1"), std::string::npos) << out;
    EXPECT_NE(out.find("of 20 images"), std::string::npos) << "no progress shown:\n" << out;
    EXPECT_NE(out.find("acquisition done, 20 of 20 images"), std::string::npos) << out;
    EXPECT_NE(out.find("20 files written: out/images/KV1_000001.tif to out/images/KV1_000020.tif, 0 dropped, 0 failed"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\r"), std::string::npos) << "terminal progress line on a pipe";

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
