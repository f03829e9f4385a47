/*
 * Keeps every packed format in one constant table and answers from it in three ways. The lookups
 * find a row by wire value or GenICam name, withPackedForms and twinFor use the rows to turn
 * unpacked names into packed ones and back, and unpackFrame widens a received frame by its row's
 * layout. hostFrameBytes supplies the 16-bit size that unpackFrame checks before it writes.
 * Nothing here changes after start-up, so the row pointers handed out stay valid and need no
 * release.
 */
#include "gigePackedFormats.h"

#include <algorithm>

namespace pvgige {

namespace {

using pvunpack::Layout;

// Row order is a preference: where two rows share an unpacked name, the earlier is listed first by
// withPackedForms and picked first by twinFor, so Mono12p goes before Mono12Packed. The last field
// must match the GenICam name exactly, as it is compared as text.
const PackedFormatInfo packed[] = {
    {{"Mono12p", 0x010c0047u, ePvFmtMono16, "Mono16", 12, ePvBayerRGGB}, Layout::Lsb12, "Mono12"},
    {{"Mono12Packed", 0x010c0006u, ePvFmtMono16, "Mono16", 12, ePvBayerRGGB}, Layout::Msb12Pairs, "Mono12"},
    {{"Mono10p", 0x010a0046u, ePvFmtMono16, "Mono16", 10, ePvBayerRGGB}, Layout::Lsb10, "Mono10"},
    {{"Mono10Packed", 0x010c0004u, ePvFmtMono16, "Mono16", 10, ePvBayerRGGB}, Layout::Msb10Pairs, "Mono10"},
    {{"BayerRG12p", 0x010c0059u, ePvFmtBayer16, "Bayer16", 12, ePvBayerRGGB}, Layout::Lsb12, "BayerRG12"},
    {{"BayerGR12p", 0x010c0057u, ePvFmtBayer16, "Bayer16", 12, ePvBayerGRBG}, Layout::Lsb12, "BayerGR12"},
    {{"BayerGB12p", 0x010c0055u, ePvFmtBayer16, "Bayer16", 12, ePvBayerGBRG}, Layout::Lsb12, "BayerGB12"},
    {{"BayerBG12p", 0x010c0053u, ePvFmtBayer16, "Bayer16", 12, ePvBayerBGGR}, Layout::Lsb12, "BayerBG12"},
    {{"BayerRG12Packed", 0x010c002bu, ePvFmtBayer16, "Bayer16", 12, ePvBayerRGGB}, Layout::Msb12Pairs, "BayerRG12"},
    {{"BayerGR12Packed", 0x010c002au, ePvFmtBayer16, "Bayer16", 12, ePvBayerGRBG}, Layout::Msb12Pairs, "BayerGR12"},
    {{"BayerGB12Packed", 0x010c002cu, ePvFmtBayer16, "Bayer16", 12, ePvBayerGBRG}, Layout::Msb12Pairs, "BayerGB12"},
    {{"BayerBG12Packed", 0x010c002du, ePvFmtBayer16, "Bayer16", 12, ePvBayerBGGR}, Layout::Msb12Pairs, "BayerBG12"},
    {{"BayerRG10p", 0x010a0058u, ePvFmtBayer16, "Bayer16", 10, ePvBayerRGGB}, Layout::Lsb10, "BayerRG10"},
    {{"BayerGR10p", 0x010a0056u, ePvFmtBayer16, "Bayer16", 10, ePvBayerGRBG}, Layout::Lsb10, "BayerGR10"},
    {{"BayerGB10p", 0x010a0054u, ePvFmtBayer16, "Bayer16", 10, ePvBayerGBRG}, Layout::Lsb10, "BayerGB10"},
    {{"BayerBG10p", 0x010a0052u, ePvFmtBayer16, "Bayer16", 10, ePvBayerBGGR}, Layout::Lsb10, "BayerBG10"},
    {{"BayerRG10Packed", 0x010c0027u, ePvFmtBayer16, "Bayer16", 10, ePvBayerRGGB}, Layout::Msb10Pairs, "BayerRG10"},
    {{"BayerGR10Packed", 0x010c0026u, ePvFmtBayer16, "Bayer16", 10, ePvBayerGRBG}, Layout::Msb10Pairs, "BayerGR10"},
    {{"BayerGB10Packed", 0x010c0028u, ePvFmtBayer16, "Bayer16", 10, ePvBayerGBRG}, Layout::Msb10Pairs, "BayerGB10"},
    {{"BayerBG10Packed", 0x010c0029u, ePvFmtBayer16, "Bayer16", 10, ePvBayerBGGR}, Layout::Msb10Pairs, "BayerBG10"},
};

bool contains(const std::vector<std::string> &list, const std::string &s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

const PackedFormatInfo *packedFormatByValue(uint32_t value)
{
    for (const auto &p : packed)
        if (p.info.value == value)
            return &p;
    return nullptr;
}

const PackedFormatInfo *packedFormatByGenicam(const std::string &symbol)
{
    for (const auto &p : packed)
        if (symbol == p.info.genicam)
            return &p;
    return nullptr;
}

std::vector<std::string> withPackedForms(const std::vector<std::string> &unpacked, bool preferPacked)
{
    std::vector<std::string> out, later;
    for (const std::string &u : unpacked) {
        // One unpacked name can match several rows. Mono12 gives Mono12p, Mono12Packed, Mono12
        // when packing is preferred, and Mono12, Mono12p, Mono12Packed otherwise.
        for (const auto &p : packed)
            if (u == p.unpacked)
                (preferPacked ? out : later).push_back(p.info.genicam);
        out.push_back(u);
    }
    for (const std::string &l : later)
        if (!contains(out, l))
            out.push_back(l);
    return out;
}

std::string twinFor(const std::string &current, bool preferPacked, const std::vector<std::string> &offered)
{
    // A format that is already packed never moves to another packed one: with packing preferred,
    // Mono12Packed stays even if Mono12p is offered.
    if (const PackedFormatInfo *p = packedFormatByGenicam(current))
        return !preferPacked && contains(offered, p->unpacked) ? p->unpacked : "";
    if (!preferPacked)
        return "";
    for (const auto &p : packed)
        if (current == p.unpacked && contains(offered, p.info.genicam))
            return p.info.genicam;
    return "";
}

// False means the size overflowed, and *bytes must then not be used. 640 by 480 gives 307200
// samples and 614400 bytes.
bool hostFrameBytes(uint32_t width, uint32_t height, std::size_t *bytes)
{
    std::size_t samples = 0;
    return !__builtin_mul_overflow(std::size_t(width), std::size_t(height), &samples) &&
           !__builtin_mul_overflow(samples, std::size_t(2), bytes);
}

tPvErr unpackFrame(const PackedFormatInfo &format, void *buffer, std::size_t capacity, std::size_t received,
                   uint32_t width, uint32_t height, unsigned long *imageSize)
{
    *imageSize = 0;
    std::size_t hostBytes = 0, wireBytes = 0;
    const std::size_t samples = std::size_t(width) * height;
    // Capacity is held against the unpacked size because the samples grow in place: 640 by 480 at
    // 12 bits arrives as 460800 bytes but needs 614400. This also rejects dimensions whose product
    // would wrap.
    if (!hostFrameBytes(width, height, &hostBytes) || hostBytes > capacity)
        return ePvErrBufferTooSmall;
    if (!pvunpack::packedBytes(format.layout, samples, &wireBytes) || received < wireBytes)
        return ePvErrDataMissing;
    // Source and destination are the same buffer, so the packed bytes are overwritten; both checks
    // must come first, and a frame can be unpacked only once.
    pvunpack::unpack(format.layout, buffer, static_cast<std::uint16_t *>(buffer), samples);
    *imageSize = static_cast<unsigned long>(hostBytes);
    return ePvErrSuccess;
}

} // namespace pvgige
