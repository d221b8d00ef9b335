// Opening below a folder held open: a table of paths against a small tree, with both ways of
// opening, and a folder swapped for a link to elsewhere while opens go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/foundation/beneath.h"

namespace {

namespace fs = std::filesystem;

// share/                      the folder held open
//   a.txt  sub/b.txt  pipe (a FIFO)
//   in -> sub  (relative)     abs -> <share>/sub (absolute)
//   up -> ../outside          out.txt -> ../outside/c.txt
// outside/c.txt
class Tree {
public:
    Tree() {
        std::string pattern = fs::temp_directory_path().string() + "/zov-beneath-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        mBase = pattern;
        fs::create_directories(mBase + "/share/sub");
        fs::create_directories(mBase + "/outside");
        std::ofstream(mBase + "/share/a.txt") << "a";
        std::ofstream(mBase + "/share/sub/b.txt") << "b";
        std::ofstream(mBase + "/outside/c.txt") << "c";
        mkfifo((mBase + "/share/pipe").c_str(), 0600);
        fs::create_directory_symlink("sub", mBase + "/share/in");
        fs::create_directory_symlink(mBase + "/share/sub", mBase + "/share/abs");
        fs::create_directory_symlink("../outside", mBase + "/share/up");
        fs::create_symlink("../outside/c.txt", mBase + "/share/out.txt");
        mRoot = open((mBase + "/share").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~Tree() {
        if (mRoot >= 0) {
            close(mRoot);
        }
        std::error_code ignored;
        fs::remove_all(mBase, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    int root() const { return mRoot; }
    std::string path(const std::string& below) const { return mBase + "/" + below; }

private:
    std::string mBase;
    int mRoot = -1;
};

std::string readAll(int fd) {
    char buffer[16] = {};
    const ssize_t got = pread(fd, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

TEST(OpenBeneath, PathsBelowTheFolderOpenAndNothingLeadsOut) {
    Tree tree;
    ASSERT_GE(tree.root(), 0);
    const struct {
        const char* path;
        int flags;
        const char* content;  // read from the opened file; "" for a folder
        bool automatic;       // opens with openat2
        bool walk;            // opens one component at a time
    } cases[] = {
        {"a.txt", O_RDONLY, "a", true, true},
        {"sub/b.txt", O_RDONLY, "b", true, true},
        {"sub", O_RDONLY | O_DIRECTORY, "", true, true},
        {"", O_RDONLY | O_DIRECTORY, "", true, true},
        // A pipe opens at once, without waiting for a writer.
        {"pipe", O_RDONLY, "", true, true},
        // Links that stay below: followed by openat2, refused by the walk.
        {"in/b.txt", O_RDONLY, "b", true, false},
        // ".." that stays below: openat2 resolves it, the walk takes no "..".
        {"sub/../a.txt", O_RDONLY, "a", true, false},
        // Links that lead out, absolute ones (even to below the root), ".." out: refused.
        {"abs/b.txt", O_RDONLY, "", false, false},
        {"up/c.txt", O_RDONLY, "", false, false},
        {"out.txt", O_RDONLY, "", false, false},
        {"../outside/c.txt", O_RDONLY, "", false, false},
        {"/etc/passwd", O_RDONLY, "", false, false},
        {"missing.txt", O_RDONLY, "", false, false},
        {"a.txt", O_RDONLY | O_DIRECTORY, "", false, false},
    };
    for (const auto& c : cases) {
        for (const BeneathMethod method : {BeneathMethod::Automatic, BeneathMethod::Walk}) {
            const bool opens = method == BeneathMethod::Walk ? c.walk : c.automatic;
            const FileDescriptor fd = openBeneath(tree.root(), c.path, c.flags, method);
            const std::string what =
                std::string(c.path) + (method == BeneathMethod::Walk ? " (walk)" : "");
            ASSERT_EQ(fd.valid(), opens) << what;
            if (opens) {
                EXPECT_EQ(readAll(fd.get()), c.content) << what;
                EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << what;
            }
        }
    }
}

// While one thread swaps a folder below the root with a link to a folder outside (rename
// with RENAME_EXCHANGE), opens of a file below that folder find the inside file or nothing,
// never the outside one.
TEST(OpenBeneath, AFolderSwappedForALinkOutsideLeadsNowhere) {
    Tree tree;
    ASSERT_GE(tree.root(), 0);
    std::ofstream(tree.path("outside/b.txt")) << "X";
    fs::create_directory_symlink(tree.path("outside"), tree.path("share/swap"));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string a = tree.path("share/sub");
        const std::string b = tree.path("share/swap");
        while (!stop) {
            (void)renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
    });
    int inside = 0;
    int outside = 0;
    for (int i = 0; i < 20000; ++i) {
        const BeneathMethod method = i % 2 == 0 ? BeneathMethod::Automatic : BeneathMethod::Walk;
        const FileDescriptor fd = openBeneath(tree.root(), "sub/b.txt", O_RDONLY, method);
        if (fd.valid()) {
            const std::string content = readAll(fd.get());
            inside += content == "b" ? 1 : 0;
            outside += content == "X" ? 1 : 0;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0);  // the swap did not simply stop every open
}

}  // namespace
