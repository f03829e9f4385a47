// IOC shell commands for asyn ports: parameters, connection, report and trace masks.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "asynDriver.h"
#include "asynPortDriver.h"
#include "epicsExport.h"
#include "iocsh.h"
#include "khostParams.h"
#include "khostPort.h"
#include "paramLibrary.h"
#include "portImpl.h"

namespace {

// Provides the IOC shell commands that read, set, list and wait for port parameters, connect and
// disconnect ports, print reports and set trace masks. A command on a single parameter first runs
// lookup, which resolves the port and offers the name to its driver, and then interprets the typed
// text according to the parameter's type. Writes and connection requests go through the khost port
// calls, paramGet reads the stored value, and paramWait listens to what the port publishes.
// Failures are printed on the console, because a command function has no result to return.
// asynShellRegister ties each command's definition to its function and must run before the
// commands exist in the shell.
bool parseInt32(const char *text, epicsInt32 *value)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    // Decimal, or hexadecimal with 0x; a leading zero is not octal.
    const char *digits = text;
    if (*digits == '+' || *digits == '-')
        ++digits;
    int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    long long v = strtoll(text, &end, base);
    if (errno || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<epicsInt32>(v);
    return true;
}

bool parseDouble(const char *text, double *value)
{
    // A missing or empty argument is not a number, so callers can pass a shell argument straight
    // in.
    if (!text || !*text)
        return false;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // make a good number look bad.
    errno = 0;
    char *end = nullptr;
    double v = strtod(text, &end);
    // Text after the number, as in "1.5V", and values out of range, such as "1e999", are refused.
    // The words "inf" and "nan" do pass, so a caller that needs a finite number must check for
    // itself, as paramWait does for its timeout.
    if (errno == ERANGE || end == text || *end != '\0')
        return false;
    *value = v;
    return true;
}

// Resolves the port of a command "COMMAND PORT"; prints why not and returns null on failure.
asynPortDriver *portFor(const char *command, const char *port)
{
    // The shell passes a null pointer for an argument that was not typed.
    if (!port || !*port) {
        printf("%s: usage: %s PORT\n", command, command);
        return nullptr;
    }
    asynPortDriver *driver = findAsynPortDriver(port);
    if (!driver)
        printf("%s: no port named %s\n", command, port);
    return driver;
}

// Resolves port and parameter for a command; prints why not and returns null on failure.
asynPortDriver *lookup(const char *command, const char *port, const char *drvInfo, int *index, asynParamType *type)
{
    if (!port || !*port || !drvInfo || !*drvInfo) {
        printf("%s: usage: %s PORT DRVINFO ...\n", command, command);
        return nullptr;
    }
    // The port is resolved first, so that an unknown port and an unknown parameter give different
    // messages.
    asynPortDriver *driver = portFor(command, port);
    if (!driver)
        return nullptr;
    // As a record connects, so that the driver may create the parameter now.
    std::string message;
    if (khost::portFindParam(port, drvInfo, index, &message) != asynSuccess) {
        printf("%s: %s\n", command, message.c_str());
        return nullptr;
    }
    // The status is not checked, because the index has just come from this port's own lookup.
    driver->getParamType(*index, type);
    return driver;
}

// Enumerations larger than a record's 16 states are still named in full by the shell.
const size_t shellEnumEntries = 1024;

// Accepting a null driver lets enumValue pass in the result of a port search directly. The mask
// tested is the one the driver gave to its constructor.
bool hasEnum(asynPortDriver *driver) { return driver && (driver->portImpl()->interfaceMask & asynEnumMask) != 0; }

// The entry name of value in the driver's enumeration of user->reason, or empty when it has
// none. Caller holds the port lock, so that the value it read and the strings agree.
std::string enumName(asynPortDriver *driver, asynUser *user, epicsInt32 value)
{
    // Slots start as null so that the clean-up below can treat used and unused ones alike.
    std::vector<char *> strings(shellEnumEntries, nullptr);
    std::vector<int> values(shellEnumEntries, 0), severities(shellEnumEntries, 0);
    size_t nIn = 0;
    std::string name;
    // The driver's entry is called directly on the shell's thread instead of being queued, which
    // is why the caller must already hold the port lock.
    if (driver->readEnum(user, strings.data(), values.data(), severities.data(), shellEnumEntries, &nIn) ==
        asynSuccess)
        for (size_t i = 0; i < nIn && i < shellEnumEntries; ++i)
            if (values[i] == value && strings[i]) {
                // The first match wins if the driver lists a value twice.
                name = strings[i];
                break;
            }
    // The driver allocates the strings and the caller owns them. All slots are freed, whatever the
    // status or nIn, since a failing driver may have filled some; free does nothing on a null
    // pointer.
    for (char *text : strings)
        free(text);
    return name;
}

// The value of the entry named text in drvInfo's enumeration, as an mbbo takes a state name;
// prints why not and returns false when there is none.
bool enumValue(const char *port, const char *drvInfo, const char *text, epicsInt32 *value)
{
    std::vector<std::string> strings;
    std::vector<int> values;
    // The mask is tested first, so a port without the enumeration interface is not asked at all.
    // No interface, a failed read and an empty enumeration all lead to the same message, as there
    // are no names to suggest.
    if (!hasEnum(findAsynPortDriver(port)) ||
        khost::portReadEnum(port, drvInfo, &strings, &values, nullptr, nullptr, shellEnumEntries) != asynSuccess ||
        strings.empty()) {
        printf("paramSet: \"%s\" is not an int32 value for %s\n", text, drvInfo);
        return false;
    }
    std::string names;
    for (size_t i = 0; i < strings.size(); ++i) {
        // The name must match exactly, including case and spaces; the first entry with that name
        // gives the value.
        if (strings[i] == text) {
            *value = values[i];
            return true;
        }
        // Collects the names passed so far, separated by commas, for the message below: entries
        // Off and On give "Off, On".
        names += (i ? ", " : "") + strings[i];
    }
    printf("paramSet: \"%s\" is not an int32 value or an entry of %s (%s)\n", text, drvInfo, names.c_str());
    return false;
}

/* paramSet PORT DRVINFO VALUE */

const iocshArg paramSetArg0 = {"port", iocshArgString};
const iocshArg paramSetArg1 = {"drvInfo", iocshArgString};
// Declared as a string because the way to read it depends on the parameter's type, which is not
// known until lookup has run.
const iocshArg paramSetArg2 = {"value", iocshArgString};
const iocshArg *const paramSetArgs[] = {&paramSetArg0, &paramSetArg1, &paramSetArg2};
const iocshFuncDef paramSetDef = {
    "paramSet", 3, paramSetArgs,
    "Writes a parameter through the port's write entry for its type (int32, float64 or octet),\n"
    "queued as a record's write is, and waits for the result. Prints a line only on failure.\n"
    "An int32 with enumeration strings also takes an entry's name. A name the port does not\n"
    "know yet is given to the driver first, which may create it (as for a record).\n"};

void paramSetCall(const iocshArgBuf *args)
{
    const char *port = args[0].sval, *drvInfo = args[1].sval, *text = args[2].sval;
    int index;
    asynParamType type = asynParamNotDefined;
    // The name is resolved before the value is looked at, so a driver may create the parameter
    // even if the command then stops for a bad value.
    if (!lookup("paramSet", port, drvInfo, &index, &type))
        return;
    // Null means the argument was left out. An empty string in quotes is a real value and can be
    // used to clear an octet parameter.
    if (!text) {
        printf("paramSet: no value given for %s\n", drvInfo);
        return;
    }
    asynStatus status;
    std::string message;
    switch (type) {
    case asynParamInt32: {
        epicsInt32 v;
        // A number is tried first, so the text "3" writes 3 even if some entry is named "3" but
        // has another value. enumValue prints its own message, hence the silent return.
        if (!parseInt32(text, &v) && !enumValue(port, drvInfo, text, &v))
            return;
        status = khost::portWriteInt32(port, drvInfo, v, &message);
        break;
    }
    case asynParamFloat64: {
        double v;
        if (!parseDouble(text, &v)) {
            printf("paramSet: \"%s\" is not a float64 value for %s\n", text, drvInfo);
            return;
        }
        status = khost::portWriteFloat64(port, drvInfo, v, &message);
        break;
    }
    case asynParamOctet:
        status = khost::portWriteOctet(port, drvInfo, text, &message);
        break;
    // Arrays, generic pointers and the remaining types have no text form here and are refused by
    // name.
    default:
        printf("paramSet: %s is of type %s, which cannot be set\n", drvInfo, khost::paramTypeName(type));
        return;
    }
    if (status != asynSuccess)
        printf("paramSet %s %s: %s\n", port, drvInfo, khost::describeStatus(status, message).c_str());
}

// ", status 4 (disconnected)" when the parameter's status is not success.
std::string statusSuffix(const khost::ParamValue &value)
{
    // Empty on success, so that callers can append the result to a line without a test of their
    // own.
    if (value.status == asynSuccess)
        return std::string();
    return ", " + khost::describeStatus(value.status);
}

/* paramGet PORT DRVINFO */

const iocshArg paramGetArg0 = {"port", iocshArgString};
const iocshArg paramGetArg1 = {"drvInfo", iocshArgString};
const iocshArg *const paramGetArgs[] = {&paramGetArg0, &paramGetArg1};
const iocshFuncDef paramGetDef = {"paramGet", 2, paramGetArgs,
                                  "Prints \"DRVINFO = VALUE\": int32 in decimal, float64 as %.10g, octet in\n"
                                  "double quotes; \"DRVINFO is undefined (no value set yet)\" when never set.\n"
                                  "A status other than success set on the parameter follows the value;\n"
                                  "an int32 with enumeration strings is followed by its entry's name,\n"
                                  "e.g. \"MODE = 3 (Checkerboard)\".\n"};

void paramGetCall(const iocshArgBuf *args)
{
    const char *port = args[0].sval, *drvInfo = args[1].sval;
    int index;
    asynParamType type;
    asynPortDriver *driver = lookup("paramGet", port, drvInfo, &index, &type);
    if (!driver)
        return;
    khost::ParamValue value;
    std::string name;
    bool read = false;
    // Naming an enumeration entry takes an asynUser and the port lock, so this longer way is used
    // only where a name can exist.
    if (type == asynParamInt32 && hasEnum(driver)) {
        asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
        // If the asynUser cannot be bound, read stays false and the plain read below still prints
        // the value, just without a name.
        if (pasynManager->connectDevice(user, port, 0) == asynSuccess) {
            // The index is already known from lookup, so it goes directly into reason, which
            // readEnum uses to pick the parameter.
            user->reason = index;
            // Held across both the value and the strings; if it were released in between, the
            // driver could change either one and the printed name might not belong to the printed
            // number.
            driver->lock();
            khost::getParamValue(driver, index, 0, &value);
            // An undefined parameter has no number to look up, so the driver is not asked for its
            // strings.
            if (value.defined)
                name = enumName(driver, user, value.ival);
            driver->unlock();
            read = true;
        }
        pasynManager->freeAsynUser(user);
    }
    if (!read)
        khost::getParamValue(driver, index, 0, &value);
    // A status can be set on a parameter that has no value yet, so the suffix is printed in this
    // case too.
    if (!value.defined)
        printf("%s is undefined (no value set yet)%s\n", drvInfo, statusSuffix(value).c_str());
    else if (!name.empty())
        printf("%s = %s (%s)%s\n", drvInfo, khost::formatParamValue(value).c_str(), name.c_str(),
               statusSuffix(value).c_str());
    else
        printf("%s = %s%s\n", drvInfo, khost::formatParamValue(value).c_str(), statusSuffix(value).c_str());
}

/* paramWait PORT DRVINFO VALUE TIMEOUT */

// Relative tolerance for float64 equality: values that print the same at %.10g compare equal.
bool sameNumber(double a, double b)
{
    // Settles exact equality first, which covers two zeros and two equal infinities, whose
    // difference would be NaN.
    if (a == b)
        return true;
    // The tolerance scales with the larger value: at 1000000 it is 0.0001, so 1000000.00001 counts
    // as equal. Against 0 it shrinks along with the other value, so waiting for 0 does not accept
    // 1e-20.
    return std::fabs(a - b) <= 1e-10 * std::fmax(std::fabs(a), std::fabs(b));
}

bool matches(const khost::ParamValue &value, asynParamType type, epicsInt32 ival, double dval, const char *sval)
{
    // Without this test a parameter that was never set could match its default content, for
    // instance when waiting for 0 or an empty string.
    if (!value.defined)
        return false;
    switch (type) {
    case asynParamInt32: return value.ival == ival;
    case asynParamFloat64: return sameNumber(value.dval, dval);
    // Compares the whole text, with case.
    case asynParamOctet: return value.sval == sval;
    default: return false;
    }
}

const iocshArg paramWaitArg0 = {"port", iocshArgString};
const iocshArg paramWaitArg1 = {"drvInfo", iocshArgString};
const iocshArg paramWaitArg2 = {"value", iocshArgString};
// Taken as a string so that an omitted timeout arrives as null and a malformed one can be refused
// with a message.
const iocshArg paramWaitArg3 = {"timeout", iocshArgString};
const iocshArg *const paramWaitArgs[] = {&paramWaitArg0, &paramWaitArg1, &paramWaitArg2, &paramWaitArg3};
const iocshFuncDef paramWaitDef = {
    "paramWait", 4, paramWaitArgs,
    "Waits until the parameter, as last published by callParamCallbacks, equals VALUE (numerically\n"
    "for numbers) or TIMEOUT seconds pass; prints \"DRVINFO = VALUE\" or\n"
    "\"paramWait: timeout, DRVINFO = CURRENT\".\n"};

void paramWaitCall(const iocshArgBuf *args)
{
    const char *port = args[0].sval, *drvInfo = args[1].sval, *text = args[2].sval, *timeoutText = args[3].sval;
    int index;
    asynParamType type;
    asynPortDriver *driver = lookup("paramWait", port, drvInfo, &index, &type);
    if (!driver)
        return;
    if (!text) {
        printf("paramWait: no value given for %s\n", drvInfo);
        return;
    }
    // Both numbers get a value whatever the type, because the subscription passes both to matches
    // on each call.
    epicsInt32 ival = 0;
    double dval = 0.0;
    if (type == asynParamInt32) {
        // Numerically: "5", "5.0" and "0x5" all wait for 5.
        if (!parseInt32(text, &ival)) {
            // Accepts other spellings of a whole number, such as "1e3" for 1000, and refuses
            // "5.5". The range is checked before the cast below, since converting a double that
            // does not fit an int32 is undefined behaviour; NaN fails the floor comparison.
            if (!parseDouble(text, &dval) || dval != std::floor(dval) || dval < INT32_MIN || dval > INT32_MAX) {
                printf("paramWait: \"%s\" is not an int32 value for %s\n", text, drvInfo);
                return;
            }
            ival = static_cast<epicsInt32>(dval);
        }
    } else if (type == asynParamFloat64) {
        if (!parseDouble(text, &dval)) {
            printf("paramWait: \"%s\" is not a float64 value for %s\n", text, drvInfo);
            return;
        }
    } else if (type != asynParamOctet) {
        printf("paramWait: %s is of type %s, which cannot be waited for\n", drvInfo, khost::paramTypeName(type));
        return;
    }
    // Without a timeout argument the wait is 0 seconds: the command compares the value already
    // published and returns at once.
    double timeout = 0.0;
    // parseDouble lets "inf" and "nan" through, and NaN is not less than 0, so the finite test is
    // needed as well.
    if (timeoutText && (!parseDouble(timeoutText, &timeout) || timeout < 0 || !std::isfinite(timeout))) {
        printf("paramWait: \"%s\" is not a timeout in seconds\n", timeoutText);
        return;
    }

    // These locals are shared by reference with the callback below, which may run on another
    // thread. The mutex guards last and done, and the subscription has to end before they go out
    // of scope.
    std::mutex mutex;
    std::condition_variable cv;
    khost::ParamValue last;
    bool done = false;
    // Subscribe before reading the published value, so nothing published in between is missed.
    auto subscription = khost::subscribeParams(driver, [&](int i, int addr, const khost::ParamValue &v) {
        // The subscription delivers every parameter the port publishes, so those with another
        // index or address are dropped here.
        if (i != index || addr != 0)
            return;
        std::lock_guard<std::mutex> guard(mutex);
        last = v;
        // done is only ever set, not cleared, so a match that lasts for a single publication still
        // ends the wait.
        if (matches(v, type, ival, dval, text))
            done = true;
        cv.notify_all();
    });
    {
        khost::ParamValue published;
        // Fetched before the local mutex is taken, so this thread does not hold it while inside
        // the port's code.
        khost::getPublishedParam(driver, index, 0, &published);
        std::unique_lock<std::mutex> lock(mutex);
        // If the callback has already seen a match, its value must not be replaced by the one read
        // here.
        if (!done) {
            last = published;
            done = matches(published, type, ival, dval, text);
        }
        // Waits for a matching publication or the timeout. Beyond about 30 years a wait is as
        // good as forever, and the clock arithmetic stays in range.
        if (timeout > 1e9)
            cv.wait(lock, [&] { return done; });
        else
            cv.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return done; });
    }
    // Ended without holding the mutex, because a callback still under way may need it to finish.
    // It also has to happen before the locals it refers to are destroyed.
    subscription.reset();
    // Taken again for the final read of last and done, which the callback writes under the same
    // mutex.
    std::lock_guard<std::mutex> guard(mutex);
    if (done)
        printf("%s = %s\n", drvInfo, khost::formatParamValue(last).c_str());
    else
        printf("paramWait: timeout, %s = %s\n", drvInfo, khost::formatParamValue(last).c_str());
}

/* paramList PORT */

const iocshArg paramListArg0 = {"port", iocshArgString};
const iocshArg *const paramListArgs[] = {&paramListArg0};
const iocshFuncDef paramListDef = {"paramList", 1, paramListArgs,
                                   "Lists every parameter of the port: index, drvInfo, type and value\n"
                                   "((undefined) when never set), and the status when it is not success.\n"};

void paramListCall(const iocshArgBuf *args)
{
    asynPortDriver *driver = portFor("paramList", args[0].sval);
    if (!driver)
        return;
    // The count is taken once, so a parameter created while the list is being printed appears in
    // the next listing.
    int n = driver->getNumParams();
    for (int addr = 0; addr < driver->maxAddr; ++addr) {
        // Ports with a single address are listed without this heading, which keeps their output to
        // one line per parameter.
        if (driver->maxAddr > 1)
            printf("addr %d:\n", addr);
        for (int i = 0; i < n; ++i) {
            const char *name = "";
            khost::ParamValue value;
            driver->getParamName(i, &name);
            khost::getParamValue(driver, i, addr, &value);
            // An undefined value is still passed to the formatter, which supplies the
            // "(undefined)" text promised in the help.
            printf("%4d  %-28s %-8s %s%s\n", i, name, khost::paramTypeName(value.type),
                   khost::formatParamValue(value).c_str(), statusSuffix(value).c_str());
        }
    }
}

/* portConnect PORT, portDisconnect PORT */

const iocshArg portArg0 = {"port", iocshArgString};
// One argument table serves both commands, as each takes just the port name.
const iocshArg *const portArgs[] = {&portArg0};
const iocshFuncDef portConnectDef = {"portConnect", 1, portArgs,
                                     "Asks the port to connect (the driver's connect, on the port thread with\n"
                                     "the lock held). Prints a line only on failure.\n"};
const iocshFuncDef portDisconnectDef = {"portDisconnect", 1, portArgs,
                                        "Asks the port to disconnect (the driver's disconnect, on the port thread\n"
                                        "with the lock held). Prints a line only on failure.\n"};

void connectCommand(const char *command, const char *port, bool connect)
{
    // Only the check and its message are wanted here; the request below finds the port by name
    // again.
    if (!portFor(command, port))
        return;
    std::string message;
    // Both calls wait for the driver's answer, so status and message can be printed right away.
    asynStatus status = connect ? khost::portConnect(port, &message) : khost::portDisconnect(port, &message);
    if (status != asynSuccess)
        printf("%s %s: %s\n", command, port, khost::describeStatus(status, message).c_str());
}

void portConnectCall(const iocshArgBuf *args) { connectCommand("portConnect", args[0].sval, true); }
void portDisconnectCall(const iocshArgBuf *args) { connectCommand("portDisconnect", args[0].sval, false); }

/* asynReport LEVEL [PORT] */

const iocshArg asynReportArg0 = {"level", iocshArgInt};
const iocshArg asynReportArg1 = {"port", iocshArgString};
const iocshArg *const asynReportArgs[] = {&asynReportArg0, &asynReportArg1};
const iocshFuncDef asynReportDef = {"asynReport", 2, asynReportArgs,
                                    "Reports every port, or only PORT, at detail LEVEL (0 = one line each).\n"};

void asynReportCall(const iocshArgBuf *args)
{
    const char *port = args[1].sval;
    // An empty or omitted name means all ports. A name that was given is checked first, since
    // otherwise a typing error would not get its own message.
    if (port && *port && !findAsynPortDriver(port)) {
        printf("asynReport: no port named %s\n", port);
        return;
    }
    // Flushes earlier output before the report starts, and the report itself once it is done, so
    // that both appear at once even when stdout is buffered.
    fflush(stdout);
    pasynManager->report(stdout, args[0].ival, port);
    fflush(stdout);
}

/* asynSetTraceMask PORT ADDR MASK, asynSetTraceIOMask PORT ADDR MASK */

struct MaskName {
    // Stored without the ASYN_ prefix, because parseMask strips that from the user's word before
    // it compares.
    const char *name;
    int bit;
};

const MaskName traceNames[] = {{"ERROR", ASYN_TRACE_ERROR},   {"DEVICE", ASYN_TRACEIO_DEVICE},
                               {"FILTER", ASYN_TRACEIO_FILTER}, {"DRIVER", ASYN_TRACEIO_DRIVER},
                               {"FLOW", ASYN_TRACE_FLOW},       {"WARNING", ASYN_TRACE_WARNING}};
// NODATA has the value 0: it is accepted as a name but adds nothing to a mask, so "NODATA|HEX" is
// the same as "HEX".
const MaskName traceIONames[] = {{"NODATA", ASYN_TRACEIO_NODATA},
                                 {"ASCII", ASYN_TRACEIO_ASCII},
                                 {"ESCAPE", ASYN_TRACEIO_ESCAPE},
                                 {"HEX", ASYN_TRACEIO_HEX}};
const MaskName traceInfoNames[] = {{"TIME", ASYN_TRACEINFO_TIME},
                                   {"PORT", ASYN_TRACEINFO_PORT},
                                   {"SOURCE", ASYN_TRACEINFO_SOURCE},
                                   {"THREAD", ASYN_TRACEINFO_THREAD}};

// A number (decimal or 0x hex), or names joined by '|' or '+' ("ERROR|FLOW",
// "ASYN_TRACE_ERROR+ASYN_TRACEIO_DRIVER"), as asyn accepts.
template <size_t N>
bool parseMask(const char *text, const MaskName (&names)[N], int *mask)
{
    if (!text || !*text)
        return false;
    epicsInt32 number;
    // A number is taken as it stands, without checking its bits against the table. A negative one
    // falls through to the name search and is refused there, as it matches no name.
    if (parseInt32(text, &number) && number >= 0) {
        *mask = number;
        return true;
    }
    int result = 0;
    std::string all(text);
    size_t start = 0;
    // The comparison includes the end of the text on purpose: after "ERROR|" start equals the
    // size, the last word is empty, and the mask is refused instead of ignoring the trailing
    // separator.
    while (start <= all.size()) {
        size_t end = all.find_first_of("|+", start);
        std::string word = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Blanks around a word are dropped, so "ERROR | FLOW" works when it is quoted as one
        // argument.
        while (!word.empty() && word.front() == ' ')
            word.erase(0, 1);
        while (!word.empty() && word.back() == ' ')
            word.pop_back();
        // At most one prefix is removed, and it is not tied to a table: ASYN_TRACE_DRIVER and
        // ASYN_TRACEIO_DRIVER both end up as DRIVER.
        for (const char *prefix : {"ASYN_TRACEINFO_", "ASYN_TRACEIO_", "ASYN_TRACE_"})
            if (word.compare(0, strlen(prefix), prefix) == 0) {
                word.erase(0, strlen(prefix));
                break;
            }
        bool found = false;
        // The comparison ignores case, so "error" is as good as "ERROR".
        for (const auto &n : names)
            if (strcasecmp(word.c_str(), n.name) == 0) {
                // Bits add up over the words: "ERROR|FLOW" gives 0x1 | 0x10 = 0x11.
                result |= n.bit;
                found = true;
            }
        // One unknown word refuses the whole text, and *mask is left unset; the caller may use it
        // only after a true result.
        if (!found)
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    *mask = result;
    return true;
}

const iocshArg traceArg0 = {"port", iocshArgString};
const iocshArg traceArg1 = {"addr", iocshArgInt};
const iocshArg traceArg2 = {"mask", iocshArgString};
// Shared by the three trace commands. The mask is a string here because names are accepted as well
// as numbers.
const iocshArg *const traceArgs[] = {&traceArg0, &traceArg1, &traceArg2};
const iocshFuncDef asynSetTraceMaskDef = {
    "asynSetTraceMask", 3, traceArgs,
    "Sets the trace mask of PORT (an empty port: the default for asynUsers without a port).\n"
    "MASK: a number, or names joined by '|': ERROR 0x1, DEVICE 0x2, FILTER 0x4, DRIVER 0x8,\n"
    "FLOW 0x10, WARNING 0x20.\n"};
const iocshFuncDef asynSetTraceIOMaskDef = {
    "asynSetTraceIOMask", 3, traceArgs,
    "Sets how PORT's I/O traces show their data. MASK: a number, or names joined by '|':\n"
    "NODATA 0, ASCII 0x1, ESCAPE 0x2, HEX 0x4.\n"};
const iocshFuncDef asynSetTraceInfoMaskDef = {
    "asynSetTraceInfoMask", 3, traceArgs,
    "Sets what PORT's trace lines start with (default TIME). MASK: a number, or names joined\n"
    "by '|': TIME 0x1, PORT 0x2, SOURCE 0x4 (file and line), THREAD 0x8.\n"};

// Selects both the table of names a mask is read with and the setter it is given to.
enum class MaskKind { trace, io, info };

void traceCommand(const char *command, const iocshArgBuf *args, MaskKind kind)
{
    const char *port = args[0].sval, *text = args[2].sval;
    int mask;
    // Each table is an array of a different size, which parseMask takes as a template argument, so
    // the choice is made between three calls instead of with a pointer to a table.
    bool ok = kind == MaskKind::io     ? parseMask(text, traceIONames, &mask)
              : kind == MaskKind::info ? parseMask(text, traceInfoNames, &mask)
                                       : parseMask(text, traceNames, &mask);
    if (!ok) {
        printf("%s: \"%s\" is not a trace%s mask\n", command, text ? text : "",
               kind == MaskKind::io ? " I/O" : kind == MaskKind::info ? " info" : "");
        return;
    }
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    // With an empty port name the asynUser stays unbound, and the setters then act on the default
    // for asynUsers without a port. Otherwise it is bound to the port and the given address.
    if (port && *port && pasynManager->connectDevice(user, port, args[1].ival) != asynSuccess) {
        printf("%s: no port named %s\n", command, port);
        // The asynUser belongs to this function, so it is released on this early return as well as
        // at the end.
        pasynManager->freeAsynUser(user);
        return;
    }
    if (kind == MaskKind::io)
        pasynTrace->setTraceIOMask(user, mask);
    else if (kind == MaskKind::info)
        pasynTrace->setTraceInfoMask(user, mask);
    else
        pasynTrace->setTraceMask(user, mask);
    pasynManager->freeAsynUser(user);
}

void asynSetTraceMaskCall(const iocshArgBuf *args) { traceCommand("asynSetTraceMask", args, MaskKind::trace); }
void asynSetTraceIOMaskCall(const iocshArgBuf *args) { traceCommand("asynSetTraceIOMask", args, MaskKind::io); }
void asynSetTraceInfoMaskCall(const iocshArgBuf *args)
{
    traceCommand("asynSetTraceInfoMask", args, MaskKind::info);
}

void asynShellRegister()
{
    // Pairs each definition with its function. The definitions and argument tables have static
    // storage, so the pointers handed over stay valid for the life of the program.
    iocshRegister(&paramSetDef, paramSetCall);
    iocshRegister(&paramGetDef, paramGetCall);
    iocshRegister(&paramWaitDef, paramWaitCall);
    iocshRegister(&paramListDef, paramListCall);
    iocshRegister(&portConnectDef, portConnectCall);
    iocshRegister(&portDisconnectDef, portDisconnectCall);
    iocshRegister(&asynReportDef, asynReportCall);
    iocshRegister(&asynSetTraceMaskDef, asynSetTraceMaskCall);
    iocshRegister(&asynSetTraceIOMaskDef, asynSetTraceIOMaskCall);
    iocshRegister(&asynSetTraceInfoMaskDef, asynSetTraceInfoMaskCall);
}

} // namespace

// Exports the function as an EPICS registrar, so that a registrar entry in a database definition
// can have it called when the IOC starts.
epicsExportRegistrar(asynShellRegister);
