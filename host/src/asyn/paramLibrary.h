// The parameter library of one port: names and types shared by every address's list.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "asynDriver.h"
#include "khostParams.h"

namespace khost {

// Internally locked (a leaf lock), so the pool may refresh its parameters from any thread;
// drivers still hold the port lock around their own sequences, as asyn expects.
class ParamLibrary {
public:
    explicit ParamLibrary(int nLists);

    asynStatus create(const char *name, asynParamType type, int *index);
    asynStatus find(const char *name, int *index) const;
    asynStatus name(int index, const char **name) const;
    asynStatus type(int index, asynParamType *type) const;
    int count() const;
    int lists() const { return static_cast<int>(lists_.size()); }

    asynStatus setInteger(int list, int index, int value);
    asynStatus setDouble(int list, int index, double value);
    asynStatus setString(int list, int index, const char *value);
    // A new status marks the parameter changed, so that its value is posted again.
    asynStatus setStatus(int list, int index, asynStatus status);
    asynStatus getStatus(int list, int index, asynStatus *status) const;

    asynStatus getInteger(int list, int index, epicsInt32 *value) const;
    asynStatus getDouble(int list, int index, double *value) const;
    asynStatus getString(int list, int index, std::string *value) const;
    asynStatus get(int list, int index, ParamValue *value) const;
    asynStatus getPublished(int list, int index, ParamValue *value) const;

    // The changed parameters of a list in the order they first changed, now recorded as
    // published, marks cleared.
    std::vector<std::pair<int, ParamValue>> takeChanged(int list);

private:
    struct Entry {
        ParamValue value;
        ParamValue published;
        bool changed = false;
    };
    asynStatus check(int list, int index, asynParamType wanted) const;
    void markChanged(int list, int index); // caller holds mutex_
    int indexOf(const char *name) const; // -1 when there is no such name
    // The stored or the published value, as `which` selects.
    asynStatus getEntry(int list, int index, ParamValue Entry::*which, ParamValue *value) const;
    template <typename T, typename Same>
    asynStatus setTyped(int list, int index, asynParamType type, T ParamValue::*field, const T &value, Same same);
    template <typename T>
    asynStatus getTyped(int list, int index, asynParamType type, T ParamValue::*field,
                        T *value) const;

    mutable std::mutex mutex_;
    std::deque<std::string> names_; // deque: c_str() pointers stay valid as names are added
    std::vector<asynParamType> types_;
    std::vector<std::vector<Entry>> lists_;
    std::vector<std::vector<int>> changeOrder_; // per list: indexes marked changed, in order
};

const char *paramTypeName(asynParamType type);

} // namespace khost
