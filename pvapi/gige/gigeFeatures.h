// PvAPI attributes and commands on a GigE Vision camera's GenICam features.
// A name is looked up as the camera's own feature first (a camera's XML may
// carry the PvAPI names), then as the standard feature(s) it stands for,
// with the conversions between them (integer microseconds and a float
// exposure, the composite trigger mode, pixel format names).
// Not thread-safe: the caller serializes every call on one device.
#ifndef PVGIGE_FEATURES_H
#define PVGIGE_FEATURES_H

#include "PvApi.h"

#include <arv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pvgige {

// An error that means the camera no longer answers (a timeout, or no connection).
inline bool linkGone(const GError *error)
{
    return error && error->domain == ARV_DEVICE_ERROR &&
           (error->code == ARV_DEVICE_ERROR_TIMEOUT || error->code == ARV_DEVICE_ERROR_NOT_CONNECTED);
}

// A GError as a PvAPI status (null: success); *link set when it shows the
// link is gone.
tPvErr statusOfError(const GError *error, bool *link);

class FeatureTranslator {
public:
    FeatureTranslator(ArvDevice *device, uint32_t ipAddress) : device_(device), ipAddress_(ipAddress) {}

    tPvErr getUint32(const std::string &name, tPvUint32 *value);
    tPvErr setUint32(const std::string &name, tPvUint32 value);
    tPvErr getFloat32(const std::string &name, tPvFloat32 *value);
    tPvErr setFloat32(const std::string &name, tPvFloat32 value);
    tPvErr getEnum(const std::string &name, std::string *symbol);
    tPvErr setEnum(const std::string &name, const std::string &symbol);
    tPvErr getString(const std::string &name, std::string *text);
    tPvErr runCommand(const std::string &name);

    // The status of the last failed call that points at a lost link
    // (timeout, not connected): ePvErrUnplugged; otherwise success.
    tPvErr linkStatus() const { return linkStatus_; }

    enum class Kind { Missing, Integer, Float, Enumeration, Boolean, String, Command, Other };
    Kind kindOf(const char *feature);
    // The same for a node of the camera's description (null: Missing).
    static Kind kindOfNode(ArvGcNode *node);

    // Packed 10/12-bit formats chosen over unpacked ones where offered; a
    // change moves the current format to its twin when the camera has it.
    tPvErr preferPacked(bool packed);

private:
    tPvErr status(GError *error);
    tPvErr readInt(const char *feature, int64_t *value);
    tPvErr writeInt(const char *feature, int64_t value);
    tPvErr readFloat(const char *feature, double *value);
    tPvErr writeFloat(const char *feature, double value);
    tPvErr readEnum(const char *feature, std::string *symbol);
    tPvErr writeEnum(const char *feature, const std::string &symbol);
    tPvErr readBool(const char *feature, bool *value);
    tPvErr writeBool(const char *feature, bool value);
    tPvErr execute(const char *feature);
    // The entries the enumeration offers now.
    tPvErr availableEntries(const char *feature, std::vector<std::string> *entries);
    bool hasEntry(const char *feature, const std::string &entry);
    // TriggerSelector to FrameStart, where the camera has one.
    tPvErr selectFrameStart();

    tPvErr getPixelFormat(std::string *symbol);
    tPvErr setPixelFormat(const std::string &symbol);
    tPvErr getTriggerMode(std::string *symbol);
    tPvErr setTriggerMode(const std::string &symbol);
    // The feature that carries a float attribute here: its own, or the standard one for FrameRate.
    tPvErr floatFeature(const std::string &name, const char **feature);
    tPvErr sensorType(std::string *symbol);
    tPvErr sensorBits(tPvUint32 *value);
    // The host's frame size when the camera sends a packed format (*packed set).
    tPvErr packedFrameBytes(tPvUint32 *value, bool *packed);
    tPvErr setOffset(const char *offset, const char *size, int64_t value);
    std::string lineForSyncIn(int line);

    ArvDevice *device_;
    uint32_t ipAddress_;
    tPvErr linkStatus_ = ePvErrSuccess;
    bool preferPacked_ = true;
};

} // namespace pvgige

#endif
