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
    PoolImpl(NDArrayPool *pool, asynNDArrayDriver *driver, size_t maxMemory);

    NDArray *alloc(int ndims, size_t *dims, NDDataType_t dataType, size_t dataSize, void *pData);
    int reserve(NDArray *array);
    int release(NDArray *array);
    void emptyFreeList();
    // The pool object is going away: free arrays are deleted, arrays still out are deleted at
    // their last release, and the driver's trace is no longer used.
    void detach();

    int numBuffers();
    int numFree();
    size_t maxMemory() const { return maxMemory_; }
    size_t memorySize();

private:
    void freeBuffer(NDArray *array); // caller holds mutex_
    // Takes the array out of arrays_ (and its memory out of the count) for deletion; caller holds mutex_.
    std::unique_ptr<NDArray> takeArray(NDArray *array);

    // Lock order: mutex_ -> an array's attribute-list lock. driverMutex_ (held while printing
    // through the driver's asynUser) is a leaf and never taken with mutex_ held. Callers may
    // hold the port lock.
    std::mutex mutex_;
    NDArrayPool *pool_;                              // null once detached
    std::vector<std::unique_ptr<NDArray>> arrays_;   // every array made and not yet deleted
    std::vector<NDArray *> free_;
    size_t memory_ = 0;
    const size_t maxMemory_;

    std::mutex driverMutex_;
    asynNDArrayDriver *driver_;
};

} // namespace khost
