/* Settings readback after every write and at connection: the parameters
 * show what the camera accepted, and the closing callParamCallbacks()
 * publishes the write together with the readback. Also the read of one table
 * row, which the statistics readback and a write's own read-back share.
 * Callers hold the driver lock; the PvAPI reads take only PvAPI's own locks,
 * after it. */
#include <string.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneParams.h"
#include "korvaneSettings.h"

namespace {

/* -1 for a symbol outside the table */
int imageModeFromSymbol(const char *symbol)
{
    if (strcmp(symbol, "SingleFrame") == 0) return ADImageSingle;
    if (strcmp(symbol, "MultiFrame") == 0) return ADImageMultiple;
    if (strcmp(symbol, "Recorder") == 0) return ADImageMultiple; /* never written */
    if (strcmp(symbol, "Continuous") == 0) return ADImageContinuous;
    return -1;
}

const char *const unsupportedText = "Unsupported parameter";

} // namespace

/* The PvAPI read of one row into what the readback's reads share; rows that
 * are bits of one attribute in a row read it once. */
static int fetchRow(tPvHandle handle, const KVParamRow &row, KVRowRead &read)
{
    const char *attribute = row.attribute;
    /* The stream's texts are read into the whole buffer. */
    const unsigned long textSize =
        (row.flags & kvMissingKeeps) ? sizeof(read.text) : read.textSize;
    if (row.conversion != KVConversion::bit)
        read.bitsRead = nullptr;
    switch (row.kind) {
    case KVAttrKind::Uint32:
        if (row.conversion == KVConversion::bit) {
            if (read.bitsRead != nullptr && strcmp(read.bitsRead, attribute) == 0)
                return read.bitsStatus;
            read.bitsRead = attribute;
            return read.bitsStatus = PvAttrUint32Get(handle, attribute, &read.value);
        }
        return PvAttrUint32Get(handle, attribute, &read.value);
    case KVAttrKind::Float32:
        return PvAttrFloat32Get(handle, attribute, &read.floatValue);
    case KVAttrKind::Enum:
        return PvAttrEnumGet(handle, attribute, read.text, textSize, &read.textLength);
    case KVAttrKind::String:
        return PvAttrStringGet(handle, attribute, read.text, textSize, &read.textLength);
    default:
        return ePvErrSuccess;
    }
}

void korvane::readRow(const KVParamRow &row, KVRowRead &read, int &status)
{
    const bool bitReadAgain = row.conversion == KVConversion::bit && read.bitsRead != nullptr &&
                              strcmp(read.bitsRead, row.attribute) == 0;
    int readStatus = fetchRow(PvHandle, row, read);
    if (row.flags & kvMissingKeeps) {
        /* Absent: quietly as it was; failed: as it was, with the error. */
        if (readStatus == ePvErrNotFound)
            return;
        status |= readStatus;
        if (readStatus != ePvErrSuccess)
            return;
    }
    if (bitReadAgain && readStatus != ePvErrSuccess)
        return; /* counted with the first bit */
    /* A read that fails leaves its parameter as it was: the camera may be
     * gone, and what the parameters hold is then what is written back to it
     * when it returns. A missing attribute some rows show as such. */
    const bool missingShown =
        readStatus == ePvErrNotFound &&
        (row.conversion == KVConversion::enumText || row.conversion == KVConversion::stringText ||
         (row.flags & kvMissingReadsZero));
    if (readStatus != ePvErrSuccess && !missingShown) {
        status |= readStatus;
        return;
    }
    switch (row.conversion) {
    case KVConversion::enumText:
    case KVConversion::stringText:
    case KVConversion::imageMode:
    case KVConversion::symbol:
    case KVConversion::onOff:
        setFromText(row, read, readStatus, status);
        return;
    default:
        setFromNumber(row, read, readStatus, status);
        return;
    }
}

/* What the camera side holds now, taken or not, for the rows that say so. A
 * failure leaves the parameter to the readback that follows. */
void korvane::readAfterWrite(const KVParamRow &row)
{
    if (!(row.flags & kvWriteReads))
        return;
    KVRowRead read(sizeof(KVRowRead::text));
    if (fetchRow(PvHandle, row, read) != ePvErrSuccess)
        return;
    int ignored = asynSuccess;
    setFromNumber(row, read, ePvErrSuccess, ignored);
}

/* A number read into its parameter. */
void korvane::setFromNumber(const KVParamRow &row, const KVRowRead &read, int readStatus,
                            int &status)
{
    const int param = this->*row.member;
    switch (row.conversion) {
    case KVConversion::float32:
        status |= readStatus;
        status |= setDoubleParam(param, static_cast<double>(read.floatValue));
        return;
    case KVConversion::period: {
        status |= readStatus;
        double rate = read.floatValue;
        if (rate == 0.0) rate = 1.0;
        status |= setDoubleParam(param, 1.0 / rate);
        return;
    }
    case KVConversion::count:
        status |= readStatus;
        status |= setIntegerParam(param, kvUint32ToInt(read.value));
        return;
    case KVConversion::bit:
        status |= readStatus;
        status |= setIntegerParam(param, static_cast<int>((read.value >> row.bit) & 1));
        return;
    case KVConversion::microseconds:
        status |= readStatus;
        status |= setDoubleParam(param, kvMicrosecondsToSeconds(read.value));
        return;
    case KVConversion::unscaled:
        status |= readStatus;
        status |= setDoubleParam(param, static_cast<double>(static_cast<epicsUInt32>(read.value)));
        return;
    case KVConversion::ratio:
        status |= readStatus;
        status |= setDoubleParam(param, kvPercentToRatio(read.value));
        return;
    default:
        return; /* nothing to read */
    }
}

/* A text or symbol read into its parameter. */
void korvane::setFromText(const KVParamRow &row, const KVRowRead &read, int readStatus,
                          int &status)
{
    const int param = this->*row.member;
    if (row.conversion == KVConversion::enumText || row.conversion == KVConversion::stringText) {
        /* Cameras may lack either text attribute. */
        if (readStatus == ePvErrNotFound) {
            status |= setStringParam(param, unsupportedText);
            return;
        }
        status |= readStatus;
        status |= setStringParam(param, read.text);
        return;
    }
    if (row.conversion == KVConversion::imageMode) {
        status |= readStatus;
        int imageMode = imageModeFromSymbol(read.text);
        if (imageMode < 0) {
            imageMode = ADImageSingle;
            status |= asynError;
        }
        status |= setIntegerParam(param, imageMode);
        return;
    }
    /* Symbols map to their table index. */
    if ((row.flags & kvMissingReadsZero) && readStatus == ePvErrNotFound) {
        status |= setIntegerParam(param, 0);
        return;
    }
    status |= readStatus;
    int index = kvSymbolIndexIn(row.symbols, row.numSymbols, read.text);
    if (index < 0) {
        index = 0;
        status |= asynError;
    }
    status |= setIntegerParam(param, index);
}

asynStatus korvane::readPixelFormat(KVRowRead &read)
{
    static const char *functionName = "readParameters";
    int status = PvAttrEnumGet(PvHandle, "PixelFormat", read.text, read.textSize, &read.textLength);
    if (status != ePvErrSuccess)
        return static_cast<asynStatus>(status); /* as they were */
    int dataType = NDUInt8;
    int colorMode = NDColorModeMono;
    bool formatKnown = false;
    for (const KVPixelFormat &entry : KVPixelFormats) {
        if (strcmp(entry.symbol, read.text) == 0) {
            dataType = entry.dataType;
            colorMode = entry.colorMode;
            formatKnown = true;
            break;
        }
    }
    if (!formatKnown)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: error unsupported data type %d and/or color mode %d\n",
                  driverName, functionName, dataType, colorMode);
    status |= setIntegerParam(NDDataType, dataType);
    status |= setIntegerParam(NDColorMode, colorMode);
    return static_cast<asynStatus>(status);
}

asynStatus korvane::readParameters()
{
    static const char *functionName = "readParameters";
    KVRowRead read(20);
    int status = asynSuccess;

    for (const KVParamRow *row : KVParamTable::readbackOrder(KVReadback::settings)) {
        const int param = this->*row->member;
        if (row->conversion != KVConversion::special)
            readRow(*row, read, status);
        else if (param == NDDataType) /* with the colour mode */
            status |= readPixelFormat(read);
        else if (param == ADBinX) /* with the region */
            status |= getGeometry();
        else if (param == ADNumExposures)
            status |= setIntegerParam(ADNumExposures, 1);
    }

    callParamCallbacks();

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    return static_cast<asynStatus>(status);
}
