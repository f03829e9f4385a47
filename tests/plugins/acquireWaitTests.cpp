// acquireWait against a port whose acquisition the test drives.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "acquireWait.h"
#include "pluginFixture.h"

namespace {

// For cases where nothing changes the port during the wait: the parameters must be set beforehand,
// and the output is read back only after acquireWait has returned.
std::string run(const char *port, double timeout, bool terminal, kplugins::AcquireWaitResult *result)
{
    FILE *out = tmpfile();
    *result = kplugins::acquireWait(port, timeout, out, terminal, 0.01);
    std::string text;
    // One stream serves for writing and then reading, which C allows only with a repositioning
    // call in between.
    rewind(out);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    fclose(out);
    return text;
}

// Counts images in up to count, then ends the acquisition as the driver does.
void acquire(TestArrayDriver *port, int count)
{
    for (int i = 1; i <= count; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port->setInt("NIMAGES_COUNTER", i);
    }
    // Comes after the last count, so whoever sees the acquisition end can already read the full
    // number of images.
    port->setInt("ACQUIRE", 0);
}

// acquireWait with its output read through a pipe by the "camera", which runs only once
// the starting line (startText) has been shown, however late either thread runs.
std::string runWithCamera(TestArrayDriver *port, bool terminal, const std::string &startText,
                          const std::function<void()> &camera, kplugins::AcquireWaitResult *result)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    std::string text;
    // The camera runs on this thread, between two reads. Output written meanwhile waits in the
    // pipe and is collected once the camera returns.
    std::thread reader([&text, &startText, &camera, fd = fds[0]] {
        bool started = false;
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(n));
            // Searches everything received so far, as one read may bring only part of startText.
            // The flag keeps the camera to a single run although the text goes on matching.
            if (!started && text.find(startText) != std::string::npos) {
                started = true;
                camera();
            }
        }
        close(fd);
    });
    // The stream takes over the write end. Being on a pipe it is fully buffered, so the camera
    // starts only if acquireWait flushes its starting line; otherwise a running acquisition lasts
    // until the timeout of 60.
    FILE *out = fdopen(fds[1], "w");
    *result = kplugins::acquireWait(port->portName, 60, out, terminal, 0.01);
    // Must precede the join: closing the write end is what makes read return 0 and lets the reader
    // finish. After the join, text can be used without a lock.
    fclose(out);
    reader.join();
    return text;
}

std::string runAgainstFiveImages(TestArrayDriver *port, bool terminal, kplugins::AcquireWaitResult *result)
{
    // The start text holds only if the caller has set NIMAGES to 5 and the counter to 0.
    return runWithCamera(port, terminal, ": 0 of 5 images", [port] { acquire(port, 5); }, result);
}

TEST(AcquireWait, FollowsTheAcquisitionToItsEnd)
{
    for (bool terminal : {false, true}) {
        // Each pass has a port name of its own, so the two do not meet in asyn's port registry.
        TestArrayDriver port(terminal ? "WAIT1T" : "WAIT1");
        // IMAGE_MODE follows areaDetector: 0 is single, 1 multiple, 2 continuous.
        port.setInt("IMAGE_MODE", 1);
        port.setInt("NIMAGES", 5);
        port.setInt("NIMAGES_COUNTER", 0);
        port.setInt("ACQUIRE", 1);
        kplugins::AcquireWaitResult r;
        std::string text = runAgainstFiveImages(&port, terminal, &r);
        EXPECT_EQ(r, kplugins::acquireEnded);
        EXPECT_NE(text.find(": 0 of 5 images"), std::string::npos) << text;
        EXPECT_NE(text.find("acquisition done, 5 of 5 images in"), std::string::npos) << text;
        if (terminal) {
            // On a terminal the progress line is redrawn in place: a carriage return goes back to
            // its start and ESC [K erases the rest. Other output must have neither.
            EXPECT_NE(text.find("\r"), std::string::npos);
            EXPECT_NE(text.find("\033[K"), std::string::npos);
        } else {
            EXPECT_EQ(text.find("\r"), std::string::npos) << text;
            EXPECT_EQ(text.find("\033"), std::string::npos) << text;
        }
    }
}

// The count is the one the acquisition started with: NIMAGES written during the run is for
// the next one, as the driver does it.
TEST(AcquireWait, CountsAgainstTheRequestTheAcquisitionStartedWith)
{
    TestArrayDriver port("WAIT3");
    port.setInt("IMAGE_MODE", 1);
    port.setInt("NIMAGES", 5);
    port.setInt("NIMAGES_COUNTER", 0);
    port.setInt("ACQUIRE", 1);
    kplugins::AcquireWaitResult r;
    std::string text = runWithCamera(&port, false, ": 0 of 5 images", [&port] {
        // Both change after the starting line and before the first image. A wait that read them
        // again would show "of 2 images" or "continuous", which the checks below rule out.
        port.setInt("NIMAGES", 2);
        port.setInt("IMAGE_MODE", 2);
        acquire(&port, 5);
    }, &r);
    EXPECT_EQ(r, kplugins::acquireEnded);
    EXPECT_NE(text.find("acquisition done, 5 of 5 images in"), std::string::npos) << text;
    EXPECT_EQ(text.find("of 2 images"), std::string::npos) << text;
    EXPECT_EQ(text.find("continuous"), std::string::npos) << text;
}

// One image is "image": a single acquisition, and the count when nothing runs.
TEST(AcquireWait, OneImageIsSingular)
{
    TestArrayDriver port("WAIT4");
    port.setInt("IMAGE_MODE", 0);
    // Single mode must override this: the expected total is 1, not 7. The comma in the start text
    // below keeps "images" from matching.
    port.setInt("NIMAGES", 7);
    port.setInt("NIMAGES_COUNTER", 0);
    port.setInt("ACQUIRE", 1);
    kplugins::AcquireWaitResult r;
    std::string text = runWithCamera(&port, false, ": 0 of 1 image,", [&port] { acquire(&port, 1); }, &r);
    EXPECT_EQ(r, kplugins::acquireEnded);
    EXPECT_NE(text.find("acquisition done, 1 of 1 image in"), std::string::npos) << text;

    // The run above left ACQUIRE at 0 and the counter at 1, which this line reports.
    text = run("WAIT4", 5, false, &r);
    EXPECT_EQ(text, "WAIT4: not acquiring (1 image done)\n");

    port.setInt("IMAGE_MODE", 2);
    port.setInt("NIMAGES_COUNTER", 1);
    port.setInt("ACQUIRE", 1);
    // Nothing clears ACQUIRE here, so only the timeout can end the wait. Continuous mode has no
    // total, hence a bare count.
    text = run("WAIT4", 0.2, false, &r);
    EXPECT_EQ(r, kplugins::acquireTimedOut);
    EXPECT_NE(text.find("still acquiring: 1 image (continuous)"), std::string::npos) << text;
}

TEST(AcquireWait, TimeoutNotAcquiringAndUnknownPort)
{
    TestArrayDriver port("WAIT2");
    port.setInt("IMAGE_MODE", 2);
    port.setInt("NIMAGES_COUNTER", 3);
    port.setInt("ACQUIRE", 1);
    kplugins::AcquireWaitResult r;
    std::string text = run("WAIT2", 0.2, false, &r);
    EXPECT_EQ(r, kplugins::acquireTimedOut);
    EXPECT_NE(text.find("timeout after"), std::string::npos) << text;
    EXPECT_NE(text.find("still acquiring: 3 images (continuous)"), std::string::npos) << text;

    port.setInt("ACQUIRE", 0);
    text = run("WAIT2", 5, false, &r);
    // A port that is idle from the start counts as ended, not as an error.
    EXPECT_EQ(r, kplugins::acquireEnded);
    EXPECT_EQ(text, "WAIT2: not acquiring (3 images done)\n");

    text = run("NOSUCH", 1, false, &r);
    EXPECT_EQ(r, kplugins::acquireWaitError);
    EXPECT_NE(text.find("no areaDetector port NOSUCH"), std::string::npos);
}

} // namespace
