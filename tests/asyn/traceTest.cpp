// asynTrace: mask gating, message format, I/O data forms, truncation, serialised output.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "testDrivers.h"
#include "textPattern.h"

namespace {

// Sends one port's trace output to a temporary file, prints through the asynPrint macros and
// compares the text read back with what the current masks call for. SetUp attaches the fixture's
// file and TearDown detaches it before the members are destroyed. Tests that need a clean file for
// each case attach a local one and put the shared one back before the local one closes. The last
// test has no port at all and captures stdout instead.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { pasynTrace->setTraceFile(port.pasynUserSelf, out.fp()); }
    void TearDown() override { pasynTrace->setTraceFile(port.pasynUserSelf, nullptr); }

    RecordingPort port{"TRACE", 0, 1};
    // Declared after the port, so it is closed while the port still exists; TearDown has detached
    // it by then.
    CapturedFile out;
};

// Counts calls of touch(). The print macros test the mask before evaluating their arguments, so a
// count above 0 means a disabled print still ran them.
int sideEffects = 0;
int touch()
{
    return ++sideEffects;
}

TEST_F(TraceTest, OnlyEnabledReasonsPrintAndDisabledArgumentsAreNotEvaluated)
{
    EXPECT_EQ(ASYN_TRACE_ERROR, pasynTrace->getTraceMask(port.pasynUserSelf));
    sideEffects = 0;
    asynPrint(port.pasynUserSelf, ASYN_TRACE_FLOW, "flow %d\n", touch());
    asynPrintIO(port.pasynUserSelf, ASYN_TRACEIO_DRIVER, "abc", 3, "io %d\n", touch());
    EXPECT_EQ(0, sideEffects);
    EXPECT_EQ("", out.text());

    asynPrint(port.pasynUserSelf, ASYN_TRACE_ERROR, "error one\n");
    pasynTrace->setTraceMask(port.pasynUserSelf, ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    asynPrint(port.pasynUserSelf, ASYN_TRACE_FLOW, "flow two\n");
    // Mask 0 silences errors too, although they are on by default.
    pasynTrace->setTraceMask(port.pasynUserSelf, 0);
    asynPrint(port.pasynUserSelf, ASYN_TRACE_ERROR, "error three\n");
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("error one"));
    EXPECT_NE(std::string::npos, text.find("flow two"));
    EXPECT_EQ(std::string::npos, text.find("error three"));
}

TEST_F(TraceTest, LineStartsWithWhatTheInfoMaskAsksTimeOnlyByDefault)
{
    EXPECT_EQ(ASYN_TRACEINFO_TIME, pasynTrace->getTraceInfoMask(port.pasynUserSelf));
    const std::string time = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";
    struct Case {
        int infoMask;
        std::string form; // the whole line, line number as (\d+) when shown
    };
    // Only the two forms with SOURCE contain a group, so only they yield an m[1] to compare with
    // the line number. The path before traceTest.cpp is matched loosely because it depends on how
    // the build names the file.
    const Case cases[] = {
        {ASYN_TRACEINFO_TIME, time + "korvane:fn: value=42\n"},
        {0, "korvane:fn: value=42\n"},
        {ASYN_TRACEINFO_PORT, R"(\[TRACE,0\] korvane:fn: value=42\n)"},
        {ASYN_TRACEINFO_SOURCE, R"(\[\S*traceTest\.cpp:(\d+)\] korvane:fn: value=42\n)"},
        {ASYN_TRACEINFO_THREAD, R"(\[[^\]]+\] korvane:fn: value=42\n)"},
        {ASYN_TRACEINFO_TIME | ASYN_TRACEINFO_PORT | ASYN_TRACEINFO_SOURCE,
         time + R"(\[TRACE,0\] \[\S*traceTest\.cpp:(\d+)\] korvane:fn: value=42\n)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.infoMask);
        pasynTrace->setTraceInfoMask(port.pasynUserSelf, c.infoMask);
        CapturedFile file;
        pasynTrace->setTraceFile(port.pasynUserSelf, file.fp());
        int line = __LINE__ + 1;
        asynPrint(port.pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: value=%d\n", "korvane", "fn", 42);
        // Reattached before the assertion below, which leaves the test on failure and closes the
        // local file with it.
        pasynTrace->setTraceFile(port.pasynUserSelf, out.fp());
        std::string text = file.text();
        std::vector<std::string> m;
        ASSERT_TRUE(textpattern::fullMatch(text, "^" + c.form + "$", &m)) << text;
        if (m.size() > 1) {
            EXPECT_EQ(std::to_string(line), m[1]);
        }
    }
    pasynTrace->setTraceInfoMask(port.pasynUserSelf, ASYN_TRACEINFO_TIME);
}

TEST_F(TraceTest, MasksArePerPort)
{
    // The second port shows that a mask set on the first does not leak: it must still have the
    // error-only default.
    RecordingPort other("TRACE2", 0, 1);
    pasynTrace->setTraceMask(port.pasynUserSelf, ASYN_TRACE_FLOW);
    EXPECT_EQ(ASYN_TRACE_ERROR, pasynTrace->getTraceMask(other.pasynUserSelf));
    // An asynUser bound to the port with connectDevice shares the port's mask.
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    ASSERT_EQ(asynSuccess, pasynManager->connectDevice(user, "TRACE", 0));
    EXPECT_EQ(ASYN_TRACE_FLOW, pasynTrace->getTraceMask(user));
    pasynManager->freeAsynUser(user);
}

TEST_F(TraceTest, IODataIsShownPerTheIOMaskAndTruncated)
{
    pasynTrace->setTraceMask(port.pasynUserSelf, ASYN_TRACEIO_DRIVER);
    // The escape \x01 ends at z because z is no hex digit, so the text is four bytes: 41 0a 01 7a.
    // The print call passes length 4 and so leaves out the terminating null.
    const char data[] = "A\n\x01z";
    struct Case {
        int ioMask;
        const char *expectedTail;
    };
    // Only the end of the output is compared, since the message itself follows a time stamp. Each
    // data form ends with a newline that is not part of the data, and with ESCAPE and HEX both set
    // the escaped line comes before the hex line.
    const Case cases[] = {
        {ASYN_TRACEIO_NODATA, "msg\n"},
        {ASYN_TRACEIO_ASCII, "msg\nA\n\x01z\n"},
        {ASYN_TRACEIO_ESCAPE, "msg\nA\\n\\001z\n"},
        {ASYN_TRACEIO_HEX, "msg\n41 0a 01 7a\n"},
        {ASYN_TRACEIO_ESCAPE | ASYN_TRACEIO_HEX, "msg\nA\\n\\001z\n41 0a 01 7a\n"},
    };
    for (const Case &c : cases) {
        CapturedFile each;
        pasynTrace->setTraceFile(port.pasynUserSelf, each.fp());
        pasynTrace->setTraceIOMask(port.pasynUserSelf, c.ioMask);
        asynPrintIO(port.pasynUserSelf, ASYN_TRACEIO_DRIVER, data, 4, "msg\n");
        std::string text = each.text();
        std::string tail = c.expectedTail;
        // Keeps the unsigned subtraction below from wrapping when the output is shorter than the
        // expected tail.
        ASSERT_GE(text.size(), tail.size()) << c.ioMask;
        EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << "ioMask " << c.ioMask;
        pasynTrace->setTraceFile(port.pasynUserSelf, out.fp());
    }

    // Default truncation: 80 bytes; a set size applies too.
    EXPECT_EQ(80u, pasynTrace->getTraceIOTruncateSize(port.pasynUserSelf));
    std::string big(200, 'x');
    // The message must be followed by exactly size characters and a newline, and no longer run may
    // appear anywhere: for 5, "xxxxx" is found and "xxxxxx" is not.
    for (size_t size : {size_t(80), size_t(5)}) {
        CapturedFile each;
        pasynTrace->setTraceFile(port.pasynUserSelf, each.fp());
        pasynTrace->setTraceIOMask(port.pasynUserSelf, ASYN_TRACEIO_ASCII);
        pasynTrace->setTraceIOTruncateSize(port.pasynUserSelf, size);
        asynPrintIO(port.pasynUserSelf, ASYN_TRACEIO_DRIVER, big.data(), big.size(), "big\n");
        std::string text = each.text();
        EXPECT_NE(std::string::npos, text.find("big\n" + std::string(size, 'x') + "\n")) << size;
        EXPECT_EQ(std::string::npos, text.find(std::string(size + 1, 'x'))) << size;
        pasynTrace->setTraceFile(port.pasynUserSelf, out.fp());
    }
}

TEST_F(TraceTest, LinesFromManyThreadsNeverInterleave)
{
    const int threads = 4, lines = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            // Each thread repeats a letter of its own, so a line mixed from two threads would
            // contain two different letters.
            std::string body(150, static_cast<char>('a' + t));
            for (int i = 0; i < lines; ++i)
                asynPrint(port.pasynUserSelf, ASYN_TRACE_ERROR, "%s\n", body.c_str());
        });
    }
    // All writers must be finished before text() is called, because it moves the position of the
    // FILE they write to.
    for (auto &w : workers)
        w.join();
    std::istringstream in(out.text());
    std::string line;
    int count = 0;
    // Two fields without spaces, the date and the time, then one letter and 149 repeats of it,
    // which makes the 150 characters of a body.
    const std::string form = R"(^\S+ \S+ ([a-d])\1{149}$)";
    while (std::getline(in, line)) {
        ++count;
        EXPECT_TRUE(textpattern::fullMatch(line, form)) << line;
    }
    // Catches lost or split lines that the pattern alone would miss: 4 threads times 200 lines
    // gives 800.
    EXPECT_EQ(threads * lines, count);
}

TEST(TraceDefaults, UserWithoutPortUsesTheDefaultMaskAndStdout)
{
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    EXPECT_EQ(ASYN_TRACE_ERROR, pasynTrace->getTraceMask(user));
    EXPECT_EQ(stdout, pasynTrace->getTraceFile(user));
    // The capture redirects the descriptor beneath stdout, not the FILE pointer, so output through
    // the pointer checked above still ends up in it.
    testing::internal::CaptureStdout();
    asynPrint(user, ASYN_TRACE_ERROR, "to stdout\n");
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, text.find("to stdout"));
    pasynManager->freeAsynUser(user);
}

} // namespace
