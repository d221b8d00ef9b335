#pragma once
// The two failures of the HTTP layer. A non-zero code is the HTTP status the server answers
// with instead of 500 (see HttpServer's raw request handler).

#include <stdexcept>
#include <string>

namespace Network {

// A message and an integer code, 0 unless given.
class CodedException : public std::runtime_error {
public:
    explicit CodedException(const std::string& message) : std::runtime_error(message), mCode(0) {}
    CodedException(int code, const std::string& message)
        : std::runtime_error(message), mCode(code) {}
    virtual int GetCode() const { return mCode; }

private:
    int mCode;
};

// Thrown by the request object and by services.
class HttpRequestException : public CodedException {
public:
    using CodedException::CodedException;
};

// Thrown by the server while it starts.
class HttpServerException : public CodedException {
public:
    using CodedException::CodedException;
};

// The listening socket could not be bound; carries the system's reason (an errno value).
class HttpBindException : public HttpServerException {
public:
    HttpBindException(const std::string& message, int systemError)
        : HttpServerException(message), mSystemError(systemError) {}
    int GetSystemError() const { return mSystemError; }

private:
    int mSystemError;
};

}  // namespace Network
