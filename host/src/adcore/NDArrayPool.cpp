// NDArrayPool: lends arrays within a memory limit, reusing returned ones.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "NDArray.h"
#include "asynNDArrayDriver.h"
#include "poolImpl.h"

namespace khost {

// Lends arrays and takes them back for reuse, keeping the buffers it allocates within maxMemory_.
// NDArrayPool is a thin front; the state lives in PoolImpl, which arrays_ makes the owner of each
// array, while free_ lists those waiting for reuse. Every array lent also holds a shared reference
// to PoolImpl, so arrays still out when the pool is destroyed can be released later. mutex_ guards
// the lists, the counts and memory_; driverMutex_ guards driver_ alone. An array goes from alloc
// through reserve and release back to free_, or is deleted if the pool has gone.
PoolImpl::PoolImpl(NDArrayPool *pool, asynNDArrayDriver *driver, size_t maxMemory)
    : pool_(pool), maxMemory_(maxMemory), driver_(driver)
{
}

// Caller holds mutex_.
void PoolImpl::freeBuffer(NDArray *array)
{
    // Only buffers the pool allocated count towards memory_. The array object itself stays in
    // arrays_, ready to be given a new buffer.
    if (array->ownedData_) {
        free(array->ownedData_);
        memory_ -= array->ownedDataSize_;
    }
    array->ownedData_ = nullptr;
    array->ownedDataSize_ = 0;
    array->pData = nullptr;
    array->dataSize = 0;
}

// Moves the array out of arrays_ and hands its ownership to the caller, or returns null when it is
// not there. The caller holds mutex_ and lets the result be destroyed after unlocking.
std::unique_ptr<NDArray> PoolImpl::takeArray(NDArray *array)
{
    std::unique_ptr<NDArray> taken;
    for (auto it = arrays_.begin(); it != arrays_.end(); ++it) {
        if (it->get() == array) {
            // The NDArray destructor frees the buffer without knowing about memory_, so the bytes
            // are taken off here.
            memory_ -= array->ownedDataSize_;
            // arrays_ owns the array and the array's pool_ owns this state; resetting it breaks
            // that cycle.
            array->pool_.reset();
            taken = std::move(*it);
            arrays_.erase(it);
            break;
        }
    }
    return taken;
}

// Returns an array with one reference, or null for bad arguments, a size that overflows, the
// memory limit or a failed malloc. A non-null pData is used in place of a pool buffer and stays
// the caller's.
NDArray *PoolImpl::alloc(int ndims, size_t *dims, NDDataType_t dataType, size_t dataSize, void *pData)
{
    int bpe = bytesPerElement(dataType);
    if (ndims < 0 || ndims > ND_ARRAY_MAX_DIMS || (ndims > 0 && !dims) || bpe == 0) {
        asynPrint(nullptr, ASYN_TRACE_ERROR, "NDArrayPool::alloc: bad arguments, ndims=%d dataType=%d\n", ndims,
                  static_cast<int>(dataType));
        return nullptr;
    }
    size_t needed = dataSize;
    // Zero asks for the size to be derived: 640 x 480 of NDUInt16 gives 307200 elements and 614400
    // bytes.
    if (needed == 0) {
        size_t elements = ndims > 0 ? 1 : 0;
        for (int i = 0; i < ndims; ++i) {
            // Checked by division before multiplying, because a size_t product would wrap
            // silently. A dimension of 0 is let through, which also avoids dividing by it.
            if (dims[i] != 0 && elements > std::numeric_limits<size_t>::max() / dims[i]) {
                asynPrint(nullptr, ASYN_TRACE_ERROR, "NDArrayPool::alloc: dimensions overflow\n");
                return nullptr;
            }
            elements *= dims[i];
        }
        if (elements > std::numeric_limits<size_t>::max() / bpe) {
            asynPrint(nullptr, ASYN_TRACE_ERROR, "NDArrayPool::alloc: dimensions overflow\n");
            return nullptr;
        }
        needed = elements * bpe;
    }

    NDArray *array = nullptr;
    // The reason is only recorded while mutex_ is held; the message is printed after it is
    // unlocked, so alloc does not hold both mutexes at once.
    enum class Refusal { none, memoryLimit, outOfMemory } refusal = Refusal::none;
    int buffersNow = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Best fit among free arrays that own a large enough buffer; among
        // equal fits the one freed last, whose buffer is likeliest still in
        // the caches (free_ is in the order of release).
        size_t bestIndex = free_.size();
        if (!pData) {
            for (size_t i = free_.size(); i-- > 0;) {
                NDArray *a = free_[i];
                // bestIndex equal to the list size means nothing found yet. Walking backwards with
                // a strict comparison keeps the later of equals: with free buffers of 100, 400 and
                // 400 bytes and 300 needed, index 2 wins.
                if (a->ownedData_ && a->ownedDataSize_ >= needed &&
                    (bestIndex == free_.size() || a->ownedDataSize_ < free_[bestIndex]->ownedDataSize_))
                    bestIndex = i;
            }
        }
        if (bestIndex < free_.size()) {
            array = free_[bestIndex];
            free_.erase(free_.begin() + bestIndex);
        } else {
            // A maxMemory_ of 0 means no limit, and caller memory is not counted. memory_ never
            // exceeds a set limit, so the subtraction cannot wrap. With a limit of 1000, 900 in
            // use, free buffers of 300 and 200 and 350 needed, dropping the 300 leaves room for
            // 400 and the 200 stays cached.
            if (!pData && maxMemory_ != 0) {
                // Free cached buffers, largest first, until the new one fits.
                while (needed > maxMemory_ - memory_) {
                    NDArray *largest = nullptr;
                    for (NDArray *a : free_)
                        if (a->ownedData_ && (!largest || a->ownedDataSize_ > largest->ownedDataSize_))
                            largest = a;
                    // What remains belongs to arrays still lent out, so no more can be reclaimed.
                    if (!largest)
                        break;
                    freeBuffer(largest);
                }
                if (needed > maxMemory_ - memory_)
                    refusal = Refusal::memoryLimit;
            }
            if (refusal == Refusal::none) {
                // A free array object without a buffer, else a new one: free arrays with
                // buffers too small stay cached for smaller requests.
                size_t reuse = free_.size();
                for (size_t i = 0; i < free_.size() && reuse == free_.size(); ++i)
                    if (!free_[i]->ownedData_)
                        reuse = i;
                void *buffer = nullptr;
                if (!pData) {
                    // malloc(0) may return null, which would look like running out of memory, so
                    // at least one byte is requested.
                    buffer = malloc(needed > 0 ? needed : 1);
                    if (!buffer)
                        refusal = Refusal::outOfMemory;
                }
                // The buffer is obtained before an array leaves free_, so a failed malloc leaves
                // both lists as they were.
                if (refusal == Refusal::none && reuse < free_.size()) {
                    array = free_[reuse];
                    free_.erase(free_.begin() + reuse);
                } else if (refusal == Refusal::none) {
                    std::unique_ptr<NDArray> fresh(new (std::nothrow) NDArray());
                    if (fresh) {
                        array = fresh.get();
                        arrays_.push_back(std::move(fresh));
                    } else {
                        refusal = Refusal::outOfMemory;
                    }
                }
                if (refusal != Refusal::none) {
                    free(buffer);
                } else if (buffer) {
                    array->ownedData_ = buffer;
                    array->ownedDataSize_ = needed;
                    memory_ += needed;
                }
            }
            // Read under the lock, for the message printed later.
            if (refusal != Refusal::none)
                buffersNow = static_cast<int>(arrays_.size());
        }
        if (array) {
            // A reused array still carries its last borrower's values, so all of these are set
            // again; its attributes were already cleared at release.
            array->ndims = ndims;
            for (int i = 0; i < ND_ARRAY_MAX_DIMS; ++i)
                array->dims[i] = NDDimension_t{i < ndims ? dims[i] : 0, 0, 1, 0};
            array->dataType = dataType;
            // The size asked for, not the buffer's: a 400-byte buffer lent for 300 bytes reports
            // 300.
            array->dataSize = needed;
            array->pData = pData ? pData : array->ownedData_;
            array->uniqueId = 0;
            array->timeStamp = 0.0;
            array->epicsTS = epicsTimeStamp{0, 0};
            array->bitsPerElement = 8 * bpe;
            array->pNDArrayPool = pool_;
            array->pDriver = driver_;
            array->referenceCount_ = 1;
            array->pool_ = shared_from_this();
        }
    }
    if (refusal != Refusal::none) {
        // Held while printing, so that detach cannot clear driver_ while its asynUser is in use.
        std::lock_guard<std::mutex> guard(driverMutex_);
        asynUser *user = driver_ ? driver_->pasynUserSelf : nullptr;
        if (refusal == Refusal::memoryLimit)
            asynPrint(user, ASYN_TRACE_ERROR, "NDArrayPool::alloc:: error: reached limit of %zu memory (%d buffers)\n",
                      maxMemory_, buffersNow);
        else
            asynPrint(user, ASYN_TRACE_ERROR, "NDArrayPool::alloc:: error: unable to allocate %zu bytes\n", needed);
        return nullptr;
    }
    return array;
}

// Adds a reference only to an array that already has one, since an array at 0 may be in free_ and
// be lent to someone else. Checking and counting under one lock keeps a last release from slipping
// in between.
int PoolImpl::reserve(NDArray *array)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (array->referenceCount_ > 0) {
            ++array->referenceCount_;
            return 0;
        }
    }
    asynPrint(nullptr, ASYN_TRACE_ERROR, "NDArrayPool::reserve: array %p is not in use\n", static_cast<void *>(array));
    return -1;
}

int PoolImpl::release(NDArray *array)
{
    // Destroyed in reverse order: the lock first, then an orphan array, then this state.
    std::shared_ptr<PoolImpl> self = shared_from_this();
    std::unique_ptr<NDArray> doomed;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (array->referenceCount_ <= 0) {
            asynPrint(nullptr, ASYN_TRACE_ERROR, "NDArrayPool::release: array %p has no reference to release\n",
                      static_cast<void *>(array));
            return -1;
        }
        if (--array->referenceCount_ > 0)
            return 0;
        // Last reference gone: the attributes are dropped now so the next borrower starts with an
        // empty list.
        array->pAttributeList->clear();
        if (!array->ownedData_) {
            array->pData = nullptr; // the caller's memory, not ours to keep
            array->dataSize = 0;
        }
        // pool_ is null once detach has run; with no pool left to reuse the array, it is deleted
        // on return.
        if (pool_)
            free_.push_back(array);
        else
            doomed = takeArray(array);
    }
    return 0;
}

// Gives back the buffers but keeps the array objects in free_, so numBuffers and numFree do not
// change; alloc later picks such objects first when it needs a new buffer.
void PoolImpl::emptyFreeList()
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (NDArray *a : free_)
        freeBuffer(a);
}

// Ends lending when the NDArrayPool is destroyed: free arrays are deleted now, lent ones at their
// last release.
void PoolImpl::detach()
{
    std::shared_ptr<PoolImpl> self = shared_from_this();
    std::vector<std::unique_ptr<NDArray>> doomed;
    {
        std::lock_guard<std::mutex> driverGuard(driverMutex_);
        driver_ = nullptr;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    pool_ = nullptr;
    for (NDArray *a : free_)
        doomed.push_back(takeArray(a));
    free_.clear();
    // Only lent arrays are left in arrays_ here; they must not keep pointing at the pool being
    // destroyed.
    for (auto &a : arrays_)
        a->pNDArrayPool = nullptr;
    // Arrays still out keep their own reference to this state and are deleted at release.
    // `doomed` must go after the lock: declared before the guard, destroyed after it.
    (void)doomed;
}

int PoolImpl::numBuffers()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(arrays_.size());
}

int PoolImpl::numFree()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(free_.size());
}

size_t PoolImpl::memorySize()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return memory_;
}

} // namespace khost

// PoolImpl calls shared_from_this, which requires that a shared_ptr own it, hence make_shared.
NDArrayPool::NDArrayPool(asynNDArrayDriver *pDriver, size_t maxMemory)
    : impl_(std::make_shared<khost::PoolImpl>(this, pDriver, maxMemory))
{
}

NDArrayPool::~NDArrayPool()
{
    impl_->detach();
}

NDArray *NDArrayPool::alloc(int ndims, size_t *dims, NDDataType_t dataType, size_t dataSize, void *pData)
{
    return impl_->alloc(ndims, dims, dataType, dataSize, pData);
}

// Without pOut, allocates an array like pIn and returns it with one reference for the caller to
// release. With pOut, dimensions and data type are copied only on request, while the identity,
// time stamps, bitsPerElement and attributes are always taken over.
NDArray *NDArrayPool::copy(NDArray *pIn, NDArray *pOut, bool copyData, bool copyDimensions, bool copyDataType)
{
    if (!pIn)
        return nullptr;
    bool allocated = false;
    if (!pOut) {
        size_t dims[ND_ARRAY_MAX_DIMS];
        for (int i = 0; i < pIn->ndims && i < ND_ARRAY_MAX_DIMS; ++i)
            dims[i] = pIn->dims[i].size;
        // Passing no data pointer gives the copy a pool buffer, even when pIn borrows its memory.
        pOut = alloc(pIn->ndims, dims, pIn->dataType, pIn->dataSize, nullptr);
        if (!pOut)
            return nullptr;
        allocated = true;
    }
    pOut->uniqueId = pIn->uniqueId;
    pOut->timeStamp = pIn->timeStamp;
    pOut->epicsTS = pIn->epicsTS;
    pOut->bitsPerElement = pIn->bitsPerElement;
    // alloc took just the sizes; this also brings over offset, binning and reverse.
    if (copyDimensions || allocated) {
        pOut->ndims = pIn->ndims;
        memcpy(pOut->dims, pIn->dims, sizeof pIn->dims);
    }
    if (copyDataType || allocated)
        pOut->dataType = pIn->dataType;
    if (copyData && pIn->pData && pOut->pData) {
        // The smaller size bounds the copy: 600 bytes into a 400-byte array copies 400.
        size_t n = pIn->dataSize < pOut->dataSize ? pIn->dataSize : pOut->dataSize;
        memcpy(pOut->pData, pIn->pData, n);
    }
    // Cleared first, so attributes that only pOut had do not survive.
    pOut->pAttributeList->clear();
    pIn->pAttributeList->copy(pOut->pAttributeList);
    return pOut;
}

// Goes through the array, so the pool that lent it does the counting, whichever pool this is
// called on.
int NDArrayPool::reserve(NDArray *pArray)
{
    return pArray ? pArray->reserve() : -1;
}

int NDArrayPool::release(NDArray *pArray)
{
    return pArray ? pArray->release() : -1;
}

void NDArrayPool::emptyFreeList()
{
    impl_->emptyFreeList();
}

int NDArrayPool::getNumBuffers() { return impl_->numBuffers(); }
int NDArrayPool::getNumFree() { return impl_->numFree(); }
int NDArrayPool::getNumInUse() { return impl_->numBuffers() - impl_->numFree(); }
size_t NDArrayPool::getMaxMemory() { return impl_->maxMemory(); }
size_t NDArrayPool::getMemorySize() { return impl_->memorySize(); }

int NDArrayPool::report(FILE *fp, int details)
{
    if (!fp)
        fp = stdout;
    fprintf(fp, "NDArrayPool:\n");
    fprintf(fp, "  numBuffers=%d, numFree=%d\n", getNumBuffers(), getNumFree());
    fprintf(fp, "  memorySize=%zu, maxMemory=%zu\n", getMemorySize(), getMaxMemory());
    return 0;
}
