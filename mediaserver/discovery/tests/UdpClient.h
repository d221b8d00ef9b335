#pragma once
// A UDP client for the discovery tests: send one datagram to 127.0.0.1, wait for one reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace ZovTest {

class UdpClient {
public:
    UdpClient() : mFd(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~UdpClient() { close(mFd); }
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    // The reply, or nothing within timeoutMs.
    std::optional<std::string> ask(uint16_t port, const std::string& datagram,
                                   int timeoutMs = 2000) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sendto(mFd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
                   sizeof(target)) < 0) {
            return std::nullopt;
        }
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char buffer[1024];
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t n =
            recvfrom(mFd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0 || ntohs(from.sin_port) != port) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<size_t>(n));
    }

    // Asks until a reply comes (a responder binds its port shortly after it starts).
    std::optional<std::string> askUntilAnswered(uint16_t port, const std::string& datagram) {
        std::optional<std::string> reply;
        for (int i = 0; i < 100 && !reply; ++i) {
            reply = ask(port, datagram, 50);
        }
        return reply;
    }

    uint16_t localPort() const {
        sockaddr_in self{};
        socklen_t size = sizeof(self);
        getsockname(mFd, reinterpret_cast<sockaddr*>(&self), &size);
        return ntohs(self.sin_port);
    }

private:
    int mFd;
};

}  // namespace ZovTest
