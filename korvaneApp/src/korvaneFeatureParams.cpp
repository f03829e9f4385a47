/* korvaneFeatureParams.cpp: the camera's own features as parameters.
 *
 * GC_<Feature> is made on its first drvUserCreate, typed from the feature:
 * Int32 for integers, booleans, commands (a write of non-zero runs it; it
 * reads 0) and enumerations (the entry's index; the names over asynEnum),
 * Float64 for floats, Octet for strings. GCS_<Feature> is an enumeration's
 * entry name as Octet, for lists longer than an mbbo holds.
 *
 * The type is known only from a camera's list: with the camera connected
 * (listed then), or from the list of the last connection that listed it;
 * before any such list a GC_ name is refused (asynError, with why), and a
 * name the camera lacks is asynParamNotFound.
 *
 * A feature the connected camera lacks (another model after a reconnection)
 * has its parameters' status asynParamNotFound, so records alarm instead of
 * showing the last value, and its writes are refused; it is good again
 * once a camera has it. Writes go to the camera and are read back; a value
 * the camera refuses leaves the parameter at the camera's value, with a
 * message. Features that are also table rows stay consistent both ways:
 * a GC_ write runs the settings readback, a setting's write re-reads the
 * GC_ parameters of table attributes. The driver's own controls (geometry,
 * pixel format, acquisition start and stop, clock reset) are read-only
 * here: their own parameters keep the frame buffers and the acquisition
 * state right.
 *
 * Callers hold the driver lock (asyn takes it around drvUserCreate, reads
 * and writes; the entries here take it again, as it is recursive); the
 * PvAPI calls take only PvAPI's own locks, after it. */
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <epicsStdio.h>
#include <epicsString.h>
#include <asynDriver.h>

#include "korvane.h"
#include "korvaneFeatures.h"
#include "korvaneFeatureFiles.h"
#include "korvaneInternal.h"
#include "korvaneParams.h"

#ifdef KORVANE_HAS_FEATURES

using pvapi::FeatureInfo;
using pvapi::FeatureType;

namespace {

const char *const featureName = "features";

// Case-sensitive. A text shorter than the prefix differs at its terminator, so the comparison
// never runs past its end.
bool startsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Covers the GC_ parameter only; a GCS_ parameter is Octet whatever this returns. The default
// takes integers, booleans, commands and enumerations alike.
asynParamType paramTypeOf(FeatureType type)
{
    switch (type) {
    case FeatureType::Float: return asynParamFloat64;
    case FeatureType::String: return asynParamOctet;
    default: return asynParamInt32;
    }
}

/* A table row whose camera attribute is the feature, or null. */
const KVParamRow *rowWithAttribute(const std::string &name)
{
    // Rows without a camera attribute carry a null there and are skipped before the comparison.
    // The first matching row wins.
    for (size_t i = 0; i < KVParamTable::numRows; i++) {
        const KVParamRow &row = KVParamTable::rows[i];
        if (row.attribute != nullptr && name == row.attribute)
            return &row;
    }
    return nullptr;
}

// The comparison reads each attribute unchecked, so a row in the statistics order must have one.
// writeFeature uses the answer to decide whether the statistics need reading again after a write.
bool inStatisticsGroup(const std::string &name)
{
    for (const KVParamRow *row : KVParamTable::readbackOrder(KVReadback::statistics))
        if (name == row->attribute)
            return true;
    return false;
}

/* Features the driver itself drives: written only through its own
 * parameters (named in the refusal); the same rule featureDb follows. */
const char *ownerOf(const std::string &name)
{
    // Built once, on the first call. The text returned points into this static map, so it stays
    // valid for the life of the program and callers need not copy it.
    static const KVFeatureOwners owners = kvFeaturesTheDriverWrites();
    auto it = owners.find(name);
    return it == owners.end() ? nullptr : it->second.c_str();
}

// Camera integers are 64 bits wide, asyn's Int32 parameters 32. A value of 3000000000 comes back
// as 2147483647 with fits false, and readFeatureParam then shows the parameter with asynOverflow
// rather than as a good value.
epicsInt32 clampToInt32(std::int64_t value, bool *fits)
{
    *fits = value >= INT_MIN && value <= INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<epicsInt32>(value);
}

// The position in the list is the number a GC_ enumeration shows and accepts: with the entries Off
// and On, "On" gives 1. An entry not in the list gives -1, so the same name can have another index
// once the list changes.
int entryIndex(const FeatureInfo &info, const std::string &entry)
{
    auto it = std::find(info.entries.begin(), info.entries.end(), entry);
    return it == info.entries.end() ? -1 : static_cast<int>(it - info.entries.begin());
}

/* What the camera refused, for the message. */
std::string rangeOf(const FeatureInfo &info)
{
    char text[96] = "";
    // The text starts with a space because it is appended to a sentence: limits 1 and 16 give " (1
    // to 16)". A float whose two limits are both zero is taken as having none, and the other types
    // give an empty text.
    if (info.type == FeatureType::Integer)
        epicsSnprintf(text, sizeof text, " (%lld to %lld)", static_cast<long long>(info.intMinimum),
                      static_cast<long long>(info.intMaximum));
    else if (info.type == FeatureType::Float && (info.floatMinimum != 0 || info.floatMaximum != 0))
        epicsSnprintf(text, sizeof text, " (%g to %g)", info.floatMinimum, info.floatMaximum);
    return text;
}

/* Access and an enumeration's entries follow other settings (a sequencer
 * turned on, a lock set): the list's copy is brought up to the camera's. */
void refreshInfo(tPvHandle camera, FeatureInfo *info)
{
    FeatureInfo now;
    // A failed query or a changed type leaves the copy as it was, so callers go on with the last
    // known access and entries. Only those two are copied; the numeric limits stay as they were
    // listed.
    if (pvapi::PvFeatureInfo(camera, info->name.c_str(), &now) != ePvErrSuccess || now.type != info->type)
        return;
    info->access = now.access;
    info->entries = now.entries;
}

// Texts are worded to stand after the parameter's name and value in a refusal. Codes without a
// case of their own get the general one.
const char *pvErrorText(tPvErr status)
{
    switch (status) {
    case ePvErrNotFound: return "the camera has no such feature";
    case ePvErrWrongType: return "the feature is of another type";
    case ePvErrAccessDenied: return "the feature cannot be written now";
    case ePvErrOutOfRange: return "the camera refused the value";
    case ePvErrUnplugged: return "the camera is gone";
    default: return "the camera did not take it";
    }
}

} // namespace

tPvErr KVFeatures::list(tPvHandle camera)
{
    // Counts attempts, so a listing that fails is counted too.
    listings_++;
    std::vector<FeatureInfo> found;
    tPvErr status = pvapi::PvFeatureList(camera, &found);
    if (status != ePvErrSuccess)
        return status;
    // Swapped in only after success: a failed listing leaves the previous list and its name index
    // usable together. FeatureInfo pointers handed out by find point into the old vector, so none
    // may be kept across a call of this method.
    features_.swap(found);
    // The index holds positions in features_, so it has to be rebuilt whenever the vector changes.
    // Should a name occur twice, emplace keeps the first.
    byName_.clear();
    for (size_t i = 0; i < features_.size(); i++)
        byName_.emplace(features_[i].name, i);
    // Two separate facts: listed_ says the list can be used for the present connection, known_
    // that there is some list to take types from, which is what createFeatureParam falls back on.
    // Clearing listFailureSaid lets the next failure be reported again.
    listed_ = known_ = true;
    listFailureSaid = false;
    return ePvErrSuccess;
}

const FeatureInfo *KVFeatures::find(const std::string &name) const
{
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &features_[it->second];
}

FeatureInfo *KVFeatures::find(const std::string &name)
{
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &features_[it->second];
}

// Goes from index to feature name to record, so the GC_ and GCS_ indexes of one enumeration reach
// the same record. Null means the index belongs to some other driver parameter.
KVFeatureParam *KVFeatures::paramOf(int index)
{
    auto it = byIndex_.find(index);
    return it == byIndex_.end() ? nullptr : paramNamed(it->second);
}

KVFeatureParam *KVFeatures::paramNamed(const std::string &name)
{
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
}

// Finds or makes the record. For a name already there only the name and type are set again; the
// indexes and held values stay.
KVFeatureParam &KVFeatures::addParam(const std::string &name, FeatureType type)
{
    KVFeatureParam &param = params_[name];
    param.name = name;
    param.type = type;
    return param;
}

bool korvane::isFeatureParam(int function) const
{
    return features_->paramOf(function) != nullptr;
}

// Reads the list on demand, so a camera is asked when the first GC_ name is wanted. A list already
// read is used as it is, and why is filled in only when false is returned.
bool korvane::listFeaturesNow(std::string *why)
{
    if (features_->listed())
        return true;
    /* A connection operation that let go of the lock is closing the camera. */
    if (PvHandle == NULL || connectionOpBusy_) {
        *why = "camera not connected";
        return false;
    }
    tPvErr status = features_->list(PvHandle);
    if (status != ePvErrSuccess) {
        char text[120];
        epicsSnprintf(text, sizeof text, "the feature list of camera %lu could not be read (PvAPI error %d)",
                      uniqueId, static_cast<int>(status));
        *why = text;
        return false;
    }
    return true;
}

// Looks the feature up first, then makes the asyn parameter, then the record that ties it to the
// feature. Each refusal fills in why, and drvUserCreate passes it on to the client. The caller has
// already checked that the name has one of the two prefixes and that no such parameter exists.
asynStatus korvane::createFeatureParam(const char *drvInfo, std::string *why)
{
    const bool text = startsWith(drvInfo, KVFeatureTextPrefix);
    const std::string name = drvInfo + strlen(text ? KVFeatureTextPrefix : KVFeatureValuePrefix);
    if (name.empty()) {
        *why = "no feature name after the prefix";
        return asynParamNotFound;
    }
    std::string listWhy;
    // A failed listing is fatal only when no earlier list exists. Otherwise the lookup below uses
    // the last list, so records can be loaded while the camera is away.
    if (!listFeaturesNow(&listWhy) && !features_->known()) {
        *why = listWhy + "; a camera's features are known once it has been connected";
        return asynError;
    }
    const FeatureInfo *info = features_->find(name);
    if (info == nullptr) {
        *why = (features_->listed() ? "the camera has no feature " : "the camera last connected had no feature ") + name;
        return asynParamNotFound;
    }
    if (text && info->type != FeatureType::Enumeration) {
        *why = name + " is " + pvapi::featureTypeName(info->type) + ", not an enumeration; " +
               KVFeatureTextPrefix + " names an entry: use " + KVFeatureValuePrefix + name;
        return asynParamWrongType;
    }
    KVFeatureParam *param = features_->paramNamed(name);
    // One record serves both the GC_ and the GCS_ parameter, and its type is fixed when it is
    // first made. Adding a second parameter under another type would leave the first one read and
    // written as the wrong kind.
    if (param != nullptr && param->type != info->type) {
        *why = name + " is now " + pvapi::featureTypeName(info->type) + "; its parameters were made for " +
               pvapi::featureTypeName(param->type);
        return asynParamWrongType;
    }
    int index = -1;
    // Done before addParam, so a failure here leaves no record without a parameter.
    if (createParam(drvInfo, text ? asynParamOctet : paramTypeOf(info->type), &index) != asynSuccess) {
        *why = "the parameter could not be created";
        return asynError;
    }
    if (param == nullptr) {
        param = &features_->addParam(name, info->type);
        // These names count as already sent: a client gets its first set through readEnum, and
        // sendEnumEntries calls back only once the list differs from this one.
        param->entriesSent = info->entries;
    }
    (text ? param->textParam : param->valueParam) = index;
    features_->indexParam(*param, index);
    // A parameter made from an earlier connection's list is not yet present: whether the camera
    // has the feature is decided in featuresAtConnection.
    param->present = features_->listed();
    // With a camera there, the value is read at once, so a new parameter does not stay undefined
    // until the next readback.
    if (PvHandle != NULL && !connectionOpBusy_ && param->present) {
        readFeatureParam(*param);
        callParamCallbacks();
    }
    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW, "%s:%s: parameter %s made for %s feature %s\n",
              driverName, featureName, drvInfo, pvapi::featureTypeName(info->type), name.c_str());
    return asynSuccess;
}

// A negative index marks a parameter that has not been made, as when only one of an enumeration's
// two names is in use.
void korvane::setFeatureStatus(KVFeatureParam &param, asynStatus status)
{
    if (param.valueParam >= 0)
        setParamStatus(param.valueParam, status);
    if (param.textParam >= 0)
        setParamStatus(param.textParam, status);
}

// Tells clients about changed entry names. The comparison with entriesSent makes it cheap to call
// before each write: unchanged lists cause no callback.
void korvane::sendEnumEntries(KVFeatureParam &param)
{
    const FeatureInfo *info = features_->find(param.name);
    if (info == nullptr || info->entries == param.entriesSent)
        return;
    // Recorded even when there is no GC_ parameter to call back on; one made later gets its names
    // from readEnum.
    param.entriesSent = info->entries;
    if (param.valueParam < 0)
        return;
    // doCallbacksEnum takes writable strings, so each name is copied with its terminator. The
    // pointers collected next lead into these copies, which must therefore live until the callback
    // returns.
    std::vector<std::vector<char>> texts;
    for (const std::string &entry : info->entries)
        texts.emplace_back(entry.c_str(), entry.c_str() + entry.size() + 1);
    std::vector<char *> strings;
    for (std::vector<char> &t : texts)
        strings.push_back(t.data());
    const size_t n = strings.size();
    // Each entry's value is its position, the same number entryIndex gives and writeFeature
    // accepts. Severity 0 means no alarm.
    std::vector<int> values(n), severities(n, 0);
    for (size_t i = 0; i < n; i++)
        values[i] = static_cast<int>(i);
    doCallbacksEnum(strings.data(), values.data(), severities.data(), n, param.valueParam, 0);
}

/* Before restoreSettings, which writes features back in the new list's order. */
void korvane::featuresAtConnection()
{
    // Without any GC_ or GCS_ parameter the list is not read at connection; createFeatureParam
    // asks for it when one is wanted.
    if (!features_->anyParams())
        return;
    tPvErr listStatus = features_->list(PvHandle);
    if (listStatus != ePvErrSuccess) {
        // readFeatureParams comes back here on each pass while the list is missing, so the message
        // is printed once per run of failures.
        if (!features_->listFailureSaid)
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:%s: the feature list of camera %lu could not be read (PvAPI error %d); "
                      "its GC_ parameters show an error until it can\n",
                      driverName, featureName, uniqueId, static_cast<int>(listStatus));
        features_->listFailureSaid = true;
        for (auto &entry : features_->params()) {
            // Absent until a listing succeeds: this makes writeFeature refuse, and keeps values
            // from an earlier connection from looking current.
            entry.second.present = false;
            setFeatureStatus(entry.second, asynError);
        }
        return;
    }
    for (auto &entry : features_->params()) {
        KVFeatureParam &param = entry.second;
        const FeatureInfo *info = features_->find(param.name);
        // The asyn parameter's type cannot change after creation, so a feature of the same name
        // but another type counts as absent. An integer feature that is a float on the new camera
        // is an example.
        const bool present = info != nullptr && info->type == param.type;
        if (!present) {
            if (info == nullptr)
                asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                          "%s:%s: camera %lu has no feature %s: its parameters read as not found\n",
                          driverName, featureName, uniqueId, param.name.c_str());
            else
                asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                          "%s:%s: feature %s of camera %lu is %s, its parameters %s: they read as not found\n",
                          driverName, featureName, param.name.c_str(), uniqueId,
                          pvapi::featureTypeName(info->type), pvapi::featureTypeName(param.type));
        }
        param.present = present;
        // Only absent features get a status here. Present ones keep theirs until readFeatureParam
        // has a value from the camera to show with it.
        if (!present)
            setFeatureStatus(param, asynParamNotFound);
        else if (param.type == FeatureType::Enumeration)
            sendEnumEntries(param);
    }
}

// Changes the state of the list only; no parameter's value or status is touched here.
void korvane::featuresDisconnected()
{
    features_->disconnected();
}

// Brings one record's parameters to the camera's value and sets their status. It makes no
// callbacks, so the caller must follow with callParamCallbacks, once for however many it reads. On
// a failed read the value stays and only the status changes.
void korvane::readFeatureParam(KVFeatureParam &param)
{
    if (PvHandle == NULL)
        return;
    FeatureInfo *info = features_->find(param.name);
    if (!param.present || info == nullptr) {
        setFeatureStatus(param, asynParamNotFound);
        return;
    }
    const char *name = param.name.c_str();
    // Commands have nothing to read, so the camera is not asked. The value parameter is used
    // unchecked because GCS_ is refused for all but enumerations: a record of any other type has
    // its GC_ index.
    if (param.type == FeatureType::Command) {
        setIntegerParam(param.valueParam, 0);
        setFeatureStatus(param, asynSuccess);
        return;
    }
    // Asked again only when the copy says unreadable, since access can change with other settings.
    // An ordinary read thus costs no extra query.
    if (!(info->access & pvapi::FeatureReadable))
        refreshInfo(PvHandle, info);
    if (!(info->access & pvapi::FeatureReadable)) {
        setFeatureStatus(param, asynSuccess); /* write-only: what was written is all there is */
        return;
    }
    tPvErr status = ePvErrSuccess;
    // Kept apart from status: the camera answered, but the GC_ parameter cannot show the answer
    // faithfully. It is applied last, over the good status, and to the value parameter alone.
    asynStatus shown = asynSuccess;
    switch (param.type) {
    case FeatureType::Integer: {
        std::int64_t value = 0;
        status = pvapi::PvFeatureIntegerGet(PvHandle, name, &value);
        if (status == ePvErrSuccess) {
            bool fits = true;
            setIntegerParam(param.valueParam, clampToInt32(value, &fits));
            if (!fits)
                shown = asynOverflow;
        }
        break;
    }
    case FeatureType::Boolean: {
        bool value = false;
        status = pvapi::PvFeatureBooleanGet(PvHandle, name, &value);
        if (status == ePvErrSuccess)
            setIntegerParam(param.valueParam, value ? 1 : 0);
        break;
    }
    case FeatureType::Float: {
        double value = 0.0;
        status = pvapi::PvFeatureFloatGet(PvHandle, name, &value);
        if (status == ePvErrSuccess)
            setDoubleParam(param.valueParam, value);
        break;
    }
    case FeatureType::String: {
        std::string value;
        status = pvapi::PvFeatureStringGet(PvHandle, name, &value);
        if (status == ePvErrSuccess)
            setStringParam(param.valueParam, value.c_str());
        break;
    }
    case FeatureType::Enumeration: {
        std::string entry;
        status = pvapi::PvFeatureEnumGet(PvHandle, name, &entry);
        if (status != ePvErrSuccess)
            break;
        int index = entryIndex(*info, entry);
        if (index < 0) {
            /* The entries on offer change with other settings. */
            FeatureInfo now;
            if (pvapi::PvFeatureInfo(PvHandle, name, &now) == ePvErrSuccess &&
                now.type == FeatureType::Enumeration) {
                // The new names go out before the index is set, so clients can turn the number
                // into the right text.
                info->entries = now.entries;
                sendEnumEntries(param);
                index = entryIndex(*info, entry);
            }
        }
        // The text needs no index, so GCS_ shows the camera's entry and stays good even where GC_
        // is marked with an error.
        if (param.textParam >= 0)
            setStringParam(param.textParam, entry.c_str());
        if (param.valueParam >= 0) {
            if (index >= 0)
                setIntegerParam(param.valueParam, index);
            else
                shown = asynError; /* an entry outside every list: no index to show */
        }
        break;
    }
    default:
        break;
    }
    if (status == ePvErrNotFound) {
        // Later reads stop at the check above and writes are refused, until featuresAtConnection
        // finds the feature again.
        param.present = false;
        setFeatureStatus(param, asynParamNotFound);
        return;
    }
    if (status != ePvErrSuccess) {
        setFeatureStatus(param, asynError); /* the value as it was, marked */
        return;
    }
    setFeatureStatus(param, asynSuccess);
    if (shown != asynSuccess && param.valueParam >= 0)
        setParamStatus(param.valueParam, shown);
}

// With sharedOnly, only features that are also table attributes are read: those are the ones a
// table setting can change directly. The callbacks at the end are made even when the listing
// failed, so that the error statuses reach the records.
void korvane::readFeatureParams(bool sharedOnly)
{
    if (!features_->anyParams() || PvHandle == NULL)
        return;
    /* A list that failed at connection is asked for again. */
    if (!features_->listed())
        featuresAtConnection();
    if (features_->listed())
        for (auto &entry : features_->params())
            if (!sharedOnly || rowWithAttribute(entry.first) != nullptr)
                readFeatureParam(entry.second);
    callParamCallbacks();
}

asynStatus korvane::drvUserCreate(asynUser *pasynUser, const char *drvInfo, const char **pptypeName,
                                  size_t *psize)
{
    // Makes a parameter on the first use of its name; later users find it through findParam and
    // share it. After success the base class does the ordinary lookup, so this adds only the
    // creation.
    int index = -1;
    if (drvInfo != nullptr &&
        (startsWith(drvInfo, KVFeatureValuePrefix) || startsWith(drvInfo, KVFeatureTextPrefix)) &&
        findParam(drvInfo, &index) != asynSuccess) {
        std::string why;
        lock();
        asynStatus status = createFeatureParam(drvInfo, &why);
        unlock();
        if (status != asynSuccess) {
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:drvUserCreate: port %s: no parameter %s: %s\n",
                      driverName, portName, drvInfo, why.c_str());
            // The client's own message gets the reason too, not just the log, so the record that
            // asked can show why it failed.
            if (pasynUser != nullptr && pasynUser->errorMessage != nullptr)
                epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "%s: %s", drvInfo,
                              why.c_str());
            return status;
        }
    }
    return ADDriver::drvUserCreate(pasynUser, drvInfo, pptypeName, psize);
}

asynStatus korvane::readEnum(asynUser *pasynUser, char *strings[], int values[], int severities[],
                             size_t nElements, size_t *nIn)
{
    lock();
    // Only the GC_ parameter of an enumeration is answered here. Its GCS_ companion has the same
    // record, hence the comparison of the index with valueParam. All else goes to the base class,
    // after the lock is released.
    KVFeatureParam *param = features_->paramOf(pasynUser->reason);
    const FeatureInfo *info = param != nullptr ? features_->find(param->name) : nullptr;
    if (param == nullptr || param->type != FeatureType::Enumeration ||
        param->valueParam != pasynUser->reason || info == nullptr) {
        unlock();
        return ADDriver::readEnum(pasynUser, strings, values, severities, nElements, nIn);
    }
    /* As asyn's device support expects: strings it frees, one copy each. */
    const size_t n = std::min(nElements, info->entries.size());
    for (size_t i = 0; i < n; i++) {
        // Whatever string the caller left in the slot is replaced, so each slot must hold null or
        // memory from malloc. With 20 entries and room for 16, the first 16 are given and nIn is
        // 16.
        free(strings[i]);
        strings[i] = epicsStrDup(info->entries[i].c_str());
        values[i] = static_cast<int>(i);
        severities[i] = 0;
    }
    *nIn = n;
    unlock();
    return asynSuccess;
}

namespace {

/* A write through another interface than the parameter's type changes nothing. */
bool typeMatches(asynPortDriver *port, asynUser *pasynUser, asynParamType wanted)
{
    // Starts as not defined, so a lookup that fails counts as a mismatch and the write is refused.
    asynParamType type = asynParamNotDefined;
    port->getParamType(pasynUser->reason, &type);
    if (type == wanted)
        return true;
    if (pasynUser->errorMessage != nullptr)
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                      "parameter %d is not of the type written", pasynUser->reason);
    return false;
}

} // namespace

asynStatus korvane::writeFeatureInt32(asynUser *pasynUser, epicsInt32 value)
{
    if (!typeMatches(this, pasynUser, asynParamInt32))
        return asynParamWrongType;
    // The record is used without a null check: callers must have found isFeatureParam true for
    // this reason first. Integers, booleans, commands and enumeration indexes all arrive through
    // this entry.
    return writeFeature(pasynUser, *features_->paramOf(pasynUser->reason), false, value, 0.0,
                        std::string());
}

asynStatus korvane::writeFeatureFloat64(asynUser *pasynUser, epicsFloat64 value)
{
    if (!typeMatches(this, pasynUser, asynParamFloat64))
        return asynParamWrongType;
    return writeFeature(pasynUser, *features_->paramOf(pasynUser->reason), false, 0, value,
                        std::string());
}

asynStatus korvane::writeFeatureText(asynUser *pasynUser, const std::string &value)
{
    if (!typeMatches(this, pasynUser, asynParamOctet))
        return asynParamWrongType;
    KVFeatureParam &param = *features_->paramOf(pasynUser->reason);
    // A string feature's GC_ parameter and an enumeration's GCS_ one both arrive as text.
    // Comparing the index with textParam tells them apart.
    return writeFeature(pasynUser, param, param.textParam == pasynUser->reason, 0, 0.0, value);
}

asynStatus korvane::writeOctet(asynUser *pasynUser, const char *value, size_t maxChars, size_t *nActual)
{
    if (!isFeatureParam(pasynUser->reason))
        return ADDriver::writeOctet(pasynUser, value, maxChars, nActual);
    // The value need not be terminated, so the length is limited to maxChars; a terminator within
    // that ends it earlier. A null value becomes an empty text.
    const std::string text(value != nullptr ? value : "", value != nullptr ? strnlen(value, maxChars) : 0);
    if (nActual != nullptr)
        *nActual = text.size();
    return writeFeatureText(pasynUser, text);
}

/* The write of one GC_ or GCS_ parameter; text: the GCS_ one. */
asynStatus korvane::writeFeature(asynUser *pasynUser, KVFeatureParam &param, bool text,
                                 epicsInt32 intValue, epicsFloat64 floatValue,
                                 const std::string &textValue)
{
    // Checks come first and touch no setting. Then the old value is read, the new one set, and the
    // frame size checked, with the old value put back if frames no longer fit. The parameters are
    // read back whatever the outcome, and only a success is remembered for writeBackFeatures.
    static const char *functionName = "writeFeature";
    const char *paramName = "";
    getParamName(pasynUser->reason, &paramName);
    char valueText[64];
    if (text || param.type == FeatureType::String)
        epicsSnprintf(valueText, sizeof valueText, "\"%.50s\"", textValue.c_str());
    else if (param.type == FeatureType::Float)
        epicsSnprintf(valueText, sizeof valueText, "%g", floatValue);
    else
        epicsSnprintf(valueText, sizeof valueText, "%d", intValue);
    // Logs, fills the client's message and returns the status it was given, so that each check can
    // refuse in one statement.
    auto refuse = [&](asynStatus status, const std::string &why) {
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s:%s: %s %s refused: %s\n", driverName, functionName,
                  paramName ? paramName : "", valueText, why.c_str());
        if (pasynUser->errorMessage != nullptr)
            epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "%s", why.c_str());
        return status;
    };
    // The busy flag matters because a connection operation may have let go of the lock while it
    // closes the camera: the handle can still be set then.
    if (PvHandle == NULL || connectionOpBusy_)
        return refuse(asynDisconnected, "camera not connected");
    FeatureInfo *info = features_->find(param.name);
    if (!param.present || info == nullptr) {
        setFeatureStatus(param, asynParamNotFound);
        callParamCallbacks();
        return refuse(asynError, "camera " + std::to_string(uniqueId) + " has no feature " + param.name);
    }
    // Access is judged on the camera's present state, not the one at listing. Fresh entries are
    // also needed to check an index below, and are sent so that clients see the same list.
    refreshInfo(PvHandle, info);
    if (param.type == FeatureType::Enumeration)
        sendEnumEntries(param);
    if (!(info->access & pvapi::FeatureWritable))
        return refuse(asynError, param.name + ((info->access & pvapi::FeatureReadable)
                                                   ? " is read-only; nothing changed"
                                                   : " cannot be written now (the camera offers it only with other "
                                                     "settings); nothing changed"));
    if (const char *owner = ownerOf(param.name))
        return refuse(asynError, param.name + " is driven by the driver: write " + owner + " instead");

    const char *name = param.name.c_str();
    tPvErr status = ePvErrSuccess;
    /* What the camera holds, to go back to when frames would outgrow the
     * buffers; a command has none. */
    std::int64_t priorInteger = 0;
    double priorFloat = 0.0;
    bool priorBool = false;
    std::string priorText;
    // Each case narrows this by whether its read worked. Only a value really read from the camera
    // may be put back.
    bool priorKnown = (info->access & pvapi::FeatureReadable) != 0;
    switch (param.type) {
    case FeatureType::Integer:
        priorKnown = priorKnown && pvapi::PvFeatureIntegerGet(PvHandle, name, &priorInteger) == ePvErrSuccess;
        status = pvapi::PvFeatureIntegerSet(PvHandle, name, intValue);
        break;
    case FeatureType::Boolean:
        priorKnown = priorKnown && pvapi::PvFeatureBooleanGet(PvHandle, name, &priorBool) == ePvErrSuccess;
        status = pvapi::PvFeatureBooleanSet(PvHandle, name, intValue != 0);
        break;
    case FeatureType::Float:
        // NaN and the infinities are stopped before the camera is asked for anything.
        if (!isfinite(floatValue))
            return refuse(asynError, "not a finite number; nothing changed");
        priorKnown = priorKnown && pvapi::PvFeatureFloatGet(PvHandle, name, &priorFloat) == ePvErrSuccess;
        status = pvapi::PvFeatureFloatSet(PvHandle, name, floatValue);
        break;
    case FeatureType::String:
        priorKnown = priorKnown && pvapi::PvFeatureStringGet(PvHandle, name, &priorText) == ePvErrSuccess;
        status = pvapi::PvFeatureStringSet(PvHandle, name, textValue.c_str());
        break;
    case FeatureType::Enumeration: {
        // A text write passes the name on and leaves it to the camera to accept or refuse. An
        // index is checked here because it must pick a name from the list: with three entries, 0
        // to 2 are valid.
        std::string entry = textValue;
        if (!text) {
            if (intValue < 0 || static_cast<size_t>(intValue) >= info->entries.size())
                return refuse(asynError, param.name + " has no entry " + std::to_string(intValue) + " (0 to " +
                                             std::to_string(static_cast<long>(info->entries.size()) - 1) +
                                             "); nothing changed");
            entry = info->entries[static_cast<size_t>(intValue)];
        }
        priorKnown = priorKnown && pvapi::PvFeatureEnumGet(PvHandle, name, &priorText) == ePvErrSuccess;
        status = pvapi::PvFeatureEnumSet(PvHandle, name, entry.c_str());
        break;
    }
    case FeatureType::Command:
        priorKnown = false;
        // Writing zero runs nothing and still ends as a success, so a record returning to 0 causes
        // no error.
        if (intValue != 0)
            status = pvapi::PvFeatureCommandRun(PvHandle, name);
        break;
    }

    std::string why;
    // Checked after the set, on the settings as the camera now has them. Any feature is checked,
    // not just the obvious size ones, since one feature can move another.
    if (status == ePvErrSuccess && framesFitBuffers(functionName) != asynSuccess) {
        why = "its frames would not fit the frame buffers (sized at connection)";
        if (priorKnown) {
            switch (param.type) {
            case FeatureType::Integer: pvapi::PvFeatureIntegerSet(PvHandle, name, priorInteger); break;
            case FeatureType::Boolean: pvapi::PvFeatureBooleanSet(PvHandle, name, priorBool); break;
            case FeatureType::Float: pvapi::PvFeatureFloatSet(PvHandle, name, priorFloat); break;
            case FeatureType::String: pvapi::PvFeatureStringSet(PvHandle, name, priorText.c_str()); break;
            case FeatureType::Enumeration: pvapi::PvFeatureEnumSet(PvHandle, name, priorText.c_str()); break;
            default: break;
            }
        }
        // Makes the rest of the method treat an undone write as refused: nothing is remembered for
        // the next connection, and the caller gets an error.
        status = ePvErrOutOfRange;
    } else if (status != ePvErrSuccess) {
        why = pvErrorText(status);
        if (status == ePvErrOutOfRange)
            why += rangeOf(*info);
        // Cleared before the readback, which then marks the parameters as not found.
        if (status == ePvErrNotFound)
            param.present = false;
    }

    // Runs after failures too; this is what returns the parameter to the camera's value when a
    // write is refused.
    readFeatureParam(param);
    if (status == ePvErrSuccess && param.type != FeatureType::Command) {
        /* Held as the camera read it back; a write-only one as written. */
        param.written = true;
        param.lackReported = false;
        const bool readable = (info->access & pvapi::FeatureReadable) != 0;
        switch (param.type) {
        case FeatureType::Integer:
            // The camera is read directly rather than taking the parameter's value, which may have
            // been clamped to 32 bits. If 10 was written and the camera settled on 8, then 8 is
            // held and goes back at the next connection.
            if (!readable || pvapi::PvFeatureIntegerGet(PvHandle, name, &param.heldInteger) != ePvErrSuccess)
                param.heldInteger = intValue;
            break;
        case FeatureType::Boolean: {
            bool b = intValue != 0;
            if (readable) pvapi::PvFeatureBooleanGet(PvHandle, name, &b);
            param.heldInteger = b ? 1 : 0;
            break;
        }
        case FeatureType::Float:
            if (!readable || pvapi::PvFeatureFloatGet(PvHandle, name, &param.heldFloat) != ePvErrSuccess)
                param.heldFloat = floatValue;
            break;
        case FeatureType::String:
            if (!readable || pvapi::PvFeatureStringGet(PvHandle, name, &param.heldText) != ePvErrSuccess)
                param.heldText = textValue;
            break;
        case FeatureType::Enumeration:
            // Held by name for both kinds of write, since an index may mean another entry once the
            // list changes.
            if (!readable || pvapi::PvFeatureEnumGet(PvHandle, name, &param.heldText) != ePvErrSuccess)
                param.heldText = text ? textValue : info->entries[static_cast<size_t>(intValue)];
            break;
        default:
            break;
        }
    }
    /* The table's settings and the other GC_ parameters of table attributes:
     * a feature may be one of them, or move them. */
    if (inStatisticsGroup(param.name))
        readStats();
    // Done after refused writes as well, so the table settings are shown as the camera has them.
    // The call that follows also publishes what readFeatureParam set above.
    readParameters();
    readFeatureParams(true);
    if (status != ePvErrSuccess)
        return refuse(asynError, why + "; the camera keeps its value");
    asynPrint(pasynUser, ASYN_TRACE_FLOW, "%s:%s: %s %s written\n", driverName, functionName,
              paramName ? paramName : "", valueText);
    return asynSuccess;
}

/* In the camera's own order, after the table's settings; features that are
 * table attributes went back with their rows. */
void korvane::writeBackFeatures(int &status)
{
    // Needs the list of the present connection, as both the order and the presence of each feature
    // come from it.
    if (!features_->anyParams() || !features_->listed())
        return;
    for (const FeatureInfo &info : features_->features()) {
        KVFeatureParam *param = features_->paramNamed(info.name);
        // Features not written through a GC_ or GCS_ parameter have no held value and are left as
        // the camera has them.
        if (param == nullptr || !param->written || !param->present || rowWithAttribute(info.name) != nullptr)
            continue;
        const char *name = info.name.c_str();
        tPvErr result = ePvErrSuccess;
        switch (param->type) {
        case FeatureType::Integer: result = pvapi::PvFeatureIntegerSet(PvHandle, name, param->heldInteger); break;
        case FeatureType::Boolean: result = pvapi::PvFeatureBooleanSet(PvHandle, name, param->heldInteger != 0); break;
        case FeatureType::Float: result = pvapi::PvFeatureFloatSet(PvHandle, name, param->heldFloat); break;
        case FeatureType::String: result = pvapi::PvFeatureStringSet(PvHandle, name, param->heldText.c_str()); break;
        case FeatureType::Enumeration: result = pvapi::PvFeatureEnumSet(PvHandle, name, param->heldText.c_str()); break;
        default: break;
        }
        if (result == ePvErrSuccess)
            continue;
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:restoreSettings: camera %lu did not take %s back: %s%s\n",
                  driverName, uniqueId, name, pvErrorText(result),
                  result == ePvErrOutOfRange || result == ePvErrWrongType ? "; not written back again until it is written"
                                                                         : "");
        // A value out of range or of the wrong type would fail again at each connection, so it is
        // dropped. After other errors, such as access denied or an unplugged camera, it is kept
        // for the next time.
        if (result == ePvErrOutOfRange || result == ePvErrWrongType)
            param->written = false;
        // Added into the caller's status without stopping, so one refused feature does not keep
        // the rest from being restored.
        status |= asynError;
    }
    // The held value survives a camera that lacks the feature. lackReported limits the message to
    // once per absence; finding the feature again, or a new successful write, allows it once more.
    for (auto &entry : features_->params()) {
        KVFeatureParam &param = entry.second;
        if (!param.written)
            continue;
        if (param.present) {
            param.lackReported = false;
        } else if (!param.lackReported) {
            param.lackReported = true;
            asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                      "%s:restoreSettings: camera %lu lacks %s; it is written back to a camera that has it\n",
                      driverName, uniqueId, param.name.c_str());
        }
    }
}

void korvane::reportFeatures(FILE *fp)
{
    // The numbers are gathered under the lock and printed after it is released, so a slow output
    // stream does not hold up the driver.
    lock();
    const size_t listed = features_->listed() ? features_->features().size() : 0;
    const bool isListed = features_->listed();
    const size_t params = features_->numParamIndexes();
    // Counts features, not parameters: an absent enumeration with both GC_ and GCS_ adds one.
    size_t missing = 0;
    for (auto &entry : features_->params())
        missing += entry.second.present ? 0 : 1;
    unlock();
    if (isListed)
        fprintf(fp, "  Camera features:   %zu listed, %zu GC_ parameters (%zu features of them absent)\n",
                listed, params, missing);
    else
        fprintf(fp, "  Camera features:   not listed on this connection, %zu GC_ parameters\n", params);
}

#else /* no feature list in this PvAPI */

// With this answer no reason counts as a feature's, so a caller that tests it first does not reach
// the two write entries below. The empty bodies let the rest of the driver call these methods
// without conditions of its own.
bool korvane::isFeatureParam(int) const { return false; }
void korvane::featuresAtConnection() {}
void korvane::featuresDisconnected() {}
void korvane::readFeatureParams(bool) {}
void korvane::writeBackFeatures(int &) {}
void korvane::reportFeatures(FILE *) {}
asynStatus korvane::writeFeatureInt32(asynUser *, epicsInt32) { return asynError; }
asynStatus korvane::writeFeatureFloat64(asynUser *, epicsFloat64) { return asynError; }

// A GC_ or GCS_ name gets no special treatment in this build; the base class handles it like any
// other name.
asynStatus korvane::drvUserCreate(asynUser *pasynUser, const char *drvInfo, const char **pptypeName,
                                  size_t *psize)
{
    return ADDriver::drvUserCreate(pasynUser, drvInfo, pptypeName, psize);
}

asynStatus korvane::writeOctet(asynUser *pasynUser, const char *value, size_t maxChars, size_t *nActual)
{
    return ADDriver::writeOctet(pasynUser, value, maxChars, nActual);
}

asynStatus korvane::readEnum(asynUser *pasynUser, char *strings[], int values[], int severities[],
                             size_t nElements, size_t *nIn)
{
    return ADDriver::readEnum(pasynUser, strings, values, severities, nElements, nIn);
}

#endif
