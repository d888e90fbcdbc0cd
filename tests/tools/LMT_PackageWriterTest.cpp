// The package and string-library writers against the engine's readers, and the package tools.
#include "tools/LMT_PackageWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "core/data/LM_DataManager.h"
#include "core/base/LM_MessageSink.h"

namespace {

// Builds packages and string libraries with the writers, then checks them byte by byte, through
// the library classes that load them, and through the command-line tools. Most tests add entries,
// save to a temporary directory and read the entries back by name; others pass names or files that
// have to be refused and check that nothing was added or written. Names are stored in lower case
// and sorted, which explains why the expected order and spelling differ from the input.
std::vector<uint8_t> Of(std::string_view Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// A file that cannot be opened also reads as an empty string, so tests of empty files have to
// check for existence separately.
std::string ReadHostFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::string EntryText(TDataLibrary& Lib, const char* Name) {
    TMemoryBlock B;
    if (!Lib.GetEntryData_N(StrToCStr(Name), B)) return "<none>";
    return B.Size() ? std::string(reinterpret_cast<const char*>(B.Memory()), B.Size()) : std::string();
}

// Dir refers to a member of Temp, so it has to stay declared after it. The tests append file names
// to it without adding a separator.
class PackageWriter : public TCatchSinkTest {
protected:
    TTempDir Temp{"lmt_writer"};
    const std::string& Dir = Temp.Path;
};

}  // namespace

TEST_F(PackageWriter, WritesTheExactLayout) {
    TPackageWriter W;
    ASSERT_TRUE(W.AddEntry("B", Of("xy"), 3, 0x80000001));
    // Added second but sorted first, so its byte also comes first in the data: a gets position 0
    // and b position 1.
    ASSERT_TRUE(W.AddEntry("a", Of("z")));
    // Each directory row takes 32 bytes: a 16-byte name padded with zeros, then four 32-bit
    // numbers, low byte first. Two rows give the 64 in the head.
    const std::vector<uint8_t> Want = {
        0x01, 0x0C, 0xBF, 0xAF, 64, 0, 0, 0,                      // magic, D = 2 rows
        'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // "a" sorts first
        0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // Pos 0, Size 1, FFmt 0, Flags 0
        'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // stored lower-case
        1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0x80,       // Pos 1, Size 2, FFmt 3, Flags
        'z', 'x', 'y',                                           // data in directory order
    };
    EXPECT_EQ(W.Build(), Want);
    // Without entries only the 8-byte head remains, with a directory size of 0.
    EXPECT_EQ(TPackageWriter().Build(), (std::vector<uint8_t>{0x01, 0x0C, 0xBF, 0xAF, 0, 0, 0, 0}));
}

TEST_F(PackageWriter, BothLibraryClassesReadWhatItWrites) {
    TPackageWriter W;
    // The names probe the edges: mixed case, an entry without data, and one that fills all 16 name
    // bytes and leaves no room for a terminator. The underscore of A_B sorts after capitals but
    // before small letters in ASCII, so its place next to arena1.lmc shows which case is used for
    // sorting.
    const char* Names[] = {"Textures", "zz.lmi", "materials", "A_B", "arena1.lmc", "empty", "0123456789abcdef"};
    for (const char* Name : Names)
        ASSERT_TRUE(W.AddEntry(Name, std::string_view(Name) == "empty" ? std::vector<uint8_t>{} : Of(Name), 7));
    // The target is given in capitals to show that it, too, is found regardless of case.
    ASSERT_TRUE(W.AddAlias("arena2.lmc", "ARENA1.LMC"));
    ASSERT_TRUE(W.Save(Dir + "Test.lpk"));

    TPackageLibrary Pkg;
    Pkg.SetSource(Dir + "Test.lpk");
    ASSERT_TRUE(Pkg.Update());
    TMemBlockLibrary Mem;
    Mem.SetSource(Dir + "Test.lpk");
    ASSERT_TRUE(Mem.Update());
    for (TDataLibrary* Lib : std::initializer_list<TDataLibrary*>{&Pkg, &Mem}) {
        // Seven entries and one alias, which takes a directory row of its own.
        ASSERT_EQ(Lib->Entriesn(), 8);
        for (size_t I = 1; I < Lib->Entry.size(); ++I)
            EXPECT_LT(CompareCStr(Lib->Entry[I - 1].Name, Lib->Entry[I].Name), 0) << "sorted";
        EXPECT_EQ(EntryText(*Lib, "textures"), "Textures");
        EXPECT_EQ(EntryText(*Lib, "a_b"), "A_B");
        EXPECT_EQ(EntryText(*Lib, "0123456789abcdef"), "0123456789abcdef");
        // Each entry holds its own name as data, so the alias returns the name of its target.
        EXPECT_EQ(EntryText(*Lib, "arena2.lmc"), "arena1.lmc");
        EXPECT_EQ(Lib->Entry[size_t(Lib->GetEntry(StrToCStr("zz.lmi")))].FFmt, 7u);
    }
    const TDataLibEntry& One = Mem.Entry[size_t(Mem.GetEntry(StrToCStr("arena1.lmc")))];
    const TDataLibEntry& Two = Mem.Entry[size_t(Mem.GetEntry(StrToCStr("arena2.lmc")))];
    EXPECT_EQ(One.Pos, Two.Pos) << "an alias shares the bytes";
    EXPECT_TRUE(Caught.empty());
}

TEST_F(PackageWriter, RefusesNamesTheReadersCannotFind) {
    TPackageWriter W;
    ASSERT_TRUE(W.AddEntry("Wall.lmi", Of("1")));
    // In turn: the existing entry in another case, an empty name, and 17 characters, one more than
    // a row can hold.
    const char* Bad[] = {"WALL.LMI", "", "seventeen_chars_x"};
    for (const char* Name : Bad) {
        // Emptied for each name so that each refusal is shown to report exactly one message.
        Caught.clear();
        EXPECT_FALSE(W.AddEntry(Name, Of("2"))) << Name;
        EXPECT_EQ(Caught.size(), 1u) << Name;
    }
    // The explicit length of 3 carries the zero byte into the name; as a plain C string it would
    // end after the a and be accepted.
    EXPECT_FALSE(W.AddEntry(std::string_view("a\0b", 3), Of("3")));
    EXPECT_FALSE(W.AddAlias("other", "missing"));
    // Here the target exists, but the alias's own name is already taken once case is ignored.
    EXPECT_FALSE(W.AddAlias("wall.LMI", "wall.lmi"));
    EXPECT_EQ(W.Count(), 1);
}

TEST_F(PackageWriter, StringLibrariesReadBack) {
    const std::vector<std::string> Texts = {"Short sword", "", "A plain, well-made blade."};
    ASSERT_TRUE(SaveStringLibrary(Dir + "strings.ldb", Texts));
    TStringLibrary Lib;
    Lib.SetSource(Dir + "strings.ldb");
    ASSERT_TRUE(Lib.Update());
    ASSERT_EQ(Lib.Entries(), 3);
    std::string Got;
    // Handles count from 1, so handle 1 is Texts[0], while the Entry array used below counts from
    // 0.
    EXPECT_TRUE(Lib.GetEntryData(1, Got));
    EXPECT_EQ(Got, Texts[0]);
    // An empty text reads as a failure, but it still takes up handle 2, so the third text keeps
    // handle 3.
    EXPECT_FALSE(Lib.GetEntryData(2, Got));
    EXPECT_EQ(Lib.Entry[1].RefCount, 1u) << "an empty text keeps its handle";
    EXPECT_TRUE(Lib.GetEntryData(3, Got));
    EXPECT_EQ(Got, Texts[2]);
    EXPECT_EQ(BuildStringLibrary({}).size(), 8u);
}

// -- The command-line tools -----------------------------------------------------------------------

TEST_F(PackageWriter, PackListAndExtractRoundTrip) {
    std::ofstream(Dir + "Guitex.LMI", std::ios::binary) << "image bytes";
    // Even with no text to write, opening the stream creates the file, which gives the packer an
    // input of size 0.
    std::ofstream(Dir + "readme", std::ios::binary) << "";
    std::ostringstream Out, Err;
    ASSERT_EQ(RunLpkPack({Dir + "out.lpk", Dir + "Guitex.LMI", Dir + "readme"}, Out, Err), 0) << Err.str();

    Out.str("");
    ASSERT_EQ(RunLpkList({Dir + "out.lpk"}, Out, Err), 0) << Err.str();
    // The text image bytes is 11 characters long, so readme, stored after it with size 0, is
    // listed at position 11.
    EXPECT_NE(Out.str().find("guitex.lmi       0          11         0      0x00000000"), std::string::npos)
        << Out.str();
    EXPECT_NE(Out.str().find("readme           11         0"), std::string::npos) << Out.str();

    Out.str("");
    // Neither x nor x/y exists yet, so the extractor has to create both levels.
    ASSERT_EQ(RunLpkExtract({Dir + "out.lpk", Dir + "x/y"}, Out, Err), 0) << Err.str();
    EXPECT_EQ(ReadHostFile(Dir + "x/y/guitex.lmi"), "image bytes");
    EXPECT_TRUE(std::filesystem::exists(Dir + "x/y/readme"));
    // Err is not cleared between the three tools, so this covers all of them.
    EXPECT_TRUE(Err.str().empty()) << Err.str();
}

TEST_F(PackageWriter, ToolsReportRefusedFilesAndUnsafeNames) {
    std::ostringstream Out, Err;
    std::ofstream(Dir + "bad.lpk", std::ios::binary) << "not a package at all";
    EXPECT_EQ(RunLpkList({Dir + "bad.lpk"}, Out, Err), 1);
    EXPECT_NE(Err.str().find("Invalid Package format " + Dir + "bad.lpk"), std::string::npos) << Err.str();
    EXPECT_EQ(RunLslPrint({Dir + "bad.lpk"}, Out, Err), 1);
    EXPECT_EQ(RunLpkList({}, Out, Err), 2);
    EXPECT_EQ(RunLpkPack({Dir + "x.lpk", Dir + "missing"}, Out, Err), 1);
    // A missing input must not leave a partial or empty package behind.
    EXPECT_FALSE(std::filesystem::exists(Dir + "x.lpk"));

    TPackageWriter W;
    // The writer accepts names with path parts, since they are valid as entry names; the refusal
    // has to come from the extractor, where a name becomes a file path.
    ASSERT_TRUE(W.AddEntry("../escape", Of("bad")));
    ASSERT_TRUE(W.AddEntry("sub/inner", Of("bad")));
    ASSERT_TRUE(W.AddEntry("fine", Of("ok")));
    ASSERT_TRUE(W.Save(Dir + "names.lpk"));
    Err.str("");
    // The exit code is 1 although fine is still extracted. It sorts between the two refused names,
    // so the extractor has to carry on after the first refusal.
    EXPECT_EQ(RunLpkExtract({Dir + "names.lpk", Dir + "out"}, Out, Err), 1);
    EXPECT_EQ(ReadHostFile(Dir + "out/fine"), "ok");
    // From the out directory, ../escape would have landed here.
    EXPECT_FALSE(std::filesystem::exists(Dir + "escape"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "out/sub"));
    EXPECT_NE(Err.str().find("refused entry name ../escape"), std::string::npos) << Err.str();
}

TEST_F(PackageWriter, LslPackThenLslPrintShowsEveryEntry) {
    std::ostringstream Out, Err;
    ASSERT_EQ(RunLslPack({Dir + "s.ldb", "one", "two\nlines"}, Out, Err), 0) << Err.str();
    Out.str("");
    ASSERT_EQ(RunLslPrint({Dir + "s.ldb"}, Out, Err), 0) << Err.str();
    // The line break inside the second text is printed as a backslash and an n, keeping one line
    // per entry. It counts as one byte, hence size 9, and position 3 follows the three bytes of
    // one.
    EXPECT_EQ(Out.str(), "1 refs 1 pos 0 size 3: one\n2 refs 1 pos 3 size 9: two\\nlines\n");
}
