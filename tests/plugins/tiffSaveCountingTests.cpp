// tiffSave's queue size range, and the images dropped in a run: by the saver itself and by
// the driver before the saver saw them.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <epicsExport.h>
#include <iocsh.h>

#include "pluginCommands.h"
#include "pluginFixture.h"
#include "tiffSaver.h"

extern "C" REGISTRAR pvar_func_korvanePluginsRegister;

namespace {

NDArray *image(TestArrayDriver &port)
{
    return makeImage(port.pNDArrayPool, NDColorModeMono, NDUInt8, 4, 4, [](size_t x, size_t, size_t) { return x; });
}

// A port that counts, as the camera driver does, the frames it had no free array for.
class DroppingDriver : public TestArrayDriver {
public:
    explicit DroppingDriver(const char *portName, asynParamType type = asynParamInt32) : TestArrayDriver(portName)
    {
        createParam(kplugins::TiffSaver::driverDropsParam, type, &dropsIndex);
    }
    void setDrops(epicsInt32 value)
    {
        lock();
        setIntegerParam(dropsIndex, value);
        callParamCallbacks();
        unlock();
    }
    int dropsIndex = -1;
};

TEST(TiffSaveQueueSize, OutsideTheRangeIsRefusedAndStartsNothing)
{
    TestArrayDriver port("TQS1");
    TempDir dir;
    for (const char *size : {"0", "-1", "1025", "2147483647", "4294967297", "99999999999999999999", "abc", "12x",
                             " 5", "+5", "1.5", "0x10"}) {
        SCOPED_TRACE(size);
        std::string out = kplugins::tiffSaveCommand("TQS1", dir.path().c_str(), "q", size);
        EXPECT_EQ(out, std::string("tiffSave TQS1: queue size \"") + size +
                           "\" is not a whole number from 1 to 1024; nothing will be saved\n");
        EXPECT_EQ(kplugins::tiffSaveStatusCommand("TQS1"), "tiffSave TQS1: not saving\n");
    }
    port.deliver(image(port));
    EXPECT_TRUE(dir.files().empty());

    // The bounds are taken; omitted or empty is the default.
    struct {
        const char *size;
        const char *shown;
    } accepted[] = {{"1", "queued of 1,"}, {"1024", "queued of 1024,"}, {"0032", "queued of 32,"},
                    {nullptr, "queued of 32,"}, {"", "queued of 32,"}};
    for (const auto &a : accepted) {
        SCOPED_TRACE(a.size ? a.size : "(omitted)");
        kplugins::tiffSaveCommand("TQS1", dir.path().c_str(), "q", a.size);
        std::string status = kplugins::tiffSaveStatusCommand("TQS1");
        EXPECT_NE(status.find(a.shown), std::string::npos) << status;
        kplugins::tiffSaveCommand("TQS1", "off", nullptr, nullptr);
    }

    // The saver itself holds to the range too.
    std::string error;
    for (size_t size : {size_t(0), size_t(1025)}) {
        EXPECT_FALSE(kplugins::TiffSaver::start("TQS1", dir.path(), "q", size, &error));
        EXPECT_NE(error.find("outside 1 to 1024"), std::string::npos) << error;
    }
}

// Through the shell: an omitted size is the default, 0 and words are refused.
TEST(TiffSaveQueueSize, TheShellTellsAnOmittedSizeFromZero)
{
    pvar_func_korvanePluginsRegister();
    TestArrayDriver port("TQS2");
    TempDir dir;
    struct {
        std::string line;
        std::string expect;
    } cases[] = {
        {"tiffSave TQS2 " + dir.path() + " q 0", "queue size \"0\" is not a whole number from 1 to 1024"},
        {"tiffSave TQS2 " + dir.path() + " q many", "queue size \"many\" is not a whole number"},
        {"tiffSave TQS2 " + dir.path() + " q", "saving arrays as"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        iocshCmd(c.line.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    }
    EXPECT_NE(kplugins::tiffSaveStatusCommand("TQS2").find("queued of 32,"), std::string::npos);
    kplugins::tiffSaveCommand("TQS2", "off", nullptr, nullptr);
    const iocshFuncDef *def = iocshFindCommand("tiffSave");
    ASSERT_TRUE(def && def->usage);
    EXPECT_NE(std::string(def->usage).find("1 to 1024, default 32"), std::string::npos);
}

// Frames the driver dropped while the run lasted are shown apart from the saver's own,
// counted from the driver's value at the start, across its 32-bit wrap, and fixed at stop.
TEST(TiffSaveDrops, TheDriversDropsDuringTheRunAreShownApart)
{
    DroppingDriver port("TDROP1");
    TempDir dir;
    const std::string d = dir.path();
    struct Case {
        epicsInt32 atStart, atEnd;
        const char *shown;
    } cases[] = {
        {5, 5, ", 0 dropped, 0 failed\n"},
        {5, 8, ", 3 dropped (3 by the driver), 0 failed\n"},
        {2147483646, -2147483647, ", 3 dropped (3 by the driver), 0 failed\n"}, // wrapped
        {-1, 1, ", 2 dropped (2 by the driver), 0 failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.atStart) + " to " + std::to_string(c.atEnd));
        port.setDrops(c.atStart);
        kplugins::tiffSaveCommand("TDROP1", d.c_str(), "p", nullptr);
        port.deliver(image(port));
        port.setDrops(c.atEnd);
        // Wait for the file so that the status is settled.
        std::string status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((status = kplugins::tiffSaveStatusCommand("TDROP1")).find("1 written") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            usleep(10000);
        EXPECT_NE(status.find(c.shown), std::string::npos) << status;
        std::string stopped = kplugins::tiffSaveCommand("TDROP1", "off", nullptr, nullptr);
        EXPECT_NE(stopped.find(c.shown), std::string::npos) << stopped;
    }
}

TEST(TiffSaveDrops, CountsFromTheSaverAndTheDriverAddUp)
{
    DroppingDriver port("TDROP2");
    TempDir dir;
    port.setDrops(100);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    std::string error;
    auto saver = kplugins::TiffSaver::start(
        "TDROP2", dir.path(), "q", 1, &error, [&](NDArray *, const std::string &, std::string *) {
            std::unique_lock<std::mutex> lock(m);
            entered = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
            return true;
        });
    ASSERT_TRUE(saver) << error;
    port.deliver(image(port));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    // One is being written, one fits the queue, two are dropped by the saver; the driver
    // had no array for four more.
    for (int i = 0; i < 3; i++)
        port.deliver(image(port));
    port.setDrops(104);
    kplugins::TiffSaverCounts c = saver->counts();
    EXPECT_EQ(c.dropped, 2u);
    EXPECT_EQ(c.driverDropped, 4u);
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    saver->stop();
    port.setDrops(200); // after the run: not this run's
    c = saver->counts();
    EXPECT_EQ(c.written, 2u);
    EXPECT_EQ(c.dropped, 2u);
    EXPECT_EQ(c.driverDropped, 4u);
}

// A parameter of that name never set counts from 0; one of another type is not the count.
TEST(TiffSaveDrops, AnUnsetCounterIsZeroAndAnotherTypeIsNone)
{
    DroppingDriver unset("TDROP3");
    DroppingDriver wrongType("TDROP4", asynParamFloat64);
    TestArrayDriver without("TDROP5");
    epicsUInt32 v = 7;
    EXPECT_TRUE(kplugins::TiffSaver::readDriverDrops("TDROP3", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(kplugins::TiffSaver::readDriverDrops("TDROP4", &v));
    EXPECT_FALSE(kplugins::TiffSaver::readDriverDrops("TDROP5", &v));
    EXPECT_FALSE(kplugins::TiffSaver::readDriverDrops("NOSUCHPORT", &v));

    TempDir dir;
    kplugins::tiffSaveCommand("TDROP3", dir.path().c_str(), "a", nullptr);
    unset.setDrops(2);
    EXPECT_NE(kplugins::tiffSaveStatusCommand("TDROP3").find("2 dropped (2 by the driver)"), std::string::npos);
    kplugins::tiffSaveCommand("TDROP3", "off", nullptr, nullptr);
    kplugins::tiffSaveCommand("TDROP4", dir.path().c_str(), "b", nullptr);
    EXPECT_NE(kplugins::tiffSaveStatusCommand("TDROP4").find("0 dropped, 0 failed"), std::string::npos);
    kplugins::tiffSaveCommand("TDROP4", "off", nullptr, nullptr);
}

} // namespace
