/*
 * Gives access to the camera's own features by name, with each method wrapping one call on the
 * feature tree. The wrapper, call(), hands the request to GigeDevice::featureRequest(), which runs
 * it under the device's lock after checking the link. The tree's link flag is cleared before the
 * request and read after it, and a loss goes back through the lost pointer, so that the device can
 * report it like one found by its own calls.
 */
#include "gigeFeatureSource.h"
#include "gigeDevice.h"

namespace pvgige {

// The request runs before this returns and with mutex_ held, so it must not call back into device
// methods that take that lock.
tPvErr GigeDevice::featureRequest(const std::function<tPvErr(bool *lost)> &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (tPvErr e = reachable())
        return e;
    if (tPvErr e = confirmAlive())
        return e;
    bool lost = false;
    tPvErr e = request(&lost);
    // A loss overrides whatever status the request returned, so the caller sees ePvErrUnplugged.
    if (lost) {
        lose();
        return ePvErrUnplugged;
    }
    // Only success counts as contact here; after an error the next request probes if the last
    // contact is 200 ms old.
    if (e == ePvErrSuccess)
        lastContact_ = std::chrono::steady_clock::now();
    return e;
}

template <typename Call>
tPvErr GigeFeatureSource::call(Call request)
{
    // The tree is used only inside the device's lock, one request at a
    // time on the control channel, and never after the device has closed.
    return device_.featureRequest([&](bool *lost) {
        // Cleared first, so that a loss seen by an earlier request is not blamed on this one.
        tree_.clearLink();
        tPvErr e = request();
        *lost = tree_.linkLost();
        return e;
    });
}

tPvErr GigeFeatureSource::list(std::vector<pvapi::FeatureInfo> *features)
{
    return call([&] { return tree_.list(features); });
}

tPvErr GigeFeatureSource::info(const char *name, pvapi::FeatureInfo *info)
{
    return call([&] { return tree_.info(name, info); });
}

tPvErr GigeFeatureSource::getInteger(const char *name, std::int64_t *value)
{
    return call([&] { return tree_.getInteger(name, value); });
}

// featureRequest() tests reachable() and not writable(), as reads use it too; whether the device
// was opened as master is passed to this source's constructor.
tPvErr GigeFeatureSource::setInteger(const char *name, std::int64_t value)
{
    return call([&] { return tree_.setInteger(name, value); });
}

tPvErr GigeFeatureSource::getFloat(const char *name, double *value)
{
    return call([&] { return tree_.getFloat(name, value); });
}

tPvErr GigeFeatureSource::setFloat(const char *name, double value)
{
    return call([&] { return tree_.setFloat(name, value); });
}

tPvErr GigeFeatureSource::getEnum(const char *name, std::string *entry)
{
    return call([&] { return tree_.getEnum(name, entry); });
}

tPvErr GigeFeatureSource::setEnum(const char *name, const char *entry)
{
    return call([&] { return tree_.setEnum(name, entry); });
}

tPvErr GigeFeatureSource::getBoolean(const char *name, bool *value)
{
    return call([&] { return tree_.getBoolean(name, value); });
}

tPvErr GigeFeatureSource::setBoolean(const char *name, bool value)
{
    return call([&] { return tree_.setBoolean(name, value); });
}

tPvErr GigeFeatureSource::getString(const char *name, std::string *value)
{
    return call([&] { return tree_.getString(name, value); });
}

tPvErr GigeFeatureSource::setString(const char *name, const char *value)
{
    return call([&] { return tree_.setString(name, value); });
}

// Goes straight to the tree: the frame limit and numbering that GigeDevice::runCommand() sets
// around an acquisition are not touched.
tPvErr GigeFeatureSource::runCommand(const char *name)
{
    return call([&] { return tree_.runCommand(name); });
}

} // namespace pvgige
