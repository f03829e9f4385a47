// The simulated cameras' attributes seen as features (PvFeatures.h): their
// category, unit and description, the order they are listed in, and the
// features beyond the named attributes that a full camera carries.
#ifndef PVSIM_SIM_FEATURES_H
#define PVSIM_SIM_FEATURES_H

#include "PvFeatures.h"
#include "simAttributes.h"

#include <string>
#include <vector>

namespace pvsim {

// Attributes with no entry of their own are listed last, under this category.
constexpr const char *otherCategory = "Other";

// The features the driver has no setting for, on every camera made with
// features=full (the default).
void addExtraFeatures(AttributeTable &table);
// True for the names addExtraFeatures adds.
bool isExtraFeature(const std::string &name);

// The attributes of the table in listing order: category by category,
// depth first, then those of "Other" by name.
std::vector<std::string> featureOrder(const AttributeTable &table);

// Fills what a feature's name tells: unit, display name, description,
// category.
void describeFeature(const std::string &name, pvapi::FeatureInfo *info);

// The command that TestEventGenerate counts in, for the camera.
constexpr const char *testEventCommand = "TestEventGenerate";
constexpr const char *testEventCounter = "TestEventCount";

} // namespace pvsim

#endif
