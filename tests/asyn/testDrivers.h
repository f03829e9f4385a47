// Small drivers and helpers for exercising the asyn and ADCore base classes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "ADDriver.h"
#include "asynPortDriver.h"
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
