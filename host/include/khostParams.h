/* Watching a port's parameters as callParamCallbacks publishes them (records' I/O Intr). */
#ifndef INC_khostParams_H
#define INC_khostParams_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asynDriver.h"
#include "epicsTypes.h"

class asynPortDriver;

namespace khost {

struct ParamValue {
    asynParamType type = asynParamNotDefined;
    bool defined = false;
    epicsInt32 ival = 0;
    epicsFloat64 dval = 0.0;
    std::string sval;
    /* The parameter's status (setParamStatus); posted with the value. */
    asynStatus status = asynSuccess;
};

/* "(undefined)", decimal int32, %.10g float64, octet in double quotes. */
std::string formatParamValue(const ParamValue &value);

/* Called for each published parameter, in the order the parameters first changed since the
 * last publication, on the thread that calls
 * callParamCallbacks, with the port lock held (as asyn's interrupt callbacks are). It may
 * read the port's parameters; it must not wait for another thread that needs the port lock. */
using ParamCallback = std::function<void(int index, int addr, const ParamValue &value)>;

class ParamSubscription;
struct ParamSubscriptionDeleter {
    void operator()(ParamSubscription *p) const;
};
/* Destruction unsubscribes and waits for a running callback (unless called from inside it). */
using ParamSubscriptionPtr = std::unique_ptr<ParamSubscription, ParamSubscriptionDeleter>;

ParamSubscriptionPtr subscribeParams(asynPortDriver *port, ParamCallback cb);
/* Null when there is no such port. */
ParamSubscriptionPtr subscribeParams(const char *portName, ParamCallback cb);

/* Subscribers of doCallbacksGenericPointer(pointer, reason, addr) for one reason (every
 * address); called on the caller's thread, with whatever locks it holds. */
using GenericPointerCallback = std::function<void(void *pointer, int addr)>;
class GenericPointerSubscription;
struct GenericPointerSubscriptionDeleter {
    void operator()(GenericPointerSubscription *p) const;
};
/* Destruction unsubscribes and waits for a running callback (unless called from inside it). */
using GenericPointerSubscriptionPtr =
    std::unique_ptr<GenericPointerSubscription, GenericPointerSubscriptionDeleter>;
GenericPointerSubscriptionPtr subscribeGenericPointer(asynPortDriver *port, int reason,
                                                      GenericPointerCallback cb);

/* Subscribers of doCallbacksEnum(strings, values, severities, n, reason, addr) for one reason
 * (every address): new enumeration strings, as an mbbi or mbbo record with asyn:READBACK takes
 * them. The three vectors have the same length; a null string arrives empty. Called on the
 * caller's thread of doCallbacksEnum, with whatever locks it holds (a driver holds the port
 * lock), so the callback must not wait for a thread that needs the port lock. */
using EnumCallback = std::function<void(int addr, const std::vector<std::string> &strings,
                                        const std::vector<int> &values, const std::vector<int> &severities)>;
class EnumSubscription;
struct EnumSubscriptionDeleter {
    void operator()(EnumSubscription *p) const;
};
/* Destruction unsubscribes and waits for a running callback (unless called from inside it). */
using EnumSubscriptionPtr = std::unique_ptr<EnumSubscription, EnumSubscriptionDeleter>;
/* Null when there is no port, no callback, or the port's interrupt mask has no asynEnumMask
 * (as asyn then has no enum interrupts to register with). */
EnumSubscriptionPtr subscribeEnum(asynPortDriver *port, int reason, EnumCallback cb);

/* The value as last published by callParamCallbacks (undefined before the first). */
asynStatus getPublishedParam(asynPortDriver *port, int index, int addr, ParamValue *value);
/* The current stored value. */
asynStatus getParamValue(asynPortDriver *port, int index, int addr, ParamValue *value);

} // namespace khost

#endif
