// Benchmarks that start fake cameras in a namespace of their own run only
// when the command line selects them alone.
#pragma once

#include <fstream>
#include <string>

namespace kbench {

// True when --benchmark_filter= starts with prefix (or ^prefix).
inline bool filterSelectsOnly(const std::string &prefix)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    const std::string flag = "--benchmark_filter=";
    while (std::getline(in, arg, '\0'))
        if (arg.rfind(flag, 0) == 0) {
            std::string f = arg.substr(flag.size());
            return f.rfind("^" + prefix, 0) == 0 || f.rfind(prefix, 0) == 0;
        }
    return false;
}

} // namespace kbench
