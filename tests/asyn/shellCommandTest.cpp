// The asyn shell commands, run in-process through iocshCmd on small test ports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "epicsExport.h"
#include "iocsh.h"
#include "khostPort.h"
#include "shellFixture.h"
#include "testDrivers.h"


namespace {

using namespace std::chrono_literals;

// Runs shell command lines against a small recording port and compares the text they print with
// what the port then holds. The command goes in through run, which returns its output; the effect
// is read back from the parameters, the recorded driver calls or the trace masks. A successful set
// or connect prints nothing, so an empty string means success. The port is a member of the
// fixture, so each test gets a new one whose parameters have no value yet. Ports of other names
// are made locally where a test needs one that is disconnected or a second one to compare with.
class ShellCommands : public AsynShellTest {
protected:
    epicsInt32 intValue()
    {
        // The status of the read is ignored, so the start value is one that no test writes and
        // cannot be mistaken for a stored result.
        epicsInt32 v = -12345;
        port.getIntegerParam(port.intParam, &v);
        return v;
    }

    RecordingPort port{"SH", ASYN_CANBLOCK, 1};
};

TEST_F(ShellCommands, ParamSetWritesThroughThePortAndIsSilentOnSuccess)
{
    EXPECT_EQ("", run("paramSet SH INT 42"));
    EXPECT_EQ(42, intValue());
    auto calls = port.takeCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_FALSE(pthread_equal(pthread_self(), calls[0].thread)) << "not queued to the port thread";
    // Hexadecimal input is accepted, and 0x10 reads back as 16 in decimal.
    EXPECT_EQ("", run("paramSet SH INT 0x10"));
    EXPECT_EQ(16, intValue());
    EXPECT_EQ("", run("paramSet SH DBL -1.5e3"));
    // The quotes make the two words one argument; paramGet puts quotes round text values again.
    EXPECT_EQ("", run("paramSet SH STR \"two words\""));
    EXPECT_EQ("DBL = -1500\n", run("paramGet SH DBL"));
    EXPECT_EQ("STR = \"two words\"\n", run("paramGet SH STR"));
    EXPECT_EQ("INT = 16\n", run("paramGet SH INT"));
}

TEST_F(ShellCommands, BadInputGetsAClearMessageAndChangesNothing)
{
    run("paramSet SH INT 7");
    // Drops the record of the write that set up the 7, so that the check at the end sees only
    // calls made by the bad lines.
    port.takeCalls();
    struct Case {
        const char *line;
        const char *fragment;
    };
    // Numbers must be complete and in range: 12abc is not cut to 12, 1.5 is not rounded, and
    // 4294967296, which is 2 to the 32nd, is not wrapped to 0. The fragments are the part of each
    // message that tells the user which argument was wrong.
    const Case cases[] = {
        {"paramSet NOPORT INT 1", "no port named NOPORT"},
        {"paramSet SH NOPARAM 1", "port SH has no parameter NOPARAM"},
        {"paramSet SH INT abc", "\"abc\" is not an int32 value"},
        {"paramSet SH INT 12abc", "is not an int32 value"},
        {"paramSet SH INT 4294967296", "is not an int32 value"},
        {"paramSet SH INT 1.5", "is not an int32 value"},
        {"paramSet SH DBL nope", "is not a float64 value"},
        {"paramSet SH INT", "no value given"},
        {"paramSet SH PTR 1", "cannot be set"},
        {"paramSet", "usage"},
        {"paramGet SH NOPARAM", "has no parameter NOPARAM"},
        {"paramGet NOPORT INT", "no port named NOPORT"},
        {"paramWait SH INT x 1", "is not an int32 value"},
        {"paramWait SH INT 1 soon", "is not a timeout"},
        {"paramList NOPORT", "no port named NOPORT"},
        {"portConnect NOPORT", "no port named NOPORT"},
        {"portDisconnect NOPORT", "no port named NOPORT"},
        {"asynReport 1 NOPORT", "no port named NOPORT"},
        {"asynSetTraceMask NOPORT 0 1", "no port named NOPORT"},
        {"asynSetTraceMask SH 0 LOUD", "is not a trace mask"},
        {"asynSetTraceIOMask SH 0 ERROR", "is not a trace I/O mask"},
    };
    // Saved because two of the bad lines are trace commands, which must leave the mask as it was.
    int mask = pasynTrace->getTraceMask(port.pasynUserSelf);
    for (const Case &c : cases) {
        std::string out = run(c.line);
        EXPECT_NE(std::string::npos, out.find(c.fragment)) << c.line << " -> " << out;
    }
    // Several of the lines aim at this very parameter, so a partly parsed value would show up here
    // in place of the 7.
    EXPECT_EQ(7, intValue());
    EXPECT_TRUE(port.takeCalls().empty());
    EXPECT_EQ(mask, pasynTrace->getTraceMask(port.pasynUserSelf));
}

TEST_F(ShellCommands, ParamSetReportsTheDriversFailingStatus)
{
    RecordingPort offline("SHOFF", ASYN_CANBLOCK, 0);
    // The message gives the numeric status, its name and, where there is one, the text left by the
    // port.
    EXPECT_EQ("paramSet SHOFF INT: status 4 (disconnected: port SHOFF is disconnected)\n",
              run("paramSet SHOFF INT 1"));
    port.failWrite = 7; // any status the driver returns is shown as is
    EXPECT_EQ("paramSet SH INT: status 7 (param not found)\n", run("paramSet SH INT 1"));
}

TEST_F(ShellCommands, ParamGetShowsUndefined)
{
    // Nothing has been written to this port yet. The answer is a plain statement and not a made-up
    // 0.
    EXPECT_EQ("INT is undefined (no value set yet)\n", run("paramGet SH INT"));
}

TEST_F(ShellCommands, ParamWaitSeesPublishedValuesOnly)
{
    // Stored but not published: a wait times out and shows what was last published.
    port.lock();
    // The value is set under the port lock but without the callbacks, so it is in the parameter
    // library while subscribers have not seen it. That difference is what the next wait relies on.
    port.setIntegerParam(port.intParam, 3);
    port.unlock();
    EXPECT_EQ("paramWait: timeout, INT = (undefined)\n", run("paramWait SH INT 3 0.2"));
    port.lock();
    port.callParamCallbacks();
    port.unlock();
    // A timeout of 0 still succeeds when the value has been published before: the command looks at
    // the current value first and waits only if it does not match.
    EXPECT_EQ("INT = 3\n", run("paramWait SH INT 3 0"));
    EXPECT_EQ("INT = 3\n", run("paramWait SH INT 3.0 0")) << "numeric comparison";

    // Published later from another thread, while the command waits.
    std::thread writer([] {
        std::this_thread::sleep_for(100ms);
        khost::portWriteInt32("SH", "INT", 9);
    });
    // The writer acts after 100 ms, so the 30 seconds are only an upper bound and the wait ends as
    // soon as the value is published.
    EXPECT_EQ("INT = 9\n", run("paramWait SH INT 9 30"));
    writer.join();

    // A timeout beyond any clock's range waits for the value, not for nothing.
    std::thread late([] {
        std::this_thread::sleep_for(100ms);
        khost::portWriteInt32("SH", "INT", 10);
    });
    // 1e300 seconds does not fit into a clock's duration type, so the command has to limit it. An
    // overflow could end the wait at once, before the value 10 arrives.
    EXPECT_EQ("INT = 10\n", run("paramWait SH INT 10 1e300"));
    late.join();

    // This sum is 0.30000000000000004 in binary and not equal to the 0.3 that is parsed from the
    // command, yet the wait must accept it; an exact comparison would time out.
    khost::portWriteFloat64("SH", "DBL", 0.1 + 0.2);
    EXPECT_EQ("DBL = 0.3\n", run("paramWait SH DBL 0.3 5"));
    khost::portWriteOctet("SH", "STR", "ready");
    EXPECT_EQ("STR = \"ready\"\n", run("paramWait SH STR ready 5"));
    // On a timeout the last published value is shown, so the user sees what the parameter holds
    // instead.
    EXPECT_EQ("paramWait: timeout, STR = \"ready\"\n", run("paramWait SH STR other 0.1"));
}

TEST_F(ShellCommands, ParamListShowsEveryParameter)
{
    // One parameter is given a value so that the list has both a set and an undefined one to show.
    run("paramSet SH INT 5");
    std::string out = run("paramList SH");
    for (const char *fragment : {"INT", "int32", "DBL", "float64", "STR", "octet", "PTR", "pointer"})
        EXPECT_NE(std::string::npos, out.find(fragment)) << fragment;
    // The index is padded to a fixed width in front of the name; the value ends the line, as the
    // next check for 5 and a newline expects.
    EXPECT_NE(std::string::npos, out.find("   0  INT"));
    EXPECT_NE(std::string::npos, out.find(" 5\n"));
    EXPECT_NE(std::string::npos, out.find("(undefined)"));
    // Four parameters make four lines, so there is no heading line and none is missing.
    EXPECT_EQ(4, std::count(out.begin(), out.end(), '\n'));
}

TEST_F(ShellCommands, PortConnectAndDisconnectCallTheDriver)
{
    RecordingPort manual("SHMAN", ASYN_CANBLOCK, 0);
    EXPECT_EQ("", run("portConnect SHMAN"));
    EXPECT_EQ(1, manual.connects.load());
    EXPECT_EQ(1, khost::portIsConnected("SHMAN"));
    // The second connect is refused in the driver's connect, and the text of that error travels
    // through the request back to the shell.
    EXPECT_EQ("portConnect SHMAN: status 3 (error: exceptionConnect: port SHMAN already connected)\n",
              run("portConnect SHMAN"));
    EXPECT_EQ("", run("portDisconnect SHMAN"));
    // The count is taken before the refused second disconnect, so it stands for the one that
    // worked.
    EXPECT_EQ(1, manual.disconnects.load());
    EXPECT_EQ(0, khost::portIsConnected("SHMAN"));
    EXPECT_EQ("portDisconnect SHMAN: status 3 (error: exceptionDisconnect: port SHMAN not connected)\n",
              run("portDisconnect SHMAN"));
}

TEST_F(ShellCommands, TraceMasksAcceptNumbersAndNames)
{
    struct Case {
        const char *line;
        int mask;
        bool io;
    };
    // Names may be joined with | or +, written in either case and with or without their prefix.
    // ERROR|FLOW is 0x1 + 0x10 = 0x11, the same mask as the number in the first row.
    const Case cases[] = {
        {"asynSetTraceMask SH 0 0x11", 0x11, false},
        {"asynSetTraceMask SH 0 ERROR|FLOW", ASYN_TRACE_ERROR | ASYN_TRACE_FLOW, false},
        {"asynSetTraceMask SH 0 ASYN_TRACE_ERROR+ASYN_TRACEIO_DRIVER", ASYN_TRACE_ERROR | ASYN_TRACEIO_DRIVER,
         false},
        {"asynSetTraceMask SH 0 9", 9, false},
        {"asynSetTraceIOMask SH 0 HEX", ASYN_TRACEIO_HEX, true},
        {"asynSetTraceIOMask SH 0 ascii|escape", ASYN_TRACEIO_ASCII | ASYN_TRACEIO_ESCAPE, true},
        {"asynSetTraceIOMask SH 0 0", 0, true},
    };
    // The rows run one after another on the same port, so they also show that a command replaces
    // the mask: the FLOW bit from the second row must be gone after the third.
    for (const Case &c : cases) {
        EXPECT_EQ("", run(c.line)) << c.line;
        int now = c.io ? pasynTrace->getTraceIOMask(port.pasynUserSelf) : pasynTrace->getTraceMask(port.pasynUserSelf);
        EXPECT_EQ(c.mask, now) << c.line;
    }
}

TEST_F(ShellCommands, AsynReportShowsOneOrAllPorts)
{
    RecordingPort other("SHOTHER", 0, 1);
    std::string one = run("asynReport 0 SHOTHER");
    EXPECT_NE(std::string::npos, one.find("Port: SHOTHER"));
    // The newline matters, because \"Port: SH\" alone is also the beginning of \"Port: SHOTHER\".
    EXPECT_EQ(std::string::npos, one.find("Port: SH\n"));
    // Without a port name the report covers all registered ports, and at level 2 it lists their
    // parameters as well.
    std::string all = run("asynReport 2");
    EXPECT_NE(std::string::npos, all.find("Port: SH\n"));
    EXPECT_NE(std::string::npos, all.find("Port: SHOTHER"));
    EXPECT_NE(std::string::npos, all.find("name=INT"));
}

TEST_F(ShellCommands, EveryCommandHasHelpText)
{
    for (const char *name : {"paramSet", "paramGet", "paramWait", "paramList", "portConnect", "portDisconnect",
                             "asynReport", "asynSetTraceMask", "asynSetTraceIOMask"}) {
        // The lookup returns null for a command that was never registered, so the loop also proves
        // that each of these names exists.
        const iocshFuncDef *def = iocshFindCommand(name);
        ASSERT_NE(nullptr, def) << name;
        ASSERT_NE(nullptr, def->usage) << name;
        EXPECT_GT(strlen(def->usage), 10u) << name;
    }
}

} // namespace
