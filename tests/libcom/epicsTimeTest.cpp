/*
 * Checks conversion, arithmetic and formatting of EPICS time stamps, which hold unsigned seconds
 * since the start of 1990 plus nanoseconds. Tests that only count seconds need no time zone; those
 * that print calendar fields use a fixture that sets UTC first. Where input is refused, the stamp
 * is also checked to be unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "epicsTime.h"

namespace {

epicsTimeStamp stamp(epicsUInt32 sec, epicsUInt32 nsec)
{
    epicsTimeStamp ts;
    ts.secPastEpoch = sec;
    ts.nsec = nsec;
    return ts;
}

// The buffer starts full of 0x7f, so a missing terminator makes the text longer than the returned
// length and fails the check. That length does not count the NUL.
std::string format(const char *fmt, const epicsTimeStamp &ts, size_t size = 128)
{
    std::string buf(size, '\x7f');
    size_t n = epicsTimeToStrftime(&buf[0], size, fmt, &ts);
    EXPECT_EQ(n, std::string(buf.c_str()).size()) << fmt;
    return buf.c_str();
}

class UtcTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Calendar fields are printed in local time, and tzset makes the C library take up the new
        // TZ. The setting stays for the rest of the process.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// 1990-01-02 01:01:01 UTC
const epicsUInt32 dayTwo = 86400 + 3661;

} // namespace

TEST(EpicsTime, TimespecCountsFrom1970AndRoundTrips)
{
    // The two epochs are 631152000 seconds apart, so 5 becomes 631152005.
    struct timespec ts;
    epicsTimeStamp t = stamp(5, 123);
    ASSERT_EQ(epicsTimeToTimespec(&ts, &t), 0);
    EXPECT_EQ(ts.tv_sec, 631152005);
    EXPECT_EQ(ts.tv_nsec, 123);

    // It starts with other values, so the checks prove that both fields were written.
    epicsTimeStamp back = stamp(1, 1);
    ASSERT_EQ(epicsTimeFromTimespec(&back, &ts), 0);
    EXPECT_EQ(back.secPastEpoch, 5u);
    EXPECT_EQ(back.nsec, 123u);

    // Before the EPICS epoch, or with a bad nanosecond count: refused, nothing written.
    struct timespec early = {631151999, 0};
    struct timespec badNsec = {631152001, 1000000000};
    EXPECT_NE(epicsTimeFromTimespec(&back, &early), 0);
    EXPECT_NE(epicsTimeFromTimespec(&back, &badNsec), 0);
    EXPECT_EQ(back.secPastEpoch, 5u);
}

TEST(EpicsTime, CurrentTimeIsNearTheSystemClock)
{
    epicsTimeStamp now;
    ASSERT_EQ(epicsTimeGetCurrent(&now), 0);
    time_t posix = time(nullptr);
    // The 5 second tolerance leaves room for a delay between the two clock readings.
    EXPECT_NEAR(static_cast<double>(now.secPastEpoch) + POSIX_TIME_AT_EPICS_EPOCH, static_cast<double>(posix), 5.0);
    EXPECT_LT(now.nsec, 1000000000u);
}

TEST(EpicsTime, AddSecondsNormalisesNanoseconds)
{
    // Nanoseconds carry and borrow: 10 s 999999999 ns plus 1 ns is 11 s 0 ns, and 10 s minus 1 ns
    // is 9 s 999999999 ns. The last case goes beyond 2^31 seconds, which a signed 32-bit count
    // could not hold.
    struct Case {
        epicsUInt32 sec, nsec;
        double add;
        epicsUInt32 wantSec, wantNsec;
    } cases[] = {
        {10, 999999999, 1e-9, 11, 0},
        {10, 0, -0.5, 9, 500000000},
        {10, 500000000, 2.75, 13, 250000000},
        {10, 100, -10.0000001, 0, 0},
        {10, 999999999, 0.999999999, 11, 999999998},
        {10, 1, -1e-9, 10, 0},
        {10, 0, -1e-9, 9, 999999999},
        {100, 250000000, 0.0, 100, 250000000},
        {0, 0, 4000000000.5, 4000000000u, 500000000},
    };
    for (const auto &c : cases) {
        epicsTimeStamp t = stamp(c.sec, c.nsec);
        ASSERT_EQ(epicsTimeAddSeconds(&t, c.add), 0);
        EXPECT_EQ(t.secPastEpoch, c.wantSec) << c.sec << "." << c.nsec << " + " << c.add;
        EXPECT_EQ(t.nsec, c.wantNsec) << c.sec << "." << c.nsec << " + " << c.add;
    }
    epicsTimeStamp t = stamp(7, 8);
    EXPECT_NE(epicsTimeAddSeconds(&t, std::nan("")), 0);
    EXPECT_NE(epicsTimeAddSeconds(&t, INFINITY), 0);
    EXPECT_EQ(t.secPastEpoch, 7u);
    EXPECT_EQ(t.nsec, 8u);
}

TEST(EpicsTime, DiffInSecondsIsSignedAndExact)
{
    epicsTimeStamp a = stamp(11, 0), b = stamp(10, 999999999);
    EXPECT_NEAR(epicsTimeDiffInSeconds(&a, &b), 1e-9, 1e-12);
    EXPECT_NEAR(epicsTimeDiffInSeconds(&b, &a), -1e-9, 1e-12);
    // Subtracting these as unsigned 32-bit numbers would wrap; the difference has to come out
    // negative.
    epicsTimeStamp c = stamp(5, 0), d = stamp(4000000000u, 0);
    EXPECT_DOUBLE_EQ(epicsTimeDiffInSeconds(&c, &d), -3999999995.0);
}

TEST_F(UtcTime, StrftimePrintsFractionsWithTheRequestedDigits)
{
    epicsTimeStamp t = stamp(dayTwo, 123456789);
    const std::string digits = "123456789";
    // With n = 3 both %03f and %3f have to print 123, the leading digits of the fraction.
    for (int n = 1; n <= 9; n++) {
        std::string fmt = "%0" + std::to_string(n) + "f";
        EXPECT_EQ(format(fmt.c_str(), t), digits.substr(0, static_cast<size_t>(n))) << fmt;
        std::string bare = "%" + std::to_string(n) + "f";
        EXPECT_EQ(format(bare.c_str(), t), digits.substr(0, static_cast<size_t>(n))) << bare;
    }
    // A bare %f prints six digits, and %%03f is an escaped percent sign followed by plain text.
    // The clamp brings 2000000000 down to 999999999, of which %06f shows six nines.
    struct Case {
        const char *fmt;
        epicsUInt32 nsec;
        const char *want;
    } cases[] = {
        {"%Y-%m-%d %H:%M:%S.%09f", 123456789, "1990-01-02 01:01:01.123456789"},
        {"%H:%M:%S.%03f", 5000000, "01:01:01.005"},
        {"%S.%03f", 999999999, "01.999"}, // truncated, never carried into the seconds
        {"%S.%09f", 0, "01.000000000"},
        {"%f", 123456789, "123456"},
        {"%%03f %03f", 123456789, "%03f 123"},
        {"%03f%03f", 120000000, "120120"},
        {"no conversions", 1, "no conversions"},
        {"%S.%06f", 2000000000u, "01.999999"}, // out-of-range nsec clamps
    };
    for (const auto &c : cases)
        EXPECT_EQ(format(c.fmt, stamp(dayTwo, c.nsec)), c.want) << c.fmt;
}

TEST_F(UtcTime, StrftimeThatDoesNotFitGivesEmptyString)
{
    epicsTimeStamp t = stamp(dayTwo, 123456789);
    // Eight bytes hold seven digits and the NUL. Longer text is not cut to fit: the result is 0
    // and an empty string.
    char buf[8];
    EXPECT_EQ(epicsTimeToStrftime(buf, sizeof buf, "%Y-%m-%d %09f", &t), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(epicsTimeToStrftime(buf, sizeof buf, "%09f", &t), 0u); // 9 digits + NUL > 8
    EXPECT_EQ(epicsTimeToStrftime(buf, sizeof buf, "%07f", &t), 7u);
    EXPECT_STREQ(buf, "1234567");
    // Size 0 leaves no room even for a terminator, and the result is still 0.
    EXPECT_EQ(epicsTimeToStrftime(buf, 0, "%Y", &t), 0u);
}
