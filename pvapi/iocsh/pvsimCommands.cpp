// IOC shell commands that control the simulated cameras.
#include "PvSim.h"
#include "pvsimArgs.h"

#include <epicsExport.h>
#include <iocsh.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Prints its own message, so callers just return on false. *id is written only on success.
bool parseId(const char *cmd, const char *text, unsigned long *id)
{
    if (!text || !*text) {
        std::fprintf(stderr, "%s: a camera unique ID is needed\n", cmd);
        return false;
    }
    // parseUniqueId wants a digit first, so "-5" is refused, where strtoull alone would wrap it to
    // a huge number. 0 is a valid ID, "010" is read as decimal 10, and 4294967296 is one too many.
    if (!pvsimargs::parseUniqueId(text, id)) {
        std::fprintf(stderr, "%s: \"%s\" is not a unique ID (decimal, 0 to 4294967295)\n", cmd, text);
        return false;
    }
    return true;
}

// Reads a whole word as a decimal int, sign allowed. Like parseId it reports the error itself and
// leaves *out alone on failure; limits narrower than int are up to the caller or the pvsim
// function called.
bool parseInt(const char *cmd, const char *what, const char *text, int *out)
{
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    char *end = nullptr;
    long v = text ? std::strtol(text, &end, 10) : 0;
    // The null test must come first, because end is still null when there is no text. An empty
    // word needs its own test, as strtol gives 0 and leaves end at the terminator. "12x" stops at
    // the x and fails on *end. Where long has 64 bits, 3000000000 converts without an error and
    // only the range test refuses it; where long has 32 bits, errno does. The lower limit is
    // written as a subtraction because 2147483648 does not fit a 32-bit long.
    if (!text || !*text || *end || errno || v < -2147483647L - 1 || v > 2147483647L) {
        std::fprintf(stderr, "%s: %s \"%s\" is not an integer\n", cmd, what, text ? text : "");
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// Silent on success. "nothing changed" holds because the pvsim functions promise it for every
// non-zero return; an action without that promise should not be reported through here.
void report(const char *cmd, int status, const std::string &error)
{
    if (status != 0)
        std::fprintf(stderr, "%s: %s; nothing changed\n", cmd, error.c_str());
}

// A command whose only argument is the camera's unique ID.
void onCamera(const char *cmd, const char *idText, int (*action)(unsigned long, std::string *))
{
    unsigned long id;
    if (!parseId(cmd, idText, &id))
        return;
    std::string error;
    // The action fills error while the arguments are being evaluated. This works in any evaluation
    // order because report takes error by reference; taken by value, the copy could be made before
    // the action ran.
    report(cmd, action(id, &error), error);
}

// simCameraAdd UNIQUEID IPADDRESS [OPTIONS]
const iocshArg addArg0 = {"unique ID", iocshArgString};
const iocshArg addArg1 = {"IP address", iocshArgString};
// Collects the words after the address, so options may be typed with or without quotes around them
// all; it must remain the last argument.
const iocshArg addArg2 = {"options key=value ...", iocshArgArgv};
const iocshArg *const addArgs[] = {&addArg0, &addArg1, &addArg2};
const iocshFuncDef addDef = {
    "simCameraAdd", 3, addArgs,
    "simCameraAdd UNIQUEID IPADDRESS [OPTIONS]\n"
    "  Adds a simulated camera. OPTIONS are blank-separated key=value pairs (quoted as one word or not):\n"
    "  model, name, serial, firmware (texts); sensor (SensorType symbol: Mono, Bayer, ...); bits (8-16);\n"
    "  width, height (sensor pixels); tsfreq (ticks per second); syncouts (2 or 3); missing (attribute\n"
    "  names, comma-separated); busy (K: the first K reads of its record deny control, -1: always);\n"
    "  format (initial PixelFormat); bayer (BayerPattern its frames carry); pattern (ramp, xy10,\n"
    "  flat:V, flat:R,G,B, scene); plugged (0 or 1); fast (1: frames as fast as buffers are queued);\n"
    "  mtu (largest packet the network carries).\n"
    "  Example: simCameraAdd 5000 192.168.10.5 sensor=Bayer pattern=scene width=1280 height=960\n"};

void addCall(const iocshArgBuf *args)
{
    unsigned long id;
    if (!parseId("simCameraAdd", args[0].sval, &id))
        return;
    // Only an omitted address is caught here. Any other text goes to addCamera, whose error is
    // then reported.
    if (!args[1].sval) {
        std::fprintf(stderr, "simCameraAdd: an IP address is needed\n");
        return;
    }
    std::string options = pvsimargs::joinOptions(args[2]);
    std::string error;
    int status = pvsim::addCamera(id, args[1].sval, options.c_str(), &error);
    report("simCameraAdd", status, error);
}

// simCameraPlug / simCameraUnplug UNIQUEID
const iocshArg idArg = {"unique ID", iocshArgString};
// idArg is shared by the argument lists of the commands below. The position in such a list is the
// index in args, so the ID is args[0] in each handler.
const iocshArg *const idArgs[] = {&idArg};
const iocshFuncDef plugDef = {"simCameraPlug", 1, idArgs,
                              "simCameraPlug UNIQUEID\n  Plugs the simulated camera into the network.\n"};
const iocshFuncDef unplugDef = {
    "simCameraUnplug", 1, idArgs,
    "simCameraUnplug UNIQUEID\n  Unplugs the simulated camera: its stream and control channel are lost.\n"};

void plugCall(const iocshArgBuf *args) { onCamera("simCameraPlug", args[0].sval, pvsim::plugCamera); }

void unplugCall(const iocshArgBuf *args) { onCamera("simCameraUnplug", args[0].sval, pvsim::unplugCamera); }

// simCameraPowerCycle UNIQUEID [DELAY]
const iocshArg powerArg1 = {"delay (s)", iocshArgString};
const iocshArg *const powerArgs[] = {&idArg, &powerArg1};
const iocshFuncDef powerDef = {
    "simCameraPowerCycle", 2, powerArgs,
    "simCameraPowerCycle UNIQUEID [DELAY]\n"
    "  Switches the camera off and on: its link is lost, its settings return to its defaults and its clock\n"
    "  to 0, and after DELAY seconds (0 to 3600, default 1) it is back on the network.\n"};

// The delay is declared as a string so that an omitted one can be told from 0: iocsh would hand
// over 0 for an omitted number, and the default of 1 second could not be applied.
void powerCall(const iocshArgBuf *args)
{
    unsigned long id;
    if (!parseId("simCameraPowerCycle", args[0].sval, &id))
        return;
    double delay = 1.0;
    if (args[1].sval) {
        // strtod reports out-of-range numbers through errno and does not clear it, so it is reset
        // first.
        errno = 0;
        char *end = nullptr;
        delay = std::strtod(args[1].sval, &end);
        // The empty word is tested separately because strtod consumes nothing there and *end is
        // already the terminator. "1.5s" fails on the s. The limits of 0 to 3600 are not tested
        // here but belong to powerCycleCamera.
        if (!*args[1].sval || *end || errno) {
            std::fprintf(stderr, "simCameraPowerCycle: delay \"%s\" is not a number of seconds; nothing changed\n",
                         args[1].sval);
            return;
        }
    }
    std::string error;
    report("simCameraPowerCycle", pvsim::powerCycleCamera(id, delay, &error), error);
}

// simCameraFeatures UNIQUEID basic|full
const iocshArg featuresArg1 = {"basic|full", iocshArgString};
const iocshArg *const featuresArgs[] = {&idArg, &featuresArg1};
const iocshFuncDef featuresDef = {
    "simCameraFeatures", 2, featuresArgs,
    "simCameraFeatures UNIQUEID basic|full\n"
    "  From its next power cycle the camera is a model with only the named attributes (basic) or with\n"
    "  the extra features too (full), as if another camera had been put in its place.\n"};

void featuresCall(const iocshArgBuf *args)
{
    unsigned long id;
    if (!parseId("simCameraFeatures", args[0].sval, &id))
        return;
    std::string error;
    // This only records the choice: the features a host sees stay as they are until
    // simCameraPowerCycle is run for the camera.
    report("simCameraFeatures", pvsim::setCameraFeatures(id, args[1].sval, &error), error);
}

// simCameraSet UNIQUEID ATTRIBUTE VALUE
const iocshArg setArg1 = {"attribute", iocshArgString};
const iocshArg setArg2 = {"value", iocshArgString};
const iocshArg *const setArgs[] = {&idArg, &setArg1, &setArg2};
const iocshFuncDef setDef = {
    "simCameraSet", 3, setArgs,
    "simCameraSet UNIQUEID ATTRIBUTE VALUE\n"
    "  The camera itself changes an attribute (a statistic, SyncInLevels, ...). Values the camera\n"
    "  would refuse from the host are refused (ranges, symbols, a region outside the sensor), and\n"
    "  SensorBits takes 8 to 16, SensorWidth and SensorHeight 1 to 8192 (the region shrinks to fit).\n"};

void setCall(const iocshArgBuf *args)
{
    unsigned long id;
    if (!parseId("simCameraSet", args[0].sval, &id))
        return;
    // Both words must be present, but an empty value (a quoted empty word) passes, since what is
    // valid depends on the attribute and setAttribute decides that. A value containing blanks has
    // to be quoted to arrive as one word.
    if (!args[1].sval || !args[2].sval) {
        std::fprintf(stderr, "simCameraSet: an attribute and a value are needed\n");
        return;
    }
    std::string error;
    report("simCameraSet", pvsim::setAttribute(id, args[1].sval, args[2].sval, &error), error);
}

// simCameraFail UNIQUEID STATUS COUNT
const iocshArg failArg1 = {"status", iocshArgString};
// Read as text and parsed by parseInt, so leaving COUNT out is an error. As an iocsh integer it
// would arrive as 0, which means stop failing frames.
const iocshArg failArg2 = {"count", iocshArgString};
const iocshArg *const failArgs[] = {&idArg, &failArg1, &failArg2};
const iocshFuncDef failDef = {
    "simCameraFail", 3, failArgs,
    "simCameraFail UNIQUEID STATUS COUNT\n"
    "  The next COUNT frames complete with PvAPI status STATUS (e.g. 16, data missing); COUNT 0 stops it.\n"};

void failCall(const iocshArgBuf *args)
{
    unsigned long id;
    int status, count;
    // Evaluation stops at the first bad argument, so one message is printed. status and count are
    // uninitialised until parseInt succeeds and may be used only after this test.
    if (!parseId("simCameraFail", args[0].sval, &id) || !parseInt("simCameraFail", "status", args[1].sval, &status) ||
        !parseInt("simCameraFail", "count", args[2].sval, &count))
        return;
    std::string error;
    report("simCameraFail", pvsim::failFrames(id, status, count, &error), error);
}

// simCameraTrigger UNIQUEID LINE
const iocshArg trigArg1 = {"line", iocshArgString};
const iocshArg *const trigArgs[] = {&idArg, &trigArg1};
const iocshFuncDef trigDef = {
    "simCameraTrigger", 2, trigArgs,
    "simCameraTrigger UNIQUEID LINE\n"
    "  One pulse on input LINE (1 to 4): a frame when the camera acquires in trigger mode SyncIn<LINE>.\n"};

void trigCall(const iocshArgBuf *args)
{
    unsigned long id;
    int line;
    // parseInt accepts any int, so a line such as 7 gets past this test; the range 1 to 4 is a
    // matter for triggerLine.
    if (!parseId("simCameraTrigger", args[0].sval, &id) || !parseInt("simCameraTrigger", "line", args[1].sval, &line))
        return;
    std::string error;
    report("simCameraTrigger", pvsim::triggerLine(id, line, &error), error);
}

// simCameraList
const iocshFuncDef listDef = {"simCameraList", 0, nullptr,
                              "simCameraList\n  Lists the simulated cameras, one line each.\n"};

void listCall(const iocshArgBuf *)
{
    std::string list = pvsim::listCameras();
    // The list goes out unformatted, because camera names are free text and may contain a %. An
    // empty list gets a sentence of its own so that the command does not appear to have done
    // nothing.
    std::fputs(list.empty() ? "No simulated cameras.\n" : list.c_str(), stdout);
}

// A new command needs its definition, its handler and a line here; until it is registered the
// shell does not know its name.
void pvsimRegister()
{
    iocshRegister(&addDef, addCall);
    iocshRegister(&plugDef, plugCall);
    iocshRegister(&unplugDef, unplugCall);
    iocshRegister(&powerDef, powerCall);
    iocshRegister(&setDef, setCall);
    iocshRegister(&featuresDef, featuresCall);
    iocshRegister(&failDef, failCall);
    iocshRegister(&trigDef, trigCall);
    iocshRegister(&listDef, listCall);
}

} // namespace

// The handlers and the registrar are local to this source, so this exported symbol is what the IOC
// reaches them through. The name must agree with the registrar() entry in the database definition.
epicsExportRegistrar(pvsimRegister);
