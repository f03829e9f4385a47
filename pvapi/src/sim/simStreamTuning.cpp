// The stream tuning attributes on a simulated camera: stored, read back,
// acting on nothing (the simulation has no network to tune).
#include "simAttributes.h"
#include "streamTuningAttributes.h"

namespace pvsim {

void addStreamTuningAttributes(AttributeTable &t)
{
    for (const auto &a : pvapi::streamTuningAttributes)
        t.addUint(a.name, a.initial, a.min, a.max, true);
    t.addUint(pvapi::packetDelayAttribute.name, pvapi::packetDelayAttribute.initial, pvapi::packetDelayAttribute.min,
              pvapi::packetDelayAttribute.max, true);
    for (const char *n : pvapi::streamExtraCounters)
        t.addUint(n, 0, 0, UINT32_MAX, false);
    t.addUint(pvapi::streamSocketBufferSize, 0, 0, UINT32_MAX, false);
    t.addUint(pvapi::streamRmemMax, 0, 0, UINT32_MAX, false);
    t.addString(pvapi::streamReceiver, "simulated");
    t.addString(pvapi::streamBufferAdvice, "");
    t.addString(pvapi::streamStatistics, "");
    t.addString(pvapi::streamSettings, "");
    t.addString(pvapi::streamThreadScheduling, "simulated");
}

}  // namespace pvsim
