// End-to-end HTTP benchmark: GET /system/getSystemInfo against the media server and against
// a named baseline, a bare libevent evhttp server that blocks in its event loop and answers
// the same JSON bytes. wrk drives both at 1 and 8 connections; then the latency from an idle
// server to the first byte of one reply. Loopback only, bounded in time. Prints, asserts
// nothing. Usage: zov_http_bench [seconds per wrk run, default 3]
#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mediaserver/common/ZOVVersion.h"
#include "mediaserver/server/ZOVMediaServer.h"
#include "mediaserver/system/ZOVMachineInfo.h"

namespace {

using Clock = std::chrono::steady_clock;

uint16_t freePort(int type) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

// The server under test in a child process, so its log lines stay out of the report.
pid_t startMediaServer(uint16_t port) {
    std::fflush(stdout);  // the child must not print the parent's buffered lines again
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        signal(SIGPIPE, SIG_IGN);
        ZOVMediaServer server;
        server.setListeningPort(port);
        server.setBroadcastPort(freePort(SOCK_DGRAM));
        server.start();
        pause();
        _exit(0);
    }
    return pid;
}

void baselineReply(evhttp_request* request, void* body) {
    const auto* text = static_cast<const std::string*>(body);
    evbuffer* output = evhttp_request_get_output_buffer(request);
    evbuffer_add(output, text->data(), text->size());
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type",
                      "application/json;charset=UTF-8");
    evhttp_send_reply(request, 200, "", output);
}

// Baseline: one thread blocked in event_base_dispatch, the same reply bytes.
pid_t startBaseline(uint16_t port) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN);
        ZOVMachineInfo info(port);
        info.setAppVersion(MEDIASERVER_FULL_VERSION);
        const DataBuffer json = info.getMachineInfoinJSON();
        const std::string body(json.data(), static_cast<size_t>(json.size()));
        event_base* base = event_base_new();
        evhttp* http = evhttp_new(base);
        evhttp_set_gencb(http, &baselineReply, const_cast<std::string*>(&body));
        if (evhttp_bind_socket(http, "127.0.0.1", port) != 0) {
            _exit(1);
        }
        event_base_dispatch(base);
        _exit(0);
    }
    return pid;
}

bool waitUntilListening(uint16_t port) {
    for (int i = 0; i < 100; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (up) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct WrkFigures {
    double requestsPerSecond = 0;
    std::string p50 = "?";
    std::string p99 = "?";
};

WrkFigures runWrk(uint16_t port, int connections, int seconds) {
    const int threads = std::min(connections, 2);
    const std::string command = "wrk --latency -t" + std::to_string(threads) + " -c" +
                                std::to_string(connections) + " -d" + std::to_string(seconds) +
                                "s http://127.0.0.1:" + std::to_string(port) +
                                "/system/getSystemInfo 2>&1";
    WrkFigures figures;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return figures;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        char value[64];
        if (std::sscanf(line, " 50%% %63s", value) == 1) {
            figures.p50 = value;
        } else if (std::sscanf(line, " 99%% %63s", value) == 1) {
            figures.p99 = value;
        } else if (std::strncmp(line, "Requests/sec:", 13) == 0) {
            figures.requestsPerSecond = std::atof(line + 13);
        }
    }
    pclose(pipe);
    return figures;
}

// Median over a few tries of: idle for a while, then connect, send one request and wait
// for the first byte of the reply.
double idleToFirstByteMs(uint16_t port) {
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(730));
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = Clock::now();
        const std::string request =
            "GET /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        char byte = 0;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
            recv(fd, &byte, 1, 0) == 1) {
            samples.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        close(fd);
    }
    if (samples.empty()) {
        return -1;
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// wrk's latency text ("48.21us", "1.20ms", "2.00s") in milliseconds; -1 when unreadable.
double milliseconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) {
        return -1;
    }
    const std::string unit(end);
    if (unit == "us") {
        return value / 1000;
    }
    if (unit == "ms") {
        return value;
    }
    if (unit == "s") {
        return value * 1000;
    }
    return -1;
}

void stopChild(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::min(30, std::atoi(argv[1]))) : 3;
    struct Target {
        const char* name;
        pid_t (*start)(uint16_t);
    } targets[] = {{"ZOVMediaServer (4 threads)", &startMediaServer},
                   {"baseline: bare evhttp, blocking loop", &startBaseline}};
    std::printf("GET /system/getSystemInfo on 127.0.0.1, wrk %d s per run\n", seconds);
    std::printf("%-38s %5s %12s %10s %10s\n", "server", "conns", "requests/s", "p50", "p99");
    double rates[2][2] = {};
    double medians[2][2] = {};
    double firstByte[2] = {};
    for (int t = 0; t < 2; ++t) {
        const uint16_t port = freePort(SOCK_STREAM);
        const pid_t pid = targets[t].start(port);
        if (!waitUntilListening(port)) {
            std::printf("%s: did not start\n", targets[t].name);
            stopChild(pid);
            continue;
        }
        const int connections[] = {1, 8};
        for (int c = 0; c < 2; ++c) {
            const WrkFigures figures = runWrk(port, connections[c], seconds);
            rates[t][c] = figures.requestsPerSecond;
            medians[t][c] = milliseconds(figures.p50);
            std::printf("%-38s %5d %12.1f %10s %10s\n", targets[t].name, connections[c],
                        figures.requestsPerSecond, figures.p50.c_str(), figures.p99.c_str());
        }
        firstByte[t] = idleToFirstByteMs(port);
        stopChild(pid);
    }
    std::printf("\nidle-to-first-byte, median of 5: server %.2f ms, baseline %.2f ms\n",
                firstByte[0], firstByte[1]);
    for (int c = 0; c < 2; ++c) {
        if (rates[1][c] > 0) {
            std::printf("requests/s ratio server/baseline at %d connection(s): %.4f\n",
                        c == 0 ? 1 : 8, rates[0][c] / rates[1][c]);
        }
        if (medians[0][c] > 0 && medians[1][c] > 0) {
            std::printf("kept-alive p50 latency ratio server/baseline at %d connection(s): %.2f\n",
                        c == 0 ? 1 : 8, medians[0][c] / medians[1][c]);
        }
    }
    return 0;
}
