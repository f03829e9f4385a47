// tiffSave never replaces a file: numbering continues from what the directory holds, names
// planted in the way are neither followed nor replaced, and failures say why.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pluginCommands.h"
#include "pluginFixture.h"
#include "tiffSaver.h"
#include "tiffWriter.h"

namespace {

uint32_t valueOf(size_t x, size_t y, int frame)
{
    return static_cast<uint32_t>(x + 3 * y + 11 * frame);
}

NDArray *frameImage(TestArrayDriver &port, int frame, size_t width = 6, size_t height = 4)
{
    return makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt16, width, height,
                     [frame](size_t x, size_t y, size_t) { return valueOf(x, y, frame); });
}

// The first pixel tells which frame a file holds.
int frameIn(const std::string &path)
{
    TiffImage img = readTiff(path);
    return img.ok && !img.pixels.empty() ? static_cast<int>(img.pixels[0] / 11) : -1;
}

std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

bool isLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The status once the writer has counted a failure; the bound only keeps a fault from
// hanging the run.
std::string failedStatus(const char *port)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        out = kplugins::tiffSaveStatusCommand(port);
        if (out.find("1 failed") != std::string::npos)
            break;
        usleep(10000);
    } while (std::chrono::steady_clock::now() < deadline);
    return out;
}

std::string off(const char *port)
{
    return kplugins::tiffSaveCommand(port, "off", nullptr, nullptr);
}

TEST(TiffNumbering, ASecondRunContinuesAfterTheHighestNumber)
{
    TestArrayDriver port("TNUM1");
    TempDir dir;
    const std::string d = dir.path();
    kplugins::tiffSaveCommand("TNUM1", d.c_str(), "run", nullptr);
    port.deliver(frameImage(port, 1));
    port.deliver(frameImage(port, 2));
    off("TNUM1");

    std::string out = kplugins::tiffSaveCommand("TNUM1", d.c_str(), "run", nullptr);
    EXPECT_NE(out.find("saving arrays as " + d + "/run_000003.tif, " + d + "/run_000004.tif"), std::string::npos)
        << out;
    port.deliver(frameImage(port, 3));
    port.deliver(frameImage(port, 4));
    out = off("TNUM1");
    EXPECT_NE(out.find("2 files written: " + d + "/run_000003.tif to " + d + "/run_000004.tif"), std::string::npos)
        << out;
    for (int i = 1; i <= 4; i++) {
        char name[32];
        snprintf(name, sizeof name, "/run_%06d.tif", i);
        EXPECT_EQ(frameIn(d + name), i) << name << " was replaced or lost";
    }

    // A leftover partial file takes its number too; other prefixes and names that are not
    // ours (too few digits, other endings) do not count.
    for (const char *name : {"run_000007.tif.part", "other_000050.tif", "run_12.tif", "runx_000099.tif",
                             "run_000090.tiff", "run_0000a9.tif", "run_000001.tif.bak"})
        writeFile(d + "/" + name, "x");
    out = kplugins::tiffSaveCommand("TNUM1", d.c_str(), "run", nullptr);
    EXPECT_NE(out.find("saving arrays as " + d + "/run_000008.tif"), std::string::npos) << out;
    off("TNUM1");
    // A prefix with no files of its own starts at 1 beside them.
    out = kplugins::tiffSaveCommand("TNUM1", d.c_str(), "ru", nullptr);
    EXPECT_NE(out.find("saving arrays as " + d + "/ru_000001.tif"), std::string::npos) << out;
    off("TNUM1");
}

TEST(TiffNumbering, NumbersBeyondSixDigitsAndTheEndOfTheRange)
{
    TestArrayDriver port("TNUM2");
    TempDir dir;
    const std::string d = dir.path();
    writeFile(d + "/p_1234567.tif", "x");
    std::string out = kplugins::tiffSaveCommand("TNUM2", d.c_str(), "p", nullptr);
    EXPECT_NE(out.find("saving arrays as " + d + "/p_1234568.tif"), std::string::npos) << out;
    off("TNUM2");
    // No number is left after the largest: refused, nothing started.
    writeFile(d + "/q_999999999999999999.tif", "x");
    writeFile(d + "/r_99999999999999999999999.tif", "x");
    for (const char *prefix : {"q", "r"}) {
        SCOPED_TRACE(prefix);
        out = kplugins::tiffSaveCommand("TNUM2", d.c_str(), prefix, nullptr);
        EXPECT_NE(out.find("no higher number is left"), std::string::npos) << out;
        EXPECT_NE(out.find("nothing will be saved"), std::string::npos) << out;
        EXPECT_EQ(kplugins::tiffSaveStatusCommand("TNUM2"), "tiffSave TNUM2: not saving\n");
    }
}

// Names planted after the run started, where the next files would go: links to a file
// outside, and a plain file. None is followed or replaced; the image goes to the next
// free number.
TEST(TiffPlantedNames, AreNeitherFollowedNorReplaced)
{
    TestArrayDriver port("TPLANT");
    TempDir dir, outside("kvoutside");
    const std::string d = dir.path();
    const std::string victim = outside.path() + "/victim", victim2 = outside.path() + "/victim2";
    writeFile(victim, "keep me");
    writeFile(victim2, "keep me too");
    kplugins::tiffSaveCommand("TPLANT", d.c_str(), "p", nullptr);
    ASSERT_EQ(symlink(victim.c_str(), (d + "/p_000001.tif.part").c_str()), 0);
    ASSERT_EQ(symlink(victim2.c_str(), (d + "/p_000002.tif").c_str()), 0);
    ASSERT_EQ(symlink((outside.path() + "/nothing").c_str(), (d + "/p_000003.tif").c_str()), 0); // dangling
    writeFile(d + "/p_000004.tif", "someone else's");

    port.deliver(frameImage(port, 5));
    port.deliver(frameImage(port, 6));
    std::string out = off("TPLANT");
    EXPECT_NE(out.find("2 files written: " + d + "/p_000005.tif to " + d + "/p_000006.tif, 0 dropped, 0 failed"),
              std::string::npos)
        << out;
    EXPECT_EQ(frameIn(d + "/p_000005.tif"), 5);
    EXPECT_EQ(frameIn(d + "/p_000006.tif"), 6);
    EXPECT_EQ(contents(victim), "keep me");
    EXPECT_EQ(contents(victim2), "keep me too");
    EXPECT_TRUE(isLink(d + "/p_000001.tif.part"));
    EXPECT_TRUE(isLink(d + "/p_000002.tif"));
    EXPECT_TRUE(isLink(d + "/p_000003.tif"));
    EXPECT_EQ(contents(d + "/p_000004.tif"), "someone else's");
    EXPECT_EQ(outside.files(), (std::vector<std::string>{"victim", "victim2"})) << "nothing created through a link";
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"p_000001.tif.part", "p_000002.tif", "p_000003.tif",
                                                     "p_000004.tif", "p_000005.tif", "p_000006.tif"}));
}

// The writer alone: each planted name is refused with the reason, and only what it made
// itself is removed.
TEST(TiffPlantedNames, TheWriterRefusesThemWithTheReason)
{
    NDArrayPool pool(nullptr, 0);
    TempDir dir, outside("kvoutside");
    const std::string d = dir.path(), victim = outside.path() + "/victim";
    writeFile(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), (d + "/a.tif.part").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (d + "/b.tif").c_str()), 0);
    writeFile(d + "/c.tif.part", "partial of another writer");
    writeFile(d + "/d.tif", "finished by another writer");
    struct Case {
        const char *name, *message;
    } cases[] = {
        {"a.tif", "cannot create " "%D/a.tif.part: File exists"},
        {"b.tif", "%D/b.tif exists already and is kept; not written"},
        {"c.tif", "cannot create %D/c.tif.part: File exists"},
        {"d.tif", "%D/d.tif exists already and is kept"},
    };
    const std::vector<std::string> before = dir.files();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NDArray *a = makeImage(&pool, NDColorModeMono, NDUInt8, 4, 4, [](size_t x, size_t, size_t) { return x; });
        std::string error, expect = c.message;
        expect.replace(expect.find("%D"), 2, d);
        EXPECT_FALSE(kplugins::writeTiff(a, d + "/" + c.name, &error));
        EXPECT_NE(error.find(expect), std::string::npos) << error;
        EXPECT_EQ(dir.files(), before);
        a->release();
    }
    EXPECT_EQ(contents(victim), "keep me");
    EXPECT_EQ(contents(d + "/c.tif.part"), "partial of another writer");
    EXPECT_EQ(contents(d + "/d.tif"), "finished by another writer");

    // A free name: created with mode 0644 (less the umask), and no partial file left.
    mode_t old = umask(022);
    NDArray *a = makeImage(&pool, NDColorModeMono, NDUInt8, 4, 4, [](size_t x, size_t, size_t) { return x; });
    std::string error;
    EXPECT_TRUE(kplugins::writeTiff(a, d + "/e.tif", &error)) << error;
    umask(old);
    a->release();
    struct stat st;
    ASSERT_EQ(lstat((d + "/e.tif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(lstat((d + "/e.tif.part").c_str(), &st), 0);
}

TEST(TiffErrors, AFullDeviceSaysNoSpaceLeft)
{
    NDArrayPool pool(nullptr, 0);
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    NDArray *a = makeImage(&pool, NDColorModeMono, NDUInt16, 64, 64, [](size_t x, size_t, size_t) { return x; });
    std::string error;
    EXPECT_FALSE(kplugins::writeTiffToDescriptor(a, fd, "full.tif.part", &error));
    EXPECT_NE(error.find("cannot write full.tif.part"), std::string::npos) << error;
    EXPECT_NE(error.find(": No space left on device"), std::string::npos) << error;
    a->release();
}

// The real writer through tiffSave, with the file size limited: the failure is counted,
// shown with the system's reason, and leaves no partial file.
TEST(TiffErrors, AFailedWriteIsShownWithTheSystemsReasonAndLeavesNothing)
{
    TestArrayDriver port("TERR1");
    TempDir dir;
    const std::string d = dir.path();
    kplugins::tiffSaveCommand("TERR1", d.c_str(), "big", nullptr);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit limit = {}, saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit.rlim_cur = 4096;
    limit.rlim_max = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    port.deliver(frameImage(port, 1, 128, 64)); // 16 KB of pixels
    std::string status = failedStatus("TERR1");
    std::string out = off("TERR1");
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_NE(status.find("last failure: cannot write " + d + "/big_000001.tif.part"), std::string::npos) << status;
    EXPECT_NE(status.find(": File too large"), std::string::npos) << status;
    EXPECT_NE(out.find("no files written to " + d + ", 0 dropped, 1 failed"), std::string::npos) << out;
    EXPECT_TRUE(dir.files().empty()) << dir.files().front();

    // A directory removed under a running saver.
    kplugins::tiffSaveCommand("TERR1", d.c_str(), "gone", nullptr);
    ASSERT_EQ(rmdir(d.c_str()), 0);
    port.deliver(frameImage(port, 2));
    status = failedStatus("TERR1");
    EXPECT_NE(status.find("last failure: cannot create " + d + "/gone_000001.tif.part: No such file or directory"),
              std::string::npos)
        << status;
    off("TERR1");
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0); // for TempDir
}

} // namespace
