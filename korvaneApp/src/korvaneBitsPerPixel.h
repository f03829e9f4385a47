/* Bits-per-pixel reporting that builds against ADCore with or without the
 * NDArray::bitsPerElement member and the BITS_PER_PIXEL parameter. */
#ifndef KORVANE_BITS_PER_PIXEL_H
#define KORVANE_BITS_PER_PIXEL_H

namespace korvaneBits {

/* Expression SFINAE: chosen only when Array has a bitsPerElement member. */
template <class Array>
auto setBitsPerElement(Array *pArray, int bits, int)
    -> decltype(void(pArray->bitsPerElement = bits))
{
    pArray->bitsPerElement = bits;
}

template <class Array>
void setBitsPerElement(Array *, int, long) {}

template <class Array>
void setBitsPerElement(Array *pArray, int bits)
{
    setBitsPerElement(pArray, bits, 0);
}

} /* namespace korvaneBits */

/* Stand-in for asynNDArrayDriver::NDBitsPerPixel. The parameter index is a
 * protected base member, so a trait from outside the class would fail on
 * access and quietly pick the fallback; instead a member function of the
 * driver names it unqualified: the base member, when it exists, hides this
 * constant, otherwise this negative index says "no such parameter". */
namespace {
const int NDBitsPerPixel = -1;
}

#endif /* KORVANE_BITS_PER_PIXEL_H */
