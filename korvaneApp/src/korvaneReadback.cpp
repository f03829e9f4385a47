/* Settings readback after every write and at connection: the parameters
 * show what the camera accepted, and the closing callParamCallbacks()
 * publishes the write together with the readback. Also the read of one table
 * row, which the statistics readback shares. Callers hold the driver lock;
 * the PvAPI reads take only PvAPI's own locks, after it. */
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

void korvane::readRow(const KVParamRow &row, RowRead &read, int &status)
{
    const int param = this->*row.member;
    const char *attribute = row.attribute;
    if (row.conversion != KVConversion::bit)
        read.bitsRead = nullptr;
    switch (row.conversion) {
    case KVConversion::enumText:
    case KVConversion::stringText: {
        /* Cameras may lack either text attribute. */
        int readStatus =
            row.conversion == KVConversion::enumText
                ? PvAttrEnumGet(PvHandle, attribute, read.text, read.textSize, &read.textLength)
                : PvAttrStringGet(PvHandle, attribute, read.text, read.textSize, &read.textLength);
        if (readStatus == ePvErrNotFound) {
            status |= setStringParam(param, unsupportedText);
            return;
        }
        status |= readStatus;
        status |= setStringParam(param, read.text);
        return;
    }
    case KVConversion::float32:
        status |= PvAttrFloat32Get(PvHandle, attribute, &read.floatValue);
        status |= setDoubleParam(param, static_cast<double>(read.floatValue));
        return;
    case KVConversion::period: {
        status |= PvAttrFloat32Get(PvHandle, attribute, &read.floatValue);
        double rate = read.floatValue;
        if (rate == 0.0) rate = 1.0;
        status |= setDoubleParam(param, 1.0 / rate);
        return;
    }
    case KVConversion::count:
        status |= PvAttrUint32Get(PvHandle, attribute, &read.value);
        status |= setIntegerParam(param, kvUint32ToInt(read.value));
        return;
    case KVConversion::bit:
        if (read.bitsRead == nullptr || strcmp(read.bitsRead, attribute) != 0) {
            status |= PvAttrUint32Get(PvHandle, attribute, &read.value);
            read.bitsRead = attribute;
        }
        status |= setIntegerParam(param, static_cast<int>((read.value >> row.bit) & 1));
        return;
    case KVConversion::microseconds:
        status |= PvAttrUint32Get(PvHandle, attribute, &read.value);
        status |= setDoubleParam(param, kvMicrosecondsToSeconds(read.value));
        return;
    case KVConversion::unscaled:
        status |= PvAttrUint32Get(PvHandle, attribute, &read.value);
        status |= setDoubleParam(param, static_cast<double>(static_cast<epicsUInt32>(read.value)));
        return;
    case KVConversion::imageMode: {
        status |= PvAttrEnumGet(PvHandle, attribute, read.text, read.textSize, &read.textLength);
        int imageMode = imageModeFromSymbol(read.text);
        if (imageMode < 0) {
            imageMode = ADImageSingle;
            status |= asynError;
        }
        status |= setIntegerParam(param, imageMode);
        return;
    }
    case KVConversion::symbol:
    case KVConversion::onOff: {
        /* Symbols map to their table index; a failed read maps the previous
         * attribute's symbol still in the buffer. */
        int readStatus =
            PvAttrEnumGet(PvHandle, attribute, read.text, read.textSize, &read.textLength);
        if ((row.missing & kvMissingReadsZero) && readStatus == ePvErrNotFound) {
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
        return;
    }
    default:
        return; /* nothing to read */
    }
}

asynStatus korvane::readPixelFormat(RowRead &read)
{
    static const char *functionName = "readParameters";
    int status = PvAttrEnumGet(PvHandle, "PixelFormat", read.text, read.textSize, &read.textLength);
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
    RowRead read(20);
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
