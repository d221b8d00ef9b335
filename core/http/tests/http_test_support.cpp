#include "core/http/tests/http_test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace ZovTest {

namespace {

// A server thread writing to a connection the client closed must not kill the test; the
// host program ignores SIGPIPE in the same way.
[[maybe_unused]] const bool gIgnoreSigpipe = (signal(SIGPIPE, SIG_IGN), true);

sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int countEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The bytes a reply takes once its head has arrived: the head and as many body bytes as its
// Content-Length announces; SIZE_MAX when it states no length (some replies to CONNECT leave
// the connection open), 0 while the head is incomplete.
size_t replySize(const std::string& received) {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return 0;
    }
    const HttpReply head = parseReply(received.substr(0, headEnd + 4));
    auto it = head.headers.find("content-length");
    if (it == head.headers.end()) {
        return SIZE_MAX;
    }
    return headEnd + 4 + static_cast<size_t>(std::atoll(it->second.c_str()));
}

}  // namespace

uint16_t pickFreePort(int socketType) {
    const int fd = socket(AF_INET, socketType, 0);
    sockaddr_in addr = loopback(0);
    socklen_t length = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    const size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return reply;
    }
    const std::string head = raw.substr(0, headEnd);
    reply.body = raw.substr(headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    reply.statusLine = head.substr(0, lineEnd);
    if (reply.statusLine.size() >= 12) {
        reply.status = std::atoi(reply.statusLine.c_str() + 9);
    }
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ') {
                ++valueStart;
            }
            reply.headers.emplace(lower(line.substr(0, colon)), line.substr(valueStart));
        }
    }
    reply.ok = true;
    return reply;
}

int connectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string rawExchange(uint16_t port, const std::string& bytes, bool halfClose) {
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return std::string();
    }
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    std::string received;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    if (halfClose) {
        shutdown(fd, SHUT_WR);
    }
    char buffer[65536];
    size_t expected = 0;  // known once the head has arrived
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(n));
        if (expected == 0) {
            expected = replySize(received);
            if (expected == SIZE_MAX) {
                // A head without a length: the body ends when the sender pauses.
                timeval pause{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &pause, sizeof(pause));
            }
        }
        if (expected != 0 && received.size() >= expected) {
            break;
        }
    }
    close(fd);
    return received;
}

std::string exchangeUntilClosed(uint16_t port, const std::string& bytes, uint16_t* localPort) {
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return std::string();
    }
    if (localPort != nullptr) {
        sockaddr_in self{};
        socklen_t length = sizeof(self);
        *localPort = getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0
                         ? ntohs(self.sin_port)
                         : 0;
    }
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string received;
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return received;
}

std::vector<HttpReply> parseReplies(const std::string& raw) {
    std::vector<HttpReply> replies;
    std::string rest = raw;
    while (!rest.empty()) {
        const size_t size = replySize(rest);
        if (size == 0) {
            break;
        }
        replies.push_back(parseReply(rest.substr(0, std::min(size, rest.size()))));
        rest.erase(0, std::min(size, rest.size()));
    }
    return replies;
}

std::streamoff logEnd() {
    std::ifstream log("myeasylog.log", std::ios::ate);
    return log ? static_cast<std::streamoff>(log.tellg()) : 0;
}

std::vector<std::string> logLinesSince(std::streamoff from, const std::string& needle) {
    std::ifstream log("myeasylog.log");
    log.seekg(from);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.find(needle) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

CurlResult curl(const std::vector<std::string>& args, const std::string* body) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20"};
    std::string bodyFile;
    if (body != nullptr) {
        char name[] = "/tmp/zov-curl-body-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            bodyFile = name;
            std::ofstream(bodyFile, std::ios::binary) << *body;
            argv.push_back("--data-binary");
            argv.push_back("@" + bodyFile);
        }
    }
    argv.insert(argv.end(), args.begin(), args.end());

    CurlResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return result;
    }
    // Built before fork: the child of a threaded process must not allocate.
    std::vector<char*> cargs;
    for (auto& arg : argv) {
        cargs.push_back(arg.data());
    }
    cargs.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp("curl", cargs.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    if (!bodyFile.empty()) {
        std::remove(bodyFile.c_str());
    }
    result.reply = parseReply(output);
    return result;
}

std::string url(uint16_t port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

int countThreads() {
    return countEntries("/proc/self/task");
}
int countOpenFiles() {
    return countEntries("/proc/self/fd");
}

std::string header(const HttpReply& reply, const std::string& name) {
    auto it = reply.headers.find(name);
    return it != reply.headers.end() ? it->second : std::string();
}

}  // namespace ZovTest
