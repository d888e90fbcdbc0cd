// Package libraries (on file and in memory) and string libraries: lookup, editing, loading, and
// refusing damaged files.
#include "core/data/LM_DataManager.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "core/base/LM_MessageSink.h"

namespace {

// -- Test packages, built byte by byte -----------------------------------------------------------

void PutU32LE(std::vector<uint8_t>& Out, uint32_t V) {
    // Low byte first: the shift grows by 8 bits a turn and the cast keeps the lowest byte, so
    // 0x0102 is appended as 02 01 00 00.
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> 8 * I));
}

// What a test has to say about one entry. Position and size are left out because MakePackage
// derives them from Data, and FFmt and Flags default to zero so that {"m", "M"} is enough for a
// row.
struct TRow {
    std::string Name;
    std::string Data;
    uint32_t FFmt = 0, Flags = 0;
};

// Rows are written in the order given (callers give them sorted unless a test says otherwise),
// data back to back in the same order.
std::vector<uint8_t> MakePackage(const std::vector<TRow>& Rows) {
    std::vector<uint8_t> Out;
    PutU32LE(Out, PackageMagic);
    // The header holds the directory size in bytes, not the number of rows. A row is a 16-byte
    // name and four 32-bit fields, 32 bytes in all, so three rows give 96.
    PutU32LE(Out, uint32_t(Rows.size() * 32));
    uint32_t Pos = 0;
    for (const TRow& R : Rows) {
        const CStr Name = StrToCStr(R.Name);
        Out.insert(Out.end(), Name.begin(), Name.end());
        // Positions count from the start of the data area, not of the file. For Sample they come
        // out as 0, 0 and 4, since a.lmc has no bytes and b.lmi has four.
        PutU32LE(Out, Pos);
        PutU32LE(Out, uint32_t(R.Data.size()));
        PutU32LE(Out, R.FFmt);
        PutU32LE(Out, R.Flags);
        Pos += uint32_t(R.Data.size());
    }
    // A second pass, because the data area starts only after the last row. It has to keep the
    // order of the first pass, or the positions written there would point at other entries' bytes.
    for (const TRow& R : Rows) Out.insert(Out.end(), R.Data.begin(), R.Data.end());
    return Out;
}

// Overwrites four bytes in place, in the order PutU32LE writes them. Nothing checks the range, so
// At + 4 must not exceed Bytes.size().
void SetU32(std::vector<uint8_t>& Bytes, size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) Bytes[At + size_t(I)] = uint8_t(V >> 8 * I);
}

// Takes a modifiable vector by reference, so a temporary cannot be passed: its bytes would be gone
// at the end of the statement while a block kept from it still held their address.
TMemoryBlock BlockOf(std::vector<uint8_t>& Bytes) {
    return TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
}

// The same for text. The size is that of the string, so the closing zero is not part of the block.
TMemoryBlock BlockOf(std::string& Text) {
    return TMemoryBlock::View(reinterpret_cast<uint8_t*>(Text.data()), uint32_t(Text.size()));
}

// An empty block gives an empty string without its memory pointer being looked at.
std::string Text(const TMemoryBlock& B) {
    return B.Size() ? std::string(reinterpret_cast<const char*>(B.Memory()), B.Size()) : std::string();
}

std::string EntryText(TDataLibrary& Lib, const char* Name) {
    TMemoryBlock B;
    if (!Lib.GetEntryData_N(StrToCStr(Name), B)) return "<none>";
    return Text(B);
}

// Counts the entries of /proc/self/fd, so it works on Linux only. The directory being listed is
// itself open meanwhile and is counted too; as this happens on each call, two counts can still be
// compared.
int OpenFileCount() {
    int N = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
    return N;
}

// Joins the message catching of its base class with a temporary directory, so that a test can
// write a damaged file and then compare the text reported about it.
class DataLibraries : public TCatchSinkTest {
protected:
    std::string Save(const std::string& Name, const std::vector<uint8_t>& Bytes) {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before its path is handed back.
        std::ofstream(Dir + Name, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                           std::streamsize(Bytes.size()));
        return Dir + Name;
    }
    // Has to stay declared before Dir, which is a reference to this object's Path.
    TTempDir Temp{"lm_datamgr"};
    const std::string& Dir = Temp.Path;
};

// Sorted by name, with one case in each row: no data, Flags set, FFmt set. The data is 0 + 4 + 6 =
// 10 bytes, and several tests rely on these sizes and offsets.
const std::vector<TRow> Sample = {
    {"a.lmc", "", 0, 0},
    {"b.lmi", "BBBB", 0, 0x10},
    {"c.wav", "CCCCCC", 3, 0},
};

}  // namespace

// -- Packages ------------------------------------------------------------------------------------

TEST_F(DataLibraries, BothLibraryClassesReadTheSamePackage) {
    std::vector<uint8_t> Bytes = MakePackage(Sample);
    const std::string Path = Save("Resource.lpk", Bytes);

    TPackageLibrary Pkg;
    Pkg.SetSource(Dir + "RESOURCE.LPK");   // found ignoring letter case
    ASSERT_TRUE(Pkg.Update());
    // The data area begins behind the 8-byte header and three 32-byte rows, at offset 104.
    EXPECT_EQ(Pkg.DataPos, 8u + 3 * 32);
    // One class filled in two ways, by reading the file and by taking a block, which must give the
    // same entries.
    TMemBlockLibrary FromFile, FromBlock;
    FromFile.SetSource(Path);
    ASSERT_TRUE(FromFile.Update());
    ASSERT_TRUE(FromBlock.LoadMem(BlockOf(Bytes)));

    // Going through the base class pointer holds all three libraries to the same expectations,
    // whatever way they were filled.
    for (TDataLibrary* Lib : std::initializer_list<TDataLibrary*>{&Pkg, &FromFile, &FromBlock}) {
        ASSERT_EQ(Lib->Entriesn(), 3);
        EXPECT_EQ(Lib->GetEntry(StrToCStr("b.lmi")), 1);
        EXPECT_EQ(Lib->GetEntry(StrToCStr("B.LMI")), -1) << "names are stored lower-case; callers fold";
        EXPECT_EQ(Lib->GetEntry(StrToCStr("d")), -1);
        EXPECT_EQ(EntryText(*Lib, "b.lmi"), "BBBB");
        EXPECT_EQ(EntryText(*Lib, "c.wav"), "CCCCCC");
        EXPECT_EQ(Lib->Entry[1].Flags, 0x10u);
        EXPECT_EQ(Lib->Entry[2].FFmt, 3u);
    }

    TMemoryBlock Block;
    // The two classes differ for an entry without data: the one reading from the file succeeds
    // with an empty block, the one in memory reports failure. A caller must not take false to mean
    // that the name is unknown.
    EXPECT_TRUE(Pkg.GetEntryData(0, Block)) << "a size-0 entry read from file: an empty block";
    EXPECT_EQ(Block.Size(), 0u);
    EXPECT_FALSE(FromFile.GetEntryData(0, Block)) << "a size-0 entry has no view";
    EXPECT_FALSE(Pkg.GetEntryData(3, Block));
    EXPECT_FALSE(Pkg.GetEntryData(-1, Block));

    ASSERT_TRUE(FromFile.GetEntryData(1, Block));
    EXPECT_EQ(Block.Kind(), MB_View);
    // The view points straight into the library's own data. The offset is 0 although b.lmi is the
    // second row, because a.lmc before it takes no bytes.
    EXPECT_EQ(Block.Memory(), FromFile.Data().data() + 0);
}

TEST_F(DataLibraries, AnEmptyPackageOpensWithNoEntries) {
    // Just the header, with a directory size of 0: no rows and no data area.
    std::vector<uint8_t> Bytes = MakePackage({});
    ASSERT_EQ(Bytes.size(), 8u);
    TPackageLibrary Pkg;
    Pkg.SetSource(Save("empty.lpk", Bytes));
    EXPECT_TRUE(Pkg.Update());
    EXPECT_EQ(Pkg.Entriesn(), 0);
    TMemBlockLibrary Mem;
    EXPECT_TRUE(Mem.LoadMem(BlockOf(Bytes)));
    EXPECT_EQ(Mem.MemSize(), 0u);
    // Having no entries is not an error, so neither class may report anything.
    EXPECT_TRUE(Caught.empty());
}

TEST_F(DataLibraries, DamagedPackagesAreRefusedWithAMessage) {
    // Good: 8 bytes of header, 3 rows (96 bytes: a.lmc, b.lmi, c.wav at 72), 10 bytes of data.
    const std::vector<uint8_t> Good = MakePackage(Sample);
    // 8 + 96 + 10. The offsets patched below and the sizes in the expected messages depend on this
    // layout.
    ASSERT_EQ(Good.size(), 114u);
    // One kind of damage with the message it must cause. Phrase comes before the file name and
    // Reason after it, and the test adds the colon and the closing full stop.
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Phrase;
        const char* Reason;   // what was wrong and where, after the file name
    };
    std::vector<TCase> Cases = {
        {"ShortHeader", {0x01, 0x0C, 0xBF, 0xAF}, "Unable to read package ",
         "the file is 4 bytes long, too short for the 8-byte header"},
        {"WrongMagic", Good, "Invalid Package format ", "the magic at offset 0 is 0xAFBF0C02, not 0xAFBF0C01"},
        {"DirNotRows", Good, "Invalid Package format ",
         "the directory size at offset 4 is 100 bytes, not a whole number of 32-byte rows"},
        {"DirPastEnd", Good, "Unable to read package ",
         "the directory size at offset 4 is 2147483616 bytes, past the end of the 114-byte file"},
        {"RowPastEnd", Good, "Invalid Package format ",
         "the row of \"c.wav\" at offset 72 (position 5, size 6) passes the end of the 10-byte data area"},
        {"RowWraps32Bits", Good, "Invalid Package format ",
         "the row of \"c.wav\" at offset 72 (position 4294967280, size 16) passes the end of the 10-byte data area"},
        {"DataCutShort", std::vector<uint8_t>(Good.begin(), Good.end() - 1), "Invalid Package format ",
         "the row of \"c.wav\" at offset 72 (position 4, size 6) passes the end of the 9-byte data area"},
    };
    // The magic is stored low byte first, so changing byte 0 turns 0xAFBF0C01 into 0xAFBF0C02, the
    // magic of a string library.
    Cases[1].Bytes[0] = 0x02;
    // Three rows and 4 bytes more. 8 + 100 still lies within the 114 bytes, so only the whole-row
    // check can refuse it.
    SetU32(Cases[2].Bytes, 4, 3 * 32 + 4);
    // 2147483616 is a multiple of 32, so it passes the whole-row check and is refused for running
    // past the end of the file.
    SetU32(Cases[3].Bytes, 4, 0x7FFFFFE0);
    // Offset 8 + 64 is the third row, and its position field follows the 16-byte name.
    SetU32(Cases[4].Bytes, 8 + 64 + 16, 5);            // c.wav: Pos 5 + Size 6 > 10 bytes of data
    // 4294967280 + 16 is exactly 2^32. A sum kept in 32 bits would be 0 and look as if it were
    // inside the data, so the bounds check must not depend on such a sum.
    SetU32(Cases[5].Bytes, 8 + 64 + 16, 0xFFFFFFF0);   // Pos + Size wraps in 32 bits
    SetU32(Cases[5].Bytes, 8 + 64 + 20, 0x10);         // ... to exactly 0

    std::vector<uint8_t> Previous = MakePackage({{"keep", "K"}});
    for (TCase& C : Cases) {
        const std::string Path = Save(std::string(C.Name) + ".lpk", C.Bytes);
        const std::string Want = C.Phrase + Path + ": " + C.Reason + ".";
        // Emptied for each case, so that the count of two below stands for the two Update calls,
        // one message from each class with the same text.
        Caught.clear();
        TPackageLibrary Pkg;
        Pkg.SetSource(Path);
        EXPECT_FALSE(Pkg.Update()) << C.Name;
        EXPECT_FALSE(Pkg.IsOpen()) << C.Name;
        EXPECT_EQ(Pkg.Entriesn(), 0) << C.Name;
        TMemBlockLibrary Mem;
        Mem.SetSource(Path);
        EXPECT_FALSE(Mem.Update()) << C.Name;
        EXPECT_EQ(Mem.Entriesn(), 0) << C.Name;
        ASSERT_EQ(Caught.size(), 2u) << C.Name;
        for (const TCaught& M : Caught) {
            EXPECT_EQ(M.Kind, 4u) << C.Name;
            EXPECT_EQ(M.Caption, "Data Package") << C.Name;
            EXPECT_EQ(M.Text, Want) << C.Name;
        }
        // From a block: refused and the library keeps what it had.
        ASSERT_TRUE(Mem.LoadMem(BlockOf(Previous)));
        EXPECT_FALSE(Mem.LoadMem(BlockOf(C.Bytes))) << C.Name;
        EXPECT_EQ(EntryText(Mem, "keep"), "K") << C.Name;
    }

    Caught.clear();
    TPackageLibrary Missing;
    Missing.SetSource(Dir + "missing.lpk");
    EXPECT_FALSE(Missing.Update());
    ASSERT_EQ(Caught.size(), 1u);
    // rfind with start 0 matches only at the beginning, so this tests a prefix. The reason after
    // it is not spelled out here.
    EXPECT_EQ(Caught[0].Text.rfind("Unable to open package " + Dir + "missing.lpk: ", 0), 0u) << Caught[0].Text;
    // The string compared with is the message with nothing between the colon and the full stop, so
    // a longer text must contain a reason.
    EXPECT_GT(Caught[0].Text.size(), ("Unable to open package " + Dir + "missing.lpk: .").size()) << "with the reason";
}

TEST_F(DataLibraries, RandomDamageIsRefusedOrReadWithinBounds) {
    // Whatever the bytes, a load either fails or yields rows that read inside the data; the address
    // sanitiser catches any read outside.
    const std::vector<uint8_t> Good = MakePackage(Sample);
    // A fixed seed gives the same 2000 packages on each run, so a failure can be repeated.
    std::mt19937 Rng(1234);
    for (int Round = 0; Round < 2000; ++Round) {
        // Keeps a random number of leading bytes, from 0 up to all 114. The + 1 is what lets the
        // full length occur.
        std::vector<uint8_t> Bytes(Good.begin(), Good.begin() + std::ptrdiff_t(Rng() % (Good.size() + 1)));
        // Overwrites up to three bytes. The test for empty comes before the index is worked out,
        // since a remainder by size 0 is undefined.
        for (int Flips = int(Rng() % 4); Flips > 0 && !Bytes.empty(); --Flips)
            Bytes[Rng() % Bytes.size()] = uint8_t(Rng());
        // With no spare room behind the last byte, a read just one past the end already leaves the
        // allocation, which is where the sanitiser can notice it.
        std::vector<uint8_t> Exact = Bytes;   // an exactly sized copy on the heap
        TMemBlockLibrary Mem;
        if (!Mem.LoadMem(TMemoryBlock::View(Exact.data(), uint32_t(Exact.size()))))
            continue;
        for (int32_t I = 0; I < Mem.Entriesn(); ++I) {
            TMemoryBlock View;
            // Entries without data yield no view and are passed over; they have no range to check.
            if (Mem.GetEntryData(I, View)) {
                ASSERT_GE(View.Memory(), Mem.Data().data());
                // The end of the view is one past its last byte, so it may equal the end of the
                // data.
                ASSERT_LE(View.Memory() + View.Size(), Mem.Data().data() + Mem.MemSize());
            }
        }
    }
}

TEST_F(DataLibraries, AnUnsortedDirectoryStillFindsEveryEntry) {
    // A plain binary search would start at alpha in the middle, go right for zeta and never look
    // at row 0. Lookup therefore cannot rely on the file's rows being in order.
    std::vector<uint8_t> Bytes = MakePackage({{"zeta", "Z"}, {"alpha", "A"}, {"mid", "M"}});
    TMemBlockLibrary Mem;
    ASSERT_TRUE(Mem.LoadMem(BlockOf(Bytes)));
    EXPECT_EQ(EntryText(Mem, "alpha"), "A");
    EXPECT_EQ(EntryText(Mem, "mid"), "M");
    EXPECT_EQ(EntryText(Mem, "zeta"), "Z");
}

TEST_F(DataLibraries, PackageLibraryClosesItsFile) {
    const std::string Path = Save("p.lpk", MakePackage(Sample));
    // Taken before a library opens anything, as the base for the counts below.
    const int Before = OpenFileCount();
    {
        TPackageLibrary Pkg;
        Pkg.SetSource(Path);
        ASSERT_TRUE(Pkg.Update());
        ASSERT_TRUE(Pkg.Update()) << "a second update closes the first file";
        // One more than before, not two: if the second Update had kept the first file open, the
        // count would show it.
        EXPECT_EQ(OpenFileCount(), Before + 1);
    }
    EXPECT_EQ(OpenFileCount(), Before) << "the destructor closes the file";
    TPackageLibrary Closed;
    Closed.SetSource(Path);
    ASSERT_TRUE(Closed.Update());
    Closed.Close();
    TMemoryBlock Block;
    EXPECT_FALSE(Closed.GetEntryData(1, Block));
    // Closed still exists at this point, so it is Close, not the destructor, that gave the file
    // back.
    EXPECT_EQ(OpenFileCount(), Before);
}

TEST_F(DataLibraries, FourThreadsReadEntriesAtOnce) {
    std::vector<TRow> Rows;
    for (int I = 0; I < 40; ++I) {
        // The padding makes text order equal number order: without it "entry10" would sort before
        // "entry2".
        const std::string Name = (I < 10 ? "entry0" : "entry") + std::to_string(I);   // sorted
        // Sizes run from 100 to 1543 bytes. The letters repeat after 26 entries but no two sizes
        // are equal, so data from a wrong entry cannot pass for the right one.
        Rows.push_back({Name, std::string(size_t(100 + I * 37), char('a' + I % 26))});
    }
    TPackageLibrary Pkg;
    Pkg.SetSource(Save("threads.lpk", MakePackage(Rows)));
    ASSERT_TRUE(Pkg.Update());
    // Shared by all four threads, hence atomic. They only count mismatches, and the main thread
    // checks the total once at the end.
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&, T] {
            // Each thread has its own block, so the library is the only object they read through
            // together.
            TMemoryBlock Block;
            for (int Round = 0; Round < 200; ++Round) {
                // 7 and 40 have no common factor, so 40 rounds visit every entry once and 200
                // rounds do so five times. The threads start at entries 0, 13, 26 and 39, which
                // keeps them on different entries.
                const int I = (Round * 7 + T * 13) % 40;
                if (!Pkg.GetEntryData(I, Block) || Text(Block) != Rows[size_t(I)].Data) ++Wrong;
            }
        });
    // The threads hold references to Pkg, Rows and Wrong, so they must finish before the result is
    // read and those objects go out of scope.
    for (std::thread& T : Threads) T.join();
    EXPECT_EQ(Wrong.load(), 0);
}

// -- Editing directories --------------------------------------------------------------------------

TEST_F(DataLibraries, AddEntryKeepsTheDirectorySorted) {
    std::vector<uint8_t> Bytes = MakePackage({{"m", "M"}, {"x", "X"}});
    TMemBlockLibrary Lib;
    ASSERT_TRUE(Lib.LoadMem(BlockOf(Bytes)));
    int32_t Handle = -1;
    ASSERT_TRUE(Lib.AddEntry(StrToCStr("ALPHA"), Handle));
    EXPECT_EQ(Handle, 0) << "sorts before every other name";
    EXPECT_EQ(Lib.Entry[0].Name, StrToCStr("alpha")) << "stored lower-case";
    EXPECT_EQ(Lib.Entry[0].Size, 0u);
    EXPECT_EQ(Lib.Entry[1].Name, StrToCStr("m"));
    // A row finds its bytes by its own position field and not by its index, so x reads the same
    // after moving from row 1 to row 2.
    EXPECT_EQ(EntryText(Lib, "x"), "X") << "shifted rows keep their data";
    ASSERT_TRUE(Lib.AddEntry(StrToCStr("n"), Handle));
    // The order is now alpha, m, n, x. An index kept from before an insertion may be out of date,
    // as x has moved from 2 to 3.
    EXPECT_EQ(Handle, 2);
    // The name is folded before the lookup, so M meets the existing m. The call returns false but
    // still sets Handle, so false with an index means "already there".
    EXPECT_FALSE(Lib.AddEntry(StrToCStr("M"), Handle));
    EXPECT_EQ(Handle, 1) << "an existing name gives its index";
    EXPECT_EQ(Lib.Entriesn(), 4);
}

TEST_F(DataLibraries, RenameKeepsTheDataAndRefusesTakenNames) {
    std::vector<uint8_t> Bytes = MakePackage({{"a", "AA", 1, 2}, {"b", "BB"}, {"c", "CC"}});
    TMemBlockLibrary Lib;
    ASSERT_TRUE(Lib.LoadMem(BlockOf(Bytes)));
    // Taking row 0 out moves b and c down to 0 and 1, and z is put in behind them. The caller has
    // to go on with the returned index, as the old one now belongs to b.
    const int32_t Moved = Lib.RenameEntry(0, StrToCStr("Z"));
    EXPECT_EQ(Moved, 2);
    EXPECT_EQ(Lib.Entry[2].Name, StrToCStr("z"));
    EXPECT_EQ(Lib.Entry[2].FFmt, 1u);
    EXPECT_EQ(Lib.Entry[2].Flags, 2u);
    EXPECT_EQ(EntryText(Lib, "z"), "AA");
    EXPECT_EQ(EntryText(Lib, "b"), "BB");
    EXPECT_EQ(Lib.MemSize(), 6u) << "renaming moves no data";

    Caught.clear();
    // Row 0 is b by now, and c is taken by another row: the result is -1 and one message.
    EXPECT_EQ(Lib.RenameEntry(0, StrToCStr("c")), -1);
    EXPECT_EQ(Caught.size(), 1u);
    EXPECT_EQ(EntryText(Lib, "b"), "BB") << "the refused rename changed nothing";
    EXPECT_EQ(EntryText(Lib, "c"), "CC");
    EXPECT_EQ(Lib.Entriesn(), 3);
    // C folds to c, which is row 1 itself, so the name does not count as taken and the index stays
    // 1.
    EXPECT_EQ(Lib.RenameEntry(1, StrToCStr("C")), 1) << "its own name";
    EXPECT_EQ(Lib.RenameEntry(7, StrToCStr("q")), -1);
}

TEST_F(DataLibraries, SetEntryDataMovesLaterEntries) {
    // Only a text of equal length keeps its place. For any other length the old bytes are cut out
    // and the new ones appended: with "b", cutting BBB leaves AAACCC, c drops from 6 to 3, and b
    // goes to 6, making 7 bytes.
    const struct {
        const char* Name;
        std::string NewB;
        uint32_t WantPosA, WantPosB, WantPosC, WantMem;
    } Cases[] = {
        {"Equal", "bbb", 0, 3, 6, 9},     // in place
        {"Longer", "bbbbb", 0, 6, 3, 11},  // cut out, appended; c moves down by 3
        {"Shorter", "b", 0, 6, 3, 7},
    };
    for (const auto& C : Cases) {
        std::vector<uint8_t> Bytes = MakePackage({{"a", "AAA"}, {"b", "BBB"}, {"c", "CCC"}});
        TMemBlockLibrary Lib;
        ASSERT_TRUE(Lib.LoadMem(BlockOf(Bytes)));
        // The table is const and BlockOf needs a string it may modify, so the text is copied
        // first.
        std::string New = C.NewB;
        ASSERT_TRUE(Lib.SetEntryData(1, BlockOf(New))) << C.Name;
        EXPECT_EQ(Lib.Entry[0].Pos, C.WantPosA) << C.Name;
        EXPECT_EQ(Lib.Entry[1].Pos, C.WantPosB) << C.Name;
        EXPECT_EQ(Lib.Entry[2].Pos, C.WantPosC) << C.Name;
        EXPECT_EQ(Lib.MemSize(), C.WantMem) << C.Name;
        EXPECT_EQ(EntryText(Lib, "a"), "AAA") << C.Name;
        EXPECT_EQ(EntryText(Lib, "b"), C.NewB) << C.Name;
        EXPECT_EQ(EntryText(Lib, "c"), "CCC") << C.Name;
    }

    std::vector<uint8_t> Bytes = MakePackage({{"a", "AAA"}, {"b", "BBB"}, {"c", "CCC"}});
    TMemBlockLibrary Lib;
    ASSERT_TRUE(Lib.LoadMem(BlockOf(Bytes)));
    TMemoryBlock OwnView;
    ASSERT_TRUE(Lib.GetEntryData(0, OwnView));
    // The source lies in the same storage that is being written to. Both entries are 3 bytes long,
    // so the total stays at 9.
    ASSERT_TRUE(Lib.SetEntryData(2, OwnView)) << "a view into the library itself as the source";
    EXPECT_EQ(EntryText(Lib, "c"), "AAA");
    // Takes out the 3 bytes of a, from 9 down to 6, and the positions of b and c must follow, as
    // the two reads below show.
    Lib.RemoveEntry(0);
    EXPECT_EQ(Lib.Entriesn(), 2);
    EXPECT_EQ(Lib.MemSize(), 6u) << "removing an entry removes its bytes";
    EXPECT_EQ(EntryText(Lib, "b"), "BBB");
    EXPECT_EQ(EntryText(Lib, "c"), "AAA");
}

TEST_F(DataLibraries, SetEntryDataLeavesAliasedBytesAlone) {
    // Two names for the same bytes (the writer stores shared blobs once).
    std::vector<uint8_t> Bytes = MakePackage({{"a", "AAAA"}, {"c", "CC"}});
    TMemBlockLibrary Lib;
    ASSERT_TRUE(Lib.LoadMem(BlockOf(Bytes)));
    int32_t Alias = -1;
    // A new entry has no bytes of its own. It lands at index 1, between a and c, and the next two
    // lines point it at the four bytes of a.
    ASSERT_TRUE(Lib.AddEntry(StrToCStr("b"), Alias));
    Lib.Entry[size_t(Alias)].Pos = 0;
    Lib.Entry[size_t(Alias)].Size = 4;
    std::string Same = "XXXX", Longer = "YYYYYY";
    // Four bytes for four would normally be written in place, but here that would change b as
    // well, so a has to get bytes of its own.
    ASSERT_TRUE(Lib.SetEntryData(0, BlockOf(Same)));
    EXPECT_EQ(EntryText(Lib, "b"), "AAAA") << "an equal-length write must not overwrite the alias";
    // Now b moves away from the shared bytes too. Wherever the data ends up, a and c must still
    // read as before.
    ASSERT_TRUE(Lib.SetEntryData(Alias, BlockOf(Longer)));
    EXPECT_EQ(EntryText(Lib, "a"), "XXXX");
    EXPECT_EQ(EntryText(Lib, "b"), "YYYYYY");
    EXPECT_EQ(EntryText(Lib, "c"), "CC");
}

// -- String libraries ------------------------------------------------------------------------------

namespace {
// Copies the stream's bytes out before the stream is destroyed, so that saved libraries can be
// compared, damaged and loaded again.
std::vector<uint8_t> SavedBytes(const TStringLibrary& Lib) {
    TDataStream S;
    Lib.SaveToStream(S);
    return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size());
}
}  // namespace

TEST_F(DataLibraries, StringLibraryRoundTrip) {
    TStringLibrary Lib;
    const char* Texts[] = {"Short sword", "A plain blade.", "Shield"};
    // AddEntry supplies the handle for the text. Handles count from 1 while rows count from 0, so
    // handle 2 is Entry[1].
    for (const char* T : Texts) EXPECT_TRUE(Lib.SetEntryData(Lib.AddEntry(), T));
    int32_t H = 2;
    EXPECT_TRUE(Lib.IncEntryReferece(H));
    std::vector<uint8_t> Bytes = SavedBytes(Lib);
    // Header, three rows and the closing row of 16 bytes each, then 11 + 14 + 6 = 31 bytes of
    // text.
    ASSERT_EQ(Bytes.size(), 8u + 4 * 16 + 31);
    EXPECT_EQ(Bytes[4], 64) << "T = (N + 1) * 16";

    TStringLibrary Back;
    Back.SetSource(Save("strings.ldb", Bytes));
    ASSERT_TRUE(Back.Update());
    TStringLibrary FromBlock;
    ASSERT_TRUE(FromBlock.LoadMem(BlockOf(Bytes)));
    for (TStringLibrary* L : {&Back, &FromBlock}) {
        ASSERT_EQ(L->Entries(), 3);
        for (int32_t I = 0; I < 3; ++I) {
            std::string Got;
            EXPECT_TRUE(L->GetEntryData(I + 1, Got));
            EXPECT_EQ(Got, Texts[I]);
        }
        // One reference from AddEntry and one from the extra increment; the count survives saving
        // and loading.
        EXPECT_EQ(L->Entry[1].RefCount, 2u);
        EXPECT_EQ(SavedBytes(*L), Bytes) << "saving again gives the same bytes";
    }
}

TEST_F(DataLibraries, EmptyStringLibraryIsEightBytes) {
    TStringLibrary Lib;
    std::vector<uint8_t> Bytes = SavedBytes(Lib);
    // The magic, low byte first, then a table size of (0 + 1) * 16. It still counts the closing
    // row although none is written, so loading has to accept a table that seems to reach past
    // these 8 bytes.
    EXPECT_EQ(Bytes, (std::vector<uint8_t>{0x02, 0x0C, 0xBF, 0xAF, 16, 0, 0, 0}));
    TStringLibrary Back;
    // Gives the library something to lose, so the zero entries below show that loading replaced
    // its content.
    Back.AddEntry();
    ASSERT_TRUE(Back.LoadMem(BlockOf(Bytes)));
    EXPECT_EQ(Back.Entries(), 0);
    EXPECT_EQ(Back.MemSize(), 0u);
}

TEST_F(DataLibraries, StringHandlesAreReusedFromFirstEmptyOn) {
    TStringLibrary Lib;
    for (int I = 1; I <= 6; ++I) ASSERT_EQ(Lib.AddEntry(), I);
    // Variables rather than literals, because ReleaseEntry sets the caller's handle to 0.
    int32_t Five = 5, Two = 2;
    Lib.ReleaseEntry(Five);
    Lib.ReleaseEntry(Two);
    EXPECT_EQ(Five, 0);
    EXPECT_EQ(Two, 0);
    // FirstEmpty is a row index, so 4 stands for handle 5. The search for a free row begins there:
    // it takes 5, finds 6 in use and then appends 7, without coming back to 2.
    EXPECT_EQ(Lib.FirstEmpty, 4) << "a release never lowers it";
    EXPECT_EQ(Lib.AddEntry(), 5);
    EXPECT_EQ(Lib.AddEntry(), 7) << "entry 2 stays free below FirstEmpty";

    int32_t Free = 2;
    Lib.ReleaseEntry(Free);
    EXPECT_EQ(Lib.Entry[1].RefCount, 0u) << "releasing a free entry does not wrap its count";
    int32_t Bad = 99;
    Lib.ReleaseEntry(Bad);
    // A handle out of range releases nothing but is still set to 0.
    EXPECT_EQ(Bad, 0);
    EXPECT_FALSE(Lib.IncEntryReferece(0));
    EXPECT_FALSE(Lib.IncEntryReferece(8));
    EXPECT_FALSE(Lib.SetEntryData(-3, "x"));
    // Tells two failures apart: a bad handle leaves the output as it was, while a valid entry
    // without text empties it.
    std::string Out = "kept";
    EXPECT_FALSE(Lib.GetEntryData(0, Out));
    EXPECT_FALSE(Lib.GetEntryData(8, Out));
    EXPECT_EQ(Out, "kept");
    EXPECT_FALSE(Lib.GetEntryData(1, Out)) << "no text yet";
    EXPECT_EQ(Out, "");
}

TEST_F(DataLibraries, ReplacingAStringMovesItToTheEnd) {
    TStringLibrary Lib;
    const int32_t A = Lib.AddEntry(), B = Lib.AddEntry(), C = Lib.AddEntry();
    Lib.SetEntryData(A, "aaa");
    Lib.SetEntryData(B, "bb");
    Lib.SetEntryData(C, "c");
    // Before this the texts lie at 0, 3 and 5. Cutting the 3 bytes of aaa puts bb at 0 and c at 2,
    // and AAAAA goes behind them at 3, for 8 bytes in all.
    ASSERT_TRUE(Lib.SetEntryData(A, "AAAAA"));
    EXPECT_EQ(Lib.Entry[1].Pos, 0u) << "texts behind the old place move down by its old size";
    EXPECT_EQ(Lib.Entry[2].Pos, 2u);
    EXPECT_EQ(Lib.Entry[0].Pos, 3u);
    EXPECT_EQ(Lib.MemSize(), 8u);
    std::string Got;
    Lib.GetEntryData(B, Got);
    EXPECT_EQ(Got, "bb");

    int32_t Keep = C;
    // The return value is false although the call had an effect. Unlike ReleaseEntry, it leaves
    // the handle alone, so the caller is left with a number whose entry is now free.
    EXPECT_FALSE(Lib.SetEntryData(Keep, "")) << "an empty text releases the entry";
    EXPECT_EQ(Keep, C) << "the caller's handle is not changed";
    EXPECT_EQ(Lib.Entry[2].RefCount, 0u);
}

TEST_F(DataLibraries, AnEmptyRowInsideCutBytesStaysInRange) {
    // Row 2 is empty but points into row 1's bytes; cutting them must not wrap its Pos.
    std::vector<uint8_t> Bytes;
    // After the magic come the table size 48, that is two rows and the closing one, and then four
    // words a row. The last two are position and size: 0 and 3 for row 1, 2 and 0 for row 2.
    for (uint32_t V : {StringLibMagic, 48u, 0u, 1u, 0u, 3u, 0u, 1u, 2u, 0u, 0u, 0u, 0u, 0u}) PutU32LE(Bytes, V);
    Bytes.insert(Bytes.end(), {'a', 'b', 'c'});
    TStringLibrary Lib;
    ASSERT_TRUE(Lib.LoadMem(BlockOf(Bytes)));
    // Cutting 3 bytes at 0 moves later positions down by 3. Row 2 stands at 2, inside the cut, and
    // 2 - 3 would wrap to 4294967295.
    ASSERT_TRUE(Lib.SetEntryData(1, "longer"));
    EXPECT_LE(Lib.Entry[1].Pos, Lib.MemSize());
    std::vector<uint8_t> Again = SavedBytes(Lib);
    TStringLibrary Back;
    EXPECT_TRUE(Back.LoadMem(BlockOf(Again))) << "what the library saves, it loads";
}

TEST_F(DataLibraries, DamagedStringLibrariesAreRefused) {
    TStringLibrary Good;
    Good.SetEntryData(Good.AddEntry(), "text");
    const std::vector<uint8_t> Valid = SavedBytes(Good);
    // Like the package cases, with the caption added, since it is not the same for each kind of
    // damage.
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* FilePhrase;
        const char* FileCaption;
        const char* Reason;   // what was wrong and where, after the file name (from a file or a block)
    };
    ASSERT_EQ(Valid.size(), 44u);   // 8 bytes of header, a row and the closing zero row, 4 bytes of text
    std::vector<TCase> Cases = {
        {"WrongMagic", Valid, "Invalid Package format ", "Data Package",
         "the magic at offset 0 is 0xAFBF0002, not 0xAFBF0C02"},
        {"TableNotRows", Valid, "Invalid Package format ", "Data Package",
         "the table size at offset 4 is 40 bytes, not a whole number of 16-byte rows"},
        {"TablePastEnd", Valid, "Unable to read package ", "Data package",
         "the table size at offset 4 is 268435456 bytes, past the end of the 44-byte file"},
        {"RowPastData", Valid, "Invalid Package format ", "Data Package",
         "row 1 at offset 8 (position 2, size 4) passes the end of the 4-byte data area"},
        {"ShortHeader", {2, 0x0C}, "Unable to read package ", "Data package",
         "the file is 2 bytes long, too short for the 8-byte header"},
    };
    // Byte 1 of the magic goes from 0x0C to 0, which reads as 0xAFBF0002.
    Cases[0].Bytes[1] = 0;
    // Two and a half rows. 8 + 40 is also past the 44 bytes, so the expected message fixes the
    // order of the checks: whole rows first, then the end of the file.
    SetU32(Cases[1].Bytes, 4, 40);
    // A multiple of 16, so the whole-row check lets it through and the end of the file is what
    // refuses it.
    SetU32(Cases[2].Bytes, 4, 0x10000000);
    SetU32(Cases[3].Bytes, 8 + 8, 2);   // Pos 2 + Size 4 > 4 bytes of data

    std::vector<uint8_t> Previous = Valid;
    for (TCase& C : Cases) {
        const std::string Path = Save(std::string(C.Name) + ".ldb", C.Bytes);
        Caught.clear();
        TStringLibrary Lib;
        Lib.SetSource(Path);
        EXPECT_FALSE(Lib.Update()) << C.Name;
        EXPECT_EQ(Lib.Entries(), 0) << C.Name;
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Text, C.FilePhrase + Path + ": " + C.Reason + ".") << C.Name;
        // The two captions differ only in the letter case of one word, and the comparison is
        // exact.
        EXPECT_EQ(Caught[0].Caption, C.FileCaption) << C.Name;

        ASSERT_TRUE(Lib.LoadMem(BlockOf(Previous)));
        Caught.clear();
        EXPECT_FALSE(Lib.LoadMem(BlockOf(C.Bytes))) << C.Name;
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Caption, "String Library") << C.Name;
        // A block reports every kind of damage under one phrase and one caption, unlike a file.
        // The path in it comes from the earlier SetSource, which the block loads did not undo.
        EXPECT_EQ(Caught[0].Text, "Invalid library format " + Path + ": " + C.Reason + ".") << C.Name;
        std::string Kept;
        EXPECT_TRUE(Lib.GetEntryData(1, Kept)) << C.Name;
        EXPECT_EQ(Kept, "text") << "a refused block leaves the library as it was";
    }
}

// Both libraries held in memory read their whole file first: one that cannot be opened, or opens
// but cannot be read (past 4 GiB; a sparse file, so it takes no room), is named with why, under
// each library's caption, and leaves the library empty whatever it held before.
TEST_F(DataLibraries, AFileThatCannotBeOpenedOrReadEmptiesTheLibrariesHeldInMemory) {
    const std::string Huge = Save("huge.lpk", {});
    // One byte past 4 GiB. The cast comes before the shift because moving a 32-bit 1 by 32 places
    // is undefined.
    std::filesystem::resize_file(Huge, (uint64_t(1) << 32) + 1);
    struct TCase {
        const char* Name;
        std::string Source;
        const char* Phrase;
        // Two captions are needed because the libraries agree for a file that cannot be opened but
        // differ in letter case for one that cannot be read.
        const char* PackageCaption;
        const char* StringCaption;
    };
    const TCase Cases[] = {
        {"Missing", Dir + "missing.lpk", "Unable to open package ", "Data Package", "Data Package"},
        {"PastFourGiB", Huge, "Unable to read package ", "Data Package", "Data package"},
    };
    std::vector<uint8_t> Package = MakePackage(Sample);
    TStringLibrary Good;
    Good.SetEntryData(Good.AddEntry(), "text");
    std::vector<uint8_t> Strings = SavedBytes(Good);
    for (const TCase& C : Cases) {
        const std::string Head = C.Phrase + C.Source + ": ";
        TMemBlockLibrary Mem;
        // Filled first, so that the zero counts below show the failed Update emptied it. A refused
        // LoadMem, by contrast, keeps the old content.
        ASSERT_TRUE(Mem.LoadMem(BlockOf(Package)));
        Mem.SetSource(C.Source);
        ClearCaught();
        EXPECT_FALSE(Mem.Update()) << C.Name;
        EXPECT_EQ(Mem.Entriesn(), 0) << C.Name;
        EXPECT_EQ(Mem.MemSize(), 0u) << C.Name;
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Caption, C.PackageCaption) << C.Name;
        EXPECT_EQ(Caught[0].Text.rfind(Head, 0), 0u) << Caught[0].Text;
        // The + 1 is for the closing full stop, so at least one character of reason must stand
        // before it.
        EXPECT_GT(Caught[0].Text.size(), Head.size() + 1) << C.Name << ": with the reason";

        TStringLibrary Lib;
        ASSERT_TRUE(Lib.LoadMem(BlockOf(Strings)));
        Lib.SetSource(C.Source);
        ClearCaught();
        EXPECT_FALSE(Lib.Update()) << C.Name;
        EXPECT_EQ(Lib.Entries(), 0) << C.Name;
        EXPECT_EQ(Lib.MemSize(), 0u) << C.Name;
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Caption, C.StringCaption) << C.Name;
        EXPECT_EQ(Caught[0].Text.rfind(Head, 0), 0u) << Caught[0].Text;
        EXPECT_GT(Caught[0].Text.size(), Head.size() + 1) << C.Name << ": with the reason";
    }
}
