// Runs asyn's shell commands and returns what they printed.
#ifndef TESTS_ASYN_SHELL_FIXTURE_H
#define TESTS_ASYN_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "epicsExport.h"
#include "iocsh.h"

// Registers the asyn commands once per test suite, then lets each test execute one command line
// and read back its stdout text.
extern "C" REGISTRAR pvar_func_asynShellRegister;

class AsynShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pvar_func_asynShellRegister(); }

    std::string run(const std::string &line)
    {
        // Empties the buffer first, so that text printed earlier stays out of the captured result.
        fflush(stdout);
        testing::internal::CaptureStdout();
        iocshCmd(line.c_str());
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

#endif
