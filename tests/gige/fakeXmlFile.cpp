/*
 * Writes a text to a fresh temporary file and gives back its path, leaving no file behind when the
 * write fails.
 */
#include "fakeXmlFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace gigenet {

std::string writeFakeXmlFile(const std::string &xml, const char *stem)
{
    std::string pattern = std::string("/tmp/korvane-") + stem + "-XXXXXX.xml";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // The 4 is the length of .xml, the ending after the X's.
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0)
        return "";
    const bool written = write(fd, xml.data(), xml.size()) == ssize_t(xml.size());
    close(fd);
    if (!written) {
        unlink(path.data());
        return "";
    }
    return path.data();
}

} // namespace gigenet
