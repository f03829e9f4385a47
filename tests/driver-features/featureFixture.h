// A driver on a simulated camera with its extra features, whose GC_ and GCS_
// parameters the tests make as records do (drvUserCreate) and then read and
// write through the port.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asynDriver.h>
#include <asynPortDriver.h>
#include <khostPort.h>

#include "korvaneFeatures.h"
#include "settingsFixture.h"

namespace kvfeat {

// drvUserCreate as a record's connection calls it; *why gets the asynUser's message.
inline asynStatus make(korvane *driver, const char *drvInfo, std::string *why = nullptr)
{
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    user->errorMessage[0] = '\0';
    asynStatus status = driver->drvUserCreate(user, drvInfo, nullptr, nullptr);
    if (why) *why = user->errorMessage;
    pasynManager->freeAsynUser(user);
    return status;
}

inline int index(korvane *driver, const char *drvInfo)
{
    int i = -1;
    return driver->findParam(drvInfo, &i) == asynSuccess ? i : -1;
}

inline asynParamType typeOf(korvane *driver, const char *drvInfo)
{
    asynParamType type = asynParamNotDefined;
    driver->getParamType(index(driver, drvInfo), &type);
    return type;
}

// The parameter's status as records see it.
inline asynStatus statusOf(korvane *driver, const char *drvInfo)
{
    asynStatus status = asynSuccess;
    driver->lock();
    EXPECT_EQ(asynSuccess, driver->getParamStatus(index(driver, drvInfo), &status)) << drvInfo;
    driver->unlock();
    return status;
}

// readEnum as an mbbo's initialisation asks it, for up to 16 states.
inline asynStatus enumStrings(korvane *driver, const char *drvInfo, std::vector<std::string> *names,
                              std::vector<int> *values = nullptr)
{
    char *strings[16] = {};
    int v[16] = {}, severities[16] = {};
    size_t n = 0;
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    user->reason = index(driver, drvInfo);
    asynStatus status = driver->readEnum(user, strings, v, severities, 16, &n);
    pasynManager->freeAsynUser(user);
    names->clear();
    for (size_t i = 0; i < n; i++) {
        names->push_back(strings[i] ? strings[i] : "(null)");
        if (values) values->push_back(v[i]);
    }
    for (char *s : strings) free(s);
    return status;
}

inline unsigned listings(korvane *driver)
{
    driver->lock();
    unsigned n = korvaneTestAccess::features(driver)->listings();
    driver->unlock();
    return n;
}

} // namespace kvfeat

class FeatureFixture : public SettingsFixture {
protected:
    asynStatus make(const char *drvInfo, std::string *why = nullptr) { return kvfeat::make(driver, drvInfo, why); }
    void mustMake(const char *drvInfo)
    {
        std::string why;
        ASSERT_EQ(asynSuccess, make(drvInfo, &why)) << drvInfo << ": " << why;
    }
    asynStatus writeText(const char *drvInfo, const char *value)
    {
        std::string message;
        asynStatus status = khost::portWriteOctet(port, drvInfo, value, &message);
        lastMessage = message;
        return status;
    }
    asynStatus statusOf(const char *drvInfo) { return kvfeat::statusOf(driver, drvInfo); }
    asynParamType typeOf(const char *drvInfo) { return kvfeat::typeOf(driver, drvInfo); }
};
