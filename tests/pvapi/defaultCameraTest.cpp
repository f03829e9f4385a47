// simCameraDefault: a simulated camera only when the script's variable names none.
#include "pvapiTestSupport.h"
#include "shellCapture.h"

#include <epicsExport.h>
#include <iocsh.h>

#include <cstdlib>

using namespace pvtest;

// epicsExportRegistrar publishes a registrar as a function pointer with this prefix. The
// declaration must be extern "C" to match it; calling through it makes simCameraDefault known to
// the shell.
extern "C" REGISTRAR pvar_func_pvsimDefaultCameraRegister;

namespace {

const char *const variable = "KV_TEST_CAMERA_ID";

} // namespace

class DefaultCamera : public PvApiTest {
protected:
    void SetUp() override
    {
        pvar_func_pvsimDefaultCameraRegister();
        // A value from the caller's environment would decide the outcome, so each test starts with
        // none.
        unsetenv(variable);
    }
    void TearDown() override
    {
        unsetenv(variable);
        PvApiTest::TearDown();
    }
};

TEST_F(DefaultCamera, UnsetOrEmptyVariableAddsTheCameraAndNamesIt)
{
    // The null round must come first: it relies on SetUp having removed the variable, and the
    // command then leaves 5001 in it. The second round overwrites that.
    for (const char *before : {static_cast<const char *>(nullptr), ""}) {
        // The second round adds 5001 again, so the camera of the first must be gone.
        pvsim::reset();
        if (before)
            setenv(variable, before, 1);
        ShellOutput o = runShell(std::string("simCameraDefault ") + variable +
                       " 5001 127.0.0.51 sensor=Bayer width=64 height=48 pattern=scene");
        EXPECT_EQ("", o.err);
        EXPECT_TRUE(contains(o.out, "added simulated camera 5001")) << o.out;
        ASSERT_NE(nullptr, std::getenv(variable));
        // The variable receives the new camera's unique ID, not its address.
        EXPECT_STREQ("5001", std::getenv(variable));
        EXPECT_EQ("Bayer", attr(5001, "SensorType"));
        EXPECT_EQ("64", attr(5001, "SensorWidth"));
        EXPECT_TRUE(contains(pvsim::listCameras(), "5001 127.0.0.51"));
        // Once named, a second call leaves it alone.
        o = runShell(std::string("simCameraDefault ") + variable + " 5002 127.0.0.52");
        EXPECT_TRUE(contains(o.out, "no simulated camera added")) << o.out;
        EXPECT_FALSE(contains(pvsim::listCameras(), "5002"));
    }
}

TEST_F(DefaultCamera, ANamedCameraIsUsedAndNoneIsAdded)
{
    setenv(variable, "192.168.1.50", 1);
    ShellOutput o = runShell(std::string("simCameraDefault ") + variable + " 5001 127.0.0.51 sensor=Bayer");
    EXPECT_EQ("", o.err);
    // An address counts as naming a camera just as an ID does, and nothing checks here that one
    // answers at it.
    EXPECT_TRUE(contains(o.out, "KV_TEST_CAMERA_ID=192.168.1.50; no simulated camera added")) << o.out;
    EXPECT_STREQ("192.168.1.50", std::getenv(variable));
    EXPECT_EQ("", pvsim::listCameras());
}

TEST_F(DefaultCamera, BadInputGetsAMessageAndChangesNothing)
{
    // Each row spoils one argument. 4294967296 is 2^32, one more than 32 bits hold. In the last
    // row the ID and address are good and just a camera setting is bad, so the variable must not
    // be set before the camera is accepted.
    const struct {
        std::string line, message;
    } cases[] = {
        {"simCameraDefault", "is not a variable name"},
        {"simCameraDefault 1ABC 5001 127.0.0.51", "\"1ABC\" is not a variable name"},
        {"simCameraDefault KV-ID 5001 127.0.0.51", "\"KV-ID\" is not a variable name"},
        {std::string("simCameraDefault ") + variable + " 50x1 127.0.0.51", "\"50x1\" is not a unique ID"},
        {std::string("simCameraDefault ") + variable + " 4294967296 127.0.0.51", "is not a unique ID"},
        {std::string("simCameraDefault ") + variable + " -1 127.0.0.51", "is not a unique ID"},
        {std::string("simCameraDefault ") + variable + " 5001", "an IP address is needed"},
        {std::string("simCameraDefault ") + variable + " 5001 127.0.0.51 bits=99", "nothing changed"},
    };
    for (const auto &c : cases) {
        ShellOutput o = runShell(c.line);
        EXPECT_TRUE(contains(o.err, c.message)) << c.line << ": " << o.err;
        EXPECT_TRUE(contains(o.err, "nothing changed")) << c.line << ": " << o.err;
        EXPECT_EQ(nullptr, std::getenv(variable)) << c.line;
        EXPECT_EQ("", pvsim::listCameras()) << c.line;
    }
}
