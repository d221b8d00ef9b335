#include "mediaserver/system/ZOVMachineInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <algorithm>
#include <cstring>

namespace {

// Asked by name first, in this order, whatever their state.
const char* const gNamedInterfaces[] = {"eth0", "wlan0", "en0"};

std::string dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr ? std::string(text)
                                                                       : std::string();
}

// The interface's address through SIOCGIFADDR; "" when it has none.
std::string addressOfInterface(const char* name) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string();
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;
    const int result = ioctl(fd, SIOCGIFADDR, &request);
    close(fd);
    if (result != 0) {
        return std::string();
    }
    sockaddr_in address{};
    std::memcpy(&address, &request.ifr_addr, sizeof(address));
    return dotted(address.sin_addr);
}

void writeString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key,
                 const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

ZOVMachineInfo::ZOVMachineInfo(unsigned short listeningPort) : mListeningPort(listeningPort) {}

void ZOVMachineInfo::setAppVersion(const std::string& version) {
    mAppVersion = version;
}

ZOVUTSName ZOVMachineInfo::getUTSName() const {
    utsname names{};
    if (uname(&names) != 0) {
        return ZOVUTSName();
    }
    return ZOVUTSName{names.sysname, names.nodename, names.release, names.version, names.machine};
}

std::vector<std::string> ZOVMachineInfo::getIpAddress() const {
    std::vector<std::string> addresses;
    std::vector<std::string> asked(std::begin(gNamedInterfaces), std::end(gNamedInterfaces));
    for (const char* name : gNamedInterfaces) {
        const std::string address = addressOfInterface(name);
        if (!address.empty()) {
            addresses.push_back(address);
        }
    }
    // Linux names most interfaces otherwise (enp3s0, wlp2s0): the rest come from the
    // system's list; an interface with several addresses reports its first.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0 ||
            std::find(asked.begin(), asked.end(), entry->ifa_name) != asked.end()) {
            continue;
        }
        asked.push_back(entry->ifa_name);
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof(address));
        addresses.push_back(dotted(address.sin_addr));
    }
    freeifaddrs(list);
    return addresses;
}

DataBuffer ZOVMachineInfo::getMachineInfoinJSON() const {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writeString(writer, "appVersion", mAppVersion);

    const ZOVUTSName uts = getUTSName();
    writer.Key("uts");
    writer.StartArray();
    writer.StartObject();
    writeString(writer, "sysname", uts.sysname);
    writeString(writer, "nodename", uts.nodename);
    writeString(writer, "release", uts.release);
    writeString(writer, "version", uts.version);
    writeString(writer, "machine", uts.machine);
    writer.EndObject();
    writer.EndArray();

    writer.Key("listeningPort");
    writer.Uint(mListeningPort);

    std::vector<std::string> addresses = getIpAddress();
    if (addresses.empty()) {
        addresses.push_back("localhost");
    }
    writer.Key("ip");
    writer.StartArray();
    for (size_t i = 0; i < addresses.size(); ++i) {
        writer.StartObject();
        writeString(writer, std::to_string(i).c_str(), addresses[i]);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return DataBuffer(text.GetString(), static_cast<int>(text.GetSize()));
}
