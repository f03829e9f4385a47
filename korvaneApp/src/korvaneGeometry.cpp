/* Binning, region of interest and pixel format: written to the camera after
 * a write of one of their parameters, and the geometry read back as part of
 * every settings readback. Parameters count unbinned sensor pixels; the
 * camera's region attributes count binned pixels. */
#include <stdint.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneSettings.h"

namespace {

/* 32-bit results without signed overflow: the sum and difference of
 * user-given values are formed in 64 bits, products wrap as unsigned. */
epicsInt32 wrapToInt32(int64_t value)
{
    return static_cast<epicsInt32>(static_cast<epicsUInt32>(static_cast<uint64_t>(value)));
}

epicsInt32 multiply32(epicsInt32 a, epicsInt32 b)
{
    return static_cast<epicsInt32>(static_cast<epicsUInt32>(a) * static_cast<epicsUInt32>(b));
}

} // namespace

std::array<int, 6> korvane::geometryParams() const
{
    return {ADBinX, ADBinY, ADMinX, ADMinY, ADSizeX, ADSizeY};
}

bool korvane::isGeometryParam(int function) const
{
    for (int f : geometryParams())
        if (f == function)
            return true;
    return false;
}

asynStatus korvane::setGeometry()
{
    static const char *functionName = "setGeometry";
    epicsInt32 binX = 0, binY = 0, minX = 0, minY = 0, sizeX = 0, sizeY = 0;
    epicsInt32 maxSizeX = 0, maxSizeY = 0;
    int status = getIntegerParam(ADBinX, &binX);
    status |= getIntegerParam(ADBinY, &binY);
    status |= getIntegerParam(ADMinX, &minX);
    status |= getIntegerParam(ADMinY, &minY);
    status |= getIntegerParam(ADSizeX, &sizeX);
    status |= getIntegerParam(ADSizeY, &sizeY);
    status |= getIntegerParam(ADMaxSizeX, &maxSizeX);
    status |= getIntegerParam(ADMaxSizeY, &maxSizeY);
    if (binX < 1) binX = 1;
    if (binY < 1) binY = 1;

    /* cameras without binning lack these attributes */
    int s = PvAttrUint32Set(PvHandle, "BinningX", kvIntToUint32(binX));
    if (s != ePvErrNotFound) status |= s;
    s = PvAttrUint32Set(PvHandle, "BinningY", kvIntToUint32(binY));
    if (s != ePvErrNotFound) status |= s;

    /* only the sizes are clipped against the sensor, never the offsets */
    if (static_cast<int64_t>(minX) + sizeX > maxSizeX) {
        sizeX = wrapToInt32(static_cast<int64_t>(maxSizeX) - minX);
        setIntegerParam(ADSizeX, sizeX);
    }
    if (static_cast<int64_t>(minY) + sizeY > maxSizeY) {
        sizeY = wrapToInt32(static_cast<int64_t>(maxSizeY) - minY);
        setIntegerParam(ADSizeY, sizeY);
    }

    status |= PvAttrUint32Set(PvHandle, "RegionX", kvIntToUint32(minX / binX));
    status |= PvAttrUint32Set(PvHandle, "RegionY", kvIntToUint32(minY / binY));
    status |= PvAttrUint32Set(PvHandle, "Width", kvIntToUint32(sizeX / binX));
    status |= PvAttrUint32Set(PvHandle, "Height", kvIntToUint32(sizeY / binY));

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    return static_cast<asynStatus>(status);
}

asynStatus korvane::getGeometry()
{
    static const char *functionName = "getGeometry";
    tPvUint32 binXValue = 0, binYValue = 0;
    tPvUint32 regionX = 0, regionY = 0, width = 0, height = 0;
    int status = asynSuccess;
    epicsInt32 binX = 1, binY = 1;

    int s = PvAttrUint32Get(PvHandle, "BinningX", &binXValue);
    if (s == ePvErrSuccess) binX = kvUint32ToInt(binXValue);
    else if (s != ePvErrNotFound) status |= s;
    s = PvAttrUint32Get(PvHandle, "BinningY", &binYValue);
    if (s == ePvErrSuccess) binY = kvUint32ToInt(binYValue);
    else if (s != ePvErrNotFound) status |= s;

    status |= PvAttrUint32Get(PvHandle, "RegionX", &regionX);
    status |= PvAttrUint32Get(PvHandle, "RegionY", &regionY);
    status |= PvAttrUint32Get(PvHandle, "Width", &width);
    status |= PvAttrUint32Get(PvHandle, "Height", &height);

    /* The parameters describe one region: a failed read leaves all of them
     * as they were rather than mix the camera's values with zeros. */
    if (status == asynSuccess) {
        status |= setIntegerParam(ADBinX, binX);
        status |= setIntegerParam(ADBinY, binY);
        status |= setIntegerParam(ADMinX, multiply32(kvUint32ToInt(regionX), binX));
        status |= setIntegerParam(ADMinY, multiply32(kvUint32ToInt(regionY), binY));
        status |= setIntegerParam(ADSizeX, multiply32(kvUint32ToInt(width), binX));
        status |= setIntegerParam(ADSizeY, multiply32(kvUint32ToInt(height), binY));
        status |= setIntegerParam(NDArraySizeX, kvUint32ToInt(width));
        status |= setIntegerParam(NDArraySizeY, kvUint32ToInt(height));
    }

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    return static_cast<asynStatus>(status);
}

asynStatus korvane::setPixelFormat()
{
    static const char *functionName = "setPixelFormat";
    epicsInt32 colorMode = 0, dataType = 0;
    int status = getIntegerParam(NDColorMode, &colorMode);
    status |= getIntegerParam(NDDataType, &dataType);

    for (const KVPixelFormat &format : KVPixelFormats) {
        if (format.colorMode != colorMode || format.dataType != dataType)
            continue;
        char previous[20] = "";
        bool known = PvAttrEnumGet(PvHandle, "PixelFormat", previous, sizeof(previous), NULL) ==
                     ePvErrSuccess;
        status |= PvAttrEnumSet(PvHandle, "PixelFormat", format.symbol);
        if (status == 0 && framesFitBuffers(functionName) != asynSuccess) {
            /* Frames larger than the buffers would all come back bad. */
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: pixel format %s refused: its frames do not fit the frame buffers "
                      "(sized for the sensor at connection)\n",
                      driverName, functionName, format.symbol);
            if (known)
                PvAttrEnumSet(PvHandle, "PixelFormat", previous);
            return asynError;
        }
        return static_cast<asynStatus>(status);
    }
    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
              "%s:%s: error unsupported data type %d and/or color mode %d\n",
              driverName, functionName, dataType, colorMode);
    return asynError;
}
