// Memory blocks, streams, data sources, directory tables, files and resources.
#include "core/data/LM_DataFiles.h"
#include "core/data/LM_DataSource.h"
#include "core/data/LM_DataStream.h"
#include "core/data/LM_FileFormats.h"
#include "core/data/LM_FileNames.h"
#include "core/data/LM_FilePaths.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_Resources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/LM_CatchSink.h"
#include "core/program/LM_MessageSink.h"

namespace {

// Copies the stream's contents for comparison as a whole. An empty stream is handled apart, so no
// range is built from a memory pointer that may be null.
std::vector<uint8_t> Bytes(const TDataStream& S) {
    return S.Size() ? std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size()) : std::vector<uint8_t>{};
}

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class TTempDir {
public:
    // mkdtemp writes the unique name over the six X's, so Pattern has to be a writable array and
    // not a pointer to a literal. The slash added afterwards lets tests append file names directly
    // to Path.
    TTempDir() {
        char Pattern[] = "/tmp/lm_dataio_XXXXXX";
        Path = ::mkdtemp(Pattern);
        Path += '/';
    }
    // Removes the folder with all its contents, so a test need not delete the files it makes.
    ~TTempDir() { std::filesystem::remove_all(Path); }
    std::string Path;
};

// Replaces a file already there. The temporary stream closes at the semicolon, so the bytes are on
// disk for the read that follows.
void WriteHostFile(const std::string& Path, std::string_view Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

// Binary and independent of the code under test, so line ends are seen exactly as they were
// written.
std::string ReadHostFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

using TSinkFixture = TCatchSinkTest;

}  // namespace

// -- Streams --------------------------------------------------------------------------------------

struct TStreamCase {
    const char* Name;
    // Runs on a new, empty stream; a case that needs existing contents writes them itself.
    std::function<void(TDataStream&)> Run;
    std::vector<uint8_t> Want;
    // Kept apart from the size because a write inside the stream leaves the position short of the
    // end: in DWordInsideOverwritesWithoutGrowing it is 6 of 8 bytes.
    uint32_t WantPos;
};

TEST(DataStream, WritesGiveTheExpectedBytes) {
    const TStreamCase Cases[] = {
        {"WriteLineEmptyIsCrLf", [](TDataStream& S) { S.WriteLine(""); }, {13, 10}, 2},
        {"WriteLineText", [](TDataStream& S) { S.WriteLine("ab"); }, {'a', 'b', 13, 10}, 4},
        {"WriteStringEmptyIsFourZeros", [](TDataStream& S) { S.WriteString(""); }, {0, 0, 0, 0}, 4},
        {"WriteStringHasNoTerminator", [](TDataStream& S) { S.WriteString("hi"); }, {2, 0, 0, 0, 'h', 'i'}, 6},
        {"NumbersAreLittleEndian",
         [](TDataStream& S) {
             // The lowest byte goes first: 0x01020304 becomes 4, 3, 2, 1 and 0x0506 becomes 6, 5.
             // The float 1.0 has the bits 0x3F800000, giving 0, 0, 0x80, 0x3F. Together 4 + 2 + 1
             // + 4 = 11 bytes.
             S.WriteDWord(0x01020304);
             S.WriteWord(0x0506);
             S.WriteByte(7);
             S.WriteFloat(1.0f);
         },
         {4, 3, 2, 1, 6, 5, 7, 0, 0, 0x80, 0x3F},
         11},
        {"DWordInsideOverwritesWithoutGrowing",
         [](TDataStream& S) {
             S.WriteDWord(0x11111111);
             S.WriteDWord(0x22222222);
             // The dword covers bytes 2 to 5, across the border of the two earlier ones; the size
             // stays 8.
             S.SetStreamPos(2);
             S.WriteDWord(0xAABBCCDD);
         },
         {0x11, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0x22, 0x22},
         6},
        {"WordReachingOnePastEndGrowsByOne",
         [](TDataStream& S) {
             S.WriteDWord(0);
             // The word takes bytes 3 and 4. Byte 3 exists and byte 4 does not, so the size goes
             // from 4 to 5.
             S.SetStreamPos(3);
             S.WriteWord(0x0201);
         },
         {0, 0, 0, 1, 2},
         5},
        {"WriteBeyondEndZeroFillsTheGap",
         [](TDataStream& S) {
             S.WriteDWord(0x09090909);
             S.SetSize(1);   // the bytes behind Size are stale, not zero
             // Position 3 is past the size of 1, so the write has to clear bytes 1 and 2. They
             // held 9 before the cut, and without the clearing those old values would come back
             // into the stream.
             S.SetStreamPos(3);
             S.WriteByte(7);
         },
         {9, 0, 0, 7},
         4},
    };
    for (const TStreamCase& C : Cases) {
        TDataStream S;
        C.Run(S);
        // Comparing whole vectors checks the size along with the contents.
        EXPECT_EQ(Bytes(S), C.Want) << C.Name;
        EXPECT_EQ(S.GetStreamPos(), C.WantPos) << C.Name;
    }
}

TEST(DataStream, ReadsBackWhatWasWritten) {
    TDataStream S;
    S.WriteDWord(0xDEADBEEF);
    S.WriteWord(0xBEEF);
    S.WriteByte(0x42);
    S.WriteFloat(-2.5f);
    S.WriteString("text");
    S.WriteCStr(StrToCStr("name"));
    // The stream stores no type marks, so the reads below have to follow the order and widths of
    // the writes exactly.
    S.SetStreamPos(0);
    EXPECT_EQ(S.ReadDWord(), 0xDEADBEEFu);
    EXPECT_EQ(S.ReadWord(), 0xBEEF);
    EXPECT_EQ(S.ReadByte(), 0x42);
    // -2.5 has an exact binary form, and the bits are only stored and loaded, so plain equality is
    // right.
    EXPECT_EQ(S.ReadFloat(), -2.5f);
    std::string Text;
    EXPECT_TRUE(S.ReadString(Text));
    EXPECT_EQ(Text, "text");
    CStr Name{};
    EXPECT_TRUE(S.ReadCStr(Name));
    EXPECT_EQ(Name, StrToCStr("name"));
    // Nothing left over means that each read consumed just as many bytes as its matching write
    // produced.
    EXPECT_EQ(S.Remaining(), 0u);
    EXPECT_FALSE(S.ReadFailed());
}

TEST(DataStream, ReadStringOfLengthZeroKeepsTheTarget) {
    TDataStream S;
    S.WriteDWord(0);
    S.SetStreamPos(0);
    std::string Text = "kept";
    // A length of zero succeeds without touching the target, so a caller that reuses a string
    // keeps its old text unless it clears it first.
    EXPECT_TRUE(S.ReadString(Text));
    EXPECT_EQ(Text, "kept");
    // The four bytes of the length are still consumed.
    EXPECT_EQ(S.GetStreamPos(), 4u);
}

TEST(DataStream, ReadsPastTheEndFailCleanly) {
    // An exactly sized heap block, so a read outside it would be caught by the address sanitiser.
    TMemoryBlock Block;
    ASSERT_TRUE(Block.Resize(6));
    const uint8_t Init[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(Block.Memory(), Init, 6);
    TDataStream S;
    // Block keeps ownership and the stream gets a view. Block is declared first, so it is
    // destroyed after the stream that looks into it.
    S.AssignMemBlock(Block.Borrow());

    S.SetStreamPos(4);
    EXPECT_EQ(S.ReadDWord(), 0u) << "a dword needs 4 bytes, 2 are left";
    EXPECT_TRUE(S.ReadFailed());
    // A number that does not fit gives 0 and leaves the position where it was, which is why the
    // word read next can still take the last two bytes.
    EXPECT_EQ(S.GetStreamPos(), 4u);
    // Bytes 5 and 6 with the low one first give 0x0605.
    EXPECT_EQ(S.ReadWord(), 0x0605) << "what fits still reads";
    EXPECT_TRUE(S.ReadFailed()) << "the error stays until cleared";
    // Cleared here so that the failure checked below must come from the reads that follow.
    S.ClearReadError();

    uint8_t Buf[4] = {9, 9, 9, 9};
    // A position beyond the end is accepted; it is the read that fails.
    S.SetStreamPos(1000);
    EXPECT_EQ(S.Read(Buf, 4), 0u);
    // The nines are gone: a failed block read fills the caller's buffer with zeros, so no stale
    // bytes can pass for data.
    EXPECT_EQ(std::vector<uint8_t>(Buf, Buf + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(S.ReadByte(), 0);
    EXPECT_TRUE(S.ReadFailed());

    // A lying string length is refused whole: no allocation, target and position unchanged.
    S.AssignMemBlock(TMemoryBlock());
    TDataStream W;
    // The length claims almost 4 GB while only four bytes follow it.
    W.WriteDWord(0xFFFFFFF0);
    W.WriteDWord(0);
    S.AssignMemBlock(W.GetMemBlock().Borrow());
    std::string Text = "kept";
    EXPECT_FALSE(S.ReadString(Text));
    EXPECT_EQ(Text, "kept");
    // The length itself was readable, but the position goes back in front of it, so the string is
    // either taken whole or not at all.
    EXPECT_EQ(S.GetStreamPos(), 0u);
    EXPECT_TRUE(S.ReadFailed());
    // Ends the loan of W's memory. W is declared after S and is destroyed first, so S would
    // otherwise be left looking at freed bytes.
    S.AssignMemBlock(TMemoryBlock());
    // Assigning a new block also clears the error flag.
    EXPECT_FALSE(S.ReadFailed());
}

TEST(DataStream, OwnershipFollowsTheFlags) {
    uint8_t Foreign[8] = {};
    {
        // A stream over a borrowed view must not free it (the sanitiser would report a bad free).
        TDataStream S;
        S.AssignMemBlock(TMemoryBlock::View(Foreign, 8));
        S.SetStreamPos(2);
        S.WriteWord(0x0102);
        EXPECT_EQ(S.GetMemBlock().Memory(), Foreign) << "writing inside a view writes in place";
        // The low byte of 0x0102 lands at position 2. The value stays in Foreign for the next
        // block, which looks for it in the copy.
        EXPECT_EQ(Foreign[2], 2);
    }
    {
        // Growing the view turns it into the stream's own heap copy; the view's bytes come along.
        TDataStream S;
        // The view covers just the first four bytes, although Foreign has eight. The write at
        // position 4 is therefore past its end and must not spill into the rest of the array.
        S.AssignMemBlock(TMemoryBlock::View(Foreign, 4));
        S.SetStreamPos(4);
        S.WriteDWord(7);
        TMemoryBlock Mem = S.TakeMemBlock();
        EXPECT_NE(Mem.Memory(), Foreign);
        EXPECT_EQ(Mem.Kind(), MB_Heap);
        EXPECT_EQ(Mem.Size(), 8u);
        // The 2 written through the earlier stream, carried over into the new heap memory.
        EXPECT_EQ(Mem.Memory()[2], 2);
    }
    {
        // Taking the memory over: the block leaves the stream, which is left empty.
        TDataStream S;
        // Three bytes: the letter, CR and LF.
        S.WriteLine("x");
        TMemoryBlock Taken = S.TakeMemBlock();
        EXPECT_EQ(Taken.Size(), 3u);
        EXPECT_EQ(Taken.Kind(), MB_Heap);
        // The stream keeps no pointer to what it gave away, so the block and the stream cannot
        // both free it.
        EXPECT_EQ(S.Size(), 0u);
    }
}

TEST(DataStream, WritesToAResourceAreRefused) {
    static const uint8_t Rom[4] = {1, 2, 3, 4};
    TDataStream S;
    S.AssignMemBlock(TMemoryBlock::Resource(Rom, 4, 1));
    // A refused write shows in the count of bytes written, here 0.
    EXPECT_EQ(S.Write("ab", 2), 0u);
    S.SetStreamPos(4);
    // Position 4 is the end, so this write would have to grow the block; a resource refuses that
    // as it refuses overwriting.
    S.WriteDWord(5);
    EXPECT_EQ(S.Size(), 4u);
    EXPECT_EQ(S.ReadByte(), 0) << "position is still past the end";
    S.SetStreamPos(0);
    // The four original bytes, low one first, show that neither write reached the resource.
    EXPECT_EQ(S.ReadDWord(), 0x04030201u);
}

TEST(DataStream, ManySmallWritesKeepSizeExact) {
    TDataStream S;
    // One byte at a time makes the stream grow over and over, so a slip in its size or in carrying
    // the bytes along would add up. The value wraps at 256.
    for (uint32_t I = 0; I < 100000; ++I) S.WriteByte(uint8_t(I));
    ASSERT_EQ(S.Size(), 100000u);
    S.SetStreamPos(99999);
    // Both sides wrap alike: 99999 - 390 * 256 = 159.
    EXPECT_EQ(S.ReadByte(), uint8_t(99999));
}

// -- Memory blocks ----------------------------------------------------------------------------------

TEST(MemoryBlock, HeapAndGlobalKinds) {
    TMemoryBlock Heap;
    ASSERT_TRUE(Heap.Resize(10));
    EXPECT_EQ(Heap.Size(), 10u);
    // A heap block reserves exactly its size, unlike the global kind below, which rounds up.
    EXPECT_EQ(Heap.MemSize(), 10u);
    std::memset(Heap.Memory(), 5, 10);
    ASSERT_TRUE(Heap.Resize(20));
    // Index 9 is the last byte of the old size, the first to be lost if the copy were too short.
    EXPECT_EQ(Heap.Memory()[9], 5) << "a reallocation keeps the bytes";
    ASSERT_TRUE(Heap.Resize(0));
    // Resizing to 0 gives the memory up and leaves a null pointer, so code has to check Size
    // before using Memory.
    EXPECT_EQ(Heap.Memory(), nullptr);
    EXPECT_EQ(Heap.Size(), 0u);

    TMemoryBlock Global(MB_Global);
    // Global memory is reserved in steps of 8192: 100 needs one step, 8192 fills it exactly, 8193
    // takes a second, and shrinking to 1 gives the second back.
    const struct { uint32_t Size, WantMem; } Steps[] = {{100, 8192}, {8192, 8192}, {8193, 16384}, {1, 8192}};
    for (const auto& Step : Steps) {
        ASSERT_TRUE(Global.Resize(Step.Size));
        EXPECT_EQ(Global.Size(), Step.Size);
        EXPECT_EQ(Global.MemSize(), Step.WantMem) << "size " << Step.Size;
    }
    ASSERT_TRUE(Global.Resize(0));
    EXPECT_EQ(Global.MemSize(), 0u);
    EXPECT_EQ(Global.Memory(), nullptr);
    // The kind outlasts the memory, so an emptied global block still counts as global.
    EXPECT_EQ(Global.Kind(), MB_Global);
}

TEST(MemoryBlock, ResourceViewAndUnknownKinds) {
    static const uint8_t Rom[4] = {1, 2, 3, 4};
    TMemoryBlock Res = TMemoryBlock::Resource(Rom, 4, 3);
    // A resource cannot grow, and the refused call leaves pointer and size as they were.
    EXPECT_FALSE(Res.Resize(8));
    EXPECT_EQ(Res.Memory(), Rom);
    EXPECT_EQ(Res.Size(), 4u);
    // Size 0 is the exception: the block lets go of the bytes, which stay in Rom.
    EXPECT_TRUE(Res.Resize(0));
    EXPECT_EQ(Res.Memory(), nullptr);
    EXPECT_EQ(Res.MemSize(), 0u);

    uint8_t Buf[4] = {1, 2, 3, 4};
    TMemoryBlock Grow = TMemoryBlock::View(Buf, 4);
    // A view cannot enlarge memory it does not own, so growing moves the contents to a heap block
    // and Buf is no longer shared.
    ASSERT_TRUE(Grow.Resize(6));
    EXPECT_EQ(Grow.Kind(), MB_Heap);
    EXPECT_NE(Grow.Memory(), Buf);
    // Compares the four bytes that came from Buf; nothing is said about the two new ones.
    EXPECT_EQ(std::memcmp(Grow.Memory(), Buf, 4), 0);

    TMemoryBlock Shrink = TMemoryBlock::View(Buf, 4);
    ASSERT_TRUE(Shrink.Resize(2));
    EXPECT_EQ(Shrink.Size(), 2u);
    EXPECT_EQ(Shrink.Memory()[1], 2);

    TMemoryBlock Drop = TMemoryBlock::View(Buf, 4);
    ASSERT_TRUE(Drop.Resize(0));
    EXPECT_EQ(Drop.Memory(), nullptr);
    EXPECT_EQ(Drop.Kind(), MB_View) << "an emptied view stays a view";
}

TEST(MemoryBlock, OnlyOwnedBlocksFreeTheirBytes) {
    // A view or resource going out of scope must leave its bytes alone (the sanitiser would report
    // a bad free); a moved-from owned block must not free what it handed on (a double free).
    uint8_t Buf[4] = {1, 2, 3, 4};
    { TMemoryBlock View = TMemoryBlock::View(Buf, 4); }
    // Buf is still readable and unchanged after the view's end.
    EXPECT_EQ(Buf[3], 4);
    TMemoryBlock Owned;
    ASSERT_TRUE(Owned.Resize(4));
    uint8_t* Bytes = Owned.Memory();
    TMemoryBlock Moved = std::move(Owned);
    EXPECT_EQ(Moved.Memory(), Bytes);
    // The moved-from block is set to null, so its destructor has nothing to free.
    EXPECT_EQ(Owned.Memory(), nullptr);
    // A block that was emptied by a move can be assigned to again.
    Owned = std::move(Moved);
    EXPECT_EQ(Owned.Memory(), Bytes);
    const TMemoryBlock Lent = Owned.Borrow();
    // Borrow gives the same address without ownership, so it stays valid only as long as the owner
    // keeps the bytes.
    EXPECT_FALSE(Lent.Owned());
    EXPECT_EQ(Lent.Memory(), Bytes);
    // Ownership goes from the block to Taken, and the memory stays where it was. Lent therefore
    // still points at live bytes, now kept by Taken.
    PHeapBytes Taken = Owned.TakeBytes();
    EXPECT_EQ(Taken.get(), Bytes);
    EXPECT_EQ(Owned.Memory(), nullptr);
    EXPECT_EQ(Lent.Borrow().TakeBytes(), nullptr) << "a view has no bytes to hand over";
}

TEST(MemoryBlock, CopyMemBlockCopiesIntoTheTargetsKind) {
    uint8_t Buf[3] = {7, 8, 9};
    const TMemoryBlock Source = TMemoryBlock::View(Buf, 3);
    TMemoryBlock Target(MB_Global);
    ASSERT_TRUE(Target.CopyFrom(Source));
    // The target keeps its own kind instead of taking the source's: three bytes from a view occupy
    // one full global step.
    EXPECT_EQ(Target.MemSize(), MB_GlobalStep);
    EXPECT_EQ(std::memcmp(Target.Memory(), Buf, 3), 0);
}

// -- Names --------------------------------------------------------------------------------------

TEST(DataNames, BaseNames) {
    // An extension starts at the last dot of the file part. A dot in a folder name ("data.v2") or
    // at the very start (".lmi") does not begin one. The 20-letter name is cut to the 16
    // characters that a fixed name can hold.
    const struct {
        const char* Name;
        TDataSource Src;
        const char* Want;   // up to 16 characters
    } Cases[] = {
        {"CStrDropsExtension", MakeNameSource(StrToCStr("wall01.lmi"), DS_File), "wall01"},
        {"CStrDotAtStartKept", MakeNameSource(StrToCStr(".lmi"), DS_File), ".lmi"},
        {"CStrLastDotOnly", MakeNameSource(StrToCStr("a.b.c"), DS_File), "a.b"},
        {"PathDottedFolderPlainName", MakePathSource("data.v2\\wall01", DS_File), "wall01"},
        {"PathWithExtension", MakePathSource("data/tex/wall01.lmi", DS_File), "wall01"},
        {"PathLongNameCut", MakePathSource("x\\abcdefghijklmnopqrst.lmi", DS_File), "abcdefghijklmnop"},
        {"PathNoFolder", MakePathSource("plain", DS_File), "plain"},
    };
    for (const auto& C : Cases) {
        CStr Got;
        // The filler makes leftovers visible: Got is compared over its full length, so the
        // function has to set the bytes behind a short name too.
        Got.fill('#');
        GetDataSourceBaseName(C.Src, Got);
        EXPECT_EQ(Got, StrToCStr(C.Want)) << C.Name;
    }
    TDataSource Buffer;
    // This source carries neither a fixed name nor a path, so there is nothing to take a base name
    // from.
    Buffer.SrcType = DS_NameBuffer;
    CStr Kept = StrToCStr("kept");
    GetDataSourceBaseName(Buffer, Kept);
    EXPECT_EQ(Kept, StrToCStr("kept")) << "other kinds leave the name alone";
}

TEST(DataNames, ExtensionHelpers) {
    // The extension comes back without its dot. The helper looks only for the last dot and pays no
    // heed to separators, so "dir.x\file" yields "x\file"; pass it a bare file name.
    const struct { const char* Text; const char* Want; } Exts[] = {
        {"image.LMI", "LMI"}, {"noext", ""}, {".lmi", ""}, {"a.b.c", "c"}, {"dir.x\\file", "x\\file"},
    };
    for (const auto& C : Exts) {
        CStr Got;
        Got.fill('#');
        ExtractExtCStr(C.Text, Got);
        EXPECT_EQ(Got, StrToCStr(C.Want)) << C.Text;
    }

    // The result is limited to 16 characters. With 14 letters there is room for ".l" only, and
    // with 16 the extension is dropped altogether, so a long name can come out without the
    // extension asked for.
    const struct { const char* Source; const char* Ext; const char* Want; } Changes[] = {
        {"level01", ".lva", "level01.lva"},
        {"level01.lmc", ".lva", "level01.lva"},
        {".hidden", ".lva", ".hidden.lva"},
        {"abcdefghijklmn", ".lva", "abcdefghijklmn.l"},
        {"abcdefghijklmnop", ".lva", "abcdefghijklmnop"},
    };
    for (const auto& C : Changes) {
        CStr Got;
        ChangeCStrExt(StrToCStr(C.Source), StrToCStr(C.Ext), Got);
        EXPECT_EQ(Got, StrToCStr(C.Want)) << C.Source;
    }

    // Works on strings of any length. The extension is given without a dot here, whereas
    // ChangeCStrExt takes it with one.
    EXPECT_EQ(ReplaceFileExt("C:\\Games\\kelmora.exe", StrToCStr("log")), "C:\\Games\\kelmora.log");
    // The dot in "v1.2" belongs to a folder, so the extension is appended and the path is not cut
    // there.
    EXPECT_EQ(ReplaceFileExt("/opt/v1.2/kelmora", StrToCStr("log")), "/opt/v1.2/kelmora.log");
}

TEST(DataNames, SafeDataNames) {
    // Two dots are refused only as a whole level, so "a..b" passes. "a/../b" is refused although
    // it would end up inside the folder: the rule looks at the levels and does not work out where
    // they lead. Names starting from a root or a drive are refused as well, and so is an empty
    // one.
    const struct { const char* Name; bool Safe; } Cases[] = {
        {"wall01.lmi", true},  {"sub\\wall.lmi", true}, {"a..b", true},     {"", false},
        {"/etc/passwd", false}, {"\\share", false},      {"C:\\x", false},   {"..", false},
        {"../x", false},        {"a\\..\\..\\x", false}, {"a/../b", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(IsSafeDataName(C.Name), C.Safe) << C.Name;
    // The explicit length carries the zero byte into the check. A C string call would stop at it
    // and open "a", a different name from the one that was checked.
    EXPECT_FALSE(IsSafeDataName(std::string_view("a\0b", 3)));
}

TEST(DataNames, SourceNamesAndPaths) {
    ClearFilePaths();
    SetCurrentDataDir("/cur/");
    const uint32_t H = AddFilePath("/data/");
    // Sixteen letters fill the fixed name completely, so the code has to stop at the field's
    // length and not look for a zero.
    TDataSource Named = MakeNameSource(StrToCStr("abcdefghijklmnop"), DS_File, H);
    EXPECT_EQ(GetDataSourceName(Named), "abcdefghijklmnop") << "16 characters, no terminator";
    EXPECT_EQ(GetDataSourcePath(Named), "/data/abcdefghijklmnop");
    // Handle 0 stands for the current folder and not for a table entry.
    Named.SrcHndl = 0;
    EXPECT_EQ(GetDataSourcePath(Named), "/cur/abcdefghijklmnop");
    // Falls back to the bare name, without the current folder that handle 0 would give.
    Named.SrcHndl = H + 5;
    EXPECT_EQ(GetDataSourcePath(Named), "abcdefghijklmnop") << "a handle beyond the table gives no folder";

    // The separator inside the path switches the handle off; the plain "x.lmi" below gets the
    // handle's folder.
    TDataSource Path = MakePathSource("sub\\x.lmi", DS_File, H);
    EXPECT_EQ(GetDataSourcePath(Path), "sub\\x.lmi") << "a path with a separator is taken as it is";
    Path = MakePathSource("x.lmi", DS_File, H);
    EXPECT_EQ(GetDataSourceName(Path), "x.lmi");
    EXPECT_EQ(GetDataSourcePath(Path), "/data/x.lmi");
    // This test has no fixture, so it puts the shared table and current folder back itself.
    ClearFilePaths();
    SetCurrentDataDir("");
}

// -- Directory table and search lists ------------------------------------------------------------

TEST(FilePaths, AddFilePathSharesOnlyTextsWithASeparator) {
    ClearFilePaths();
    // The text already ends in a separator and is stored unchanged, so the second call finds it
    // and adds a reference instead of an entry.
    const uint32_t A = AddFilePath("/data/tex/");
    const uint32_t B = AddFilePath("/data/tex/");
    EXPECT_EQ(A, B);
    EXPECT_EQ(GetFilePathRefCount(A), 2);
    const uint32_t C = AddFilePath("/data/obj");
    const uint32_t D = AddFilePath("/data/obj");
    EXPECT_NE(C, D) << "stored with a separator appended, so the bare text never matches";
    EXPECT_EQ(GetFilePath(C), "/data/obj\\");
    // One shared entry for "/data/tex/" and two separate ones for "/data/obj".
    EXPECT_EQ(FilePathCount(), 3);
    // Handles count from 1, so with three entries both 0 and 4 lie outside and give an empty text.
    EXPECT_EQ(GetFilePath(0), "");
    EXPECT_EQ(GetFilePath(4), "");
    ClearFilePaths();
    EXPECT_EQ(FilePathCount(), 0);
}

TEST(FilePaths, SharedListsCountReferencesAndReuseSlots) {
    TSharedFilePaths List;
    const uint32_t A = List.Add("/a");
    const uint32_t B = List.Add("/b/");
    // Unlike AddFilePath, the list compares the finished text: "/a" was stored as "/a\", so this
    // is the same entry with a second reference.
    EXPECT_EQ(List.Add("/a\\"), A) << "the separator is added before comparing";
    EXPECT_EQ(List.Entry(A).RefCount, 2);
    EXPECT_EQ(List.SearchOrder(), (std::vector<std::string>{"/b/", "/a\\"})) << "last entry first";

    List.Remove(B);   // the handle equal to Count releases the last entry
    EXPECT_EQ(List.Entry(B).RefCount, 0);
    List.Remove(B);
    EXPECT_EQ(List.Entry(B).RefCount, 0) << "never below zero";
    // Handles outside the list are ignored, so a release with an unset handle does no harm.
    List.Remove(0);
    List.Remove(99);
    // A slot without references is skipped in the search, though it still exists.
    EXPECT_EQ(List.SearchOrder(), (std::vector<std::string>{"/a\\"}));

    // Reuse keeps the handles of the other entries valid and the count at 2, since nothing is
    // moved or removed.
    EXPECT_EQ(List.Add("/c"), B) << "a new text goes into the free slot";
    EXPECT_EQ(List.Count(), 2);
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
}

// -- Files --------------------------------------------------------------------------------------

class DataFiles : public TSinkFixture {
protected:
    void SetUp() override {
        TSinkFixture::SetUp();
        // Handles given out by a test start from an empty table, whatever ran before.
        ClearFilePaths();
    }
    void TearDown() override {
        ClearFilePaths();
        // Must happen before Dir goes, or the program would remember a folder that no longer
        // exists.
        SetCurrentDataDir("");
        TSinkFixture::TearDown();
    }
    // As a member it is destroyed after TearDown, so the folder still exists while the shared
    // state is reset.
    TTempDir Dir;
};

TEST_F(DataFiles, WriteThenReadRoundTrip) {
    TDataStream Out;
    Out.WriteLine("round trip");
    // Path ends in a slash, so the file name can follow directly.
    ASSERT_TRUE(WriteMemBlockFile(Dir.Path + "file.txt", Out.GetMemBlock()));
    EXPECT_EQ(ReadHostFile(Dir.Path + "file.txt"), "round trip\r\n");

    TMemoryBlock Block;
    // The capitals differ from the name on disk, so on a file system that tells cases apart the
    // folder has to be searched for a match.
    TDataSource ByHandle = MakeNameSource(StrToCStr("FILE.TXT"), DS_File, AddFilePath(Dir.Path));
    ASSERT_TRUE(ReadDataSourceFile(ByHandle, Block)) << "found ignoring letter case";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Block.Memory()), Block.Size()), "round trip\r\n");
    EXPECT_EQ(Block.Kind(), MB_Heap);

    SetCurrentDataDir(Dir.Path);
    TDataSource Relative = MakePathSource("file.txt", DS_File);
    ASSERT_TRUE(ReadDataSourceFile(Relative, Block)) << "handle 0: the remembered current folder";
    // The text's 10 characters and its CR LF.
    EXPECT_EQ(Block.Size(), 12u);

    WriteHostFile(Dir.Path + "empty", "");
    TDataSource Empty = MakeNameSource(StrToCStr("empty"), DS_File);
    // Reading nothing is a success here; the old contents of Block are dropped and its pointer
    // becomes null.
    EXPECT_TRUE(ReadDataSourceFile(Empty, Block));
    EXPECT_EQ(Block.Size(), 0u);
    EXPECT_EQ(Block.Memory(), nullptr);

    TDataSource Missing = MakeNameSource(StrToCStr("missing"), DS_File);
    EXPECT_FALSE(ReadDataSourceFile(Missing, Block));
    // The sink stays empty, in contrast to a refused name, which posts one message.
    EXPECT_TRUE(Caught.empty()) << "a file that cannot be opened fails quietly";
}

TEST_F(DataFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    WriteHostFile(Dir.Path + "Settings.set", "old contents that are longer");
    const uint8_t New[3] = {'n', 'e', 'w'};
    // The block borrows the local array, which outlives the write.
    const TMemoryBlock Block = TMemoryBlock::View(const_cast<uint8_t*>(New), 3);
    ASSERT_TRUE(WriteMemBlockFile(Dir.Path + "settings.SET", Block)) << "case-variant of an existing file";
    // Opened by its first spelling, so the contents prove that the existing file was found and
    // replaced in full.
    EXPECT_EQ(ReadHostFile(Dir.Path + "Settings.set"), "new");
    int Files = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator(Dir.Path)) ++Files;
    // Counts whatever is in the folder: a temporary file or a second spelling would make it two.
    EXPECT_EQ(Files, 1);
    // Writing does not create folders; CreateDirectoryPath has to be called first where they may
    // be absent.
    EXPECT_FALSE(WriteMemBlockFile(Dir.Path + "no/such/folder/x", Block));
    // Default-made, so it has neither size nor memory.
    ASSERT_TRUE(WriteMemBlockFile(Dir.Path + "zero", TMemoryBlock{}));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path + "zero"));
}

TEST_F(DataFiles, NamesFromDataCannotLeaveTheirFolder) {
    std::filesystem::create_directory(Dir.Path + "inner");
    // The file really exists outside "inner", so an unchecked name would be read successfully and
    // the test would notice.
    WriteHostFile(Dir.Path + "secret", "x");
    const uint32_t H = AddFilePath(Dir.Path + "inner/");
    TMemoryBlock Block;
    const TDataSource Cases[] = {
        MakeNameSource(StrToCStr("../secret"), DS_File, H),
        MakePathSource("..\\secret", DS_File, H),
        MakePathSource(Dir.Path + "secret", DS_File, H),
    };
    for (const TDataSource& Src : Cases) {
        // Leaves only this case's message for the count below.
        Caught.clear();
        EXPECT_FALSE(ReadDataSourceFile(Src, Block)) << GetDataSourceName(Src);
        ASSERT_EQ(Caught.size(), 1u) << GetDataSourceName(Src);
        // The message shows the name as it was given, not the path it would lead to.
        EXPECT_EQ(Caught[0].Text, "Refused file name: " + GetDataSourceName(Src));
    }
    SetCurrentDataDir(Dir.Path + "inner/");
    TDataSource Up = MakeNameSource(StrToCStr("../secret"), DS_File);
    EXPECT_FALSE(ReadDataSourceFile(Up, Block)) << "a 16-byte name comes from data even without a handle";
    // The table holds a single folder at this point, so the read is refused rather than tried in
    // some other folder.
    TDataSource Bad = MakeNameSource(StrToCStr("x"), DS_File, 77);
    EXPECT_FALSE(ReadDataSourceFile(Bad, Block)) << "a handle beyond the table";
    // Block was never filled by any of the failed reads.
    EXPECT_EQ(Block.Memory(), nullptr);
}

TEST_F(DataFiles, SearchListsAreReadLastFolderFirst) {
    for (const char* Sub : {"base", "mod", "off"}) {
        std::filesystem::create_directory(Dir.Path + Sub);
        // The contents name the folder, which lets the read below show where it found the file.
        WriteHostFile(Dir.Path + Sub + "/tex.lmi", Sub);
    }
    TSharedFilePaths List;
    List.Add(Dir.Path + "base");
    List.Add(Dir.Path + "mod");
    const uint32_t Off = List.Add(Dir.Path + "off");
    // Its last reference goes, so "off" drops out of the search and "mod" comes first, ahead of
    // "base".
    List.Remove(Off);
    TMemoryBlock Block;
    const TDataSource Src = MakeNameSource(StrToCStr("tex.lmi"), DS_File);
    ASSERT_TRUE(ReadSearchPathFile(Src, Block, List));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Block.Memory()), Block.Size()), "mod");

    const TDataSource Only = MakeNameSource(StrToCStr("none.lmi"), DS_File);
    EXPECT_FALSE(ReadSearchPathFile(Only, Block, List));
    // The file can be reached this way from both remaining folders, so only the check of the name
    // makes the read fail.
    const TDataSource Up = MakeNameSource(StrToCStr("../off/tex.lmi"), DS_File);
    EXPECT_FALSE(ReadSearchPathFile(Up, Block, List));
}

TEST_F(DataFiles, CreateDirectoryPathMakesEachLevel) {
    // Creates a, then b, then c, with the separators mixed; each level needs the one above it to
    // exist.
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "a\\b/c\\"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path + "a/b/c"));
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "a/b/c/d"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path + "a/b/c/d")) << "without a separator the last level too";
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "a/b/c/d")) << "existing levels are harmless";
    // Ends quietly at the empty level: "e" is made, "f" is not, and the result is still true.
    EXPECT_TRUE(CreateDirectoryPath(Dir.Path + "e//f"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path + "e"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path + "e/f")) << "a doubled separator ends the path";
}

// -- Executable resources ------------------------------------------------------------------------

TEST(Resources, LookupIgnoresCaseAndGivesReadOnlyBlocks) {
    // Static, so the bytes and the table keep their addresses while they are registered; blocks
    // point straight at them.
    static const uint8_t Font[5] = {'L', 'M', 'I', 0, 1};
    static const uint8_t Cursor[2] = {9, 9};
    static const TResourceEntry Table[] = {{"Lumarch06R_lmi", Font, 5}, {"QVCDfltM", Cursor, 2}};
    RegisterResourceTable(Table, 2);

    TMemoryBlock Block;
    const TDataSource ByCStr = MakeNameSource(StrToCStr("LUMARCH06R_LMI"), DS_Resource);
    ASSERT_TRUE(LoadResourceBlock(ByCStr, Block));
    // The address of the table's own data: nothing is copied, so the block must not be written to
    // or freed.
    EXPECT_EQ(Block.Memory(), Font);
    EXPECT_EQ(Block.Size(), 5u);
    EXPECT_EQ(Block.Kind(), MB_Resource);
    EXPECT_FALSE(Block.Owned());
    EXPECT_NE(Block.MemSize(), 0u) << "the handle";
    EXPECT_FALSE(Block.Resize(9));
    // Emptying is allowed and lets Block be used again for the next lookup.
    EXPECT_TRUE(Block.Resize(0));

    TDataSource ByPath = MakePathSource("qvcdfltm", DS_Resource);
    ASSERT_TRUE(LoadResourceBlock(ByPath, Block));
    EXPECT_EQ(Block.Memory(), Cursor);

    const TDataSource Missing = MakeNameSource(StrToCStr("nothing"), DS_Resource);
    EXPECT_FALSE(LoadResourceBlock(Missing, Block));
    TDataSource Buffer;
    // The name-buffer flag rules the lookup out even though the resource flag is set too.
    Buffer.SrcType = DS_NameBuffer | DS_Resource;
    EXPECT_FALSE(LoadResourceBlock(Buffer, Block));

    // The registry is shared by the program, so a table left in it could answer lookups in later
    // tests.
    UnregisterResourceTable(Table);
    EXPECT_EQ(FindResourceEntry("QVCDfltM"), nullptr);
}

// -- File formats -------------------------------------------------------------------------------

namespace {
// These two are never called here; only their addresses are compared, to tell which entry a lookup
// reached.
bool ReadA(void*, TMemoryBlock&) { return true; }
bool ReadB(void*, TMemoryBlock&) { return false; }
}  // namespace

TEST(FileFormats, RegistrationOrderAndCaseFreeLookup) {
    TFileFormatList List;
    EXPECT_EQ(List.AddFormat(StrToCStr("lmi"), nullptr, "Lumarch Image"), 0);
    EXPECT_EQ(List.AddFormat(StrToCStr("tga"), ReadA, "Targa"), 1);
    // Set after the entry was added, so it matters for the next AddFormat: "png" takes index 1 and
    // "tga" moves to 2. An index is therefore good only until another format is added.
    List.Formats[1].BaseType = 1;   // a derived format stays behind plain formats added later
    EXPECT_EQ(List.AddFormat(StrToCStr("png"), ReadB, "PNG"), 1);
    EXPECT_EQ(List.FindFormat(StrToCStr("LMI")), 0);
    EXPECT_EQ(List.FindFormat(StrToCStr("Tga")), 2);
    // The -1 for an unknown extension can go straight to GetFileFormatReadProc, which answers null
    // for it below.
    EXPECT_EQ(List.FindFormat(StrToCStr("bmp")), -1);
    EXPECT_EQ(GetFileFormatReadProc(List, 1), &ReadB);
    // Index 3 is one past the last of the three entries.
    EXPECT_EQ(GetFileFormatReadProc(List, 3), nullptr);
    EXPECT_EQ(GetFileFormatReadProc(List, -1), nullptr);
    EXPECT_EQ(List.Formats[0].Desc, "Lumarch Image");
    List.Free();
    EXPECT_EQ(List.Count(), 0);
}
