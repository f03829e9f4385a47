// A GenICam description written for one run of the fake camera.
#ifndef GIGE_FAKE_XML_FILE_H
#define GIGE_FAKE_XML_FILE_H

#include <string>

namespace gigenet {

// Writes xml to a new file /tmp/korvane-<stem>-XXXXXX.xml; its path, or
// empty when it cannot be written. The caller removes the file.
std::string writeFakeXmlFile(const std::string &xml, const char *stem);

} // namespace gigenet

#endif
