#pragma once
// What the benchmark programs that print ratios share: five repetitions unless the command
// line says otherwise (the machine is noisy, medians are quoted), and a reporter that prints
// as usual and keeps each benchmark's median of one figure (its throughput, its CPU time).
// Header-only; the main thread of a benchmark program.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// Initializes Google Benchmark with argv, adding --benchmark_repetitions=5 when it has none.
inline void initialize(int argc, char** argv) {
    static std::string repetitions = "--benchmark_repetitions=5";
    std::vector<char*> args(argv, argv + argc);
    bool hasRepetitions = false;
    for (int i = 1; i < argc; ++i) {
        hasRepetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    if (!hasRepetitions) {
        args.push_back(repetitions.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

// Keeps, for each benchmark ("BM_Name", or "BM_Name/arg" when it has arguments), the median
// aggregate of figure, or the median of its runs when it was not repeated. figure gives no
// value (false) for runs that lack it.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    using Figure = std::function<bool(const Run& run, double& value)>;
    explicit MedianReporter(Figure figure) : mFigure(std::move(figure)) {}

    // The figure of a run: a counter's value, or CPU seconds per iteration.
    static Figure counter(const std::string& name) {
        return [name](const Run& run, double& value) {
            const auto found = run.counters.find(name);
            value = found != run.counters.end() ? double(found->second) : 0;
            return found != run.counters.end();
        };
    }
    static Figure cpuSeconds() {
        return [](const Run& run, double& value) {
            value = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            return true;
        };
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            double value = 0;
            if (!mFigure(run, value)) {
                continue;
            }
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) {
                name += "/" + run.run_name.args;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                mMedian[name] = value;
            } else if (run.run_type == Run::RT_Iteration) {
                mSingle[name].push_back(value);
            }
        }
    }

    // 0 when the benchmark did not run.
    double median(const std::string& name) const {
        const auto median = mMedian.find(name);
        if (median != mMedian.end()) {
            return median->second;
        }
        const auto single = mSingle.find(name);
        if (single == mSingle.end() || single->second.empty()) {
            return 0;
        }
        std::vector<double> values = single->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

private:
    Figure mFigure;
    std::map<std::string, double> mMedian;
    std::map<std::string, std::vector<double>> mSingle;
};

}  // namespace benchsupport
