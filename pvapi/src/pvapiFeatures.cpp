// A camera's own features by name (PvFeatures.h).
#include "PvFeatures.h"
#include "faultSeam.h"
#include "pvapiLibrary.h"

#include <string>
#include <utility>

using pvapi::FeatureSource;
using pvapi::Library;
using pvapi::Session;
using pvapi::injectedFailure;

namespace {

// The camera's feature source, once the handle is good, the name (when the
// call takes one) is given and no failure is injected for this call. The
// source belongs to the session's device: the caller keeps *s while it uses
// it, so a close meanwhile cannot free it.
tPvErr prepare(tPvHandle camera, const char *function, const char *name, bool named, std::shared_ptr<Session> *s,
               FeatureSource **source)
{
    // The lookup stores straight into the caller's pointer, which is what keeps the source valid
    // after this function returns.
    if (tPvErr e = Library::instance().lookup(camera, s))
        return e;
    // An empty name is refused as well as a null one. PvFeatureList passes named as false and
    // skips this check.
    if (named && (!name || !*name))
        return ePvErrBadParameter;
    if (tPvErr e = injectedFailure((*s)->uniqueId, function, named ? name : nullptr))
        return e;
    *source = (*s)->device->features();
    // A null source has two causes, told apart by asking the device: a camera that is still there
    // offers no features, while one that is gone reports ePvErrUnplugged.
    if (!*source)
        return (*s)->device->alive() ? ePvErrNotFound : ePvErrUnplugged;
    return ePvErrSuccess;
}

// A read into a local value, handed out only on success.
template <typename T, typename Read>
tPvErr readFeature(tPvHandle camera, const char *function, const char *name, T *out, Read read)
{
    // Must stay in scope until the read is done, because source points into this session's device.
    std::shared_ptr<Session> session;
    FeatureSource *source = nullptr;
    if (tPvErr e = prepare(camera, function, name, true, &session, &source))
        return e;
    // Checked after prepare, so a bad handle, a bad name or an injected failure is reported ahead
    // of a null output pointer.
    if (!out)
        return ePvErrBadParameter;
    // Value-initialised, so numbers start at 0 and a bool at false. If the read fails, this local
    // is dropped and the caller's value stays as it was.
    T value{};
    if (tPvErr e = read(source, &value))
        return e;
    *out = std::move(value);
    return ePvErrSuccess;
}

// Runs prepare and then returns the result of write unchanged. Calls that hand nothing back use
// it, so checks on a value to be set belong inside the write callable, where they run after those
// of prepare.
template <typename Write>
tPvErr writeFeature(tPvHandle camera, const char *function, const char *name, Write write)
{
    std::shared_ptr<Session> session;
    FeatureSource *source = nullptr;
    if (tPvErr e = prepare(camera, function, name, true, &session, &source))
        return e;
    return write(source);
}

} // namespace

namespace pvapi {

tPvErr PvFeatureList(tPvHandle camera, std::vector<FeatureInfo> *features)
{
    std::shared_ptr<Session> session;
    FeatureSource *source = nullptr;
    // No single feature is involved, so this calls prepare directly instead of going through
    // readFeature, which insists on a name.
    if (tPvErr e = prepare(camera, "PvFeatureList", nullptr, false, &session, &source))
        return e;
    if (!features)
        return ePvErrBadParameter;
    // Collected locally and then moved out: success replaces what the caller's vector held rather
    // than adding to it, and a failure partway leaves it unchanged.
    std::vector<FeatureInfo> list;
    if (tPvErr e = source->list(&list))
        return e;
    *features = std::move(list);
    return ePvErrSuccess;
}

tPvErr PvFeatureInfo(tPvHandle camera, const char *name, FeatureInfo *info)
{
    // The feature's description is read like a value, so *info is also written only on success.
    return readFeature(camera, "PvFeatureInfo", name, info,
                       [&](FeatureSource *s, FeatureInfo *v) { return s->info(name, v); });
}

tPvErr PvFeatureIntegerGet(tPvHandle camera, const char *name, std::int64_t *value)
{
    return readFeature(camera, "PvFeatureIntegerGet", name, value,
                       [&](FeatureSource *s, std::int64_t *v) { return s->getInteger(name, v); });
}

tPvErr PvFeatureIntegerSet(tPvHandle camera, const char *name, std::int64_t value)
{
    return writeFeature(camera, "PvFeatureIntegerSet", name,
                        [&](FeatureSource *s) { return s->setInteger(name, value); });
}

tPvErr PvFeatureFloatGet(tPvHandle camera, const char *name, double *value)
{
    return readFeature(camera, "PvFeatureFloatGet", name, value,
                       [&](FeatureSource *s, double *v) { return s->getFloat(name, v); });
}

tPvErr PvFeatureFloatSet(tPvHandle camera, const char *name, double value)
{
    return writeFeature(camera, "PvFeatureFloatSet", name, [&](FeatureSource *s) { return s->setFloat(name, value); });
}

tPvErr PvFeatureEnumGet(tPvHandle camera, const char *name, std::string *entry)
{
    return readFeature(camera, "PvFeatureEnumGet", name, entry,
                       [&](FeatureSource *s, std::string *v) { return s->getEnum(name, v); });
}

tPvErr PvFeatureEnumSet(tPvHandle camera, const char *name, const char *entry)
{
    return writeFeature(camera, "PvFeatureEnumSet", name, [&](FeatureSource *s) {
        // A null entry is refused inside the callable, so a bad handle or feature name is reported
        // first.
        return entry ? s->setEnum(name, entry) : ePvErrBadParameter;
    });
}

tPvErr PvFeatureBooleanGet(tPvHandle camera, const char *name, bool *value)
{
    return readFeature(camera, "PvFeatureBooleanGet", name, value,
                       [&](FeatureSource *s, bool *v) { return s->getBoolean(name, v); });
}

tPvErr PvFeatureBooleanSet(tPvHandle camera, const char *name, bool value)
{
    return writeFeature(camera, "PvFeatureBooleanSet", name,
                        [&](FeatureSource *s) { return s->setBoolean(name, value); });
}

tPvErr PvFeatureStringGet(tPvHandle camera, const char *name, std::string *value)
{
    return readFeature(camera, "PvFeatureStringGet", name, value,
                       [&](FeatureSource *s, std::string *v) { return s->getString(name, v); });
}

tPvErr PvFeatureStringSet(tPvHandle camera, const char *name, const char *value)
{
    return writeFeature(camera, "PvFeatureStringSet", name, [&](FeatureSource *s) {
        // Only null is refused; an empty string is passed on to the source, which decides whether
        // to accept it.
        return value ? s->setString(name, value) : ePvErrBadParameter;
    });
}

tPvErr PvFeatureCommandRun(tPvHandle camera, const char *name)
{
    // A command has no value to return, so it shares the path of the setters.
    return writeFeature(camera, "PvFeatureCommandRun", name, [&](FeatureSource *s) { return s->runCommand(name); });
}

// The result is a string literal: it stays valid for the life of the program and must not be
// freed.
const char *featureTypeName(FeatureType type)
{
    // Without a default case, compilers can warn when a new FeatureType is not handled here. A
    // value outside the enumeration falls through to the return below.
    switch (type) {
    case FeatureType::Integer: return "Integer";
    case FeatureType::Float: return "Float";
    case FeatureType::Enumeration: return "Enumeration";
    case FeatureType::Boolean: return "Boolean";
    case FeatureType::String: return "String";
    case FeatureType::Command: return "Command";
    }
    return "Unknown";
}

} // namespace pvapi
