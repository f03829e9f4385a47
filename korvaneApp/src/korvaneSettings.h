/* Camera symbol tables and the conversions shared by the settings writes and
 * readbacks; not installed. */
#ifndef KORVANE_SETTINGS_H
#define KORVANE_SETTINGS_H

#include <string.h>

#include <epicsTypes.h>

#include "PvApi.h"

/* A parameter value is an index into one of these (korvaneSettings.cpp). */
extern const char *const KVTriggerStartModes[7];
extern const char *const KVTriggerEventModes[5];
extern const char *const KVTriggerOverlapModes[2];
extern const char *const KVSyncOutModes[16];
extern const char *const KVStrobeModes[10];
extern const char *const KVOnOffModes[2];

/* Index of symbol in a table given by its first entry and size (exact,
 * case-sensitive, first match), or -1. */
inline int kvSymbolIndexIn(const char *const *table, int n, const char *symbol)
{
    for (int i = 0; i < n; i++) {
        if (strcmp(table[i], symbol) == 0) return i;
    }
    return -1;
}

/* The camera's "PixelFormat" symbols with the NDDataType and NDColorMode of
 * each: the format write maps a pair to its symbol, the readback a symbol
 * back to its pair (korvaneSettings.cpp). */
struct KVPixelFormat {
    const char *symbol;
    int dataType;
    int colorMode;
};
extern const KVPixelFormat KVPixelFormats[6];

/* Seconds to the camera's unsigned microseconds: truncated toward zero (a
 * product within binary rounding of a whole count is that count) and
 * clamped to what the attribute holds, so that negative, huge or non-finite
 * inputs reach the camera as a defined value (NaN as 0). */
tPvUint32 kvSecondsToMicroseconds(double seconds);

/* The camera's unsigned microseconds to seconds. */
inline double kvMicrosecondsToSeconds(tPvUint32 microseconds)
{
    return static_cast<double>(static_cast<epicsUInt32>(microseconds)) / 1000000.0;
}

/* A ratio to the camera's per cent, rounded; and back. */
tPvUint32 kvRatioToPercent(double ratio);
inline double kvPercentToRatio(tPvUint32 percent)
{
    return static_cast<double>(percent) / 100.0;
}

/* A float parameter to an unsigned camera attribute without scaling:
 * truncated toward zero, clamped to 0 ... 2^32 - 1, NaN as 0. */
tPvUint32 kvDoubleToUint32(double value);

/* An integer parameter to an unsigned attribute by two's complement. */
inline tPvUint32 kvIntToUint32(epicsInt32 value)
{
    return static_cast<tPvUint32>(static_cast<epicsUInt32>(value));
}

/* An unsigned attribute to an integer parameter: its low 32 bits. */
inline epicsInt32 kvUint32ToInt(tPvUint32 value)
{
    return static_cast<epicsInt32>(static_cast<epicsUInt32>(value & 0xffffffffUL));
}

#endif /* KORVANE_SETTINGS_H */
