/*
 * Finds which file numbers a directory already uses, so that a new run of saving counts on from
 * there. highestFileNumber() scans the directory through numberOf() before the run, and
 * fileNameTaken() tells after a failed write whether the name was in use. Both also look at .part
 * names, so an unfinished file keeps its number.
 */
#include "tiffNumbering.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace kplugins {

namespace {

// The number in PREFIX_NNNNNN.tif or PREFIX_NNNNNN.tif.part (6 or more digits), or false.
bool numberOf(const std::string &name, const std::string &prefix, unsigned long *number, bool *tooLarge)
{
    // The underscore test keeps prefixes apart: for prefix cam, cam2_000007.tif has a 2 there and
    // is skipped.
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() <= prefix.size() ||
        name[prefix.size()] != '_')
        return false;
    size_t begin = prefix.size() + 1, end = begin;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        end++;
    std::string rest = name.substr(end);
    if (end - begin < 6 || (rest != ".tif" && rest != ".tif.part"))
        return false;
    std::string digits = name.substr(begin, end - begin);
    errno = 0;
    unsigned long long v = strtoull(digits.c_str(), nullptr, 10);
    // The name is no match, yet it is remembered: tooLarge is never cleared, so one such file
    // makes the whole scan fail.
    if (errno == ERANGE || v > maxFileNumber) {
        *tooLarge = true;
        return false;
    }
    *number = static_cast<unsigned long>(v);
    return true;
}

} // namespace

bool highestFileNumber(const std::string &directory, const std::string &prefix, unsigned long *highest,
                       std::string *error)
{
    DIR *dir = opendir(directory.c_str());
    if (!dir) {
        *error = "cannot read directory " + directory + " (" + strerror(errno) + ")";
        return false;
    }
    unsigned long top = 0;
    bool tooLarge = false;
    // readdir returns null at the end and on failure alike, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (struct dirent *entry = readdir(dir)) {
        unsigned long n;
        if (numberOf(entry->d_name, prefix, &n, &tooLarge) && n > top)
            top = n;
        errno = 0;
    }
    int readError = errno;
    closedir(dir);
    if (readError) {
        *error = "cannot read directory " + directory + " (" + strerror(readError) + ")";
        return false;
    }
    if (tooLarge || top >= maxFileNumber) {
        *error = "directory " + directory + " holds " + prefix + "_ numbers up to the largest; "
                 "no higher number is left for new files";
        return false;
    }
    *highest = top;
    return true;
}

bool fileNameTaken(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || lstat((path + ".part").c_str(), &st) == 0;
}

} // namespace kplugins
