/* Why a connection attempt failed, in the camera's terms; not installed. */
#ifndef KORVANE_CONNECT_FAILURE_H
#define KORVANE_CONNECT_FAILURE_H

#include <string>

#include "PvApi.h"

/* ": it lacks A, B" / ": reading A (status N) failed" for the attributes a
 * connection reads that the open camera does not give; empty when it gives
 * them all or no camera is open. */
std::string kvUnreadableAttributes(tPvHandle handle);

#endif /* KORVANE_CONNECT_FAILURE_H */
