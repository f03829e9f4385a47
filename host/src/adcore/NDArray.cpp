// NDArray: metadata, layout info and the reference count.
#include "NDArray.h"

#include <cstdlib>
#include <cstring>

#include "asynDriver.h"
#include "poolImpl.h"

namespace khost {

// Describes one detector array: its element size, its memory layout and who still holds it.
// Element size feeds computeArrayInfo, which works out a monochrome layout from plain dimensions;
// getInfo starts from that result and rearranges it for colour arrays. Holding and releasing take
// one of two paths: an array lent by a pool passes both calls to the pool's shared state, while an
// array built directly keeps its own count. Data is either the array's own malloc'ed buffer or
// memory belonging to the caller, and the destructor frees just the former.
int bytesPerElement(NDDataType_t type)
{
    switch (type) {
    case NDInt8: case NDUInt8: return 1;
    case NDInt16: case NDUInt16: return 2;
    case NDInt32: case NDUInt32: case NDFloat32: return 4;
    case NDInt64: case NDUInt64: case NDFloat64: return 8;
    default: return 0;
    }
}

} // namespace khost

// Starts with no references, no data and no pool; PoolImpl::alloc fills these in before it lends
// the array. pAttributeList is a plain pointer to the list that attributes_ owns.
NDArray::NDArray()
    : uniqueId(0), timeStamp(0.0), epicsTS{0, 0}, ndims(0), dims(), dataType(NDInt8), dataSize(0),
      pData(nullptr), bitsPerElement(0), pAttributeList(nullptr), pNDArrayPool(nullptr), pDriver(nullptr),
      referenceCount_(0), attributes_(new NDAttributeList), ownedData_(nullptr), ownedDataSize_(0)
{
    pAttributeList = attributes_.get();
}

// Builds an array outside any pool, with one reference. ndims is clamped to 0..ND_ARRAY_MAX_DIMS
// and becomes 0 when dims_ is null. A given pData_ is borrowed; otherwise dataSize_ bytes are
// allocated, and if that fails pData stays null and dataSize stays 0.
NDArray::NDArray(int ndims_, size_t *dims_, NDDataType_t dataType_, size_t dataSize_, void *pData_) : NDArray()
{
    if (ndims_ < 0)
        ndims_ = 0;
    if (ndims_ > ND_ARRAY_MAX_DIMS)
        ndims_ = ND_ARRAY_MAX_DIMS;
    ndims = dims_ ? ndims_ : 0;
    for (int i = 0; i < ndims; ++i)
        initDimension(&dims[i], dims_[i]);
    dataType = dataType_;
    referenceCount_ = 1;
    if (pData_) {
        pData = pData_;
        dataSize = dataSize_;
    } else if (dataSize_ > 0) {
        ownedData_ = malloc(dataSize_);
        if (ownedData_) {
            ownedDataSize_ = dataSize_;
            pData = ownedData_;
            dataSize = dataSize_;
        }
    }
    // An unknown data type makes computeArrayInfo fail, which leaves bitsPerElement at 0.
    NDArrayInfo_t info;
    if (computeArrayInfo(ndims, dims_, dataType, &info) == 0)
        bitsPerElement = 8 * info.bytesPerElement;
}

NDArray::~NDArray()
{
    free(ownedData_);
}

int NDArray::initDimension(NDDimension_t *pDimension, size_t size)
{
    if (!pDimension)
        return -1;
    pDimension->size = size;
    pDimension->offset = 0;
    pDimension->binning = 1;
    pDimension->reverse = 0;
    return 0;
}

int NDArray::computeArrayInfo(int ndims_, size_t *dims_, NDDataType_t dataType_, NDArrayInfo_t *pInfo)
{
    if (!pInfo)
        return -1;
    int bpe = khost::bytesPerElement(dataType_);
    if (bpe == 0)
        return -1;
    if (ndims_ < 0 || ndims_ > ND_ARRAY_MAX_DIMS || (ndims_ > 0 && !dims_))
        return -1;
    memset(pInfo, 0, sizeof *pInfo);
    // An array without dimensions has no elements, not the one element an empty product would
    // give.
    size_t n = ndims_ > 0 ? 1 : 0;
    for (int i = 0; i < ndims_; ++i)
        n *= dims_[i];
    pInfo->nElements = n;
    pInfo->bytesPerElement = bpe;
    // For 640 x 480 NDUInt16: 307200 elements, 614400 bytes, xStride 1 and yStride 640. Strides
    // count elements, not bytes.
    pInfo->totalBytes = n * bpe;
    pInfo->colorMode = NDColorModeMono;
    pInfo->xDim = 0;
    pInfo->yDim = ndims_ > 1 ? 1 : 0;
    pInfo->colorDim = 0;
    pInfo->xSize = ndims_ > 0 ? dims_[0] : 0;
    pInfo->ySize = ndims_ > 1 ? dims_[1] : 1;
    pInfo->colorSize = 1;
    pInfo->xStride = 1;
    pInfo->yStride = pInfo->xSize;
    pInfo->colorStride = 1;
    return 0;
}

// Layout follows the "ColorMode" attribute when the dimensions fit it.
int NDArray::getInfo(NDArrayInfo_t *pInfo)
{
    size_t sizes[ND_ARRAY_MAX_DIMS];
    if (ndims < 0 || ndims > ND_ARRAY_MAX_DIMS)
        return -1;
    for (int i = 0; i < ndims; ++i)
        sizes[i] = dims[i].size;
    if (computeArrayInfo(ndims, sizes, dataType, pInfo) != 0)
        return -1;
    epicsInt32 mode = NDColorModeMono;
    NDAttribute *attr = pAttributeList ? pAttributeList->find("ColorMode") : nullptr;
    if (attr)
        attr->getValue(NDAttrInt32, &mode);
    pInfo->colorMode = static_cast<NDColorMode_t>(mode);
    // The colour layouts need exactly three dimensions. With any other number the mode is still
    // reported, but sizes and strides stay as computeArrayInfo set them.
    if (ndims != 3)
        return 0;
    switch (mode) {
    case NDColorModeRGB1: // [3, X, Y]
        // For [3, 640, 480] the strides are colour 1, x 3 and y 1920, so element (x, y, c) lies at
        // c + 3 * x + 1920 * y.
        pInfo->colorDim = 0; pInfo->xDim = 1; pInfo->yDim = 2;
        pInfo->colorSize = sizes[0]; pInfo->xSize = sizes[1]; pInfo->ySize = sizes[2];
        pInfo->colorStride = 1; pInfo->xStride = sizes[0]; pInfo->yStride = sizes[0] * sizes[1];
        break;
    case NDColorModeRGB2: // [X, 3, Y]
        pInfo->xDim = 0; pInfo->colorDim = 1; pInfo->yDim = 2;
        pInfo->xSize = sizes[0]; pInfo->colorSize = sizes[1]; pInfo->ySize = sizes[2];
        pInfo->xStride = 1; pInfo->colorStride = sizes[0]; pInfo->yStride = sizes[0] * sizes[1];
        break;
    case NDColorModeRGB3: // [X, Y, 3]
        pInfo->xDim = 0; pInfo->yDim = 1; pInfo->colorDim = 2;
        pInfo->xSize = sizes[0]; pInfo->ySize = sizes[1]; pInfo->colorSize = sizes[2];
        pInfo->xStride = 1; pInfo->yStride = sizes[0]; pInfo->colorStride = sizes[0] * sizes[1];
        break;
    default:
        break;
    }
    return 0;
}

int NDArray::reserve()
{
    if (pool_)
        return pool_->reserve(this);
    ++referenceCount_;
    return 0;
}

// May delete this array (one whose pool is gone), so nothing touches members afterwards.
int NDArray::release()
{
    // The array's own pool_ may be reset, and the array deleted, during the call; this copy keeps
    // the shared state alive until it returns.
    std::shared_ptr<khost::PoolImpl> pool = pool_;
    if (pool)
        return pool->release(this);
    int expected = referenceCount_.load();
    // Decrements only from a positive value, so the count cannot drop below 0; a failed exchange
    // reloads expected and tries again. Reaching 0 deletes nothing here: an array without a pool
    // is left to whoever created it.
    while (expected > 0 && !referenceCount_.compare_exchange_weak(expected, expected - 1)) {
    }
    return expected > 0 ? 0 : -1;
}

int NDArray::getReferenceCount() const
{
    return referenceCount_.load();
}

int NDArray::report(FILE *fp, int details)
{
    if (!fp)
        fp = stdout;
    fprintf(fp, "NDArray %p: ndims=%d dims=[", static_cast<void *>(this), ndims);
    for (int i = 0; i < ndims; ++i)
        fprintf(fp, "%s%zu", i ? " " : "", dims[i].size);
    fprintf(fp, "] dataType=%d dataSize=%zu uniqueId=%d timeStamp=%f bitsPerElement=%d referenceCount=%d\n",
            static_cast<int>(dataType), dataSize, uniqueId, timeStamp, bitsPerElement, getReferenceCount());
    if (details > 5 && pAttributeList)
        pAttributeList->report(fp, details);
    return 0;
}
