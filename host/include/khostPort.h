/* Client requests to a port from inside the process, queued as an EPICS record's are. */
#ifndef INC_khostPort_H
#define INC_khostPort_H

#include <string>

#include "asynDriver.h"
#include "epicsTypes.h"

namespace khost {

/* Each request is queued to the port (for ASYN_CANBLOCK ports run on the port thread, one at
 * a time, in order, with the port lock held; otherwise on the caller's thread with the lock
 * held), waits for the result and returns the driver's status. Refused with asynDisconnected
 * while the port is disconnected, except connect requests. Unknown port or drvInfo:
 * asynError. *message (when given) receives the asynUser's error text, or the reason of a
 * refusal; it is cleared on success. */
asynStatus portWriteInt32(const char *port, const char *drvInfo, epicsInt32 value,
                          std::string *message = nullptr);
asynStatus portWriteFloat64(const char *port, const char *drvInfo, epicsFloat64 value,
                            std::string *message = nullptr);
asynStatus portWriteOctet(const char *port, const char *drvInfo, const char *value,
                          std::string *message = nullptr);
asynStatus portReadInt32(const char *port, const char *drvInfo, epicsInt32 *value,
                         std::string *message = nullptr);
asynStatus portReadFloat64(const char *port, const char *drvInfo, epicsFloat64 *value,
                           std::string *message = nullptr);
asynStatus portReadOctet(const char *port, const char *drvInfo, std::string *value,
                         std::string *message = nullptr);
asynStatus portConnect(const char *port, std::string *message = nullptr);
asynStatus portDisconnect(const char *port, std::string *message = nullptr);

/* Same as above at address addr of a multi-device port. */
asynStatus portWriteInt32(const char *port, int addr, const char *drvInfo, epicsInt32 value,
                          std::string *message = nullptr);
asynStatus portWriteFloat64(const char *port, int addr, const char *drvInfo, epicsFloat64 value,
                            std::string *message = nullptr);
asynStatus portWriteOctet(const char *port, int addr, const char *drvInfo, const char *value,
                          std::string *message = nullptr);

/* Requests queued to the port and not yet started; -1 when there is no such port. */
int portPendingRequests(const char *port);

/* 1 when the port is connected, 0 when not, -1 when there is no such port. */
int portIsConnected(const char *port);

/* The status's name, lower case, as asyn's enumerator names it without the prefix
 * ("disconnected" for asynDisconnected, "param undefined" for asynParamUndefined); "unknown"
 * for a value that is no asynStatus. */
const char *statusName(asynStatus status);
/* What a command prints for a status: "status 4 (disconnected: MESSAGE)", the message being the
 * asynUser's error text (trailing newlines dropped), or "status 4 (disconnected)" without one. */
std::string describeStatus(asynStatus status, const std::string &message = std::string());

} // namespace khost

#endif
