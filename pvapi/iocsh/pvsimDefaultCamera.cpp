// simCameraDefault: a simulated camera stands in when the start-up script was given none,
// so an IOC can be tried without a camera and without editing its script.
#include "PvSim.h"
#include "pvsimArgs.h"

#include <epicsExport.h>
#include <iocsh.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Registers an iocsh command that checks its arguments in a fixed order, variable name, unique ID,
// then address, and looks at the variable's current value last. A failed check prints a message
// and returns before any camera is added. Only when the variable is unset or empty are the options
// joined, the camera added and its ID written to the environment, where later code in the same
// process can read it.
const char *const commandName = "simCameraDefault";

// Accepts a letter or underscore followed by letters, digits or underscores: CAMERA_ID passes,
// while 2CAM, CAM-1, an empty name and null fail. This also keeps out names containing '=', which
// setenv refuses.
bool isVariableName(const char *name)
{
    if (!name || !(std::isalpha(static_cast<unsigned char>(*name)) || *name == '_'))
        return false;
    for (const char *c = name; *c; c++)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_')
            return false;
    return true;
}

const iocshArg arg0 = {"variable", iocshArgString};
const iocshArg arg1 = {"unique ID", iocshArgString};
const iocshArg arg2 = {"IP address", iocshArgString};
// Takes the rest of the command line as a word list, so it has to stay the last argument.
const iocshArg arg3 = {"options key=value ...", iocshArgArgv};
const iocshArg *const args[] = {&arg0, &arg1, &arg2, &arg3};
const iocshFuncDef definition = {
    commandName, 4, args,
    "simCameraDefault VARIABLE UNIQUEID IPADDRESS [OPTIONS]\n"
    "  When the environment variable VARIABLE is unset or empty, adds a simulated camera as\n"
    "  simCameraAdd does and sets VARIABLE to its unique ID; otherwise does nothing, so the\n"
    "  camera VARIABLE names is used.\n"
    "  Example: simCameraDefault CAMERA_ID 5001 127.0.0.51 sensor=Bayer pattern=scene\n"};

void call(const iocshArgBuf *argv)
{
    const char *variable = argv[0].sval;
    if (!isVariableName(variable)) {
        std::fprintf(stderr, "%s: \"%s\" is not a variable name; nothing changed\n", commandName,
                     variable ? variable : "");
        return;
    }
    unsigned long id;
    if (!pvsimargs::parseUniqueId(argv[1].sval, &id)) {
        std::fprintf(stderr, "%s: \"%s\" is not a unique ID (decimal, 0 to 4294967295); nothing changed\n",
                     commandName, argv[1].sval ? argv[1].sval : "");
        return;
    }
    if (!argv[2].sval || !*argv[2].sval) {
        std::fprintf(stderr, "%s: an IP address is needed; nothing changed\n", commandName);
        return;
    }
    const char *current = std::getenv(variable);
    if (current && *current) {
        std::printf("%s: %s=%s; no simulated camera added\n", commandName, variable, current);
        return;
    }
    std::string options = pvsimargs::joinOptions(argv[3]);
    std::string error;
    if (pvsim::addCamera(id, argv[2].sval, options.c_str(), &error) != 0) {
        std::fprintf(stderr, "%s: %s; nothing changed\n", commandName, error.c_str());
        return;
    }
    // The variable is set last, so a failed add leaves it unset.
    std::string idText = std::to_string(id);
    // The final 1 lets setenv overwrite. It matters when the variable exists but is empty: with 0
    // the call would succeed and leave it empty, although the camera has been added.
    if (setenv(variable, idText.c_str(), 1) != 0) {
        std::fprintf(stderr, "%s: cannot set %s: %s\n", commandName, variable, std::strerror(errno));
        return;
    }
    std::printf("%s: %s was not set; added simulated camera %s at %s, %s=%s\n", commandName, variable,
                idText.c_str(), argv[2].sval, variable, idText.c_str());
}

void pvsimDefaultCameraRegister()
{
    iocshRegister(&definition, call);
}

} // namespace

epicsExportRegistrar(pvsimDefaultCameraRegister);
