// The shared-memory objects as the system lists them, and the file each name stands at: what the
// inspector's listing and the tools that look at a name from outside go by. Linux only.
#include "platform/shared_objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Objects made for one test and removed after it, whatever the test's outcome.
class MadeObjects {
public:
    bool Make(const std::string& object_name) {
        const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        names_.push_back(object_name);
        return true;
    }
    ~MadeObjects() {
        for (const std::string& name : names_) ::shm_unlink(name.c_str());
    }

private:
    std::vector<std::string> names_;
};

std::string UniquePrefix() { return "/QuilletListTest" + std::to_string(::getpid()) + "-"; }

TEST(SharedObjectsTest, ListsOnlyTheObjectsUnderThePrefixSorted) {
    const std::string prefix = UniquePrefix();
    MadeObjects objects;
    ASSERT_TRUE(objects.Make(prefix + "b"));
    ASSERT_TRUE(objects.Make(prefix + "a%20c"));
    ASSERT_TRUE(objects.Make(prefix + "A"));
    // A name that shares all but the prefix's last character is no match.
    ASSERT_TRUE(objects.Make(prefix.substr(0, prefix.size() - 1) + "+x"));

    EXPECT_EQ(platform::ListSharedObjects(prefix),
              (std::vector<std::string>{prefix + "A", prefix + "a%20c", prefix + "b"}));
    EXPECT_TRUE(platform::ListSharedObjects(prefix + "none").empty());
}

TEST(SharedObjectsTest, PathLeadsToTheObjectOfThatName) {
    const std::string name = UniquePrefix() + "path";
    MadeObjects objects;
    ASSERT_TRUE(objects.Make(name));
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct stat held {}, at_path {};
    ASSERT_EQ(::fstat(fd, &held), 0);
    ::close(fd);

    const std::string path = platform::SharedObjectPath(name);
    ASSERT_EQ(::lstat(path.c_str(), &at_path), 0) << path;
    EXPECT_EQ(at_path.st_ino, held.st_ino);
    EXPECT_EQ(at_path.st_dev, held.st_dev);
    ASSERT_EQ(::shm_unlink(name.c_str()), 0);
    EXPECT_NE(::lstat(path.c_str(), &at_path), 0);
}

}  // namespace
