// Independent readers of a muxed segment: ffprobe and ffmpeg (demux and decode) and tshark's
// MPEG-TS dissector (continuity, section CRCs, malformed packets). The samples are real
// H.264 and AAC made by ffmpeg at test time. A missing tool fails the test: CI installs them
// (scripts/deps/test-mpegts.txt).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/mpegts/tests/TsChecker.h"
#include "core/mpegts/tests/TsTestUtil.h"

namespace {

using namespace tstest;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zov-mpegts-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        mDir = name.data();
        for (const char* tool : {"ffmpeg", "ffprobe", "tshark"}) {
            RunResult r = Run(std::string("command -v ") + tool);
            ASSERT_EQ(r.exitCode, 0) << tool << " is not installed; the test needs it "
                                     << "(bash scripts/setup.sh test installs it)";
        }
    }
    void TearDown() override {
        if (!mDir.empty()) {
            RunResult r = Run("rm -rf '" + mDir + "'");
            (void)r;  // a left-over temporary folder is harmless
        }
    }

    // Runs a shell command with stdout and stderr captured in files of the test folder.
    RunResult Run(const std::string& command) {
        const std::string out = mDir + "/cmd.out";
        const std::string err = mDir + "/cmd.err";
        std::string full = "(" + command + ") </dev/null >'" + out + "' 2>'" + err + "'";
        int status = std::system(full.c_str());
        RunResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    std::string mDir;
};

// Access units of an Annex B stream written with an access unit delimiter in front of each;
// the delimiter (6 bytes) is removed, since the writer adds its own.
std::vector<Bytes> SplitAccessUnits(const std::string& stream) {
    const std::string aud("\x00\x00\x00\x01\x09", 5);
    std::vector<Bytes> units;
    size_t pos = stream.find(aud);
    while (pos != std::string::npos) {
        size_t next = stream.find(aud, pos + aud.size());
        size_t end = next == std::string::npos ? stream.size() : next;
        units.emplace_back(stream.begin() + pos + 6, stream.begin() + end);
        pos = next;
    }
    return units;
}

// ADTS frames by their 13-bit frame_length.
std::vector<Bytes> SplitAdtsFrames(const std::string& stream) {
    std::vector<Bytes> frames;
    size_t pos = 0;
    while (pos + 7 <= stream.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(stream.data() + pos);
        size_t length = size_t(p[3] & 3) << 11 | size_t(p[4]) << 3 | p[5] >> 5;
        if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0 || length < 7 || pos + length > stream.size()) {
            break;
        }
        frames.emplace_back(p, p + length);
        pos += length;
    }
    return frames;
}

TEST_F(PeerTest, SegmentOfRealSamplesReadsCleanInFfmpegAndTshark) {
    RunResult video =
        Run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 "
            "-t 10 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 -g 25 "
            "-x264-params aud=1 -f h264 '" +
            mDir + "/v.h264'");
    ASSERT_EQ(video.exitCode, 0) << video.err;
    RunResult audio =
        Run("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:sample_rate="
            "48000 -t 10 -ac 2 -c:a aac -b:a 128k -f adts '" +
            mDir + "/a.aac'");
    ASSERT_EQ(audio.exitCode, 0) << audio.err;
    std::vector<Bytes> units = SplitAccessUnits(ReadFile(mDir + "/v.h264"));
    std::vector<Bytes> frames = SplitAdtsFrames(ReadFile(mDir + "/a.aac"));
    ASSERT_EQ(units.size(), 250u);
    ASSERT_GT(frames.size(), 460u);

    // Interleaved by decoding time, starting at 30 s like a segment 3, video presented two
    // frames after it is decoded.
    std::vector<TestSample> samples;
    size_t v = 0, a = 0;
    while (v < units.size() || a < frames.size()) {
        AP4_UI64 vdts = 30000000 + v * 40000;
        AP4_UI64 adts = 30000000 + a * 1024 * 1000000 / 48000;
        if (a >= frames.size() || (v < units.size() && vdts <= adts)) {
            samples.push_back({true, vdts, 80000, units[v++]});
        } else {
            samples.push_back({false, adts, 0, frames[a++]});
        }
    }
    MemoryStream out;
    ASSERT_EQ(MuxSegment(samples, *out), AP4_SUCCESS);
    Bytes segment = out.bytes();
    tscheck::Report report = tscheck::checkTs(segment.data(), segment.size());
    ASSERT_TRUE(report.ok()) << report.text();
    const std::string path = mDir + "/3.ts";
    WriteFile(path, segment);

    RunResult probe =
        Run("ffprobe -v error -show_entries packet=codec_type,pts,dts -of csv=p=0 '" + path + "'");
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.err, "");
    std::istringstream lines(probe.out);
    std::string line, first_video;
    size_t video_packets = 0, audio_packets = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("video", 0) == 0) {
            if (video_packets++ == 0) {
                first_video = line;
            }
        } else if (line.rfind("audio", 0) == 0) {
            ++audio_packets;
        }
    }
    EXPECT_EQ(video_packets, units.size());
    EXPECT_EQ(audio_packets, frames.size());
    // PTS and DTS of the first access unit at 30 s + 80 ms and 30 s in 90 kHz units.
    EXPECT_EQ(first_video.rfind("video,2707200,2700000", 0), 0u) << first_video;

    RunResult decode = Run("ffmpeg -v error -nostdin -i '" + path + "' -f null -");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");

    const std::string tshark = "tshark -o mpeg_sect.verify_crc:TRUE -r '";
    RunResult expert = Run(tshark + path + "' -q -z expert,warn");
    EXPECT_EQ(expert.exitCode, 0) << expert.err;
    EXPECT_EQ(expert.out.find("Errors ("), std::string::npos) << expert.out;
    EXPECT_EQ(expert.out.find("Warns ("), std::string::npos) << expert.out;
    RunResult pids = Run(tshark + path + "' -T fields -e mp2t.pid");
    EXPECT_EQ(std::count(pids.out.begin(), pids.out.end(), '\n'), long(segment.size() / 188))
        << "tshark did not read every packet as MPEG TS";

    // The same checks catch a lost packet and a damaged PAT in a copy.
    Bytes dropped = segment;
    dropped.erase(dropped.begin() + 188 * 40, dropped.begin() + 188 * 41);
    WriteFile(mDir + "/dropped.ts", dropped);
    RunResult lost = Run(tshark + mDir + "/dropped.ts' -q -z expert,warn");
    EXPECT_NE(lost.out.find("missing TS frames"), std::string::npos) << lost.out;
    Bytes damaged = segment;
    damaged[5 + 8] ^= 0x01;  // program_number of the first PAT
    WriteFile(mDir + "/damaged.ts", damaged);
    RunResult crc = Run(tshark + mDir + "/damaged.ts' -q -z expert,warn");
    EXPECT_NE(crc.out.find("Invalid CRC"), std::string::npos) << crc.out;
}

}  // namespace
