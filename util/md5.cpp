#include "util/md5.h"

#include <cstring>

namespace {
// RFC 1321, 3.4: the sine-derived constants, per-step shifts and message word order.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// The message word step i of the 64 uses.
unsigned wordIndex(unsigned i) {
    switch (i / 16) {
        case 0:
            return i;
        case 1:
            return (5 * i + 1) % 16;
        case 2:
            return (3 * i + 5) % 16;
        default:
            return (7 * i) % 16;
    }
}

// F, G, H and I of RFC 1321, 3.4.
uint32_t roundFunction(unsigned round, uint32_t x, uint32_t y, uint32_t z) {
    switch (round) {
        case 0:
            return (x & y) | (~x & z);
        case 1:
            return (x & z) | (y & ~z);
        case 2:
            return x ^ y ^ z;
        default:
            return y ^ (x | ~z);
    }
}

const unsigned char kPadding[64] = {0x80};
}  // namespace

MD5::MD5() {
    init();
}

MD5::MD5(const std::string& text) {
    init();
    // update() counts in unsigned: feed longer texts in pieces.
    const char* bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
        const unsigned piece = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
        update(bytes, piece);
        bytes += piece;
        left -= piece;
    }
    finalize();
}

void MD5::init() {
    mFinalized = false;
    std::memset(mBuffer, 0, sizeof(mBuffer));
    std::memset(mDigest, 0, sizeof(mDigest));
    mCount[0] = 0;
    mCount[1] = 0;
    mState[0] = 0x67452301;
    mState[1] = 0xefcdab89;
    mState[2] = 0x98badcfe;
    mState[3] = 0x10325476;
}

void MD5::update(const unsigned char* input, unsigned length) {
    if (input == nullptr || length == 0) {
        return;
    }
    unsigned index = (mCount[0] >> 3) & 0x3F;
    // 64-bit bit count in two words: carry into the high word.
    const uint32_t lowBits = static_cast<uint32_t>(length) << 3;
    mCount[0] += lowBits;
    if (mCount[0] < lowBits) {
        ++mCount[1];
    }
    mCount[1] += static_cast<uint32_t>(length >> 29);

    const unsigned partLength = kBlockSize - index;
    unsigned i = 0;
    if (length >= partLength) {
        std::memcpy(&mBuffer[index], input, partLength);
        transform(mBuffer);
        for (i = partLength; length - i >= kBlockSize; i += kBlockSize) {
            transform(&input[i]);
        }
        index = 0;
    }
    std::memcpy(&mBuffer[index], &input[i], length - i);
}

void MD5::update(const char* input, unsigned length) {
    update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize() {
    if (mFinalized) {
        return *this;
    }
    unsigned char bits[8];
    encode(bits, mCount, 8);
    // Pad to 56 bytes modulo 64, then the 8-byte length closes the last block.
    const unsigned index = (mCount[0] >> 3) & 0x3F;
    const unsigned padLength = index < 56 ? 56 - index : 120 - index;
    update(kPadding, padLength);
    update(bits, 8);
    encode(mDigest, mState, 16);
    std::memset(mBuffer, 0, sizeof(mBuffer));
    mCount[0] = 0;
    mCount[1] = 0;
    mFinalized = true;
    return *this;
}

std::string MD5::hexdigest() const {
    if (!mFinalized) {
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[mDigest[i] >> 4];
        text[2 * i + 1] = kHex[mDigest[i] & 0x0F];
    }
    return text;
}

void MD5::transform(const unsigned char block[kBlockSize]) {
    uint32_t words[16];
    decode(words, block, kBlockSize);
    uint32_t a = mState[0];
    uint32_t b = mState[1];
    uint32_t c = mState[2];
    uint32_t d = mState[3];
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned round = i / 16;
        const uint32_t sum = a + roundFunction(round, b, c, d) + words[wordIndex(i)] + kSine[i];
        const uint32_t next = b + rotateLeft(sum, kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    mState[0] += a;
    mState[1] += b;
    mState[2] += c;
    mState[3] += d;
}

void MD5::decode(uint32_t* output, const unsigned char* input, unsigned length) {
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
        output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                    (static_cast<uint32_t>(input[j + 2]) << 16) |
                    (static_cast<uint32_t>(input[j + 3]) << 24);
    }
}

void MD5::encode(unsigned char* output, const uint32_t* input, unsigned length) {
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xFF);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
    }
}

std::ostream& operator<<(std::ostream& out, MD5 md5) {
    return out << md5.hexdigest();
}

std::string md5(std::string text) {
    return MD5(text).hexdigest();
}
