// Both branches of the bits-per-pixel detection, against stand-ins for an
// ADCore that has NDArray::bitsPerElement and NDBitsPerPixel and one that
// has neither.
#include <gtest/gtest.h>

#include "korvaneBitsPerPixel.h"

namespace {

struct ArrayWithBits {
    int bitsPerElement = 0;
    int ndims = 2;
};
struct ArrayWithoutBits {
    int ndims = 2;
};

class DriverBaseWithParam {
protected:
    int NDBitsPerPixel = 41; // protected, as in asynNDArrayDriver
};
class DriverBaseWithoutParam {
protected:
    int NDArrayCounter = 7;
};

// Non-template classes, like the driver: unqualified lookup in a member
// function searches the bases before the file-scope fallback.
class DriverOnForkedBase : public DriverBaseWithParam {
public:
    int bitsPerPixelParam() const { return NDBitsPerPixel; }
};
class DriverOnUpstreamBase : public DriverBaseWithoutParam {
public:
    int bitsPerPixelParam() const { return NDBitsPerPixel; }
};

} // namespace

TEST(BitsPerPixelDetection, ElementBitsSetOnlyWhereTheMemberExists)
{
    ArrayWithBits with;
    korvaneBits::setBitsPerElement(&with, 12);
    EXPECT_EQ(12, with.bitsPerElement);

    ArrayWithoutBits without;
    korvaneBits::setBitsPerElement(&without, 12); // compiles, does nothing
    EXPECT_EQ(2, without.ndims);
}

TEST(BitsPerPixelDetection, ParameterIndexIsTheBaseMemberOrNegative)
{
    EXPECT_EQ(41, DriverOnForkedBase().bitsPerPixelParam());
    EXPECT_LT(DriverOnUpstreamBase().bitsPerPixelParam(), 0);
}
