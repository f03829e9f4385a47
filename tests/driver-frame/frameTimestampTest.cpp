// The four forms of the camera-clock timestamp, and the timer reset without
// a camera (with one: simCameraFrameTest).
#include "frameFixture.h"

// Checks how the driver turns the two halves of a camera clock reading into an image's time stamp,
// by handing a completed frame straight to its frame callback. Each test sets the clock frequency,
// the reset base or both in the driver, then compares the stamp of the published image. The driver
// changes a zero frequency itself, so a test that needs zero twice must set it twice.
class FrameTimestamp : public FrameFixture {
protected:
    double stamp(int type, tPvUint32 hi, tPvUint32 lo)
    {
        setInt("KV_TIMESTAMP_TYPE", type);
        tPvFrame *f = complete(0, ePvFmtMono8, 8, 8);
        // Set after complete(), so that nothing it fills in can replace these halves.
        f->TimestampHi = hi;
        f->TimestampLo = lo;
        drv->frameCallback(f);
        return drv->pArrays[0]->timeStamp;
    }
};

TEST_F(FrameTimestamp, FormsOfTheCameraClock)
{
    struct Case {
        const char *name;
        int type;
        tPvUint32 hi, lo, frequency;
        epicsTimeStamp base;
        double want;
    };
    // The halves join as 1 * 2^32 + 5 = 4294967301, and seconds divide by the frequency: 2 * 2^32
    // / 2^31 = 4. EPICS adds the base, 1000.5 + 2.5 = 1003, and POSIX a further 631152000. The
    // unknown forms carry a base of 1000 to show that it is ignored.
    const Case cases[] = {
        {"ticks use both halves", KVTimestampTypeNativeTicks, 1, 5, 1000, {0, 0}, 4294967301.0},
        {"ticks near the top of the low half", KVTimestampTypeNativeTicks, 0, 0xFFFFFFFFul, 1000, {0, 0}, 4294967295.0},
        {"native seconds", KVTimestampTypeNativeSeconds, 0, 2500, 1000, {0, 0}, 2.5},
        {"native seconds of a long run", KVTimestampTypeNativeSeconds, 2, 0, 1u << 31, {0, 0}, 4.0},
        {"EPICS from the last reset", KVTimestampTypeEPICS, 0, 2500, 1000, {1000, 500000000}, 1003.0},
        {"POSIX from the last reset", KVTimestampTypePOSIX, 0, 2500, 1000, {1000, 500000000}, 631153003.0},
        {"EPICS before any reset", KVTimestampTypeEPICS, 0, 2500, 1000, {0, 0}, 2.5},
        {"POSIX before any reset", KVTimestampTypePOSIX, 0, 2500, 1000, {0, 0}, 631152002.5},
        {"unknown form is ticks", 9, 0, 2500, 1000, {1000, 0}, 2500.0},
        {"negative form is ticks", -1, 0, 2500, 1000, {1000, 0}, 2500.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        A::timeStampFrequency(drv) = c.frequency;
        A::lastSyncTime(drv) = c.base;
        EXPECT_NEAR(c.want, stamp(c.type, c.hi, c.lo), 1e-6);
        EXPECT_EQ(c.frequency, A::timeStampFrequency(drv));
    }
}

TEST_F(FrameTimestamp, ZeroFrequencyBecomesOneForTheSecondsForms)
{
    A::timeStampFrequency(drv) = 0;
    EXPECT_EQ(2500.0, stamp(KVTimestampTypeNativeTicks, 0, 2500));
    EXPECT_EQ(0u, A::timeStampFrequency(drv)) << "ticks never look at it";
    EXPECT_EQ(2500.0, stamp(KVTimestampTypeNativeSeconds, 0, 2500));
    EXPECT_EQ(1u, A::timeStampFrequency(drv));
    // The native seconds form has just stored 1 here, so the EPICS form needs its own zero to
    // start from.
    A::timeStampFrequency(drv) = 0;
    A::lastSyncTime(drv) = {100, 0};
    EXPECT_NEAR(2600.0, stamp(KVTimestampTypeEPICS, 0, 2500), 1e-6);
    EXPECT_EQ(1u, A::timeStampFrequency(drv));
}

TEST_F(FrameTimestamp, UnsetFormParameterMeansTicks)
{
    // KV_TIMESTAMP_TYPE never written: the frame falls back to ticks.
    A::timeStampFrequency(drv) = 1000;
    tPvFrame *f = complete(0, ePvFmtMono8, 8, 8);
    f->TimestampLo = 2500;
    drv->frameCallback(f);
    EXPECT_EQ(2500.0, drv->pArrays[0]->timeStamp);
}

TEST_F(FrameTimestamp, ResetWithoutCameraFailsAndKeepsTheBase)
{
    // Flow messages must be on, or the absence of the update message below would prove nothing.
    traceMask(ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    A::lastSyncTime(drv) = {1000, 500000000};
    A::timeStampFrequency(drv) = 1000;
    drv->lock();
    const asynStatus status = A::syncTimer(drv);
    drv->unlock();
    EXPECT_EQ(asynError, status);
    EXPECT_EQ(1000u, A::lastSyncTime(drv).secPastEpoch);
    EXPECT_EQ(500000000u, A::lastSyncTime(drv).nsec);
    EXPECT_EQ(std::string::npos, traced().find("Updating camera timeStamp"));
    // A frame after the failed reset still counts from the old base: 1000.5 + 2.5.
    EXPECT_NEAR(1003.0, stamp(KVTimestampTypeEPICS, 0, 2500), 1e-6);
}
