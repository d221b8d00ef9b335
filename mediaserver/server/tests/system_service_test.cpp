// The system service through the running server: system information and folder listings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "mediaserver/common/ZOVVersion.h"
#include "mediaserver/server/tests/ServerFixture.h"

namespace {

using ZovTest::curl;
using ZovTest::header;
using ZovTest::MediaServerFixture;

// The listings below are of folders made in /tmp, which the server shares.
class SystemServiceTest : public MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({"/tmp"}));
    }
};

const char kJson[] = "application/json;charset=UTF-8";

// A temporary folder removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/zov-listing-XXXXXX";
        mPath = mkdtemp(name);
    }
    ~TempFolder() { std::system(("rm -rf '" + mPath + "'").c_str()); }
    const std::string& path() const { return mPath; }
    void file(const std::string& name) const { std::ofstream(mPath + "/" + name) << "x"; }
    void folder(const std::string& name) const { mkdir((mPath + "/" + name).c_str(), 0700); }
    void link(const std::string& target, const std::string& name) const {
        EXPECT_EQ(symlink((mPath + "/" + target).c_str(), (mPath + "/" + name).c_str()), 0);
    }

private:
    std::string mPath;
};

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string entry(const std::string& label, const std::string& path, bool last) {
    return "{\"label\":" + jsonString(label) + ",\"path\":" + jsonString(path) +
           ",\"last\":" + (last ? "true" : "false") + "}";
}

std::string pathBody(const std::string& path) {
    return "{\"path\":" + jsonString(path) + "}";
}

// Up, not loopback, IPv4: one address per interface (the oracle for "ip").
std::set<std::string> interfaceAddresses() {
    std::set<std::string> names;
    std::set<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
        if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_INET &&
            (e->ifa_flags & IFF_UP) && !(e->ifa_flags & IFF_LOOPBACK) &&
            names.insert(e->ifa_name).second) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr, text,
                      sizeof(text));
            addresses.insert(text);
        }
    }
    freeifaddrs(list);
    return addresses;
}

// The first IPv4 address the system lists for the interface, or "".
std::string addressOf(const std::string& name) {
    std::string address;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return address;
    }
    for (ifaddrs* e = list; e != nullptr && address.empty(); e = e->ifa_next) {
        if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_INET && name == e->ifa_name) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr, text,
                      sizeof(text));
            address = text;
        }
    }
    freeifaddrs(list);
    return address;
}

TEST_F(SystemServiceTest, SystemInfoByGetPostAndHead) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string prefix =
        std::string("{\"appVersion\":\"") + MEDIASERVER_FULL_VERSION + "\",\"uts\":[{" +
        "\"sysname\":" + jsonString(names.sysname) + ",\"nodename\":" + jsonString(names.nodename) +
        ",\"release\":" + jsonString(names.release) + ",\"version\":" + jsonString(names.version) +
        ",\"machine\":" + jsonString(names.machine) +
        "}],\"listeningPort\":" + std::to_string(mHttpPort) + ",\"ip\":[";
    const std::string body = "ignored";
    const auto byGet = get("/system/getSystemInfo");
    const auto byPost = post("/system/getSystemInfo", body);
    const auto byHead = curl({"-I", at("/system/getSystemInfo")});
    for (const auto* result : {&byGet, &byPost, &byHead}) {
        EXPECT_EQ(result->reply.status, 200);
        EXPECT_EQ(header(result->reply, "content-type"), kJson);
        EXPECT_EQ(header(result->reply, "server"), "quorlix");
    }
    EXPECT_EQ(byHead.reply.body, "");
    EXPECT_EQ(byPost.reply.body, byGet.reply.body);
    const std::string& json = byGet.reply.body;
    ASSERT_EQ(json.substr(0, prefix.size()), prefix);

    rapidjson::Document document;
    document.Parse(json.c_str());
    ASSERT_TRUE(document.IsObject());
    const auto& ip = document["ip"];
    ASSERT_TRUE(ip.IsArray());
    std::set<std::string> reported;
    for (rapidjson::SizeType i = 0; i < ip.Size(); ++i) {
        ASSERT_TRUE(ip[i].IsObject());
        ASSERT_EQ(ip[i].MemberCount(), 1u);
        const auto& member = *ip[i].MemberBegin();
        EXPECT_EQ(std::string(member.name.GetString()), std::to_string(i));
        reported.insert(member.value.GetString());
    }
    const std::string eth0 = addressOf("eth0");
    if (!eth0.empty()) {
        EXPECT_EQ(std::string(ip[0]["0"].GetString()), eth0);  // the named ones come first
    }
    std::set<std::string> expected = interfaceAddresses();
    if (expected.empty()) {
        expected.insert("localhost");
    }
    EXPECT_EQ(reported, expected);
}

// Folders, then the files of the ISO base media family (.mp4, .m4v, .mov, .m4a in any case);
// hidden names, links and other extensions are left out.
TEST_F(SystemServiceTest, CraftedFolderListsFoldersThenMediaFiles) {
    TempFolder dir;
    for (const char* name : {"a.MP4", "b.mp4", ".c.mp4", "d.mov", "mp4", "e.mp4.txt", "f.M4V",
                             "g.m4a", "h.avi", "i.mkv.part", ".j.mov"}) {
        dir.file(name);
    }
    dir.folder("x");
    dir.folder(".git");
    dir.link("b.mp4", "link.mp4");
    dir.link("x", "linkdir");
    const std::string& p = dir.path();
    for (const std::string& asked : {p, p + "/"}) {
        const std::string base = asked + "/";
        const auto result = post("/system/getDirectoryContent", pathBody(asked));
        ASSERT_EQ(result.reply.status, 200);
        EXPECT_EQ(header(result.reply, "content-type"), kJson);
        const std::string& json = result.reply.body;
        const std::string head = "{\"status\":200,\"data\":[" + entry("x", base + "x", false);
        ASSERT_EQ(json.substr(0, head.size()), head) << json;
        // The files follow in the order the folder returns them.
        std::vector<std::pair<size_t, std::string>> files;
        for (const char* name : {"a.MP4", "b.mp4", "d.mov", "mp4", "f.M4V", "g.m4a"}) {
            const size_t at = json.find(entry(name, base + name, true));
            ASSERT_NE(at, std::string::npos) << name << " in " << json;
            files.emplace_back(at, name);
        }
        std::sort(files.begin(), files.end());
        std::string expected = head;
        for (const auto& file : files) {
            expected += "," + entry(file.second, base + file.second, true);
        }
        EXPECT_EQ(json, expected + "]}");
    }
}

TEST_F(SystemServiceTest, RootsMissingFoldersAndOddNames) {
    TempFolder odd;
    odd.file("\xff\xfe.mp4");
    TempFolder quoted;
    quoted.file("q\"\\\n\x01.mp4");
    const struct {
        std::string path;
        std::string body;
    } cases[] = {
        {"", "{\"status\":200,\"data\":[" + entry("/tmp", "/tmp", false) + "]}"},
        {"/nonexistent/zov/folder", ""},
        // Bytes that are not UTF-8: labelled U+FFFD, their path in the form clients send back.
        {odd.path(), "{\"status\":200,\"data\":[{\"label\":\"\xEF\xBF\xBD\xEF\xBF\xBD.mp4\","
                     "\"path\":\"" +
                         odd.path() + "/\\u0000FF\\u0000FE.mp4\",\"last\":true}]}"},
        {quoted.path(),
         "{\"status\":200,\"data\":[{\"label\":\"q\\\"\\\\\\n\\u0001.mp4\","
         "\"path\":\"" +
             quoted.path() +
             "/q\\\"\\\\\\n\\u0001.mp4\","
             "\"last\":true}]}"},
    };
    for (const auto& c : cases) {
        const auto result = post("/system/getDirectoryContent", pathBody(c.path));
        EXPECT_EQ(result.reply.status, 200) << c.path;
        EXPECT_EQ(header(result.reply, "content-type"), kJson) << c.path;
        EXPECT_EQ(result.reply.body, c.body) << c.path;
    }
}

TEST_F(SystemServiceTest, BadBodiesAnswer404) {
    const std::string padded =
        "{\"path\":\"\"" + std::string(10240 - 11, ' ') + "}";  // exactly 10240 bytes
    ASSERT_EQ(padded.size(), 10240u);
    const std::string tooLong = padded + " ";
    const struct {
        std::string body;
        int status;
    } cases[] = {
        {"[1,2]", 404},
        {"{}", 404},
        {"{\"file\":\"x\"}", 404},
        {"{\"path\":5}", 404},
        {"{\"path\":null}", 404},
        {"not json", 404},
        {"", 404},
        {"{\"path\":\"\"", 404},
        {std::string(10240, '['), 404},
        {tooLong, 404},
        {padded, 200},
        {"{\"path\":\"\",\"other\":1}", 200},
    };
    for (const char* route : {"/system/getDirectoryContent", "/media/getMediaInfo"}) {
        for (const auto& c : cases) {
            const auto result = post(route, c.body);
            EXPECT_EQ(result.reply.status, c.status) << route << " " << c.body.substr(0, 30);
            if (c.status == 404) {
                EXPECT_EQ(result.reply.body, "") << route;
            }
            EXPECT_EQ(header(result.reply, "server"), "quorlix");
        }
        EXPECT_EQ(get(route).reply.status, 404) << route;
    }
}

TEST_F(SystemServiceTest, FolderVanishingWhileListedKeepsServing) {
    TempFolder root;
    const std::string folder = root.path() + "/v";
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            mkdir(folder.c_str(), 0700);
            for (int i = 0; i < 200; ++i) {
                std::ofstream(folder + "/f" + std::to_string(i) + ".mp4") << "x";
            }
            std::system(("rm -rf '" + folder + "'").c_str());
        }
    });
    int listed = 0;
    for (int i = 0; i < 30; ++i) {
        const auto result = post("/system/getDirectoryContent", pathBody(folder));
        EXPECT_EQ(result.reply.status, 200);
        if (!result.reply.body.empty()) {
            rapidjson::Document document;
            document.Parse(result.reply.body.c_str());
            EXPECT_TRUE(document.IsObject()) << result.reply.body;
            ++listed;
        }
    }
    done = true;
    churn.join();
    EXPECT_EQ(get("/system/getSystemInfo").reply.status, 200);
    (void)listed;  // how many landed in the folder's life is up to the scheduler
}

}  // namespace
