// The options a simulated camera is created with (simCameraAdd).
#ifndef PVSIM_SIM_OPTIONS_H
#define PVSIM_SIM_OPTIONS_H

#include "simPattern.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pvsim {

// The sensors a camera can have, whether made so or changed later by the camera itself.
constexpr uint32_t minSensorBits = 8, maxSensorBits = 16;
constexpr uint32_t maxSensorSize = 8192;

struct CameraOptions {
    std::string model = "KV-1024";
    std::string name;     // default: "Korvane <uniqueId>"
    std::string serial;   // default: the unique ID in decimal
    std::string firmware = "1.26.4";
    std::string sensor = "Mono"; // the "SensorType" symbol
    uint32_t bits = 12;
    uint32_t width = 1024;
    uint32_t height = 768;
    uint32_t tsfreq = 1000000;
    int syncouts = 2;
    std::vector<std::string> missing;
    long busy = 0;        // reads of the record without master access; -1 always
    std::string format;   // default: Mono8 on mono sensors, Bayer8 otherwise
    uint32_t bayer = ePvBayerRGGB;
    Pattern pattern;
    bool plugged = true;
    bool fast = false;
    bool cutOff = false;  // a link lost while acquiring cuts off a frame in transit
    uint32_t mtu = 9000;  // largest packet the network path carries
    bool extraFeatures = true; // features=full: the features beyond the named attributes
};

// A decimal number 0 to max, nothing else (no sign, blank or suffix).
bool parseUnsigned(const std::string &text, uint64_t max, uint64_t *out);

// "A, B, C": the symbols a value may take, for messages.
std::string joinSymbols(const std::vector<std::string> &symbols);

// Parses blank-separated key=value pairs over the defaults. On failure
// returns false with *error set.
bool parseCameraOptions(const char *text, CameraOptions *options, std::string *error);

// Parses a pattern: ramp, xy10, flat:V, flat:R,G,B or scene.
bool parsePattern(const std::string &text, Pattern *pattern, std::string *error);

bool isMonoSensor(const std::string &sensorType);

// Pixel formats a sensor of this type offers.
std::vector<std::string> pixelFormatsFor(const std::string &sensorType);

} // namespace pvsim

#endif
