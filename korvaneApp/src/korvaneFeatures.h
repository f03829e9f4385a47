/* korvaneFeatures.h: the connected camera's own features and the GC_ / GCS_
 * parameters made from them on demand. The list is taken from the camera
 * only when something asks for it: a GC_ parameter at connection, or a
 * drvUserCreate of a GC_ name, featureList or the feature snapshot.
 *
 * Threads and lock: every member is guarded by the driver lock; the port
 * thread (writes, drvUserCreate of records), the connecting thread and the
 * IOC shell (featureList, the snapshot) use it with that lock held. No
 * thread or lock of its own. Not installed. */
#ifndef KORVANE_FEATURES_H
#define KORVANE_FEATURES_H

#include "korvaneFeatureSnapshot.h"

#ifdef KORVANE_HAS_FEATURES

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/* drvInfo prefixes: the feature's value, and an enumeration's entry name. */
#define KVFeatureValuePrefix "GC_"
#define KVFeatureTextPrefix "GCS_"

/* One feature named by GC_ and/or GCS_ parameters. */
struct KVFeatureParam {
    std::string name;            /* the camera's feature name */
    pvapi::FeatureType type = pvapi::FeatureType::Integer;
    int valueParam = -1;         /* GC_<name>, -1 when not made */
    int textParam = -1;          /* GCS_<name> (enumerations), -1 when not made */
    /* The connected camera has the feature, of this type. */
    bool present = false;
    /* The user wrote it and the camera took it: the value to give back to
     * a camera that lost it (IOC as settings master), as read back then. */
    bool written = false;
    std::int64_t heldInteger = 0;
    double heldFloat = 0.0;
    std::string heldText;        /* enumeration entry or string */
    /* The camera lacked it at a write-back: said once, until it has it. */
    bool lackReported = false;
    /* The entries last sent to enum subscribers. */
    std::vector<std::string> entriesSent;
};

class KVFeatures {
public:
    /* The camera's list, asked now; the list and its index are replaced
     * only on success. */
    tPvErr list(tPvHandle camera);
    /* Listed on this connection. */
    bool listed() const { return listed_; }
    /* Known at all: from this connection or the last one that listed. */
    bool known() const { return known_; }
    /* The camera went away: its list stays known (for the types of records
     * that connect meanwhile), not listed. */
    void disconnected() { listed_ = false; }
    const std::vector<pvapi::FeatureInfo> &features() const { return features_; }
    /* null when the known list has no such feature */
    const pvapi::FeatureInfo *find(const std::string &name) const;
    pvapi::FeatureInfo *find(const std::string &name);
    /* PvFeatureList calls made, for the report and tests. */
    unsigned listings() const { return listings_; }
    /* A failed list has been reported; until one succeeds. */
    bool listFailureSaid = false;

    /* The feature parameters, by feature name and by parameter index. */
    KVFeatureParam *paramOf(int index);
    KVFeatureParam *paramNamed(const std::string &name);
    KVFeatureParam &addParam(const std::string &name, pvapi::FeatureType type);
    void indexParam(KVFeatureParam &param, int index) { byIndex_[index] = param.name; }
    std::map<std::string, KVFeatureParam> &params() { return params_; }
    size_t numParamIndexes() const { return byIndex_.size(); }
    bool anyParams() const { return !params_.empty(); }

private:
    std::vector<pvapi::FeatureInfo> features_;
    std::map<std::string, size_t> byName_;
    bool listed_ = false;
    bool known_ = false;
    unsigned listings_ = 0;
    std::map<std::string, KVFeatureParam> params_;
    std::map<int, std::string> byIndex_;
};

#else

/* This PvAPI lists no features: nothing to hold. */
class KVFeatures {};

#endif

#endif /* KORVANE_FEATURES_H */
