// The start-up the GigE Vision benchmarks share: the private network, one
// aravis fake camera in it, the gige backend, and the wait until discovery
// lists the camera.
// NETWORK SAFETY: nothing is started unless the process is in a private
// network namespace holding lo alone (gigenet::enterPrivateNetwork).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace kbench {

// A file of tests/gige, found from this source's place in the tree.
std::string gigeTestFile(const char *name);

struct FakeCameraStart {
    const char *filterPrefix; // the cases run only when --benchmark_filter selects this alone
    const char *address;      // 127.0.0.2: the one address of the namespace
    const char *serial;
    // Writes the fake's description; its path, or empty when it cannot.
    std::function<std::string()> description;
    // The description is a file written for this run: removed once the fake has read it.
    bool removeDescription = true;
};

// Empty when the camera is listed, else why the cases cannot run; *fakePid
// (if given) the fake's PID once started. The fake is ended at process exit.
std::string startFakeCamera(const FakeCameraStart &start, pid_t *fakePid = nullptr);

} // namespace kbench
