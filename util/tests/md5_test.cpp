/*
 * Checks the MD5 hasher against fixed expected digests. A parameterised fixture runs each
 * DigestCase through both the md5() helper and the string constructor, so both entry points must
 * match the table. Other tests cut one input into pieces of every size to show that incremental
 * update() matches a one-shot hash. The rest check the state rules: no digest before finalize(), a
 * second finalize() keeps the digest, and null or zero-length updates add nothing.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "util/md5.h"

namespace {

struct DigestCase {
    std::string input;
    // Compared with a std::string by EXPECT_EQ, which compares the characters, not the pointer.
    const char* digest;
};

// Names the case in test listings by its input (shortened) rather than by raw bytes.
void PrintTo(const DigestCase& c, std::ostream* out) {
    *out << c.input.size() << "-bytes-" << c.input.substr(0, 12);
}

class Md5Digest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5Digest, MatchesTheReferenceDigest) {
    // Both lines must hold for every case, so a difference between md5() and MD5(text) shows up on
    // the same input.
    EXPECT_EQ(md5(GetParam().input), GetParam().digest);
    EXPECT_EQ(MD5(GetParam().input).hexdigest(), GetParam().digest);
}

// The test suite of RFC 1321, appendix A.5.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321Suite, Md5Digest,
    ::testing::Values(DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e"},
                      DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
                      DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                      DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      DigestCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      DigestCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                 "d174ab98d277d9f5a5611c2c9f419d9f"},
                      DigestCase{
                          "1234567890123456789012345678901234567890123456789012345678901234567890"
                          "1234567890",
                          "57edf4a22be3c955ac49da2e2107b67a"}));

// Lengths around the padding boundaries (56 and 64 bytes modulo 64), checked against an
// independent implementation, and the classic million a's.
INSTANTIATE_TEST_SUITE_P(
    PaddingEdges, Md5Digest,
    ::testing::Values(DigestCase{std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
                      DigestCase{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
                      DigestCase{std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
                      DigestCase{std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
                      DigestCase{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
                      DigestCase{std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
                      DigestCase{std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
                      DigestCase{std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
                      DigestCase{std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"}));

// Builds 768 bytes, 0 through 255 three times, so every byte value, including zero and the
// high-bit values, passes through the char overload.
std::string allByteValuesThreeTimes() {
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) {
            bytes.push_back(static_cast<char>(b));
        }
    }
    return bytes;
}

TEST(MD5, SplitUpdatesGiveTheSameDigest) {
    const std::string input = allByteValuesThreeTimes();
    const char* expected = "e6899eaaf06fd702f3ed3f988eb19362";
    // Fixes the one-shot digest first, so the loop below only has to show that splitting changes
    // nothing.
    ASSERT_EQ(md5(input), expected);
    // Every piece size from 1 to past two blocks, so each block boundary is crossed in every
    // position.
    for (unsigned piece = 1; piece <= 130; ++piece) {
        MD5 hasher;
        for (size_t at = 0; at < input.size(); at += piece) {
            // The last piece is shorter. For piece 130, five full pieces cover 650 bytes and the
            // final one is 118.
            const size_t n = std::min<size_t>(piece, input.size() - at);
            hasher.update(input.data() + at, static_cast<unsigned>(n));
        }
        // The piece size in the message shows which split failed.
        ASSERT_EQ(hasher.finalize().hexdigest(), expected) << "piece size " << piece;
    }
    MD5 unsignedInput;
    // After 700 bytes, ten full 64-byte blocks have been hashed and 60 bytes wait in the buffer.
    // The next call's 68 bytes must complete that block from the char overload.
    unsignedInput.update(reinterpret_cast<const unsigned char*>(input.data()), 700);
    unsignedInput.update(input.data() + 700, static_cast<unsigned>(input.size() - 700));
    EXPECT_EQ(unsignedInput.finalize().hexdigest(), expected);
}

TEST(MD5, UnfinalisedHasherHasNoDigest) {
    MD5 fresh;
    EXPECT_EQ(fresh.hexdigest(), "");
    MD5 fed;
    fed.update("abc", 3);
    EXPECT_EQ(fed.hexdigest(), "");
    std::ostringstream out;
    // The stream operator prints the same empty string as hexdigest() while unfinalised.
    out << fed;
    EXPECT_EQ(out.str(), "");
}

TEST(MD5, FinalizeTwiceKeepsTheDigest) {
    MD5 hasher;
    hasher.update("abc", 3);
    hasher.finalize();
    // A repeated finalize() must not pad or count again, or the digest would change.
    hasher.finalize();
    EXPECT_EQ(hasher.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    std::ostringstream out;
    out << hasher;
    EXPECT_EQ(out.str(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, EmptyAndNullUpdatesChangeNothing) {
    MD5 hasher;
    // Expects a null pointer to be ignored even with a nonzero length, so the result must equal
    // the empty-input digest.
    hasher.update(static_cast<const char*>(nullptr), 10);
    hasher.update("ignored", 0);
    EXPECT_EQ(hasher.finalize().hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
