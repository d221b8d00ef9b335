// What the web page shows beside each file (POST /web/details): over real HTTP against the
// media fixtures, with ffprobe's duration as the oracle; and through a fake request, the
// service's path check, its open budget and its cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "mediaserver/common/tests/FakeHttpRequest.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/web/ZOVWebService.h"

namespace {

namespace fs = std::filesystem;
using ZovTest::CurlResult;
using ZovTest::header;

// A folder of test files, removed with everything in it.
class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/zov-details-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            mPath = name;
        }
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(mPath, error);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string copy(const char* fixture, const std::string& name) const {
        const fs::path to = fs::path(mPath) / name;
        fs::copy_file(hlstest::fixture(fixture), to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    std::string path(const std::string& name) const { return (fs::path(mPath) / name).string(); }

private:
    std::string mPath;
};

// JSON string literal of text (the paths used here need only these escapes).
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string pathsBody(const std::vector<std::string>& paths) {
    std::string body = "{\"paths\":[";
    for (size_t i = 0; i < paths.size(); ++i) {
        body += (i ? "," : "") + quoted(paths[i]);
    }
    return body + "]}";
}

// ffprobe's idea of a file's duration, in milliseconds.
double probedMs(const std::string& path) {
    const hlstest::CommandResult run = hlstest::runCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
    return std::atof(run.output.c_str()) * 1000;
}

struct Answer {
    std::string path;
    bool hasSize = false;
    bool hasModified = false;
    bool hasDuration = false;
    uint64_t size = 0;
    int64_t modified = 0;
    uint64_t duration = 0;
};

// The "data" entries of a reply; fails the test when the reply is not shaped so.
std::vector<Answer> parseAnswers(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.c_str());
    std::vector<Answer> answers;
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("data") ||
        !document["data"].IsArray()) {
        ADD_FAILURE() << "not a details reply: " << body;
        return answers;
    }
    for (const auto& item : document["data"].GetArray()) {
        Answer a;
        a.path = item["path"].GetString();
        if ((a.hasSize = item.HasMember("size"))) {
            a.size = item["size"].GetUint64();
        }
        if ((a.hasModified = item.HasMember("modified"))) {
            a.modified = item["modified"].GetInt64();
        }
        if ((a.hasDuration = item.HasMember("duration"))) {
            a.duration = item["duration"].GetUint64();
        }
        answers.push_back(a);
    }
    return answers;
}

class WebDetails : public ZovTest::MediaServerFixture {
protected:
    // The scratch folders are in /tmp; the fixtures lie outside the shares.
    void configure(ZOVMediaServer& server) override {
        server.setSharedFolders(ZovTest::sharing({"/tmp"}));
    }

    std::vector<Answer> ask(const std::vector<std::string>& paths) {
        const CurlResult reply = post("/web/details", pathsBody(paths));
        EXPECT_EQ(reply.reply.status, 200);
        EXPECT_EQ(header(reply.reply, "content-type"), "application/json;charset=UTF-8");
        return parseAnswers(reply.reply.body);
    }
};

TEST_F(WebDetails, SizeDateAndDurationOfEachFileInTheOrderAsked) {
    Scratch dir;
    const std::string film = dir.copy("long.mp4", "film.mp4");
    const std::string upper = dir.copy("short.mp4", "CLIP.MP4");
    const std::string fragmented = dir.copy("fragmented.mp4", "fragmented.mp4");
    const std::string broken = dir.copy("random.mp4", "broken.mp4");
    const std::string hidden = dir.copy("short.mp4", ".hidden.mp4");
    const std::string notes = dir.copy("short.mp4", "notes.txt");
    const std::string folder = dir.path("folder.mp4");
    fs::create_directory(folder);
    const std::string odd = dir.path("say \"hi\" \\ é.mp4");
    const std::string outside = hlstest::fixture("short.mp4");  // outside the shared folders
    const std::vector<std::string> asked = {film,  upper,  fragmented,           broken, hidden,
                                            notes, folder, dir.path("gone.mp4"), odd,    outside};

    const std::vector<Answer> answers = ask(asked);
    ASSERT_EQ(answers.size(), asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(answers[i].path, asked[i]);
    }
    // Files the listing shows: size and time from the file system, duration from the movie.
    for (size_t i = 0; i < 4; ++i) {
        struct stat info {};
        ASSERT_EQ(stat(asked[i].c_str(), &info), 0);
        EXPECT_TRUE(answers[i].hasSize && answers[i].hasModified) << asked[i];
        EXPECT_EQ(answers[i].size, static_cast<uint64_t>(info.st_size)) << asked[i];
        EXPECT_EQ(answers[i].modified, static_cast<int64_t>(info.st_mtime)) << asked[i];
    }
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(answers[i].hasDuration) << asked[i];
        EXPECT_LT(std::fabs(static_cast<double>(answers[i].duration) - probedMs(asked[i])), 50.0)
            << asked[i] << ": " << answers[i].duration << " ms";
    }
    EXPECT_FALSE(answers[3].hasDuration) << "not an MP4: no duration";
    // Hidden, not named .mp4, a folder, missing, outside the shares: the path alone (the
    // fixture is outside only where the build tree is not itself below /tmp).
    const bool fixtureOutside = outside.rfind("/tmp/", 0) != 0;
    for (size_t i = 4; i < asked.size() - (fixtureOutside ? 0 : 1); ++i) {
        EXPECT_FALSE(answers[i].hasSize || answers[i].hasModified || answers[i].hasDuration)
            << asked[i];
    }
}

TEST_F(WebDetails, BadBodiesAnswer404AndLongListsAreCut) {
    const std::string tooLong = "{\"paths\":[\"" + std::string(300 * 1024, 'a') + "\"]}";
    const char* bodies[] = {"", "paths", "[]", "{}", "{\"path\":\"/x.mp4\"}", "{\"paths\":\"/x.mp4\"}",
                            "{\"paths\":[\"/x.mp4\",1]}", "{\"paths\":[[\"/x.mp4\"]]}"};
    for (const std::string& body : std::vector<std::string>(std::begin(bodies), std::end(bodies))) {
        const CurlResult reply = post("/web/details", body);
        EXPECT_EQ(reply.reply.status, 404) << body;
        EXPECT_EQ(reply.reply.body, "") << body;
    }
    EXPECT_EQ(post("/web/details", tooLong).reply.status, 404);

    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i) {
        many.push_back("/nowhere/" + std::to_string(i) + ".mp4");
    }
    const std::vector<Answer> answers = ask(many);
    ASSERT_EQ(answers.size(), ZOVFileDetails::kMaxPaths);
    EXPECT_EQ(answers.back().path, many[ZOVFileDetails::kMaxPaths - 1]);
    EXPECT_EQ(ask({}).size(), 0u);
}

// The service alone, with a fake request.
std::vector<Answer> askService(ZOVWebService& service, const std::vector<std::string>& paths) {
    auto request = std::make_shared<FakeHttpRequest>(Network::IHttpRequest::POST, "/web/details",
                                                     pathsBody(paths));
    answer(*request,
           [&](const ZOVRoute& route) { return service.requestContent(*request, route); });
    EXPECT_EQ(request->responseCode, 200);
    return parseAnswers(request->responseBody);
}

TEST(WebDetailsService, EveryPathPassesThePathCheckAndIsReadWhereItResolves) {
    Scratch dir;
    const std::string film = dir.copy("long.mp4", "film.mp4");
    const std::string secret = dir.copy("short.mp4", "secret.mp4");
    std::vector<std::string> checked;
    ZOVWebService service;
    service.setPathCheck([&](const std::string& requested, ZOVOpenedPath& opened) {
        checked.push_back(requested);
        if (requested == "/shared/film.mp4") {
            opened.descriptor.reset(open(film.c_str(), O_RDONLY | O_CLOEXEC));
            opened.resolved = film;
            return fstat(opened.descriptor.get(), &opened.facts) == 0;
        }
        return false;
    });
    const std::vector<std::string> asked = {"/shared/film.mp4", secret, "/shared/gone.mp4"};
    const std::vector<Answer> answers = askService(service, asked);
    EXPECT_EQ(checked, asked);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].path, "/shared/film.mp4");
    EXPECT_EQ(answers[0].size, fs::file_size(film));
    EXPECT_TRUE(answers[0].hasDuration);
    for (size_t i = 1; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].path, asked[i]);
        EXPECT_FALSE(answers[i].hasSize || answers[i].hasDuration) << "refused: " << asked[i];
    }
}

TEST(WebDetailsService, PathsBeyondTheOpenBudgetAreLeftForTheNextRequest) {
    Scratch dir;
    const std::vector<std::string> files = {dir.copy("short.mp4", "a.mp4"),
                                            dir.copy("short.mp4", "b.mp4"),
                                            dir.copy("short.mp4", "c.mp4")};
    ZOVWebService service;
    service.setDetailsOpenBudget(std::chrono::milliseconds(0));
    // No budget: one file is opened per request; what is known already comes back with it.
    for (size_t round = 1; round <= files.size(); ++round) {
        const std::vector<Answer> answers = askService(service, files);
        ASSERT_EQ(answers.size(), round);
        for (size_t i = 0; i < round; ++i) {
            EXPECT_EQ(answers[i].path, files[i]);
            EXPECT_TRUE(answers[i].hasDuration) << files[i];
        }
    }
    // Missing files cost nothing; files that cannot be read as MP4 are remembered too.
    const std::string broken = dir.copy("random.mp4", "x.mp4");
    EXPECT_EQ(askService(service, {dir.path("gone.mp4"), broken, dir.path("gone2.mp4"), files[0]})
                  .size(),
              4u);
    const std::vector<Answer> answers =
        askService(service, {broken, dir.copy("random.mp4", "y.mp4")});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].hasDuration || answers[1].hasDuration);
}

TEST(WebDetailsService, AChangedFileIsReadAgain) {
    Scratch dir;
    const std::string clip = dir.copy("short.mp4", "clip.mp4");
    ZOVWebService service;
    std::vector<Answer> answers = askService(service, {clip});
    ASSERT_EQ(answers.size(), 1u);
    const uint64_t shortMs = answers[0].duration;
    EXPECT_GT(shortMs, 0u);
    dir.copy("long.mp4", "clip.mp4");
    answers = askService(service, {clip});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_GT(answers[0].duration, shortMs + 10000) << "the new content's duration";
    EXPECT_EQ(answers[0].size, fs::file_size(clip));
}

}  // namespace
