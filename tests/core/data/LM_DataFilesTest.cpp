// Whole files: reading what a data source names, atomic writes, search lists, folder creation.
#include "core/data/LM_DataFiles.h"
#include "core/data/LM_DataStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "core/base/LM_MessageSink.h"

namespace {

// Binary mode keeps Text byte for byte on disk. The unnamed stream is destroyed at the end of the
// statement, which flushes and closes it, so the file is complete before the next call opens it.
void WriteHostFile(const std::string& Path, std::string_view Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

// Reads with the standard library rather than the code under test, so the two sides check each
// other. A file that cannot be opened gives an empty string.
std::string ReadHostFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

// -- Files --------------------------------------------------------------------------------------

class DataFiles : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        // The folder table is shared by the whole program, so entries from an earlier test would
        // shift the handles given out here.
        ClearFilePaths();
    }
    void TearDown() override {
        ClearFilePaths();
        // The remembered current folder outlives the test, while the temporary folder it may name
        // is about to be removed.
        SetCurrentDataDir("");
        TCatchSinkTest::TearDown();
    }
    TTempDir Dir{"lm_datafiles"};
};

TEST_F(DataFiles, WriteThenReadRoundTrip) {
    TDataStream Out;
    Out.WriteLine("round trip");
    ASSERT_TRUE(WriteMemBlockFile(Dir.Path + "file.txt", Out.GetMemBlock()));
    EXPECT_EQ(ReadHostFile(Dir.Path + "file.txt"), "round trip\r\n");

    TMemoryBlock Block;
    // The handle from AddFilePath ties the bare name to the temporary folder.
    TDataSource ByHandle = MakeNameSource(StrToCStr("FILE.TXT"), DS_File, AddFilePath(Dir.Path));
    ASSERT_TRUE(ReadDataSourceFile(ByHandle, Block)) << "found ignoring letter case";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Block.Memory()), Block.Size()), "round trip\r\n");
    EXPECT_EQ(Block.Kind(), MB_Heap);

    SetCurrentDataDir(Dir.Path);
    TDataSource Relative = MakePathSource("file.txt", DS_File);
    ASSERT_TRUE(ReadDataSourceFile(Relative, Block)) << "handle 0: the remembered current folder";
    // Ten characters of text plus CR and LF make 12.
    EXPECT_EQ(Block.Size(), 12u);

    WriteHostFile(Dir.Path + "empty", "");
    TDataSource Empty = MakeNameSource(StrToCStr("empty"), DS_File);
    // Block still holds the 12 bytes of the previous read, so size 0 and null memory show that an
    // empty file replaces them and still counts as success.
    EXPECT_TRUE(ReadDataSourceFile(Empty, Block));
    EXPECT_EQ(Block.Size(), 0u);
    EXPECT_EQ(Block.Memory(), nullptr);

    TDataSource Missing = MakeNameSource(StrToCStr("missing"), DS_File);
    EXPECT_FALSE(ReadDataSourceFile(Missing, Block));
    EXPECT_TRUE(Caught.empty()) << "a file that cannot be opened fails quietly";
}

TEST_F(DataFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    WriteHostFile(Dir.Path + "Settings.set", "old contents that are longer");
    const uint8_t New[3] = {'n', 'e', 'w'};
    // View takes a writable pointer, hence the cast; the block only lends New's bytes to the
    // write.
    const TMemoryBlock Block = TMemoryBlock::View(const_cast<uint8_t*>(New), 3);
    ASSERT_TRUE(WriteMemBlockFile(Dir.Path + "settings.SET", Block)) << "case-variant of an existing file";
    // Checked under the old spelling: the existing file was replaced, and no tail of its longer
    // text is left.
    EXPECT_EQ(ReadHostFile(Dir.Path + "Settings.set"), "new");
    int Files = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator(Dir.Path)) ++Files;
    // One entry rules out both a leftover temporary file and a second file named in the other
    // letter case.
    EXPECT_EQ(Files, 1);
    EXPECT_FALSE(WriteMemBlockFile(Dir.Path + "no/such/folder/x", Block));
    // A block without memory still produces a file.
    ASSERT_TRUE(WriteMemBlockFile(Dir.Path + "zero", TMemoryBlock{}));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path + "zero"));
}

TEST_F(DataFiles, NamesFromDataCannotLeaveTheirFolder) {
    std::filesystem::create_directory(Dir.Path + "inner");
    WriteHostFile(Dir.Path + "secret", "x");
    const uint32_t H = AddFilePath(Dir.Path + "inner/");
    TMemoryBlock Block;
    // The target exists one level above the handle's folder, so each failure comes from the name
    // check: a parent step in a fixed name, one with a backslash in a path, and an absolute path.
    const TDataSource Cases[] = {
        MakeNameSource(StrToCStr("../secret"), DS_File, H),
        MakePathSource("..\\secret", DS_File, H),
        MakePathSource(Dir.Path + "secret", DS_File, H),
    };
    for (const TDataSource& Src : Cases) {
        // Emptied for each case, so the count of one below belongs to this source alone.
        Caught.clear();
        EXPECT_FALSE(ReadDataSourceFile(Src, Block)) << GetDataSourceName(Src);
        ASSERT_EQ(Caught.size(), 1u) << GetDataSourceName(Src);
        EXPECT_EQ(Caught[0].Text, "Refused file name: " + GetDataSourceName(Src));
    }
    SetCurrentDataDir(Dir.Path + "inner/");
    TDataSource Up = MakeNameSource(StrToCStr("../secret"), DS_File);
    EXPECT_FALSE(ReadDataSourceFile(Up, Block)) << "a 16-byte name comes from data even without a handle";
    // Only one folder was added since SetUp cleared the table, so 77 names no entry.
    TDataSource Bad = MakeNameSource(StrToCStr("x"), DS_File, 77);
    EXPECT_FALSE(ReadDataSourceFile(Bad, Block)) << "a handle beyond the table";
    EXPECT_EQ(Block.Memory(), nullptr);
}

TEST_F(DataFiles, SearchListsAreReadLastFolderFirst) {
    for (const char* Sub : {"base", "mod", "off"}) {
        std::filesystem::create_directory(Dir.Path + Sub);
        // Each file holds its own folder's name, so the text read back tells which folder was
        // used.
        WriteHostFile(Dir.Path + Sub + "/tex.lmi", Sub);
    }
    TSharedFilePaths List;
    List.Add(Dir.Path + "base");
    List.Add(Dir.Path + "mod");
    const uint32_t Off = List.Add(Dir.Path + "off");
    // Drops the only reference to "off". If it still counted, it would be searched first, being
    // the last added, and the result would be "off" instead of "mod".
    List.Remove(Off);
    TMemoryBlock Block;
    const TDataSource Src = MakeNameSource(StrToCStr("tex.lmi"), DS_File);
    ASSERT_TRUE(ReadSearchPathFile(Src, Block, List));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Block.Memory()), Block.Size()), "mod");

    const TDataSource Only = MakeNameSource(StrToCStr("none.lmi"), DS_File);
    EXPECT_FALSE(ReadSearchPathFile(Only, Block, List));
    // From either listed folder this path leads to a file that exists, so the failure is due to
    // the parent step and not to a missing file.
    const TDataSource Up = MakeNameSource(StrToCStr("../off/tex.lmi"), DS_File);
    EXPECT_FALSE(ReadSearchPathFile(Up, Block, List));
}

TEST_F(DataFiles, CreateDirectoryPathMakesEachLevel) {
    // Both kinds of separator divide levels, and one at the end adds no further level.
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "a\\b/c\\"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path + "a/b/c"));
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "a/b/c/d"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path + "a/b/c/d")) << "without a separator the last level too";
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "a/b/c/d")) << "existing levels are harmless";
    // The empty level after "e/" stops the work, yet the call still reports success; a true result
    // does not prove that the whole path exists.
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "e//f"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path + "e"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path + "e/f")) << "a doubled separator ends the path";
}
