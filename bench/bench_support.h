#pragma once
// Helpers of the Google Benchmark programs: where the program and its generated files lie,
// shell commands, and a main that makes the files, runs the benchmarks through a reporter and
// prints the reporter's ratios (measured in the same run).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchsupport {

inline bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The folder the running program lies in.
inline std::string programDir() {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/'));
}

// Where generated benchmark files go: $ZOV_BENCH_DATA, else <build>/bench-data.
inline std::string dataDir() {
    const char* env = std::getenv("ZOV_BENCH_DATA");
    return env ? env : programDir() + "/../bench-data";
}

// main(): prepare() makes the files; Reporter is a ConsoleReporter with printRatios().
template <typename Reporter>
int runAll(int argc, char** argv, bool (*prepare)()) {
    if (!prepare()) {
        std::fprintf(stderr, "cannot make the benchmark files (is ffmpeg installed?)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
