// A GigE Vision camera's own features (PvFeatures.h) from its GenICam
// description.
//
// Listed: every feature the category tree names, walked depth first from
// Root, each once (where it is first named), categories themselves not;
// integers, floats (converters and swissknives among them), enumerations,
// booleans, strings and commands. Not listed: what a typed value cannot
// carry (raw Register and StructReg blocks, ports, categories), names the
// description does not define, and features the camera says are not
// implemented (pIsImplemented false): those are not found by name either.
// A feature that is implemented but not available now (pIsAvailable false)
// is listed with access 0, and its calls are refused with AccessDenied.
// Any feature node is reached by name, also one no category names (a
// camera's XML may keep the features a program needs out of its tree).
//
// Access: the node's access mode (RO, WO, RW), less writing while it is
// locked (pIsLocked) or the camera was opened without control; a command is
// write-only. Values are checked before they are written (range, increment,
// available entry, string length): a camera need not refuse them itself.
// Nothing is read from the camera until a call asks; the tree is walked
// once, at the first call, and ranges, entries and access are read again at
// each call, as other settings change them.
#ifndef PVGIGE_FEATURE_SOURCE_H
#define PVGIGE_FEATURE_SOURCE_H

#include "cameraBackend.h"

#include <arv.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pvgige {

class GigeDevice;

// The description's features and typed access to them. Not thread-safe:
// the caller serializes every call, and calls only while the device lives.
class FeatureTree {
public:
    FeatureTree(ArvDevice *device, bool master) : device_(device), master_(master) {}

    tPvErr list(std::vector<pvapi::FeatureInfo> *features);
    tPvErr info(const char *name, pvapi::FeatureInfo *info);
    tPvErr getInteger(const char *name, std::int64_t *value);
    tPvErr setInteger(const char *name, std::int64_t value);
    tPvErr getFloat(const char *name, double *value);
    tPvErr setFloat(const char *name, double value);
    tPvErr getEnum(const char *name, std::string *entry);
    tPvErr setEnum(const char *name, const char *entry);
    tPvErr getBoolean(const char *name, bool *value);
    tPvErr setBoolean(const char *name, bool value);
    tPvErr getString(const char *name, std::string *value);
    tPvErr setString(const char *name, const char *value);
    tPvErr runCommand(const char *name);

    // True when a call since the last clearLink failed in a way that shows
    // the link is gone (a timeout, no connection).
    bool linkLost() const { return linkLost_; }
    void clearLink() { linkLost_ = false; }

private:
    struct Listed {
        std::string name;
        ArvGcNode *node;
        pvapi::FeatureType type;
        std::vector<std::string> category;
    };

    void index();
    void walk(ArvGc *genicam, ArvGcNode *category, std::vector<std::string> *path,
              std::unordered_map<std::string, bool> *categoriesSeen);
    // A GError as a status; frees it and notes a lost link.
    tPvErr take(GError *error);
    // The node of a feature this interface carries, implemented now.
    tPvErr lookup(const char *name, ArvGcNode **node, pvapi::FeatureType *type);
    tPvErr accessOf(ArvGcNode *node, pvapi::FeatureType type, unsigned *access);
    // lookup, then the type and the access the call needs.
    tPvErr reach(const char *name, pvapi::FeatureType type, unsigned need, ArvGcNode **node);
    tPvErr describe(ArvGcNode *node, pvapi::FeatureType type, const std::vector<std::string> &category,
                    pvapi::FeatureInfo *info);
    // The entries offered now, in the description's order.
    tPvErr availableEntries(ArvGcNode *enumeration, std::vector<std::string> *entries);

    ArvDevice *device_;
    const bool master_;
    bool indexed_ = false;
    bool linkLost_ = false;
    std::vector<Listed> listed_;
    std::unordered_map<std::string, std::size_t> byName_; // into listed_
};

// The device's FeatureSource: each call under the device's lock, the camera
// confirmed there first (a frozen one costs a bounded wait), a lost link
// reported as the device's other calls report it.
class GigeFeatureSource : public pvapi::FeatureSource {
public:
    GigeFeatureSource(GigeDevice &device, ArvDevice *arv, bool master) : device_(device), tree_(arv, master) {}

    tPvErr list(std::vector<pvapi::FeatureInfo> *features) override;
    tPvErr info(const char *name, pvapi::FeatureInfo *info) override;
    tPvErr getInteger(const char *name, std::int64_t *value) override;
    tPvErr setInteger(const char *name, std::int64_t value) override;
    tPvErr getFloat(const char *name, double *value) override;
    tPvErr setFloat(const char *name, double value) override;
    tPvErr getEnum(const char *name, std::string *entry) override;
    tPvErr setEnum(const char *name, const char *entry) override;
    tPvErr getBoolean(const char *name, bool *value) override;
    tPvErr setBoolean(const char *name, bool value) override;
    tPvErr getString(const char *name, std::string *value) override;
    tPvErr setString(const char *name, const char *value) override;
    tPvErr runCommand(const char *name) override;

private:
    template <typename Call>
    tPvErr call(Call request);

    GigeDevice &device_;
    FeatureTree tree_; // guarded by the device's mutex_
};

} // namespace pvgige

#endif
