#pragma once
// Helpers for the HTTP and server tests: free loopback ports, a raw HTTP exchange over a
// socket, a curl runner, and process counters (threads, descriptors).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace ZovTest {

// A port that was free on 127.0.0.1 a moment ago (SOCK_STREAM or SOCK_DGRAM).
uint16_t pickFreePort(int socketType);

struct HttpReply {
    std::string statusLine;  // without CR LF
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool ok = false;  // a reply was parsed
};

// Parses "HTTP/1.1 200 ...\r\nName: v\r\n\r\nbody" (the body is everything after the head).
HttpReply parseReply(const std::string& raw);

// A TCP connection to 127.0.0.1:port (close-on-exec): its descriptor, or -1.
int connectLoopback(uint16_t port);

// Sends bytes to 127.0.0.1:port (then half-closes when asked) and reads until the peer
// closes (10 s limit).
std::string rawExchange(uint16_t port, const std::string& bytes, bool halfClose = false);

// Sends bytes to 127.0.0.1:port and reads until the peer closes (10 s limit): every reply
// of pipelined requests. `localPort`, when given, gets the client's own port.
std::string exchangeUntilClosed(uint16_t port, const std::string& bytes,
                                uint16_t* localPort = nullptr);

// Every reply in `raw`, in order (each body as long as its Content-Length says).
std::vector<HttpReply> parseReplies(const std::string& raw);

// The log file the library writes in the working folder ("myeasylog.log"), which earlier
// runs and other test programs share: its current end, and the lines written since `from`
// that contain `needle`.
std::streamoff logEnd();
std::vector<std::string> logLinesSince(std::streamoff from, const std::string& needle);

struct CurlResult {
    int exitCode = -1;
    HttpReply reply;
};

// Runs curl -s -i with the arguments and parses what it prints. A body, when given, is
// sent with --data-binary from a temporary file.
CurlResult curl(const std::vector<std::string>& args, const std::string* body = nullptr);

std::string url(uint16_t port, const std::string& path);

int countThreads();
int countOpenFiles();

// Header value or "" (name in lower case).
std::string header(const HttpReply& reply, const std::string& name);

}  // namespace ZovTest
