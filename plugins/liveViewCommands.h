/* The liveView shell commands, as functions returning what they print. */
#ifndef KORVANE_LIVE_VIEW_COMMANDS_H
#define KORVANE_LIVE_VIEW_COMMANDS_H

#include <string>

namespace kplugins {

/* liveView PORT [HTTP_PORT] [ADDRESS] [controls]: HTTP_PORT null or empty: the default
 * port, 0: any free port; ADDRESS null or empty: 127.0.0.1. One view per port. */
std::string liveViewCommand(const char *port, const char *httpPort, const char *address, const char *mode);
/* liveViewStop [PORT]: one port's view, or every view when port is null or empty. */
std::string liveViewStopCommand(const char *port);
/* Stops every view; run at exit before the drivers go. */
void stopAllLiveViews();

} // namespace kplugins

#endif
