// The floors that bench/hls_bench.sh sets a segment's server CPU time against, for a segment
// of <bytes> bytes:
//   memcpy_ns       copying the bytes once with memcpy, between two buffers already faulted in;
//   passthrough_ns  with a media file given: the CPU time of a thread that reads that many
//                   bytes of the file (pread, 256 KiB at a time, into a warm buffer) and sends
//                   them over a loopback TCP connection to another thread that drains it. It
//                   is what serving the bytes costs at least when they must pass through the
//                   process, before any muxing or HTTP.
// Prints the medians of the repeats in nanoseconds. Usage:
//   hls_bench_memcpy <bytes> [repeats, default 31] [media file]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

long long median(std::vector<long long> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long long threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A connected pair of loopback TCP sockets; false when the system refuses.
bool loopbackPair(int& sender, int& receiver) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bool ok = listener >= 0 &&
              bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    sender = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && sender >= 0 &&
         connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    receiver = ok ? accept(listener, nullptr, nullptr) : -1;
    if (listener >= 0) {
        close(listener);
    }
    return ok && receiver >= 0;
}

// Median thread CPU time of reading bytes of the file and sending them; -1 on failure.
long long passThroughNs(const char* path, size_t bytes, int repeats) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    const off_t fileSize = file >= 0 ? lseek(file, 0, SEEK_END) : -1;
    int sender = -1;
    int receiver = -1;
    if (fileSize < static_cast<off_t>(bytes) || !loopbackPair(sender, receiver)) {
        return -1;
    }
    std::thread drain([receiver] {
        std::vector<char> sink(1 << 20);
        while (read(receiver, sink.data(), sink.size()) > 0) {
        }
    });
    const size_t kPiece = 256 * 1024;
    std::vector<char> buffer(bytes, 0);
    std::vector<long long> times;
    bool ok = true;
    for (int i = 0; i < repeats && ok; ++i) {
        // Windows spread over the file, as a player's segments are.
        const off_t start = static_cast<off_t>(
            (static_cast<unsigned long long>(i) * 7919 * kPiece) % (fileSize - bytes + 1));
        const long long before = threadCpuNs();
        for (size_t done = 0; done < bytes && ok;) {
            const size_t piece = std::min(kPiece, bytes - done);
            const ssize_t got = pread(file, buffer.data() + done, piece, start + done);
            ok = got > 0;
            done += got > 0 ? static_cast<size_t>(got) : 0;
        }
        for (size_t sent = 0; sent < bytes && ok;) {
            const ssize_t put = write(sender, buffer.data() + sent, bytes - sent);
            ok = put > 0;
            sent += put > 0 ? static_cast<size_t>(put) : 0;
        }
        times.push_back(threadCpuNs() - before);
    }
    shutdown(sender, SHUT_WR);
    drain.join();
    close(sender);
    close(receiver);
    close(file);
    return ok ? median(times) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bytes> [repeats] [media file]\n", argv[0]);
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
    std::printf("memcpy_ns %lld\nchecksum %u\n", median(times), sum);
    if (argc > 3) {
        const long long passThrough = passThroughNs(argv[3], bytes, repeats);
        if (passThrough < 0) {
            std::fprintf(stderr, "pass-through measurement failed on %s\n", argv[3]);
            return 1;
        }
        std::printf("passthrough_ns %lld\n", passThrough);
    }
    return 0;
}
