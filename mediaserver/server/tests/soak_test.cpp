// A long mixed load on one server: 8 keep-alive clients ask for segments and for the control
// API across 40 files while the channels retire and come back underneath them. Every reply
// must be right (segments byte for byte as first checked against the ffprobe oracle).
//
// Leaks are judged by what a leak changes, not by resident size (which moves with the
// allocator's caching): the same load runs three times, and once the channels have retired
// after each round, the open descriptors and the tally of shared-buffer references must be
// where the first round left them, and the live heap bytes (from the allocator) must not have
// grown in both later rounds. A leak grows the heap in every round by the same amount; a cache
// that settles late (a few hundred KB at most, seen once in a while) grows it once.
//
// The clients run in a child process forked before the server starts, so that the server
// process's figures hold only the server's own allocations. ZOV_SOAK_REQUESTS sets the
// segment (and API) requests of each round; the default keeps the test near a minute.

#include <gtest/gtest.h>
#include <malloc.h>
#ifdef __has_include
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif
#endif
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/demux/ZOVGPACMP4SampleSource.h"
#include "core/foundation/refobj.h"
#include "mediaserver/server/ZOVMediaServer.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/ZOVSegmentReply.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "mediaserver/vod/tests/SanitizerBuild.h"
#include "util/md5.h"

namespace {

#ifdef ZOV_TEST_ASAN
constexpr int kScale = 10;  // the sanitizer build runs a tenth of the load in its time budget
#else
constexpr int kScale = 1;
#endif
constexpr int kClients = 8;
constexpr int kFiles = 40;
constexpr int kDefaultRequests = 6000;  // per round and kind, in the optimised build
constexpr int kRounds = 3;
// What a round may leave in the live heap once everything retired: caches that settle (10 to
// 15 KB in most runs, once 200 KB). A leaked segment, sample, request or connection costs
// hundreds of bytes or more for every request of every round: megabytes.
constexpr double kGrowthLimitBytes = 512 * 1024;

constexpr int kWarmUpPerClient = 100 / kScale;  // of each kind, before the baseline is taken

int requestsPerRound() {
    const char* setting = std::getenv("ZOV_SOAK_REQUESTS");
    const int requests = setting != nullptr ? std::atoi(setting) : kDefaultRequests / kScale;
    return std::max(requests, kClients);
}

// The allocator's live bytes: what the program holds, not what the allocator keeps cached,
// less the pieces and read windows that each HTTP thread keeps for its next replies (bounded
// per thread, and filled as late as the busiest moment of a thread: not a leak).
size_t liveHeapBytes() {
#ifdef ZOV_TEST_ASAN
    const size_t live = __sanitizer_get_current_allocated_bytes();
#else
    const size_t live = mallinfo2().uordblks;
#endif
    return live - ZOVSegmentReply::pooledBytes() - ZOVGPACMP4SampleSource::pooledBytes();
}
// Mostly four-segment files, so that a player's playlist fetch is not every other request;
// one file in four is one of the short fixtures of every other kind.
const char* const kSources[] = {"long.mp4",       "audio_ends_early.mp4", "bframes.mp4",
                                "nobframes.mp4",  "faststart.mp4",        "fragmented.mp4",
                                "text_first.mp4", "audio_only.mp4",       "video_only.mp4",
                                "short.mp4",      "mpeg2aac.mp4",         "video_delay.mp4"};
constexpr int kSourceCount = sizeof(kSources) / sizeof(kSources[0]);

int sourceOf(int file) {
    return file % 4 != 0 ? file % 4 % 2 : 2 + file / 4 % (kSourceCount - 2);
}

struct MediaFile {
    std::string path;
    int source = 0;
    std::string id;
    std::string uris;  // the getMediaInfo reply
};

// Line-based messages between the test and its client process.
void writeLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
}

std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// What the client process found; failures keep the first few descriptions.
struct Tally {
    std::mutex lock;
    int segments = 0;
    int api = 0;
    int playlists = 0;
    int failures = 0;
    std::vector<std::string> firstFailures;

    void fail(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        ++failures;
        if (firstFailures.size() < 5) {
            firstFailures.push_back(what);
        }
    }
};

class LoadClient {
public:
    LoadClient(uint16_t port, const std::string& folder, std::vector<MediaFile> files)
        : mPort(port), mFolder(folder), mFiles(std::move(files)) {}

    // Fetches every segment of every source once and checks it against the oracle; the
    // bytes become the reference for the load. Empty when all matched.
    std::string checkReferences();
    void run(int segmentsPerClient, int apiPerClient, Tally& tally);

private:
    void clientLoop(int client, int segments, int api, Tally& tally);
    bool expectSegment(reltest::HttpConnection& http, const MediaFile& file, int index,
                       Tally& tally);

    uint16_t mPort;
    std::string mFolder;
    std::vector<MediaFile> mFiles;
    std::vector<std::vector<std::string>> mReference;  // per source, per segment index
};

std::string LoadClient::checkReferences() {
    reltest::HttpConnection http(mPort);
    mReference.assign(kSourceCount, {});
    for (MediaFile& file : mFiles) {
        const auto info = http.request("POST", "/media/getMediaInfo", reltest::pathBody(file.path));
        file.uris = info.body;
        if (info.status != 200 || info.body.find(file.id) == std::string::npos) {
            return "getMediaInfo of " + file.path + ": " + info.body;
        }
        std::vector<std::string>& segments = mReference[file.source];
        if (!segments.empty()) {
            continue;
        }
        const auto playlist = http.request("GET", "/media/vod/" + file.id + "/playlist.m3u8");
        const auto all = hlstest::probeSource(file.path);
        const auto cuts = hlstest::expectedCuts(all, hlstest::movieEndUs(file.path));
        std::istringstream lines(playlist.body);
        std::string line;
        for (int n = 0; std::getline(lines, line);) {
            if (line.find(".ts") == std::string::npos) {
                continue;
            }
            const auto reply = http.request("GET", "/media/vod/" + file.id + "/" + line);
            const std::string diff = hlstest::compareSegment(
                reply.body, hlstest::segmentSamples(all, cuts, static_cast<size_t>(n)));
            if (reply.status != 200 || !diff.empty()) {
                return file.path + " " + line + ": " + diff;
            }
            segments.push_back(reply.body);
            ++n;
        }
        if (segments.empty()) {
            return "no segments in the playlist of " + file.path;
        }
    }
    return std::string();
}

bool LoadClient::expectSegment(reltest::HttpConnection& http, const MediaFile& file, int index,
                               Tally& tally) {
    const std::string path = "/media/vod/" + file.id + "/" + std::to_string(index) + ".ts";
    const auto reply = http.request("GET", path);
    if (reply.status != 200 || ZovTest::header(reply, "content-type") != "video/MP2T" ||
        reply.body != mReference[file.source][index]) {
        tally.fail(path + " -> " + std::to_string(reply.status) + ", " +
                   std::to_string(reply.body.size()) + " bytes");
        return false;
    }
    return true;
}

// Plays the files one after another (the playlist, then every segment in order) and puts an
// API request after each segment: system information, the folder listing, getMediaInfo.
void LoadClient::clientLoop(int client, int segments, int api, Tally& tally) {
    reltest::HttpConnection http(mPort);
    int fileIndex = client * 3 % kFiles;
    int index = 0;
    int doneSegments = 0;
    int doneApi = 0;
    int playlists = 0;
    const std::string listing = reltest::pathBody(mFolder);
    while (doneSegments < segments || doneApi < api) {
        const MediaFile& file = mFiles[fileIndex];
        if (doneSegments < segments) {
            if (index == 0) {
                const auto playlist =
                    http.request("GET", "/media/vod/" + file.id + "/playlist.m3u8");
                ++playlists;
                if (playlist.status != 200 ||
                    playlist.body.find("#EXT-X-ENDLIST") == std::string::npos) {
                    tally.fail("playlist of " + file.path);
                }
            }
            expectSegment(http, file, index, tally);
            ++doneSegments;
            if (++index == static_cast<int>(mReference[file.source].size())) {
                index = 0;
                fileIndex = (fileIndex + 5) % kFiles;
            }
        }
        if (doneApi < api) {
            ZovTest::HttpReply reply;
            bool good = false;
            switch (doneApi % 3) {
                case 0:
                    reply = http.request("GET", "/system/getSystemInfo");
                    good = reply.body.rfind("{\"appVersion\":", 0) == 0;
                    break;
                case 1:
                    reply = http.request("POST", "/system/getDirectoryContent", listing);
                    good = reply.body.rfind("{\"status\":200,\"data\":[", 0) == 0 &&
                           reply.body.find(mFiles.back().path) != std::string::npos;
                    break;
                default:
                    reply =
                        http.request("POST", "/media/getMediaInfo", reltest::pathBody(file.path));
                    good = reply.body == file.uris;
                    break;
            }
            if (reply.status != 200 || !good) {
                tally.fail("API request " + std::to_string(doneApi % 3) + " -> " +
                           std::to_string(reply.status) + " " + reply.body.substr(0, 80));
            }
            ++doneApi;
        }
    }
    std::lock_guard<std::mutex> guard(tally.lock);
    tally.segments += doneSegments;
    tally.api += doneApi;
    tally.playlists += playlists;
}

void LoadClient::run(int segmentsPerClient, int apiPerClient, Tally& tally) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c, segmentsPerClient, apiPerClient, &tally] {
            clientLoop(c, segmentsPerClient, apiPerClient, tally);
        });
    }
    for (auto& client : clients) {
        client.join();
    }
}

// The client process: told the port, checks the references, then runs each load it is told
// ("<segments> <api>" per client) and answers its tally, failures after it, then an empty line.
[[noreturn]] void clientProcess(int in, int out, const std::string& folder,
                                const std::vector<MediaFile>& files) {
    const auto port = static_cast<uint16_t>(std::stoi(readLine(in)));
    LoadClient load(port, folder, files);
    const std::string problem = load.checkReferences();
    writeLine(out, problem.empty() ? "ready" : "reference " + problem);
    if (!problem.empty()) {
        _exit(1);
    }
    for (std::string order; !(order = readLine(in)).empty();) {
        int segments = 0, api = 0;
        std::istringstream(order) >> segments >> api;
        Tally tally;
        const auto start = std::chrono::steady_clock::now();
        load.run(segments, api, tally);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ostringstream result;
        result << tally.segments << ' ' << tally.api << ' ' << tally.playlists << ' '
               << tally.failures << ' ' << seconds;
        writeLine(out, result.str());
        for (const auto& failure : tally.firstFailures) {
            writeLine(out, failure);
        }
        writeLine(out, "");
    }
    _exit(0);
}

struct LoadResult {
    int segments = -1, api = -1, playlists = -1, failures = -1;
    double seconds = 0;
    std::vector<std::string> failed;
};

LoadResult readResult(int fd) {
    LoadResult result;
    std::istringstream(readLine(fd)) >> result.segments >> result.api >> result.playlists >>
        result.failures >> result.seconds;
    for (std::string line; !(line = readLine(fd)).empty();) {
        result.failed.push_back(line);
    }
    return result;
}

// Waits until no channel holds a file of the folder open, then one more housekeeping period.
bool waitForRetirement(const std::string& folder, std::chrono::milliseconds period) {
    for (int i = 0; i < 600; ++i) {
        if (reltest::descriptorsUnder(folder) == 0) {
            std::this_thread::sleep_for(period * 2);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Descriptors settle once the server has seen the clients' connections close.
int settledDescriptors(int expected) {
    int count = ZovTest::countOpenFiles();
    for (int i = 0; i < 100 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        count = ZovTest::countOpenFiles();
    }
    return count;
}

// What a leak would change, taken once the channels have retired.
struct Figures {
    size_t heap = 0;
    int descriptors = 0;
    int32_t references = 0;
};

class SoakRun {
public:
    SoakRun(int toClient, int fromClient, std::string folder)
        : mTo(toClient), mFrom(fromClient), mFolder(std::move(folder)) {}

    // Runs one load of `segments` and `api` requests per client and waits until every channel
    // retired and the server saw the clients' connections close.
    LoadResult round(int segments, int api, std::chrono::milliseconds period) {
        writeLine(mTo, std::to_string(segments) + " " + std::to_string(api));
        pollfd wait{mFrom, POLLIN, 0};
        while (poll(&wait, 1, 500) == 0) {
            mLivePeak = std::max(mLivePeak, reltest::descriptorsUnder(mFolder));
        }
        LoadResult result = readResult(mFrom);
        EXPECT_TRUE(waitForRetirement(mFolder, period));
        return result;
    }

    Figures figures(int expectedDescriptors) const {
        Figures figures;
        figures.descriptors = settledDescriptors(expectedDescriptors);
        figures.heap = liveHeapBytes();
        figures.references = RefObj::globalRefCount();
        return figures;
    }

    int livePeak() const { return mLivePeak; }

private:
    int mTo;
    int mFrom;
    std::string mFolder;
    int mLivePeak = 0;
};

TEST(Soak, EightClientsManyFilesNoFailureAndNothingGrows) {
#ifdef __GLIBC__
    // As the host program does: one arena, so that the live-heap figure counts every thread.
    (void)mallopt(M_ARENA_MAX, 1);
#endif
    reltest::MediaFolder folder;
    std::vector<MediaFile> files;
    for (int i = 0; i < kFiles; ++i) {
        MediaFile file;
        file.source = sourceOf(i);
        char name[32];
        std::snprintf(name, sizeof(name), "f%02d.mp4", i);
        file.path = folder.add(kSources[file.source], name);
        file.id = md5(file.path);
        files.push_back(file);
    }
    int toClient[2];
    int fromClient[2];
    ASSERT_EQ(pipe(toClient), 0);
    ASSERT_EQ(pipe(fromClient), 0);
    const pid_t child = fork();  // before the server makes any thread
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toClient[1]);
        close(fromClient[0]);
        clientProcess(toClient[0], fromClient[1], folder.path(), files);
    }
    close(toClient[0]);
    close(fromClient[1]);

    const auto period = std::chrono::milliseconds(200);
    ZOVVODManager::Settings settings;
    settings.period = period;
    settings.idleLimitSeconds = 1.0;  // channels retire during the load and come back
    // Every file may be live at once: what is under test is growth, not the cap.
    settings.maxLiveChannels = kFiles;
    const uint16_t port = ZovTest::pickFreePort(SOCK_STREAM);
    auto server = std::make_unique<ZOVMediaServer>();
    server->setListeningPort(port);
    server->setBroadcastPort(ZovTest::pickFreePort(SOCK_DGRAM));
    server->setVODSettings(settings);
    server->setSharedFolders(ZovTest::sharing({folder.path()}));
    server->start();
    writeLine(toClient[1], std::to_string(port));

    const std::string ready = readLine(fromClient[0]);
    ASSERT_EQ(ready, "ready");
    SoakRun run(toClient[1], fromClient[0], folder.path());
    // A short load first: every service thread has served once and every cache is warm.
    const LoadResult warmUp = run.round(kWarmUpPerClient, kWarmUpPerClient, period);
    EXPECT_EQ(warmUp.failures, 0);
    const int descriptors = ZovTest::countOpenFiles();

    const int requests = requestsPerRound();
    const int perClient = requests / kClients;
    LoadResult rounds[kRounds];
    Figures after[kRounds];
    for (int i = 0; i < kRounds; ++i) {
        rounds[i] = run.round(perClient, perClient, period);
        after[i] = run.figures(descriptors);
        for (const auto& line : rounds[i].failed) {
            ADD_FAILURE() << "round " << i + 1 << ": " << line;
        }
    }
    writeLine(toClient[1], "");
    int status = 0;
    waitpid(child, &status, 0);
    close(toClient[1]);
    close(fromClient[0]);

    // The smallest growth of a later round over the one before it: a leak's is never small.
    double growth = 0;
    for (int i = 1; i < kRounds; ++i) {
        const double step =
            static_cast<double>(after[i].heap) - static_cast<double>(after[i - 1].heap);
        growth = i == 1 ? step : std::min(growth, step);
    }
    for (int i = 0; i < kRounds; ++i) {
        std::printf(
            "soak: round %d: %d segment + %d API (+%d playlist) requests from %d clients over "
            "%d files in %.1f s, %d failed; after retirement: live heap %zu bytes, %d "
            "descriptors, %d shared-buffer references\n",
            i + 1, rounds[i].segments, rounds[i].api, rounds[i].playlists, kClients, kFiles,
            rounds[i].seconds, rounds[i].failures, after[i].heap, after[i].descriptors,
            after[i].references);
    }
    std::printf(
        "soak: least live heap growth of a later round: %+.0f bytes (%+.2f per request; "
        "limit %.0f bytes); most channels open at once %d\n",
        growth, growth / (2.0 * perClient * kClients), kGrowthLimitBytes, run.livePeak());
    std::fflush(stdout);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(rounds[i].segments, perClient * kClients) << "round " << i + 1;
        EXPECT_EQ(rounds[i].api, perClient * kClients) << "round " << i + 1;
        EXPECT_EQ(rounds[i].failures, 0) << "round " << i + 1;
        EXPECT_EQ(after[i].descriptors, descriptors) << "round " << i + 1;
        EXPECT_EQ(after[i].references, after[0].references) << "round " << i + 1;
    }
    EXPECT_LT(growth, kGrowthLimitBytes);
    server.reset();
}

}  // namespace
