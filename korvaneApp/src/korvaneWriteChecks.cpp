/* What a parameter write may change: values the driver refuses before any
 * camera call, and the undo of a write the camera refused or could not take,
 * so that the parameters keep showing what the camera holds.
 *
 * Runs on the port thread with the driver lock held, from writeInt32 and
 * writeFloat64; the readback after an undo takes only PvAPI's own locks. */
#include <math.h>

#include <asynDriver.h>

#include "korvane.h"
#include "korvaneParams.h"

/* A row the records only read: its writes are refused. */
bool korvane::isReadOnly(int function) const
{
    const KVParamRow *row = rowOf(function);
    return row != nullptr && row->created && row->direction == KVDirection::readOnly;
}

/* The row's range: a value outside it is refused with the row's reason, or
 * clamped into it where the row gives none. */
const char *korvane::int32Refusal(int function, epicsInt32 *value)
{
    if (isReadOnly(function))
        return "the value is read-only";
    const KVParamRow *row = rowOf(function);
    if (row == nullptr || !row->range.limited)
        return nullptr;
    const KVRange &range = row->range;
    if (*value >= range.low && *value <= range.high)
        return nullptr;
    if (range.refusal != nullptr)
        return range.refusal;
    *value = *value < range.low ? range.belowLow : range.high;
    return nullptr;
}

const char *korvane::float64Refusal(int function, epicsFloat64 value)
{
    if (isReadOnly(function))
        return "the value is read-only";
    if (!isfinite(value))
        return "not a finite number";
    return nullptr;
}

korvane::HeldParam korvane::holdParam(int function)
{
    HeldParam held{function, false, false, 0, 0.0};
    asynParamType type = asynParamInt32;
    getParamType(function, &type);
    held.isFloat = type == asynParamFloat64;
    held.defined = held.isFloat ? getDoubleParam(function, &held.floatValue) == asynSuccess
                                : getIntegerParam(function, &held.intValue) == asynSuccess;
    return held;
}

void korvane::putBack(const HeldParam &held)
{
    if (!held.defined)
        return; /* a parameter never set has no value to go back to */
    if (held.isFloat)
        setDoubleParam(held.function, held.floatValue);
    else
        setIntegerParam(held.function, held.intValue);
}

/* The parameters a write may change besides its own: a region write clips
 * the sizes, a pixel-format write covers type and colour together. */
korvane::WriteUndo korvane::holdForWrite(int function)
{
    WriteUndo undo;
    const int format[] = {NDDataType, NDColorMode};
    auto hold = [&](int f) { undo.held[undo.count++] = holdParam(f); };
    /* Acquire has its own failure state; commands of their own store nothing. */
    const KVParamRow *row = rowOf(function);
    if (function == ADAcquire || kvStoresNothing(row))
        return undo;
    if (isGeometryParam(function)) {
        for (int f : geometryParams()) hold(f);
    } else if (function == NDDataType || function == NDColorMode) {
        for (int f : format) hold(f);
    } else {
        hold(function);
    }
    /* Settings only the statistics readback reads from the camera. */
    undo.readStats = row != nullptr && row->readback == KVReadback::statistics &&
                     row->direction == KVDirection::readWrite;
    return undo;
}

/* The camera refused the write, or could not be reached: the parameters go
 * back to what they held, and the readback then shows what the camera holds
 * where it answers. A camera that is gone leaves the old values, which are
 * what a settings-master write-back gives it when it returns. */
void korvane::undoFailedWrite(const WriteUndo &undo)
{
    for (int i = 0; i < undo.count; i++)
        putBack(undo.held[i]);
    if (undo.readStats && PvHandle != nullptr)
        readStats(); /* reports its own failures */
}
