// The Host check of the running server: getSystemInfo and getDirectoryContent answer the
// names a device of the network reaches this machine by, and refuse every other with 403, a
// line naming the refused host and one log line per connection. Also the machine's names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/shares/ZOVHostNames.h"
#include "mediaserver/system/ZOVMachineInfo.h"

namespace {

class HostCheck : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setAllowedHosts({"Media.Example"});
        server.setSharedFolders(ZovTest::sharing({"/tmp"}));
    }
};

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// An address of this machine on its network when it has one, else one such an address could be.
std::string lanAddress() {
    for (const std::string& address : ZOVMachineInfo(0).getIpAddress()) {
        if (address != "localhost" && address.rfind("127.", 0) != 0) {
            return address;
        }
    }
    return "192.168.1.20";
}

TEST_F(HostCheck, AnswersItsAddressesAndNamesRefusesOthers) {
    const std::string port = ":" + std::to_string(mHttpPort);
    const std::string shortName = hostName().substr(0, hostName().find('.'));
    ASSERT_FALSE(shortName.empty());
    const std::string listing = "{\"path\":\"\"}";
    const struct {
        std::string hostLines;  // the request's Host header lines, "" for none (HTTP/1.0)
        std::string refused;    // what the refusal names; "": answered
    } cases[] = {
        {"Host: 127.0.0.1" + port + "\r\n", ""},
        {"Host: [::1]" + port + "\r\n", ""},
        {"Host: " + lanAddress() + port + "\r\n", ""},
        {"Host: " + lanAddress() + "\r\n", ""},
        {"Host: localhost" + port + "\r\n", ""},
        {"Host: " + shortName + "\r\n", ""},
        {"Host: " + shortName + ".local" + port + "\r\n", ""},
        {"Host: media.example" + port + "\r\n", ""},
        {"", ""},
        {"Host: evil.example\r\n", "evil.example"},
        {"Host: evil.example" + port + "\r\n", "evil.example"},
        {"Host: 127.0.0.1.evil.example\r\n", "127.0.0.1.evil.example"},
        {"Host: localhost.evil.example" + port + "\r\n", "localhost.evil.example"},
        {"Host: " + shortName + ".evil.example\r\n", "evil.example"},
        {"Host:\r\n", "an empty Host"},
        {"Host: 127.0.0.1 " + port + "\r\n", "the Host \"127.0.0.1 " + port + "\""},
        {"Host: evil example\r\n", "the Host \"evil example\""},
        {"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", "one Host header"},
    };
    for (const auto& c : cases) {
        const std::string version = c.hostLines.empty() ? "HTTP/1.0" : "HTTP/1.1";
        const std::string keepAlive = c.hostLines.empty() ? "Connection: keep-alive\r\n" : "";
        // Both operations on one connection: one log line for the connection.
        const std::string requests =
            "GET /system/getSystemInfo " + version + "\r\n" + c.hostLines + keepAlive + "\r\n" +
            "POST /system/getDirectoryContent " + version + "\r\n" + c.hostLines +
            "Connection: close\r\nContent-Length: " + std::to_string(listing.size()) + "\r\n\r\n" +
            listing;
        const std::streamoff from = ZovTest::logEnd();
        uint16_t client = 0;
        const auto replies =
            ZovTest::parseReplies(ZovTest::exchangeUntilClosed(mHttpPort, requests, &client));
        const std::string what = c.hostLines.empty() ? "(no Host)" : c.hostLines;
        ASSERT_EQ(replies.size(), 2u) << what;
        for (const ZovTest::HttpReply& reply : replies) {
            EXPECT_EQ(ZovTest::header(reply, "server"), "quorlix") << what;
            if (c.refused.empty()) {
                EXPECT_EQ(reply.status, 200) << what;
                EXPECT_EQ(reply.body.substr(0, 1), "{") << what;
                continue;
            }
            EXPECT_EQ(reply.status, 403) << what;
            EXPECT_EQ(ZovTest::header(reply, "content-type"), "text/plain; charset=utf-8");
            EXPECT_NE(reply.body.find(c.refused), std::string::npos) << what << reply.body;
            EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << what << reply.body;
        }
        const auto lines = ZovTest::logLinesSince(
            from, "Refused a request from 127.0.0.1:" + std::to_string(client) + " (403): ");
        EXPECT_EQ(lines.size(), c.refused.empty() ? 0u : 1u) << what;
    }
    // A name is answered with the advice that opens it.
    const auto refused = ZovTest::parseReply(ZovTest::rawExchange(
        mHttpPort, "GET /web/ HTTP/1.1\r\nHost: evil.example" + port + "\r\n\r\n"));
    EXPECT_EQ(refused.body,
              "This server does not answer to evil.example; open it by its address or start it "
              "with --allow-host evil.example\n");
}

// A page of another site may send a POST but must not have it served; the server's own
// page and clients without Origin are served.
TEST_F(HostCheck, PostsFromOtherOriginsAreRefused) {
    const std::string self = "127.0.0.1:" + std::to_string(mHttpPort);
    const std::string body = "{\"path\":\"\"}";
    const struct {
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {{"Host: " + self}, 200},
        {{"Host: " + self, "Origin: http://" + self}, 200},
        {{"Host: localhost:" + std::to_string(mHttpPort),
          "Origin: http://localhost:" + std::to_string(mHttpPort)},
         200},
        {{"Host: " + self, "Origin: http://127.0.0.1:1"}, 403},
        {{"Host: " + self, "Origin: http://evil.example"}, 403},
        {{"Host: " + self, "Origin: null"}, 403},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& header : c.headers) {
            args.insert(args.end(), {"-H", header});
        }
        args.push_back(at("/system/getDirectoryContent"));
        const auto result = ZovTest::curl(args, &body);
        EXPECT_EQ(result.reply.status, c.status) << c.headers.back();
    }
}

TEST(HostNames, FromTheHostNameHostsAndResolverFiles) {
    const struct {
        const char* hostName;
        const char* hosts;
        const char* resolver;
        std::vector<std::string> names;
    } cases[] = {
        {"", "", "", {}},
        {"Box", "", "", {"box", "box.local"}},
        {"box.example.org", "", "", {"box", "box.local", "box.example.org"}},
        {"box",
         "127.0.0.1 localhost\n127.0.1.1\tbox.example.org box # the installer's line\n"
         "10.0.0.2 other.example.org other\n",
         "nameserver 10.0.0.1\nsearch lan home.arpa\n# domain commented.example\n",
         {"box", "box.local", "box.example.org", "box.lan", "box.home.arpa"}},
        {"box",
         "10.0.0.2 boxer.example.org boxer\n",
         "domain fritz.box.\n",
         {"box", "box.local", "box.fritz.box"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZOVHostNames::namesFor(c.hostName, c.hosts, c.resolver), c.names) << c.hostName;
    }
}

}  // namespace
