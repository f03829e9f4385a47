// Runs the first-run job as a newcomer does, with standard input not a terminal, and
// opens the images it promises.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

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

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &n : listDir(path))
            removeTree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TEST(MainJob, LeavesTwentyColourImagesAndExitsCleanly)
{
    // A working tree of our own (the script and nothing else), so the job's relative
    // paths are exercised as from the top of the repository and the real out/ is left alone.
    std::string tmpl = std::string(getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                       "/kvmainjob-XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    const std::string root = tmpl;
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
    ASSERT_EQ(listDir(images), expected) << out;

    // Each opens as an 8-bit RGB picture of the sensor's size: not flat, and the scene moves.
    std::set<std::vector<unsigned char>> distinct;
    for (const std::string &name : expected) {
        TIFF *tif = TIFFOpen((images + "/" + name).c_str(), "r");
        ASSERT_NE(tif, nullptr) << name;
        uint32_t w = 0, h = 0;
        uint16_t bits = 0, spp = 0, photometric = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(w, 640u) << name;
        EXPECT_EQ(h, 480u) << name;
        EXPECT_EQ(bits, 8) << name;
        EXPECT_EQ(spp, 3) << name;
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB) << name;
        std::vector<unsigned char> pixels(static_cast<size_t>(TIFFScanlineSize(tif)) * h);
        for (uint32_t y = 0; y < h; y++)
            ASSERT_GE(TIFFReadScanline(tif, &pixels[static_cast<size_t>(TIFFScanlineSize(tif)) * y], y, 0), 0);
        TIFFClose(tif);
        std::set<unsigned char> values(pixels.begin(), pixels.end());
        EXPECT_GT(values.size(), 16u) << name << " is nearly flat";
        distinct.insert(pixels);
    }
    EXPECT_GT(distinct.size(), 1u) << "all images are the same";
    removeTree(root);
}

} // namespace
