// The folder listing when the folder fails while it is read.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/foundation/tests/logcapture.h"
#include "mediaserver/system/ZOVDirectoryListing.h"

namespace {

// readdir for the first kEntries entries of a folder, then a failure of the disk.
constexpr int kEntries = 3;
int gRead = 0;
dirent* failingReader(DIR* dir) {
    if (gRead++ == kEntries) {
        errno = EIO;
        return nullptr;
    }
    return readdir(dir);
}

FileDescriptor openFolder(const std::string& folder) {
    return FileDescriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::string text(const DataBuffer& buffer) {
    return std::string(buffer.data(), buffer.size());
}

TEST(ZOVDirectoryListing, AFolderThatFailsWhileReadIsLoggedAndListedAsFarAsRead) {
    char folder[] = "/tmp/zov-listing-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"}) {
        std::FILE* file = std::fopen((std::string(folder) + "/" + name).c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    testsupport::LogCapture log;
    const std::string whole =
        text(ZOVDirectoryListing::listDirectoryContent("/x", openFolder(folder)));
    EXPECT_EQ(log.count("could not be read to its end"), 0u);

    gRead = 0;
    const std::string cut =
        text(ZOVDirectoryListing::listDirectoryContent("/x", openFolder(folder), &failingReader));
    EXPECT_EQ(log.count("The folder \"/x\" could not be read to its end (Input/output error); it "
                        "is listed as far as it was read"),
              1u);
    // Three entries were read (".", ".." among them as the system returns them), and a listing
    // of what they hold was still answered.
    EXPECT_EQ(cut.rfind("{\"status\":200,\"data\":[", 0), 0u) << cut;
    EXPECT_LT(cut.size(), whole.size());
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"}) {
        std::remove((std::string(folder) + "/" + name).c_str());
    }
    rmdir(folder);
}

}  // namespace
