/* asynPortDriver: base class of asyn port drivers, with the parameter library. */
#ifndef INC_asynPortDriver_H
#define INC_asynPortDriver_H

#include <stddef.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "asynDriver.h"
#include "epicsTime.h"
#include "epicsTypes.h"

/* Interface bits for interfaceMask/interruptMask. Of these only asynEnumMask changes what
 * clients get (enumeration reads need it in interfaceMask, enumeration subscriptions in
 * interruptMask); the others are accepted for source compatibility. */
#define asynCommonMask 0x00000001
#define asynDrvUserMask 0x00000002
#define asynOptionMask 0x00000004
#define asynInt32Mask 0x00000008
#define asynUInt32DigitalMask 0x00000010
#define asynFloat64Mask 0x00000020
#define asynOctetMask 0x00000040
#define asynInt8ArrayMask 0x00000080
#define asynInt16ArrayMask 0x00000100
#define asynInt32ArrayMask 0x00000200
#define asynFloat32ArrayMask 0x00000400
#define asynFloat64ArrayMask 0x00000800
#define asynGenericPointerMask 0x00001000
#define asynEnumMask 0x00002000
#define asynInt64Mask 0x00004000

namespace khost {
class PortImpl;
}

class asynPortDriver {
public:
    /* priority and stackSize 0 select the defaults. A port name already in use, or an empty
     * one, leaves the object unregistered (an error is printed): findAsynPortDriver does not
     * return it and clients cannot reach it. */
    asynPortDriver(const char *portName, int maxAddr, int interfaceMask, int interruptMask,
                   int asynFlags, int autoConnect, int priority, int stackSize);
    /* Unregisters the port and stops its thread. */
    virtual ~asynPortDriver();

    asynPortDriver(const asynPortDriver &) = delete;
    asynPortDriver &operator=(const asynPortDriver &) = delete;

    /* The port lock: recursive. Client requests run with it held. */
    virtual asynStatus lock();
    virtual asynStatus unlock();

    virtual asynStatus getAddress(asynUser *pasynUser, int *address);

    /* Client entries; the base versions read or store the parameter pasynUser->reason at the
     * asynUser's address. Writes store and call callParamCallbacks. */
    virtual asynStatus readInt32(asynUser *pasynUser, epicsInt32 *value);
    virtual asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value);
    virtual asynStatus readFloat64(asynUser *pasynUser, epicsFloat64 *value);
    virtual asynStatus writeFloat64(asynUser *pasynUser, epicsFloat64 value);
    virtual asynStatus readOctet(asynUser *pasynUser, char *value, size_t maxChars, size_t *nActual,
                                 int *eomReason);
    virtual asynStatus writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                  size_t *nActual);
    /* Enumeration strings for mbbi/mbbo records (at most 16 states); clients reach them only when
     * the driver passes asynEnumMask. The base versions have no strings to give: asynError.
     * As in asyn, strings[] belongs to the caller: a non-null entry is malloc'ed (epicsStrDup);
     * an override frees an entry it replaces, stores an epicsStrDup'ed copy, fills at most
     * nElements and sets *nIn. The caller frees the entries. */
    virtual asynStatus readEnum(asynUser *pasynUser, char *strings[], int values[], int severities[],
                                size_t nElements, size_t *nIn);
    virtual asynStatus writeEnum(asynUser *pasynUser, char *strings[], int values[], int severities[],
                                 size_t nElements);
    virtual asynStatus readGenericPointer(asynUser *pasynUser, void *pointer);
    virtual asynStatus writeGenericPointer(asynUser *pasynUser, void *pointer);

    /* Sets pasynUser->reason from a drvInfo string; asynParamNotFound when there is none. Clients
     * call it once per name, on their own thread with the port lock held (not queued, so also
     * while the port is disconnected); an override may createParam a missing name first, then
     * call this. */
    virtual asynStatus drvUserCreate(asynUser *pasynUser, const char *drvInfo, const char **pptypeName,
                                     size_t *psize);

    /* "Port: NAME"; the time stamp at details >= 1; the parameters at details >= 2. */
    virtual void report(FILE *fp, int details);

    /* Client connect/disconnect requests. The base versions mark the port connected or
     * disconnected (exceptionConnect/exceptionDisconnect). */
    virtual asynStatus connect(asynUser *pasynUser);
    virtual asynStatus disconnect(asynUser *pasynUser);

    /* Parameter library. Indexes are consecutive in creation order and the same in every
     * address's list; values start undefined. */
    virtual asynStatus createParam(const char *name, asynParamType type, int *index);
    virtual asynStatus createParam(int list, const char *name, asynParamType type, int *index);
    virtual asynStatus findParam(const char *name, int *index);
    virtual asynStatus findParam(int list, const char *name, int *index);
    virtual asynStatus getParamName(int index, const char **name);
    virtual asynStatus getParamName(int list, int index, const char **name);
    virtual asynStatus getParamType(int index, asynParamType *type);
    virtual asynStatus getParamType(int list, int index, asynParamType *type);
    int getNumParams() const;

    virtual asynStatus setIntegerParam(int index, int value);
    virtual asynStatus setIntegerParam(int list, int index, int value);
    virtual asynStatus setDoubleParam(int index, double value);
    virtual asynStatus setDoubleParam(int list, int index, double value);
    virtual asynStatus setStringParam(int index, const char *value);
    virtual asynStatus setStringParam(int list, int index, const char *value);
    virtual asynStatus setStringParam(int index, const std::string &value);
    virtual asynStatus setStringParam(int list, int index, const std::string &value);

    /* A parameter never set: asynParamUndefined, output untouched. */
    virtual asynStatus getIntegerParam(int index, epicsInt32 *value);
    virtual asynStatus getIntegerParam(int list, int index, epicsInt32 *value);
    virtual asynStatus getDoubleParam(int index, double *value);
    virtual asynStatus getDoubleParam(int list, int index, double *value);
    /* Copies at most maxChars-1 characters and terminates. */
    virtual asynStatus getStringParam(int index, int maxChars, char *value);
    virtual asynStatus getStringParam(int list, int index, int maxChars, char *value);
    virtual asynStatus getStringParam(int index, std::string &value);
    virtual asynStatus getStringParam(int list, int index, std::string &value);

    /* A parameter's status, posted with its value. A new status marks the parameter changed,
     * so the next callParamCallbacks posts it even when the value is the same. */
    virtual asynStatus setParamStatus(int index, asynStatus status);
    virtual asynStatus setParamStatus(int list, int index, asynStatus status);
    virtual asynStatus getParamStatus(int index, asynStatus *status);
    virtual asynStatus getParamStatus(int list, int index, asynStatus *status);

    /* Publishes every parameter changed since the last call to the subscribers, in the order
     * they first changed, then clears the changed marks. Caller holds the port lock. */
    virtual asynStatus callParamCallbacks();
    virtual asynStatus callParamCallbacks(int addr);
    virtual asynStatus callParamCallbacks(int list, int addr);

    virtual void reportParams(FILE *fp, int details);

    /* The port's time stamp: updateTimeStamp takes the current time and stores it (and, with
     * the pointer form, copies it out). */
    virtual asynStatus updateTimeStamp();
    virtual asynStatus updateTimeStamp(epicsTimeStamp *pTimeStamp);
    virtual asynStatus getTimeStamp(epicsTimeStamp *pTimeStamp);
    virtual asynStatus setTimeStamp(const epicsTimeStamp *pTimeStamp);

    /* Calls every subscriber of reason at addr, on the caller's thread. */
    virtual asynStatus doCallbacksGenericPointer(void *pointer, int reason, int addr);
    /* Sends new enumeration strings of reason at addr to its enum subscribers, on the caller's
     * thread (a driver holds the port lock); asynParamBadIndex for an unknown reason or address. */
    virtual asynStatus doCallbacksEnum(char *strings[], int values[], int severities[], size_t nElements,
                                       int reason, int addr);

    /* The host layer's own state of this port. */
    khost::PortImpl *portImpl() const { return impl_.get(); }

    char *portName;
    int maxAddr;
    asynUser *pasynUserSelf;

private:
    std::unique_ptr<khost::PortImpl> impl_;
    std::string portNameStorage_;
};

/* The driver registered under portName, or null. */
asynPortDriver *findAsynPortDriver(const char *portName);

#endif
