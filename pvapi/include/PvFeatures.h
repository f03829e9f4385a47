/* Every feature a camera carries, found on the camera itself: a list with
 * type, access, range or entries, unit, description and category, and typed
 * access by name. Our own addition beside PvApi.h; the maker's SDK has no
 * such header, so code that uses it checks for it at compile time
 * (__has_include("PvFeatures.h")).
 *
 * Every function returns ePvErrSuccess or an error and then changes nothing
 * it was given:
 *   ePvErrBadHandle    not an open camera
 *   ePvErrNotFound     the camera has no feature of that name
 *   ePvErrWrongType    the feature is of another type than the call's
 *   ePvErrAccessDenied the feature cannot be read (get) or written (set,
 *                      run) now
 *   ePvErrOutOfRange   the camera refused the value (range, increment,
 *                      entry not available)
 *   ePvErrUnplugged    the camera is gone
 *   ePvErrBadParameter a null pointer, or an empty name
 * A camera reached by a backend that cannot list features answers
 * ePvErrNotFound to every call, PvFeatureList included (an empty list would
 * claim the camera has none). Writes and commands through a handle opened
 * for monitoring are refused with ePvErrAccessDenied; the access a feature
 * lists is the camera's own, whatever the handle.
 */
#ifndef PVFEATURES_H
#define PVFEATURES_H

#include "PvApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pvapi {

enum class FeatureType { Integer, Float, Enumeration, Boolean, String, Command };

enum : unsigned { FeatureReadable = 1u, FeatureWritable = 2u };

struct FeatureInfo {
    std::string name;                  // the camera's own name, any length
    FeatureType type = FeatureType::Integer;
    unsigned access = 0;               // FeatureReadable | FeatureWritable
    /* Integer: its range and increment (increment 1 when the camera names
     * none). */
    std::int64_t intMinimum = 0, intMaximum = 0, intIncrement = 1;
    /* Float: its range (both 0 when the camera names none). */
    double floatMinimum = 0, floatMaximum = 0;
    /* Enumeration: the entries the camera offers, in its own order. */
    std::vector<std::string> entries;
    std::string unit;                  // may be empty
    std::string displayName;           // may be empty
    std::string description;           // may be empty; may be long
    /* The categories above it, outermost first, without the root; empty for
     * a feature directly under the root. */
    std::vector<std::string> category;
};

/* The camera's features, in its own tree order (categories depth first),
 * each once; selectors and the named attributes of PvApi.h among them when
 * the camera lists them as features. */
tPvErr PvFeatureList(tPvHandle camera, std::vector<FeatureInfo> *features);
/* One feature's description as it is now (access and range can change with
 * other settings). */
tPvErr PvFeatureInfo(tPvHandle camera, const char *name, FeatureInfo *info);

tPvErr PvFeatureIntegerGet(tPvHandle camera, const char *name, std::int64_t *value);
tPvErr PvFeatureIntegerSet(tPvHandle camera, const char *name, std::int64_t value);
tPvErr PvFeatureFloatGet(tPvHandle camera, const char *name, double *value);
tPvErr PvFeatureFloatSet(tPvHandle camera, const char *name, double value);
tPvErr PvFeatureEnumGet(tPvHandle camera, const char *name, std::string *entry);
tPvErr PvFeatureEnumSet(tPvHandle camera, const char *name, const char *entry);
tPvErr PvFeatureBooleanGet(tPvHandle camera, const char *name, bool *value);
tPvErr PvFeatureBooleanSet(tPvHandle camera, const char *name, bool value);
tPvErr PvFeatureStringGet(tPvHandle camera, const char *name, std::string *value);
tPvErr PvFeatureStringSet(tPvHandle camera, const char *name, const char *value);
tPvErr PvFeatureCommandRun(tPvHandle camera, const char *name);

/* "Integer", "Float", "Enumeration", "Boolean", "String", "Command". */
const char *featureTypeName(FeatureType type);

} // namespace pvapi

#endif /* PVFEATURES_H */
