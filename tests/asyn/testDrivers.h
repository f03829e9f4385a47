// Small drivers and helpers for exercising the asyn and ADCore base classes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "ADDriver.h"
#include "asynPortDriver.h"
#include "epicsString.h"
#include "khostParams.h"
#include "khostPort.h"

// A port with one parameter of each kind that records what its write entry sees.
class RecordingPort : public asynPortDriver {
public:
    RecordingPort(const char *name, int flags, int autoConnect, int maxAddr = 1)
        : asynPortDriver(name, maxAddr, 0, 0, flags, autoConnect, 0, 0)
    {
        createParam("INT", asynParamInt32, &intParam);
        createParam("DBL", asynParamFloat64, &dblParam);
        createParam("STR", asynParamOctet, &strParam);
        createParam("PTR", asynParamGenericPointer, &ptrParam);
    }

    struct Call {
        pthread_t thread;
        epicsInt32 value;
    };

    asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value) override
    {
        int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> guard(callsMutex);
            calls.push_back({pthread_self(), value});
        }
        if (onWrite)
            onWrite(value);
        asynStatus status = asynPortDriver::writeInt32(pasynUser, value);
        if (failWrite)
            status = static_cast<asynStatus>(failWrite.load());
        --inside;
        return status;
    }

    asynStatus connect(asynUser *pasynUser) override
    {
        ++connects;
        if (failConnect)
            return asynError;
        return asynPortDriver::connect(pasynUser);
    }

    asynStatus disconnect(asynUser *pasynUser) override
    {
        ++disconnects;
        return asynPortDriver::disconnect(pasynUser);
    }

    std::vector<Call> takeCalls()
    {
        std::lock_guard<std::mutex> guard(callsMutex);
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }

    int intParam, dblParam, strParam, ptrParam;
    std::function<void(epicsInt32)> onWrite;
    std::atomic<int> inside{0}, maxInside{0}, connects{0}, disconnects{0};
    std::atomic<bool> failConnect{false};
    std::atomic<int> failWrite{0}; // status the next writes return, 0 for the real one

private:
    std::mutex callsMutex;
    std::vector<Call> calls;
};

// A driver whose parameters DYN_* exist once a client names them (DYN_S_* as octet, the others
// int32; DYN_GONE is refused with a reason), as a camera's own features are, and whose MODE and
// DYN_E_* parameters have enumeration strings. withEnum false leaves asynEnumMask out of its
// masks. It records where its drvUserCreate ran and whether that thread held the port lock.
class OnDemandPort : public asynPortDriver {
public:
    OnDemandPort(const char *name, bool withEnum, int autoConnect = 1)
        : asynPortDriver(name, 1, masks(withEnum), masks(withEnum), ASYN_CANBLOCK, autoConnect, 0, 0)
    {
        createParam("MODE", asynParamInt32, &modeParam);
        createParam("COUNT", asynParamInt32, &countParam);
        entries = {{"Off", 0, 0}, {"Slow", 1, 0}, {"Checkerboard", 3, 1}};
    }

    struct Entry {
        std::string name;
        int value;
        int severity;
    };

    asynStatus lock() override
    {
        asynStatus status = asynPortDriver::lock();
        if (lockDepth++ == 0)
            lockOwner = pthread_self();
        return status;
    }
    asynStatus unlock() override
    {
        --lockDepth;
        return asynPortDriver::unlock();
    }

    asynStatus drvUserCreate(asynUser *pasynUser, const char *drvInfo, const char **pptypeName,
                             size_t *psize) override
    {
        {
            std::lock_guard<std::mutex> guard(seenMutex);
            bool held = lockDepth > 0 && pthread_equal(lockOwner, pthread_self());
            resolvedUnlocked += held ? 0 : 1;
            resolverThreads.push_back(pthread_self());
        }
        int index;
        if (drvInfo && strncmp(drvInfo, "DYN_", 4) == 0 && findParam(drvInfo, &index) != asynSuccess) {
            if (strcmp(drvInfo, "DYN_GONE") == 0) {
                snprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "the camera has no feature GONE");
                return asynParamNotFound;
            }
            asynParamType type = strncmp(drvInfo, "DYN_S_", 6) == 0 ? asynParamOctet : asynParamInt32;
            if (createParam(drvInfo, type, &index) != asynSuccess)
                ++failedCreates;
            ++creates;
        }
        return asynPortDriver::drvUserCreate(pasynUser, drvInfo, pptypeName, psize);
    }

    asynStatus writeOctet(asynUser *pasynUser, const char *value, size_t maxChars, size_t *nActual) override
    {
        ++octetWrites;
        return asynPortDriver::writeOctet(pasynUser, value, maxChars, nActual);
    }

    // Strings for MODE and DYN_E_*, as a driver gives them: entries it replaces are freed.
    asynStatus readEnum(asynUser *pasynUser, char *strings[], int values[], int severities[], size_t nElements,
                        size_t *nIn) override
    {
        ++enumReads;
        if (!isEnum(pasynUser->reason))
            return asynPortDriver::readEnum(pasynUser, strings, values, severities, nElements, nIn);
        size_t n = 0;
        for (; n < entries.size() && n < nElements; ++n) {
            free(strings[n]);
            strings[n] = epicsStrDup(entries[n].name.c_str());
            values[n] = entries[n].value;
            severities[n] = entries[n].severity;
        }
        *nIn = n;
        return asynSuccess;
    }

    // As a driver does when a reconnection brings other entries.
    void changeEntries(const std::vector<Entry> &next, int reason)
    {
        lock();
        entries = next;
        std::vector<char *> strings;
        std::vector<int> values, severities;
        for (const Entry &e : entries) {
            strings.push_back(epicsStrDup(e.name.c_str()));
            values.push_back(e.value);
            severities.push_back(e.severity);
        }
        doCallbacksEnum(strings.data(), values.data(), severities.data(), strings.size(), reason, 0);
        for (char *text : strings)
            free(text);
        unlock();
    }

    bool isEnum(int reason)
    {
        const char *name = "";
        return reason == modeParam || (getParamName(reason, &name) == asynSuccess && strncmp(name, "DYN_E_", 6) == 0);
    }

    int modeParam, countParam;
    std::vector<Entry> entries; // guarded by the port lock
    std::atomic<int> creates{0}, failedCreates{0}, enumReads{0}, octetWrites{0};
    std::mutex seenMutex;
    int resolvedUnlocked = 0;              // guarded by seenMutex
    std::vector<pthread_t> resolverThreads; // guarded by seenMutex

private:
    static int masks(bool withEnum)
    {
        return asynInt32Mask | asynOctetMask | asynDrvUserMask | (withEnum ? asynEnumMask : 0);
    }
    std::atomic<int> lockDepth{0};
    std::atomic<pthread_t> lockOwner{}; // the thread that took the lock first; meaningful while lockDepth > 0
};

// An areaDetector driver with one parameter of its own, that delivers arrays on request.
class TestDetector : public ADDriver {
public:
    TestDetector(const char *name, int maxBuffers, size_t maxMemory)
        : ADDriver(name, 1, 1, maxBuffers, maxMemory, 0, 0, ASYN_CANBLOCK, 1, 0, 0)
    {
        createParam("TEST_OWN", asynParamInt32, &ownParam);
    }

    // As a frame callback does: the new array becomes pArrays[0] (releasing the previous
    // one) after the consumers saw it with the lock released.
    void deliver(NDArray *array)
    {
        doCallbacksGenericPointer(array, NDArrayData, 0);
        lock();
        if (pArrays[0])
            pArrays[0]->release();
        pArrays[0] = array;
        unlock();
    }

    int arrayDataReason() const { return NDArrayData; }
    int ownParam;
};

// One-shot gate between threads.
class Latch {
public:
    void open()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Everything written to a temporary FILE, read back as text.
class CapturedFile {
public:
    CapturedFile() : fp_(tmpfile()) {}
    ~CapturedFile()
    {
        if (fp_)
            fclose(fp_);
    }
    FILE *fp() const { return fp_; }
    std::string text() const
    {
        fflush(fp_);
        long end = ftell(fp_);
        std::string s(static_cast<size_t>(end), '\0');
        rewind(fp_);
        size_t n = fread(&s[0], 1, s.size(), fp_);
        s.resize(n);
        fseek(fp_, 0, SEEK_END);
        return s;
    }

private:
    FILE *fp_;
};
