#pragma once
// Keeps the display awake through the desktop's org.freedesktop.ScreenSaver service on the
// session bus: Inhibit(application name, reason) returns a 32-bit cookie, UnInhibit(cookie)
// ends it. The desktop drops an inhibition when its caller disconnects, so the bus connection
// stays open for the object's lifetime. One thread at a time; calls block for at most a few
// seconds while the service answers.

#include <cstdint>
#include <memory>
#include <string>

struct DBusConnection;
struct DBusMessage;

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
    using Reply = std::unique_ptr<DBusMessage, void (*)(DBusMessage*)>;

    // Sends `call` (null: it could not be built) and waits for the reply; null on failure,
    // with lastError() naming `what`.
    [[nodiscard]] Reply send(DBusMessage* call, const std::string& what);
    [[nodiscard]] DBusConnection* connection();
    void disconnect();

    std::string mApplicationName;
    std::string mBusAddress;
    DBusConnection* mConnection = nullptr;  // private connection, owned
    std::string mLastError;
};

}  // namespace zovapp
