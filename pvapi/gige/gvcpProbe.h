// The two GigE Vision control requests discovery needs, sent by unicast to
// one address: the discovery request (the camera's identity and network
// settings) and a read of the control-privilege register (whether some host
// holds control). Used instead of opening the device so that looking at a
// camera never takes or disturbs control.
#ifndef PVGIGE_GVCP_PROBE_H
#define PVGIGE_GVCP_PROBE_H

#include <chrono>
#include <cstdint>
#include <string>

namespace pvgige {

struct ProbeResult {
    uint32_t ipAddress = 0; // network byte order, as the camera reports it
    uint32_t ipSubnet = 0;
    uint32_t ipGateway = 0;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    std::string vendor, model, version, serial, userName;
    bool controlled = false; // a host holds control (or exclusive) access
};

// Asks the camera at ipAddress (network byte order). False when it does
// not answer within the wait (two tries).
bool probeCamera(uint32_t ipAddress, std::chrono::milliseconds wait, ProbeResult *result);

// "aa:bb:cc:dd:ee:ff"
std::string macText(const uint8_t mac[6]);
std::string ipText(uint32_t ipAddress);

} // namespace pvgige

#endif
