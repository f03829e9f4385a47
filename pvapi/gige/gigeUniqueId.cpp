/*
 * Derives a camera's ID by trying the serial number, then the MAC address, then a hash, stopping
 * at the first that gives a nonzero 31-bit value.
 */
#include "gigeUniqueId.h"

namespace pvgige {

namespace {

constexpr unsigned long idLimit = 0x7fffffffUL;

bool numericSerial(const std::string &serial, unsigned long *value)
{
    // Ten digits at most keep the sum far from overflow. Leading zeros are accepted: "0042" gives
    // 42.
    if (serial.empty() || serial.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : serial) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v == 0 || v > idLimit)
        return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

} // namespace

unsigned long gigeUniqueId(const std::string &serial, const uint8_t mac[6], const std::string &vendor,
                           const std::string &model)
{
    unsigned long id = 0;
    if (numericSerial(serial, &id))
        return id;
    // The mask clears bit 31: a third byte of 0x9a contributes 0x1a.
    unsigned long fromMac = (unsigned long)(mac[2] & 0x7f) << 24 | (unsigned long)mac[3] << 16 |
                            (unsigned long)mac[4] << 8 | mac[5];
    bool macSet = false;
    for (int i = 0; i < 6; i++)
        macSet = macSet || mac[i] != 0;
    if (macSet && fromMac != 0)
        return fromMac;
    uint32_t hash = 2166136261u;
    auto mix = [&hash](const std::string &text) {
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 16777619u;
        }
        // Hashing a zero byte after each text keeps "ab","c" distinct from "a","bc".
        hash ^= 0; // the separator
        hash *= 16777619u;
    };
    mix(vendor);
    mix(model);
    mix(serial);
    id = hash & idLimit;
    return id == 0 ? 1 : id;
}

} // namespace pvgige
