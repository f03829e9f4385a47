/*
 * Supplies the listing text and order for a simulated camera's attributes, and adds a set of extra
 * attributes to a camera's table. One constant table, notes, drives both halves of the listing:
 * its row order decides the order of names in featureOrder, and its columns fill the unit,
 * description and category path in describeFeature. An attribute without a row still works: it is
 * listed after the others and described under otherCategory with empty texts. addExtraFeatures
 * writes only to the table it is given, and isExtraFeature answers from a separate name list that
 * has to be kept equal to what it adds. The data at file scope is constant, so the functions need
 * no order of calls among themselves.
 */
#include "simFeatures.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pvsim {

namespace {

// One row of the listing text. The members are plain pointers to string literals, which live as
// long as the program, so rows can be handed around by address. An empty unit means the feature
// has none; a null pointer is not allowed in any member, since the lookups compare and copy them
// as strings.
struct FeatureNotes {
    const char *name;
    const char *category; // "Outer/Inner"
    const char *unit;
    const char *description;
};

// Shared by the notes row, extraNames and addExtraFeatures, so the three cannot drift apart in
// spelling. At 47 characters it is by far the longest name here. It has to stand before notes,
// which uses it in an initializer.
const char *const longFeatureName = "SequencerSetTransitionOnFrameTriggerWaitTimeout";

// In listing order; a category's features stay together, its subcategories
// follow its own features.
const FeatureNotes notes[] = {
    {"AcquisitionMode", "AcquisitionControl", "", "How many frames an acquisition takes: without end, one, or AcquisitionFrameCount."},
    {"AcquisitionFrameCount", "AcquisitionControl", "", "Frames taken by a MultiFrame or Recorder acquisition."},
    {"AcquisitionStart", "AcquisitionControl", "", "Starts an acquisition."},
    {"AcquisitionStop", "AcquisitionControl", "", "Stops the acquisition after the frame under way."},
    {"AcquisitionAbort", "AcquisitionControl", "", "Stops the acquisition at once."},
    {"FrameRate", "AcquisitionControl", "Hz", "Frames per second in Freerun and FixedRate trigger modes."},
    {"ExposureValue", "AcquisitionControl", "us", "Exposure time of each frame."},
    {"GainValue", "AcquisitionControl", "dB", "Analog gain of the sensor."},
    {"FrameStartTriggerMode", "AcquisitionControl/FrameStartTrigger", "", "What starts each frame: the frame rate, an input line or a software trigger."},
    {"FrameStartTriggerEvent", "AcquisitionControl/FrameStartTrigger", "", "The edge or level of the input line that triggers a frame."},
    {"FrameStartTriggerDelay", "AcquisitionControl/FrameStartTrigger", "us", "Time from the trigger to the start of the exposure."},
    {"FrameStartTriggerOverlap", "AcquisitionControl/FrameStartTrigger", "", "Whether a trigger is taken while the previous frame is read out."},
    {"FrameStartTriggerSoftware", "AcquisitionControl/FrameStartTrigger", "", "Triggers one frame in Software trigger mode."},

    {"SensorType", "ImageFormatControl", "", "The sensor's colour arrangement."},
    {"SensorBits", "ImageFormatControl", "bit", "Bits per pixel the sensor digitizes."},
    {"SensorWidth", "ImageFormatControl", "px", "Width of the sensor."},
    {"SensorHeight", "ImageFormatControl", "px", "Height of the sensor."},
    {"PixelFormat", "ImageFormatControl", "", "Format of the pixels in each frame."},
    {"BinningX", "ImageFormatControl", "px", "Sensor pixels summed into one, across."},
    {"BinningY", "ImageFormatControl", "px", "Sensor pixels summed into one, down."},
    {"RegionX", "ImageFormatControl", "px", "Left edge of the region read out, in binned pixels."},
    {"RegionY", "ImageFormatControl", "px", "Top edge of the region read out, in binned pixels."},
    {"Width", "ImageFormatControl", "px", "Width of the region read out, in binned pixels."},
    {"Height", "ImageFormatControl", "px", "Height of the region read out, in binned pixels."},
    {"TotalBytesPerFrame", "ImageFormatControl", "B", "Bytes of image data in each frame at the current settings."},

    {"BlackLevelRaw", "AnalogControl", "", "Offset added to every pixel before digitizing, in steps of 4 counts."},
    {"Gamma", "AnalogControl", "", "Exponent of the transfer curve applied to pixel values; 1 leaves them linear."},

    {"LUTEnable", "LUTControl", "", "Whether the look-up table chosen by LUTSelector is applied to the pixels."},
    {"LUTSelector", "LUTControl", "", "The look-up table applied when LUTEnable is set: per colour channel or one of the user tables."},

    {"SyncInLevels", "DigitalIOControl", "", "Levels of the input lines, one bit each."},
    {"SyncOut1Mode", "DigitalIOControl", "", "Signal driven on output line 1."},
    {"SyncOut1Invert", "DigitalIOControl", "", "Whether output line 1 is inverted."},
    {"SyncOut2Mode", "DigitalIOControl", "", "Signal driven on output line 2."},
    {"SyncOut2Invert", "DigitalIOControl", "", "Whether output line 2 is inverted."},
    {"SyncOut3Mode", "DigitalIOControl", "", "Signal driven on output line 3."},
    {"SyncOut3Invert", "DigitalIOControl", "", "Whether output line 3 is inverted."},
    {"SyncOutGpoLevels", "DigitalIOControl", "", "Levels of the output lines in GPO mode, one bit each."},
    {"Strobe1Mode", "DigitalIOControl", "", "Signal the strobe follows."},
    {"Strobe1ControlledDuration", "DigitalIOControl", "", "Whether the strobe lasts Strobe1Duration instead of following its signal."},
    {"Strobe1Delay", "DigitalIOControl", "us", "Delay of the strobe after its signal."},
    {"Strobe1Duration", "DigitalIOControl", "us", "Length of the strobe when its duration is controlled."},
    {"LineDebouncerTime", "DigitalIOControl", "us", "Shortest pulse on an input line that counts as a change of level."},

    {"DeviceUserID", "DeviceControl", "", "A name for this camera chosen by its users, up to 16 characters."},
    {"DeviceIndicatorMode", "DeviceControl", "", "What the status light on the back of the camera shows."},
    {"DeviceTemperature", "DeviceControl", "degC", "Temperature of the camera's main board."},
    {"TimeStampFrequency", "DeviceControl", "Hz", "Ticks per second of the frame timestamps."},
    {"TimeStampReset", "DeviceControl", "", "Sets the timestamp clock to 0."},

    {"TestEventGenerate", "EventControl", "", "Makes the camera raise a test event; TestEventCount counts them."},
    {"TestEventCount", "EventControl", "", "Test events raised since the camera was powered."},

    {longFeatureName, "SequencerControl/SequencerTransitions", "us",
     "Longest time the sequencer waits in a set for the frame trigger that moves it on to the next set. When the "
     "time passes without a trigger the sequencer stays in the set and raises a sequencer timeout event; 0 waits "
     "without limit. Only used when the set's transition source is the frame trigger."},

    {"DeviceIPAddress", "GigE", "", "The camera's IP address."},
    {"PacketSize", "GigE", "B", "Size of the stream packets the camera sends."},
    {"StreamBytesPerSecond", "GigE", "B/s", "Bandwidth the camera's stream may take."},
    {"GevSCPD", "GigE", "ticks", "Delay the camera leaves between stream packets."},
    {"GvspLookbackWindow", "GigE", "", "Packets looked back over when asking for missing ones."},
    {"GvspRetries", "GigE", "", "Times a missing packet is asked for again."},

    {"StreamSocketBuffer", "GigE/StreamHost", "B", "Receive socket buffer asked for; 0 sizes it for one frame."},
    {"StreamPacketTimeout", "GigE/StreamHost", "us", "Wait before asking for a missing packet again."},
    {"StreamInitialPacketTimeout", "GigE/StreamHost", "us", "Wait before asking for a missing packet the first time."},
    {"StreamFrameRetention", "GigE/StreamHost", "us", "How long an incomplete frame waits for its packets."},
    {"StreamPacketRequestRatio", "GigE/StreamHost", "%", "Most packets of a frame asked for again, per cent of its packets."},
    {"StreamPacketResend", "GigE/StreamHost", "", "1: missing packets are asked for again."},
    {"StreamPacketSocket", "GigE/StreamHost", "", "1: frames arrive through a packet socket where the process may open one."},
    {"StreamPackedPixels", "GigE/StreamHost", "", "1: packed pixel formats chosen where the camera has both."},
    {"StreamThreadPriority", "GigE/StreamHost", "", "Priority of the stream's threads, as an EPICS priority; 0 leaves them at normal scheduling."},
    {"StreamSocketBufferSize", "GigE/StreamHost", "B", "Receive socket buffer the kernel granted."},
    {"StreamRmemMax", "GigE/StreamHost", "B", "The kernel's largest receive socket buffer."},
    {"StreamReceiver", "GigE/StreamHost", "", "How frames arrive."},
    {"StreamBufferAdvice", "GigE/StreamHost", "", "What to change when the socket buffers are too small for the stream."},
    {"StreamStatistics", "GigE/StreamHost", "", "Every counter of the receiving end."},
    {"StreamSettings", "GigE/StreamHost", "", "Settings of the live stream."},
    {"StreamThreadScheduling", "GigE/StreamHost", "", "Scheduling the stream's threads got, or why not."},

    {"StatDriverType", "Stats", "", "The host's receive path."},
    {"StatFilterVersion", "Stats", "", "Version of the receive filter."},
    {"StatFrameRate", "Stats", "Hz", "Frames per second completed over the last second."},
    {"StatFramesCompleted", "Stats", "", "Frames received whole."},
    {"StatFramesDropped", "Stats", "", "Frames the camera exposed with no buffer to receive them."},
    {"StatPacketsErroneous", "Stats", "", "Packets received with errors."},
    {"StatPacketsMissed", "Stats", "", "Packets never received."},
    {"StatPacketsReceived", "Stats", "", "Packets received."},
    {"StatPacketsRequested", "Stats", "", "Packets asked for again."},
    {"StatPacketsResent", "Stats", "", "Packets the camera sent again."},
    {"StatFramesTimedOut", "Stats", "", "Frames given up waiting for their packets."},
    {"StatFramesAborted", "Stats", "", "Frames cut off by the end of the stream."},
    {"StatFramesSizeMismatch", "Stats", "", "Frames larger than their buffer."},
    {"StatPacketsIgnored", "Stats", "", "Packets that belonged to no frame under way."},
    {"StatPacketsDuplicated", "Stats", "", "Packets received twice."},
    {"StatResendRatioReached", "Stats", "", "Frames that reached the most packets asked for again."},
};

// Linear search by exact, case-sensitive name. The result points into the constant table and stays
// valid for the life of the program; nullptr means that the name has no row, which both callers
// treat as belonging to otherCategory.
const FeatureNotes *notesOf(const std::string &name)
{
    for (const auto &n : notes)
        if (name == n.name)
            return &n;
    // Not an error: attributes may exist without a row, and the callers give them a place at the
    // end of the listing.
    return nullptr;
}

// Must hold exactly the names that addExtraFeatures adds. Nothing checks this at build time: a
// feature added there but left out here would make isExtraFeature answer false for it. The order
// does not matter, as the list is only searched.
const char *const extraNames[] = {"BlackLevelRaw",     "Gamma",         "LUTEnable",
                                  "LUTSelector",       "LineDebouncerTime", "DeviceUserID",
                                  "DeviceIndicatorMode", "DeviceTemperature", testEventCommand,
                                  testEventCounter,    longFeatureName};

// "ExposureValue" -> "Exposure Value"; runs of capitals stay together ("Device IPAddress").
std::string displayNameOf(const std::string &name)
{
    // A space goes in only where a capital directly follows a lower-case letter. A digit is not
    // lower case, so "SyncOut1Mode" becomes "Sync Out1Mode", and "LUTEnable" stays as it is
    // because its E follows a capital.
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        // The character functions are defined only for values of unsigned char and EOF, so a plain
        // char, which may be negative, is converted first.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // The test on i comes first because the last part reads the character before this one,
        // which the first character does not have.
        if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(name[i - 1])))
            out += ' ';
        out += name[i];
    }
    return out;
}

} // namespace

// Expects a table that does not yet hold these names. A new feature here also needs its name in
// extraNames, and a row in notes if it is to have a description and a category other than
// otherCategory.
void addExtraFeatures(AttributeTable &t)
{
    // The limits and the default fit the step of 4 that the notes row promises: 64 is 16 steps and
    // 4092 is 1023 steps. Change the step and these numbers together.
    t.addUint("BlackLevelRaw", 64, 0, 4092, true, 4);
    // Starts at 1, the value that the notes row describes as leaving pixels linear.
    t.addFloat("Gamma", 1.0f, 0.4f, 4.0f, true);
    t.addBoolean("LUTEnable", false, true);
    // The choices are the four fixed tables followed by User1 to User16, 20 in all. The default
    // passed below must be one of them.
    std::vector<std::string> tables = {"Luminance", "Red", "Green", "Blue"};
    for (int i = 1; i <= 16; i++)
        tables.push_back("User" + std::to_string(i));
    t.addEnum("LUTSelector", "Luminance", tables, true);
    t.addFloat("LineDebouncerTime", 10.0f, 0.0f, 5000.0f, true);
    // The 16 is repeated in words in the DeviceUserID row of notes, so a new length has to be
    // changed in both places.
    t.addString("DeviceUserID", "", true, 16);
    t.addEnum("DeviceIndicatorMode", "Active", {"Inactive", "Active", "ErrorStatus"}, true);
    // The temperature and the test event count are the two values given false where the settings
    // around them are given true: they are readings, not settings.
    t.addFloat("DeviceTemperature", 41.5f, -40.0f, 125.0f, false);
    // The names of the command and its counter come from constants in the header, so other code
    // that handles the command uses the same spelling as this table.
    t.addCommand(testEventCommand);
    t.addUint(testEventCounter, 0, 0, UINT32_MAX, false);
    // The notes row gives the unit as us, so the upper limit of 10000000 is 10 seconds. The
    // default 0 is the value described there as waiting without limit.
    t.addUint(longFeatureName, 0, 0, 10000000, true);
}

// Compares whole names, with case. It tells nothing about whether a given table holds the feature,
// only whether the name is one of the extras.
bool isExtraFeature(const std::string &name)
{
    for (const char *n : extraNames)
        if (name == n)
            return true;
    return false;
}

// Works in two passes that cannot overlap: names with a row in notes, then names without one. Each
// attribute therefore appears once, as long as no name has two rows in notes.
std::vector<std::string> featureOrder(const AttributeTable &table)
{
    std::vector<std::string> order;
    // Walking notes rather than the table gives the listing its category order. Rows whose
    // attribute this table lacks are skipped, so a camera without the extra features simply gets a
    // shorter list.
    for (const auto &n : notes)
        if (table.has(n.name))
            order.push_back(n.name);
    // What is left keeps the table's own order. Without this pass an attribute lacking a row would
    // vanish from the listing instead of appearing at its end.
    for (const auto &entry : table.all()) // by name
        if (!notesOf(entry.first))
            order.push_back(entry.first);
    return order;
}

// Sets the four text members and leaves the others in info as they were, so the caller fills in
// the rest separately. The name need not exist in any table, and info must not be null.
void describeFeature(const std::string &name, pvapi::FeatureInfo *info)
{
    info->displayName = displayNameOf(name);
    // The levels are appended below, so a reused info would otherwise keep the path of its
    // previous feature in front of the new one.
    info->category.clear();
    const FeatureNotes *n = notesOf(name);
    // The unit and description are cleared here for the same reason: info may still carry those of
    // another feature. The display name is already set, as it needs no row.
    if (!n) {
        info->unit.clear();
        info->description.clear();
        info->category.push_back(otherCategory);
        return;
    }
    info->unit = n->unit;
    info->description = n->description;
    const char *c = n->category;
    // Takes one level of the path per turn, outermost first. For "GigE/StreamHost" the first turn
    // finds the slash at 4, stores "GigE" and moves on by 5; the second finds no slash, stores the
    // remaining 10 characters and lands on the terminator, which ends the loop.
    while (*c) {
        const char *slash = std::strchr(c, '/');
        size_t len = slash ? size_t(slash - c) : std::strlen(c);
        info->category.emplace_back(c, len);
        // The slash is stepped over only when there was one. Adding 1 after the last level would
        // move past the terminator and read beyond the string.
        c += len + (slash ? 1 : 0);
    }
}

} // namespace pvsim
