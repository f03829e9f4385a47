/* Writes one NDArray as a TIFF file. */
#ifndef KORVANE_TIFF_WRITER_H
#define KORVANE_TIFF_WRITER_H

#include <string>

#include <NDArray.h>

namespace kplugins {

/* Mono and Bayer arrays ({X, Y}) become one grey channel; RGB1 {3, X, Y}, RGB2 {X, 3, Y}
 * and RGB3 {X, Y, 3} become interleaved RGB. Any integer or float element type. The colour
 * mode comes from the "ColorMode" attribute, or from the shape when there is none.
 * Besides the image tags it records:
 *   ImageDescription  one "key=value" per line: uniqueId, timeStamp, epicsTS,
 *                     colorMode, bitsPerElement, dimK (size,offset,binning) and
 *                     "attr NAME=VALUE" for each attribute in list order
 *   DateTime          epicsTS in local time
 *   MaxSampleValue    2^bitsPerElement - 1 for a grey image whose bitsPerElement is
 *                     below its sample size (e.g. 12 bits in 16-bit samples)
 *   Software          "korvane tiffSave"
 * The file appears complete or not at all: written as PATH.part, created new (never an
 * existing file or a symbolic link, mode 0644 less the umask), then given its name unless
 * PATH exists already, which is never replaced. false with *error set, carrying the
 * system's reason (e.g. "No space left on device"), when the array cannot be written;
 * nothing of ours is left behind then. */
bool writeTiff(NDArray *array, const std::string &path, std::string *error);

/* The same file written to fd, which is closed in every case; name is used in messages. */
bool writeTiffToDescriptor(NDArray *array, int fd, const std::string &name, std::string *error);

} // namespace kplugins

#endif
