// Comparisons that korvane-bench prints after its table: for each pair of
// registered benchmarks, `ratio NAME = X` with X = the median real time of
// the first divided by that of the second. Any benchmark file may register
// pairs; the main prints the ones whose two benchmarks ran.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kbench {

struct Comparison {
    std::string name;      // e.g. bayer8_rgb1_2448x2048_1thread
    std::string ours;      // benchmark names as registered
    std::string baseline;
    std::string oursLabel = "ours";     // how the printout names each side
    std::string baselineLabel = "baseline";
};

inline std::vector<Comparison> &comparisons()
{
    static std::vector<Comparison> list;
    return list;
}

inline void compare(const std::string &name, const std::string &ours, const std::string &baseline)
{
    comparisons().push_back({name, ours, baseline});
}

// The same, with the printout's names for the two sides.
inline void compare(const std::string &name, const std::string &first, const std::string &second,
                    const std::string &firstLabel, const std::string &secondLabel)
{
    comparisons().push_back({name, first, second, firstLabel, secondLabel});
}

// Run once every benchmark has run, before the summary is printed: for
// lines made from the figures of several benchmarks.
inline std::vector<void (*)()> &beforeSummary()
{
    static std::vector<void (*)()> hooks;
    return hooks;
}

// Lines a benchmark wants printed after the table, in the order added
// (paired ratios, floors, stream rates), under their headings.
struct SummaryLine {
    std::string heading;
    std::string text;
};

inline std::vector<SummaryLine> &summary()
{
    static std::vector<SummaryLine> lines;
    return lines;
}

inline void addSummary(const std::string &heading, const std::string &text)
{
    summary().push_back({heading, text});
}

// Min and max over the repetitions, reported next to the median.
inline benchmark::internal::Benchmark *withSpread(benchmark::internal::Benchmark *b)
{
    return b
        ->ComputeStatistics("min",
                            [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max",
                            [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace kbench
