// A description for the aravis fake camera that also offers unpacked and
// packed 10/12-bit formats. The fake sends payloads of the size such a
// format has but fills only its own formats with a pattern, so frames of
// these carry sizes, rates and bit depths, not known pixels. It also has a
// GevSCPD (inter-packet delay) feature, as plain storage.
#ifndef GIGE_PACKED_FAKE_XML_H
#define GIGE_PACKED_FAKE_XML_H

#include <string>

namespace gigenet {

// Writes a copy of baseXml with the extra PixelFormat entries to a new file
// under /tmp; its path, or empty when baseXml cannot be read or has no
// PixelFormat enumeration. The caller removes the file.
// Without Mono16, a PvAPI Mono16 request takes Mono12p or Mono12 (16 bits
// on the wire) as the packing preference says.
std::string writePackedFakeXml(const std::string &baseXml, bool withMono16 = true);

} // namespace gigenet

#endif
