/*
 * Reads the clock, does arithmetic on time stamps, converts them to and from timespec, and formats
 * them as local time. A stamp holds unsigned seconds since the EPICS epoch plus nanoseconds, so
 * conversions shift the seconds by POSIX_TIME_AT_EPICS_EPOCH. Formatting first replaces the
 * fraction fields that strftime does not know, then passes it the resulting format.
 */
#include "epicsTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr std::int64_t nsecPerSec = 1000000000;

// Appends the fraction of the second with `digits` digits, truncated so that
// 0.9999999999 never prints as a carried "1000".
void appendFraction(std::string &out, epicsUInt32 nsec, int digits)
{
    char text[16];
    // Zero padding to nine digits makes the leading digits the fraction: 5000000 ns with 3 digits
    // gives "005".
    std::snprintf(text, sizeof text, "%09u", nsec);
    out.append(text, static_cast<size_t>(digits));
}

// Replaces each %0nf, %nf and %f (6 digits) by its digits; strftime does the rest.
std::string expandFractions(const char *format, epicsUInt32 nsec)
{
    std::string out;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // Copying the pair whole keeps "%%f" a literal percent sign followed by f, not a fraction.
        if (p[1] == '%') {
            out += "%%";
            ++p;
            continue;
        }
        const char *q = p + 1;
        if (*q == '0')
            ++q;
        int digits = 6;
        if (*q >= '1' && *q <= '9') {
            digits = *q - '0';
            ++q;
        }
        // Accepts "%f", "%3f" and "%03f" but not "%0f", which has no digit count. With 123456789
        // ns, "%03f" becomes "123". Anything else keeps its percent sign, and the loop copies the
        // characters after it unchanged.
        if (*q == 'f' && (q == p + 1 || q[-1] != '0')) {
            appendFraction(out, nsec, digits);
            p = q;
            continue;
        }
        out += '%';
    }
    return out;
}

} // namespace

extern "C" {

int epicsTimeGetCurrent(epicsTimeStamp *pDest)
{
    struct timespec now;
    if (!pDest || clock_gettime(CLOCK_REALTIME, &now) != 0)
        return epicsTimeERROR;
    return epicsTimeFromTimespec(pDest, &now);
}

int epicsTimeAddSeconds(epicsTimeStamp *pDest, double seconds)
{
    if (!pDest || !std::isfinite(seconds))
        return epicsTimeERROR;
    // Rounding down leaves a fraction that is never negative. Adding -0.25 to 10 s and 100000000
    // ns gives whole -1 and fraction 0.75, hence 9 s and 850000000 ns.
    double whole = std::floor(seconds);
    std::int64_t nsec = static_cast<std::int64_t>(pDest->nsec) +
                        static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    std::int64_t sec = static_cast<std::int64_t>(pDest->secPastEpoch) + static_cast<std::int64_t>(whole);
    // Carries full seconds, including a fraction that rounded up to 1000000000 ns.
    sec += nsec / nsecPerSec;
    nsec %= nsecPerSec;
    if (nsec < 0) {
        nsec += nsecPerSec;
        --sec;
    }
    // Unsigned seconds wrap, as the stamp's own arithmetic does.
    pDest->secPastEpoch = static_cast<epicsUInt32>(sec);
    pDest->nsec = static_cast<epicsUInt32>(nsec);
    return epicsTimeOK;
}

double epicsTimeDiffInSeconds(const epicsTimeStamp *pLeft, const epicsTimeStamp *pRight)
{
    // Signed 64-bit subtraction lets an earlier left stamp give a negative result: 5.2 s minus 6.1
    // s is -1 + 0.1 = -0.9. Neither pointer may be null.
    double sec = static_cast<double>(static_cast<std::int64_t>(pLeft->secPastEpoch) -
                                     static_cast<std::int64_t>(pRight->secPastEpoch));
    double nsec = static_cast<double>(static_cast<std::int64_t>(pLeft->nsec) -
                                      static_cast<std::int64_t>(pRight->nsec));
    return sec + nsec / 1e9;
}

int epicsTimeToTimespec(struct timespec *pDest, const epicsTimeStamp *pSrc)
{
    if (!pDest || !pSrc)
        return epicsTimeERROR;
    pDest->tv_sec = static_cast<time_t>(pSrc->secPastEpoch) + static_cast<time_t>(POSIX_TIME_AT_EPICS_EPOCH);
    pDest->tv_nsec = static_cast<long>(pSrc->nsec);
    return epicsTimeOK;
}

int epicsTimeFromTimespec(epicsTimeStamp *pDest, const struct timespec *pSrc)
{
    // Times before the EPICS epoch have no unsigned representation; on an error *pDest stays
    // unchanged.
    if (!pDest || !pSrc || pSrc->tv_sec < static_cast<time_t>(POSIX_TIME_AT_EPICS_EPOCH) ||
        pSrc->tv_nsec < 0 || pSrc->tv_nsec >= nsecPerSec)
        return epicsTimeERROR;
    pDest->secPastEpoch = static_cast<epicsUInt32>(pSrc->tv_sec - static_cast<time_t>(POSIX_TIME_AT_EPICS_EPOCH));
    pDest->nsec = static_cast<epicsUInt32>(pSrc->tv_nsec);
    return epicsTimeOK;
}

size_t epicsTimeToStrftime(char *pBuff, size_t bufLength, const char *pFormat, const epicsTimeStamp *pTS)
{
    if (!pBuff || bufLength == 0)
        return 0;
    // Done before the other checks, so a return of 0 from them leaves a terminated, empty string.
    pBuff[0] = '\0';
    if (!pFormat || !pTS)
        return 0;
    // A larger value would print as ten digits and shift the fraction, so it is held at 999999999.
    epicsUInt32 nsec = pTS->nsec < nsecPerSec ? pTS->nsec : static_cast<epicsUInt32>(nsecPerSec - 1);
    std::string format = expandFractions(pFormat, nsec);
    if (format.empty())
        return 0;
    time_t seconds = static_cast<time_t>(pTS->secPastEpoch) + static_cast<time_t>(POSIX_TIME_AT_EPICS_EPOCH);
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return 0;
    size_t n = std::strftime(pBuff, bufLength, format.c_str(), &local);
    // strftime leaves the buffer contents unspecified when the result does not fit.
    if (n == 0)
        pBuff[0] = '\0';
    return n;
}

} // extern "C"
