/*
 * Maps between the GenICam name, the wire value and the PvAPI description of a pixel format, all
 * from one constant table. The two lookups scan that table first and turn to the packed formats on
 * a miss, so callers get the same PixelFormatInfo either way and null when neither knows the
 * format. The reverse direction, from a PvAPI symbol to GenICam names, is one to many and
 * therefore returns a list.
 */
#include "gigePixelFormats.h"
#include "gigePackedFormats.h"

#include <cstring>

namespace pvgige {

namespace {

// Row order matters, because the scans run top down: value 0x02180014 resolves to RGB8, not to the
// RGB8Packed row below it. The 10, 12 and 14 bit rows share the 16-bit frame formats, so the bits
// column is what tells their samples apart.
const PixelFormatInfo formats[] = {
    {"Mono8", 0x01080001u, ePvFmtMono8, "Mono8", 8, ePvBayerRGGB},
    {"Mono16", 0x01100007u, ePvFmtMono16, "Mono16", 16, ePvBayerRGGB},
    {"Mono12", 0x01100005u, ePvFmtMono16, "Mono16", 12, ePvBayerRGGB},
    {"Mono10", 0x01100003u, ePvFmtMono16, "Mono16", 10, ePvBayerRGGB},
    {"Mono14", 0x01100025u, ePvFmtMono16, "Mono16", 14, ePvBayerRGGB},
    {"BayerRG8", 0x01080009u, ePvFmtBayer8, "Bayer8", 8, ePvBayerRGGB},
    {"BayerGR8", 0x01080008u, ePvFmtBayer8, "Bayer8", 8, ePvBayerGRBG},
    {"BayerGB8", 0x0108000au, ePvFmtBayer8, "Bayer8", 8, ePvBayerGBRG},
    {"BayerBG8", 0x0108000bu, ePvFmtBayer8, "Bayer8", 8, ePvBayerBGGR},
    {"BayerRG16", 0x0110002fu, ePvFmtBayer16, "Bayer16", 16, ePvBayerRGGB},
    {"BayerGR16", 0x0110002eu, ePvFmtBayer16, "Bayer16", 16, ePvBayerGRBG},
    {"BayerGB16", 0x01100030u, ePvFmtBayer16, "Bayer16", 16, ePvBayerGBRG},
    {"BayerBG16", 0x01100031u, ePvFmtBayer16, "Bayer16", 16, ePvBayerBGGR},
    {"BayerRG12", 0x01100011u, ePvFmtBayer16, "Bayer16", 12, ePvBayerRGGB},
    {"BayerGR12", 0x01100010u, ePvFmtBayer16, "Bayer16", 12, ePvBayerGRBG},
    {"BayerGB12", 0x01100012u, ePvFmtBayer16, "Bayer16", 12, ePvBayerGBRG},
    {"BayerBG12", 0x01100013u, ePvFmtBayer16, "Bayer16", 12, ePvBayerBGGR},
    {"BayerRG10", 0x0110000du, ePvFmtBayer16, "Bayer16", 10, ePvBayerRGGB},
    {"BayerGR10", 0x0110000cu, ePvFmtBayer16, "Bayer16", 10, ePvBayerGRBG},
    {"BayerGB10", 0x0110000eu, ePvFmtBayer16, "Bayer16", 10, ePvBayerGBRG},
    {"BayerBG10", 0x0110000fu, ePvFmtBayer16, "Bayer16", 10, ePvBayerBGGR},
    {"RGB8", 0x02180014u, ePvFmtRgb24, "Rgb24", 8, ePvBayerRGGB},
    {"RGB8Packed", 0x02180014u, ePvFmtRgb24, "Rgb24", 8, ePvBayerRGGB},
    {"BGR8", 0x02180015u, ePvFmtBgr24, "Bgr24", 8, ePvBayerRGGB},
    {"BGR8Packed", 0x02180015u, ePvFmtBgr24, "Bgr24", 8, ePvBayerRGGB},
    {"RGB16", 0x02300033u, ePvFmtRgb48, "Rgb48", 16, ePvBayerRGGB},
};

const char *phaseOf(const std::string &genicam)
{
    for (const char *phase : {"RG", "GR", "GB", "BG"})
        if (genicam.compare(0, 5, std::string("Bayer") + phase) == 0)
            return phase;
    return nullptr;
}

} // namespace

const PixelFormatInfo *formatByValue(uint32_t value)
{
    for (const auto &f : formats)
        if (f.value == value)
            return &f;
    const PackedFormatInfo *p = packedFormatByValue(value);
    // The null test must come before the member's address is taken, or a miss could yield a
    // pointer that is not null.
    return p ? &p->info : nullptr;
}

// The match is exact and case-sensitive. RGB8Packed finds its own row here, although its value
// leads back to RGB8.
const PixelFormatInfo *formatByGenicam(const std::string &symbol)
{
    for (const auto &f : formats)
        if (symbol == f.genicam)
            return &f;
    const PackedFormatInfo *p = packedFormatByGenicam(symbol);
    return p ? &p->info : nullptr;
}

std::vector<std::string> genicamCandidates(const std::string &pvSymbol, const std::string &current)
{
    std::vector<std::string> out;
    const char *phase = phaseOf(current);
    if (phase)
        for (const auto &f : formats)
            if (pvSymbol == f.pvSymbol && phaseOf(f.genicam) && std::strcmp(phaseOf(f.genicam), phase) == 0)
                out.push_back(f.genicam);
    // Rows are added in table order: Mono16 gives Mono16, Mono12, Mono10, Mono14. The packed table
    // is not searched, and a symbol without a row adds nothing.
    for (const auto &f : formats)
        if (pvSymbol == f.pvSymbol) {
            bool have = false;
            for (const auto &o : out)
                have = have || o == f.genicam;
            if (!have)
                out.push_back(f.genicam);
        }
    return out;
}

} // namespace pvgige
