// The driver on the GigE Vision backend, on one port, and the fake cameras
// it talks to; the port's parameters through asyn as records reach them.
// Against aravis fake cameras in a private network namespace (see
// gigeTestSupport.h).
#ifndef GIGE_DRIVER_SUPPORT_H
#define GIGE_DRIVER_SUPPORT_H

#include "gigeTestSupport.h"

#include "connectTestSupport.h"

#include <string>
#include <vector>

namespace gigetest {

class GigeDriverFixture : public ::testing::Test, protected kvtest::PortParams {
protected:
    explicit GigeDriverFixture(const char *port) : PortParams(port), port(port) {}
    void SetUp() override;
    // The driver lets go of the camera before the camera goes away.
    void TearDown() override;

    // The backend on these addresses, then the driver on the camera (its
    // unique ID or address) with that many PvAPI frames.
    void configure(const char *cameraId, const std::vector<std::string> &addresses, int slots = 4);
    bool connected() const { return kvtest::connected(port); }
    // A fake camera with the driver's names at the address (camera), then
    // the driver connected to it by its serial.
    void startCamera(const char *address, const char *serial, int lostPerThousand = 0);

    const char *const port;
    korvane *drv = nullptr;
    FakeCameras fake;
    FakeCamera *camera = nullptr;
};

} // namespace gigetest

#endif
