#pragma once
// Keeps the display awake through the desktop's org.freedesktop.ScreenSaver service on the
// session bus: Inhibit(application name, reason) returns a 32-bit cookie, UnInhibit(cookie)
// ends it. The desktop drops an inhibition when its caller disconnects, so the bus connection
// stays open for the object's lifetime. One thread at a time; calls block for at most a few
// seconds while the service answers.

#include <cstdint>
#include <string>

struct DBusConnection;

namespace zovapp {

class ScreenSaverInhibitor {
public:
    // `busAddress` empty: the session bus of the environment.
    explicit ScreenSaverInhibitor(std::string applicationName, std::string busAddress = {});
    ~ScreenSaverInhibitor();

    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // False when there is no bus, no such service, or the call fails; see lastError().
    [[nodiscard]] bool inhibit(const std::string& reason, uint32_t& cookie);
    [[nodiscard]] bool uninhibit(uint32_t cookie);

    const std::string& lastError() const { return mLastError; }

private:
    [[nodiscard]] DBusConnection* connection();
    void disconnect();

    std::string mApplicationName;
    std::string mBusAddress;
    DBusConnection* mConnection = nullptr;  // private connection, owned
    std::string mLastError;
};

}  // namespace zovapp
