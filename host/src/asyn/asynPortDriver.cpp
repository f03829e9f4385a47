// asynPortDriver: registration, port lock, parameter library entries, client entries, report.
#include "asynPortDriver.h"

#include <cstdio>
#include <cstring>

#include "portImpl.h"

using khost::ParamValue;

namespace {

// Implements the base class of an asyn port: it registers the port by name, keeps parameter values
// per address in a library, and answers client reads and writes from that library. A client first
// turns a name into an index through drvUserCreate; its later calls carry that index in
// pasynUser->reason and go through paramEntry, which resolves the address and then runs the
// matching get or set. The set functions store a value without publishing it: subscribers get it
// when callParamCallbacks collects a list's changes and publishes them, which the write entries
// here do on their own and driver code has to ask for. Overloads without a list work on list 0.
const char *statusText(asynStatus status)
{
    // The short texts end up in trace lines and in the client's error message. Any status not
    // listed, asynError for one, reads as plain "error".
    switch (status) {
    case asynParamBadIndex: return "bad index";
    case asynParamWrongType: return "wrong type";
    case asynParamUndefined: return "undefined";
    case asynParamNotFound: return "not found";
    default: return "error";
    }
}

// As asyn's own report names the types.
const char *asynTypeName(asynParamType type)
{
    // asynParamNotDefined lands in the default, so a report line still has a type to print when
    // the library gave none.
    switch (type) {
    case asynParamInt32: return "asynInt32";
    case asynParamInt64: return "asynInt64";
    case asynParamUInt32Digital: return "asynUInt32Digital";
    case asynParamFloat64: return "asynFloat64";
    case asynParamOctet: return "asynOctet";
    case asynParamInt8Array: return "asynInt8Array";
    case asynParamInt16Array: return "asynInt16Array";
    case asynParamInt32Array: return "asynInt32Array";
    case asynParamInt64Array: return "asynInt64Array";
    case asynParamFloat32Array: return "asynFloat32Array";
    case asynParamFloat64Array: return "asynFloat64Array";
    case asynParamGenericPointer: return "asynGenericPointer";
    default: return "asynParamNotDefined";
    }
}

} // namespace

// A failed registration does not throw: the reason is printed, impl_->record stays null and the
// object lives on without a registry entry. A maxAddr_ of 0 or less becomes 1, so address 0 is
// valid on any port, and a null name is kept as an empty string.
asynPortDriver::asynPortDriver(const char *portName_, int maxAddr_, int interfaceMask, int interruptMask,
                               int asynFlags, int autoConnect, int priority, int stackSize)
    : portName(nullptr), maxAddr(maxAddr_ > 0 ? maxAddr_ : 1), pasynUserSelf(nullptr),
      portNameStorage_(portName_ ? portName_ : "")
{
    // Points into the object's own copy of the name, so the caller's string may go away after
    // construction. The pointer holds as long as portNameStorage_ is not modified.
    portName = &portNameStorage_[0];
    // impl_ and its two masks are filled in before registerPort, because registration is what lets
    // clients find the port by name.
    impl_.reset(new khost::PortImpl(this, maxAddr, asynFlags, autoConnect, priority, stackSize));
    impl_->interfaceMask = interfaceMask;
    impl_->interruptMask = interruptMask;
    std::string error;
    impl_->record = khost::registerPort(portNameStorage_, this, asynFlags, &error);
    if (!impl_->record)
        printf("asynPortDriver: cannot create port \"%s\": %s\n", portName, error.c_str());
    // The port's own asynUser, used for traces and as the fallback in connect and disconnect. It
    // is bound by hand to the record just obtained, which is null after a failed registration.
    pasynUserSelf = pasynManager->createAsynUser(nullptr, nullptr);
    pasynUserSelf->portRecord = impl_->record;
    pasynUserSelf->userPvt = this;
}

// Clients find the port by name, so it leaves the registry before the thread stops.
asynPortDriver::~asynPortDriver()
{
    khost::unregisterPort(impl_->record);
    impl_->stop();
    {
        // The three subscriber lists are guarded by their own mutex, not by the port lock, and are
        // emptied together once the port thread has been stopped.
        std::lock_guard<std::mutex> guard(impl_->subscribers->mutex);
        impl_->subscribers->params.clear();
        impl_->subscribers->pointers.clear();
        impl_->subscribers->enums.clear();
    }
    // Freed after the thread has stopped, since parameter errors are traced through this asynUser
    // and a late driver call could still need it.
    pasynManager->freeAsynUser(pasynUserSelf);
    pasynUserSelf = nullptr;
}

// Waits until the port lock is free; the status is asynSuccess in every case, so it carries no
// information. Pair it with unlock whenever several reads must agree with each other, as paramGet
// does for a value and its enumeration name.
asynStatus asynPortDriver::lock()
{
    impl_->portLock.lock();
    return asynSuccess;
}

asynStatus asynPortDriver::unlock()
{
    impl_->portLock.unlock();
    return asynSuccess;
}

// Turns the asynUser's address into a parameter list number. Only a multi-device port looks at
// addr; on others the answer is 0 whatever the client asked for. With maxAddr 4 on a multi-device
// port, -1 gives 0, 3 gives 3, and 4 fails with "invalid address 4, max=3".
asynStatus asynPortDriver::getAddress(asynUser *pasynUser, int *address)
{
    int addr = 0;
    // A null asynUser or a port without a registry record also means address 0, which passes the
    // range check because maxAddr is at least 1.
    if (pasynUser && impl_->record && impl_->record->multiDevice)
        addr = pasynUser->addr < 0 ? 0 : pasynUser->addr;
    if (addr >= maxAddr) {
        khost::setErrorMessage(pasynUser, "%s: invalid address %d, max=%d", portName, addr, maxAddr - 1);
        return asynError;
    }
    // A null address pointer is allowed and turns the call into a mere range check.
    if (address)
        *address = addr;
    return asynSuccess;
}

namespace {

// status, traced first when the parameter or its type was wrong.
asynStatus reportParamError(asynPortDriver *port, asynStatus status, const char *function, int list, int index)
{
    // A bad index or a wrong type points to a mistake in the calling code, so these two are
    // traced. asynParamUndefined passes quietly, because reading a parameter that has no value yet
    // is ordinary. The status comes back unchanged, which lets the wrappers below return this call
    // directly.
    if (status == asynParamBadIndex || status == asynParamWrongType)
        asynPrint(port->pasynUserSelf, ASYN_TRACE_ERROR,
                  "asynPortDriver:%s: port=%s error for parameter %d in list %d, %s\n", function,
                  port->portName, index, list, statusText(status));
    return status;
}

// A client entry on the parameter pasynUser->reason: resolves the address, runs access(addr),
// publishes the address's changes after a write, and gives a failure to the asynUser.
template <typename Access>
asynStatus paramEntry(asynPortDriver *port, asynUser *pasynUser, const char *entry, bool write, Access access)
{
    int addr;
    // On a bad address the entry ends here: getAddress has already set the message, and neither
    // the access nor the callbacks run.
    asynStatus status = port->getAddress(pasynUser, &addr);
    if (status != asynSuccess)
        return status;
    status = access(addr);
    // Changes are published even when the access failed, so values set earlier for this address
    // still go out. The result of the callbacks is dropped; the client gets the status of its own
    // access.
    if (write)
        port->callParamCallbacks(addr, addr);
    // The text names the entry, the port and the index, for instance "readInt32: port=P1,
    // parameter 5: undefined".
    if (status != asynSuccess)
        khost::setErrorMessage(pasynUser, "%s: port=%s, parameter %d: %s", entry, port->portName,
                               pasynUser->reason, statusText(status));
    return status;
}

} // namespace

/* Client entries */

asynStatus asynPortDriver::readInt32(asynUser *pasynUser, epicsInt32 *value)
{
    // Capturing by reference works because paramEntry runs the lambda before it returns, while
    // value and pasynUser are still in scope.
    return paramEntry(this, pasynUser, "readInt32", false,
                      [&](int addr) { return getIntegerParam(addr, pasynUser->reason, value); });
}

asynStatus asynPortDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    // The base behaviour of a write is to store the value and publish it. A driver that has to act
    // on the value overrides this entry and then does its own storing and publishing, or calls
    // back to this one.
    return paramEntry(this, pasynUser, "writeInt32", true,
                      [&](int addr) { return setIntegerParam(addr, pasynUser->reason, value); });
}

asynStatus asynPortDriver::readFloat64(asynUser *pasynUser, epicsFloat64 *value)
{
    // A parameter without a value gives asynParamUndefined here, so a client must check the status
    // before it uses *value.
    return paramEntry(this, pasynUser, "readFloat64", false,
                      [&](int addr) { return getDoubleParam(addr, pasynUser->reason, value); });
}

asynStatus asynPortDriver::writeFloat64(asynUser *pasynUser, epicsFloat64 value)
{
    // Needs a parameter created as float64: the library's type error is traced by setDoubleParam
    // and then also given to the client by paramEntry.
    return paramEntry(this, pasynUser, "writeFloat64", true,
                      [&](int addr) { return setDoubleParam(addr, pasynUser->reason, value); });
}

asynStatus asynPortDriver::readOctet(asynUser *pasynUser, char *value, size_t maxChars, size_t *nActual,
                                     int *eomReason)
{
    return paramEntry(this, pasynUser, "readOctet", false, [&](int addr) {
        std::string text;
        // Reads the library directly instead of calling getStringParam, so a trace names readOctet
        // as the failing function; that is why the error is reported here by hand.
        asynStatus status = impl_->params.getString(addr, pasynUser->reason, &text);
        if (status != asynSuccess) {
            reportParamError(this, status, "readOctet", addr, pasynUser->reason);
            return status;
        }
        size_t n = 0;
        // The test on maxChars comes first because maxChars - 1 would wrap round to a huge size
        // for 0. With no buffer the read still succeeds and reports 0 characters.
        if (value && maxChars > 0) {
            // One place is kept for the terminator: "hello!" read with maxChars 5 gives "hell" and
            // a count of 4. Truncation is not an error, so a client sees asynSuccess in that case
            // too.
            n = text.size() < maxChars - 1 ? text.size() : maxChars - 1;
            memcpy(value, text.data(), n);
            value[n] = '\0';
        }
        if (nActual)
            *nActual = n;
        // Set on success even when the text was cut to fit, so this flag does not tell a client
        // whether it received the whole string.
        if (eomReason)
            *eomReason = 0x0004; // end of message
        return asynSuccess;
    });
}

asynStatus asynPortDriver::writeOctet(asynUser *pasynUser, const char *value, size_t maxChars, size_t *nActual)
{
    return paramEntry(this, pasynUser, "writeOctet", true, [&](int addr) {
        // strnlen limits the read to maxChars, so value need not be terminated: "abc" with
        // maxChars 2 stores "ab". A null value stores an empty string.
        std::string text = value ? std::string(value, strnlen(value, maxChars)) : std::string();
        asynStatus status = setStringParam(addr, pasynUser->reason, text);
        // A failed set counts as nothing written. When the address itself is bad, this lambda does
        // not run and *nActual keeps what the caller had in it.
        if (nActual)
            *nActual = status == asynSuccess ? text.size() : 0;
        return status;
    });
}

asynStatus asynPortDriver::readGenericPointer(asynUser *pasynUser, void *)
{
    // In this base, pointer data goes out through doCallbacksGenericPointer. A client's direct
    // read fails with a message unless the driver overrides this entry.
    khost::setErrorMessage(pasynUser, "readGenericPointer: not supported by port %s", portName);
    return asynError;
}

asynStatus asynPortDriver::writeGenericPointer(asynUser *pasynUser, void *)
{
    // Refused in the same way as the read, with the pointer left untouched.
    khost::setErrorMessage(pasynUser, "writeGenericPointer: not supported by port %s", portName);
    return asynError;
}

// Clients (khost::portFindParam and every khost port call, so paramGet and paramSet) call this
// once per name, on their own thread with the port lock held, not queued, as asyn does when a
// record connects: an override may createParam without racing another client on that name.
asynStatus asynPortDriver::drvUserCreate(asynUser *pasynUser, const char *drvInfo, const char **pptypeName,
                                         size_t *psize)
{
    int index;
    // The base only looks the name up and does not create it. The index found becomes the reason
    // that later read and write entries use to select the parameter.
    asynStatus status = findParam(drvInfo, &index);
    if (status != asynSuccess) {
        // The finished text goes in as an argument of "%s", because the port name or drvInfo in it
        // could contain a percent sign.
        khost::setErrorMessage(pasynUser, "%s", khost::unknownDrvInfoMessage(portName, drvInfo).c_str());
        return status;
    }
    if (pasynUser)
        pasynUser->reason = index;
    // No type name or size is offered, so both outputs are cleared if the caller asked for them.
    // On failure they are left alone, as is the reason.
    if (pptypeName)
        *pptypeName = nullptr;
    if (psize)
        *psize = 0;
    return asynSuccess;
}

// On the requester's asynUser when it is bound to this port, so that it gets the message.
asynStatus asynPortDriver::connect(asynUser *pasynUser)
{
    asynUser *user = pasynUser && pasynUser->portRecord == impl_->record ? pasynUser : pasynUserSelf;
    // The base connect contacts no device; it just announces the port as connected. A driver with
    // real hardware overrides it and calls this once its link is up.
    return pasynManager->exceptionConnect(user);
}

asynStatus asynPortDriver::disconnect(asynUser *pasynUser)
{
    // Chooses the asynUser as connect does: a null one, or one bound to another port, is replaced
    // by the port's own.
    asynUser *user = pasynUser && pasynUser->portRecord == impl_->record ? pasynUser : pasynUserSelf;
    return pasynManager->exceptionDisconnect(user);
}

/* Parameter library */

asynStatus asynPortDriver::createParam(const char *name, asynParamType type, int *index)
{
    // List 0 exists on every port, and the set of names is shared, so the parameter can be used at
    // all addresses after this call.
    return createParam(0, name, type, index);
}

// Every address shares the parameter set, so the list argument only selects where the index
// is reported from.
asynStatus asynPortDriver::createParam(int list, const char *name, asynParamType type, int *index)
{
    // An out-of-range list is refused before the library is touched, so no parameter is created.
    // This failure is returned without a trace.
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    asynStatus status = impl_->params.create(name, type, index);
    // A duplicate name is traced since it usually means two parts of a driver chose the same name.
    // The status still goes back, and the caller decides whether that is fatal.
    if (status == asynParamAlreadyExists)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "asynPortDriver:createParam: port=%s parameter %s already exists\n",
                  portName, name);
    return status;
}

asynStatus asynPortDriver::findParam(const char *name, int *index)
{
    // An unknown name is returned without a trace, because clients may ask for names that do not
    // exist; drvUserCreate builds the message for them.
    return impl_->params.find(name, index);
}

asynStatus asynPortDriver::findParam(int list, const char *name, int *index)
{
    // The list is only checked for range. The lookup after it is the same for each address, so an
    // index found with one list is good for all of them.
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    return impl_->params.find(name, index);
}

asynStatus asynPortDriver::getParamName(int index, const char **name)
{
    return impl_->params.name(index, name);
}

asynStatus asynPortDriver::getParamName(int list, int index, const char **name)
{
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    return impl_->params.name(index, name);
}

asynStatus asynPortDriver::getParamType(int index, asynParamType *type)
{
    return impl_->params.type(index, type);
}

asynStatus asynPortDriver::getParamType(int list, int index, asynParamType *type)
{
    // A parameter has one type for all addresses, so list plays no part beyond the range check.
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    return impl_->params.type(index, type);
}

int asynPortDriver::getNumParams() const
{
    // Counts the shared set once, not once per address: 10 parameters on a port with 4 addresses
    // give 10.
    return impl_->params.count();
}

asynStatus asynPortDriver::setIntegerParam(int index, int value)
{
    return setIntegerParam(0, index, value);
}

asynStatus asynPortDriver::setIntegerParam(int list, int index, int value)
{
    // Here list does matter: it picks the address whose value is set. The new value stays
    // unpublished until callParamCallbacks runs for the same list.
    return reportParamError(this, impl_->params.setInteger(list, index, value), "setIntegerParam", list, index);
}

asynStatus asynPortDriver::setDoubleParam(int index, double value)
{
    return setDoubleParam(0, index, value);
}

asynStatus asynPortDriver::setDoubleParam(int list, int index, double value)
{
    return reportParamError(this, impl_->params.setDouble(list, index, value), "setDoubleParam", list, index);
}

asynStatus asynPortDriver::setStringParam(int index, const char *value)
{
    return setStringParam(0, index, value);
}

asynStatus asynPortDriver::setStringParam(int list, int index, const char *value)
{
    return reportParamError(this, impl_->params.setString(list, index, value), "setStringParam", list, index);
}

asynStatus asynPortDriver::setStringParam(int index, const std::string &value)
{
    // Passing c_str() means the text ends at its first null character, so a std::string with an
    // embedded null is stored only up to that point.
    return setStringParam(0, index, value.c_str());
}

asynStatus asynPortDriver::setStringParam(int list, int index, const std::string &value)
{
    return setStringParam(list, index, value.c_str());
}

asynStatus asynPortDriver::getIntegerParam(int index, epicsInt32 *value)
{
    return getIntegerParam(0, index, value);
}

asynStatus asynPortDriver::getIntegerParam(int list, int index, epicsInt32 *value)
{
    // A caller must look at the status before using *value, since an undefined parameter is
    // reported only through it and leaves no trace line.
    return reportParamError(this, impl_->params.getInteger(list, index, value), "getIntegerParam", list, index);
}

asynStatus asynPortDriver::getDoubleParam(int index, double *value)
{
    return getDoubleParam(0, index, value);
}

asynStatus asynPortDriver::getDoubleParam(int list, int index, double *value)
{
    return reportParamError(this, impl_->params.getDouble(list, index, value), "getDoubleParam", list, index);
}

asynStatus asynPortDriver::getStringParam(int index, int maxChars, char *value)
{
    return getStringParam(0, index, maxChars, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, int maxChars, char *value)
{
    std::string text;
    asynStatus status = impl_->params.getString(list, index, &text);
    reportParamError(this, status, "getStringParam", list, index);
    if (status != asynSuccess)
        return status;
    // maxChars is signed, so it is tested before the subtraction and the cast; a 0 or negative
    // size would otherwise turn into a huge copy length.
    if (value && maxChars > 0) {
        // Leaves room for the terminator: "abcdef" with maxChars 4 gives "abc", and the status is
        // still asynSuccess.
        size_t n = text.size() < static_cast<size_t>(maxChars - 1) ? text.size() : static_cast<size_t>(maxChars - 1);
        memcpy(value, text.data(), n);
        value[n] = '\0';
    }
    return asynSuccess;
}

asynStatus asynPortDriver::getStringParam(int index, std::string &value)
{
    return getStringParam(0, index, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, std::string &value)
{
    // Returns the full text, so use this overload where truncation would matter.
    return reportParamError(this, impl_->params.getString(list, index, &value), "getStringParam", list, index);
}

asynStatus asynPortDriver::setParamStatus(int index, asynStatus status)
{
    return setParamStatus(0, index, status);
}

asynStatus asynPortDriver::setParamStatus(int list, int index, asynStatus status)
{
    // The status is kept beside the value for each address, and lets a driver mark a reading as,
    // say, disconnected. Reports and the shell's paramGet show it after the value.
    return reportParamError(this, impl_->params.setStatus(list, index, status), "setParamStatus", list, index);
}

asynStatus asynPortDriver::getParamStatus(int index, asynStatus *status)
{
    return getParamStatus(0, index, status);
}

asynStatus asynPortDriver::getParamStatus(int list, int index, asynStatus *status)
{
    // Two statuses are in play: the return value says whether the lookup worked, while *status
    // receives the one stored on the parameter.
    return reportParamError(this, impl_->params.getStatus(list, index, status), "getParamStatus", list, index);
}

asynStatus asynPortDriver::callParamCallbacks()
{
    // Covers address 0 alone. A driver with several addresses has to call the version with an
    // address for each one it changed.
    return callParamCallbacks(0, 0);
}

asynStatus asynPortDriver::callParamCallbacks(int addr)
{
    return callParamCallbacks(addr, addr);
}

asynStatus asynPortDriver::callParamCallbacks(int list, int addr)
{
    // list chooses whose changes are collected and addr the address they are published under; the
    // other overloads pass the same number for both. Only list is checked here, so the caller
    // answers for addr.
    if (list < 0 || list >= impl_->params.lists())
        return asynParamBadIndex;
    impl_->publish(addr, impl_->params.takeChanged(list));
    return asynSuccess;
}

void asynPortDriver::reportParams(FILE *fp, int details)
{
    (void)details;
    // One count serves all lists because they share the same parameters; only the values differ
    // between them.
    int n = impl_->params.count();
    for (int list = 0; list < impl_->params.lists(); ++list) {
        fprintf(fp, "Parameter list %d\n", list);
        fprintf(fp, "Number of parameters is: %d\n", n);
        for (int i = 0; i < n; ++i) {
            const char *name = "";
            ParamValue value;
            impl_->params.name(i, &name);
            impl_->params.get(list, i, &value);
            const char *type = asynTypeName(value.type);
            // An undefined parameter has no value to format, so it gets a shorter line without
            // value and status.
            if (!value.defined) {
                fprintf(fp, "Parameter %d type=%s, name=%s, value is undefined\n", i, type, name);
                continue;
            }
            fprintf(fp, "Parameter %d type=%s, name=%s, value=%s, status=%d\n", i, type, name,
                    khost::formatParamValue(value).c_str(), static_cast<int>(value.status));
        }
    }
}

void asynPortDriver::report(FILE *fp, int details)
{
    if (!fp)
        fp = stdout;
    fprintf(fp, "Port: %s\n", portName);
    // Detail grows with the level: 0 prints just the port line, 1 adds the time stamp, and 2 or
    // more adds the parameters of every list.
    if (details >= 1) {
        epicsTimeStamp ts;
        getTimeStamp(&ts);
        char when[64] = "<undefined>";
        // A stamp with both fields zero is taken as not set yet, and "<undefined>" stays in the
        // buffer. The %03f is an EPICS extension of strftime that prints the fraction of the
        // second with three digits.
        if (ts.secPastEpoch != 0 || ts.nsec != 0)
            epicsTimeToStrftime(when, sizeof when, "%Y/%m/%d %H:%M:%S.%03f", &ts);
        fprintf(fp, "  Timestamp: %s\n", when);
    }
    if (details >= 2)
        reportParams(fp, details);
}

/* Time stamp */

asynStatus asynPortDriver::updateTimeStamp()
{
    epicsTimeStamp now;
    // For callers that only want the stored stamp refreshed; the local copy is dropped.
    return updateTimeStamp(&now);
}

asynStatus asynPortDriver::updateTimeStamp(epicsTimeStamp *pTimeStamp)
{
    epicsTimeStamp now;
    // The clock is read before the mutex is taken, and if that fails the previous stamp stays in
    // place.
    if (epicsTimeGetCurrent(&now) != 0)
        return asynError;
    {
        // The stamp has a mutex of its own, so code without the port lock can read or set it.
        std::lock_guard<std::mutex> guard(impl_->timeMutex);
        impl_->timeStamp = now;
    }
    // Filled from the local copy, so the caller gets exactly the time this call stored even if
    // another thread has replaced it since.
    if (pTimeStamp)
        *pTimeStamp = now;
    return asynSuccess;
}

asynStatus asynPortDriver::getTimeStamp(epicsTimeStamp *pTimeStamp)
{
    if (!pTimeStamp)
        return asynError;
    // Copies both fields under the mutex, so the seconds and nanoseconds returned belong to the
    // same stamp.
    std::lock_guard<std::mutex> guard(impl_->timeMutex);
    *pTimeStamp = impl_->timeStamp;
    return asynSuccess;
}

asynStatus asynPortDriver::setTimeStamp(const epicsTimeStamp *pTimeStamp)
{
    if (!pTimeStamp)
        return asynError;
    std::lock_guard<std::mutex> guard(impl_->timeMutex);
    // Lets a driver supply its own time, for example one that came with the data, in place of the
    // current clock. The value is stored as given.
    impl_->timeStamp = *pTimeStamp;
    return asynSuccess;
}

asynStatus asynPortDriver::doCallbacksGenericPointer(void *pointer, int reason, int addr)
{
    // The pointer is handed on as it is, without a copy made here, and reason and addr are not
    // checked. The caller must keep the data valid while subscribers run.
    impl_->callPointerSubscribers(pointer, reason, addr);
    return asynSuccess;
}

// As asyn's base: no enumeration strings of its own. A driver gives those of its enumeration
// parameters and passes the rest here.
asynStatus asynPortDriver::readEnum(asynUser *pasynUser, char *[], int[], int[], size_t, size_t *nIn)
{
    // Zero entries are reported as well as an error, so a caller that loops up to *nIn does
    // nothing.
    if (nIn)
        *nIn = 0;
    khost::setErrorMessage(pasynUser, "readEnum: port=%s, parameter %d has no enumeration strings", portName,
                           pasynUser ? pasynUser->reason : -1);
    return asynError;
}

asynStatus asynPortDriver::writeEnum(asynUser *pasynUser, char *[], int[], int[], size_t)
{
    // The strings, values and severities are not read, so they remain the caller's to deal with.
    khost::setErrorMessage(pasynUser, "writeEnum: port=%s, parameter %d takes no enumeration strings", portName,
                           pasynUser ? pasynUser->reason : -1);
    return asynError;
}

// The strings are copied before any subscriber runs, so the caller may free them on return.
asynStatus asynPortDriver::doCallbacksEnum(char *strings[], int values[], int severities[], size_t nElements,
                                           int reason, int addr)
{
    asynParamType type;
    // The type is fetched only to learn whether reason is a known index; which type it has makes
    // no difference here.
    if (impl_->params.type(reason, &type) != asynSuccess)
        return asynParamBadIndex;
    if (addr < 0 || addr >= maxAddr)
        return asynParamBadIndex;
    // The three vectors have nElements entries each, whatever the caller left out. Strings {"Off",
    // null, "On"} with null severities become "Off", "", "On" with severities 0, 0, 0.
    std::vector<std::string> texts(nElements);
    std::vector<int> vals(nElements, 0), sevs(nElements, 0);
    for (size_t i = 0; i < nElements; ++i) {
        if (strings && strings[i])
            texts[i] = strings[i];
        if (values)
            vals[i] = values[i];
        if (severities)
            sevs[i] = severities[i];
    }
    impl_->callEnumSubscribers(reason, addr, texts, vals, sevs);
    return asynSuccess;
}
