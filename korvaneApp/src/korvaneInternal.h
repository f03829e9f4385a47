/* State and helpers shared by the driver's source files; not installed. */
#ifndef KORVANE_INTERNAL_H
#define KORVANE_INTERNAL_H

#include <ellLib.h>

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

/* Frame callback handed to PvAPI with every queued slot; korvaneFrame.cpp. */
void frameCallbackC(tPvFrame *pFrame);

#endif /* KORVANE_INTERNAL_H */
