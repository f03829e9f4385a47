/* The iocsh command featureDb PORT PREFIX: the records, autosave request and
 * screen of the camera's own features, for st.cmd after korvaneConfig and
 * before dbLoadRecords. Where PvAPI has no feature list the registrar
 * registers nothing, so the .dbd line stays the same everywhere. */
#include <stdio.h>

#include <string>

#include <epicsExport.h>
#include <epicsStdio.h>
#include <iocsh.h>

#include "korvaneFeatureFiles.h"
#include "korvaneFeatureSnapshot.h"
#include "korvaneParams.h"

#ifdef KORVANE_HAS_FEATURES

static const iocshArg featureDbArg0 = {"port", iocshArgString};
static const iocshArg featureDbArg1 = {"prefix (path of PREFIX.template, .req and .bob)", iocshArgString};
static const iocshArg *const featureDbArgs[] = {&featureDbArg0, &featureDbArg1};
static const iocshFuncDef featureDbDef = {
    "featureDb", 2, featureDbArgs,
    "featureDb PORT PREFIX\n"
    "  Writes PREFIX.template (records GC_<feature> and _RBV), PREFIX.req (autosave)\n"
    "  and PREFIX.bob (Phoebus screen) from the features of the camera on PORT.\n"
    "  With the camera absent, earlier files are left as they are.\n"};

/* The snapshot's messages about the port name themselves name the
 * snapshot; featureDb's line names featureDb once. */
static int snapshotForFeatureDb(const char *portName, std::vector<pvapi::FeatureInfo> *features,
                                std::string *error)
{
    int status = korvaneFeatureSnapshot(portName, features, error);
    static const std::string own = "korvaneFeatureSnapshot: ";
    if (status != 0 && error->compare(0, own.size(), own) == 0)
        error->erase(0, own.size());
    return status;
}

/* The features the driver writes only through its own parameters, which
 * refuse a GC_ write: the rows of the settings table with code of their own
 * (geometry, pixel format, commands), and the acquisition commands behind
 * ACQUIRE. The same rule as the driver's refusal of such writes. */
KVFeatureOwners kvFeaturesTheDriverWrites()
{
    KVFeatureOwners owners;
    for (const char *command : {"AcquisitionStart", "AcquisitionStop", "AcquisitionAbort"})
        owners[command] = ADAcquireString;
    for (size_t i = 0; i < KVParamTable::numRows; i++) {
        const KVParamRow &row = KVParamTable::rows[i];
        if (row.attribute != nullptr && row.conversion == KVConversion::special)
            owners.emplace(row.attribute, row.drvInfo);
    }
    return owners;
}

static void featureDbCall(const iocshArgBuf *args)
{
    std::string message;
    int status = kvFeatureDb(args[0].sval, args[1].sval, snapshotForFeatureDb, &message, kvFeaturesTheDriverWrites());
    if (status == 0)
        epicsStdoutPrintf("%s\n", message.c_str());
    else
        fprintf(stderr, "%s\n", message.c_str());
}

#endif

static void korvaneFeatureDbRegister(void)
{
#ifdef KORVANE_HAS_FEATURES
    iocshRegister(&featureDbDef, featureDbCall);
#endif
}

epicsExportRegistrar(korvaneFeatureDbRegister);
