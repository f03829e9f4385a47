/* Statistics and I/O readback: stream statistics and settings, input and
 * output levels, and the trigger, sync-output and strobe settings: the rows
 * of the statistics group. Runs on a write of KV_READ_STATISTICS and at
 * connection, with the driver lock held; it publishes nothing itself (the
 * following readback does). */
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneInternal.h"
#include "korvaneParams.h"

asynStatus korvane::readStats()
{
    static const char *functionName = "readStats";
    KVRowRead read(50);
    int status = asynSuccess;

    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW, "%s:%s: Updating network statistics ...\n",
              driverName, functionName);

    for (const KVParamRow *row : KVParamTable::readbackOrder(KVReadback::statistics))
        readRow(*row, read, status);

    if (status)
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: error, status=%d\n",
                  driverName, functionName, status);
    /* failures are reported by the message only */
    return asynSuccess;
}
