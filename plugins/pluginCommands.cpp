#include "pluginCommands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include <NDArrayConsumer.h>
#include <asynPortDriver.h>
#include <epicsExit.h>

#include "arrayText.h"
#include "tiffSaver.h"

namespace kplugins {

namespace {

// Lock order: saversMutex, then a port's lock (counts() reads the driver's drop counter),
// or saversMutex, then a saver's own lock (inside counts()); a saver is stopped
// only after it has left the map, without saversMutex, since stopping waits for its writer.
std::mutex saversMutex;
std::map<std::string, std::unique_ptr<TiffSaver>> savers;

void stopAtExit(void *)
{
    stopAllTiffSavers();
}

// Counts as "N dropped, M failed", or "N dropped (D by the driver), M failed" where D of the
// N never reached the saver; text is built as strings so long paths are not cut.
std::string dropsAndFailures(const TiffSaverCounts &c)
{
    std::string text = std::to_string(c.dropped + c.driverDropped) + " dropped";
    if (c.driverDropped)
        text += " (" + std::to_string(c.driverDropped) + " by the driver)";
    return text + ", " + std::to_string(c.failed) + " failed\n";
}

// The QUEUESIZE argument: omitted or empty means the default; otherwise a decimal number
// in the saver's range, nothing else.
bool parseQueueSize(const char *text, size_t *size)
{
    if (!text || !*text) {
        *size = TiffSaver::defaultQueueSize;
        return true;
    }
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || *end || v < TiffSaver::minQueueSize || v > TiffSaver::maxQueueSize)
        return false;
    *size = static_cast<size_t>(v);
    return true;
}

std::string describe(TiffSaver &saver)
{
    TiffSaverCounts c = saver.counts();
    std::string text = "tiffSave " + saver.port() + ": saving to " + saver.fileName(c.nextNumber) + ", " +
                       std::to_string(c.written) + " written, " + std::to_string(c.queued) + " queued of " +
                       std::to_string(saver.queueSize()) + ", " + dropsAndFailures(c);
    std::string error = saver.lastError();
    if (!error.empty())
        text += "tiffSave " + saver.port() + ": last failure: " + error + "\n";
    return text;
}

std::string stopped(TiffSaver &saver)
{
    TiffSaverCounts c = saver.counts();
    std::string text = "tiffSave " + saver.port() + ": stopped, ";
    if (c.written == 0)
        text += "no files written to " + saver.directory();
    else
        text += std::to_string(c.written) + " files written: " + saver.fileName(c.firstNumber) + " to " +
                saver.fileName(c.lastNumber);
    return text + ", " + dropsAndFailures(c);
}

} // namespace

std::string tiffSaveCommand(const char *port, const char *directory, const char *prefix, const char *queueSize)
{
    if (!port || !*port || !directory || !*directory)
        return "Usage: tiffSave PORT DIRECTORY [PREFIX] [QUEUESIZE]  or  tiffSave PORT off\n";
    if (strcmp(directory, "off") == 0) {
        std::unique_ptr<TiffSaver> saver;
        {
            std::lock_guard<std::mutex> guard(saversMutex);
            auto it = savers.find(port);
            if (it == savers.end())
                return std::string("tiffSave ") + port + ": not saving\n";
            saver = std::move(it->second);
            savers.erase(it);
        }
        saver->stop();
        return stopped(*saver);
    }
    if (!findAsynPortDriver(port))
        return std::string("tiffSave: no port ") + port + "\n";
    size_t size;
    if (!parseQueueSize(queueSize, &size))
        return std::string("tiffSave ") + port + ": queue size \"" + queueSize + "\" is not a whole number from " +
               std::to_string(TiffSaver::minQueueSize) + " to " + std::to_string(TiffSaver::maxQueueSize) +
               "; nothing will be saved\n";
    std::string pre = prefix && *prefix ? prefix : port;
    // Strip trailing slashes so file names read DIR/PREFIX_..., but keep "/" itself.
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::lock_guard<std::mutex> guard(saversMutex);
    if (savers.count(port))
        return std::string("tiffSave ") + port + ": already saving to " + savers[port]->directory() +
               "; stop it first with: tiffSave " + port + " off\n";
    std::string error;
    std::unique_ptr<TiffSaver> saver = TiffSaver::start(port, dir, pre, size, &error);
    if (!saver)
        return std::string("tiffSave ") + port + ": " + error + "; nothing will be saved\n";
    static bool hooked = false;
    if (!hooked) {
        // Registered after the drivers' own hooks, so it runs before they are deleted.
        epicsAtExit3(stopAtExit, nullptr, "tiffSave");
        hooked = true;
    }
    const unsigned long first = saver->counts().nextNumber;
    std::string text = "tiffSave " + std::string(port) + ": saving arrays as " + saver->fileName(first) +
                       ", " + saver->fileName(first + 1) + ", ...\n";
    savers[port] = std::move(saver);
    return text;
}

std::string tiffSaveStatusCommand(const char *port)
{
    std::lock_guard<std::mutex> guard(saversMutex);
    if (port && *port) {
        auto it = savers.find(port);
        if (it == savers.end())
            return std::string("tiffSave ") + port + ": not saving\n";
        return describe(*it->second);
    }
    if (savers.empty())
        return "tiffSave: no port is being saved\n";
    std::string text;
    for (auto &entry : savers)
        text += describe(*entry.second);
    return text;
}

void stopAllTiffSavers()
{
    std::map<std::string, std::unique_ptr<TiffSaver>> all;
    {
        std::lock_guard<std::mutex> guard(saversMutex);
        all.swap(savers);
    }
    for (auto &entry : all) {
        entry.second->stop();
        printf("%s", stopped(*entry.second).c_str());
    }
    fflush(stdout);
}

std::string arrayShowCommand(const char *port)
{
    if (!port || !*port)
        return "Usage: arrayShow PORT\n";
    if (!findAsynPortDriver(port))
        return std::string("arrayShow: no port ") + port + "\n";
    // Taken under the port lock with a reference of our own, so the driver cannot recycle
    // it while we read it.
    NDArray *array = khost::reserveLastArray(port);
    if (!array)
        return "arrayShow: no array\n";
    std::string text = formatArray(array);
    array->release();
    return text;
}

std::string makeDirectoryCommand(const char *path)
{
    if (!path || !*path)
        return "Usage: makeDirectory PATH\n";
    std::string p = path;
    for (size_t i = 1; i <= p.size(); i++) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                return "makeDirectory: cannot create " + part + ": " + strerror(errno) + "\n";
        }
    }
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string("makeDirectory: ") + path + " is not a directory\n";
    return "";
}

} // namespace kplugins
