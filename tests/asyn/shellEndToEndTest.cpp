// The asyn shell commands end to end: a script run by korvane-ioc on a simulated camera.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <sys/wait.h>

#include "textPattern.h"

namespace {

// Runs the real korvane-ioc program on a generated script and judges it by exit code and printed
// text alone. A test joins the shared camera setup and its own commands into one script, runIoc
// writes that to a temporary file and starts the program on it, and this struct carries the result
// back. Nothing is shared with the child process, so values have to be printed by paramGet,
// paramWait or a report to be checked.
struct IocRun {
    int exitCode;
    std::string out;
};

// Runs korvane-ioc on the script with empty standard input; stdout and stderr together.
IocRun runIoc(const std::string &script)
{
    // mkstemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/asynShellE2E-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    fputs(script.c_str(), f);
    // Closing writes the buffered text out and closes the descriptor too, which fdopen took over.
    // It has to happen before the program starts, or it could read an incomplete script.
    fclose(f);
    // The quotes keep a program path with spaces in one piece. Empty input lets a shell that goes
    // on reading after the script meet the end of input and leave.
    std::string command = std::string("'") + KORVANE_IOC + "' " + path + " </dev/null 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose waits for the child; a child that fills the pipe while nobody
    // reads would hang.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    unlink(path);
    // A child that did not exit normally gives -1, which no real exit code can be.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Compares whole lines, because \"ARRAY_COUNTER = 2\" is also the end of the line printed on a
// timeout and a plain search would confuse the two.
bool hasLine(const std::string &out, const std::string &line)
{
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        if (l == line)
            return true;
    return false;
}

// Both lines use 5100, which ties the port E2E to the simulated camera. Its width of 320 is what
// MAX_SIZE_X must report.
const char *camera = "simCameraAdd 5100 192.168.10.51 width=320 height=240\n"
                     "korvaneConfig E2E 5100 0 0 0 0 0\n";

TEST(ShellEndToEnd, ParameterCommandsOnADriverPort)
{
    // The script takes two images, waits until ACQUIRE is back at 0 and then until the counter has
    // reached 2. The wait for 99 cannot succeed, so it times out after 0.2 seconds and shows the
    // 2.
    IocRun r = runIoc(std::string(camera) +
                   "paramGet E2E MANUFACTURER\n"
                   "paramSet E2E ACQ_TIME 0.005\n"
                   "paramGet E2E ACQ_TIME\n"
                   "paramGet E2E MAX_SIZE_X\n"
                   "paramSet E2E IMAGE_MODE 1\n"
                   "paramSet E2E NIMAGES 2\n"
                   "paramSet E2E ACQUIRE 1\n"
                   "paramWait E2E ACQUIRE 0 30\n"
                   "paramWait E2E ARRAY_COUNTER 2 30\n"
                   "paramWait E2E ARRAY_COUNTER 99 0.2\n");
    EXPECT_EQ(0, r.exitCode) << r.out;
    for (const char *line : {"MANUFACTURER = \"Korvane\"", "ACQ_TIME = 0.005", "MAX_SIZE_X = 320", "ACQUIRE = 0",
                             "ARRAY_COUNTER = 2", "paramWait: timeout, ARRAY_COUNTER = 2"})
        EXPECT_TRUE(hasLine(r.out, line)) << line << "\n" << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(": status")) << "a write failed:\n" << r.out;
}

TEST(ShellEndToEnd, BadInputIsExplainedAndChangesNothing)
{
    IocRun r = runIoc(std::string(camera) +
                   "paramGet E2E NIMAGES\n"
                   "paramSet E2E NIMAGES many\n"
                   "paramSet E2E NOT_A_PARAM 1\n"
                   "paramSet NOPORT NIMAGES 1\n"
                   "paramGet E2E NIMAGES\n");
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(hasLine(r.out, "paramSet: \"many\" is not an int32 value for NIMAGES")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "paramSet: port E2E has no parameter NOT_A_PARAM")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "paramSet: no port named NOPORT")) << r.out;
    // Picks the numbers out of the two paramGet lines, before and after the bad commands.
    // Comparing them with each other avoids relying on the driver's default.
    std::vector<std::string> values = textpattern::allMatches(r.out, "NIMAGES = (-?\\d+)");
    ASSERT_EQ(2u, values.size()) << r.out;
    EXPECT_EQ(values[0], values[1]);
}

TEST(ShellEndToEnd, DisconnectedPortRefusesWritesUntilReconnected)
{
    // The two writes use different times, so reading back 0.003 can only come from the one made
    // after the reconnect.
    IocRun r = runIoc(std::string(camera) +
                   "portDisconnect E2E\n"
                   "paramSet E2E ACQ_TIME 0.002\n"
                   "asynReport 0 E2E\n"
                   "portConnect E2E\n"
                   "paramSet E2E ACQ_TIME 0.003\n"
                   "paramGet E2E ACQ_TIME\n");
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(hasLine(r.out, "paramSet E2E ACQ_TIME: status 4 (disconnected: port E2E is disconnected)")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("connected:No")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "ACQ_TIME = 0.003")) << r.out;
    // A failed portConnect would print its status, so the absence of that text shows that it
    // worked.
    EXPECT_EQ(std::string::npos, r.out.find("portConnect E2E: status")) << r.out;
}

TEST(ShellEndToEnd, ReportListAndTraceMasks)
{
    IocRun r = runIoc(std::string(camera) +
                   "asynSetTraceMask E2E 0 ERROR|FLOW\n"
                   "asynSetTraceIOMask E2E 0 0x4\n"
                   "asynReport 1 E2E\n"
                   "paramList E2E\n"
                   "help paramWait\n");
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("Korvane camera E2E")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Port: E2E")) << r.out;
    // The first two masks are those set by the script, with ERROR|FLOW again as 0x11; the script
    // does not touch the third.
    EXPECT_NE(std::string::npos, r.out.find("traceMask:0x11 traceIOMask:0x4 traceInfoMask:0x1")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("NDArrayPool")) << "the pool only above level 5:\n" << r.out;
    // Matches one row of the parameter list, index, name and type; the index varies with the
    // driver and is left open.
    EXPECT_TRUE(textpattern::search(r.out, R"(\n\s*\d+\s+KV_READ_STATISTICS\s+int32\s)")) << r.out;
    // This phrase belongs to the help text of paramWait, the last command in the script.
    EXPECT_NE(std::string::npos, r.out.find("last published by callParamCallbacks")) << r.out;
}

} // namespace
