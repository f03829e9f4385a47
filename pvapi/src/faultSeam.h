// Test seam: failures a test makes PvAPI calls return, to drive the driver's
// error paths. Only the simulation offers it; with a backend that does not,
// no call fails this way. Kept out of CameraBackend, which real backends
// implement.
#ifndef PVAPI_FAULT_SEAM_H
#define PVAPI_FAULT_SEAM_H

#include "PvApi.h"

namespace pvapi {

class FaultSeam {
public:
    virtual ~FaultSeam() = default;
    // A failure injected for this call concerning this camera (0: none).
    // attribute is null for calls that name none.
    virtual tPvErr injectedFailure(unsigned long uniqueId, const char *function,
                                   const char *attribute) = 0;
};

// The active backend's injected failure for this call; 0 when it has no seam.
tPvErr injectedFailure(unsigned long uniqueId, const char *function, const char *attribute);

} // namespace pvapi

#endif
