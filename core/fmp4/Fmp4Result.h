#pragma once
// Result codes of the fragmented-MP4 writer, and the byte view its functions take. Plain
// values; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fmp4 {

enum class Fmp4Result : int32_t {
    Ok = 0,
    InvalidArgument = -1,  // a field out of its range, or a configuration that is malformed
    TooLarge = -2,         // a value that the field the format gives it cannot hold
};

// Static text for a result ("OK", "Invalid Argument", "Too Large").
const char* fmp4ResultText(Fmp4Result result);

// Bytes the caller keeps alive for the duration of the call that reads them.
struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;

    ByteView() = default;
    ByteView(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
    // Implicit on purpose: a vector is the usual holder of a configuration payload.
    ByteView(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}
};

// A four-character code as the 32-bit big-endian value that boxes carry.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

}  // namespace fmp4
