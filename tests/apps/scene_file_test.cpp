#include "apps/host/scene_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/host/scene_file_lock.h"

namespace {

namespace fs = std::filesystem;

class SceneFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("quillet-scene-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static std::unique_ptr<apps::SceneDocument> Document(const std::string& text) {
        std::string error;
        auto document = apps::ParseSceneConfiguration(text, error);
        EXPECT_NE(document, nullptr) << error;
        return document;
    }

    fs::path folder_;
};

TEST_F(SceneFileTest, MissingFileIsToldApartFromAnUnreadableOne) {
    bool missing = false;
    std::string error;
    EXPECT_EQ(apps::LoadSceneFile(PathOf("absent.json"), missing, error), nullptr);
    EXPECT_TRUE(missing);
    Write(PathOf("broken.json"), "{");
    EXPECT_EQ(apps::LoadSceneFile(PathOf("broken.json"), missing, error), nullptr);
    EXPECT_FALSE(missing);
    EXPECT_NE(error.find("broken.json: "), std::string::npos) << error;
}

TEST_F(SceneFileTest, SaveKeepsTheModeAndLeavesNoTemporary) {
    const std::string path = PathOf("scenes.json");
    Write(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    Write(path + ".tmp", "left by a killed save");
    std::string error;
    ASSERT_TRUE(apps::SaveSceneFile(path, *Document("{\"x\": 1}"), error)) << error;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(Read(path), "{\n  \"x\": 1\n}\n");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(SceneFileTest, SaveWritesThroughALinkToItsTarget) {
    fs::create_directories(folder_ / "real");
    const std::string target = PathOf("real/scenes.json");
    Write(target, "{}");
    const std::string link = PathOf("scenes.json");
    fs::create_symlink("real/scenes.json", link);
    std::string error;
    ASSERT_TRUE(apps::SaveSceneFile(link, *Document("{\"x\": 2}"), error)) << error;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
    EXPECT_EQ(Read(target), "{\n  \"x\": 2\n}\n");
    EXPECT_EQ(apps::ResolvedSceneFilePath(link), target);
}

TEST_F(SceneFileTest, ReadOnlyFileIsRecognised) {
    const std::string path = PathOf("scenes.json");
    Write(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(apps::SceneFileIsReadOnly(path));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_FALSE(apps::SceneFileIsReadOnly(path));
    EXPECT_FALSE(apps::SceneFileIsReadOnly(PathOf("absent.json")));
}

TEST_F(SceneFileTest, SaveIntoAMissingFolderFailsWithAReason) {
    std::string error;
    EXPECT_FALSE(apps::SaveSceneFile(PathOf("absent/scenes.json"), *Document("{}"), error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST_F(SceneFileTest, OnlyOneHolderOfTheLockAtATime) {
    const std::string path = PathOf("scenes.json");
    std::string error;
    {
        apps::SceneFileLock first;
        ASSERT_TRUE(first.Acquire(path, error)) << error;
        apps::SceneFileLock second;
        EXPECT_FALSE(second.Acquire(path, error));
        EXPECT_NE(error.find("another host (process " + std::to_string(::getpid()) + ") is using"), std::string::npos)
            << error;
    }
    EXPECT_FALSE(fs::exists(path + ".lock")) << "the lock file outlived its holder";
    apps::SceneFileLock again;
    EXPECT_TRUE(again.Acquire(path, error)) << error;
}

}  // namespace
