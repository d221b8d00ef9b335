#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mpegts/Ap4DataBuffer.h"

namespace {

std::string Text(const AP4_DataBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetDataSize());
}
const AP4_Byte* Bytes(const char* text) {
    return reinterpret_cast<const AP4_Byte*>(text);
}

TEST(Ap4DataBuffer, ConstructorsSetCapacityAndDataSize) {
    AP4_DataBuffer empty;
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetBufferSize(), 0u);
    EXPECT_EQ(empty.GetDataSize(), 0u);

    AP4_DataBuffer reserved(16);
    EXPECT_NE(reserved.GetData(), nullptr);
    EXPECT_EQ(reserved.GetBufferSize(), 16u);
    EXPECT_EQ(reserved.GetDataSize(), 0u);

    AP4_DataBuffer copied("abc", 3);
    EXPECT_EQ(copied.GetBufferSize(), 3u);
    EXPECT_EQ(Text(copied), "abc");

    for (AP4_DataBuffer* none : {new AP4_DataBuffer(nullptr, 5), new AP4_DataBuffer("abc", 0)}) {
        EXPECT_EQ(none->GetData(), nullptr);
        EXPECT_EQ(none->GetBufferSize(), 0u);
        EXPECT_EQ(none->GetDataSize(), 0u);
        delete none;
    }
}

TEST(Ap4DataBuffer, CopyTakesOnlyTheValidBytes) {
    AP4_DataBuffer original(100);
    ASSERT_EQ(original.SetData(Bytes("hello"), 5), AP4_SUCCESS);
    AP4_DataBuffer copy(original);
    EXPECT_NE(copy.GetData(), original.GetData());
    EXPECT_EQ(copy.GetBufferSize(), 5u);
    EXPECT_EQ(Text(copy), "hello");
}

TEST(Ap4DataBuffer, ReserveGrowsWithHeadroomOthersToTheExactSize) {
    AP4_DataBuffer b;
    const struct {
        AP4_Size request;
        AP4_Size capacity;
    } steps[] = {{4, 1024},    {1024, 1024},     {1025, 3072},
                 {3073, 7168}, {100000, 100000}, {100001, 201024}};
    for (const auto& s : steps) {
        ASSERT_EQ(b.Reserve(s.request), AP4_SUCCESS);
        EXPECT_EQ(b.GetBufferSize(), s.capacity) << s.request;
    }

    AP4_DataBuffer exact;
    ASSERT_EQ(exact.SetData(Bytes("abcd"), 4), AP4_SUCCESS);
    EXPECT_EQ(exact.GetBufferSize(), 4u);
    ASSERT_EQ(exact.AppendData(Bytes("ef"), 2), AP4_SUCCESS);
    EXPECT_EQ(exact.GetBufferSize(), 6u);
    ASSERT_EQ(exact.SetDataSize(10), AP4_SUCCESS);
    EXPECT_EQ(exact.GetBufferSize(), 10u);
    EXPECT_EQ(std::memcmp(exact.GetData(), "abcdef", 6), 0);
    ASSERT_EQ(exact.SetDataSize(2), AP4_SUCCESS);  // shrinking keeps the storage
    EXPECT_EQ(exact.GetBufferSize(), 10u);
    EXPECT_EQ(Text(exact), "ab");
    ASSERT_EQ(exact.SetBufferSize(3), AP4_SUCCESS);
    EXPECT_EQ(exact.GetBufferSize(), 3u);
    EXPECT_EQ(Text(exact), "ab");
}

TEST(Ap4DataBuffer, AppendOfNothingIsANoOp) {
    AP4_DataBuffer b("xy", 2);
    const AP4_Byte* storage = b.GetData();
    EXPECT_EQ(b.AppendData(nullptr, 10), AP4_SUCCESS);
    EXPECT_EQ(b.AppendData(Bytes("z"), 0), AP4_SUCCESS);
    EXPECT_EQ(b.GetData(), storage);
    EXPECT_EQ(b.GetBufferSize(), 2u);
    EXPECT_EQ(Text(b), "xy");
}

TEST(Ap4DataBuffer, ReallocateBelowTheDataSizeIsRefused) {
    AP4_DataBuffer b("abcdef", 6);
    const AP4_Byte* storage = b.GetData();
    EXPECT_EQ(b.ReallocateBuffer(5), AP4_FAILURE);
    EXPECT_EQ(b.SetBufferSize(5), AP4_FAILURE);
    EXPECT_EQ(b.GetData(), storage);
    EXPECT_EQ(b.GetBufferSize(), 6u);
    EXPECT_EQ(Text(b), "abcdef");
    ASSERT_EQ(b.ReallocateBuffer(6), AP4_SUCCESS);
    EXPECT_EQ(Text(b), "abcdef");
}

TEST(Ap4DataBuffer, BorrowedStorageIsNeverGrownNorFreed) {
    AP4_Byte array[8] = {};
    AP4_DataBuffer b;
    ASSERT_EQ(b.SetBuffer(array, sizeof(array)), AP4_SUCCESS);
    EXPECT_EQ(b.GetData(), array);
    EXPECT_EQ(b.GetBufferSize(), 8u);
    EXPECT_EQ(b.SetData(Bytes("12345678"), 8), AP4_SUCCESS);  // fits: written in place
    EXPECT_EQ(std::memcmp(array, "12345678", 8), 0);

    EXPECT_EQ(b.Reserve(9), AP4_FAILURE);
    EXPECT_EQ(b.SetDataSize(9), AP4_FAILURE);
    EXPECT_EQ(b.SetData(Bytes("123456789"), 9), AP4_FAILURE);
    EXPECT_EQ(b.AppendData(Bytes("9"), 1), AP4_FAILURE);
    EXPECT_EQ(b.ReallocateBuffer(16), AP4_FAILURE);
    EXPECT_EQ(b.GetData(), array);
    EXPECT_EQ(b.GetDataSize(), 8u);
    // The destructor must not free the array (the sanitizer build would report it).
}

}  // namespace
