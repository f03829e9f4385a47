// featureDb's files for the simulated camera, as an EPICS site loads them: the template, the
// autosave request and the screen are valid and agree, each feature of the camera is served,
// and every link names a parameter the driver makes, of the type its device support needs.

#include <set>

#include <gtest/gtest.h>

#include <asynDriver.h>
#include <asynPortDriver.h>

#include "PvSim.h"
#include "featureFilesCheck.h"
#include "korvane.h"
#include "korvaneFeatureFiles.h"
#include "korvaneFeatureSnapshot.h"

namespace {

bool isInput(const std::string &type)
{
    return type == "ai" || type == "bi" || type == "longin" || type == "mbbi" || type == "stringin";
}

TEST(SiteFeatureFiles, TheSimulatedCamerasFilesAreValidAndEveryLinkReachesTheDriver)
{
    std::string error;
    ASSERT_EQ(pvsim::addCamera(7101, "127.0.0.71", "sensor=Bayer width=640 height=480", &error), 0) << error;
    korvaneConfig("SITEFEATURES", "7101", 0, 0, 0, 0, 0);
    asynPortDriver *driver = findAsynPortDriver("SITEFEATURES");
    ASSERT_NE(driver, nullptr);
    std::vector<pvapi::FeatureInfo> features;
    ASSERT_EQ(korvaneFeatureSnapshot("SITEFEATURES", &features, &error), 0) << error;
    ASSERT_GT(features.size(), 20u);

    KVFeatureFiles files = kvFeatureFilesMake(features, "port SITEFEATURES");
    std::vector<DbRecord> records;
    EXPECT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");
    EXPECT_EQ(files.records.size(), features.size()) << "every feature is served";

    // Kinds of feature the simulated camera has, each reaching the records that fit it.
    std::set<pvapi::FeatureType> types;
    for (const pvapi::FeatureInfo &f : features)
        types.insert(f.type);
    EXPECT_EQ(types.size(), 6u) << "a feature of each type";
    std::set<std::string> recordTypes;
    for (const DbRecord &r : records)
        recordTypes.insert(r.type);
    for (const char *t : {"longout", "longin", "ao", "ai", "bo", "bi", "mbbo", "mbbi", "stringout", "stringin",
                          "waveform"})
        EXPECT_TRUE(recordTypes.count(t)) << "no " << t << " record for the simulated camera";

    std::map<std::string, const pvapi::FeatureInfo *> byName;
    for (const pvapi::FeatureInfo &f : features)
        byName[f.name] = &f;
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    ASSERT_EQ(pasynManager->connectDevice(user, "SITEFEATURES", 0), asynSuccess);
    static const char *const states[] = {"ZR", "ON", "TW", "TH", "FR", "FV", "SX", "SV",
                                         "EI", "NI", "TE", "EL", "TV", "TT", "FT", "FF"};
    for (const DbRecord &r : records) {
        SCOPED_TRACE(r.where());
        std::string drv = r.drvInfo();
        ASSERT_EQ(driver->drvUserCreate(user, drv.c_str(), nullptr, nullptr), asynSuccess) << user->errorMessage;
        asynParamType type;
        ASSERT_EQ(driver->getParamType(user->reason, &type), asynSuccess);
        const std::string dtyp = r.fields.at("DTYP");
        if (type == asynParamInt32)
            EXPECT_EQ(dtyp, "asynInt32");
        else if (type == asynParamFloat64)
            EXPECT_EQ(dtyp, "asynFloat64");
        else if (type == asynParamOctet)
            EXPECT_EQ(dtyp, isInput(r.type) || (r.name.size() > 4 && r.name.substr(r.name.size() - 4) == "_RBV")
                                ? "asynOctetRead"
                                : "asynOctetWrite");
        else
            ADD_FAILURE() << drv << " has asyn type " << type;
        // States are the camera's entries, in its order.
        if (r.type == "mbbo" || r.type == "mbbi") {
            std::string name = drv.substr(3);
            ASSERT_TRUE(byName.count(name)) << name;
            const std::vector<std::string> &entries = byName[name]->entries;
            for (size_t i = 0; i < 16; i++) {
                std::string st = std::string(states[i]) + "ST";
                EXPECT_EQ(r.fields.count(st) ? r.fields.at(st) : "(none)", i < entries.size() ? entries[i] : "(none)");
            }
        }
    }
    pasynManager->freeAsynUser(user);
}

} // namespace
