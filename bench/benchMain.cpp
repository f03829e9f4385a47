// korvane-bench: runs every registered benchmark with repetitions (5 unless
// --benchmark_repetitions is given), then prints the registered comparisons
// as `ratio NAME = X` from the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "benchCompare.h"

namespace {

// Times are in seconds. -1 marks an aggregate that has not been reported, and main skips a
// comparison whose median is not above zero.
struct Figures {
    double median = -1, min = -1, max = -1;
    int repetitions = 0;
};

// Prints the usual table and keeps each benchmark's aggregates.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by registered name, so a Comparison's strings must match it exactly. Filled while the
    // benchmarks run and read by main afterwards.
    std::map<std::string, Figures> figures;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Single repetitions carry no median. The library computes aggregates only from two
            // repetitions up, so a benchmark run once leaves no entry here.
            if (run.run_type != Run::RT_Aggregate)
                continue;
            // The name as registered, without min_time or real_time decorations.
            const std::string name = run.run_name.function_name;
            // The median, min and max arrive as separate runs, and the map entry gathers them. A
            // time shown as 2.5 in milliseconds is divided by 1000 and stored as 0.0025.
            Figures &f = figures[name];
            // Seconds, whatever the benchmark's display unit.
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.aggregate_name == "median")
                f.median = seconds;
            else if (run.aggregate_name == "min")
                f.min = seconds;
            else if (run.aggregate_name == "max")
                f.max = seconds;
            f.repetitions = static_cast<int>(run.repetitions);
        }
        // The base class prints the table, so it still needs every run, including those skipped
        // above.
        ConsoleReporter::ReportRuns(runs);
    }
};

// Matches by prefix, so "--benchmark_repetitions=10" counts as given whatever its value.
bool hasFlag(int argc, char **argv, const char *flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            return true;
    return false;
}

void printFigures(const char *label, const std::string &name, const Figures &f)
{
    std::printf("  %-9s %-52s median %9.3f ms  min %9.3f  max %9.3f  (%d runs)\n", label, name.c_str(),
                f.median * 1e3, f.min * 1e3, f.max * 1e3, f.repetitions);
}

}  // namespace

int main(int argc, char **argv)
{
    // A copy, because argv cannot grow. It holds bare pointers, so the two strings below must
    // outlive it.
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    if (!hasFlag(argc, argv, "--benchmark_repetitions"))
        args.push_back(&repetitions[0]);
    if (!hasFlag(argc, argv, "--benchmark_display_aggregates_only") &&
        !hasFlag(argc, argv, "--benchmark_report_aggregates_only"))
        args.push_back(&aggregates[0]);
    // Initialize removes the flags it recognises and lowers n, which leaves only unknown arguments
    // for the check after it.
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

#ifdef KORVANE_HAVE_OPENCV
    std::printf("OpenCV: available; its cvtColor runs on the same input for comparison.\n");
#else
    std::printf("OpenCV: not in this build (libopencv-dev missing at configure time); "
                "no OpenCV benchmarks or ratios.\n");
#endif
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool header = false;
    std::vector<std::string> ratios;
    for (const kbench::Comparison &c : kbench::comparisons()) {
        const auto ours = reporter.figures.find(c.ours);
        const auto base = reporter.figures.find(c.baseline);
        // A pair is dropped when either side was filtered out or has no usable median, which also
        // keeps the division below from a zero divisor.
        if (ours == reporter.figures.end() || base == reporter.figures.end() || ours->second.median <= 0 ||
            base->second.median <= 0)
            continue;
        if (!header) {
            std::printf("\nComparisons (real time per iteration; ratio = first median / second median):\n");
            header = true;
        }
        std::printf("%s\n", c.name.c_str());
        printFigures(c.oursLabel.c_str(), c.ours, ours->second);
        printFigures(c.baselineLabel.c_str(), c.baseline, base->second);
        char line[256];
        // Medians of 2 ms and 4 ms give 0.50, so below 1 the first side is faster. A line longer
        // than the buffer is cut, not overrun.
        std::snprintf(line, sizeof line, "ratio %s = %.2f", c.name.c_str(), ours->second.median / base->second.median);
        ratios.push_back(line);
    }
    if (!ratios.empty()) {
        std::printf("\n");
        for (const std::string &r : ratios)
            std::printf("%s\n", r.c_str());
    }
    // Hooks may add summary lines, so they run before the headings are collected. A hook must not
    // register another, since growing the vector would invalidate this loop.
    for (void (*hook)() : kbench::beforeSummary())
        hook();
    // Each heading once, in the order of first appearance, with its lines.
    std::vector<std::string> headings;
    // Lines added under A, B, A print as A with both its lines, then B.
    for (const kbench::SummaryLine &line : kbench::summary())
        if (std::find(headings.begin(), headings.end(), line.heading) == headings.end())
            headings.push_back(line.heading);
    for (const std::string &heading : headings) {
        std::printf("\n%s\n", heading.c_str());
        for (const kbench::SummaryLine &line : kbench::summary())
            if (line.heading == heading)
                std::printf("%s\n", line.text.c_str());
    }
    return 0;
}
