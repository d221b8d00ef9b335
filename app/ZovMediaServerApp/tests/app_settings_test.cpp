// The host program's settings from its surroundings: the journal connection a service manager
// names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/ZovMediaServerApp/AppSettings.h"

namespace {

TEST(AppSettings, AJournalStreamIsTheDeviceAndInodeOfThatDescriptor) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    struct stat status {};
    ASSERT_EQ(fstat(ends[1], &status), 0);
    const std::string device = std::to_string(status.st_dev);
    const std::string inode = std::to_string(status.st_ino);
    const std::string same = device + ":" + inode;
    const std::string nextInode = device + ":" + std::to_string(status.st_ino + 1);
    const std::string trailing = same + "x";
    const std::string threeParts = same + ":1";
    const int other = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const struct {
        int fd;
        const char* value;  // null: unset
        bool journal;
    } cases[] = {
        {ends[1], same.c_str(), true},
        {other, same.c_str(), false},
        {ends[1], nullptr, false},
        {ends[1], "", false},
        {ends[1], nextInode.c_str(), false},
        {ends[1], trailing.c_str(), false},
        {ends[1], threeParts.c_str(), false},
        {ends[1], inode.c_str(), false},
        {-1, same.c_str(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zovapp::isJournalStream(c.fd, c.value), c.journal)
            << c.fd << " " << (c.value != nullptr ? c.value : "(unset)");
    }
    close(other);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
