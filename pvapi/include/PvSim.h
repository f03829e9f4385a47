/* Control of the simulated cameras behind PvAPI: adding, plugging and
 * unplugging cameras, changing what the camera itself reports, and injecting
 * failures. Used by the simCamera* shell commands, tests and benchmarks.
 *
 * Every int function returns 0 on success; otherwise non-zero with *error set
 * (when error is not null) and nothing changed.
 */
#ifndef PVSIM_H
#define PVSIM_H

#include <string>
#include <vector>

namespace pvsim {

/* options: blank-separated key=value pairs (a key given again takes the
 * later value): model, name, serial, firmware; sensor (the SensorType symbol:
 * Mono..., or e.g. Bayer for a colour sensor); bits (8-16); width, height;
 * tsfreq (ticks per second); syncouts (2 or 3); missing (comma-separated
 * attributes or commands the camera lacks); busy (the first K reads of the
 * camera's record, by PvCameraInfoEx or PvCameraInfoByAddrEx, show no master
 * bit and master opens are refused meanwhile; -1 for always); format (initial
 * PixelFormat); bayer (the BayerPattern frames carry, also above 3); pattern
 * (ramp: (x + y + n) mod 2^bits with n the frame's FrameCount; xy10: 10 y + x;
 * flat:V; flat:R,G,B; scene); plugged (0|1); fast (1: a frame as soon as a
 * buffer is queued); cutoff (1: a link lost while acquiring cuts off a frame in
 * transit, which comes back with ePvErrDataMissing); mtu (largest packet the
 * network path carries); features (full, the default: the camera also carries
 * features no named attribute stands for, listed by PvFeatures.h: BlackLevelRaw,
 * Gamma, LUTEnable, LUTSelector, LineDebouncerTime, DeviceUserID,
 * DeviceIndicatorMode, DeviceTemperature, TestEventGenerate, TestEventCount and
 * SequencerSetTransitionOnFrameTriggerWaitTimeout; basic: only the named
 * attributes). */
int addCamera(unsigned long uniqueId, const char *ipAddress, const char *options, std::string *error);

int plugCamera(unsigned long uniqueId, std::string *error);
int unplugCamera(unsigned long uniqueId, std::string *error);
/* Power lost and back: the link is lost at once, every attribute returns to
 * the camera's defaults (the options it was added with), its clock and frame
 * counter to 0; after delaySeconds (0 to 3600) it is plugged in again. Refused
 * for a camera that is not on the network. */
int powerCycleCamera(unsigned long uniqueId, double delaySeconds, std::string *error);

/* features "basic" or "full" (as the option of addCamera): the camera comes back
 * from its next power cycle as a model with or without the extra features, as if
 * another camera had been put in its place. */
int setCameraFeatures(unsigned long uniqueId, const char *features, std::string *error);

/* The camera itself changes the attribute (no call log entry). A value the camera would
 * not take from the host is refused: a range, a symbol outside the list, a region outside
 * the sensor; and for what the host cannot write, the camera's own limits (SensorBits 8 to
 * 16, SensorWidth and SensorHeight 1 to 8192; a smaller sensor shrinks the region; a string
 * its length limit). Booleans take 0, 1, false or true. Every feature PvFeatures.h lists,
 * other than commands, is an attribute here, read-only ones (DeviceTemperature) included. */
int setAttribute(unsigned long uniqueId, const char *name, const char *value, std::string *error);
/* As setAttribute but without the value checks: a faulty camera reporting what it could
 * never hold, to test a host's defences. Not offered in the shell. */
int forceAttribute(unsigned long uniqueId, const char *name, const char *value, std::string *error);
/* uint as decimal, float as %g, enum as its symbol, string as is, boolean as 0 or 1. */
int getAttribute(unsigned long uniqueId, const char *name, std::string *value);

/* The next count frames are handed back with this status. */
int failFrames(unsigned long uniqueId, int status, int count, std::string *error);
/* One pulse on input line 1 to 4: a frame when the camera acquires in trigger
 * mode SyncIn<line>. */
int triggerLine(unsigned long uniqueId, int line, std::string *error);
/* Waits up to timeoutSeconds (0 to 3600) until the camera is not acquiring and
 * has finished the frame under way, if any (a frame under way when the
 * acquisition stops is still completed; its frame callback may still be
 * running on return). Fails on a timeout. */
int waitCameraIdle(unsigned long uniqueId, double timeoutSeconds, std::string *error);
/* The next count calls of function (e.g. "PvCameraClose", or
 * "PvAttrUint32Get:SyncOutGpoLevels" for one attribute) about this camera
 * return status. */
int failCall(unsigned long uniqueId, const char *function, int status, int count, std::string *error);
/* The next PvInitialize fails with status. */
void failInitialize(int status);

/* One entry per attribute write or command from the host, e.g.
 * "PvAttrUint32Set ExposureValue 10500", "PvCommandRun AcquisitionStart". */
std::vector<std::string> callLog(unsigned long uniqueId);
void clearCallLog(unsigned long uniqueId);

/* One line per camera. */
std::string listCameras();

/* The camera's own frame generation at its current settings, into buffer.
 * Fails when the buffer is smaller than the frame. */
int renderFrame(unsigned long uniqueId, void *buffer, unsigned long bufferSize, unsigned long frameNumber);

/* Removes every camera; only while PvAPI is not initialized. */
void reset();

} // namespace pvsim

#endif /* PVSIM_H */
