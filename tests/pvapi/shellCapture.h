// One IOC shell line run in-process, with what it printed.
#ifndef PVAPI_SHELL_CAPTURE_H
#define PVAPI_SHELL_CAPTURE_H

#include <gtest/gtest.h>

#include <iocsh.h>

#include <string>

namespace pvtest {

// Keeps the two streams apart, so a test can demand an empty err as proof of success while it
// searches out for the listing.
struct ShellOutput {
    std::string out, err;
};

inline ShellOutput runShell(const std::string &line)
{
    // googletest allows one capture per stream at a time, so calls must not nest.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The command's return value is dropped; callers judge by the printed text.
    iocshCmd(line.c_str());
    ShellOutput o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace pvtest

#endif
