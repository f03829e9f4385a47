/* State and helpers shared by the driver's source files; not installed. */
#ifndef KORVANE_INTERNAL_H
#define KORVANE_INTERNAL_H

#include <mutex>

#include <ellLib.h>
#include <epicsTypes.h>

#include "PvApi.h"

class korvane;

/* First %s of every "%s:%s: " message. */
static const char *driverName = "korvane";

/* One entry of cameraList; node first so the entry is its own list node. */
typedef struct cameraNode {
    ELLNODE node;
    korvane *pCamera;
} cameraNode;

/* Process-wide; defined in korvane.cpp. */
extern int PvApiInitialized;
extern ELLLIST *cameraList;

/* Guards cameraList and every driver's linkable_ flag.
 * Lock order (docs/threads.md has the whole of it): PvAPI's link callback
 * table, then the cameraList guard, then one driver lock, then PvAPI's locks.
 * A link event holds it for its whole walk (PvAPI holds its callback table
 * around that), so it is never held across PvLinkCallbackUnRegister. */
extern std::mutex cameraListGuard;

/* Counters wrap to 0 instead of overflowing. */
inline epicsInt32 kvWrapIncrement(epicsInt32 value)
{
    return (epicsInt32)((epicsUInt32)value + 1u);
}

/* Frame callback handed to PvAPI with every queued slot; korvaneFrame.cpp. */
void frameCallbackC(tPvFrame *pFrame);

#endif /* KORVANE_INTERNAL_H */
