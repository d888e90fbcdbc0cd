// Streams: little-endian reads and writes, bounds, and the block a stream works on.
#include "core/data/LM_DataStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies the stream's bytes for comparison. An empty stream takes the second branch, so no range
// is built from Memory() when there is nothing to point at.
std::vector<uint8_t> Bytes(const TDataStream& S) {
    return S.Size() ? std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size()) : std::vector<uint8_t>{};
}

}  // namespace

// -- Streams --------------------------------------------------------------------------------------

struct TStreamCase {
    const char* Name;
    std::function<void(TDataStream&)> Run;
    std::vector<uint8_t> Want;
    // Checked apart from the bytes, because an overwrite in the middle leaves the position short
    // of the end.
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
             // The writes take 4 + 2 + 1 + 4 = 11 bytes. 1.0f has the bits 0x3F800000, so it ends
             // the row as 0, 0, 0x80, 0x3F.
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
             // From position 2 the dword covers bytes 2 to 5, the last half of the first value and
             // the first half of the second. The size stays 8 and the position ends at 6.
             S.SetStreamPos(2);
             S.WriteDWord(0xAABBCCDD);
         },
         {0x11, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0x22, 0x22},
         6},
        {"WordReachingOnePastEndGrowsByOne",
         [](TDataStream& S) {
             S.WriteDWord(0);
             // Low byte 1 replaces byte 3 and high byte 2 lands at index 4, so the size goes from
             // 4 to 5.
             S.SetStreamPos(3);
             S.WriteWord(0x0201);
         },
         {0, 0, 0, 1, 2},
         5},
        {"WriteBeyondEndZeroFillsTheGap",
         [](TDataStream& S) {
             S.WriteDWord(0x09090909);
             S.SetSize(1);   // the bytes behind Size are stale, not zero
             // Bytes 1 and 2 lie between the size and the new position. They still hold 9 from the
             // first write and must come out as 0.
             S.SetStreamPos(3);
             S.WriteByte(7);
         },
         {9, 0, 0, 7},
         4},
    };
    for (const TStreamCase& C : Cases) {
        TDataStream S;
        C.Run(S);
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
    // Reading and writing share one position, which stands at the end after the writes, so it has
    // to go back before the first read.
    S.SetStreamPos(0);
    EXPECT_EQ(S.ReadDWord(), 0xDEADBEEFu);
    EXPECT_EQ(S.ReadWord(), 0xBEEF);
    EXPECT_EQ(S.ReadByte(), 0x42);
    EXPECT_EQ(S.ReadFloat(), -2.5f);
    std::string Text;
    EXPECT_TRUE(S.ReadString(Text));
    EXPECT_EQ(Text, "text");
    CStr Name{};
    EXPECT_TRUE(S.ReadCStr(Name));
    EXPECT_EQ(Name, StrToCStr("name"));
    // Nothing left over means each read took exactly as many bytes as the matching write produced,
    // length fields included.
    EXPECT_EQ(S.Remaining(), 0u);
    EXPECT_FALSE(S.ReadFailed());
}

TEST(DataStream, ReadStringOfLengthZeroKeepsTheTarget) {
    TDataStream S;
    S.WriteDWord(0);
    S.SetStreamPos(0);
    // A target with text in it tells "left alone" apart from "set to empty". The call still
    // succeeds and moves past the four length bytes.
    std::string Text = "kept";
    EXPECT_TRUE(S.ReadString(Text));
    EXPECT_EQ(Text, "kept");
    EXPECT_EQ(S.GetStreamPos(), 4u);
}

TEST(DataStream, ReadsPastTheEndFailCleanly) {
    // An exactly sized heap block, so a read outside it would be caught by the address sanitiser.
    TMemoryBlock Block;
    ASSERT_TRUE(Block.Resize(6));
    const uint8_t Init[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(Block.Memory(), Init, 6);
    TDataStream S;
    // Block is declared before S and so is destroyed after it, which keeps the borrowed bytes
    // alive for as long as the stream uses them.
    S.AssignMemBlock(Block.Borrow());

    // Two bytes are left here. The dword read gives 0 and does not move, so the word read after it
    // still finds bytes 5 and 6 and returns 0x0605.
    S.SetStreamPos(4);
    EXPECT_EQ(S.ReadDWord(), 0u) << "a dword needs 4 bytes, 2 are left";
    EXPECT_TRUE(S.ReadFailed());
    EXPECT_EQ(S.GetStreamPos(), 4u);
    EXPECT_EQ(S.ReadWord(), 0x0605) << "what fits still reads";
    EXPECT_TRUE(S.ReadFailed()) << "the error stays until cleared";
    // Without this the later ReadFailed() check would pass on the old error.
    S.ClearReadError();

    // The nines prove that Read() itself zeroes the target even when it delivers no bytes.
    uint8_t Buf[4] = {9, 9, 9, 9};
    S.SetStreamPos(1000);
    EXPECT_EQ(S.Read(Buf, 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(Buf, Buf + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(S.ReadByte(), 0);
    EXPECT_TRUE(S.ReadFailed());

    // A lying string length is refused whole: no allocation, target and position unchanged.
    S.AssignMemBlock(TMemoryBlock());
    TDataStream W;
    // The length claims far more than the 4 bytes that follow it.
    W.WriteDWord(0xFFFFFFF0);
    W.WriteDWord(0);
    // The position was 1000 before. No SetStreamPos() follows, so the 0 expected below also shows
    // that assigning a block rewinds the stream.
    S.AssignMemBlock(W.GetMemBlock().Borrow());
    std::string Text = "kept";
    EXPECT_FALSE(S.ReadString(Text));
    EXPECT_EQ(Text, "kept");
    EXPECT_EQ(S.GetStreamPos(), 0u);
    EXPECT_TRUE(S.ReadFailed());
    // W is destroyed before S, so the borrowed block is dropped while its bytes still exist. The
    // read error goes with it.
    S.AssignMemBlock(TMemoryBlock());
    EXPECT_FALSE(S.ReadFailed());
}

TEST(DataStream, OwnershipFollowsTheBlockKind) {
    // Outlives both streams that view it. The 2 written at index 2 in the first block is looked
    // for again in the second.
    uint8_t Foreign[8] = {};
    {
        // A stream over a borrowed view must not free it (the sanitiser would report a bad free).
        TDataStream S;
        S.AssignMemBlock(TMemoryBlock::View(Foreign, 8));
        S.SetStreamPos(2);
        S.WriteWord(0x0102);
        EXPECT_EQ(S.GetMemBlock().Memory(), Foreign) << "writing inside a view writes in place";
        EXPECT_EQ(Foreign[2], 2);
    }
    {
        // Growing the view turns it into the stream's own heap copy; the view's bytes come along.
        TDataStream S;
        S.AssignMemBlock(TMemoryBlock::View(Foreign, 4));
        // Position 4 is the end of the view, although Foreign itself has 8 bytes. The write must
        // respect the view's size and move to new memory instead of using the bytes behind it.
        S.SetStreamPos(4);
        S.WriteDWord(7);
        TMemoryBlock Mem = S.TakeMemBlock();
        EXPECT_NE(Mem.Memory(), Foreign);
        EXPECT_EQ(Mem.Kind(), MB_Heap);
        EXPECT_EQ(Mem.Size(), 8u);
        EXPECT_EQ(Mem.Memory()[2], 2);
    }
    {
        // Taking the memory over: the block leaves the stream, which is left empty.
        TDataStream S;
        // One letter plus CR LF makes the 3 bytes expected in the taken block.
        S.WriteLine("x");
        TMemoryBlock Taken = S.TakeMemBlock();
        EXPECT_EQ(Taken.Size(), 3u);
        EXPECT_EQ(Taken.Kind(), MB_Heap);
        EXPECT_EQ(S.Size(), 0u);
    }
}

TEST(DataStream, WritesToAResourceAreRefused) {
    static const uint8_t Rom[4] = {1, 2, 3, 4};
    TDataStream S;
    S.AssignMemBlock(TMemoryBlock::Resource(Rom, 4, 1));
    // A refused write reports 0 bytes written.
    EXPECT_EQ(S.Write("ab", 2), 0u);
    // Tries the other way in, growing at the end. The size must stay 4, and the final dword read
    // shows the original bytes unchanged.
    S.SetStreamPos(4);
    S.WriteDWord(5);
    EXPECT_EQ(S.Size(), 4u);
    EXPECT_EQ(S.ReadByte(), 0) << "position is still past the end";
    S.SetStreamPos(0);
    EXPECT_EQ(S.ReadDWord(), 0x04030201u);
}

TEST(DataStream, ManySmallWritesKeepSizeExact) {
    TDataStream S;
    // The value wraps every 256 writes. The last one is 99999 - 390 * 256 = 159, which is what the
    // read at position 99999 must return.
    for (uint32_t I = 0; I < 100000; ++I) S.WriteByte(uint8_t(I));
    ASSERT_EQ(S.Size(), 100000u);
    S.SetStreamPos(99999);
    EXPECT_EQ(S.ReadByte(), uint8_t(99999));
}
