// The display-awake assertion over D-Bus, with libdbus-1.
#include "app/ZovMediaServerApp/ScreenSaverInhibitor.h"

#include <dbus/dbus.h>

#include <memory>
#include <utility>

namespace zovapp {
namespace {

const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kObjectPath = "/org/freedesktop/ScreenSaver";
const char* const kInterface = "org.freedesktop.ScreenSaver";
constexpr int kCallTimeoutMs = 5000;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError that frees itself.
class BusError {
public:
    BusError() { dbus_error_init(&mError); }
    ~BusError() { dbus_error_free(&mError); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    DBusError* get() { return &mError; }
    bool isSet() const { return dbus_error_is_set(&mError); }
    std::string text() const { return std::string(mError.name) + ": " + mError.message; }

private:
    DBusError mError;
};

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(std::string applicationName, std::string busAddress)
    : mApplicationName(std::move(applicationName)), mBusAddress(std::move(busAddress)) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    disconnect();
}

void ScreenSaverInhibitor::disconnect() {
    if (mConnection != nullptr) {
        dbus_connection_close(mConnection);
        dbus_connection_unref(mConnection);
        mConnection = nullptr;
    }
}

DBusConnection* ScreenSaverInhibitor::connection() {
    if (mConnection != nullptr && dbus_connection_get_is_connected(mConnection)) {
        return mConnection;
    }
    disconnect();
    BusError error;
    DBusConnection* connection = nullptr;
    if (mBusAddress.empty()) {
        connection = dbus_bus_get_private(DBUS_BUS_SESSION, error.get());
    } else {
        connection = dbus_connection_open_private(mBusAddress.c_str(), error.get());
        if (connection != nullptr && !dbus_bus_register(connection, error.get())) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    }
    if (connection == nullptr) {
        mLastError = "no session bus: " + (error.isSet() ? error.text() : std::string("unknown"));
        return nullptr;
    }
    // A lost bus must end the assertion, not the server.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    mConnection = connection;
    return mConnection;
}

bool ScreenSaverInhibitor::inhibit(const std::string& reason, uint32_t& cookie) {
    MessagePtr call(dbus_message_new_method_call(kService, kObjectPath, kInterface, "Inhibit"));
    const char* name = mApplicationName.c_str();
    const char* why = reason.c_str();
    if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                          &why, DBUS_TYPE_INVALID)) {
        call.reset();
    }
    Reply reply = send(call.get(), "Inhibit");
    if (!reply) {
        return false;
    }
    BusError error;
    dbus_uint32_t answer = 0;
    if (!dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_UINT32, &answer,
                               DBUS_TYPE_INVALID)) {
        mLastError = "Inhibit answered without a cookie: " + error.text();
        return false;
    }
    cookie = answer;
    return true;
}

bool ScreenSaverInhibitor::uninhibit(uint32_t cookie) {
    MessagePtr call(dbus_message_new_method_call(kService, kObjectPath, kInterface, "UnInhibit"));
    dbus_uint32_t value = cookie;
    if (call &&
        !dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID)) {
        call.reset();
    }
    return send(call.get(), "UnInhibit(" + std::to_string(cookie) + ")") != nullptr;
}

ScreenSaverInhibitor::Reply ScreenSaverInhibitor::send(DBusMessage* call, const std::string& what) {
    Reply reply(nullptr, dbus_message_unref);
    if (call == nullptr) {
        mLastError = what + ": out of memory";
        return reply;
    }
    DBusConnection* bus = connection();
    if (bus == nullptr) {
        return reply;
    }
    BusError error;
    reply.reset(dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, error.get()));
    if (!reply) {
        mLastError = what + " failed: " + error.text();
    }
    return reply;
}

}  // namespace zovapp
