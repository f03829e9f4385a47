/* Client requests to a port from inside the process, queued as an EPICS record's are. */
#ifndef INC_khostPort_H
#define INC_khostPort_H

#include <stddef.h>

#include <string>
#include <vector>

#include "asynDriver.h"
#include "epicsTypes.h"

namespace khost {

/* Each request is queued to the port (for ASYN_CANBLOCK ports run on the port thread, one at
 * a time, in order, with the port lock held; otherwise on the caller's thread with the lock
 * held), waits for the result and returns the driver's status. Refused with asynDisconnected
 * while the port is disconnected, except connect requests. The drvInfo is found first, as
 * portFindParam does (so a driver may create it then, even while disconnected). Unknown port or
 * drvInfo: asynError, "port P has no parameter D" followed by the driver's own reason when it
 * gave one. *message (when given) receives the asynUser's error text, or the reason of a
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
/* What an mbbi or mbbo reads at its start: the driver's readEnum for drvInfo, at most maxEntries
 * entries (16, what those records hold, unless asked otherwise), in the three vectors of equal
 * length (each may be null; cleared first, left empty on failure). A port without asynEnumMask
 * in its interface mask: asynError, "port P has no asynEnum interface", and drvInfo is not
 * looked up. A parameter the driver has no strings for: the driver's status (asynError). */
const size_t enumMaxStates = 16;
asynStatus portReadEnum(const char *port, const char *drvInfo, std::vector<std::string> *strings,
                        std::vector<int> *values, std::vector<int> *severities,
                        std::string *message = nullptr, size_t maxEntries = enumMaxStates);
asynStatus portConnect(const char *port, std::string *message = nullptr);
asynStatus portDisconnect(const char *port, std::string *message = nullptr);

/* Same as above at address addr of a multi-device port. */
asynStatus portWriteInt32(const char *port, int addr, const char *drvInfo, epicsInt32 value,
                          std::string *message = nullptr);
asynStatus portWriteFloat64(const char *port, int addr, const char *drvInfo, epicsFloat64 value,
                            std::string *message = nullptr);
asynStatus portWriteOctet(const char *port, int addr, const char *drvInfo, const char *value,
                          std::string *message = nullptr);

/* The index of drvInfo, found as a record's is when it connects: through the driver's
 * drvUserCreate (which may create the parameter), on the caller's thread with the port lock
 * held, not queued: it works while the port is disconnected and waits only for the lock, never
 * behind queued requests. As a record connects once, the driver is asked once per name: a name
 * found before is taken from the port's table without the lock. The caller holds no lock
 * further down docs/threads.md's order than the port lock. Unknown port or name: asynError and
 * the message as for the requests above (an unknown name is asked again next time). */
asynStatus portFindParam(const char *port, const char *drvInfo, int *index, std::string *message = nullptr);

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
