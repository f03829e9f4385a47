// In-process client requests, queued to the port like an EPICS record's.
#include "khostPort.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "asynPortDriver.h"
#include "portImpl.h"

namespace khost {
namespace {

// Frees the asynUser on every way out of the functions below. unique_ptr does not call it for a
// null pointer.
struct UserDeleter {
    void operator()(asynUser *u) const { pasynManager->freeAsynUser(u); }
};
using UserPtr = std::unique_ptr<asynUser, UserDeleter>;

// Finds drvInfo as asyn does when a record connects: through the driver's drvUserCreate (which
// may create the parameter), on this thread with the port lock held, not queued; a name already
// resolved for a client is taken from the port's table. Lock order: the caller holds no lock
// further down docs/threads.md's list than the port lock.
asynStatus resolve(asynPortDriver *driver, asynUser *user, const char *port, const char *drvInfo,
                   std::string *message)
{
    PortImpl *impl = driver->portImpl();
    {
        // Held for the lookup alone and released before the port lock is taken, so the two are not
        // nested here.
        std::lock_guard<std::mutex> guard(impl->resolvedMutex);
        auto found = impl->resolved.find(drvInfo);
        // The key is drvInfo alone, without the address. A hit sets just the reason and skips
        // drvUserCreate, so nothing else a driver might store in the user is set on this path.
        if (found != impl->resolved.end()) {
            user->reason = found->second;
            return asynSuccess;
        }
    }
    // Emptied so that text found after a failure comes from this drvUserCreate call and not from
    // an earlier step.
    user->errorMessage[0] = '\0';
    const char *typeName = nullptr;
    size_t size = 0;
    driver->lock();
    asynStatus status = driver->drvUserCreate(user, drvInfo, &typeName, &size);
    driver->unlock();
    if (status == asynSuccess) {
        std::lock_guard<std::mutex> guard(impl->resolvedMutex);
        // If another thread resolved the same name in the meantime, emplace keeps the entry
        // already there. Failures are not stored, so a later call asks the driver again.
        impl->resolved.emplace(drvInfo, user->reason);
        return asynSuccess;
    }
    if (message) {
        *message = std::string("port ") + port + " has no parameter " + drvInfo;
        std::string reason = user->errorMessage;
        // The driver's text is added only when it says more than the standard unknown-name
        // message, which would repeat what is already there.
        if (!reason.empty() && reason != unknownDrvInfoMessage(port, drvInfo))
            *message += ": " + reason;
    }
    // Whatever status the driver gave, callers see asynError; the detail survives only in the
    // message.
    return asynError;
}

// The port for a client call; null with the message set when there is none.
asynPortDriver *portNamed(const char *port, std::string *message)
{
    asynPortDriver *driver = findPort(port);
    if (!driver && message)
        *message = std::string("no port named ") + (port ? port : "(null)");
    return driver;
}

// Resolves port and drvInfo, runs work on the port as a request and reports the outcome. A port
// without every interface bit of needInterfaces is refused before drvInfo is resolved.
asynStatus request(const char *port, int addr, const char *drvInfo, bool isConnect,
                   std::function<asynStatus(asynPortDriver *, asynUser *)> work, std::string *message,
                   int needInterfaces = 0, const char *interfaceName = nullptr)
{
    // Cleared first, so that an empty message after success is not confused with text left from an
    // earlier call.
    if (message)
        message->clear();
    asynPortDriver *driver = portNamed(port, message);
    if (!driver)
        return asynError;
    // All the needed bits must be present, not just one of them. The default of 0 lets any port
    // through. A caller that asks for bits must also pass interfaceName, which goes into the
    // message.
    if ((driver->portImpl()->interfaceMask & needInterfaces) != needInterfaces) {
        if (message)
            *message = std::string("port ") + port + " has no " + interfaceName + " interface";
        return asynError;
    }
    UserPtr user(pasynManager->createAsynUser(nullptr, nullptr));
    if (!user || pasynManager->connectDevice(user.get(), port, addr) != asynSuccess) {
        if (message)
            *message = std::string("cannot connect to port ") + port;
        return asynError;
    }
    user->errorMessage[0] = '\0';
    // A null drvInfo means the request concerns the port itself, as for connect and disconnect. An
    // empty string is still resolved like any other name.
    if (drvInfo) {
        if (resolve(driver, user.get(), port, drvInfo, message) != asynSuccess)
            return asynError;
        // A successful resolve may leave text behind; clearing it means a failure reported below
        // carries only what the work wrote.
        user->errorMessage[0] = '\0';
    }
    auto req = std::make_shared<Request>();
    req->isConnect = isConnect;
    // A plain pointer: ownership stays with `user` in this function. The work, the message copy
    // below and the output pointers captured by the read functions all depend on runRequest not
    // returning while the work can still run.
    req->user = user.get();
    req->work = [driver, work](asynUser *u) { return work(driver, u); };
    asynStatus status = driver->portImpl()->runRequest(req);
    // Replaced only on failure, with whatever the driver left in the user; that may be an empty
    // string.
    if (message && status != asynSuccess)
        *message = user->errorMessage;
    return status;
}

} // namespace

// A null drvInfo is turned into "" here and in the other reads and writes, because request would
// take null as "no parameter" and leave the reason unresolved.
asynStatus portWriteInt32(const char *port, int addr, const char *drvInfo, epicsInt32 value, std::string *message)
{
    return request(port, addr, drvInfo ? drvInfo : "", false,
                   [value](asynPortDriver *d, asynUser *u) { return d->writeInt32(u, value); }, message);
}

asynStatus portWriteFloat64(const char *port, int addr, const char *drvInfo, epicsFloat64 value,
                            std::string *message)
{
    return request(port, addr, drvInfo ? drvInfo : "", false,
                   [value](asynPortDriver *d, asynUser *u) { return d->writeFloat64(u, value); }, message);
}

asynStatus portWriteOctet(const char *port, int addr, const char *drvInfo, const char *value, std::string *message)
{
    // The request owns a copy of the text. Null is written as an empty string, so writeOctet gets
    // a length of 1, while "abc" gives 4.
    std::string text = value ? value : "";
    return request(port, addr, drvInfo ? drvInfo : "", false,
                   [text](asynPortDriver *d, asynUser *u) {
                       size_t nActual = 0;
                       // maxChars includes the terminator, as an EPICS stringout passes it.
                       return d->writeOctet(u, text.c_str(), text.size() + 1, &nActual);
                   },
                   message);
}

// The forms without an address use address 0.
asynStatus portWriteInt32(const char *port, const char *drvInfo, epicsInt32 value, std::string *message)
{
    return portWriteInt32(port, 0, drvInfo, value, message);
}

asynStatus portWriteFloat64(const char *port, const char *drvInfo, epicsFloat64 value, std::string *message)
{
    return portWriteFloat64(port, 0, drvInfo, value, message);
}

asynStatus portWriteOctet(const char *port, const char *drvInfo, const char *value, std::string *message)
{
    return portWriteOctet(port, 0, drvInfo, value, message);
}

// The driver's readInt32 writes straight through value while the request runs. What value holds
// after a failure is up to the driver.
asynStatus portReadInt32(const char *port, const char *drvInfo, epicsInt32 *value, std::string *message)
{
    return request(port, 0, drvInfo ? drvInfo : "", false,
                   [value](asynPortDriver *d, asynUser *u) { return d->readInt32(u, value); }, message);
}

asynStatus portReadFloat64(const char *port, const char *drvInfo, epicsFloat64 *value, std::string *message)
{
    return request(port, 0, drvInfo ? drvInfo : "", false,
                   [value](asynPortDriver *d, asynUser *u) { return d->readFloat64(u, value); }, message);
}

asynStatus portReadOctet(const char *port, const char *drvInfo, std::string *value, std::string *message)
{
    return request(port, 0, drvInfo ? drvInfo : "", false,
                   [value](asynPortDriver *d, asynUser *u) {
                       // Bounds one read at 4096 bytes. The string is built from the count and not
                       // from a terminator, so embedded nulls are kept.
                       char buf[4096];
                       size_t nActual = 0;
                       int eom = 0;
                       asynStatus status = d->readOctet(u, buf, sizeof buf, &nActual, &eom);
                       // On failure the caller's string keeps its old content. A null value is
                       // allowed and still performs the read.
                       if (status == asynSuccess && value)
                           value->assign(buf, nActual);
                       return status;
                   },
                   message);
}

asynStatus portReadEnum(const char *port, const char *drvInfo, std::vector<std::string> *strings,
                        std::vector<int> *values, std::vector<int> *severities, std::string *message,
                        size_t maxEntries)
{
    // Each output is optional. They are emptied before any check, so every failure path leaves
    // them empty and not holding an older result.
    for (auto *v : {values, severities})
        if (v)
            v->clear();
    if (strings)
        strings->clear();
    if (maxEntries == 0) {
        if (message)
            *message = "portReadEnum: room for no entries";
        return asynError;
    }
    return request(
        port, 0, drvInfo ? drvInfo : "", false,
        [=](asynPortDriver *d, asynUser *u) {
            // Null at the start, so that entries the driver does not fill can be told apart below
            // and passed to free without harm.
            std::vector<char *> texts(maxEntries, nullptr);
            std::vector<int> vals(maxEntries, 0), sevs(maxEntries, 0);
            size_t nIn = 0;
            asynStatus status = d->readEnum(u, texts.data(), vals.data(), sevs.data(), maxEntries, &nIn);
            // The count comes from the driver; limiting it keeps the loop inside the three arrays.
            if (nIn > maxEntries)
                nIn = maxEntries;
            if (status == asynSuccess)
                for (size_t i = 0; i < nIn; ++i) {
                    // The outputs grow in step, so the same index in each describes one entry. A
                    // null text becomes "" to keep them aligned.
                    if (strings)
                        strings->push_back(texts[i] ? texts[i] : "");
                    if (values)
                        values->push_back(vals[i]);
                    if (severities)
                        severities->push_back(sevs[i]);
                }
            // The driver hands over strings allocated with malloc, and this function owns them.
            // The whole array is walked, not just nIn entries, and after a failure too, so that
            // texts set before an error are released as well.
            for (char *text : texts)
                free(text);
            return status;
        },
        message, asynEnumMask, "asynEnum");
}

// Resolves on the calling thread without queueing a request, using address 0. As it goes through
// resolve, a lookup can make the driver create the parameter, and it takes the port lock when the
// name is not yet in the table.
asynStatus portFindParam(const char *port, const char *drvInfo, int *index, std::string *message)
{
    if (message)
        message->clear();
    asynPortDriver *driver = portNamed(port, message);
    if (!driver)
        return asynError;
    UserPtr user(pasynManager->createAsynUser(nullptr, nullptr));
    if (!user || pasynManager->connectDevice(user.get(), port, 0) != asynSuccess) {
        if (message)
            *message = std::string("cannot connect to port ") + port;
        return asynError;
    }
    asynStatus status = resolve(driver, user.get(), port, drvInfo ? drvInfo : "", message);
    // index is written only on success, so the caller's value survives a failed lookup.
    if (status == asynSuccess && index)
        *index = user->reason;
    return status;
}

// No drvInfo is passed, so nothing is resolved, and the request is marked as a connect.
asynStatus portConnect(const char *port, std::string *message)
{
    return request(port, 0, nullptr, true, [](asynPortDriver *d, asynUser *u) { return d->connect(u); }, message);
}

asynStatus portDisconnect(const char *port, std::string *message)
{
    // Queued like a connect (asyn's connect priority), so it is served while disconnected.
    return request(port, 0, nullptr, true, [](asynPortDriver *d, asynUser *u) { return d->disconnect(u); },
                   message);
}

// Returns -1 when there is no such port, which keeps that apart from a port with 0 requests
// waiting.
int portPendingRequests(const char *port)
{
    asynPortDriver *driver = findPort(port);
    return driver ? driver->portImpl()->pendingRequests() : -1;
}

int portIsConnected(const char *port)
{
    asynPortDriver *driver = findPort(port);
    // -1 covers both an unknown port and one without a record. Test for 1 explicitly, since -1
    // also counts as true.
    if (!driver || !driver->portImpl()->record)
        return -1;
    return driver->portImpl()->record->connected ? 1 : 0;
}

const char *statusName(asynStatus status)
{
    // Switching on the int lets the asynParam codes stand beside the basic asyn statuses even
    // where they are not enumerators of asynStatus.
    switch (static_cast<int>(status)) {
    case asynSuccess: return "success";
    case asynTimeout: return "timeout";
    case asynOverflow: return "overflow";
    case asynError: return "error";
    case asynDisconnected: return "disconnected";
    case asynDisabled: return "disabled";
    case asynParamAlreadyExists: return "param already exists";
    case asynParamNotFound: return "param not found";
    case asynParamWrongType: return "param wrong type";
    case asynParamBadIndex: return "param bad index";
    case asynParamUndefined: return "param undefined";
    }
    return "unknown";
}

// Builds one line for display: status asynTimeout with the message "no reply\r\n" gives "status 1
// (timeout: no reply)".
std::string describeStatus(asynStatus status, const std::string &message)
{
    std::string text = "status " + std::to_string(static_cast<int>(status)) + " (" + statusName(status);
    // Only line ends at the tail are cut; those inside the message stay. An empty message, or one
    // made of nothing but line ends, gives npos, and the colon is left out too.
    size_t end = message.find_last_not_of("\r\n");
    if (end != std::string::npos)
        text += ": " + message.substr(0, end + 1);
    return text + ")";
}

} // namespace khost
