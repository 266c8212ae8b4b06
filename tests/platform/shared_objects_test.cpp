// The shared-memory objects as the system lists them, and the file each name stands at: what the
// inspector's listing and the tools that look at a name from outside go by. Linux only.
#include "platform/shared_objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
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

// Each name under the prefix is visited once with what the name itself tells: a FIFO or a link
// planted there is told as no object, never opened (a FIFO would wait) nor followed.
TEST(SharedObjectsTest, VisitsEachNameUnderThePrefixWithWhatTheNameTells) {
    const std::string prefix = UniquePrefix();
    MadeObjects objects;
    ASSERT_TRUE(objects.Make(prefix + "block"));
    ASSERT_TRUE(objects.Make(prefix.substr(0, prefix.size() - 1) + "+x"));
    const std::string block_path = platform::SharedObjectPath(prefix + "block");
    ASSERT_EQ(::truncate(block_path.c_str(), 4096), 0);
    ASSERT_EQ(::chmod(block_path.c_str(), 0640), 0);
    const std::string fifo_path = platform::SharedObjectPath(prefix + "fifo");
    const std::string link_path = platform::SharedObjectPath(prefix + "link");
    ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(block_path.c_str(), link_path.c_str()), 0);

    std::map<std::string, platform::SharedObjectFacts> visited;
    int visits = 0;
    platform::VisitSharedObjects(prefix, [&](const std::string& name, const platform::SharedObjectFacts& facts) {
        visited[name] = facts;
        ++visits;
    });
    ::unlink(fifo_path.c_str());
    ::unlink(link_path.c_str());
    EXPECT_EQ(visits, 3);
    ASSERT_EQ(visited.size(), 3u);
    const platform::SharedObjectFacts& block = visited[prefix + "block"];
    EXPECT_TRUE(block.regular);
    EXPECT_EQ(block.size, 4096u);
    EXPECT_EQ(block.mode, 0640u);
    EXPECT_EQ(block.uid, ::geteuid());
    EXPECT_FALSE(visited[prefix + "fifo"].regular);
    EXPECT_FALSE(visited[prefix + "link"].regular) << "the link itself, not the block it leads to";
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
