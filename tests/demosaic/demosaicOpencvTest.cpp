// An independent computation of the same interpolation: OpenCV's bilinear
// Bayer conversion. Its interior pixels agree with ours to within 1: we
// truncate every average (and form the four-sample diagonal as the average
// of two truncated pair averages), OpenCV rounds the sums. Border pixels
// follow different rules (we copy the nearest sample) and are not compared.
#include "demosaicFixture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

using namespace demosaic;

namespace {

// OpenCV names a pattern by the second row's second and third pixels.
int opencvCode(unsigned long pattern)
{
    switch (pattern) {
    case ePvBayerGBRG:
        return cv::COLOR_BayerGR2RGB;
    case ePvBayerGRBG:
        return cv::COLOR_BayerGB2RGB;
    case ePvBayerBGGR:
        return cv::COLOR_BayerRG2RGB;
    default:
        return cv::COLOR_BayerBG2RGB;
    }
}

struct Agreement {
    std::size_t compared = 0, equal = 0, offByOne = 0, worse = 0;
};

Agreement compareInterior(const Mosaic &m)
{
    const std::size_t w = m.w, h = m.h;
    const Planes ours = convertMosaic(m, driverLayouts(w, h)[0]);
    cv::Mat in(static_cast<int>(h), static_cast<int>(w), m.sixteenBit ? CV_16UC1 : CV_8UC1);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint16_t v = m.values[y * w + x];
            if (m.sixteenBit)
                in.at<std::uint16_t>(static_cast<int>(y), static_cast<int>(x)) = v;
            else
                in.at<std::uint8_t>(static_cast<int>(y), static_cast<int>(x)) = static_cast<std::uint8_t>(v);
        }
    cv::Mat out;
    cv::cvtColor(in, out, opencvCode(m.pattern));
    Agreement a;
    for (std::size_t y = 1; y + 1 < h; ++y)
        for (std::size_t x = 1; x + 1 < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int theirs = m.sixteenBit
                                       ? out.at<cv::Vec3w>(static_cast<int>(y), static_cast<int>(x))[c]
                                       : out.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x))[c];
                const int mine = static_cast<int>(ours.at(c, w, x, y));
                const int d = std::abs(mine - theirs);
                ++a.compared;
                if (d == 0)
                    ++a.equal;
                else if (d == 1 && mine < theirs)  // we only ever truncate
                    ++a.offByOne;
                else
                    ++a.worse;
            }
    return a;
}

TEST(DemosaicAgainstOpencv, InteriorWithinOneForEveryPatternAndDepth)
{
    std::uint32_t seed = 900;
    // 16 bits twice: the whole range, and a 12-bit camera's (the fast path's
    // plain sums).
    const std::pair<bool, std::uint32_t> depths[] = {{false, 0}, {true, 0}, {true, 0xfff}};
    for (const auto &depth : depths)
        for (unsigned long pattern = 0; pattern < 4; ++pattern)
            for (auto size : {std::pair<std::size_t, std::size_t>{64, 48}, {2448, 6}, {37, 29}}) {
                const bool sixteen = depth.first;
                const Mosaic m = randomMosaic(size.first, size.second, sixteen, pattern, seed++, depth.second);
                const Agreement a = compareInterior(m);
                EXPECT_EQ(a.worse, 0u) << "pattern " << pattern << (sixteen ? " 16" : " 8") << " bit, max "
                                       << depth.second << ", " << size.first << "x" << size.second << ": " << a.worse
                                       << " of " << a.compared << " differ by more than 1 or upwards";
                EXPECT_GT(a.equal, a.compared / 2) << "mostly equal; the differences are rounding only";
            }
}

// A mosaic uniform per colour site: no average drops a half, so rounding
// and truncation agree and so must both conversions.
TEST(DemosaicAgainstOpencv, ExactWhereNothingIsRounded)
{
    for (bool sixteen : {false, true}) {
        Mosaic m = makeMosaic(40, 30, sixteen, ePvBayerRGGB);
        for (std::size_t y = 0; y < m.h; ++y)
            for (std::size_t x = 0; x < m.w; ++x)
                m.at(x, y) = static_cast<std::uint16_t>(((x & 1) ? 40 : 200) + ((y & 1) ? 8 : 0));
        const Agreement a = compareInterior(m);
        EXPECT_EQ(a.equal, a.compared) << (sixteen ? "16" : "8") << " bit";
    }
}

}  // namespace
