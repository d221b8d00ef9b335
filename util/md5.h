#pragma once
// MD5: an incremental RFC 1321 message digest with a lowercase hexadecimal result.
// All state lives in the object (no heap use); one hasher belongs to one thread at a time.
// Feed bytes with update(), then finalize() once; hexdigest() is empty until then.

#include <cstdint>
#include <ostream>
#include <string>

class MD5 {
public:
    MD5();
    // Takes every byte of text and finalises.
    explicit MD5(const std::string& text);

    void update(const unsigned char* input, unsigned length);
    void update(const char* input, unsigned length);
    // Pads, appends the bit count and keeps the digest; later calls do nothing.
    MD5& finalize();
    // 32 lowercase hexadecimal characters, or an empty string before finalize().
    [[nodiscard]] std::string hexdigest() const;

    friend std::ostream& operator<<(std::ostream& out, MD5 md5);

private:
    static constexpr unsigned kBlockSize = 64;

    void init();
    void transform(const unsigned char block[kBlockSize]);
    static void decode(uint32_t* output, const unsigned char* input, unsigned length);
    static void encode(unsigned char* output, const uint32_t* input, unsigned length);

    unsigned char mBuffer[kBlockSize];
    uint32_t mCount[2];  // number of input bits, low word first
    uint32_t mState[4];
    unsigned char mDigest[16];
    bool mFinalized;
};

// MD5(text).hexdigest()
std::string md5(std::string text);
