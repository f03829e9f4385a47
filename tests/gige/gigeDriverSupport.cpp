#include "gigeDriverSupport.h"

#include "PvBackend.h"

#include <khostPort.h>

namespace gigetest {

void GigeDriverFixture::SetUp() { GIGE_REQUIRE_PRIVATE_NETWORK(); }

void GigeDriverFixture::TearDown()
{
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

} // namespace gigetest
