/* Records, autosave request and Phoebus screen made from a camera's own
 * features: pure text generation from a feature list, and the writing of the
 * three files beside each other. Left out where PvAPI has no feature list. */
#ifndef KORVANE_FEATURE_FILES_H
#define KORVANE_FEATURE_FILES_H

#if __has_include("PvFeatures.h")
#ifndef KORVANE_HAS_FEATURES
#define KORVANE_HAS_FEATURES 1
#endif
#include "PvFeatures.h"

#include <map>
#include <string>
#include <vector>

/* How one feature is served by records. */
enum class KVFeatureRecordKind {
    Integer,     // longout / longin on GC_<name> (asynInt32)
    Float,       // ao / ai on GC_<name> (asynFloat64)
    Boolean,     // bo / bi on GC_<name> (asynInt32)
    Enumeration, // mbbo / mbbi on GC_<name> (asynInt32, states from the entries)
    EntryName,   // stringout / stringin on GCS_<name> (asynOctet): too many or too long entries
    LongEntry,   // waveform of CHAR on GCS_<name>: an entry longer than a stringin holds
    String,      // waveform of CHAR on GC_<name> (asynOctet)
    Command      // bo on GC_<name>, 1 runs it; no readback
};

struct KVFeatureRecords {
    std::string feature;     // the camera's name, as in the drvInfo
    std::string recordName;  // after $(P)$(R): GC_<name>, or a shortened unique one
    KVFeatureRecordKind kind = KVFeatureRecordKind::Integer;
    bool output = false;     // $(P)$(R)<recordName>
    bool readback = false;   // $(P)$(R)<recordName>_RBV
    std::string drivenBy;    // the driver's parameter that alone writes it, or empty
};

struct KVFeatureFiles {
    std::string templateText, requestText, displayText;
    std::vector<KVFeatureRecords> records; // one per feature served, in the camera's order
    int skipped = 0;         // features without a name, named twice, or with $( or ${ in the name
    int tabs = 0;            // of the screen
    int recordCount() const;
    int settingCount() const; // lines of the request file
    /* "118 features: 40 integer, ..." for the shell's line. */
    std::string summary() const;
};

/* The longest name part after $(P)$(R), the _RBV suffix included: record
 * names are at most 60 characters, which leaves 20 for P and R. */
enum { kvFeatureRecordNameMax = 40 };

/* The record name part of each feature, in order: "GC_" + the name when
 * that is a plain identifier short enough for its _RBV to fit; otherwise the
 * first characters (others than letters, digits and _ made _), "_" and six
 * hex digits of a hash of the full name. A name that would clash with
 * another feature's record takes a hash with a counter. */
std::vector<std::string> kvFeatureRecordNames(const std::vector<std::string> &featureNames);

/* Features the driver itself writes, each with the parameter that does
 * (e.g. Width -> SIZE_X): they get a readback only, and a command none. */
typedef std::map<std::string, std::string> KVFeatureOwners;

/* This driver's: the features of its settings table that it drives with
 * code of its own (geometry, pixel format, its commands) and the
 * acquisition commands; defined with the featureDb command. */
KVFeatureOwners kvFeaturesTheDriverWrites();

/* The three texts for a feature list, in the camera's order; origin names
 * where the list came from in the files' headers (e.g. "port KV1"). The same
 * list gives the same texts. */
KVFeatureFiles kvFeatureFilesMake(const std::vector<pvapi::FeatureInfo> &features, const std::string &origin,
                                  const KVFeatureOwners &owners = {});

/* Writes PREFIX.template, PREFIX.req and PREFIX.bob: each to a new temporary
 * file beside it, then renamed over the old one, the template last (its
 * presence marks a complete set). 0 on success; otherwise non-zero with
 * *error set, and nothing written when a temporary file failed. */
int kvFeatureFilesWrite(const std::string &prefix, const KVFeatureFiles &files, std::string *error);

/* featureDb PORT PREFIX, with the snapshot as a parameter so that the paths
 * are reachable without a driver. Returns 0 when files were written or the
 * earlier ones stay in use, non-zero otherwise; *message is the one line to
 * print, in every case. */
typedef int (*KVFeatureSnapshotFunc)(const char *portName, std::vector<pvapi::FeatureInfo> *features,
                                     std::string *error);
int kvFeatureDb(const char *portName, const char *prefix, KVFeatureSnapshotFunc snapshot,
                std::string *message, const KVFeatureOwners &owners = {});

#endif
#endif
