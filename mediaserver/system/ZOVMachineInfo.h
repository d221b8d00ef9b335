#pragma once
// The description of the machine and the server that getSystemInfo answers: version,
// operating-system names, HTTP port and IPv4 addresses. A short-lived value object; any
// thread may use its own instance.

#include <string>
#include <vector>

#include "core/foundation/databuffer.h"

struct ZOVUTSName {
    std::string sysname;
    std::string nodename;
    std::string release;
    std::string version;
    std::string machine;
};

class ZOVMachineInfo {
public:
    explicit ZOVMachineInfo(unsigned short listeningPort);

    void setAppVersion(const std::string& version);
    // Five empty strings when uname fails.
    [[nodiscard]] ZOVUTSName getUTSName() const;
    // eth0, wlan0, en0 first (those that have an address), then every other interface that
    // is up, is not loopback and has an IPv4 address, in the system's order, each once.
    [[nodiscard]] std::vector<std::string> getIpAddress() const;
    // {"appVersion":…,"uts":[{…}],"listeningPort":…,"ip":[{"0":…},…]}, compact.
    [[nodiscard]] DataBuffer getMachineInfoinJSON() const;

private:
    std::string mAppVersion;
    unsigned short mListeningPort;
};
