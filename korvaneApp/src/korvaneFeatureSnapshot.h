/* The features of the camera behind a port, for tools that make records and
 * screens from them. Left out where PvAPI has no feature list. */
#ifndef KORVANE_FEATURE_SNAPSHOT_H
#define KORVANE_FEATURE_SNAPSHOT_H

#if __has_include("PvFeatures.h")
#define KORVANE_HAS_FEATURES 1
#include "PvFeatures.h"

#include <string>
#include <vector>

/* The connected camera's features in its own order (found now if they were
 * not yet). 0 on success; otherwise non-zero with *error set: no such port,
 * not a korvane port, or no camera connected. */
int korvaneFeatureSnapshot(const char *portName, std::vector<pvapi::FeatureInfo> *features,
                           std::string *error);
#endif

#endif
