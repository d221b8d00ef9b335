#include "core/foundation/iostream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {
// Chunk size for copies between streams and for reading strings of unknown length.
constexpr long long kChunkSize = 65536;

void reverseBytes(void* value, size_t size) {
    auto* bytes = static_cast<unsigned char*>(value);
    std::reverse(bytes, bytes + size);
}
}  // namespace

IOStream::IOStream(ByteOrder order) : mSysByteOrder(getSysByteOrder()), mByteOrder(order) {}

IOStream::~IOStream() = default;

IOStream::ByteOrder IOStream::getSysByteOrder() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? LittleEndian : BigEndian;
}

long long IOStream::write(IOStream& source, long long length) {
    // A stream copied into itself would read from memory that the write may move.
    if (length <= 0 || &source == this) {
        return 0;
    }
    if (const char* memory = source.data()) {
        const long long count = std::min(length, source.remainSize());
        if (count <= 0) {
            return 0;
        }
        return std::max(0LL, write(memory + source.pos(), count));
    }
    std::vector<char> chunk(static_cast<size_t>(std::min(length, kChunkSize)));
    long long copied = 0;
    while (copied < length) {
        const long long wanted = std::min(length - copied, kChunkSize);
        const long long got = source.read(chunk.data(), wanted);
        if (got <= 0) {
            break;
        }
        const long long written = write(chunk.data(), got);
        copied += std::max(0LL, written);
        if (written < got) {
            break;
        }
    }
    return copied;
}

long long IOStream::remainSize() {
    const long long position = pos();
    const long long total = size();
    if (position < 0 || total < 0) {
        return 0;
    }
    return total - position;
}

char* IOStream::data() {
    return nullptr;
}
const char* IOStream::data() const {
    return nullptr;
}

template <typename T>
IOStream& IOStream::readOrdered(T& value) {
    // Raw bytes straight into the value: a short read leaves what it copied, unreordered.
    read(reinterpret_cast<char*>(&value), sizeof(T));
    if (isReadOk() && sizeof(T) > 1 && swapsBytes()) {
        reverseBytes(&value, sizeof(T));
    }
    return *this;
}

template <typename T>
IOStream& IOStream::writeOrdered(T value) {
    if (sizeof(T) > 1 && swapsBytes()) {
        reverseBytes(&value, sizeof(T));
    }
    write(reinterpret_cast<const char*>(&value), sizeof(T));
    return *this;
}

IOStream& IOStream::operator>>(bool& value) {
    // Through a byte: storing a byte other than 0 or 1 into a bool is undefined.
    unsigned char byte = 0;
    if (read(reinterpret_cast<char*>(&byte), 1) == 1) {
        value = byte != 0;
    }
    return *this;
}

IOStream& IOStream::operator>>(signed char& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(unsigned char& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(short& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(unsigned short& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(int& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(unsigned int& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(long long& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(unsigned long long& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(float& value) {
    return readOrdered(value);
}
IOStream& IOStream::operator>>(double& value) {
    return readOrdered(value);
}

IOStream& IOStream::operator>>(std::string& value) {
    uint32_t length = 0;
    *this >> length;
    if (!isReadOk()) {
        return *this;
    }
    std::string text;
    if (readText(text, length)) {
        value.swap(text);
    }
    return *this;
}

bool IOStream::readText(std::string& text, uint32_t length) {
    const long long readable = readableSize();
    if (readable >= 0) {
        // Fewer bytes than the length says: the read takes what there is and fails, without
        // allocating for a length that the stream cannot hold.
        const long long wanted = std::min<long long>(length, readable);
        text.resize(static_cast<size_t>(wanted));
        read(text.data(), wanted);
        if (wanted < length) {
            setReadOk(false);
        }
        return isReadOk();
    }
    // Unknown size: grow in chunks, so a corrupt length costs at most what was really read.
    long long done = 0;
    while (done < length) {
        const long long wanted = std::min<long long>(length - done, kChunkSize);
        text.resize(static_cast<size_t>(done + wanted));
        if (read(text.data() + done, wanted) != wanted) {
            setReadOk(false);
            return false;
        }
        done += wanted;
    }
    if (length == 0) {
        read(text.data(), 0);
    }
    return isReadOk();
}

IOStream& IOStream::operator<<(bool value) {
    const unsigned char byte = value ? 0xFF : 0x00;
    write(reinterpret_cast<const char*>(&byte), 1);
    return *this;
}

IOStream& IOStream::operator<<(signed char value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(unsigned char value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(short value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(unsigned short value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(int value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(unsigned int value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(long long value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(unsigned long long value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(float value) {
    return writeOrdered(value);
}
IOStream& IOStream::operator<<(double value) {
    return writeOrdered(value);
}

IOStream& IOStream::operator<<(const std::string& value) {
    // A longer text has no 32-bit length: refuse it rather than write a wrong one.
    if (value.size() > std::numeric_limits<uint32_t>::max()) {
        setWriteOk(false);
        return *this;
    }
    *this << static_cast<uint32_t>(value.size());
    if (isWriteOk()) {
        write(value.data(), static_cast<long long>(value.size()));
    }
    return *this;
}

bool IOStream::writeBytes(unsigned long long value, int count) {
    const int n = std::min(count, static_cast<int>(sizeof(value)));
    if (n <= 0) {
        return false;
    }
    unsigned char bytes[sizeof(value)];
    for (int i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    return write(reinterpret_cast<const char*>(bytes), n) == n;
}

bool IOStream::readBytes(unsigned long long& value, int count) {
    const int n = std::min(count, static_cast<int>(sizeof(value)));
    if (n <= 0) {
        return false;
    }
    unsigned char bytes[sizeof(value)] = {};
    if (read(reinterpret_cast<char*>(bytes), n) != n) {
        return false;
    }
    unsigned long long assembled = 0;
    for (int i = 0; i < n; ++i) {
        assembled |= static_cast<unsigned long long>(bytes[i]) << (8 * i);
    }
    value = assembled;
    return true;
}

bool IOStream::writeBytes(unsigned int value, int count) {
    return writeBytes(static_cast<unsigned long long>(value),
                      std::min(count, static_cast<int>(sizeof(value))));
}

bool IOStream::readBytes(unsigned int& value, int count) {
    unsigned long long wide = 0;
    if (!readBytes(wide, std::min(count, static_cast<int>(sizeof(value))))) {
        return false;
    }
    value = static_cast<unsigned int>(wide);
    return true;
}

bool IOStream::readUInt24(int& value) {
    unsigned char high = 0;
    unsigned short low = 0;
    *this >> high;
    if (!isReadOk()) {
        return false;
    }
    *this >> low;
    if (!isReadOk()) {
        return false;
    }
    value = (static_cast<int>(high) << 16) | low;
    return true;
}

bool IOStream::writeUInt24(int value) {
    *this << static_cast<unsigned char>((value >> 16) & 0xFF);
    if (!isWriteOk()) {
        return false;
    }
    *this << static_cast<unsigned short>(value & 0xFFFF);
    return isWriteOk();
}

bool IOStream::readInt24(int& value) {
    int raw = 0;
    if (!readUInt24(raw)) {
        return false;
    }
    value = (raw & 0x800000) != 0 ? raw - 0x1000000 : raw;
    return true;
}

bool IOStream::writeInt24(int value) {
    return writeUInt24(value);
}
