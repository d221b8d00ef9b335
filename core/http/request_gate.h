#pragma once
// RequestGate: which requests the HTTP server hands to its callback, judged from the request
// head before any service sees it.
//
// A server that answers whatever Host header it is sent can be reached by any web page its
// user opens: the page's site points one of its own names at the server's address (DNS
// rebinding), and the browser then treats the server as that site and lets the page read
// its answers. And a page of another site can always send a POST (a form, or fetch in
// "no-cors" mode): it cannot read the answer, but the request takes effect. So the gate
// - admits a Host that is an IPv4 address, an IPv6 address in brackets (either with or
//   without a port), "localhost", or one of the names it was given (without regard to case,
//   with or without one trailing dot); a request without Host (HTTP/1.0) passes; an empty,
//   malformed or repeated Host is refused. A request whose target is in absolute form
//   ("POST http://host/path") names its host there, and a server takes that host instead of
//   the Host header (RFC 9112, 3.2.2): it is judged as the Host would be, and the Host
//   header is not looked at;
// - refuses a POST whose Origin header is present and does not name the same host and port
//   as its Host header.
// A default-constructed gate admits everything. The gate does not change once the server
// has it, so every service thread may use it at once.

#include <string>
#include <utility>
#include <vector>

namespace Network {

class RequestGate {
public:
    // What the gate looks at: every value of the Host and Origin headers, in order.
    struct Head {
        bool post = false;
        std::vector<std::string> hosts;
        std::vector<std::string> origins;
        bool absoluteForm = false;  // the target named a host: targetHost
        std::string targetHost;
    };

    struct Verdict {
        bool admitted = true;
        std::string body;    // refused: one line for the client, naming what was refused
        std::string reason;  // refused: one line for the log
    };

    using Header = std::pair<std::string, std::string>;

    // Admits every request.
    RequestGate() = default;
    // Screens Host and Origin; `names` are the host names (without port) this server answers
    // to besides addresses and "localhost".
    explicit RequestGate(const std::vector<std::string>& names);

    [[nodiscard]] bool Screens() const { return mScreens; }
    [[nodiscard]] Verdict Check(const Head& head) const;

    // A header every refusal carries besides its Content-Type (the server's own, for example).
    void AddRefusalHeader(const std::string& name, const std::string& value);
    [[nodiscard]] const std::vector<Header>& RefusalHeaders() const { return mRefusalHeaders; }

    // "host", "host:port", "[v6]" or "[v6]:port" split into its host (brackets kept) and
    // port ("" when none). False when it is none of these: empty, a character outside
    // letters, digits, "-", "." and "_", an IPv6 address without brackets, a port that is
    // not 1 to 5 digits up to 65535.
    [[nodiscard]] static bool SplitAuthority(const std::string& authority, std::string& host,
                                             std::string& port);

private:
    [[nodiscard]] bool AdmitsHost(const std::string& host) const;
    [[nodiscard]] Verdict CheckHost(const std::vector<std::string>& hosts) const;

    bool mScreens = false;
    std::vector<std::string> mNames;  // lower case, without a trailing dot
    std::vector<Header> mRefusalHeaders;
};

}  // namespace Network
