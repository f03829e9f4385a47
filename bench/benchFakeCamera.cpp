#include "benchFakeCamera.h"

#include "benchFilter.h"
#include "privateNetwork.h"

#include "PvBackend.h"

#include <epicsExit.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kbench {

namespace {

// Registered before the drivers' hooks, so it runs after they let go of the camera.
void endFakeCamera(void *pid)
{
    const pid_t fake = static_cast<pid_t>(reinterpret_cast<intptr_t>(pid));
    kill(fake, SIGTERM);
    waitpid(fake, nullptr, 0);
}

} // namespace

std::string gigeTestFile(const char *name)
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/gige/" + name;
}

std::string startFakeCamera(const FakeCameraStart &start, pid_t *fakePid)
{
    if (!filterSelectsOnly(start.filterPrefix))
        return std::string("run alone: korvane-bench --benchmark_filter=^") + start.filterPrefix;
    if (!pvapi::gigeBackendBuilt())
        return "built without aravis";
    // The namespace first: where the cases cannot run, no description is written.
    std::string why = gigenet::enterPrivateNetwork(2);
    if (!why.empty())
        return why;
    const std::string xml = start.description();
    if (xml.empty())
        return "cannot write the fake camera's description";
    auto done = [&](const std::string &result) {
        if (start.removeDescription)
            unlink(xml.c_str());
        return result;
    };
    pid_t pid = gigenet::startFakeCamera("arv-fake-gv-camera-0.8", start.address, start.serial, xml);
    if (fakePid)
        *fakePid = pid;
    if (pid > 0)
        epicsAtExit(endFakeCamera, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
    std::string error;
    if (pvapi::selectBackend("gige", {start.address}, &error) != 0)
        return done(error);
    // Discovery a round at a time, at most 20 s. The fake reads its
    // description at start: once it answers, the file can go.
    for (int round = 0; round < 40; round++) {
        std::string table;
        if (pvapi::gigeCameraList(&table, &error) == 0 && table.find(start.address) != std::string::npos)
            return done("");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return done("the fake camera did not come up");
}

} // namespace kbench
