#pragma once
// The two failures of the HTTP layer. A non-zero code is the HTTP status the server answers
// with instead of 500 (see HttpServer's raw request handler).

#include <stdexcept>
#include <string>

namespace Network {

class HttpRequestException : public std::runtime_error {
public:
    explicit HttpRequestException(const std::string& message)
        : std::runtime_error(message), mCode(0) {}
    HttpRequestException(int code, const std::string& message)
        : std::runtime_error(message), mCode(code) {}
    virtual int GetCode() const { return mCode; }

private:
    int mCode;
};

class HttpServerException : public std::runtime_error {
public:
    explicit HttpServerException(const std::string& message)
        : std::runtime_error(message), mCode(0) {}
    HttpServerException(int code, const std::string& message)
        : std::runtime_error(message), mCode(code) {}
    virtual int GetCode() const { return mCode; }

private:
    int mCode;
};

}  // namespace Network
