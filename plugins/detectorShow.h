/* detectorShow: a two-line summary of an areaDetector port, for a start-up script. */
#ifndef KORVANE_DETECTOR_SHOW_H
#define KORVANE_DETECTOR_SHOW_H

#include <string>

namespace kplugins {

/* "PORT: MAKER MODEL, serial S, firmware F, connected" (or "not connected"), then the
 * sensor and the images it is set to give: "PORT: sensor W x H; images W x H, MODE TYPE".
 * Values the driver has not set show as "?". One line naming the problem for a port that
 * is not an areaDetector driver. */
std::string detectorShowCommand(const char *port);

} // namespace kplugins

#endif
