#pragma once
// A small box walker of the fragmented-MP4 tests, written apart from the writer so that the
// tests read what it wrote the way any reader would: boxes found by type, their bytes,
// big-endian fields.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fmp4test {

using Bytes = std::vector<uint8_t>;

struct Box {
    std::string type;
    size_t offset = 0;  // of the box's first byte
    size_t header = 0;  // 8, or 16 with a 64-bit size
    uint64_t size = 0;
    size_t payload() const { return offset + header; }
    size_t end() const { return offset + static_cast<size_t>(size); }
};

inline uint64_t readBig(const Bytes& bytes, size_t at, unsigned count) {
    uint64_t value = 0;
    for (unsigned i = 0; i < count && at + i < bytes.size(); ++i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

// The boxes that fill [begin, end); stops at the first box that does not fit.
inline std::vector<Box> boxesIn(const Bytes& bytes, size_t begin, size_t end) {
    std::vector<Box> boxes;
    size_t at = begin;
    while (at + 8 <= end) {
        Box box;
        box.offset = at;
        box.header = 8;
        box.size = readBig(bytes, at, 4);
        box.type.assign(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        if (box.size == 1 && at + 16 <= end) {
            box.size = readBig(bytes, at + 8, 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = end - at;
        }
        if (box.size < box.header || box.size > end - at) {
            break;
        }
        boxes.push_back(box);
        at += static_cast<size_t>(box.size);
    }
    return boxes;
}

// Where the child boxes of a box begin, for the containers the tests open.
inline size_t childrenStart(const Box& box) {
    if (box.type == "stsd" || box.type == "dref") {
        return box.payload() + 8;  // version, flags, entry_count
    }
    if (box.type == "avc1" || box.type == "avc3" || box.type == "hvc1" || box.type == "hev1" ||
        box.type == "av01" || box.type == "vp09") {
        return box.payload() + 78;  // SampleEntry and VisualSampleEntry fields
    }
    if (box.type == "mp4a" || box.type == "ac-3" || box.type == "ec-3" || box.type == "Opus" ||
        box.type == "fLaC" || box.type == "alac" || box.type == "ipcm" || box.type == "fpcm") {
        return box.payload() + 28;  // SampleEntry and AudioSampleEntry fields
    }
    return box.payload();
}

inline std::vector<Box> childrenOf(const Bytes& bytes, const Box& box) {
    return boxesIn(bytes, childrenStart(box), box.end());
}

// Every box of a type among the children of the region.
inline std::vector<Box> allOf(const std::vector<Box>& boxes, const std::string& type) {
    std::vector<Box> found;
    for (const Box& box : boxes) {
        if (box.type == type) {
            found.push_back(box);
        }
    }
    return found;
}

// The first box along a path of types ("moov/trak/mdia/mdhd") below the region's top level;
// an empty type when there is none.
inline Box findPath(const Bytes& bytes, const std::vector<Box>& top, const std::string& path) {
    std::vector<Box> level = top;
    Box found;
    size_t from = 0;
    while (from <= path.size()) {
        const size_t slash = path.find('/', from);
        const std::string type =
            path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        const std::vector<Box> matches = allOf(level, type);
        if (matches.empty()) {
            return Box();
        }
        found = matches.front();
        if (slash == std::string::npos) {
            break;
        }
        level = childrenOf(bytes, found);
        from = slash + 1;
    }
    return found;
}

inline Bytes boxBytes(const Bytes& bytes, const Box& box) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(box.offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(box.end()));
}
inline Bytes payloadBytes(const Bytes& bytes, const Box& box) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(box.payload()),
                 bytes.begin() + static_cast<std::ptrdiff_t>(box.end()));
}

// Bytes from hexadecimal text; spaces are skipped ("00 01 ab").
inline Bytes hex(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        int nibble = -1;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        }
        if (nibble < 0) {
            continue;
        }
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<uint8_t>((high << 4) | nibble));
            high = -1;
        }
    }
    return bytes;
}

// A box of the type around the payload, with its 32-bit size: for expected bytes.
inline Bytes makeBox(const char* type, const Bytes& payload) {
    const uint64_t size = payload.size() + 8;
    Bytes box;
    box.reserve(static_cast<size_t>(size));
    for (int shift = 24; shift >= 0; shift -= 8) {
        box.push_back(static_cast<uint8_t>(size >> shift));
    }
    for (int i = 0; i < 4; ++i) {
        box.push_back(static_cast<uint8_t>(type[i]));
    }
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// Lowercase hexadecimal text of bytes, for readable failure messages.
inline std::string toHex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace fmp4test
