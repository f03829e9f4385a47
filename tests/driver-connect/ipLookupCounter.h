// How often the driver asked PvAPI for a camera's IP settings.
#pragma once

namespace kvtest {
int ipLookups(unsigned long uniqueId);
void resetIpLookups();
} // namespace kvtest
