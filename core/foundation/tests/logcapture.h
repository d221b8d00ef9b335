#pragma once
// testsupport::LogCapture: the messages the logging library writes while one exists, for tests
// that check what a failure says. Header-only; one at a time.

#include <easylogging++.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Collects the messages logged while it exists.
class LogCapture {
public:
    class Sink : public el::LogDispatchCallback {
    protected:
        void handle(const el::LogDispatchData* data) override {
            std::lock_guard<std::mutex> lock(mutex());
            lines().push_back(data->logMessage()->message());
        }
    };
    LogCapture() {
        lines().clear();
        el::Helpers::installLogDispatchCallback<Sink>("zov-test-capture");
    }
    ~LogCapture() { el::Helpers::uninstallLogDispatchCallback<Sink>("zov-test-capture"); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) const { return count(text) != 0; }
    // The number of captured lines that hold text.
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex());
        size_t n = 0;
        for (const auto& line : lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static std::mutex& mutex() {
        static std::mutex lock;
        return lock;
    }
};

}  // namespace testsupport
