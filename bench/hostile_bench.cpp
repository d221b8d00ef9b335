// What hostile files and clients cost the built host program, and what they leave for the
// others. For each attack it runs the program (headless, sharing a scratch folder, on
// 127.0.0.1:8064), measures its resident memory when idle, then during the attack samples its
// memory and times another client's small requests (getSystemInfo on a connection of its own,
// every 20 ms), and afterwards waits for the memory to settle; it also weighs what the attack
// added to the log file. It prints one line per attack against the targets:
//   another client's p99 <= 100 ms, RSS <= idle + 256 MiB during, within 32 MiB of idle after,
//   and the log growing by at most a few hundred KB per minute.
// Asserts nothing. Run by hand, inside a network namespace of its own (it uses the fixed
// ports), for example:
//
//   cmake --build build/release -j2 --target ZovMediaServerApp hostile_bench
//   unshare -n bash -c 'ip link set lo up; build/release/bin/hostile_bench build/release'
//
// The two-hour film of the channel flood is made once by ffmpeg into <build>/bench-data (about
// a minute).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint16_t kPort = 8064;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "hostile_bench: %s\n", why.c_str());
    std::exit(1);
}

int connectServer() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One request on a kept-alive connection (reopened when the server closed it): the status, 0
// when no whole reply came within 10 s. Reads replies that state their length.
class Connection {
public:
    ~Connection() { reset(); }
    int request(const std::string& method, const std::string& path, const std::string& body,
                std::string* replyBody = nullptr) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (mFd < 0 && (mFd = connectServer()) < 0) {
                return 0;
            }
            std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            if (!body.empty() || method == "POST") {
                text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            }
            text += "\r\n" + body;
            if (sendAll(mFd, text)) {
                const int status = readReply(replyBody);
                if (status != 0) {
                    return status;
                }
            }
            reset();
        }
        return 0;
    }
    void reset() {
        if (mFd >= 0) {
            close(mFd);
        }
        mFd = -1;
        mPending.clear();
    }

private:
    int readReply(std::string* replyBody) {
        const auto end = Clock::now() + seconds(10);
        char buffer[65536];
        while (Clock::now() < end) {
            const size_t headEnd = mPending.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = mPending.substr(0, headEnd);
                size_t length = 0;
                const size_t at = head.find("Content-Length: ");
                if (at != std::string::npos) {
                    length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
                }
                if (mPending.size() >= headEnd + 4 + length) {
                    const int status = std::atoi(head.c_str() + 9);
                    if (replyBody != nullptr) {
                        *replyBody = mPending.substr(headEnd + 4, length);
                    }
                    mPending.erase(0, headEnd + 4 + length);
                    if (head.find("Connection: close") != std::string::npos) {
                        reset();
                    }
                    return status;
                }
            }
            pollfd wait{mFd, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = recv(mFd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return 0;
            }
            mPending.append(buffer, static_cast<size_t>(n));
        }
        return 0;
    }
    int mFd = -1;
    std::string mPending;
};

std::string jsonPath(const std::string& key, const std::string& path) {
    std::string text;
    for (const char c : path) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return key == "paths" ? "{\"paths\":[\"" + text + "\"]}" : "{\"path\":\"" + text + "\"}";
}

// ---- The server under test

class Server {
public:
    Server(std::string app, std::string folder, std::string share, rlim_t fileLimit)
        : mApp(std::move(app)), mFolder(std::move(folder)) {
        mPid = fork();
        if (mPid < 0) {
            die("fork failed");
        }
        if (mPid == 0) {
            if (chdir(mFolder.c_str()) != 0) {
                _exit(127);
            }
            if (fileLimit != 0) {
                const rlimit limit{fileLimit, fileLimit};
                (void)setrlimit(RLIMIT_NOFILE, &limit);
            }
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setenv("ZOV_SHARES", share.c_str(), 1);
            execl(mApp.c_str(), mApp.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            Connection probe;
            if (probe.request("GET", "/system/getSystemInfo", "") == 200) {
                return;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        die("the server did not answer on port 8064 (is it free? run in a network namespace)");
    }
    ~Server() {
        kill(mPid, SIGTERM);
        int status = 0;
        (void)waitpid(mPid, &status, 0);
    }
    long rssKiB() const {
        std::ifstream status("/proc/" + std::to_string(mPid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::atol(line.c_str() + 6);
            }
        }
        return 0;
    }
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(mPid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        text = text.substr(text.rfind(')') + 2);
        unsigned long long utime = 0, stime = 0;
        std::sscanf(text.c_str(), "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu %llu", &utime,
                    &stime);
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    uint64_t logBytes() const {
        std::error_code ignored;
        uint64_t total = 0;
        for (const char* name : {"myeasylog.log", "myeasylog.log.1"}) {
            const fs::path file = fs::path(mFolder) / name;
            total += fs::exists(file) ? fs::file_size(file, ignored) : 0;
        }
        return total;
    }

private:
    std::string mApp;
    std::string mFolder;
    pid_t mPid = -1;
};

// ---- Measuring one attack

struct Figures {
    long idleKiB = 0;
    long peakKiB = 0;
    long afterKiB = 0;
    double p99Ms = 0;
    double maxMs = 0;
    size_t probes = 0;
    size_t failed = 0;
    double seconds = 0;
    uint64_t logBytes = 0;
    double cpu = 0;
};

// Runs attack (which returns when it is over) while another client asks every 20 ms and the
// server's memory is sampled every 50 ms; then waits `settle` for the memory to come back.
Figures measure(const Server& server, const std::function<void()>& attack, seconds settle) {
    Figures figures;
    for (int i = 0; i < 3; ++i) {  // warm: the page, a listing, the probe's own path
        Connection warm;
        (void)warm.request("GET", "/system/getSystemInfo", "");
        (void)warm.request("POST", "/system/getDirectoryContent", "{\"path\":\"\"}");
    }
    std::this_thread::sleep_for(seconds(2));
    figures.idleKiB = server.rssKiB();
    const uint64_t logBefore = server.logBytes();
    const double cpuBefore = server.cpuSeconds();
    std::atomic<bool> stop{false};
    std::vector<double> latencies;
    std::atomic<long> peak{figures.idleKiB};
    std::thread probe([&] {
        Connection http;
        (void)http.request("GET", "/system/getSystemInfo", "");
        while (!stop) {
            const auto start = Clock::now();
            const int status = http.request("GET", "/system/getSystemInfo", "");
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            latencies.push_back(ms);
            figures.failed += status == 200 ? 0 : 1;
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), server.rssKiB());
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    const auto started = Clock::now();
    attack();
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stop = true;
    probe.join();
    sampler.join();
    figures.cpu = server.cpuSeconds() - cpuBefore;
    figures.logBytes = server.logBytes() - logBefore;
    figures.peakKiB = peak;
    std::this_thread::sleep_for(settle);
    figures.afterKiB = server.rssKiB();
    std::sort(latencies.begin(), latencies.end());
    figures.probes = latencies.size();
    if (!latencies.empty()) {
        figures.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        figures.maxMs = latencies.back();
    }
    return figures;
}

void report(const char* name, const Figures& f) {
    const double perMinute = f.seconds > 0 ? static_cast<double>(f.logBytes) / f.seconds * 60 : 0;
    const long peak = (f.peakKiB - f.idleKiB) / 1024;
    const long after = (f.afterKiB - f.idleKiB) / 1024;
    const bool ok = f.p99Ms <= 100 && peak <= 256 && after <= 32 && perMinute <= 512 * 1024;
    std::printf(
        "%-22s %5.1f s  other client p99 %6.1f ms (max %6.1f, %zu asked, %zu failed)  RSS idle "
        "%4ld MiB, during +%4ld MiB, after +%3ld MiB  log +%6.1f KB (%6.1f KB/min)  CPU %5.1f s  "
        "%s\n",
        name, f.seconds, f.p99Ms, f.maxMs, f.probes, f.failed, f.idleKiB / 1024, peak, after,
        static_cast<double>(f.logBytes) / 1024, perMinute / 1024, f.cpu,
        ok ? "within targets" : "OUTSIDE TARGETS");
    std::fflush(stdout);
}

// Runs `body` on `threads` threads until `duration` has passed.
void forDuration(int threads, seconds duration, const std::function<void(int, int)>& body) {
    const auto end = Clock::now() + duration;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; Clock::now() < end; ++i) {
                body(t, i);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// Opens `count` connections, each sending `head` and `bodyBytes` of its body, and holds them
// for `hold`; returns how many the server answered and closed meanwhile.
int unfinishedBodies(int count, const std::string& head, size_t bodyBytes, seconds hold) {
    std::vector<int> clients;
    const std::string body(bodyBytes, ' ');
    std::vector<std::thread> senders;
    std::mutex mutex;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&, t] {
            for (int i = t; i < count; i += 8) {
                const int fd = connectServer();
                if (fd < 0) {
                    continue;
                }
                (void)sendAll(fd, head);
                (void)sendAll(fd, body);  // stops early when the server answers and closes
                std::lock_guard<std::mutex> lock(mutex);
                clients.push_back(fd);
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    std::this_thread::sleep_for(hold);
    int answered = 0;
    for (const int fd : clients) {
        char byte = 0;
        answered += recv(fd, &byte, 1, MSG_DONTWAIT) > 0 ? 1 : 0;
        close(fd);
    }
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string build = fs::canonical(argc > 1 ? argv[1] : "build/release").string();
    const std::string app = build + "/bin/ZovMediaServerApp";
    const std::string fixtures = build + "/fixtures";
    if (!fs::exists(app) || !fs::exists(fixtures + "/short.mp4")) {
        die("needs " + app + " and the fixtures (ctest -R zov_media_fixtures) in " + fixtures);
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    const std::string data = build + "/bench-data";
    const std::string film = data + "/two_hours.mp4";
    fs::create_directories(data);
    if (!fs::exists(film)) {
        std::fprintf(stderr, "hostile_bench: making %s (once; about a minute)\n", film.c_str());
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x36:rate=24 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -t 7200 -c:v libx264 -preset ultrafast -g 48 "
            "-c:a aac -b:a 24k -threads 1 -fflags +bitexact '" +
            film + ".tmp.mp4' && mv '" + film + ".tmp.mp4' '" + film + "'";
        if (std::system(command.c_str()) != 0) {
            die("ffmpeg could not make " + film);
        }
    }

    std::string pattern = (fs::temp_directory_path() / "zov-hostile-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        die("no scratch folder");
    }
    const std::string scratch = fs::canonical(pattern).string();
    const std::string share = scratch + "/share";
    const std::string outside = scratch + "/outside";
    fs::create_directories(share + "/sub");
    fs::create_directories(share + "/links");
    fs::create_directories(outside);
    fs::copy_file(fixtures + "/short.mp4", share + "/sub/a.mp4");
    fs::copy_file(fixtures + "/long.mp4", outside + "/a.mp4");
    fs::create_directory_symlink(outside, share + "/swap");
    mkfifo((share + "/x.mp4").c_str(), 0600);
    for (int i = 0; i < 2000; ++i) {
        if (link(film.c_str(), (share + "/links/" + std::to_string(i) + ".mp4").c_str()) != 0) {
            die("cannot link the film into the share");
        }
    }
    std::printf("hostile_bench: %s against each attack (targets: p99 <= 100 ms, RSS during <= "
                "idle + 256 MiB, after <= idle + 32 MiB, log <= a few hundred KB/min)\n",
                app.c_str());

    {
        Server server(app, scratch, share, 0);
        report("pipe named .mp4", measure(server, [&] {
                   forDuration(8, seconds(10), [&](int, int) {
                       Connection http;
                       (void)http.request("POST", "/media/getMediaInfo",
                                          jsonPath("path", share + "/x.mp4"));
                   });
               }, seconds(5)));
        report("swapped folder", measure(server, [&] {
                   std::atomic<bool> stop{false};
                   std::thread swapper([&] {
                       while (!stop) {
                           (void)renameat2(AT_FDCWD, (share + "/sub").c_str(), AT_FDCWD,
                                           (share + "/swap").c_str(), RENAME_EXCHANGE);
                       }
                   });
                   forDuration(4, seconds(10), [&](int t, int) {
                       thread_local Connection http;
                       const std::string file = share + "/sub/a.mp4";
                       switch (t) {
                           case 0:
                               (void)http.request("POST", "/system/getDirectoryContent",
                                                  jsonPath("path", share + "/sub"));
                               break;
                           case 1:
                               (void)http.request("POST", "/web/details", jsonPath("paths", file));
                               break;
                           default:
                               (void)http.request("POST", "/media/getMediaInfo",
                                                  jsonPath("path", file));
                               break;
                       }
                   });
                   stop = true;
                   swapper.join();
               }, seconds(5)));
        // Every channel retires after a minute without requests: the memory comes back then.
        report("2,000 channels", measure(server, [&] {
                   forDuration(4, seconds(20), [&](int t, int i) {
                       thread_local Connection http;
                       const int n = (i * 4 + t) % 2000;
                       (void)http.request("POST", "/media/getMediaInfo",
                                          jsonPath("path", share + "/links/" +
                                                               std::to_string(n) + ".mp4"));
                   });
               }, seconds(80)));
        report("2,000 x 1 MiB bodies", measure(server, [&] {
                   (void)unfinishedBodies(2000,
                                          "POST /web/details HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Content-Length: 1048000\r\n\r\n",
                                          1000 * 1000, seconds(5));
               }, seconds(10)));
        report("2,000 x 250 KB bodies", measure(server, [&] {
                   (void)unfinishedBodies(2000,
                                          "POST /web/details HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Content-Length: 260000\r\n\r\n",
                                          250 * 1000, seconds(5));
               }, seconds(10)));
        const std::string forged = "\n2030-01-01 00:00:00,000 ERROR [default] forged";
        report("log flood", measure(server, [&] {
                   std::string refused = "/etc/";
                   while (refused.size() < 4096) {
                       refused += "./";
                   }
                   refused += "passwd";
                   forDuration(4, seconds(30), [&](int t, int i) {
                       thread_local Connection http;
                       if ((t + i) % 2 == 0) {
                           (void)http.request("POST", "/media/getMediaInfo",
                                              jsonPath("path", refused));
                       } else {
                           (void)http.request("POST", "/web/details",
                                              "x" + forged + std::string(10000, 'b'));
                       }
                   });
               }, seconds(2)));
    }
    {
        // The common limit of 1,024 descriptors, which the server cannot raise here, and 1,100
        // idle connections.
        Server server(app, scratch, share, 1024);
        report("1,100 idle at 1,024 fds", measure(server, [&] {
                   std::vector<int> idle;
                   for (int i = 0; i < 1100; ++i) {
                       const int fd = connectServer();
                       if (fd >= 0) {
                           idle.push_back(fd);
                       }
                   }
                   std::this_thread::sleep_for(seconds(10));
                   for (const int fd : idle) {
                       close(fd);
                   }
               }, seconds(5)));
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
