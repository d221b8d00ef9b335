#include "mediaserver/vod/tests/ReliabilitySupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mediaserver/vod/tests/HlsTestSupport.h"

namespace reltest {

std::string MediaFolder::base() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

MediaFolder::MediaFolder() {
    std::string pattern = base() + "/zov-media-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        mPath = pattern;
    }
}

MediaFolder::~MediaFolder() {
    if (!mPath.empty()) {
        // Tests may have made parts unreadable or removed them already.
        (void)std::system(("chmod -R u+rwx '" + mPath + "' 2>/dev/null; rm -rf '" + mPath + "'")
                              .c_str());
    }
}

std::string MediaFolder::add(const std::string& fixtureName, const std::string& name) {
    const std::string target = mPath + "/" + name;
    if (link(hlstest::fixture(fixtureName).c_str(), target.c_str()) != 0) {
        return copy(fixtureName, name);
    }
    return target;
}

std::string MediaFolder::copy(const std::string& fixtureName, const std::string& name) {
    const std::string target = mPath + "/" + name;
    std::ifstream in(hlstest::fixture(fixtureName), std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return target;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

int descriptorsTo(const std::string& prefix) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

bool HttpConnection::open() {
    mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mFd < 0) {
        return false;
    }
    timeval timeout{10, 0};
    setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    const int one = 1;
    setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(mPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close();
        return false;
    }
    mPending.clear();
    return true;
}

void HttpConnection::close() {
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

ZovTest::HttpReply HttpConnection::request(const std::string& method, const std::string& path,
                                           const std::string& body) {
    std::ostringstream text;
    text << method << ' ' << path << " HTTP/1.1\r\nHost: 127.0.0.1:" << mPort << "\r\n";
    if (!body.empty() || method == "POST") {
        text << "Content-Length: " << body.size() << "\r\n";
    }
    text << "\r\n" << body;
    const std::string bytes = text.str();
    ZovTest::HttpReply reply;
    if (mFd < 0 && !open()) {
        return reply;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close();
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    if (!readReply(reply, method == "HEAD")) {
        close();
        return ZovTest::HttpReply();
    }
    if (ZovTest::header(reply, "connection") == "close") {
        close();
    }
    return reply;
}

bool HttpConnection::readReply(ZovTest::HttpReply& reply, bool head) {
    char buffer[65536];
    size_t headEnd;
    while ((headEnd = mPending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(mFd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        mPending.append(buffer, static_cast<size_t>(n));
    }
    reply = ZovTest::parseReply(mPending.substr(0, headEnd + 4));
    mPending.erase(0, headEnd + 4);
    const std::string length = ZovTest::header(reply, "content-length");
    if (length.empty()) {
        return false;  // every reply of this server announces its length
    }
    // A reply to HEAD announces the length of the body it leaves out.
    const size_t size = head ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    while (mPending.size() < size) {
        const ssize_t n = recv(mFd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        mPending.append(buffer, static_cast<size_t>(n));
    }
    reply.body = mPending.substr(0, size);
    mPending.erase(0, size);
    return reply.ok;
}

std::string pathBody(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return "{\"path\":\"" + escaped + "\"}";
}

}  // namespace reltest
