// The floor that bench/hls_bench.sh sets a segment's server CPU time against: copying the
// segment's bytes once with memcpy, between two buffers already faulted in. Prints the median
// of the repeats in nanoseconds as "memcpy_ns <median>". Usage:
//   hls_bench_memcpy <bytes> [repeats, default 31]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bytes> [repeats]\n", argv[0]);
        return 2;
    }
    const size_t bytes = std::strtoull(argv[1], nullptr, 10);
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 31;
    if (bytes == 0 || repeats <= 0) {
        std::fprintf(stderr, "bytes and repeats must be positive\n");
        return 2;
    }
    std::vector<unsigned char> source(bytes, 0x47);
    std::vector<unsigned char> target(bytes, 0);
    std::vector<long long> times;
    for (int i = 0; i < repeats; ++i) {
        source[static_cast<size_t>(i) % bytes] = static_cast<unsigned char>(i);
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    // Keeps the copies observable so the compiler cannot drop them.
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; i += 4096) {
        sum += target[i];
    }
    std::sort(times.begin(), times.end());
    std::printf("memcpy_ns %lld\nchecksum %u\n", times[times.size() / 2], sum);
    return 0;
}
