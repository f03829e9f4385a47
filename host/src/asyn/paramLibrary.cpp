/*
 * Keeps a port's parameters as one shared table of names and types, plus an entry per address list
 * holding the current value, the last published value and a changed mark. Typed setters check the
 * indexes and type, store a differing value and queue its index in changeOrder_. takeChanged
 * drains that queue, copies each defined value to its published twin and returns the batch. A
 * parameter must be created before it is set or read. mutex_ is not recursive, so helpers that run
 * under it must not call the public methods.
 */
#include "paramLibrary.h"

#include <cmath>
#include <cstring>

namespace khost {

// A count below 1 becomes one list, so list 0 exists whatever was asked for. changeOrder_ takes
// its size from lists_, which works only while lists_ is declared before it, as members are
// initialised in declaration order.
ParamLibrary::ParamLibrary(int nLists) : lists_(nLists > 0 ? nLists : 1), changeOrder_(lists_.size()) {}

void ParamLibrary::markChanged(int list, int index)
{
    Entry &e = lists_[list][index];
    // The flag keeps an index from being queued twice. Setting 3, then 7, then 3 again before a
    // drain leaves the order 3, 7.
    if (!e.changed) {
        e.changed = true;
        changeOrder_[list].push_back(index);
    }
}

asynStatus ParamLibrary::create(const char *name, asynParamType type, int *index)
{
    if (!name || !*name)
        return asynError;
    std::lock_guard<std::mutex> guard(mutex_);
    // The lookup and the insertion share one lock, so two threads creating the same name cannot
    // both add it. The second gets the existing index with asynParamAlreadyExists, even when it
    // asked for another type.
    int existing = indexOf(name);
    if (existing >= 0) {
        if (index)
            *index = existing;
        return asynParamAlreadyExists;
    }
    names_.emplace_back(name);
    types_.push_back(type);
    // Each list gains its entry at the position just given to the name and type, so one index is
    // valid in every list. Skipping a list here would break the single range test in check.
    for (auto &list : lists_) {
        Entry entry;
        entry.value.type = type;
        entry.published.type = type;
        list.push_back(entry);
    }
    if (index)
        *index = static_cast<int>(names_.size() - 1);
    return asynSuccess;
}

asynStatus ParamLibrary::find(const char *name, int *index) const
{
    if (!name)
        return asynParamNotFound;
    std::lock_guard<std::mutex> guard(mutex_);
    int found = indexOf(name);
    if (found < 0)
        return asynParamNotFound;
    if (index)
        *index = found;
    return asynSuccess;
}

// Caller holds mutex_.
int ParamLibrary::indexOf(const char *name) const
{
    // Names are unique because create looks here first, so the first match is the only one. The
    // scan costs time in proportion to the number of parameters.
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name)
            return static_cast<int>(i);
    return -1;
}

asynStatus ParamLibrary::name(int index, const char **name) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (index < 0 || index >= static_cast<int>(names_.size()))
        return asynParamBadIndex;
    // The text still belongs to the library, so the caller must not free it or use it after the
    // library is gone.
    if (name)
        *name = names_[index].c_str();
    return asynSuccess;
}

asynStatus ParamLibrary::type(int index, asynParamType *type) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (index < 0 || index >= static_cast<int>(types_.size()))
        return asynParamBadIndex;
    if (type)
        *type = types_[index];
    return asynSuccess;
}

int ParamLibrary::count() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(names_.size());
}

// Caller holds mutex_.
asynStatus ParamLibrary::check(int list, int index, asynParamType wanted) const
{
    // Both indexes are tested before callers use them, as vector indexing does no range check.
    // Passing asynParamNotDefined as the wanted type skips the type test, for calls that work on a
    // parameter of whatever type.
    if (list < 0 || list >= static_cast<int>(lists_.size()))
        return asynParamBadIndex;
    if (index < 0 || index >= static_cast<int>(types_.size()))
        return asynParamBadIndex;
    if (wanted != asynParamNotDefined && types_[index] != wanted)
        return asynParamWrongType;
    return asynSuccess;
}

// A value is marked changed only when it differs from what is stored (or was undefined), as
// asyn does, so a readback that finds nothing new publishes nothing.
template <typename T, typename Same>
asynStatus ParamLibrary::setTyped(int list, int index, asynParamType type, T ParamValue::*field, const T &value,
                                  Same same)
{
    std::lock_guard<std::mutex> guard(mutex_);
    asynStatus status = check(list, index, type);
    if (status != asynSuccess)
        return status;
    ParamValue &stored = lists_[list][index].value;
    // The defined test comes first so that a first value always counts as a change: setting 0 on a
    // new integer is queued even if the field already holds 0.
    if (!stored.defined || !same(stored.*field, value)) {
        stored.*field = value;
        stored.defined = true;
        markChanged(list, index);
    }
    return asynSuccess;
}

asynStatus ParamLibrary::setInteger(int list, int index, int value)
{
    return setTyped(list, index, asynParamInt32, &ParamValue::ival, value,
                    [](epicsInt32 a, epicsInt32 b) { return a == b; });
}

asynStatus ParamLibrary::setDouble(int list, int index, double value)
{
    // memcmp so that a NaN replacing a NaN is not a change, and -0.0 replacing 0.0 is.
    return setTyped(list, index, asynParamFloat64, &ParamValue::dval, value,
                    [](const double &a, const double &b) { return std::memcmp(&a, &b, sizeof a) == 0; });
}

asynStatus ParamLibrary::setString(int list, int index, const char *value)
{
    // A null pointer is stored as an empty string, and the parameter still becomes defined.
    return setTyped(list, index, asynParamOctet, &ParamValue::sval, std::string(value ? value : ""),
                    [](const std::string &a, const std::string &b) { return a == b; });
}

asynStatus ParamLibrary::setStatus(int list, int index, asynStatus status)
{
    std::lock_guard<std::mutex> guard(mutex_);
    asynStatus checked = check(list, index, asynParamNotDefined);
    if (checked != asynSuccess)
        return checked;
    ParamValue &stored = lists_[list][index].value;
    // Leaves the defined flag alone, so a status by itself never makes a parameter readable
    // through the typed getters.
    if (stored.status != status) {
        stored.status = status;
        markChanged(list, index);
    }
    return asynSuccess;
}

asynStatus ParamLibrary::getStatus(int list, int index, asynStatus *status) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    asynStatus checked = check(list, index, asynParamNotDefined);
    if (checked != asynSuccess)
        return checked;
    // Works on a parameter with no value yet, where the typed getters return asynParamUndefined.
    if (status)
        *status = lists_[list][index].value.status;
    return asynSuccess;
}

// An undefined value leaves the output alone, as asyn does.
template <typename T>
asynStatus ParamLibrary::getTyped(int list, int index, asynParamType type, T ParamValue::*field,
                                  T *value) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    asynStatus status = check(list, index, type);
    if (status != asynSuccess)
        return status;
    const Entry &e = lists_[list][index];
    if (!e.value.defined)
        return asynParamUndefined;
    if (value)
        *value = e.value.*field;
    return asynSuccess;
}

asynStatus ParamLibrary::getInteger(int list, int index, epicsInt32 *value) const
{
    return getTyped(list, index, asynParamInt32, &ParamValue::ival, value);
}

asynStatus ParamLibrary::getDouble(int list, int index, double *value) const
{
    return getTyped(list, index, asynParamFloat64, &ParamValue::dval, value);
}

asynStatus ParamLibrary::getString(int list, int index, std::string *value) const
{
    return getTyped(list, index, asynParamOctet, &ParamValue::sval, value);
}

asynStatus ParamLibrary::getEntry(int list, int index, ParamValue Entry::*which, ParamValue *value) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    asynStatus status = check(list, index, asynParamNotDefined);
    if (status != asynSuccess)
        return status;
    // Copies the whole value and succeeds even when it is undefined, so the caller has to look at
    // its defined flag.
    if (value)
        *value = lists_[list][index].*which;
    return asynSuccess;
}

asynStatus ParamLibrary::get(int list, int index, ParamValue *value) const
{
    return getEntry(list, index, &Entry::value, value);
}

asynStatus ParamLibrary::getPublished(int list, int index, ParamValue *value) const
{
    return getEntry(list, index, &Entry::published, value);
}

// Returns copies, so the caller can run callbacks after the lock is released. Only the latest
// value is reported: 5, 6, then 5 again between two drains gives one item holding 5, even if 5 was
// already published.
std::vector<std::pair<int, ParamValue>> ParamLibrary::takeChanged(int list)
{
    std::vector<std::pair<int, ParamValue>> changed;
    std::lock_guard<std::mutex> guard(mutex_);
    if (list < 0 || list >= static_cast<int>(lists_.size()))
        return changed;
    auto &entries = lists_[list];
    for (int i : changeOrder_[list]) {
        Entry &e = entries[i];
        // Cleared before the undefined test on purpose. The queue is emptied below, so an entry
        // left marked would be ignored by markChanged and never be queued again.
        e.changed = false;
        // A status set on a parameter that has no value yet waits for its first value.
        if (!e.value.defined)
            continue;
        e.published = e.value;
        changed.emplace_back(i, e.value);
    }
    changeOrder_[list].clear();
    return changed;
}

// Returns string literals, so the result needs no freeing. A type outside the listed cases gives
// "undefined".
const char *paramTypeName(asynParamType type)
{
    switch (type) {
    case asynParamInt32: return "int32";
    case asynParamInt64: return "int64";
    case asynParamUInt32Digital: return "uint32digital";
    case asynParamFloat64: return "float64";
    case asynParamOctet: return "octet";
    case asynParamInt8Array: return "int8array";
    case asynParamInt16Array: return "int16array";
    case asynParamInt32Array: return "int32array";
    case asynParamInt64Array: return "int64array";
    case asynParamFloat32Array: return "float32array";
    case asynParamFloat64Array: return "float64array";
    case asynParamGenericPointer: return "pointer";
    default: return "undefined";
    }
}

} // namespace khost
