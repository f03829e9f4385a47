// What the simulated camera holds and what the driver sent it.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PvSim.h"

namespace camside {

// The attribute as the camera holds it ("" and a test failure when absent).
inline std::string attribute(unsigned long camera, const char *name)
{
    std::string value;
    EXPECT_EQ(0, pvsim::getAttribute(camera, name, &value)) << name;
    return value;
}

inline bool hasAttribute(unsigned long camera, const char *name)
{
    std::string value;
    return pvsim::getAttribute(camera, name, &value) == 0;
}

// The camera itself changes an attribute.
inline void setAttribute(unsigned long camera, const char *name, const std::string &value)
{
    std::string error;
    ASSERT_EQ(0, pvsim::setAttribute(camera, name, value.c_str(), &error)) << name << ": " << error;
}

// Attribute writes and commands since the last clear.
inline std::vector<std::string> calls(unsigned long camera)
{
    return pvsim::callLog(camera);
}

inline void clearCalls(unsigned long camera)
{
    pvsim::clearCallLog(camera);
}

inline std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// Everything written to fp so far.
inline std::string fileText(FILE *fp)
{
    fflush(fp);
    rewind(fp);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), fp)) > 0) text.append(buffer, n);
    return text;
}

// The next count calls of function (optionally ":Attribute") fail with status.
inline void failCall(unsigned long camera, const char *function, int status, int count = 1)
{
    std::string error;
    ASSERT_EQ(0, pvsim::failCall(camera, function, status, count, &error)) << function << ": " << error;
}

} // namespace camside
