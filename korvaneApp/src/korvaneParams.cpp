/* korvaneParams.cpp: the settings table and its views. A new setting is one
 * row here (and, when it is a driver parameter, its drvInfo macro and member
 * in the headers); a special case also gets its code in the one file that
 * handles it. */
#include <algorithm>

#include "korvaneParams.h"
#include "korvaneSettings.h"

// Fills two columns at once, symbols and numSymbols. The count comes from sizeof, so the argument
// must be a true array whose bound is visible here; a pointer would compile but give a wrong
// count.
#define KV_SYMBOLS(table) table, static_cast<int>(sizeof(table) / sizeof(table[0]))
// Stands for the same two columns as KV_SYMBOLS, so the columns after them keep their positions in
// rows without a symbol table.
#define KV_NO_SYMBOLS nullptr, 0
// A KVRange in member order: limited, low, high, refusal, belowLow. With limited false the other
// four carry no meaning.
#define KV_ANY {false, 0, 0, nullptr, 0}

namespace {

using C = KVConversion;
using D = KVDirection;
using K = KVAttrKind;
using R = KVReadback;
// One-letter names keep the asyn type column narrow. The type must agree with the conversion of
// its row, and it also picks the setter that gives the parameter its first value in
// createParams().
const asynParamType I = asynParamInt32;
const asynParamType F = asynParamFloat64;
const asynParamType O = asynParamOctet;
// Softens only the readback of a missing attribute: kvMissingWriteOk is left out, so a write is
// not excused. The trigger overlap row uses it.
const int zero = kvMissingReadsZero;
// Both bits, 1 | 2 = 3: absence is accepted on readback and on write. Used for binning and for the
// mode and invert of sync output 3. The level of output 3 does not carry it, because its
// attribute, SyncOutGpoLevels, is shared with outputs 1 and 2.
const int optional = kvMissingReadsZero | kvMissingWriteOk;
/* The receiving end of the stream: a PvAPI without it answers "not found". */
const int stream = kvMissingKeeps;
// 4 | 8 = 12, for the writable stream rows: after a write the parameter takes what the attribute
// then reads, which may differ from the value asked for. The read-only stream rows use plain
// stream, having no write to follow.
const int streamSetting = kvMissingKeeps | kvWriteReads;
/* The README's bound on the conversion threads. */
const epicsInt32 maxConvertThreads = 64;

} // namespace

/* Columns: drvInfo, asyn type, member, created here, direction, attribute,
 * kind, conversion, symbols, bit, readback group and place, write-back place,
 * needed to connect, flags, and the values an integer takes where it is
 * limited. */
const KVParamRow KVParamTable::rows[] = {
    /* The driver's parameters, in creation order. */
    {KVReadStatisticsString, I, &korvane::KVReadStatistics, true, D::command, nullptr, K::none, C::special, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0, KV_ANY},
    {KVBayerConvertString, I, &korvane::KVBayerConvert, true, D::readWrite, nullptr, K::none, C::none, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0,
     {true, KVBayerConvertNone, KVBayerConvertRGB3, "no such Bayer conversion (0 to 3)", 0}},
    {KVDriverTypeString, O, &korvane::KVDriverType, true, D::readOnly, "StatDriverType", K::Enum, C::enumText, KV_NO_SYMBOLS, 0, R::statistics, 1, 0, false, 0, KV_ANY},
    {KVFilterVersionString, O, &korvane::KVFilterVersion, true, D::readOnly, "StatFilterVersion", K::String, C::stringText, KV_NO_SYMBOLS, 0, R::statistics, 2, 0, false, 0, KV_ANY},
    {KVTimestampTypeString, I, &korvane::KVTimestampType, true, D::readWrite, nullptr, K::none, C::none, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0,
     {true, KVTimestampTypeNativeTicks, KVTimestampTypeEPICS, "no such timestamp type (0 to 3)", 0}},
    {KVResetTimerString, I, &korvane::KVResetTimer, true, D::command, "TimeStampReset", K::Command, C::special, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0, KV_ANY},
    {KVFrameRateString, F, &korvane::KVFrameRate, true, D::readOnly, "StatFrameRate", K::Float32, C::float32, KV_NO_SYMBOLS, 0, R::statistics, 3, 0, false, 0, KV_ANY},
    {KVByteRateString, I, &korvane::KVByteRate, true, D::readWrite, "StreamBytesPerSecond", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 4, 31, false, 0, KV_ANY},
    {KVResendLookbackString, I, &korvane::KVResendLookback, true, D::readWrite, "GvspLookbackWindow", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 5, 32, false, 0, KV_ANY},
    {KVResendRetriesString, I, &korvane::KVResendRetries, true, D::readWrite, "GvspRetries", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 6, 33, false, 0, KV_ANY},
    {KVPacketSizeString, I, &korvane::KVPacketSize, true, D::readOnly, "PacketSize", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 7, 0, false, 0, KV_ANY},
    {KVFramesCompletedString, I, &korvane::KVFramesCompleted, true, D::readOnly, "StatFramesCompleted", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 8, 0, false, 0, KV_ANY},
    {KVFramesDroppedString, I, &korvane::KVFramesDropped, true, D::readOnly, "StatFramesDropped", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 9, 0, false, 0, KV_ANY},
    {KVPacketsErroneousString, I, &korvane::KVPacketsErroneous, true, D::readOnly, "StatPacketsErroneous", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 10, 0, false, 0, KV_ANY},
    {KVPacketsMissedString, I, &korvane::KVPacketsMissed, true, D::readOnly, "StatPacketsMissed", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 11, 0, false, 0, KV_ANY},
    {KVPacketsReceivedString, I, &korvane::KVPacketsReceived, true, D::readOnly, "StatPacketsReceived", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 12, 0, false, 0, KV_ANY},
    {KVPacketsRequestedString, I, &korvane::KVPacketsRequested, true, D::readOnly, "StatPacketsRequested", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 13, 0, false, 0, KV_ANY},
    {KVPacketsResentString, I, &korvane::KVPacketsResent, true, D::readOnly, "StatPacketsResent", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 14, 0, false, 0, KV_ANY},
    {KVBadFrameCounterString, I, &korvane::KVBadFrameCounter, true, D::readWrite, nullptr, K::none, C::none, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0, KV_ANY},
    {KVTriggerDelayString, F, &korvane::KVTriggerDelay, true, D::readWrite, "FrameStartTriggerDelay", K::Uint32, C::microseconds, KV_NO_SYMBOLS, 0, R::statistics, 20, 15, false, 0, KV_ANY},
    {KVTriggerEventString, I, &korvane::KVTriggerEvent, true, D::readWrite, "FrameStartTriggerEvent", K::Enum, C::symbol, KV_SYMBOLS(KVTriggerEventModes), 0, R::statistics, 21, 16, false, 0, KV_ANY},
    {KVTriggerOverlapString, I, &korvane::KVTriggerOverlap, true, D::readWrite, "FrameStartTriggerOverlap", K::Enum, C::symbol, KV_SYMBOLS(KVTriggerOverlapModes), 0, R::statistics, 22, 17, false, zero, KV_ANY},
    {KVTriggerSoftwareString, I, &korvane::KVTriggerSoftware, true, D::command, "FrameStartTriggerSoftware", K::Command, C::command, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0, KV_ANY},
    {KVSyncIn1LevelString, I, &korvane::KVSyncIn1Level, true, D::readOnly, "SyncInLevels", K::Uint32, C::bit, KV_NO_SYMBOLS, 0, R::statistics, 15, 0, false, 0, KV_ANY},
    {KVSyncIn2LevelString, I, &korvane::KVSyncIn2Level, true, D::readOnly, "SyncInLevels", K::Uint32, C::bit, KV_NO_SYMBOLS, 1, R::statistics, 16, 0, false, 0, KV_ANY},
    {KVSyncOut1ModeString, I, &korvane::KVSyncOut1Mode, true, D::readWrite, "SyncOut1Mode", K::Enum, C::symbol, KV_SYMBOLS(KVSyncOutModes), 0, R::statistics, 23, 18, false, 0, KV_ANY},
    {KVSyncOut1LevelString, I, &korvane::KVSyncOut1Level, true, D::readWrite, "SyncOutGpoLevels", K::Uint32, C::bit, KV_NO_SYMBOLS, 0, R::statistics, 17, 19, false, 0, KV_ANY},
    {KVSyncOut1InvertString, I, &korvane::KVSyncOut1Invert, true, D::readWrite, "SyncOut1Invert", K::Enum, C::onOff, KV_SYMBOLS(KVOnOffModes), 0, R::statistics, 26, 20, false, 0, KV_ANY},
    {KVSyncOut2ModeString, I, &korvane::KVSyncOut2Mode, true, D::readWrite, "SyncOut2Mode", K::Enum, C::symbol, KV_SYMBOLS(KVSyncOutModes), 0, R::statistics, 24, 21, false, 0, KV_ANY},
    {KVSyncOut2LevelString, I, &korvane::KVSyncOut2Level, true, D::readWrite, "SyncOutGpoLevels", K::Uint32, C::bit, KV_NO_SYMBOLS, 1, R::statistics, 18, 22, false, 0, KV_ANY},
    {KVSyncOut2InvertString, I, &korvane::KVSyncOut2Invert, true, D::readWrite, "SyncOut2Invert", K::Enum, C::onOff, KV_SYMBOLS(KVOnOffModes), 0, R::statistics, 27, 23, false, 0, KV_ANY},
    {KVSyncOut3ModeString, I, &korvane::KVSyncOut3Mode, true, D::readWrite, "SyncOut3Mode", K::Enum, C::symbol, KV_SYMBOLS(KVSyncOutModes), 0, R::statistics, 25, 24, false, optional, KV_ANY},
    {KVSyncOut3LevelString, I, &korvane::KVSyncOut3Level, true, D::readWrite, "SyncOutGpoLevels", K::Uint32, C::bit, KV_NO_SYMBOLS, 2, R::statistics, 19, 25, false, 0, KV_ANY},
    {KVSyncOut3InvertString, I, &korvane::KVSyncOut3Invert, true, D::readWrite, "SyncOut3Invert", K::Enum, C::onOff, KV_SYMBOLS(KVOnOffModes), 0, R::statistics, 28, 26, false, optional, KV_ANY},
    {KVStrobe1ModeString, I, &korvane::KVStrobe1Mode, true, D::readWrite, "Strobe1Mode", K::Enum, C::symbol, KV_SYMBOLS(KVStrobeModes), 0, R::statistics, 29, 27, false, 0, KV_ANY},
    {KVStrobe1DelayString, F, &korvane::KVStrobe1Delay, true, D::readWrite, "Strobe1Delay", K::Uint32, C::microseconds, KV_NO_SYMBOLS, 0, R::statistics, 31, 29, false, 0, KV_ANY},
    {KVStrobe1CtlDurationString, I, &korvane::KVStrobe1CtlDuration, true, D::readWrite, "Strobe1ControlledDuration", K::Enum, C::onOff, KV_SYMBOLS(KVOnOffModes), 0, R::statistics, 30, 28, false, 0, KV_ANY},
    {KVStrobe1DurationString, F, &korvane::KVStrobe1Duration, true, D::readWrite, "Strobe1Duration", K::Uint32, C::microseconds, KV_NO_SYMBOLS, 0, R::statistics, 32, 30, false, 0, KV_ANY},
    {KVSettingsMasterString, I, &korvane::KVSettingsMaster, true, D::readWrite, nullptr, K::none, C::none, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0,
     {true, KVSettingsMasterCamera, KVSettingsMasterIOC, "0 (Camera) or 1 (IOC) only", 0}},
    {KVArraysDroppedString, I, &korvane::KVArraysDropped, true, D::readOnly, nullptr, K::none, C::none, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0, KV_ANY},
    {KVConvertThreadsString, I, &korvane::KVConvertThreads, true, D::readWrite, nullptr, K::none, C::none, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0,
     {true, 0, maxConvertThreads, nullptr, 1}}, /* below 0: one thread */
    {KVSocketBufferString, I, &korvane::KVSocketBuffer, true, D::readWrite, "StreamSocketBuffer", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 33, 34, false, streamSetting, KV_ANY},
    {KVPacketTimeoutString, F, &korvane::KVPacketTimeout, true, D::readWrite, "StreamPacketTimeout", K::Uint32, C::microseconds, KV_NO_SYMBOLS, 0, R::statistics, 34, 35, false, streamSetting, KV_ANY},
    {KVInitialPacketTimeoutString, F, &korvane::KVInitialPacketTimeout, true, D::readWrite, "StreamInitialPacketTimeout", K::Uint32, C::microseconds, KV_NO_SYMBOLS, 0, R::statistics, 35, 36, false, streamSetting, KV_ANY},
    {KVFrameRetentionString, F, &korvane::KVFrameRetention, true, D::readWrite, "StreamFrameRetention", K::Uint32, C::microseconds, KV_NO_SYMBOLS, 0, R::statistics, 36, 37, false, streamSetting, KV_ANY},
    {KVPacketRequestRatioString, F, &korvane::KVPacketRequestRatio, true, D::readWrite, "StreamPacketRequestRatio", K::Uint32, C::ratio, KV_NO_SYMBOLS, 0, R::statistics, 37, 38, false, streamSetting, KV_ANY},
    {KVPacketDelayString, I, &korvane::KVPacketDelay, true, D::readWrite, "GevSCPD", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 38, 39, false, streamSetting, KV_ANY},
    {KVPacketResendString, I, &korvane::KVPacketResend, true, D::readWrite, "StreamPacketResend", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 39, 40, false, streamSetting, KV_ANY},
    {KVPacketSocketString, I, &korvane::KVPacketSocket, true, D::readWrite, "StreamPacketSocket", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 40, 41, false, streamSetting, KV_ANY},
    {KVPackedPixelsString, I, &korvane::KVPackedPixels, true, D::readWrite, "StreamPackedPixels", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 41, 42, false, streamSetting, KV_ANY},
    {KVSocketBufferSizeString, I, &korvane::KVSocketBufferSize, true, D::readOnly, "StreamSocketBufferSize", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 42, 0, false, stream, KV_ANY},
    {KVRmemMaxString, I, &korvane::KVRmemMax, true, D::readOnly, "StreamRmemMax", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 43, 0, false, stream, KV_ANY},
    {KVStreamReceiverString, O, &korvane::KVStreamReceiver, true, D::readOnly, "StreamReceiver", K::String, C::stringText, KV_NO_SYMBOLS, 0, R::statistics, 50, 0, false, stream, KV_ANY},
    {KVFramesTimedOutString, I, &korvane::KVFramesTimedOut, true, D::readOnly, "StatFramesTimedOut", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 44, 0, false, stream, KV_ANY},
    {KVFramesAbortedString, I, &korvane::KVFramesAborted, true, D::readOnly, "StatFramesAborted", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 45, 0, false, stream, KV_ANY},
    {KVFramesSizeMismatchString, I, &korvane::KVFramesSizeMismatch, true, D::readOnly, "StatFramesSizeMismatch", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 46, 0, false, stream, KV_ANY},
    {KVPacketsIgnoredString, I, &korvane::KVPacketsIgnored, true, D::readOnly, "StatPacketsIgnored", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 47, 0, false, stream, KV_ANY},
    {KVPacketsDuplicatedString, I, &korvane::KVPacketsDuplicated, true, D::readOnly, "StatPacketsDuplicated", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 48, 0, false, stream, KV_ANY},
    {KVResendRatioReachedString, I, &korvane::KVResendRatioReached, true, D::readOnly, "StatResendRatioReached", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::statistics, 49, 0, false, stream, KV_ANY},

    /* Camera settings of base-class parameters, in readback order. */
    {NDArraySizeString, I, &korvane::NDArraySize, false, D::readOnly, "TotalBytesPerFrame", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::settings, 1, 0, true, 0, KV_ANY},
    {NDDataTypeString, I, &korvane::NDDataType, false, D::readWrite, "PixelFormat", K::Enum, C::special, KV_NO_SYMBOLS, 0, R::settings, 2, 1, true, 0, KV_ANY},
    {NDColorModeString, I, &korvane::NDColorMode, false, D::readWrite, "PixelFormat", K::Enum, C::special, KV_NO_SYMBOLS, 0, R::settings, 3, 2, false, 0, KV_ANY},
    {ADBinXString, I, &korvane::ADBinX, false, D::readWrite, "BinningX", K::Uint32, C::special, KV_NO_SYMBOLS, 0, R::settings, 4, 3, false, optional, KV_ANY},
    {ADBinYString, I, &korvane::ADBinY, false, D::readWrite, "BinningY", K::Uint32, C::special, KV_NO_SYMBOLS, 0, R::settings, 5, 4, false, optional, KV_ANY},
    {ADMinXString, I, &korvane::ADMinX, false, D::readWrite, "RegionX", K::Uint32, C::special, KV_NO_SYMBOLS, 0, R::settings, 6, 5, true, 0, KV_ANY},
    {ADMinYString, I, &korvane::ADMinY, false, D::readWrite, "RegionY", K::Uint32, C::special, KV_NO_SYMBOLS, 0, R::settings, 7, 6, true, 0, KV_ANY},
    {ADSizeXString, I, &korvane::ADSizeX, false, D::readWrite, "Width", K::Uint32, C::special, KV_NO_SYMBOLS, 0, R::settings, 8, 7, true, 0, KV_ANY},
    {ADSizeYString, I, &korvane::ADSizeY, false, D::readWrite, "Height", K::Uint32, C::special, KV_NO_SYMBOLS, 0, R::settings, 9, 8, true, 0, KV_ANY},
    {ADNumImagesString, I, &korvane::ADNumImages, false, D::readWrite, "AcquisitionFrameCount", K::Uint32, C::count, KV_NO_SYMBOLS, 0, R::settings, 10, 9, true, 0, KV_ANY},
    {ADImageModeString, I, &korvane::ADImageMode, false, D::readWrite, "AcquisitionMode", K::Enum, C::imageMode, KV_NO_SYMBOLS, 0, R::settings, 11, 10, true, 0, KV_ANY},
    {ADTriggerModeString, I, &korvane::ADTriggerMode, false, D::readWrite, "FrameStartTriggerMode", K::Enum, C::symbol, KV_SYMBOLS(KVTriggerStartModes), 0, R::settings, 12, 11, true, 0, KV_ANY},
    {ADNumExposuresString, I, &korvane::ADNumExposures, false, D::readWrite, nullptr, K::none, C::special, KV_NO_SYMBOLS, 0, R::settings, 13, 0, false, 0, KV_ANY},
    {ADAcquireTimeString, F, &korvane::ADAcquireTime, false, D::readWrite, "ExposureValue", K::Uint32, C::microseconds, KV_NO_SYMBOLS, 0, R::settings, 14, 12, true, 0, KV_ANY},
    {ADAcquirePeriodString, F, &korvane::ADAcquirePeriod, false, D::readWrite, "FrameRate", K::Float32, C::period, KV_NO_SYMBOLS, 0, R::settings, 15, 13, true, 0, KV_ANY},
    {ADGainString, F, &korvane::ADGain, false, D::readWrite, "GainValue", K::Uint32, C::unscaled, KV_NO_SYMBOLS, 0, R::settings, 16, 14, true, 0, KV_ANY},
    {ADAcquireString, I, &korvane::ADAcquire, false, D::readWrite, nullptr, K::none, C::special, KV_NO_SYMBOLS, 0, R::none, 0, 0, false, 0, KV_ANY},
};

// The header declares rows without a bound, so the count can only be taken here, after the
// initializer. It follows the table by itself when a row is added, and as a constant expression it
// is set before any dynamic initialization runs.
const size_t KVParamTable::numRows = sizeof(rows) / sizeof(rows[0]);

// Counts the unbroken run of created rows at the head of the table and stops at the first
// base-class row, now NDArraySize. A row with created true placed below that point would not be
// counted, and createParams() would never create its parameter, so new driver parameters belong
// above the base-class block.
size_t KVParamTable::numCreated()
{
    size_t n = 0;
    // The bound is tested first, so a table made up only of created rows ends the loop without
    // reading past its end.
    while (n < numRows && rows[n].created)
        n++;
    return n;
}

namespace {

// Builds one view of the table: key gives a row's place in that view, rows with a place above 0
// are collected in table order, then sorted by place. Places need not be contiguous, since only
// their order counts. In the write-back view, for example, NDDataType (1) comes before
// KVTriggerDelay (15), although its row stands far below it in the table.
template <class Key>
std::vector<const KVParamRow *> rowsBy(Key key)
{
    // Pointers into the static table rather than copies: they stay valid for the life of the
    // program, and a view refers to the same row objects that rowOf() returns.
    std::vector<const KVParamRow *> out;
    for (size_t i = 0; i < KVParamTable::numRows; i++)
        if (key(KVParamTable::rows[i]) > 0)  /* 0: not in the view */
            out.push_back(&KVParamTable::rows[i]);
    // Stable, so rows given the same place would keep their table order instead of an unspecified
    // one.
    std::stable_sort(out.begin(), out.end(),
                     [&](const KVParamRow *a, const KVParamRow *b) { return key(*a) < key(*b); });
    return out;
}

/* Read by the connection before the settings: the sensor facts. */
const KVParamTable::NeededAttribute sensorFacts[] = {
    {"SensorType", KVAttrKind::Enum},
    {"SensorBits", KVAttrKind::Uint32},
    {"SensorWidth", KVAttrKind::Uint32},
    {"SensorHeight", KVAttrKind::Uint32},
    {"TimeStampFrequency", KVAttrKind::Uint32},
    {"DeviceIPAddress", KVAttrKind::String},
};

} // namespace

// Each view is built once, on the first call, and then returned by reference, so a readback costs
// no sorting or allocation. The first call builds both views whichever group it asks for.
// Initialization of function-local statics is thread-safe in C++11, and the vectors are const
// afterwards, so callers can share them without a lock.
const std::vector<const KVParamRow *> &KVParamTable::readbackOrder(KVReadback group)
{
    // The group has to be tested as well as the place, because each group numbers its places from
    // 1: place 1 is NDArraySize in the settings and KVDriverType in the statistics. Rows outside
    // the group map to 0, which rowsBy() drops.
    static const std::vector<const KVParamRow *> settings = rowsBy([](const KVParamRow &r) {
        return r.readback == KVReadback::settings ? r.readbackPlace : 0;
    });
    // The places here matter for more than display order. Those of the bit rows bring rows of one
    // attribute together: 15 and 16 both read SyncInLevels, 17 to 19 all read SyncOutGpoLevels,
    // though in the table the output levels are separated by mode and invert rows.
    // KVRowRead::bitsRead depends on that adjacency to read an attribute once for several bits.
    static const std::vector<const KVParamRow *> statistics = rowsBy([](const KVParamRow &r) {
        return r.readback == KVReadback::statistics ? r.readbackPlace : 0;
    });
    // Gives KVReadback::none something to refer to, so the function can return a reference for
    // every group and a caller's loop simply runs zero times.
    static const std::vector<const KVParamRow *> none;
    // All three operands are const lvalues of one type, so the expression is itself an lvalue and
    // no temporary vector is copied or left dangling.
    return group == KVReadback::settings ? settings
           : group == KVReadback::statistics ? statistics
                                             : none;
}

// The order in which settings are sent to the camera, which is not the order they are read back
// in. Pixel format comes first (1, 2), then binning (3, 4), offsets (5, 6) and sizes (7, 8).
// Strobe 1's controlled duration (28) precedes its delay (29) and duration (30). Changing a place
// changes the sequence the camera sees.
const std::vector<const KVParamRow *> &KVParamTable::writeBackOrder()
{
    // No group test is needed, unlike in the readbacks: write-back places form one numbering
    // across both groups, 1 to 14 on settings rows and 15 to 42 on statistics rows. Read-only
    // rows, commands and rows without an attribute have 0 and stay out.
    static const std::vector<const KVParamRow *> order =
        rowsBy([](const KVParamRow &r) { return r.writeBackPlace; });
    return order;
}

// Joins the sensor facts with the settings rows marked neededToConnect. PixelFormat serves two
// rows, but only NDDataType is marked, so the attribute is listed once. The binning rows are
// unmarked because a camera may lack those attributes.
const std::vector<KVParamTable::NeededAttribute> &KVParamTable::neededToConnect()
{
    // A lambda called on the spot lets the list be filled step by step and still be const, built
    // once on the first call.
    static const std::vector<NeededAttribute> needed = [] {
        // Starts with the sensor facts in their array order, because the connection reads them
        // before the settings.
        std::vector<NeededAttribute> out(std::begin(sensorFacts), std::end(sensorFacts));
        // Walking the view rather than the raw table keeps the list in readback order:
        // TotalBytesPerFrame, PixelFormat, RegionX and so on to GainValue. Only the settings group
        // is walked, so marking a statistics row neededToConnect would have no effect here. A
        // marked row must also have an attribute, since its name is copied unchecked.
        for (const KVParamRow *row : readbackOrder(KVReadback::settings))
            if (row->neededToConnect)
                out.push_back({row->attribute, row->kind});
        return out;
    }();
    return needed;
}

/* In the constructor, before the port is used. A value for every parameter
 * from the start: output records take their initial value from the driver
 * and readbacks publish what it holds, so none starts undefined. At
 * connection the camera's values replace them. */
void korvane::createParams()
{
    // Only the leading rows are created here; the parameters of the remaining rows belong to the
    // base class, which has already created them by the time this runs.
    for (size_t i = 0; i < KVParamTable::numCreated(); i++) {
        const KVParamRow &row = KVParamTable::rows[i];
        // A reference to the driver's own member, reached through the row's member pointer.
        // createParam() stores the new index through it, so the member is valid for the setters
        // just below.
        int &index = this->*row.member;
        // Indexes are handed out in call order, so the order of the table's rows decides the
        // numbering of the driver's parameters.
        createParam(row.drvInfo, row.type, &index);
        if (row.type == asynParamInt32)
            setIntegerParam(index, 0);
        else if (row.type == asynParamFloat64)
            setDoubleParam(index, 0.0);
        else if (row.type == asynParamOctet)
            setStringParam(index, "");
    }
    // Finds the highest index that any row uses, base-class rows included, to size the lookup
    // table. Starting at 0 gives that table at least one entry. This must come after the creation
    // loop, because the driver's members hold no index before it.
    int last = 0;
    for (size_t i = 0; i < KVParamTable::numRows; i++)
        last = std::max(last, this->*KVParamTable::rows[i].member);
    // One entry per index from 0 to last, hence the + 1: a highest index of 120 needs 121 entries.
    // Entries start as null and stay so for parameters without a row, such as ADMaxSizeX.
    rowOf_.assign(static_cast<size_t>(last) + 1, nullptr);
    // Covers all rows, not just the created ones, so a write to a base-class parameter such as
    // ADGain finds its row in the same way as one of the driver's own.
    for (size_t i = 0; i < KVParamTable::numRows; i++) {
        const int index = this->*KVParamTable::rows[i].member;
        // A negative index means the parameter does not exist. Cast to size_t it would become a
        // huge subscript, so such a row is left out of the lookup.
        if (index >= 0)
            rowOf_[static_cast<size_t>(index)] = &KVParamTable::rows[i];
    }
}

// Finds a parameter's row by direct subscript instead of searching the table. Null is a normal
// answer, meaning that the table does not describe this parameter, so callers must test for it;
// kvStoresNothing() accepts a null row as it is.
const KVParamRow *korvane::rowOf(int function) const
{
    // Base-class parameters may have indexes that no row uses, and a subclass could add higher
    // ones than the table was sized for. The sign is tested before the cast so that the size
    // comparison only sees real indexes.
    if (function < 0 || static_cast<size_t>(function) >= rowOf_.size())
        return nullptr;
    // Can still be null here, for an index within range that no row claimed.
    return rowOf_[static_cast<size_t>(function)];
}
