/*
 * Builds a two-line description of a detector from its driver's parameters. All parameter values
 * are read within one hold of the port lock, so both lines describe the same state; the connection
 * state is asked for before that. text and number look parameters up by name and give "?" for a
 * missing or unset one, so a driver lacking some still gets both lines.
 */
#include "detectorShow.h"
#include "arrayText.h"

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <khostPort.h>

namespace kplugins {

namespace {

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

// Call with the port lock held. value is written only on success, so the caller's initial value
// survives a missing or unset parameter.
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

} // namespace

std::string detectorShowCommand(const char *port)
{
    asynPortDriver *driver = port && *port ? findAsynPortDriver(port) : nullptr;
    int probe;
    // Having a MODEL parameter is the test for an areaDetector port; the index found is not used.
    if (!driver || driver->findParam("MODEL", &probe) != asynSuccess)
        return std::string("detectorShow: no areaDetector port ") + (port && *port ? port : "(none)") + "\n";
    const std::string name = port;
    const bool connected = khost::portIsConnected(port) == 1;
    // -1 lies outside both name tables, so a value that could not be read comes out as "?".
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
    images += std::string(", ") + colorModeName(colorMode, "?") + " " + dataTypeName(dataType, "?") + "\n";
    return camera + images;
}

} // namespace kplugins
