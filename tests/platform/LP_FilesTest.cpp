// File helpers: what a killed save leaves behind, and what removing it must leave alone.
#include "platform/LP_Files.h"

#include <gtest/gtest.h>

#include "support/LM_TempDir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>
#include <string>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& Dir) {
    std::set<std::string> N;
    for (const auto& E : fs::directory_iterator(Dir)) N.insert(E.path().filename().string());
    return N;
}

TEST(PlatFilesTest, StaleAtomicTempsOfTheFileAreRemovedAndNothingElse) {
    TTempDir Temp("lp_files");
    const fs::path Dir = Temp.Folder();
    const struct { const char* Name; bool Removed; } Cases[] = {
        {".Kelmora.set.tmpAb12Zx", true},     // what mkstemp makes for Kelmora.set
        {".Kelmora.set.tmp000000", true},
        {"Kelmora.set", false},               // the file itself
        {".Kelmora.set.tmpAb12Z", false},     // five characters: not mkstemp's
        {".Kelmora.set.tmpAb12Zxy", false},   // seven
        {".Kelmora.ini.tmpAb12Zx", false},    // another file's
        {".kelmora.set.tmpAb12Zx", false},    // another name (case counts: the file is Kelmora.set)
        {"Kelmora.set.tmpAb12Zx", false},     // not hidden: not ours
    };
    for (const auto& C : Cases) std::ofstream(Dir / C.Name) << "x";
    fs::create_directory(Dir / ".Kelmora.set.tmpFolder");   // a folder of the pattern's shape is left
    fs::create_directory(Dir / "target");
    fs::create_symlink(Dir / "target", Dir / ".Kelmora.set.tmpLinkIt");   // not a regular file

    EXPECT_EQ(PlatRemoveStaleAtomicTemps(Temp.File("Kelmora.set")), 2);
    const std::set<std::string> Left = Names(Dir);
    for (const auto& C : Cases) EXPECT_EQ(Left.count(C.Name), C.Removed ? 0u : 1u) << C.Name;
    EXPECT_TRUE(fs::is_directory(Dir / ".Kelmora.set.tmpFolder"));
    EXPECT_TRUE(fs::is_symlink(Dir / ".Kelmora.set.tmpLinkIt"));
    EXPECT_TRUE(fs::is_directory(Dir / "target"));
    EXPECT_EQ(PlatRemoveStaleAtomicTemps(Temp.File("Kelmora.set")), 0) << "nothing left to remove";
    EXPECT_EQ(PlatRemoveStaleAtomicTemps(Temp.File("missing/Kelmora.set")), 0) << "a missing folder is no fault";
}

TEST(PlatFilesTest, AnInterruptedSaveLeavesWhatTheCleanUpRemoves) {
    // The names the writer uses and the names the clean-up looks for must not drift apart: a
    // temporary file made the writer's way (its pattern, via mkstemp) is found.
    TTempDir Temp("lp_files");
    ASSERT_TRUE(PlatWriteFileAtomic(Temp.File("Game.ini"), "a", 1));
    std::string Pattern = Temp.File(".Game.ini.tmpXXXXXX");
    const int Fd = ::mkstemp(Pattern.data());
    ASSERT_GE(Fd, 0);
    ::close(Fd);
    EXPECT_EQ(PlatRemoveStaleAtomicTemps(Temp.File("Game.ini")), 1);
    EXPECT_EQ(Names(Temp.Folder()), std::set<std::string>{"Game.ini"});
}

// A file kept open for writing: made only when asked, written at any offset (a gap reads as zeros),
// found under another letter case, and never a folder.
TEST(PlatFilesTest, FilesOpenForWritingAreWrittenWhereAsked) {
    TTempDir Temp("lp_files");
    const std::string Path = Temp.File("Save.lsv");
    EXPECT_LT(PlatOpenReadWrite(Path, false), 0) << "not made unless asked";
    const int Fd = PlatOpenReadWrite(Path, true);
    ASSERT_GE(Fd, 0);
    const char Tail[] = "end";
    ASSERT_TRUE(PlatWriteAt(Fd, Tail, 3, 10));
    ASSERT_TRUE(PlatWriteAt(Fd, "ab", 2, 1));
    EXPECT_TRUE(PlatSyncFile(Fd));
    uint64_t Size = 0;
    ASSERT_TRUE(PlatFileSize(Fd, Size));
    EXPECT_EQ(Size, 13u);
    PlatClose(Fd);
    std::ifstream In(Path, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Bytes, std::string("\0ab\0\0\0\0\0\0\0end", 13));

    const int Again = PlatOpenReadWrite(Temp.File("SAVE.LSV"), false);
    EXPECT_GE(Again, 0) << "found ignoring case";
    if (Again >= 0) PlatClose(Again);
    EXPECT_LT(PlatOpenReadWrite(Temp.Path, true), 0) << "a folder is no file";
    EXPECT_LT(PlatOpenReadWrite(Temp.File("no folder/x.lsv"), true), 0);

    EXPECT_TRUE(PlatRemoveFile(Path));
    EXPECT_FALSE(std::filesystem::exists(Path));
    EXPECT_TRUE(PlatRemoveFile(Path)) << "gone already counts as gone";
}

}  // namespace
