// A description for the aravis fake camera with features the driver has no
// name for (featureFakeExtras.xml), and for the benchmark as many generated
// features again as asked, of every kind, in categories of their own.
#ifndef GIGE_FEATURE_FAKE_XML_H
#define GIGE_FEATURE_FAKE_XML_H

#include <string>

namespace gigenet {

// Writes baseXml with the features of extrasXml (between its FeatureExtras
// tags) and `generated` more to a new file under /tmp; its path, or empty
// when a file cannot be read or baseXml has no Root category. The caller
// removes the file. Generated feature i is named Gen<i> with a suffix for
// its kind (GenInt, GenFloat, GenEnum, GenBool, GenText, GenRun), in
// categories GenGroup0, GenGroup1, ... of 50 each, under GeneratedFeatures.
std::string writeFeatureFakeXml(const std::string &baseXml, const std::string &extrasXml, int generated = 0);

} // namespace gigenet

#endif
