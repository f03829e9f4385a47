// Port registry and the asynManager entries.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "asynDriver.h"
#include "asynPortDriver.h"
#include "portImpl.h"

namespace khost {
namespace {

// Deliberately never destroyed: asynUsers and exit hooks may reach the registry after
// static destructors would have run.
struct Registry {
    std::mutex mutex; // leaf
    // Holds just the record currently registered under each name; unregisterPort() takes it out
    // again.
    std::map<std::string, asynPortRecord *> byName;
    // Records stay here after their port is gone, with a null driver, which is why allPorts()
    // tests for it.
    std::vector<asynPortRecord *> order; // creation order, for reports
};

// The registry is made on first use, and C++ makes that initialisation thread-safe, so ports may
// register even while other static objects are still being constructed.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

} // namespace

// One shared record, made on first use and never deleted. It is not entered in the registry, so no
// lookup by name can return it.
asynPortRecord *defaultTraceRecord()
{
    static asynPortRecord *r = new asynPortRecord;
    return r;
}

// Returns null if the name is empty or in use, and puts the reason in error when the caller passed
// one. Check and insertion happen under one lock, so two threads cannot both get the same name.
asynPortRecord *registerPort(const std::string &name, asynPortDriver *driver, int flags, std::string *error)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (name.empty()) {
        if (error)
            *error = "empty port name";
        return nullptr;
    }
    auto it = r.byName.find(name);
    if (it != r.byName.end() && it->second->driver) {
        if (error)
            *error = "port " + name + " already exists";
        return nullptr;
    }
    // Each registration gets a fresh record. An asynUser bound to an earlier port of the same name
    // keeps pointing to the old record and does not silently move to the new port.
    asynPortRecord *rec = new asynPortRecord;
    rec->name = name;
    rec->multiDevice = (flags & ASYN_MULTIDEVICE) != 0;
    rec->canBlock = (flags & ASYN_CANBLOCK) != 0;
    rec->driver = driver;
    r.byName[name] = rec;
    r.order.push_back(rec);
    return rec;
}

// The record is emptied but not deleted, because asynUsers may still hold it and read its name and
// connected flag.
void unregisterPort(asynPortRecord *record)
{
    if (!record)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    record->driver = nullptr;
    record->connected = false;
    auto it = r.byName.find(record->name);
    // Compares the record and not just the name, so that a newer port registered under this name
    // is not removed by mistake.
    if (it != r.byName.end() && it->second == record)
        r.byName.erase(it);
}

// The lock covers the lookup only, so the caller must make sure the driver lives as long as the
// pointer is used.
asynPortDriver *findPort(const char *name)
{
    if (!name)
        return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second->driver;
}

// Returns a copy in creation order, so callers can call into the drivers without holding the
// registry mutex, which has to stay a leaf.
std::vector<asynPortDriver *> allPorts()
{
    std::vector<asynPortDriver *> ports;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (asynPortRecord *rec : r.order)
        if (rec->driver)
            ports.push_back(rec->driver);
    return ports;
}

// Does nothing without a user or buffer, so callers can report errors without checking first.
// Longer text is cut to fit: a 256-byte buffer keeps 255 characters and the terminator.
void setErrorMessage(asynUser *pasynUser, const char *format, ...)
{
    if (!pasynUser || !pasynUser->errorMessage || pasynUser->errorMessageSize <= 0)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, format, args);
    va_end(args);
}

} // namespace khost

using khost::setErrorMessage;

asynPortDriver *findAsynPortDriver(const char *portName)
{
    return khost::findPort(portName);
}

namespace {

constexpr int kErrorMessageSize = 256;

// A heap asynUser and its message buffer in one block.
struct OwnedUser {
    // Has to stay first: createAsynUser() hands out this member's address and freeAsynUser() casts
    // it back to the whole block.
    asynUser user;
    char message[kErrorMessageSize];
};

// The port the asynUser is bound to; null, with a message, when it is bound to none.
asynPortRecord *boundRecord(asynUser *pasynUser, const char *prefix)
{
    // A record remains after its port is unregistered, so success here means the asynUser was
    // bound, not that the driver still exists.
    if (!pasynUser || !pasynUser->portRecord) {
        setErrorMessage(pasynUser, "%snot connected to a port", prefix);
        return nullptr;
    }
    return pasynUser->portRecord;
}

// The registered port of that name; null, with a message, when there is none.
asynPortRecord *namedRecord(asynUser *pasynUser, const char *portName)
{
    asynPortDriver *driver = khost::findPort(portName);
    if (!driver || !driver->portImpl()->record) {
        // The substitute text is needed because passing a null pointer for %s is undefined.
        setErrorMessage(pasynUser, "port %s not found", portName ? portName : "(null)");
        return nullptr;
    }
    return driver->portImpl()->record;
}

// The manager's lines about a port, then the driver's own report, as asynReport prints them.
void reportPort(FILE *fp, int details, asynPortDriver *driver)
{
    khost::PortImpl *impl = driver->portImpl();
    asynPortRecord *rec = impl->record;
    // Read once, so both lines below agree even if a driver changes the flag meanwhile. A driver
    // without a record is reported as not connected.
    bool connected = rec && rec->connected;
    fprintf(fp, "%s multiDevice:%s canBlock:%s autoConnect:%s\n", driver->portName,
            rec && rec->multiDevice ? "Yes" : "No", impl->canBlock ? "Yes" : "No", impl->autoConnect ? "Yes" : "No");
    // A disconnected port gets this line at level 0 too, so that its state shows up in the
    // shortest report.
    if (details >= 1 || !connected)
        fprintf(fp, "    enabled:Yes connected:%s numberConnects %lu\n", connected ? "Yes" : "No",
                rec ? rec->numberConnects.load() : 0ul);
    if (details >= 1) {
        fprintf(fp, "    nDevices 0 nQueued %d blocked:No\n", impl->pendingRequests());
        fprintf(fp, "    traceMask:0x%x traceIOMask:0x%x traceInfoMask:0x%x\n",
                pasynTrace->getTraceMask(driver->pasynUserSelf), pasynTrace->getTraceIOMask(driver->pasynUserSelf),
                pasynTrace->getTraceInfoMask(driver->pasynUserSelf));
    }
    driver->report(fp, details);
}

// A null or empty name reports every registered port. An unknown name is answered with a line in
// the output, as there is no status to return.
void managerReport(FILE *fp, int details, const char *portName)
{
    if (!fp)
        fp = stdout;
    if (portName && *portName) {
        asynPortDriver *driver = khost::findPort(portName);
        if (!driver) {
            fprintf(fp, "asynReport: no port named %s\n", portName);
            return;
        }
        reportPort(fp, details, driver);
        return;
    }
    // Loops over a copy of the port list, so no registry lock is held while the drivers print.
    for (asynPortDriver *driver : khost::allPorts())
        reportPort(fp, details, driver);
}

asynUser *createAsynUser(userCallback, userCallback)
{
    // The parentheses clear the block, so the new asynUser is bound to no port until
    // connectDevice() is called. With nothrow, lack of memory gives null here and not an
    // exception.
    OwnedUser *owned = new (std::nothrow) OwnedUser();
    if (!owned)
        return nullptr;
    owned->user.errorMessage = owned->message;
    owned->user.errorMessageSize = kErrorMessageSize;
    owned->user.timeout = 1.0;
    return &owned->user;
}

// Accepts only pointers from createAsynUser(). The message buffer lies in the same block, so
// errorMessage must not be read afterwards.
asynStatus freeAsynUser(asynUser *pasynUser)
{
    if (!pasynUser)
        return asynError;
    // asynUser is the first member of OwnedUser.
    delete reinterpret_cast<OwnedUser *>(pasynUser);
    return asynSuccess;
}

// Binds the asynUser to the record registered under the name at this moment; the port's own
// connected flag is not touched. If the lookup fails, an earlier binding stays as it was.
asynStatus connectDevice(asynUser *pasynUser, const char *portName, int addr)
{
    if (!pasynUser)
        return asynError;
    asynPortRecord *rec = namedRecord(pasynUser, portName);
    if (!rec)
        return asynError;
    pasynUser->portRecord = rec;
    pasynUser->addr = addr;
    return asynSuccess;
}

// Undoes the binding only. The port stays connected for others, and calling this on an unbound
// asynUser succeeds.
asynStatus disconnectUser(asynUser *pasynUser)
{
    if (!pasynUser)
        return asynError;
    pasynUser->portRecord = nullptr;
    pasynUser->addr = 0;
    return asynSuccess;
}

asynStatus getPortName(asynUser *pasynUser, const char **pportName)
{
    asynPortRecord *rec = boundRecord(pasynUser, "");
    if (!rec)
        return asynError;
    // The text belongs to the record, which is not deleted with the port, so the pointer stays
    // good after the port is unregistered.
    if (pportName)
        *pportName = rec->name.c_str();
    return asynSuccess;
}

asynStatus getAddr(asynUser *pasynUser, int *addr)
{
    asynPortRecord *rec = boundRecord(pasynUser, "");
    if (!rec)
        return asynError;
    if (addr)
        *addr = rec->multiDevice ? pasynUser->addr : -1;
    return asynSuccess;
}

asynStatus isConnected(asynUser *pasynUser, int *yesNo)
{
    asynPortRecord *rec = boundRecord(pasynUser, "");
    if (!rec)
        return asynError;
    if (yesNo)
        *yesNo = rec->connected ? 1 : 0;
    return asynSuccess;
}

// Finds the port by name, so the asynUser need not be bound; it serves only to carry the error
// message.
asynStatus isMultiDevice(asynUser *pasynUser, const char *portName, int *yesNo)
{
    asynPortRecord *rec = namedRecord(pasynUser, portName);
    if (!rec)
        return asynError;
    if (yesNo)
        *yesNo = rec->multiDevice ? 1 : 0;
    return asynSuccess;
}

asynStatus canBlock(asynUser *pasynUser, int *yesNo)
{
    asynPortRecord *rec = boundRecord(pasynUser, "");
    if (!rec)
        return asynError;
    if (yesNo)
        *yesNo = rec->canBlock ? 1 : 0;
    return asynSuccess;
}

// The connected flag is atomic: the port thread reads it to refuse requests while drivers
// change it from their own threads (link events) with the port lock held.
asynStatus exceptionConnect(asynUser *pasynUser)
{
    asynPortRecord *rec = boundRecord(pasynUser, "exceptionConnect: ");
    if (!rec)
        return asynError;
    bool expected = false;
    // Test and change are one atomic step, so when two threads report the same link only one
    // succeeds and the connection is counted once. Starting unconnected, connect, connect,
    // disconnect, connect fails on the second call and leaves numberConnects raised by 2.
    if (!rec->connected.compare_exchange_strong(expected, true)) {
        setErrorMessage(pasynUser, "exceptionConnect: port %s already connected", rec->name.c_str());
        return asynError;
    }
    rec->numberConnects++;
    return asynSuccess;
}

asynStatus exceptionDisconnect(asynUser *pasynUser)
{
    asynPortRecord *rec = boundRecord(pasynUser, "exceptionDisconnect: ");
    if (!rec)
        return asynError;
    bool expected = true;
    // The reverse exchange: it succeeds only on the change from connected to not connected.
    // numberConnects is left alone, since it counts connections made.
    if (!rec->connected.compare_exchange_strong(expected, false)) {
        setErrorMessage(pasynUser, "exceptionDisconnect: port %s not connected", rec->name.c_str());
        return asynError;
    }
    return asynSuccess;
}

// Filled by position, so the order must match the fields of asynManager. Entries with the same
// signature, such as isConnected and canBlock, could be swapped without the compiler noticing.
asynManager manager = {
    managerReport, createAsynUser, freeAsynUser, connectDevice, disconnectUser, getPortName, getAddr,
    isConnected,   isMultiDevice,  canBlock,     exceptionConnect, exceptionDisconnect,
};

} // namespace

extern "C" {
// The table itself is local to this file, so other code reaches these functions through this
// pointer, whose C linkage keeps its name unmangled.
asynManager *pasynManager = &manager;
}
