// Linked with --wrap=PvCameraIpSettingsGet: every call from the driver passes
// through here on its way to PvAPI.
#include "ipLookupCounter.h"

#include <map>
#include <mutex>

#include "PvApi.h"

namespace {
std::mutex countMutex;
std::map<unsigned long, int> counts;
} // namespace

extern "C" tPvErr __real_PvCameraIpSettingsGet(unsigned long UniqueId, tPvIpSettings *pSettings);

extern "C" tPvErr __wrap_PvCameraIpSettingsGet(unsigned long UniqueId, tPvIpSettings *pSettings)
{
    {
        std::lock_guard<std::mutex> guard(countMutex);
        counts[UniqueId]++;
    }
    return __real_PvCameraIpSettingsGet(UniqueId, pSettings);
}

namespace kvtest {

int ipLookups(unsigned long uniqueId)
{
    std::lock_guard<std::mutex> guard(countMutex);
    auto it = counts.find(uniqueId);
    return it == counts.end() ? 0 : it->second;
}

void resetIpLookups()
{
    std::lock_guard<std::mutex> guard(countMutex);
    counts.clear();
}

} // namespace kvtest
