// Shared state of an NDArrayPool; outlives the pool while arrays are out.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "NDArray.h"

namespace khost {

// Bytes per element of a data type; 0 for an unknown one. Defined in NDArray.cpp.
int bytesPerElement(NDDataType_t type);

class PoolImpl : public std::enable_shared_from_this<PoolImpl> {
public:
    PoolImpl(NDArrayPool *pool, asynNDArrayDriver *driver, int maxBuffers, size_t maxMemory);

    NDArray *alloc(int ndims, size_t *dims, NDDataType_t dataType, size_t dataSize, void *pData);
    int reserve(NDArray *array);
    int release(NDArray *array);
    void emptyFreeList();
    // The pool object is going away: free arrays are deleted, arrays still out are deleted at
    // their last release, and the driver is no longer told about changes.
    void detach();

    int numBuffers();
    int numFree();
    int maxBuffers() const { return maxBuffers_; }
    size_t maxMemory() const { return maxMemory_; }
    size_t memorySize();

private:
    void notifyDriver();
    void freeBuffer(NDArray *array); // caller holds mutex_
    // Takes the array out of arrays_ (and its memory out of the count) for deletion; caller holds mutex_.
    std::unique_ptr<NDArray> takeArray(NDArray *array);

    // Lock order: driverMutex_ -> mutex_ (the driver reads the counts while told of a change)
    // -> an array's attribute-list lock; driverMutex_ -> the driver's parameter lock (a leaf).
    // mutex_ is never held while driverMutex_ is taken. Callers may hold the port lock.
    std::mutex mutex_;
    NDArrayPool *pool_;                              // null once detached
    std::vector<std::unique_ptr<NDArray>> arrays_;   // every array made and not yet deleted
    std::vector<NDArray *> free_;
    size_t memory_ = 0;
    const int maxBuffers_;
    const size_t maxMemory_;

    std::mutex driverMutex_;
    asynNDArrayDriver *driver_;
};

} // namespace khost
