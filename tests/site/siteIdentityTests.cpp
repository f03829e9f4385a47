// The identity and the initial values of the port: the ADBase parameters the driver writes
// carry ADCore's drvInfo names in the host layer too, the identity readbacks hold the
// driver's, the SDK's and the camera's values, and no driver parameter is undefined after
// construction or after a connection.
#include <dirent.h>

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <asynPortDriver.h>

#include "PvApi.h"
#include "PvSim.h"
#include "korvane.h"
#include "korvaneVersion.h"
#include "siteFiles.h"

namespace {

// The build defines the macro. Sources and headers are read from this tree while the test runs, so
// the tree has to be there.
const std::string top = KORVANE_SOURCE_DIR;

// ADCore R3-14's drvInfo of each base parameter the driver may write.
const std::map<std::string, std::string> adcoreNames = {
    {"ADManufacturer", "MANUFACTURER"},   {"ADModel", "MODEL"},
    {"ADSerialNumber", "SERIAL_NUMBER"},  {"ADFirmwareVersion", "FIRMWARE_VERSION"},
    {"ADSDKVersion", "SDK_VERSION"},      {"NDDriverVersion", "DRIVER_VERSION"},
    {"ADAcquire", "ACQUIRE"},             {"ADStatus", "STATUS"},
    {"ADImageMode", "IMAGE_MODE"},        {"ADTriggerMode", "TRIGGER_MODE"},
    {"ADNumExposures", "NEXPOSURES"},     {"ADNumImages", "NIMAGES"},
    {"ADNumImagesCounter", "NIMAGES_COUNTER"}, {"ADAcquireTime", "ACQ_TIME"},
    {"ADAcquirePeriod", "ACQ_PERIOD"},    {"ADTimeRemaining", "TIME_REMAINING"},
    {"ADGain", "GAIN"},                   {"ADBinX", "BIN_X"},
    {"ADBinY", "BIN_Y"},                  {"ADMinX", "MIN_X"},
    {"ADMinY", "MIN_Y"},                  {"ADSizeX", "SIZE_X"},
    {"ADSizeY", "SIZE_Y"},                {"ADMaxSizeX", "MAX_SIZE_X"},
    {"ADMaxSizeY", "MAX_SIZE_Y"},         {"NDArraySizeX", "ARRAY_SIZE_X"},
    {"NDArraySizeY", "ARRAY_SIZE_Y"},     {"NDArraySizeZ", "ARRAY_SIZE_Z"},
    {"NDArraySize", "ARRAY_SIZE"},        {"NDDataType", "DATA_TYPE"},
    {"NDColorMode", "COLOR_MODE"},        {"NDArrayCounter", "ARRAY_COUNTER"},
    {"NDArrayCallbacks", "ARRAY_CALLBACKS"}, {"NDBitsPerPixel", "BITS_PER_PIXEL"},
    {"NDBayerPattern", "BAYER_PATTERN"},  {"NDUniqueId", "UNIQUE_ID"},
    {"NDTimeStamp", "TIME_STAMP"},        {"NDEpicsTSSec", "EPICS_TS_SEC"},
    {"NDEpicsTSNsec", "EPICS_TS_NSEC"},   {"ADStatusMessage", "STATUS_MESSAGE"},
    {"ADAcquireBusy", "ACQUIRE_BUSY"},
};

// Base members the driver's sources pass to a parameter write.
std::set<std::string> baseParametersWritten()
{
    // The names come from the text of the sources, so a parameter the driver starts to write is
    // covered without anyone listing it here.
    std::set<std::string> written;
    const std::string dir = top + "/korvaneApp/src";
    DIR *d = opendir(dir.c_str());
    // gtest allows ASSERT only in functions that return void, so the code below has to cope with a
    // null d itself.
    EXPECT_NE(d, nullptr) << dir;
    while (d != nullptr) {
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".cpp") != 0)
            continue;
        std::string src = readFile(dir + "/" + name);
        // Takes the first argument of a call when it begins with AD or ND:
        // setIntegerParam(ADStatus, x) gives "ADStatus". A call that passes a list number first
        // does not match.
        for (const std::string &m : allMatches(src, R"(set(?:Integer|Double|String)Param\(\s*((?:AD|ND)\w+)\s*,)"))
            written.insert(m);
    }
    if (d != nullptr)
        closedir(d);
    return written;
}

std::string hostHeaders()
{
    // A header that cannot be read adds nothing to the text, and the search for its defines then
    // fails in the test.
    return readFile(top + "/host/include/asynNDArrayDriver.h") + readFile(top + "/host/include/ADDriver.h");
}

std::string text(asynPortDriver *driver, const char *drvInfo)
{
    int index;
    // The two replies in parentheses take the place of a value, so a failed comparison shows
    // whether the parameter is missing or was never set.
    if (driver->findParam(drvInfo, &index) != asynSuccess)
        return "(no parameter)";
    std::string value;
    if (driver->getStringParam(index, value) != asynSuccess)
        return "(undefined)";
    return value;
}

// Driver parameters without a value, by name.
std::vector<std::string> undefinedDriverParameters(asynPortDriver *driver)
{
    std::vector<std::string> undefined;
    int first;
    // asynPortDriver numbers parameters in the order they are created, and base classes create
    // theirs first. Starting at this one leaves out those made before it.
    EXPECT_EQ(driver->findParam("KV_READ_STATISTICS", &first), asynSuccess);
    // The port stays locked for the whole walk, so that other threads do not change parameters
    // between the reads. Nothing between here and the unlock returns.
    driver->lock();
    asynParamType type;
    // getParamType fails for an index past the last parameter, which ends the loop without a
    // count.
    for (int index = first; driver->getParamType(index, &type) == asynSuccess; index++) {
        // Stays at success for types that none of the branches reads, so those are not reported.
        asynStatus status = asynSuccess;
        if (type == asynParamInt32) {
            epicsInt32 v;
            status = driver->getIntegerParam(index, &v);
        } else if (type == asynParamFloat64) {
            double v;
            status = driver->getDoubleParam(index, &v);
        } else if (type == asynParamOctet) {
            std::string v;
            status = driver->getStringParam(index, v);
        }
        if (status != asynSuccess) {
            const char *name = "";
            driver->getParamName(index, &name);
            // push_back copies the name into a string, so the list does not depend on the driver's
            // own storage after the unlock.
            undefined.push_back(name);
        }
    }
    driver->unlock();
    return undefined;
}

std::string sdkVersion()
{
    unsigned long major = 0, minor = 0;
    PvVersion(&major, &minor);
    // Asks the SDK itself and joins the numbers as "major.minor", the form in which the driver's
    // readback is compared.
    return std::to_string(major) + "." + std::to_string(minor);
}

} // namespace

TEST(SiteIdentity, EveryBaseParameterTheDriverWritesHasADCoresNameInTheHostLayer)
{
    std::set<std::string> written = baseParametersWritten();
    // Also guards the scan: if the pattern stopped matching, written would be empty and the loop
    // below would check nothing.
    for (const char *identity : {"ADSerialNumber", "ADFirmwareVersion", "ADSDKVersion", "NDDriverVersion"})
        EXPECT_TRUE(written.count(identity)) << "the driver does not write " << identity;

    // No camera is added in this test, as it only asks whether the parameters exist.
    korvaneConfig("SITEID", "1", 0, 0, 0, 0, 0);
    asynPortDriver *driver = findAsynPortDriver("SITEID");
    ASSERT_NE(driver, nullptr);
    std::string headers = hostHeaders();
    for (const std::string &member : written) {
        auto name = adcoreNames.find(member);
        // An ASSERT, because name is dereferenced next. It stops at the first member the table
        // lacks.
        ASSERT_NE(name, adcoreNames.end()) << member << ": add its ADCore drvInfo to the table of this test";
        // The name is checked twice: as a define in the header text, such as ADModelString with
        // "MODEL", and in the live port through findParam. For the text only the presence of a
        // match counts.
        EXPECT_FALSE(allMatches(headers, "#define\\s+" + member + "String\\s+\"" + name->second + "\"").empty())
            << "host layer: " << member << "String is not \"" << name->second << "\"";
        int index;
        EXPECT_EQ(driver->findParam(name->second.c_str(), &index), asynSuccess) << name->second;
    }
}

TEST(SiteIdentity, VersionsFromConstructionAndTheCamerasIdentityFromConnection)
{
    // No camera with this id is added here, so the values checked next must come from construction
    // alone.
    korvaneConfig("SITEID1", "5301", 0, 0, 0, 0, 0);
    asynPortDriver *idle = findAsynPortDriver("SITEID1");
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(text(idle, "SDK_VERSION"), sdkVersion());
    EXPECT_EQ(text(idle, "DRIVER_VERSION"), KORVANE_VERSION);
    // ADCore's version has a parameter of its own, which must not repeat the driver's version.
    EXPECT_NE(std::string(KORVANE_VERSION), text(idle, "ADCORE_VERSION"));
    // Comparing with an empty vector, rather than testing for emptiness, makes gtest print the
    // names of the undefined parameters.
    EXPECT_EQ(undefinedDriverParameters(idle), std::vector<std::string>{}) << "without a camera";

    // A camera that lacks what it may lack still leaves nothing undefined.
    std::string error;
    // Must come before korvaneConfig, so that the port finds the camera when it is made.
    ASSERT_EQ(pvsim::addCamera(5302, "10.53.0.2",
                               "model=KV-1380C serial=SN-5302 firmware=2.7.1 sensor=Bayer width=64 height=48 "
                               "syncouts=2 missing=FrameStartTriggerOverlap,StatFilterVersion",
                               &error),
              0)
        << error;
    korvaneConfig("SITEID2", "5302", 0, 0, 0, 0, 0);
    asynPortDriver *driver = findAsynPortDriver("SITEID2");
    ASSERT_NE(driver, nullptr);
    // The three strings expected here are those given to addCamera above, so a match shows that
    // the readback came from this camera.
    EXPECT_EQ(text(driver, "SERIAL_NUMBER"), "SN-5302");
    EXPECT_EQ(text(driver, "FIRMWARE_VERSION"), "2.7.1");
    EXPECT_EQ(text(driver, "MODEL"), "KV-1380C");
    EXPECT_EQ(text(driver, "SDK_VERSION"), sdkVersion());
    EXPECT_EQ(text(driver, "DRIVER_VERSION"), KORVANE_VERSION);
    // The same walk as for the idle port, now with a camera that lacks two attributes.
    EXPECT_EQ(undefinedDriverParameters(driver), std::vector<std::string>{}) << "after connecting";
}
