/*
 * Brings a port up in order (fake camera, backend, driver) and takes it down in reverse; in
 * startCamera a failed step stops those after it.
 */
#include "gigeDriverSupport.h"

#include "PvBackend.h"

#include <khostPort.h>

namespace gigetest {

void GigeDriverFixture::SetUp() { GIGE_REQUIRE_PRIVATE_NETWORK(); }

void GigeDriverFixture::TearDown()
{
    // Null until configure finds the driver, so a test that stopped before then disconnects
    // nothing.
    if (drv)
        khost::portDisconnect(port);
    fake.clear();
}

void GigeDriverFixture::configure(const char *cameraId, const std::vector<std::string> &addresses, int slots)
{
    std::string error;
    ASSERT_EQ(0, pvapi::selectBackend("gige", addresses, &error)) << error;
    ASSERT_EQ(0, korvaneConfig(port, cameraId, 0, 0, 0, 0, slots));
    drv = kvtest::findDriver(port);
    ASSERT_NE(nullptr, drv);
}

void GigeDriverFixture::startCamera(const char *address, const char *serial, int lostPerThousand)
{
    camera = &fake(address, serial, korvaneXml(), lostPerThousand);
    ASSERT_TRUE(camera->started());
    ASSERT_NO_FATAL_FAILURE(configure(serial, {address}));
    ASSERT_TRUE(connected());
}

} // namespace gigetest
