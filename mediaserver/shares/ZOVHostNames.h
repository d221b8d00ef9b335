#pragma once
// The names by which devices of the local network reach this machine, for the server's Host
// check: its host name alone, with ".local" (multicast DNS) and with its domain. Any thread.

#include <string>
#include <vector>

class ZOVHostNames {
public:
    // From the system: the host name, the names /etc/hosts gives it (its domain, as
    // `hostname --domain` reads it) and the "domain" and "search" lines of /etc/resolv.conf
    // (the domain a router's DHCP hands out). Reads local files only; asks no name server.
    [[nodiscard]] static std::vector<std::string> thisMachine();

    // The same from the texts: `hostName` as gethostname gives it, the contents of
    // /etc/hosts and of /etc/resolv.conf. Lower case, each name once, the short name first;
    // none when `hostName` is empty.
    [[nodiscard]] static std::vector<std::string> namesFor(const std::string& hostName,
                                                           const std::string& hostsText,
                                                           const std::string& resolverText);
};
