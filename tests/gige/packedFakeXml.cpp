/*
 * Copies a fake camera's description with extra pixel formats and a delay register spliced in,
 * then passes the result to writeFakeXmlFile. Nothing is parsed as XML: fixed strings locate the
 * places to edit, so a base file that spells them differently yields an empty path. The checks
 * here come before the write, so input they refuse leaves no new file.
 */
#include "packedFakeXml.h"
#include "fakeXmlFile.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace gigenet {

std::string writePackedFakeXml(const std::string &baseXml, bool withMono16)
{
    std::ifstream in(baseXml);
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    const std::string anchor = "<pValue>PixelFormatRegister</pValue>";
    // The anchor is searched from the enumeration onwards, so an earlier occurrence of the same
    // text is not taken. The new entries go in front of it.
    const std::size_t enumeration = xml.find("<Enumeration Name=\"PixelFormat\">");
    const std::size_t at = enumeration == std::string::npos ? enumeration : xml.find(anchor, enumeration);
    if (!in || at == std::string::npos)
        return "";
    const struct {
        const char *name;
        unsigned value;
    } entries[] = {
        {"Mono12", 0x01100005u},          {"Mono12p", 0x010c0047u},    {"Mono12Packed", 0x010c0006u},
        {"Mono10p", 0x010a0046u},         {"Mono10Packed", 0x010c0004u}, {"BayerRG12", 0x01100011u},
        {"BayerRG12p", 0x010c0059u},      {"BayerRG12Packed", 0x010c002bu}, {"BayerRG10p", 0x010a0058u},
    };
    if (!withMono16) {
        const std::size_t mono16 = xml.find("<EnumEntry Name=\"Mono16\">", enumeration);
        const std::size_t end = mono16 == std::string::npos ? mono16 : xml.find("</EnumEntry>", mono16);
        // The Mono16 entry has to end before the anchor; a later match would lie outside the list
        // of entries being edited.
        if (end == std::string::npos || end > at)
            return "";
        xml.erase(mono16, end + std::strlen("</EnumEntry>") - mono16);
    }
    // Erasing Mono16 shifts the text behind it and makes the old offset stale, so the anchor is
    // looked up again.
    const std::size_t insertAt = xml.find(anchor, enumeration);
    std::string added;
    // to_string writes decimal, so 0x01100005 appears in the description as 17825797.
    for (const auto &e : entries)
        added += std::string("<EnumEntry Name=\"") + e.name + "\"><Value>" + std::to_string(e.value) +
                 "</Value></EnumEntry>\n\t\t";
    xml.insert(insertAt, added);
    // An inter-packet delay as plain storage in the fake's free registers.
    const std::size_t end = xml.rfind("</RegisterDescription>");
    if (end == std::string::npos)
        return "";
    xml.insert(end, "<IntReg Name=\"GevSCPD\"><Address>0x8100</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                    "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n");
    return writeFakeXmlFile(xml, "packed-fake");
}

} // namespace gigenet
