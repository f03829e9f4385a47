// Which cameras PvAPI reaches: the simulated ones.
#include "cameraBackend.h"
#include "sim/simBackend.h"

namespace pvapi {

CameraBackend &activeBackend() { return pvsim::SimBackend::instance(); }

} // namespace pvapi
