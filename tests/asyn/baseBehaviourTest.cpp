// The base classes as a site's asyn and ADCore behave: which base parameters have values, the
// order they are created in, ACQUIRE_BUSY, the pool's one limit and its message, the report by
// level, publication order, parameter status, and the status texts the shell prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epicsExport.h"
#include "iocsh.h"
#include "khostParams.h"
#include "khostPort.h"
#include "shellFixture.h"
#include "testDrivers.h"


namespace {

// An unset parameter comes back with defined false, which the cases below rely on to tell "no
// value" from zero.
khost::ParamValue valueOf(asynPortDriver &port, const char *name)
{
    int index = -1;
    EXPECT_EQ(asynSuccess, port.findParam(name, &index)) << name;
    khost::ParamValue v;
    khost::getParamValue(&port, index, 0, &v);
    return v;
}

int indexOf(asynPortDriver &port, const char *name)
{
    int index = -1;
    EXPECT_EQ(asynSuccess, port.findParam(name, &index)) << name;
    return index;
}

// Asking the manager by port name gives its own line about the port as well as what the driver
// reports.
std::string reportText(const char *port, int level)
{
    CapturedFile file;
    pasynManager->report(file.fp(), level, port);
    return file.text();
}

TEST(BaseValues, OnlyWhatTheBaseClassesOwnHasAValueAfterConstruction)
{
    // The memory limit is 1048576 bytes, and the POOL_MAX_MEMORY row expects it in megabytes, as
    // 1.
    TestDetector det("BASEVAL", 3, 1048576);
    // The value column means something only when defined is true; the undefined rows leave it
    // empty and it is not compared.
    struct Case {
        const char *drvInfo;
        bool defined;
        std::string value; // as the shell formats it, when defined
    };
    // Strings carry their quotes in the formatted form, so a defined but empty STATUS_MESSAGE
    // differs from an undefined parameter. POOL_MAX_BUFFERS has no value even though the detector
    // was given 3.
    const Case cases[] = {
        {"PORT_NAME_SELF", true, "\"BASEVAL\""},
        {"ADCORE_VERSION", true, "\"3.14.0\""},
        {"ARRAY_CALLBACKS", true, "1"},
        {"ARRAY_COUNTER", true, "0"},
        {"ARRAY_SIZE_X", true, "0"},
        {"DATA_TYPE", true, "1"},
        {"COLOR_MODE", true, "0"},
        {"ACQUIRE", true, "0"},
        {"ACQUIRE_BUSY", true, "0"},
        {"STATUS", true, "0"},
        {"STATUS_MESSAGE", true, "\"\""},
        {"NIMAGES_COUNTER", true, "0"},
        {"TIME_REMAINING", true, "0"},
        {"POOL_ALLOC_BUFFERS", true, "0"},
        {"POOL_FREE_BUFFERS", true, "0"},
        {"POOL_MAX_MEMORY", true, "1"},
        {"POOL_USED_MEMORY", true, "0"},
        // What the camera or the records give, and what the pool does not have.
        {"MANUFACTURER", false, ""},
        {"MODEL", false, ""},
        {"DRIVER_VERSION", false, ""},
        {"GAIN", false, ""},
        {"ACQ_TIME", false, ""},
        {"ACQ_PERIOD", false, ""},
        {"SIZE_X", false, ""},
        {"MAX_SIZE_X", false, ""},
        {"BIN_X", false, ""},
        {"IMAGE_MODE", false, ""},
        {"TRIGGER_MODE", false, ""},
        {"NIMAGES", false, ""},
        {"TEMPERATURE", false, ""},
        {"TEMPERATURE_ACTUAL", false, ""},
        {"BITS_PER_PIXEL", false, ""},
        {"POOL_MAX_BUFFERS", false, ""},
        {"POOL_EMPTY_FREELIST", false, ""},
        {"POOL_POLL_STATS", false, ""},
    };
    for (const Case &c : cases) {
        khost::ParamValue v = valueOf(det, c.drvInfo);
        EXPECT_EQ(c.defined, v.defined) << c.drvInfo;
        if (c.defined) {
            EXPECT_EQ(c.value, khost::formatParamValue(v)) << c.drvInfo;
        }
    }
}

TEST(BaseValues, ParametersAreCreatedInTheBaseClassesOrder)
{
    TestDetector det("BASEORDER", 0, 0);
    // asynNDArrayDriver's, then ADDriver's, then the driver's own.
    const char *order[] = {"PORT_NAME_SELF", "ADCORE_VERSION", "DRIVER_VERSION", "MANUFACTURER", "MODEL",
                           "SERIAL_NUMBER", "SDK_VERSION", "FIRMWARE_VERSION", "ACQUIRE", "ACQUIRE_BUSY",
                           "ARRAY_SIZE_X", "ARRAY_SIZE_Y", "ARRAY_SIZE_Z", "ARRAY_SIZE", "DATA_TYPE",
                           "COLOR_MODE", "UNIQUE_ID", "TIME_STAMP", "ARRAY_COUNTER", "ARRAY_CALLBACKS",
                           "ARRAY_DATA", "POOL_ALLOC_BUFFERS", "POOL_USED_MEMORY", "POOL_POLL_STATS", "GAIN",
                           "BIN_X", "MIN_X", "SIZE_X", "MAX_SIZE_X", "IMAGE_MODE", "TRIGGER_MODE", "NIMAGES",
                           "ACQ_TIME", "ACQ_PERIOD", "STATUS", "TEMPERATURE_ACTUAL", "TEST_OWN"};
    // Anchoring the first name at index 0 shows that nothing is created ahead of it.
    EXPECT_EQ(0, indexOf(det, order[0]));
    // Comparing neighbours is enough to prove the whole order. Gaps are allowed, because the list
    // names only some of the parameters.
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i)
        EXPECT_LT(indexOf(det, order[i - 1]), indexOf(det, order[i])) << order[i - 1] << " before " << order[i];
}

TEST(AcquireBusy, FollowsAcquireHoweverItIsSet)
{
    TestDetector det("BUSY", 0, 0);
    std::vector<int> busySeen;
    // The index is looked up before subscribing, as the callback needs it to pick out this one
    // parameter.
    int busy = indexOf(det, "ACQUIRE_BUSY");
    auto sub = khost::subscribeParams(&det, [&](int i, int, const khost::ParamValue &v) {
        if (i == busy)
            busySeen.push_back(v.ival);
    });
    // A record's write, through the base writeInt32.
    ASSERT_EQ(asynSuccess, khost::portWriteInt32("BUSY", "ACQUIRE", 1));
    EXPECT_EQ(1, valueOf(det, "ACQUIRE_BUSY").ival);
    // The driver's own setIntegerParam, both forms.
    det.lock();
    // These calls go straight to the parameter library and not through a port write, so the test
    // holds the port lock around them.
    det.setIntegerParam(indexOf(det, "ACQUIRE"), 0);
    EXPECT_EQ(0, valueOf(det, "ACQUIRE_BUSY").ival);
    // This is the form with a list number in front; it has to carry ACQUIRE_BUSY along just like
    // the short form.
    det.setIntegerParam(0, indexOf(det, "ACQUIRE"), 1);
    EXPECT_EQ(1, valueOf(det, "ACQUIRE_BUSY").ival);
    det.setIntegerParam(indexOf(det, "ACQUIRE"), 0);
    // Setting a value posts nothing by itself. ACQUIRE_BUSY went 0, 1, 0 since the last post, and
    // only the final 0 goes out here.
    det.callParamCallbacks();
    det.unlock();
    // The 1 comes from the record's write and the 0 from the single publication above.
    EXPECT_EQ((std::vector<int>{1, 0}), busySeen) << "published with ACQUIRE";
}

TEST(PoolLimit, MaxBuffersIsNotALimitAndMaxMemoryRefusesWithADCoresMessage)
{
    TestDetector det("POOLMSG", 2, 1000);
    CapturedFile trace;
    // The pool's message goes to the port's trace file, so that file is swapped for one the test
    // can read.
    pasynTrace->setTraceFile(det.pasynUserSelf, trace.fp());
    size_t dims[1] = {300};
    // The arrays are held so that none is free for reuse and each alloc has to ask for new memory.
    std::vector<NDArray *> held;
    // Three arrays of 300 bytes make 900, within the limit of 1000, and already one more than the
    // buffer count given to the detector.
    for (int i = 0; i < 3; ++i) {
        NDArray *a = det.pNDArrayPool->alloc(1, dims, NDUInt8, 0, nullptr);
        ASSERT_NE(nullptr, a) << "array " << i << " of a driver given maxBuffers 2";
        held.push_back(a);
    }
    EXPECT_EQ(nullptr, det.pNDArrayPool->alloc(1, dims, NDUInt8, 0, nullptr)) << "1200 bytes under 1000";
    // The trace file is taken back before the captured file goes out of scope, so later messages
    // do not go to a closed file.
    pasynTrace->setTraceFile(det.pasynUserSelf, nullptr);
    // The message gives the memory limit and the number of buffers allocated when the request was
    // refused.
    EXPECT_NE(std::string::npos, trace.text().find("NDArrayPool::alloc:: error: reached limit of 1000 memory (3 buffers)\n"))
        << trace.text();
    for (NDArray *a : held)
        a->release();
}

TEST(BaseReport, ByLevel)
{
    TestDetector det("REPLEVEL", 0, 0);
    // The explicit connect is what the level 1 line counts as numberConnects 1.
    ASSERT_EQ(asynSuccess, khost::portConnect("REPLEVEL"));
    size_t dims[1] = {8};
    // The detector keeps this array as its last, which gives the report its pArrays[0] line, and
    // level 6 a buffer that is allocated but not free.
    det.deliver(det.pNDArrayPool->alloc(1, dims, NDUInt8, 0, nullptr));
    epicsTimeStamp now;
    // With a time stamp set, the report prints a date in place of <undefined>; the same stamp
    // builds the exact line expected at the end.
    det.updateTimeStamp(&now);
    // Each level is checked both ways: what it must show, and what it must still leave to a higher
    // level.
    struct Case {
        int level;
        std::vector<std::string> present, absent;
    };
    // The text "Timestamp: 2" matches only the first digit of the year, which is enough to tell a
    // date from <undefined>.
    const Case cases[] = {
        {0,
         {"REPLEVEL multiDevice:No canBlock:Yes autoConnect:Yes\n", "Port: REPLEVEL\n", "  pArrays[0]: "},
         {"traceMask", "Timestamp:", "Parameter list", "NDArrayPool"}},
        {1,
         {"    enabled:Yes connected:Yes numberConnects 1\n", "traceMask:0x1 traceIOMask:0x0 traceInfoMask:0x1\n",
          "  Timestamp: 2", "  pArrays[0]: "},
         {"Parameter list", "NDArrayPool"}},
        {2,
         {"Parameter list 0\n", "Number of parameters is: " + std::to_string(det.getNumParams()) + "\n",
          "type=asynInt32, name=ARRAY_CALLBACKS, value=1, status=0\n",
          "type=asynFloat64, name=GAIN, value is undefined\n", "type=asynOctet, name=PORT_NAME_SELF, value=\"REPLEVEL\""},
         {"NDArrayPool"}},
        {6, {"NDArrayPool:\n  numBuffers=1, numFree=0\n"}, {}},
    };
    for (const Case &c : cases) {
        std::string text = reportText("REPLEVEL", c.level);
        for (const std::string &p : c.present)
            EXPECT_NE(std::string::npos, text.find(p)) << "level " << c.level << " lacks " << p << "\n" << text;
        for (const std::string &a : c.absent)
            EXPECT_EQ(std::string::npos, text.find(a)) << "level " << c.level << " has " << a << "\n" << text;
    }
    // The time stamp as a date and time, not raw seconds.
    char expected[64];
    // Built from the same stamp the port returned, so the comparison does not depend on when the
    // report runs.
    epicsTimeToStrftime(expected, sizeof expected, "  Timestamp: %Y/%m/%d %H:%M:%S.%03f\n", &now);
    EXPECT_NE(std::string::npos, reportText("REPLEVEL", 1).find(expected));
}

// One posted parameter as the subscriber got it: its index, and the value with the status it
// carried.
struct Seen {
    int index;
    khost::ParamValue value;
};

class Publication : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the subscription goes before the port and the
    // list it fills. Moving sub above them would break that, and its initializer needs the port.
    RecordingPort port{"PUBORDER", 0, 1};
    std::vector<Seen> seen;
    khost::ParamSubscriptionPtr sub = khost::subscribeParams(
        &port, [this](int index, int, const khost::ParamValue &v) { seen.push_back({index, v}); });

    // Runs one publication and returns the indices in the order they were posted. The list is
    // cleared first and kept afterwards, so a test can look at seen[0] for the value and status of
    // that same call.
    std::vector<int> publish()
    {
        seen.clear();
        port.callParamCallbacks();
        std::vector<int> order;
        for (const Seen &s : seen)
            order.push_back(s.index);
        return order;
    }
};

TEST_F(Publication, InTheOrderParametersFirstChanged)
{
    port.setDoubleParam(port.dblParam, 1.0);
    port.setIntegerParam(port.intParam, 1);
    port.setDoubleParam(port.dblParam, 2.0); // changed again: keeps its place, posts the last value
    port.setStringParam(port.strParam, "x");
    // The second change to dblParam neither moves it behind intParam nor posts it twice; the next
    // check shows that the later value, 2.0, is the one sent.
    EXPECT_EQ((std::vector<int>{port.dblParam, port.intParam, port.strParam}), publish());
    EXPECT_EQ(2.0, seen[0].value.dval);
    port.setStringParam(port.strParam, "y");
    port.setIntegerParam(port.intParam, 2);
    // The order starts again with each publication: strParam was last before and is now first.
    EXPECT_EQ((std::vector<int>{port.strParam, port.intParam}), publish()) << "a fresh order after each call";
}

TEST_F(Publication, ParamStatusIsKeptAndANewStatusRepostsTheValue)
{
    // Starts as an error so that the success read back must have come from the call.
    asynStatus status = asynError;
    EXPECT_EQ(asynSuccess, port.getParamStatus(port.intParam, &status));
    EXPECT_EQ(asynSuccess, status) << "success until set";
    port.setIntegerParam(port.intParam, 5);
    // Flushes the new value, so that the posts in the steps below can only come from a change of
    // status.
    publish();

    struct Step {
        const char *what;
        asynStatus status;
        bool posted;
    };
    // The steps build on each other: the second repeats the status of the first and must post
    // nothing, and the third changes it back.
    const Step steps[] = {
        {"a new status", asynDisconnected, true},
        {"the same status again", asynDisconnected, false},
        {"back to success", asynSuccess, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(asynSuccess, port.setParamStatus(port.intParam, s.status));
        ASSERT_EQ(asynSuccess, port.getParamStatus(port.intParam, &status));
        EXPECT_EQ(s.status, status);
        std::vector<int> order = publish();
        // Exactly one post or none at all, so an unwanted post of another parameter fails too.
        EXPECT_EQ(s.posted ? std::vector<int>{port.intParam} : std::vector<int>{}, order);
        if (s.posted) {
            EXPECT_EQ(5, seen[0].value.ival) << "the value unchanged";
            // The status travels with the posted value, so a subscriber does not need to ask for
            // it separately.
            EXPECT_EQ(s.status, seen[0].value.status);
        }
    }
    // A value set while the status is not success is posted with that status.
    port.setParamStatus(port.intParam, asynTimeout);
    port.setIntegerParam(port.intParam, 6);
    // The status and the value changed together before this call, and they go out as one post, not
    // two.
    ASSERT_EQ(std::vector<int>{port.intParam}, publish());
    EXPECT_EQ(asynTimeout, seen[0].value.status);
    EXPECT_EQ(6, seen[0].value.ival);

    // A parameter without a value is posted once it has one.
    port.setParamStatus(port.dblParam, asynDisconnected);
    // A status alone is not posted while there is no value to go with it.
    EXPECT_TRUE(publish().empty());
    port.setDoubleParam(port.dblParam, 1.5);
    ASSERT_EQ(std::vector<int>{port.dblParam}, publish());
    // The status set earlier was kept and goes out with the first value.
    EXPECT_EQ(asynDisconnected, seen[0].value.status);

    // An index outside the list is refused for both setting and reading.
    EXPECT_EQ(asynParamBadIndex, port.setParamStatus(99, asynError));
    EXPECT_EQ(asynParamBadIndex, port.getParamStatus(99, &status));
    // The port has a single parameter list, number 0, so list 1 is refused even though the index
    // itself exists.
    EXPECT_EQ(asynParamBadIndex, port.setParamStatus(1, port.intParam, asynError)) << "one list only";
}

TEST(StatusText, EachStatusHasItsNameAndTheReasonWhenThereIsOne)
{
    struct Case {
        asynStatus status;
        const char *message;
        const char *text;
    };
    // The driver's message follows the name after a colon, with its trailing newline removed. A
    // message that is only a newline counts as none, and a number outside the enumeration still
    // gets a readable text.
    const Case cases[] = {
        {asynSuccess, "", "status 0 (success)"},
        {asynTimeout, "", "status 1 (timeout)"},
        {asynOverflow, "", "status 2 (overflow)"},
        {asynError, "korvane:writeInt32: camera refused 21\n", "status 3 (error: korvane:writeInt32: camera refused 21)"},
        {asynDisconnected, "camera 5002 is not connected", "status 4 (disconnected: camera 5002 is not connected)"},
        {asynDisabled, "", "status 5 (disabled)"},
        {asynParamAlreadyExists, "", "status 6 (param already exists)"},
        {asynParamNotFound, "", "status 7 (param not found)"},
        {asynParamWrongType, "", "status 8 (param wrong type)"},
        {asynParamBadIndex, "", "status 9 (param bad index)"},
        {asynParamUndefined, "", "status 10 (param undefined)"},
        {static_cast<asynStatus>(42), "", "status 42 (unknown)"},
        {asynError, "\n", "status 3 (error)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, khost::describeStatus(c.status, c.message)) << static_cast<int>(c.status);
}

// Adds one port that may block and connects by itself to the shell fixture, so commands can
// address it as SHST.
class ShellStatus : public AsynShellTest {
protected:
    RecordingPort port{"SHST", ASYN_CANBLOCK, 1};
};

TEST_F(ShellStatus, UndefinedValuesAndParameterStatusAreShownPlainly)
{
    // The parameter exists but has never been set, so the shell must say so and not print a
    // number.
    EXPECT_EQ("INT is undefined (no value set yet)\n", run("paramGet SHST INT"));
    // The value and its status are set under one lock, so a command cannot see one without the
    // other.
    port.lock();
    port.setIntegerParam(port.intParam, 3);
    port.setParamStatus(port.intParam, asynDisconnected);
    port.unlock();
    // The status is added only when it is not success, and here it follows the last value instead
    // of hiding it.
    EXPECT_EQ("INT = 3, status 4 (disconnected)\n", run("paramGet SHST INT"));
    std::string list = run("paramList SHST");
    // The match includes the padding between the columns, so a change of column width shows up
    // here.
    EXPECT_NE(std::string::npos, list.find("INT                          int32    3, status 4 (disconnected)\n")) << list;
    EXPECT_NE(std::string::npos, list.find("DBL                          float64  (undefined)\n")) << list;
}

// Refuses every write as a driver does whose camera has gone, with the reason in the asynUser.
class RefusingPort : public asynPortDriver {
public:
    explicit RefusingPort(const char *name) : asynPortDriver(name, 1, 0, 0, ASYN_CANBLOCK, 1, 0, 0)
    {
        // The only parameter this port creates, and a Float64 one, so that setting it reaches the
        // override below.
        createParam("ACQ_TIME", asynParamFloat64, &acqTime);
    }
    // The reason goes into the caller's asynUser, bounded by the size given there, and the status
    // is returned without storing the value. The shell has to put the two together.
    asynStatus writeFloat64(asynUser *pasynUser, epicsFloat64) override
    {
        snprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "camera 5002 is not connected");
        return asynDisconnected;
    }
    int acqTime;
};

TEST_F(ShellStatus, FailedCommandsPrintTheStatusNameAndTheDriversReason)
{
    RefusingPort refusing("KV2");
    // The last argument turns automatic connection off, so this port stays disconnected and a
    // write is refused with the port's own message.
    RecordingPort manual("SHSTMAN", ASYN_CANBLOCK, 0);
    // Makes an explicit portConnect fail too, without leaving any message.
    manual.failConnect = true;
    port.failWrite = asynTimeout;
    struct Case {
        const char *line;
        const char *printed;
    };
    // The rows differ in where the failure arises: a driver with a reason, a driver without one, a
    // port that is not connected, a failed connect, and a disconnect of a port that never
    // connected. A missing reason leaves only the status name in the brackets.
    const Case cases[] = {
        {"paramSet KV2 ACQ_TIME 0.5", "paramSet KV2 ACQ_TIME: status 4 (disconnected: camera 5002 is not connected)\n"},
        {"paramSet SHST INT 1", "paramSet SHST INT: status 1 (timeout)\n"},
        {"paramSet SHSTMAN INT 1", "paramSet SHSTMAN INT: status 4 (disconnected: port SHSTMAN is disconnected)\n"},
        {"portConnect SHSTMAN", "portConnect SHSTMAN: status 3 (error)\n"},
        {"portDisconnect SHSTMAN", "portDisconnect SHSTMAN: status 3 (error: exceptionDisconnect: port SHSTMAN not connected)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.printed, run(c.line)) << c.line;
}

TEST_F(ShellStatus, TraceInfoMaskTakesNumbersAndNames)
{
    struct Case {
        const char *mask;
        int expected;
    };
    // Names may be short or carry the full prefix, and are joined by | or +. TIME is 1 and SOURCE
    // 4, giving 0x5; PORT is 2 and THREAD 8, giving 0xa.
    const Case cases[] = {{"0x6", 0x6}, {"TIME|SOURCE", 0x5}, {"ASYN_TRACEINFO_PORT+THREAD", 0xa}, {"1", 0x1}};
    for (const Case &c : cases) {
        // Success prints nothing, so any output at all is a failure.
        EXPECT_EQ("", run(std::string("asynSetTraceInfoMask SHST 0 ") + c.mask)) << c.mask;
        EXPECT_EQ(c.expected, pasynTrace->getTraceInfoMask(port.pasynUserSelf)) << c.mask;
    }
    EXPECT_EQ("asynSetTraceInfoMask: \"FLOW\" is not a trace info mask\n", run("asynSetTraceInfoMask SHST 0 FLOW"));
    // The last accepted mask was 1, which is TIME; the refused name must leave it in place.
    EXPECT_EQ(ASYN_TRACEINFO_TIME, pasynTrace->getTraceInfoMask(port.pasynUserSelf)) << "unchanged";
    // The command must also be registered with a usage text for the shell's help.
    EXPECT_NE(nullptr, iocshFindCommand("asynSetTraceInfoMask")->usage);
}

} // namespace
