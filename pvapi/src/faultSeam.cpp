#include "faultSeam.h"

#include "cameraBackend.h"

namespace pvapi {

tPvErr injectedFailure(unsigned long uniqueId, const char *function, const char *attribute)
{
    // Backends are singletons: one cast a thread per backend, not one a call
    // (frames are queued through here at the camera's rate).
    thread_local CameraBackend *castFor = nullptr;
    thread_local FaultSeam *seam = nullptr;
    CameraBackend *backend = &activeBackend();
    if (backend != castFor) {
        seam = dynamic_cast<FaultSeam *>(backend);
        castFor = backend;
    }
    if (seam)
        return seam->injectedFailure(uniqueId, function, attribute);
    return ePvErrSuccess;
}

} // namespace pvapi
