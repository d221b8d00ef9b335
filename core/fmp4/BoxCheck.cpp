#include "core/fmp4/BoxCheck.h"

namespace fmp4 {

namespace {

constexpr size_t kBoxHeader = 8;

// The 32-bit size of the box at data (at least kBoxHeader bytes remain there).
size_t boxSize(const uint8_t* data) {
    return (size_t{data[0]} << 24) | (size_t{data[1]} << 16) | (size_t{data[2]} << 8) | data[3];
}

}  // namespace

bool boxesAreWhole(ByteView boxes) {
    if (boxes.size > 0 && boxes.data == nullptr) {
        return false;
    }
    size_t at = 0;
    while (at < boxes.size) {
        if (boxes.size - at < kBoxHeader) {
            return false;
        }
        const size_t size = boxSize(boxes.data + at);
        if (size < kBoxHeader || size > boxes.size - at) {
            return false;  // sizes 0 (to the end) and 1 (64-bit) are not taken either
        }
        at += size;
    }
    return true;
}

bool isOneBox(ByteView box) {
    return box.size >= kBoxHeader && box.data != nullptr && boxSize(box.data) == box.size;
}

}  // namespace fmp4
