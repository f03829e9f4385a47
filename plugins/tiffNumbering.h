/* File numbers of tiffSave: what a directory already holds, and names found taken. */
#ifndef KORVANE_TIFF_NUMBERING_H
#define KORVANE_TIFF_NUMBERING_H

#include <string>

namespace kplugins {

/* The largest number a file gets, leaving room to count on in an unsigned long. */
const unsigned long maxFileNumber = 999999999999999999UL;

/* The highest number of PREFIX_NNNNNN.tif or PREFIX_NNNNNN.tif.part (6 or more digits) in
 * the directory, 0 when there is none; false with *error set (with the system's reason)
 * when the directory cannot be read or no higher number is left. */
bool highestFileNumber(const std::string &directory, const std::string &prefix, unsigned long *highest,
                       std::string *error);

/* Something (a file, a directory, a link, dangling or not) is at PATH or PATH.part. */
bool fileNameTaken(const std::string &path);

} // namespace kplugins

#endif
