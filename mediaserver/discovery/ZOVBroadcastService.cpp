#include "mediaserver/discovery/ZOVBroadcastService.h"

#include <arpa/inet.h>
#include <easylogging++.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <cstring>
#include <memory>
#include <string>

#include "core/http/event_threads.h"
#include "core/http/log_text.h"

namespace {

// The platform this build runs on, as discovery clients know it.
const char gSystemName[] = "linux";
const char gTerminator[] = "terminator";
constexpr size_t kTerminatorSize = sizeof(gTerminator) - 1;
constexpr size_t kMaxDatagram = 99;

sockaddr_in anyAddress(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return address;
}

struct EventDeleter {
    void operator()(event* ev) const { event_free(ev); }
};
struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};

}  // namespace

ZovBroadcastService::ZovBroadcastService(unsigned short port) : mBroadcastPort(port) {
    // stop() ends the loop from another thread.
    Network::UseEventThreads();
}

ZovBroadcastService::~ZovBroadcastService() {
    stop();
}

bool ZovBroadcastService::start() {
    {
        std::lock_guard<std::mutex> lock(mLoopMutex);
        mStopRequested = false;
        mBindResult = kBindPending;
    }
    return mThreads.start(1, 0, "");
}

int ZovBroadcastService::waitForBind() {
    std::unique_lock<std::mutex> lock(mLoopMutex);
    if (!mBindDone.wait_for(lock, std::chrono::seconds(5),
                            [this] { return mBindResult != kBindPending; })) {
        return ETIMEDOUT;
    }
    return mBindResult;
}

void ZovBroadcastService::reportBind(int result) {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    if (mBindResult == kBindPending) {
        mBindResult = result;
        mBindDone.notify_all();
    }
}

int ZovBroadcastService::onThreadProc(int index) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reportBind(errno);
        return index;
    }
    mSocket = fd;
    const sockaddr_in address = anyAddress(mBroadcastPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        reportBind(errno);
        return index;  // port taken: discovery stays silent
    }
    std::unique_ptr<event_base, EventBaseDeleter> base(event_base_new());
    if (!base) {
        reportBind(ENOMEM);
        return index;
    }
    std::unique_ptr<event, EventDeleter> readable(event_new(
        base.get(), fd, EV_READ | EV_PERSIST, &ZovBroadcastService::onEventCallback, this));
    if (!readable || event_add(readable.get(), nullptr) != 0) {
        reportBind(ENOMEM);
        return index;
    }
    reportBind(0);
    {
        std::lock_guard<std::mutex> lock(mLoopMutex);
        if (mStopRequested) {
            return index;
        }
        mEventBase = base.get();
    }
    event_base_dispatch(base.get());
    {
        std::lock_guard<std::mutex> lock(mLoopMutex);
        mEventBase = nullptr;
    }
    return index;
}

void ZovBroadcastService::onEventCallback(evutil_socket_t socket, short /*events*/,
                                          void* responder) {
    auto* self = static_cast<ZovBroadcastService*>(responder);
    char received[kMaxDatagram + 1];
    sockaddr_in sender{};
    socklen_t senderSize = sizeof(sender);
    const ssize_t size = recvfrom(socket, received, kMaxDatagram, 0,
                                  reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (size < 0) {
        return;
    }
    received[size] = '\0';
    char senderText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender.sin_addr, senderText, sizeof(senderText));
    // Into the log, with the datagram's bytes escaped: a client may send anything.
    LOG(DEBUG) << "from " << senderText << ":UDP" << static_cast<unsigned>(ntohs(sender.sin_port))
               << " : " << Network::LogText(std::string(received, static_cast<size_t>(size)));

    // Only this machine may end the loop: a terminator from another host on the network
    // is answered like any datagram, so nobody on the LAN can switch discovery off.
    const bool local = (ntohl(sender.sin_addr.s_addr) >> 24) == 127;
    if (local && static_cast<size_t>(size) >= kTerminatorSize &&
        std::memcmp(received, gTerminator, kTerminatorSize) == 0) {
        event_base_loopbreak(self->mEventBase);  // takes effect when this callback returns
    }

    rapidjson::StringBuffer reply;
    rapidjson::Writer<rapidjson::StringBuffer> writer(reply);
    const std::string port = std::to_string(self->mListeningPort);
    writer.StartObject();
    writer.Key("port");
    writer.String(port.c_str(), static_cast<rapidjson::SizeType>(port.size()));
    writer.Key("system");
    writer.String(gSystemName);
    writer.EndObject();
    // A reply that cannot be sent is dropped: the client asks again.
    (void)sendto(socket, reply.GetString(), reply.GetSize(), 0,
                 reinterpret_cast<const sockaddr*>(&sender), senderSize);
}

void ZovBroadcastService::terminateLoop() {
    // Sent to the loopback address, not broadcast: the datagram is meant for this process's
    // own socket (bound to every address), and a broadcast would also stop the responder of
    // every other server on the network that listens on the same port.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(mBroadcastPort);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    const sockaddr_in local = anyAddress(0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0) {
        // Best effort: stop() also breaks the loop directly.
        (void)sendto(fd, gTerminator, kTerminatorSize, 0,
                     reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    }
    close(fd);
}

void ZovBroadcastService::stop() {
    {
        std::lock_guard<std::mutex> lock(mLoopMutex);
        mStopRequested = true;
        if (event_base* base = mEventBase) {
            terminateLoop();
            // Queued as an event, so it holds even when the loop has not begun to run.
            event_base_loopexit(base, nullptr);
        }
    }
    mThreads.stop(1);
    mThreads.wait(1);
    const int fd = mSocket.exchange(-1);
    if (fd != -1) {
        close(fd);
    }
}
