/* NDArray: an N-dimensional image with attributes, and the pool that lends them out. */
#ifndef INC_NDArray_H
#define INC_NDArray_H

#include <stddef.h>
#include <stdio.h>

#include <atomic>
#include <memory>

#include "NDAttribute.h"
#include "NDAttributeList.h"
#include "epicsTime.h"
#include "epicsTypes.h"

#define ND_ARRAY_MAX_DIMS 10

typedef enum {
    NDInt8 = 0,
    NDUInt8 = 1,
    NDInt16 = 2,
    NDUInt16 = 3,
    NDInt32 = 4,
    NDUInt32 = 5,
    NDInt64 = 6,
    NDUInt64 = 7,
    NDFloat32 = 8,
    NDFloat64 = 9
} NDDataType_t;

typedef enum {
    NDColorModeMono = 0,
    NDColorModeBayer = 1,
    NDColorModeRGB1 = 2, /* [3, X, Y] */
    NDColorModeRGB2 = 3, /* [X, 3, Y] */
    NDColorModeRGB3 = 4, /* [X, Y, 3] */
    NDColorModeYUV444 = 5,
    NDColorModeYUV422 = 6,
    NDColorModeYUV411 = 7
} NDColorMode_t;

typedef enum { NDBayerRGGB = 0, NDBayerGBRG = 1, NDBayerGRBG = 2, NDBayerBGGR = 3 } NDBayerPattern_t;

typedef struct NDDimension {
    size_t size;
    size_t offset;
    int binning;
    int reverse;
} NDDimension_t;

/* Layout derived from dims, data type and the "ColorMode" attribute (Mono when absent). */
typedef struct NDArrayInfo {
    size_t nElements;
    int bytesPerElement;
    size_t totalBytes;
    NDColorMode_t colorMode;
    int xDim;
    int yDim;
    int colorDim;
    size_t xSize;
    size_t ySize;
    size_t colorSize;
    size_t xStride;
    size_t yStride;
    size_t colorStride;
} NDArrayInfo_t;

class NDArrayPool;
class asynNDArrayDriver;
namespace khost {
class PoolImpl;
}

class NDArray {
public:
    NDArray();
    /* A stand-alone array (no pool). pData null with dataSize > 0: the array allocates and
     * owns the memory; otherwise it uses the caller's memory without owning it. */
    NDArray(int ndims, size_t *dims, NDDataType_t dataType, size_t dataSize, void *pData);
    NDArray(const NDArray &) = delete;
    NDArray &operator=(const NDArray &) = delete;
    virtual ~NDArray();

    int initDimension(NDDimension_t *pDimension, size_t size);
    static int computeArrayInfo(int ndims, size_t *dims, NDDataType_t dataType, NDArrayInfo_t *pInfo);
    /* 0 on success; -1 for a bad data type or ndims. */
    int getInfo(NDArrayInfo_t *pInfo);
    /* Reference count: reserve adds one; release drops one and, at 0, returns a pool array to
     * its pool's free list (attributes cleared). Thread-safe. Both return 0, or -1 when the
     * array has no reference left to release. */
    int reserve();
    int release();
    int getReferenceCount() const;
    int report(FILE *fp, int details);

    int uniqueId;
    double timeStamp;
    epicsTimeStamp epicsTS;
    int ndims;
    NDDimension_t dims[ND_ARRAY_MAX_DIMS];
    NDDataType_t dataType;
    size_t dataSize; /* bytes allocated at pData */
    void *pData;
    int bitsPerElement;
    NDAttributeList *pAttributeList;
    NDArrayPool *pNDArrayPool;
    asynNDArrayDriver *pDriver;

private:
    friend class NDArrayPool;
    friend class khost::PoolImpl;
    std::atomic<int> referenceCount_;
    /* Keeps the pool's state alive while the array is out, so an array released after its
     * pool is gone is simply deleted. */
    std::shared_ptr<khost::PoolImpl> pool_;
    std::unique_ptr<NDAttributeList> attributes_;
    void *ownedData_;       /* memory this array (or its pool) allocated, else null */
    size_t ownedDataSize_;
};

/* Lends out NDArrays. The one limit is maxMemory bytes of pool-allocated data, 0 meaning no
 * limit; the number of arrays is not limited. maxMemory is a byte count compared as size_t: a driver argument of -1
 * widened to size_t is a limit no allocation can reach, i.e. no limit either. Thread-safe;
 * the pool's lock is a leaf below the port lock. */
class NDArrayPool {
public:
    NDArrayPool(asynNDArrayDriver *pDriver, size_t maxMemory);
    NDArrayPool(const NDArrayPool &) = delete;
    NDArrayPool &operator=(const NDArrayPool &) = delete;
    virtual ~NDArrayPool();

    /* An array with one reference. pData null: pool memory; dataSize 0: the size the type
     * and dims need. Reuses a free array whose buffer is large enough; frees free buffers to
     * make room under maxMemory. Null when maxMemory forbids or the arguments are bad. */
    virtual NDArray *alloc(int ndims, size_t *dims, NDDataType_t dataType, size_t dataSize, void *pData);
    /* A new array with pIn's metadata and attributes (and data when copyData). pOut null:
     * allocates it from this pool. Null on failure. */
    virtual NDArray *copy(NDArray *pIn, NDArray *pOut, bool copyData, bool copyDimensions = true,
                          bool copyDataType = true);
    virtual int reserve(NDArray *pArray);
    virtual int release(NDArray *pArray);
    /* Frees the memory of every free array. */
    void emptyFreeList();

    int getNumBuffers();   /* arrays created and not destroyed (in use + free) */
    int getNumFree();
    int getNumInUse();
    size_t getMaxMemory();
    size_t getMemorySize(); /* bytes of pool-allocated data held, in use or free */
    virtual int report(FILE *fp, int details);

private:
    std::shared_ptr<khost::PoolImpl> impl_;
};

#endif
