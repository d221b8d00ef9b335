#pragma once
// Helpers of the Matroska reader's tests: fixture paths, files written for ffprobe, ffprobe's
// packets as the oracle, and whole tracks read through the reader.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/tests/runcommand.h"
#include "core/matroska/MatroskaFile.h"
#include "util/md5.h"

namespace mkvtest {

using Bytes = std::vector<uint8_t>;

inline std::string fixture(const std::string& name) {
    const char* binary = std::getenv("ZOV_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/fixtures/" + name;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes written to a fresh temporary file (for ffprobe), removed with the object.
class ScratchFile {
public:
    explicit ScratchFile(const Bytes& bytes) {
        char pattern[] = "/tmp/zov-matroska-XXXXXX";
        const int fd = mkstemp(pattern);
        mPath = pattern;
        if (fd >= 0) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            (void)written;  // a short write makes the test's own checks fail
            ::close(fd);
        }
    }
    ~ScratchFile() { std::remove(mPath.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// One packet as ffprobe reads it (times in the stream's time base, milliseconds for
// Matroska with the usual TimestampScale; kNone when it prints N/A).
struct Packet {
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
    int64_t pts = kNone;
    int64_t dts = kNone;
    int64_t duration = kNone;
    uint64_t size = 0;
    int64_t pos = -1;
    bool key = false;
    std::string md5;
};

inline std::vector<Packet> probePackets(const std::string& path, unsigned stream) {
    const std::string output =
        zovtest::runCommand("ffprobe -v error -select_streams " + std::to_string(stream) +
                            " -show_entries packet=pts,dts,duration,size,pos,flags,data_hash"
                            " -show_data_hash MD5 -of compact=p=0 '" +
                            path + "'")
            .output;
    std::vector<Packet> packets;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // A packet with side data (Opus's skip samples) goes on over more lines.
        if (line.rfind("pts=", 0) == 0) {
            packets.emplace_back();
        }
        if (packets.empty()) {
            continue;
        }
        Packet& packet = packets.back();
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const size_t equals = field.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            const std::string key = field.substr(0, equals);
            const std::string value = field.substr(equals + 1);
            const int64_t number = value == "N/A" ? Packet::kNone : std::atoll(value.c_str());
            if (key == "pts") {
                packet.pts = number;
            } else if (key == "dts") {
                packet.dts = number;
            } else if (key == "duration") {
                packet.duration = number;
            } else if (key == "size") {
                packet.size = static_cast<uint64_t>(number);
            } else if (key == "pos") {
                packet.pos = number;
            } else if (key == "flags") {
                packet.key = !value.empty() && value[0] == 'K';
            } else if (key == "data_hash") {
                packet.md5 = value.substr(value.find(':') + 1);
            }
        }
    }
    return packets;
}

inline std::string md5Of(const Bytes& prefix, const uint8_t* data, size_t size) {
    MD5 md5;
    md5.update(prefix.data(), static_cast<unsigned>(prefix.size()));
    md5.update(data, static_cast<unsigned>(size));
    return md5.finalize().hexdigest();
}

inline std::unique_ptr<matroska::File> openFile(const std::string& path,
                                                matroska::Result* result = nullptr) {
    std::unique_ptr<matroska::File> file;
    const matroska::Result got = matroska::File::open(DataSource::openFile(path), file);
    if (result != nullptr) {
        *result = got;
    }
    return file;
}

// Every frame of a track: one window over all time.
inline std::vector<matroska::Frame> allFrames(const matroska::File& file, uint32_t track,
                                              matroska::Result* result = nullptr) {
    std::vector<matroska::Frame> frames;
    const matroska::Result got = file.frames(track, std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max(), frames);
    if (result != nullptr) {
        *result = got;
    }
    return frames;
}

}  // namespace mkvtest
