// Checks that featureDb's three files are valid and agree, shared by the feature-file tests
// and the site checks; and hand-made feature lists.
#ifndef FEATURE_FILES_CHECK_H
#define FEATURE_FILES_CHECK_H

#include <string>
#include <vector>

#include "PvFeatures.h"
#include "siteFiles.h"

/* Every fault of the three texts, one a line; empty when there is none: the template
 * parses, each record is valid for its type (featureRecordProblems), record names are
 * unique, under $(P)$(R) and at most 40 characters after it, every output with a readback
 * has the same drvInfo as its _RBV, readbacks scan on I/O Intr; the request file names
 * outputs of the template only; the screen is well-formed XML and every PV of it is a
 * record of the template. *records gets the template's records when not null. */
std::string featureFilesProblems(const std::string &templateText, const std::string &requestText,
                                 const std::string &displayText, std::vector<DbRecord> *records = nullptr);

/* The PV names of a Phoebus display, as written; *error set when it is not well formed. */
std::vector<std::string> displayPvs(const std::string &displayText, std::string *error);

/* A feature of each kind and the awkward cases: long names, quotes and backslashes, long
 * and empty descriptions, an enumeration of 20 entries, a read-only float, a 64-bit range. */
std::vector<pvapi::FeatureInfo> awkwardFeatures();

pvapi::FeatureInfo feature(const std::string &name, pvapi::FeatureType type, unsigned access,
                           std::vector<std::string> category = {});

#endif
