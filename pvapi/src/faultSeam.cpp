#include "faultSeam.h"

#include "cameraBackend.h"

namespace pvapi {

tPvErr injectedFailure(unsigned long uniqueId, const char *function, const char *attribute)
{
    if (auto *seam = dynamic_cast<FaultSeam *>(&activeBackend()))
        return seam->injectedFailure(uniqueId, function, attribute);
    return ePvErrSuccess;
}

} // namespace pvapi
