#pragma once
// Helpers of the load, fault and many-channel tests: a temporary folder of media files made
// from the fixtures, process figures (resident memory, descriptors open under a folder), and
// a keep-alive HTTP/1.1 client connection. Each object belongs to the thread that made it.

#include <cstdint>
#include <string>

#include "core/http/tests/http_test_support.h"

namespace reltest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class MediaFolder {
public:
    // Where every MediaFolder is made ($TMPDIR, else /tmp): the folder a server shares.
    static std::string base();

    MediaFolder();
    ~MediaFolder();
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;

    const std::string& path() const { return mPath; }
    // A hard link (a copy where linking fails) of the named fixture; returns its path.
    std::string add(const std::string& fixtureName, const std::string& name);
    // A copy of the named fixture that the test may change; returns its path.
    std::string copy(const std::string& fixtureName, const std::string& name);

private:
    std::string mPath;
};

// VmRSS of this process in KiB.
long residentKiB();
// Descriptors of this process whose target (as /proc/self/fd shows it) starts with prefix:
// a folder and "/" for its files, "socket:" for sockets.
int descriptorsTo(const std::string& prefix);
inline int descriptorsUnder(const std::string& folder) { return descriptorsTo(folder + "/"); }

// One keep-alive connection to 127.0.0.1:port, reopened when the server closed it.
class HttpConnection {
public:
    explicit HttpConnection(uint16_t port) : mPort(port) {}
    ~HttpConnection() { close(); }
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // One request and its whole reply (for HEAD its headers); status 0 when no complete reply
    // came (10 s limit).
    ZovTest::HttpReply request(const std::string& method, const std::string& path,
                               const std::string& body = std::string());
    void close();

private:
    bool open();
    bool readReply(ZovTest::HttpReply& reply, bool head);

    uint16_t mPort;
    int mFd = -1;
    std::string mPending;  // bytes received past the last reply
};

// {"path":"<path>"} with the path's quotation marks and backslashes escaped.
std::string pathBody(const std::string& path);

}  // namespace reltest
