#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/foundation/databuffer.h"
#include "core/foundation/refobj.h"

namespace {

std::string text(const DataBuffer& b) { return std::string(b.data(), b.size()); }

TEST(DataBuffer, DefaultIsEmptyAndTerminated) {
    DataBuffer b;
    EXPECT_EQ(b.size(), 0);
    EXPECT_TRUE(b.isEmpty());
    ASSERT_NE(b.data(), nullptr);
    EXPECT_EQ(b.data()[0], 0);
}

TEST(DataBuffer, ClearedBufferShowsSharedZeroArea) {
    DataBuffer b("abc");
    b.clear();
    EXPECT_EQ(b.size(), 0);
    ASSERT_NE(b.data(), nullptr);
    EXPECT_EQ(b.data()[0], 0);
    b.fill('x');  // must not write into the shared zero area
    EXPECT_EQ(DataBuffer().data()[0], 0);
    EXPECT_EQ(b.data()[0], 0);
}

TEST(DataBuffer, CStringGivesTerminatedCopy) {
    const char* src = "hello";
    DataBuffer b(src);
    EXPECT_EQ(b.size(), 5);
    EXPECT_NE(b.data(), src);
    EXPECT_EQ(b.data()[5], 0);
    EXPECT_EQ(text(b), "hello");
}

TEST(DataBuffer, ResizeDropsContent) {
    DataBuffer b("abc");
    EXPECT_FALSE(b.resize(0));
    EXPECT_TRUE(b.isEmpty());
    EXPECT_TRUE(b.resize(10));
    EXPECT_EQ(b.size(), 10);
}

TEST(DataBuffer, CopySharesWritesThroughData) {
    DataBuffer a("abcdef");
    DataBuffer b(a);
    EXPECT_EQ(a.data(), b.data());
    b.data()[0] = 'X';
    EXPECT_EQ(text(a), "Xbcdef");
    a.fill('z');
    EXPECT_EQ(text(b), "zzzzzz");
}

TEST(DataBuffer, AppendNeverChangesSharer) {
    DataBuffer a("abc");
    DataBuffer b(a);
    ASSERT_TRUE(b.append("def", 3));
    EXPECT_EQ(text(a), "abc");
    EXPECT_EQ(text(b), "abcdef");
    EXPECT_EQ(b.data()[6], 0);
    b.data()[0] = 'Q';
    EXPECT_EQ(text(a), "abc");  // no longer shared
}

TEST(DataBuffer, AppendNothingStillMovesToNewBlock) {
    DataBuffer a("abc");
    DataBuffer before(a);
    ASSERT_TRUE(a.append(nullptr, 0));
    EXPECT_EQ(text(a), "abc");
    EXPECT_NE(a.data(), before.data());
    a.data()[0] = 'X';
    EXPECT_EQ(text(before), "abc");
}

TEST(DataBuffer, AppendSelfAndOwnView) {
    DataBuffer a("ab");
    ASSERT_TRUE(a.append(a));
    EXPECT_EQ(text(a), "abab");
    DataBuffer view(a, 1, 2);
    ASSERT_TRUE(a.append(view));
    EXPECT_EQ(text(a), "ababba");
}

TEST(DataBuffer, AssignAndResizeLeaveSharersAlone) {
    DataBuffer a("abc");
    DataBuffer b(a);
    b.assign("xy", 2);
    EXPECT_EQ(text(a), "abc");
    DataBuffer c(a);
    c.resize(4);
    EXPECT_EQ(text(a), "abc");
}

TEST(DataBuffer, ViewOffsetsCountFromStorageStart) {
    DataBuffer whole("0123456789");
    DataBuffer view(whole, 4, 3);
    EXPECT_EQ(view.size(), 3);
    EXPECT_EQ(view.data(), whole.data() + 4);
    EXPECT_EQ(text(view), "456");

    DataBuffer viewOfView(view, 1, 2);
    EXPECT_EQ(text(viewOfView), "12");  // not "56": offset from the storage start

    DataBuffer sub;
    sub.subData(view, 8, 2);
    EXPECT_EQ(text(sub), "89");

    DataBuffer cloned = view.clone();
    EXPECT_EQ(text(cloned), "456");
    EXPECT_EQ(cloned.data()[3], 0);
    cloned.data()[0] = 'X';
    EXPECT_EQ(text(whole), "0123456789");
}

TEST(DataBuffer, CopyOfViewKeepsView) {
    DataBuffer whole("0123456789");
    DataBuffer view(whole, 2, 2);
    DataBuffer copy(view);
    EXPECT_EQ(text(copy), "23");
    DataBuffer assigned;
    assigned = view;
    EXPECT_EQ(text(assigned), "23");
}

TEST(DataBuffer, SelfAssignmentAndSelfSubDataKeepStorage) {
    DataBuffer a("abcdef");
    DataBuffer& ref = a;
    a = ref;
    EXPECT_EQ(text(a), "abcdef");
    a.subData(a, 2, 3);
    EXPECT_EQ(text(a), "cde");
}

TEST(DataBuffer, TalliesReturnToStart) {
    const int blocks = DataBuffer::globalRefCount();
    const int refs = RefObj::globalRefCount();
    {
        DataBuffer a("abc");
        DataBuffer b(a);
        DataBuffer c(a, 1, 1);
        EXPECT_EQ(DataBuffer::globalRefCount(), blocks + 1);
        EXPECT_EQ(RefObj::globalRefCount(), refs + 3);
        b.append("x", 1);
        EXPECT_EQ(DataBuffer::globalRefCount(), blocks + 2);
        EXPECT_EQ(RefObj::globalRefCount(), refs + 3);
    }
    EXPECT_EQ(DataBuffer::globalRefCount(), blocks);
    EXPECT_EQ(RefObj::globalRefCount(), refs);
}

TEST(DataBuffer, NegativeLengthGivesEmptyStorage) {
    DataBuffer b(-5);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.size(), 0);
    EXPECT_FALSE(b.resize(-1));
}

class Recycled : public RefObj {
public:
    explicit Recycled(int* released) : mReleased(released) {}

protected:
    void onObjRelease() override { ++*mReleased; }

private:
    int* mReleased;
};

TEST(RefObj, CountsAndReleaseHook) {
    int released = 0;
    const int before = RefObj::globalRefCount();
    Recycled obj(&released);
    EXPECT_EQ(obj.refCount(), 1);
    EXPECT_EQ(RefObj::globalRefCount(), before + 1);
    obj.addRef();
    EXPECT_EQ(obj.refCount(), 2);
    EXPECT_EQ(RefObj::globalRefCount(), before + 2);
    obj.release();
    EXPECT_EQ(released, 0);
    obj.release();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(RefObj::globalRefCount(), before);
}

}  // namespace
