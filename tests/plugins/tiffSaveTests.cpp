// tiffSave end to end through a port, its refusals, and the bounded queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "pluginCommands.h"
#include "pluginFixture.h"
#include "tiffSaver.h"

namespace {

// Within a 6 x 4 image each x, y and colour gives a different value, since x + 10 * y stays at or
// below 35, under the colour step of 50. The frame term shifts every pixel, so swapped axes,
// colours or frames show up. For example x 2, y 1, c 1 in frame 2 is 2 + 10 + 50 + 14 = 76.
uint32_t frameValue(size_t x, size_t y, size_t c, int frame)
{
    return static_cast<uint32_t>(x + 10 * y + 50 * c + 7 * frame);
}

// Runs the whole path: start, deliver, stop, then read every file back and compare each pixel with
// the formula that filled the array.
TEST(TiffSave, WritesEveryDeliveredArrayInOrder)
{
    TestArrayDriver port("TSAVE1");
    TempDir dir;
    // An array delivered before tiffSave starts is not saved.
    port.deliver(makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 6, 4,
                           [](size_t, size_t, size_t) { return 99u; }));
    // The directory is given with a trailing slash, and the message must still show a single one
    // before the file name.
    std::string out = kplugins::tiffSaveCommand("TSAVE1", (dir.path() + "/").c_str(), "run", nullptr);
    EXPECT_NE(out.find("saving arrays as " + dir.path() + "/run_000001.tif"), std::string::npos) << out;

    // The modes differ in memory layout and number of colours from one array to the next, so
    // nothing may be carried over from the previous frame.
    const NDColorMode_t modes[] = {NDColorModeRGB2, NDColorModeMono, NDColorModeRGB1};
    for (int i = 0; i < 3; i++)
        port.deliver(makeImage(port.pNDArrayPool, modes[i], NDUInt16, 6, 4,
                               [i](size_t x, size_t y, size_t c) { return frameValue(x, y, c, i); }));
    // Files are read only after off, whose reply must already count all three arrays, including
    // those still queued when it was called.
    out = kplugins::tiffSaveCommand("TSAVE1", "off", nullptr, nullptr);
    EXPECT_NE(out.find("3 files written: " + dir.path() + "/run_000001.tif to " + dir.path() +
                       "/run_000003.tif, 0 dropped, 0 failed"),
              std::string::npos)
        << out;
    // An exact list also shows that no partial file is left and that the array delivered before
    // the start took no number.
    ASSERT_EQ(dir.files(), (std::vector<std::string>{"run_000001.tif", "run_000002.tif", "run_000003.tif"}));
    for (int i = 0; i < 3; i++) {
        char name[64];
        snprintf(name, sizeof name, "/run_%06d.tif", i + 1);
        TiffImage img = readTiff(dir.path() + name);
        ASSERT_TRUE(img.ok) << img.error;
        // Colour files are compared as interleaved samples whatever the array's layout, so the
        // RGB2 frame passes only if its rows were reordered on the way out.
        size_t n = modes[i] == NDColorModeMono ? 1 : 3;
        ASSERT_EQ(img.samples, n);
        ASSERT_EQ(img.pixels.size(), 6u * 4u * n);
        for (size_t y = 0; y < 4; y++)
            for (size_t x = 0; x < 6; x++)
                for (size_t c = 0; c < n; c++)
                    ASSERT_EQ(img.pixels[(y * 6 + x) * n + c], frameValue(x, y, c, i))
                        << name << " at " << x << "," << y << "," << c;
    }
    // Arrays delivered after off are not saved.
    port.deliver(makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 6, 4,
                           [](size_t, size_t, size_t) { return 1u; }));
    EXPECT_EQ(dir.files().size(), 3u);
    // A second off finds no saver and says so.
    EXPECT_EQ(kplugins::tiffSaveCommand("TSAVE1", "off", nullptr, nullptr), "tiffSave TSAVE1: not saving\n");
}

// The null prefix makes the port name the start of the file name. The Bayer image is a single
// plane, so it also covers a mode other than mono and RGB.
TEST(TiffSave, PrefixDefaultsToThePortName)
{
    TestArrayDriver port("TSAVE2");
    TempDir dir;
    kplugins::tiffSaveCommand("TSAVE2", dir.path().c_str(), nullptr, nullptr);
    port.deliver(makeImage(port.pNDArrayPool, NDColorModeBayer, NDUInt8, 4, 4,
                           [](size_t x, size_t, size_t) { return static_cast<uint32_t>(x); }));
    kplugins::tiffSaveCommand("TSAVE2", "off", nullptr, nullptr);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"TSAVE2_000001.tif"});
}

TEST(TiffSave, MessagesKeepLongDirectoryNamesWhole)
{
    TestArrayDriver port("TSAVE6");
    TempDir dir;
    // Four components of 200 letters add 804 characters to the path, while each stays within the
    // usual 255-byte limit for one name. The replies are compared whole, so a cut anywhere in them
    // fails the test.
    std::string deep = dir.path();
    for (int i = 0; i < 4; i++)
        deep += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(kplugins::makeDirectoryCommand(deep.c_str()), "");
    kplugins::tiffSaveCommand("TSAVE6", deep.c_str(), "p", nullptr);
    // Before any delivery the status names the file that the next array will get.
    EXPECT_EQ(kplugins::tiffSaveStatusCommand("TSAVE6"),
              "tiffSave TSAVE6: saving to " + deep + "/p_000001.tif, 0 written, 0 queued of 32, 0 dropped, "
              "0 failed\n");
    port.deliver(makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 4, 4,
                           [](size_t, size_t, size_t) { return 1u; }));
    // With one file written, the first and last names in the range are the same.
    EXPECT_EQ(kplugins::tiffSaveCommand("TSAVE6", "off", nullptr, nullptr),
              "tiffSave TSAVE6: stopped, 1 files written: " + deep + "/p_000001.tif to " + deep +
                  "/p_000001.tif, 0 dropped, 0 failed\n");
}

// Each refused start must give its reason, say that nothing will be saved and leave the port
// without a saver. The array delivered after the loop then proves that none of them was left
// listening.
TEST(TiffSave, RefusesUnusableDirectoriesAndPrefixes)
{
    TestArrayDriver port("TSAVE3");
    TempDir dir;
    std::string file = dir.path() + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    // An empty prefix in a row is passed as null, so in the first two rows only the directory is
    // at fault. The other rows use a good directory and a bad prefix.
    struct Case {
        std::string directory, prefix, expect;
    } cases[] = {
        {dir.path() + "/missing", "", "does not exist"},
        {file, "", "is not a directory"},
        {dir.path(), "../escape", "not a plain file name"},
        {dir.path(), "sub/name", "not a plain file name"},
        {dir.path(), "..", "not a plain file name"},
        {dir.path(), ".hidden", "not a plain file name"},
        {dir.path(), "a b", "not a plain file name"},
    };
    for (const Case &c : cases) {
        std::string out = kplugins::tiffSaveCommand("TSAVE3", c.directory.c_str(),
                                                    c.prefix.empty() ? nullptr : c.prefix.c_str(), nullptr);
        EXPECT_NE(out.find(c.expect), std::string::npos) << c.directory << " " << c.prefix << ": " << out;
        EXPECT_NE(out.find("nothing will be saved"), std::string::npos) << out;
        EXPECT_EQ(kplugins::tiffSaveStatusCommand("TSAVE3"), "tiffSave TSAVE3: not saving\n");
    }
    port.deliver(makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 4, 4,
                           [](size_t, size_t, size_t) { return 5u; }));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"plain"});

    EXPECT_EQ(kplugins::tiffSaveCommand("NOPORT", dir.path().c_str(), nullptr, nullptr), "tiffSave: no port NOPORT\n");
    EXPECT_NE(kplugins::tiffSaveCommand(nullptr, nullptr, nullptr, nullptr).find("Usage"), std::string::npos);

    // A second saver on the same port is refused and the first keeps going.
    kplugins::tiffSaveCommand("TSAVE3", dir.path().c_str(), "one", nullptr);
    // The refused start must not disturb the first run: the next array still goes to the file with
    // prefix one, and none appears with prefix two.
    std::string out = kplugins::tiffSaveCommand("TSAVE3", dir.path().c_str(), "two", nullptr);
    EXPECT_NE(out.find("already saving"), std::string::npos) << out;
    port.deliver(makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 4, 4,
                           [](size_t, size_t, size_t) { return 5u; }));
    kplugins::tiffSaveCommand("TSAVE3", "off", nullptr, nullptr);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"one_000001.tif", "plain"}));
}

// A writer that holds the first array until released, as a slow disk would.
struct BlockingWriter {
    // Guards entered and open. The one condition variable serves both directions: the writer
    // announces that it has entered, and the test announces that the gate is open.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    // Atomic because the test reads it without taking the mutex.
    std::atomic<int> calls{0};

    // Has the shape of the saver's write function. It creates no file and reports success, so each
    // call counts as written.
    bool write(NDArray *, const std::string &, std::string *)
    {
        // The wait gives the mutex up while it sleeps, which lets the test take it to look at
        // entered and to set open.
        std::unique_lock<std::mutex> lock(m);
        calls++;
        entered = true;
        cv.notify_all();
        // Waits for the test to open the gate; generous bound so a fault cannot hang the run.
        cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
        return true;
    }
};

// Holds the writer on one array so that the queue of two fills up at a known point, then checks
// the counts while it is held and again after it has drained.
TEST(TiffSaveQueue, FullQueueDropsAndCountsWithoutBlockingTheFrameThread)
{
    TestArrayDriver port("TSAVE4");
    TempDir dir;
    BlockingWriter w;
    std::string error;
    auto saver = kplugins::TiffSaver::start(
        "TSAVE4", dir.path(), "q", 2, &error,
        [&w](NDArray *a, const std::string &p, std::string *e) { return w.write(a, p, e); });
    ASSERT_TRUE(saver) << error;
    auto image = [&port] {
        return makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 8, 8,
                         [](size_t x, size_t, size_t) { return static_cast<uint32_t>(x); });
    };
    port.deliver(image());
    {
        std::unique_lock<std::mutex> lock(w.m);
        // Delivery goes on only once the writer has taken the first array. Were that array still
        // in the queue, it would use one of the two places and the counts below would depend on
        // timing.
        ASSERT_TRUE(w.cv.wait_for(lock, std::chrono::seconds(30), [&w] { return w.entered; }));
    }
    // The writer is stuck on the first; two fit in the queue, three are dropped. Delivery
    // must return regardless, so run it apart and bound the wait.
    auto delivered = std::async(std::launch::async, [&] {
        // Of these five, two are queued and three dropped.
        for (int i = 0; i < 5; i++)
            port.deliver(image());
    });
    // If this fails, the future's destructor still waits for the delivering thread; the writer's
    // own time limit keeps that wait from lasting forever.
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "delivery blocked behind the writer";
    // The counts hold still here because the writer is waiting and all deliveries have returned.
    // The array being written is in none of these three counts.
    kplugins::TiffSaverCounts c = saver->counts();
    EXPECT_EQ(c.queued, 2u);
    EXPECT_EQ(c.dropped, 3u);
    EXPECT_EQ(c.written, 0u);
    {
        // Set under the mutex, so the writer cannot miss the change between testing open and going
        // to sleep.
        std::lock_guard<std::mutex> lock(w.m);
        w.open = true;
    }
    w.cv.notify_all();
    // The gate must be open first, as stop lets the queued arrays through the writer: one held
    // plus two queued makes three written.
    saver->stop();
    c = saver->counts();
    EXPECT_EQ(c.written, 3u);
    EXPECT_EQ(c.dropped, 3u);
    EXPECT_EQ(c.queued, 0u);
    // Dropped arrays never reached the writer.
    EXPECT_EQ(w.calls.load(), 3);
    // Every reference the queue took has been given back: only the port's last array is out.
    EXPECT_EQ(port.pNDArrayPool->getNumInUse(), 1);
}

// Sends one array that the writer refuses and one that it accepts, then checks that the status
// tells them apart.
TEST(TiffSaveQueue, StatusShowsCountsAndFailures)
{
    TestArrayDriver port("TSAVE5");
    TempDir dir;
    kplugins::tiffSaveCommand("TSAVE5", dir.path().c_str(), "s", "4");
    // An array the writer refuses counts as failed and takes no file number.
    NDArray *bad = makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 4, 4,
                             [](size_t, size_t, size_t) { return 1u; });
    // Adding the attribute again under the same name changes the mode that makeImage set, while
    // the pixels stay a plain mono image. NDColorModeYUV444 is the 5 in the expected message.
    epicsInt32 yuv = NDColorModeYUV444;
    bad->pAttributeList->add("ColorMode", "", NDAttrInt32, &yuv);
    port.deliver(bad);
    port.deliver(makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 4, 4,
                           [](size_t, size_t, size_t) { return 1u; }));
    std::string out;
    // Until the writer has handled both; the bound only keeps a fault from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        out = kplugins::tiffSaveStatusCommand("TSAVE5");
        // Both counts must show, since the two arrays are handled one after the other. When time
        // runs out, the last status goes on to the checks below and is printed by them.
        if ((out.find("1 written") != std::string::npos && out.find("1 failed") != std::string::npos) ||
            std::chrono::steady_clock::now() > deadline)
            break;
        usleep(10000);
    }
    // The next name is number 2, although two arrays were handled, because the failed one used up
    // no number.
    EXPECT_NE(out.find("saving to " + dir.path() + "/s_000002.tif, 1 written, 0 queued of 4, 0 dropped, 1 failed"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("last failure: colour mode 5"), std::string::npos) << out;
    // A null port asks for every port being saved. The exact reply after off therefore also needs
    // every earlier test in the same process to have stopped its saver.
    EXPECT_NE(kplugins::tiffSaveStatusCommand(nullptr).find("tiffSave TSAVE5: saving"), std::string::npos);
    kplugins::tiffSaveCommand("TSAVE5", "off", nullptr, nullptr);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"s_000001.tif"});
    EXPECT_EQ(kplugins::tiffSaveStatusCommand(nullptr), "tiffSave: no port is being saved\n");
}

// An empty reply means success, and that includes a directory that already exists.
TEST(MakeDirectory, CreatesParentsAndReportsObstacles)
{
    TempDir dir;
    std::string deep = dir.path() + "/a/b/c";
    EXPECT_EQ(kplugins::makeDirectoryCommand(deep.c_str()), "");
    struct stat st;
    EXPECT_TRUE(stat(deep.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(kplugins::makeDirectoryCommand(deep.c_str()), ""); // already there
    std::string file = dir.path() + "/f";
    // Leaves an empty plain file, used first as a parent in the path and then as the target
    // itself; the two cases have different messages.
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_NE(kplugins::makeDirectoryCommand((file + "/x").c_str()).find("cannot create"), std::string::npos);
    EXPECT_NE(kplugins::makeDirectoryCommand(file.c_str()).find("is not a directory"), std::string::npos);
    // Deepest first, because rmdir removes only empty directories.
    rmdir(deep.c_str());
    rmdir((dir.path() + "/a/b").c_str());
    rmdir((dir.path() + "/a").c_str());
}

} // namespace
