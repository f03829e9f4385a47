/*
 * Turns an NDArray and its metadata into text lines, and supplies the name tables, size and hash
 * that go with them. formatArray joins the pieces in a fixed order: identity, dimensions, type,
 * attributes and last the hash of the pixel bytes. The line builders each return their own string
 * and go through appendf, so long attribute values are not cut. Nothing here reserves or releases
 * the array; the caller must keep it alive during a call.
 */
#include "arrayText.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>

namespace kplugins {

const char *colorModeName(int mode, const char *unknown)
{
    static const char *const names[] = {"Mono", "Bayer", "RGB1", "RGB2", "RGB3", "YUV444", "YUV422", "YUV411"};
    // The table follows the numeric order of NDColorMode_t, so entries must not be moved; the
    // range test keeps other values from indexing outside it.
    return mode >= 0 && mode < 8 ? names[mode] : unknown;
}

const char *dataTypeName(int type, const char *unknown)
{
    static const char *const names[] = {"Int8",  "UInt8", "Int16",   "UInt16",  "Int32",
                                        "UInt32", "Int64", "UInt64", "Float32", "Float64"};
    return type >= 0 && type < 10 ? names[type] : unknown;
}

uint64_t fnv1a64(const void *data, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // With size 0 the loop never touches data, so a null pointer is allowed and this starting
    // value is the result.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < size; i++) {
        hash ^= p[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

size_t imageBytes(NDArray *array)
{
    NDArrayInfo_t info;
    // info is filled by getInfo, so its total is used only when the call reports success.
    return array->getInfo(&info) == 0 ? info.totalBytes : 0;
}

namespace {

// Fetches the value in the widest type of its kind, so one branch serves several attribute types:
// Int8 to Int64 and UInt8 to UInt32 all fit in a signed 64-bit integer. UInt64 has its own branch
// because values above the signed maximum would not fit.
std::string attributeText(NDAttribute *attribute)
{
    char text[64];
    NDAttrDataType_t type = attribute->getDataType();
    switch (type) {
    case NDAttrString: {
        std::string value;
        if (attribute->getValue(value) != 0)
            return "(undefined)";
        return value;
    }
    case NDAttrFloat32:
    case NDAttrFloat64: {
        double value;
        if (attribute->getValue(NDAttrFloat64, &value) != 0)
            return "(undefined)";
        snprintf(text, sizeof text, "%.10g", value);
        return text;
    }
    case NDAttrUInt64: {
        epicsUInt64 value;
        if (attribute->getValue(NDAttrUInt64, &value) != 0)
            return "(undefined)";
        snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(value));
        return text;
    }
    case NDAttrUndefined:
        return "(undefined)";
    default: {
        epicsInt64 value;
        if (attribute->getValue(NDAttrInt64, &value) != 0)
            return "(undefined)";
        snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(value));
        return text;
    }
    }
}

} // namespace

static void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats into a stack buffer first; vsnprintf returns the full length even when it truncates. A
// 600-character result therefore takes the second path, with a 601-byte string to hold the
// terminator, which is cut off again before appending. A formatting error appends nothing.
static void appendf(std::string &out, const char *fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof line) {
        out.append(line, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again for the second
    // pass.
    va_start(args, fmt);
    vsnprintf(&big[0], big.size(), fmt, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    out += big;
}

std::string identityLines(const NDArray *array)
{
    std::string out;
    appendf(out, "uniqueId=%d\n", array->uniqueId);
    appendf(out, "timeStamp=%.9f\n", array->timeStamp);
    appendf(out, "epicsTS=%u.%09u\n", static_cast<unsigned>(array->epicsTS.secPastEpoch),
            static_cast<unsigned>(array->epicsTS.nsec));
    return out;
}

std::string dimensionLines(const NDArray *array)
{
    std::string out;
    for (int i = 0; i < array->ndims && i < ND_ARRAY_MAX_DIMS; i++)
        appendf(out, "dim%d=%zu,%zu,%d\n", i, array->dims[i].size, array->dims[i].offset,
                array->dims[i].binning);
    return out;
}

std::string attributeLines(NDArray *array)
{
    std::string out;
    if (array->pAttributeList) {
        for (NDAttribute *a = array->pAttributeList->next(nullptr); a;
             a = array->pAttributeList->next(a))
            appendf(out, "attr %s=%s\n", a->getName(), attributeText(a).c_str());
    }
    return out;
}

std::string formatArray(NDArray *array)
{
    std::string out = identityLines(array);
    appendf(out, "ndims=%d\n", array->ndims);
    out += dimensionLines(array);
    appendf(out, "dataType=%d\n", static_cast<int>(array->dataType));
    appendf(out, "bitsPerElement=%d\n", array->bitsPerElement);
    out += attributeLines(array);
    // Dims that claim more than the buffer holds must not make us read past it.
    size_t bytes = imageBytes(array);
    if (bytes > array->dataSize)
        bytes = array->dataSize;
    // An array without a buffer gets the hash of zero bytes, so the line is present in either
    // case.
    uint64_t hash = array->pData ? fnv1a64(array->pData, bytes) : fnv1a64(nullptr, 0);
    appendf(out, "hash=0x%016llx\n", static_cast<unsigned long long>(hash));
    return out;
}

} // namespace kplugins
