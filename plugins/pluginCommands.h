/* The plug-in commands of the IOC shell, as functions returning what they print. */
#ifndef KORVANE_PLUGIN_COMMANDS_H
#define KORVANE_PLUGIN_COMMANDS_H

#include <string>

namespace kplugins {

/* tiffSave PORT DIRECTORY [PREFIX] [QUEUESIZE]; DIRECTORY "off" stops the port's saver.
 * One saver per port; prefix null or empty: the port name; queueSize null or empty: the
 * default, else a decimal number from TiffSaver::minQueueSize to maxQueueSize (anything else
 * is refused and starts nothing). */
std::string tiffSaveCommand(const char *port, const char *directory, const char *prefix, const char *queueSize);
/* tiffSaveStatus [PORT]: one port's saver, or every saver when port is null or empty. */
std::string tiffSaveStatusCommand(const char *port);
/* Stops every saver, writing what they have queued; run at exit before the drivers go. */
void stopAllTiffSavers();

/* arrayShow PORT */
std::string arrayShowCommand(const char *port);

/* makeDirectory PATH: creates the directory and its missing parents. */
std::string makeDirectoryCommand(const char *path);

} // namespace kplugins

#endif
