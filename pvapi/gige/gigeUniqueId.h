// The unique ID PvAPI gives a GigE Vision camera, which has none of its own.
//
// Rule, in order:
//  1. a serial number of 1 to 10 digits whose value is 1 to 2147483647: that value;
//  2. otherwise, a MAC address other than 00:00:00:00:00:00: its low 31 bits
//     (the 24 device bits and the low 7 bits of the maker's prefix), when not 0;
//  3. otherwise: a 31-bit FNV-1a hash of vendor, model and serial, never 0.
// The ID depends only on what the camera reports about itself, so it stays
// the same across reconnects and restarts. It stays below 2^31 because
// korvaneConfig reads a unique ID as a signed 32-bit number.
#ifndef PVGIGE_UNIQUE_ID_H
#define PVGIGE_UNIQUE_ID_H

#include <cstdint>
#include <string>

namespace pvgige {

unsigned long gigeUniqueId(const std::string &serial, const uint8_t mac[6], const std::string &vendor,
                           const std::string &model);

} // namespace pvgige

#endif
