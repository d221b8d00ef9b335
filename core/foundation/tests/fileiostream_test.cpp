#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/foundation/fileiostream.h"

namespace {

// A fresh folder per test, removed with its files afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zovfileio.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
    }
    void TearDown() override {
        for (const std::string& file : mFiles) {
            std::remove(file.c_str());
        }
        rmdir(mFolder.c_str());
    }
    std::string file(const std::string& name) {
        mFiles.push_back(mFolder + "/" + name);
        return mFiles.back();
    }
    static void writeFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string mFolder;
    std::vector<std::string> mFiles;
};

constexpr int R = FileIOStream::ModeRead;
constexpr int W = FileIOStream::ModeWrite;
constexpr int A = FileIOStream::ModeAppend;
constexpr int T = FileIOStream::ModeTruncate;

// The file holds "old" beforehand when `exists`; the test opens it, writes "N" at the
// start position, then reads the first byte from the start.
struct ModeCase {
    int mode;
    bool exists;
    const char* cMode;  // null: no C mode, the open fails
    bool opens;
    const char* contentAfter;  // null: the file must not exist
    char firstByte;            // 0: reading must fail
};

void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << "mode" << c.mode << (c.exists ? "-existing" : "-missing");
}

class OpenMode : public TempFolder, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpenMode, MapsToTheCModeAndBehavesLikeIt) {
    const ModeCase& c = GetParam();
    const std::string path = file("f.bin");
    if (c.exists) {
        writeFile(path, "old");
    }
    const char* cMode = FileIOStream::_openMode2fopenMode(c.mode, path.c_str());
    if (c.cMode == nullptr) {
        EXPECT_EQ(cMode, nullptr);
    } else {
        ASSERT_NE(cMode, nullptr);
        EXPECT_STREQ(cMode, c.cMode);
    }

    FileIOStream s(IOStream::BigEndian);
    ASSERT_EQ(s.open(path.c_str(), c.mode), c.opens);
    EXPECT_EQ(s.getFileName(), path);
    if (c.opens) {
        s.write("N", 1);
        char first = 0;
        ASSERT_TRUE(s.seekToBegin());
        const bool readOk = s.read(&first, 1) == 1;
        EXPECT_EQ(readOk, c.firstByte != 0);
        if (readOk) {
            EXPECT_EQ(first, c.firstByte);
        }
    }
    s.close();
    EXPECT_FALSE(s.isOpen());
    if (c.contentAfter == nullptr) {
        EXPECT_FALSE(exists(path));
    } else {
        EXPECT_EQ(readFile(path), c.contentAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenMode,
                         ::testing::Values(ModeCase{R, true, "rb", true, "old", 'o'},
                                           ModeCase{R, false, "rb", false, nullptr, 0},
                                           ModeCase{R | W, true, "rb+", true, "Nld", 'N'},
                                           ModeCase{R | W, false, "wb+", true, "N", 'N'},
                                           ModeCase{W, true, "wb", true, "N", 0},
                                           ModeCase{W, false, "wb", true, "N", 0},
                                           ModeCase{W | T, true, "wb", true, "N", 0},
                                           ModeCase{R | W | T, true, "wb+", true, "N", 'N'},
                                           ModeCase{A, true, "ab", true, "oldN", 0},
                                           ModeCase{A, false, "ab", true, "N", 0},
                                           ModeCase{A | W | T, true, "ab", true, "oldN", 0},
                                           ModeCase{A | R, true, "ab+", true, "oldN", 'o'},
                                           ModeCase{A | R | W | T, true, "ab+", true, "oldN", 'o'},
                                           ModeCase{R | T, true, nullptr, false, "old", 0},
                                           ModeCase{T, true, nullptr, false, "old", 0},
                                           ModeCase{0, false, nullptr, false, nullptr, 0}));

using FileIOStreamTest = TempFolder;

TEST_F(FileIOStreamTest, TypedValuesRoundTripThroughTheFile) {
    const std::string path = file("typed.bin");
    FileIOStream s(IOStream::BigEndian);
    ASSERT_TRUE(s.open(path.c_str(), R | W));
    s << 0x01020304 << std::string("abc");
    EXPECT_TRUE(s.isWriteOk());
    EXPECT_TRUE(s.writeUInt24(0x0A0B0C));
    ASSERT_TRUE(s.flush());
    EXPECT_EQ(readFile(path), std::string("\x01\x02\x03\x04\0\0\0\x03"
                                          "abc\x0A\x0B\x0C",
                                          14));
    ASSERT_TRUE(s.seekToBegin());
    int value = 0;
    std::string text;
    int v24 = 0;
    s >> value >> text;
    EXPECT_TRUE(s.readUInt24(v24));
    EXPECT_EQ(value, 0x01020304);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(v24, 0x0A0B0C);
    EXPECT_TRUE(s.atEnd());
    s >> value;
    EXPECT_FALSE(s.isReadOk());
}

TEST_F(FileIOStreamTest, CorruptStringLengthFailsWithoutReadingPastTheFile) {
    const std::string path = file("corrupt.bin");
    writeFile(path, std::string("\xFF\xFF\xFF\xF0"
                                "abc",
                                7));
    FileIOStream s(IOStream::BigEndian);
    ASSERT_TRUE(s.open(path.c_str(), R));
    std::string text = "kept";
    s >> text;
    EXPECT_FALSE(s.isReadOk());
    EXPECT_EQ(text, "kept");
}

TEST_F(FileIOStreamTest, SizeKeepsThePositionAndOffsetsAre64Bit) {
    const std::string path = file("sparse.bin");
    FileIOStream s(IOStream::LittleEndian);
    ASSERT_TRUE(s.open(path.c_str(), W | T | R));
    const long long far = 5LL << 30;  // past every 32-bit offset; the file stays sparse
    ASSERT_TRUE(s.seek(far));
    ASSERT_EQ(s.write("z", 1), 1);
    ASSERT_TRUE(s.seek(10));
    EXPECT_EQ(s.size(), far + 1);
    EXPECT_EQ(s.pos(), 10);
    EXPECT_EQ(s.remainSize(), far - 9);
    EXPECT_TRUE(s.skip(far - 10));
    char z = 0;
    EXPECT_EQ(s.read(&z, 1), 1);
    EXPECT_EQ(z, 'z');
    EXPECT_TRUE(s.atEnd());
}

TEST_F(FileIOStreamTest, ClosedStreamFailsQuietly) {
    FileIOStream s(IOStream::BigEndian);
    char byte = 0;
    EXPECT_EQ(s.read(&byte, 1), -1);
    EXPECT_FALSE(s.isReadOk());
    EXPECT_EQ(s.write(&byte, 1), -1);
    EXPECT_FALSE(s.isWriteOk());
    EXPECT_FALSE(s.seek(0));
    EXPECT_FALSE(s.skip(1));
    EXPECT_EQ(s.pos(), -1);
    EXPECT_EQ(s.size(), -1);
    EXPECT_EQ(s.remainSize(), 0);
    EXPECT_TRUE(s.atEnd());
    EXPECT_FALSE(s.flush());
    EXPECT_FALSE(s.open(nullptr, R));
    EXPECT_FALSE(s.open(file("missing").c_str(), R));
}

TEST_F(FileIOStreamTest, ReopeningClosesTheFirstFile) {
    const std::string first = file("a.bin");
    const std::string second = file("b.bin");
    writeFile(first, "first");
    writeFile(second, "second");
    FileIOStream s(IOStream::BigEndian);
    ASSERT_TRUE(s.open(first.c_str(), R));
    ASSERT_TRUE(s.open(second.c_str(), R));
    EXPECT_EQ(s.getFileName(), second);
    EXPECT_EQ(s.size(), 6);
}

}  // namespace
