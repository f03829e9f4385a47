// The two GigE Vision control requests discovery needs, sent by unicast to
// one address: the discovery request (the camera's identity and network
// settings) and a read of the control-privilege register (whether some host
// holds control). Used instead of opening the device so that looking at a
// camera never takes or disturbs control.
#ifndef PVGIGE_GVCP_PROBE_H
#define PVGIGE_GVCP_PROBE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pvgige {

struct ProbeResult {
    uint32_t ipAddress = 0; // network byte order, as the camera reports it
    uint32_t ipSubnet = 0;
    uint32_t ipGateway = 0;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    std::string vendor, model, version, serial, userName;
    bool controlled = false; // a host holds control (or exclusive) access
};

struct ProbedCamera {
    uint32_t address; // where it answered, network byte order
    ProbeResult result;
};

// Asks every address (network byte order) at once, on one socket: the
// addresses that do not answer, dead or not cameras, cost one wait between
// them, not one each. Two tries at discovery within the first half of the
// wait, the control read within the second. Ends early, with nothing, once
// stop (may be empty) holds; it is looked at every 50 ms.
std::vector<ProbedCamera> probeCameras(const std::vector<uint32_t> &addresses, std::chrono::milliseconds wait,
                                       const std::function<bool()> &stop);
// Whether the camera answers a discovery request: `tries` requests, each
// given `each` for its answer; the first answer ends it.
bool cameraAnswers(uint32_t ipAddress, int tries, std::chrono::milliseconds each);
// One camera. False when it does not answer within the wait.
bool probeCamera(uint32_t ipAddress, std::chrono::milliseconds wait, ProbeResult *result);

// "aa:bb:cc:dd:ee:ff"
std::string macText(const uint8_t mac[6]);
std::string ipText(uint32_t ipAddress);

} // namespace pvgige

#endif
