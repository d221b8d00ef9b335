#include "core/http/request_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "core/http/log_text.h"

namespace Network {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lower case, without one trailing dot ("Media.Example." and "media.example" are one name).
std::string NameKey(const std::string& name) {
    std::string key = Lower(name);
    if (key.size() > 1 && key.back() == '.') {
        key.pop_back();
    }
    return key;
}

bool IsNameCharacter(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

bool ParsePort(const std::string& text, unsigned& port) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    port = static_cast<unsigned>(std::stoul(text));
    return port <= 65535;
}

RequestGate::Verdict Refused(std::string body, std::string reason) {
    RequestGate::Verdict verdict;
    verdict.admitted = false;
    verdict.body = std::move(body);
    verdict.reason = std::move(reason);
    return verdict;
}

// True when `origin` ("http://host[:port]" or "https://…") names the same host and port as
// the Host value `host`. A Host without a port means the default port of the origin's scheme.
bool SameOrigin(const std::string& origin, const std::string& host) {
    unsigned defaultPort = 0;
    std::string authority;
    for (const auto& scheme : {std::make_pair("http://", 80u), std::make_pair("https://", 443u)}) {
        if (origin.rfind(scheme.first, 0) == 0) {
            defaultPort = scheme.second;
            authority = origin.substr(std::char_traits<char>::length(scheme.first));
        }
    }
    std::string originHost, originPort, hostName, hostPort;
    if (defaultPort == 0 || !RequestGate::SplitAuthority(authority, originHost, originPort) ||
        !RequestGate::SplitAuthority(host, hostName, hostPort)) {
        return false;
    }
    unsigned a = defaultPort;
    unsigned b = defaultPort;
    if ((!originPort.empty() && !ParsePort(originPort, a)) ||
        (!hostPort.empty() && !ParsePort(hostPort, b))) {
        return false;
    }
    return a == b && NameKey(originHost) == NameKey(hostName);
}

}  // namespace

RequestGate::RequestGate(const std::vector<std::string>& names) : mScreens(true) {
    for (const std::string& name : names) {
        if (!name.empty()) {
            mNames.push_back(NameKey(name));
        }
    }
}

void RequestGate::AddRefusalHeader(const std::string& name, const std::string& value) {
    mRefusalHeaders.emplace_back(name, value);
}

bool RequestGate::SplitAuthority(const std::string& authority, std::string& host,
                                 std::string& port) {
    size_t hostEnd = 0;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, authority.substr(1, close - 1).c_str(), &address) != 1) {
            return false;
        }
        hostEnd = close + 1;
    } else {
        hostEnd = authority.find(':');
        if (hostEnd == std::string::npos) {
            hostEnd = authority.size();
        }
        if (hostEnd == 0 || !std::all_of(authority.begin(), authority.begin() + hostEnd,
                                         [](unsigned char c) { return IsNameCharacter(c); })) {
            return false;
        }
    }
    std::string portText;
    if (hostEnd < authority.size()) {
        if (authority[hostEnd] != ':') {
            return false;
        }
        portText = authority.substr(hostEnd + 1);
        unsigned number = 0;
        if (!ParsePort(portText, number)) {
            return false;
        }
    }
    host = authority.substr(0, hostEnd);
    port = portText;
    return true;
}

bool RequestGate::AdmitsHost(const std::string& host) const {
    if (host[0] == '[') {
        return true;  // SplitAuthority admitted only an IPv6 address between the brackets
    }
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return true;
    }
    const std::string key = NameKey(host);
    return key == "localhost" || std::find(mNames.begin(), mNames.end(), key) != mNames.end();
}

RequestGate::Verdict RequestGate::CheckHost(const std::vector<std::string>& hosts) const {
    if (hosts.empty()) {
        return Verdict();
    }
    if (hosts.size() > 1) {
        return Refused("This server answers only requests with one Host header",
                       std::to_string(hosts.size()) + " Host headers");
    }
    const std::string& value = hosts[0];
    if (value.empty()) {
        return Refused("This server does not answer to an empty Host", "an empty Host");
    }
    std::string host, port;
    if (!SplitAuthority(value, host, port)) {
        return Refused("This server does not answer to the Host " + LogText(value),
                       "Host " + LogText(value) + " is not a host name or address");
    }
    if (!AdmitsHost(host)) {
        return Refused("This server does not answer to " + host +
                           "; open it by its address or start it with --allow-host " + host,
                       "Host " + LogText(value) +
                           " names neither an address, this machine, nor an allowed name");
    }
    return Verdict();
}

RequestGate::Verdict RequestGate::Check(const Head& head) const {
    if (!mScreens) {
        return Verdict();
    }
    const std::vector<std::string> hosts =
        head.absoluteForm ? std::vector<std::string>{head.targetHost} : head.hosts;
    Verdict verdict = CheckHost(hosts);
    if (!verdict.admitted || !head.post || head.origins.empty()) {
        return verdict;
    }
    const std::string& origin = head.origins[0];
    const std::string host = hosts.empty() ? std::string() : hosts[0];
    if (head.origins.size() > 1 || !SameOrigin(origin, host)) {
        return Refused("This server takes no requests from pages of other sites (Origin " +
                           LogText(origin) + ")",
                       "POST with Origin " + LogText(origin) + " from another site than Host " +
                           LogText(host));
    }
    return verdict;
}

}  // namespace Network
