#include "detectorShow.h"

#include <asynDriver.h>
#include <asynPortDriver.h>

namespace kplugins {

namespace {

const char *const colorModeNames[] = {"Mono", "Bayer", "RGB1", "RGB2", "RGB3", "YUV444", "YUV422", "YUV411"};
const char *const dataTypeNames[] = {"Int8",  "UInt8", "Int16",  "UInt16",  "Int32",
                                     "UInt32", "Int64", "UInt64", "Float32", "Float64"};

template <size_t N>
std::string nameOf(const char *const (&names)[N], int value)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "?";
}

// Under the port lock, which the caller holds: a getter leaves an unset value alone.
std::string text(asynPortDriver *driver, const char *name)
{
    int index;
    std::string value;
    if (driver->findParam(name, &index) != asynSuccess ||
        driver->getStringParam(index, value) != asynSuccess || value.empty())
        return "?";
    return value;
}

std::string number(asynPortDriver *driver, const char *name, int *value = nullptr)
{
    int index;
    epicsInt32 v = 0;
    if (driver->findParam(name, &index) != asynSuccess || driver->getIntegerParam(index, &v) != asynSuccess)
        return "?";
    if (value)
        *value = v;
    return std::to_string(v);
}

bool portConnected(const char *port)
{
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    int yes = 0;
    if (pasynManager->connectDevice(user, port, 0) == asynSuccess) {
        pasynManager->isConnected(user, &yes);
        pasynManager->disconnect(user);
    }
    pasynManager->freeAsynUser(user);
    return yes != 0;
}

} // namespace

std::string detectorShowCommand(const char *port)
{
    asynPortDriver *driver = port && *port ? findAsynPortDriver(port) : nullptr;
    int probe;
    if (!driver || driver->findParam("MODEL", &probe) != asynSuccess)
        return std::string("detectorShow: no areaDetector port ") + (port && *port ? port : "(none)") + "\n";
    const std::string name = port;
    const bool connected = portConnected(port);
    int colorMode = -1, dataType = -1;
    driver->lock();
    std::string camera = name + ": " + text(driver, "MANUFACTURER") + " " + text(driver, "MODEL") +
                         ", serial " + text(driver, "SERIAL_NUMBER") + ", firmware " +
                         text(driver, "FIRMWARE_VERSION") + (connected ? ", connected" : ", not connected") +
                         "\n";
    std::string images = name + ": sensor " + number(driver, "MAX_SIZE_X") + " x " + number(driver, "MAX_SIZE_Y") +
                         "; images " + number(driver, "SIZE_X") + " x " + number(driver, "SIZE_Y");
    number(driver, "COLOR_MODE", &colorMode);
    number(driver, "DATA_TYPE", &dataType);
    driver->unlock();
    images += ", " + nameOf(colorModeNames, colorMode) + " " + nameOf(dataTypeNames, dataType) + "\n";
    return camera + images;
}

} // namespace kplugins
