/* Text form of an NDArray for arrayShow, and the pieces the TIFF writer shares. */
#ifndef KORVANE_ARRAY_TEXT_H
#define KORVANE_ARRAY_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <NDArray.h>

namespace kplugins {

/* The names of an NDColorMode_t and an NDDataType_t value; unknown for any other. */
const char *colorModeName(int mode, const char *unknown = "unknown");
const char *dataTypeName(int type, const char *unknown = "unknown");

/* 64-bit FNV-1a. */
uint64_t fnv1a64(const void *data, size_t size);

/* Product of the dimension sizes times the element size (NDArray::getInfo): the bytes the
 * image occupies at pData. 0 for no dimensions or an unknown type. */
size_t imageBytes(NDArray *array);

/* The lines arrayShow and the TIFF description share, each ending in a newline:
 * uniqueId, timeStamp and epicsTS; dimK=SIZE,OFFSET,BINNING for each dimension;
 * "attr NAME=VALUE" for each attribute in list order (integers in decimal, floats as
 * %.10g, strings as they are, "(undefined)" when it has no value). */
std::string identityLines(const NDArray *array);
std::string dimensionLines(const NDArray *array);
std::string attributeLines(NDArray *array);

/* One item a line, ending with hash=0x...: see arrayShow. The hash covers the image
 * bytes, but never more than dataSize bytes. */
std::string formatArray(NDArray *array);

} // namespace kplugins

#endif
