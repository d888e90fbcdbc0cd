// Folders the game makes and writes to: a folder path made level by level, and what a failure says
// (a file standing in the way names that file), and whether a folder takes new files.
#include "platform/LP_System.h"

#include "support/LM_TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(PlatMakeDirs, MakesEveryLevelOrSaysWhichLevelFailedAndWhy) {
    TTempDir Temp{"lp_system"};
    const fs::path Root = Temp.Folder();
    std::ofstream(Root / "file") << "a file, not a folder";
    fs::create_directories(Root / "made");
    const struct {
        const char* Name;
        fs::path Path;
        bool Made;
        std::string Why;
    } Cases[] = {
        {"NewLevels", Root / "a" / "b" / "c", true, ""},
        {"AlreadyThere", Root / "made", true, ""},
        {"FileAtTheLeaf", Root / "file", false, (Root / "file").string() + " is a file, not a folder"},
        {"FileAboveTheLeaf", Root / "file" / "share" / "Kelmora", false, (Root / "file").string() + " is a file, not a folder"},
    };
    for (const auto& C : Cases) {
        std::string Why;
        EXPECT_EQ(PlatMakeDirs(C.Path.string(), &Why), C.Made) << C.Name;
        EXPECT_EQ(Why, C.Why) << C.Name;
        EXPECT_EQ(fs::is_directory(C.Path), C.Made) << C.Name;
    }
    std::string Why;
    EXPECT_FALSE(PlatMakeDirs("", &Why));
    EXPECT_EQ(Why, "no folder name");
}

TEST(PlatFolderWritable, AFolderTakesFilesAFileOrAMissingFolderDoesNot) {
    TTempDir Temp{"lp_system"};
    const fs::path Root = Temp.Folder();
    std::ofstream(Root / "file") << "x";
    std::string Why;
    EXPECT_TRUE(PlatFolderWritable(Root.string(), &Why));
    EXPECT_EQ(Why, "");
    EXPECT_FALSE(PlatFolderWritable((Root / "missing").string(), &Why));
    EXPECT_EQ(Why, "No such file or directory");
    EXPECT_FALSE(PlatFolderWritable((Root / "file" / "x").string(), &Why));
    EXPECT_EQ(Why, "Not a directory");
}

}  // namespace
