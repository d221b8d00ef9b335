// Segments streamed while they are muxed, through a running server: the length announced up
// front is the length sent and the bytes are those of a whole-segment muxer; replies to
// several clients of one file go on side by side, a stalled client holds up no one, a client
// that leaves releases what its reply held, and HEAD answers the length without reading.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/isomedia/tests/TestSupport.h"
#include "mediaserver/server/tests/ServerFixture.h"
#include "mediaserver/vod/tests/HlsTestSupport.h"
#include "mediaserver/vod/tests/ReliabilitySupport.h"
#include "mediaserver/vod/tests/SanitizerBuild.h"
#include "util/md5.h"

namespace {

using std::chrono::milliseconds;

int connectTo(uint16_t port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && receiveBuffer > 0) {
        // Set before connecting, so that the window the server may fill stays small.
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string getRequest(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

bool sendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Bytes this process has read through read(2) and its kin so far (/proc/self/io "rchar").
uint64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

class Streaming : public ZovTest::MediaServerFixture {
protected:
    void configure(ZOVMediaServer& server) override {
        ZOVVODManager::Settings settings;
        settings.period = milliseconds(50);
        settings.idleLimitSeconds = 0.3;
        server.setVODSettings(settings);
        server.setSharedFolders(
            ZovTest::sharing({reltest::MediaFolder::base(), hlstest::fixture("")}));
    }

    std::string open(const std::string& path) {
        EXPECT_EQ(mHttp().request("POST", "/media/getMediaInfo", reltest::pathBody(path)).status,
                  200);
        return md5(path);
    }
    std::string segmentPath(const std::string& id, int index) const {
        return "/media/vod/" + id + "/" + std::to_string(index) + ".ts";
    }
    // The raw request for a segment, for the tests that read its reply at their own pace.
    std::string segmentRequest(const std::string& id, int index) const {
        return getRequest(segmentPath(id, index));
    }

    reltest::HttpConnection& mHttp() {
        if (!mConnection) {
            mConnection = std::make_unique<reltest::HttpConnection>(mHttpPort);
        }
        return *mConnection;
    }

    std::unique_ptr<reltest::HttpConnection> mConnection;
};

// Every segment of every playable file: the length announced before the body is the length
// of the body, and the body is what a muxer that makes the whole segment at once makes.
TEST_F(Streaming, EverySegmentAnnouncesItsLengthAndCarriesTheReferenceBytes) {
    for (const char* name : hlstest::kPlayableFixtures) {
        SCOPED_TRACE(name);
        const std::string path = hlstest::fixture(name);
        const std::string id = open(path);
        const hlstest::SourceSamples all = hlstest::probeSource(path);
        const std::vector<int64_t> cuts = hlstest::expectedCuts(all, hlstest::movieEndUs(path));
        for (size_t k = 0; k < cuts.size(); ++k) {
            const auto reply = mHttp().request("GET", segmentPath(id, static_cast<int>(k)));
            ASSERT_EQ(reply.status, 200) << "segment " << k;
            EXPECT_EQ(ZovTest::header(reply, "content-length"), std::to_string(reply.body.size()))
                << "segment " << k;
            const std::string reference = hlstest::referenceSegment(
                path, cuts[k], k + 1 < cuts.size() ? cuts[k + 1] : INT64_MAX);
            EXPECT_TRUE(reply.body == reference)
                << "segment " << k << ": " << reply.body.size() << " bytes against the "
                << reference.size() << " of the reference";
        }
    }
}

// Two clients ask for different segments of one file at once, and a third stalls in the
// middle of a large segment: the two get their bytes while the third waits, and the third,
// once it reads on, gets its segment whole.
TEST_F(Streaming, ClientsOfOneFileAtOnceAndAStalledOneHoldingUpNoOne) {
    const std::string big = hlstest::fixture("big.mp4");
    const std::string bigId = open(big);
    const std::string expectedBig = hlstest::referenceSegment(big, 0, INT64_MAX);
    ASSERT_GT(expectedBig.size(), 8u << 20);

    const int stalled = connectTo(mHttpPort, 64 * 1024);
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(sendAll(stalled, segmentRequest(bigId, 0)));
    char first[4096];
    const ssize_t begun = recv(stalled, first, sizeof(first), 0);
    ASSERT_GT(begun, 0);  // it has begun, then reads no more for a while

    const std::string path = hlstest::fixture("long.mp4");
    const std::string id = open(path);
    std::vector<std::string> got(6);
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back([&, c] {
            reltest::HttpConnection http(mHttpPort);
            for (int k = c; k < 6; k += 2) {
                got[static_cast<size_t>(k)] = http.request("GET", segmentPath(id, k)).body;
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const hlstest::SourceSamples all = hlstest::probeSource(path);
    const std::vector<int64_t> cuts = hlstest::expectedCuts(all, hlstest::movieEndUs(path));
    ASSERT_EQ(cuts.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(got[k], hlstest::referenceSegment(path, cuts[k],
                                                    k + 1 < cuts.size() ? cuts[k + 1] : INT64_MAX))
            << "segment " << k;
    }

    // The stalled client reads on: its reply goes on from where it stopped, whole.
    std::string received(first, first + begun);
    char buffer[65536];
    size_t headEnd = std::string::npos;
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        headEnd = received.find("\r\n\r\n");
        if (headEnd != std::string::npos && received.size() >= headEnd + 4 + expectedBig.size()) {
            break;
        }
        const ssize_t n = recv(stalled, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    close(stalled);
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_TRUE(received.substr(headEnd + 4) == expectedBig)
        << received.size() - headEnd - 4 << " bytes of " << expectedBig.size();
}

// HEAD of a segment answers the length its GET sends, reading none of the segment's bytes.
TEST_F(Streaming, HeadAnswersTheLengthWithoutReadingTheSegment) {
    const std::string path = hlstest::fixture("big.mp4");  // one segment of some 27 MB
    const std::string id = open(path);
    const uint64_t before = bytesReadByProcess();
    const auto head = mHttp().request("HEAD", segmentPath(id, 0));
    const uint64_t read = bytesReadByProcess() - before;
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(ZovTest::header(head, "content-type"), "video/MP2T");
    const auto get = mHttp().request("GET", segmentPath(id, 0));
    ASSERT_EQ(get.status, 200);
    ASSERT_GT(get.body.size(), 20u << 20);
    EXPECT_EQ(ZovTest::header(head, "content-length"), std::to_string(get.body.size()));
    EXPECT_LT(read, 1u << 20) << "HEAD read " << read << " bytes";
}

// Clients that leave in the middle of a segment: what their replies held is let go at once,
// so that the channel, once it retires, leaves no descriptor of the file open.
TEST_F(Streaming, ClientsLeavingMidSegmentReleaseTheirReplies) {
    reltest::MediaFolder media;
    const std::string path = media.add("big.mp4", "big.mp4");
    const std::string id = open(path);
    mConnection.reset();
    const int sockets = reltest::descriptorsTo("socket:");
    for (int round = 0; round < 5; ++round) {
        const int fd = connectTo(mHttpPort, 64 * 1024);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, segmentRequest(id, 0)));
        char some[4096];
        ASSERT_GT(recv(fd, some, sizeof(some), 0), 0);
        close(fd);
    }
    int files = reltest::descriptorsUnder(media.path());
    int now = reltest::descriptorsTo("socket:");
    // The server's end of the connection closed just before may still be open at the start,
    // so only more sockets than then would be a leak.
    for (int i = 0; i < 100 && (files != 0 || now > sockets); ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        files = reltest::descriptorsUnder(media.path());
        now = reltest::descriptorsTo("socket:");
    }
    EXPECT_EQ(files, 0) << "the file is still open after its channel retired";
    EXPECT_LE(now, sockets);
}

// A file cut short while one of its segments is being sent: that reply ends early (shorter
// than announced, never with other bytes), the log says why, and the server goes on serving.
// The segment's bytes that were already faulted in vanish with the file, so this also covers
// a read of the mapping that fails under the reply.
TEST_F(Streaming, AFileCutShortUnderAReplyEndsThatReplyOnly) {
    for (const off_t cutTo : {off_t{0}, off_t{4096}}) {
        SCOPED_TRACE(cutTo);
        testsupport::LogCapture log;
        reltest::MediaFolder media;
        const std::string path = media.copy("big.mp4", "cut.mp4");
        const std::string id = open(path);
        const int fd = connectTo(mHttpPort, 64 * 1024);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, segmentRequest(id, 0)));
        std::string received;
        char buffer[65536];
        const ssize_t begun = recv(fd, buffer, 4096, 0);
        ASSERT_GT(begun, 0);
        received.append(buffer, static_cast<size_t>(begun));
        std::this_thread::sleep_for(milliseconds(200));  // the reply waits for the client
        ASSERT_EQ(truncate(path.c_str(), cutTo), 0);
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        const size_t headEnd = received.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        const size_t key = received.find("Content-Length: ");
        ASSERT_NE(key, std::string::npos);
        const size_t announced = std::strtoull(received.c_str() + key + 16, nullptr, 10);
        EXPECT_LT(received.size() - headEnd - 4, announced);
        EXPECT_EQ(log.count("could not be sent whole"), 1u);
        // The others are served.
        reltest::HttpConnection other(mHttpPort);
        const std::string film = hlstest::fixture("bframes.mp4");
        ASSERT_EQ(other.request("POST", "/media/getMediaInfo", reltest::pathBody(film)).status,
                  200);
        const auto reply = other.request("GET", segmentPath(md5(film), 0));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(hlstest::compareSegment(reply.body, hlstest::expectedSegment(film, 0)), "");
    }
}

// This process's peak resident size (VmHWM) in KiB since the last resetPeak().
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// GETs path over a fresh connection and writes the body to file, never holding it whole;
// returns the announced length, or -1 when no reply of that length came.
long long fetchToFile(uint16_t port, const std::string& path, const std::string& file) {
    const int fd = connectTo(port);
    if (fd < 0 || !sendAll(fd, getRequest(path))) {
        return -1;
    }
    std::ofstream out(file, std::ios::binary);
    std::string head;
    char buffer[65536];
    long long length = -1;
    long long written = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        size_t at = 0;
        if (length < 0) {
            head.append(buffer, static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) {
                continue;
            }
            const size_t key = head.find("Content-Length: ");
            length = key == std::string::npos ? 0 : std::atoll(head.c_str() + key + 16);
            out.write(head.data() + end + 4, static_cast<std::streamsize>(head.size() - end - 4));
            written = static_cast<long long>(head.size() - end - 4);
            at = static_cast<size_t>(n);
        }
        if (at < static_cast<size_t>(n)) {
            out.write(buffer + at, n - static_cast<ssize_t>(at));
            written += n - static_cast<ssize_t>(at);
        }
        if (length >= 0 && written >= length) {
            break;
        }
    }
    close(fd);
    return written == length ? length : -1;
}

// A lossless 720p film made now, whose 6-second segment passes 100 MB: each segment arrives
// whole and carries every sample of its window once, while the server holds a piece and a
// read window at a time, not a segment.
TEST_F(Streaming, SegmentsOfAnySizeArriveWholeWithinAMemoryBudget) {
    reltest::MediaFolder media;
    const std::string path = media.path() + "/lossless.mp4";
    const auto made = hlstest::runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i "
        "'nullsrc=size=1280x720:rate=25:duration=7,geq=random(1)*255:128:128' "
        "-c:v libx264 -preset ultrafast -qp 0 -g 25 -pix_fmt yuv420p -x264-params threads=2 "
        "-fflags +bitexact -flags:v +bitexact '" + path + "' 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const hlstest::SourceSamples all = hlstest::probeSource(path);
    const std::vector<int64_t> cuts = hlstest::expectedCuts(all, hlstest::movieEndUs(path));
    ASSERT_EQ(cuts.size(), 2u);
    const std::string id = open(path);

    resetPeak();
    const long before = reltest::residentKiB();
    std::vector<long long> lengths;
    for (size_t k = 0; k < cuts.size(); ++k) {
        lengths.push_back(fetchToFile(mHttpPort, segmentPath(id, static_cast<int>(k)),
                                      media.path() + "/" + std::to_string(k) + ".ts"));
    }
    const long grown = peakResidentKiB() - before;
    ASSERT_GT(lengths[0], 100LL << 20) << "the first segment is not larger than 100 MB";
#ifndef ZOV_TEST_ASAN
    // A piece of 1 MiB and a read window of a few frames (1.3 MB each) per reply; a segment
    // held whole would take more than 100 MB.
    EXPECT_LT(grown, 32 * 1024) << "the server grew by " << grown << " KiB";
#else
    (void)grown;  // the sanitizer keeps freed memory in quarantine
#endif
    for (size_t k = 0; k < cuts.size(); ++k) {
        ASSERT_GT(lengths[k], 0) << "segment " << k << " did not arrive whole";
        std::ifstream in(media.path() + "/" + std::to_string(k) + ".ts", std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(static_cast<long long>(body.size()), lengths[k]);
        EXPECT_EQ(hlstest::compareSegment(body, hlstest::segmentSamples(all, cuts, k)), "")
            << "segment " << k;
    }
}

}  // namespace
