// The object database: the table and the blob under writes, images saved and loaded (and refused
// field by field), older versions converted, scoped lookups and block chains.
#include "game/data/objects/QV_ObjectDB2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_DataStream.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"

namespace {

// Writes the low byte first whatever the host's byte order, so hand-built images compare byte for
// byte: 0x100 becomes 00 01 00 00.
void Put32(std::vector<uint8_t>& B, uint32_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I)));
}
// The top byte is widened to uint32_t before the shift, since a promoted int shifted by 24 could
// reach the sign bit. The caller must have four readable bytes at P.
uint32_t Get32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

// One block with a payload of Size bytes, each Fill.
std::vector<uint8_t> Block(uint32_t Type, uint32_t Size, uint8_t Fill = 0) {
    std::vector<uint8_t> B;
    Put32(B, Type);
    // The stored size includes the 8-byte header, so a payload of 0 still gives size 8 and adding
    // the size to a block's start leads to the next block.
    Put32(B, Size + 8);
    B.insert(B.end(), Size, Fill);
    return B;
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts) {
    std::vector<uint8_t> Out;
    for (auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

// Four dwords in the order they are stored, 16 bytes a row. Pos counts from the start of the blob,
// not of the image.
struct TRow { uint32_t UID, Cls, Pos, Size; };
// A hand-built image: tag, T from the rows (plus the spare slot), the rows, the blob.
std::vector<uint8_t> Image(uint32_t Tag, std::vector<TRow> Rows, const std::vector<uint8_t>& Blob) {
    std::vector<uint8_t> B;
    Put32(B, Tag);
    // The table size counts the spare slot too: one row gives 32, and the blob then starts at byte
    // 8 + 32 = 40.
    Put32(B, uint32_t(Rows.size() + 1) * 16);
    for (const TRow& R : Rows) { Put32(B, R.UID); Put32(B, R.Cls); Put32(B, R.Pos); Put32(B, R.Size); }
    B.insert(B.end(), 16, 0);
    B.insert(B.end(), Blob.begin(), Blob.end());
    return B;
}

// The block types of a chain, in order, with their sizes.
std::vector<std::pair<uint32_t, uint32_t>> Chain(std::span<const uint8_t> D) {
    std::vector<std::pair<uint32_t, uint32_t>> Out;
    // For sound chains: a size field of 0 would leave At where it is and the loop would never end.
    // Fewer than 8 bytes left over end the walk unreported.
    for (size_t At = 0; At + 8 <= D.size(); At += Get32(D.data() + At + 4)) Out.push_back({Get32(D.data() + At), Get32(D.data() + At + 4)});
    return Out;
}

class ObjectDBTest : public TCatchSinkTest {
protected:
    // UIDs 1, 2, 3 with 16, 24 and 8 bytes of data (one block each), in that order in the blob.
    void FillThree() {
        // These are payload sizes; the header adds 8 to each, so the objects lie at 0, 16 and 40
        // and the blob is 48 bytes long. UID 3 gets a bare header.
        for (auto [UID, Size] : {std::pair{1u, 8u}, {2u, 16u}, {3u, 0u}}) {
            int32_t H;
            // A failed ASSERT here leaves FillThree, not the test that called it, which then runs
            // on with fewer entries.
            ASSERT_TRUE(DB.AddEntry(UID, H));
            ASSERT_TRUE(DB.SetEntryData(H, Block(0x100, Size, uint8_t(UID))));
        }
    }
    TObjectDB DB{ScopeBase};
};

TEST_F(ObjectDBTest, NewUIDIsTheLowestFreeOne) {
    EXPECT_EQ(DB.NewUID(), 1u);
    int32_t H;
    for (uint32_t U : {4u, 1u, 2u}) ASSERT_TRUE(DB.AddEntry(U, H));
    // With 1, 2 and 4 taken the first hole is 3, not the number after the highest.
    EXPECT_EQ(DB.NewUID(), 3u);
    // Handles are row indices: taking out row 0 moves UID 2 to row 0 and UID 4 to row 1, so a
    // handle kept from before a removal may name another object.
    DB.RemoveEntry(DB.GetEntryUID(1));
    EXPECT_EQ(DB.NewUID(), 1u);
    EXPECT_EQ(DB.GetEntryUID(1), -1);
    EXPECT_EQ(DB.EntryAt(0).UID, 2u);
    EXPECT_EQ(DB.EntryAt(1).UID, 4u);
}

TEST_F(ObjectDBTest, AddEntryKeepsOrderAndRefusesDuplicatesAndBadUIDs) {
    int32_t H;
    for (uint32_t U : {5u, 2u, 9u, 7u}) ASSERT_TRUE(DB.AddEntry(U, H));
    EXPECT_FALSE(DB.AddEntry(7, H));
    // The rows are now 2, 5, 7, 9. A refused duplicate still hands back the row of the entry that
    // holds the UID, here 2.
    EXPECT_EQ(H, 2);
    EXPECT_EQ(DB.Entriesn(), 4);
    EXPECT_FALSE(DB.AddEntry(0, H));
    // The two top bits of a full UID select the database, so an entry's own UID has to fit in the
    // 30 bits below them.
    EXPECT_FALSE(DB.AddEntry(0x40000000, H));
    EXPECT_EQ(DB.Entriesn(), 4);
    for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(DB.GetEntryUID(DB.EntryAt(I).UID), I);
}

TEST_F(ObjectDBTest, GrowingTheFirstObjectMovesItToTheEndAndLowersTheOthers) {
    FillThree();
    // Give 3 data too, so there are three objects in the blob.
    ASSERT_TRUE(DB.SetEntryData(2, Block(0x100, 4, 3)));
    // Copies, not references: the write below changes the rows themselves, and the old positions
    // are needed for the comparison.
    TObjDBEntry Before1 = DB.EntryAt(1), Before2 = DB.EntryAt(2);
    // The three objects lie at 0, 16 and 40. The first grows from 16 to 48 bytes, so its old 16
    // are cut out, the others drop to 0 and 24, and it is put at 36, which is the new total of 84
    // less 48.
    ASSERT_TRUE(DB.SetEntryData(0, Block(0x100, 40, 9)));
    EXPECT_EQ(DB.EntryAt(1).Pos, Before1.Pos - 16);
    EXPECT_EQ(DB.EntryAt(2).Pos, Before2.Pos - 16);
    EXPECT_EQ(DB.EntryAt(0).Pos, DB.MemSize() - 48);
    EXPECT_EQ(DB.MemSize(), 48u + 24 + 12);
    std::vector<uint8_t> D;
    // Right positions are not enough: the contents are read back to show that the bytes moved
    // along with them.
    ASSERT_TRUE(DB.CopyEntryData(1, D));
    EXPECT_EQ(D, Block(0x100, 16, 2));
    ASSERT_TRUE(DB.CopyEntryData(0, D));
    EXPECT_EQ(D, Block(0x100, 40, 9));
}

TEST_F(ObjectDBTest, SameSizeWriteStaysInPlaceAndEmptyingFreesTheBytes) {
    FillThree();
    TObjDBEntry Before = DB.EntryAt(0);
    // Again 8 + 8 = 16 bytes, as before, so nothing else in the blob has to move.
    ASSERT_TRUE(DB.SetEntryData(0, Block(0x200, 8, 7)));
    EXPECT_EQ(DB.EntryAt(0).Pos, Before.Pos);
    // Empty data keeps the row and its UID but gives the 16 bytes back: 48 - 16 = 32 remain and
    // the second object falls from 16 to 0.
    ASSERT_TRUE(DB.SetEntryData(0, {}));
    EXPECT_EQ(DB.EntryAt(0).Size, 0u);
    EXPECT_EQ(DB.MemSize(), 32u);
    EXPECT_EQ(DB.EntryAt(1).Pos, 0u);
    std::vector<uint8_t> D;
    // An entry without data counts as a failed copy, not as a successful empty one.
    EXPECT_FALSE(DB.CopyEntryData(0, D));
    // Handle 3 is one past the last of three rows.
    EXPECT_FALSE(DB.SetEntryData(3, Block(1, 1)));
}

TEST_F(ObjectDBTest, ChangeEntryUIDMovesOrExchanges) {
    FillThree();
    int32_t H = 0;
    // UID 1 becomes 10, so its row must go behind 2 and 3 to keep the order. H is passed by
    // reference and follows it from 0 to 2.
    EXPECT_TRUE(DB.ChangeEntryUID(10, H));
    EXPECT_EQ(H, 2);
    EXPECT_EQ(DB.EntryAt(2).UID, 10u);
    std::vector<uint8_t> D;
    ASSERT_TRUE(DB.CopyEntryData(H, D));
    EXPECT_EQ(D, Block(0x100, 8, 1));
    // Taken: the data changes places, the UIDs stay.
    H = 2;
    // Row 2 holds UID 10 with the data first written for UID 1. Asking for the taken UID 2 returns
    // false yet still swaps the data, and H ends at row 0, where that data now is.
    EXPECT_FALSE(DB.ChangeEntryUID(2, H));
    EXPECT_EQ(H, 0);
    ASSERT_TRUE(DB.CopyEntryData(DB.GetEntryUID(2), D));
    EXPECT_EQ(D, Block(0x100, 8, 1));
    ASSERT_TRUE(DB.CopyEntryData(DB.GetEntryUID(10), D));
    EXPECT_EQ(D, Block(0x100, 16, 2));
}

TEST_F(ObjectDBTest, SaveAndLoadRoundTripThroughMemoryAndFile) {
    TTempDir Dir("objdb");
    // Empty: the header alone.
    std::vector<uint8_t> Empty = DB.SaveToBytes();
    // The size field says 16 for the spare slot although no slot bytes follow, so a loader has to
    // accept these 8 bytes as a whole database.
    EXPECT_EQ(Empty, (std::vector<uint8_t>{0x06, 0x0D, 0xAC, 0xDB, 16, 0, 0, 0}));
    ASSERT_TRUE(DB.SaveToFile(Dir.File("empty.ldb")));
    TObjectDB Back(ScopeBase);
    Back.Source = Dir.File("empty.ldb");
    EXPECT_TRUE(Back.Update());
    EXPECT_EQ(Back.Entriesn(), 0);
    EXPECT_TRUE(Back.LoadMem(Empty));
    EXPECT_EQ(Back.Entriesn(), 0);

    FillThree();
    DB.SetObjCls(1, 0x100);
    std::vector<uint8_t> Bytes = DB.SaveToBytes();
    ASSERT_TRUE(DB.SaveToFile(Dir.File("objdb.ldb")));
    Back.Source = Dir.File("objdb.ldb");
    ASSERT_TRUE(Back.Update());
    // Comparing saved bytes checks the table, the class bits and the blob in one go.
    EXPECT_EQ(Back.SaveToBytes(), Bytes);
    // Loaded into a database of another scope, the image saves to the same bytes: the scope is no
    // part of it.
    TObjectDB FromMem(ScopeScene);
    ASSERT_TRUE(FromMem.LoadMem(Bytes));
    EXPECT_EQ(FromMem.SaveToBytes(), Bytes);
    EXPECT_EQ(FromMem.EntryAt(1).ObjCls, 0x100u);
    TDataStream Stream;
    // Something already in the stream shows that saving goes on from the current position; the
    // comparison below skips these 4 bytes.
    Stream.WriteDWord(0xABCD);
    EXPECT_TRUE(DB.SaveToStream(Stream));
    EXPECT_EQ(std::vector<uint8_t>(Stream.Memory() + 4, Stream.Memory() + Stream.Size()), Bytes);
    EXPECT_TRUE(CaughtErrors().empty());
}

// Each image breaks one rule; every one is refused with a message naming its origin and leaves the
// loaded database as it was.
TEST_F(ObjectDBTest, RefusedImagesLeaveTheDatabaseUnchanged) {
    std::vector<uint8_t> B1 = Block(0x100, 8), B2 = Block(0x200, 4);
    std::vector<uint8_t> Blob = Join({B1, B2});
    struct TCase { const char* Name; std::vector<uint8_t> Bytes; };
    std::vector<uint8_t> ShortT = Image(ObjDBTag, {{1, 0, 0, 16}}, B1);
    // Byte 4 is the low byte of the table size, which was 32 for one row and the spare slot.
    ShortT[4] = 20;   // not a multiple of 16
    std::vector<uint8_t> HugeT = Image(ObjDBTag, {{1, 0, 0, 16}}, B1);
    // Byte 7 is the top byte of the same field, so the table claims 0x7F000020 bytes.
    HugeT[7] = 0x7F;
    std::vector<uint8_t> ZeroT = Image(ObjDBTag, {}, {});
    ZeroT[4] = 0;
    std::vector<uint8_t> BadChain = Block(0x100, 8);
    // A size of 4 would lead a walk from the block's start into its own header.
    BadChain[4] = 4;   // a block below the header's size
    std::vector<uint8_t> LongBlock = Block(0x100, 8);
    LongBlock[4] = 40;   // runs past the entry
    // The blob is 16 + 12 = 28 bytes. Size 13 at 16 ends at 29, one too many; 0xFFFFFFF0 + 0x20
    // wraps to 0x10 in 32 bits, so a plain sum would look in range. In the overlap case both
    // entries are sound chains by themselves, leaving the shared bytes as the one rule broken.
    std::vector<TCase> Cases = {
        {"short", {0x06, 0x0D, 0xAC}},
        {"table not whole rows", ShortT},
        {"table past end", HugeT},
        {"table size zero", ZeroT},
        {"data past blob", Image(ObjDBTag, {{1, 0, 0, 16}, {2, 0, 16, 13}}, Blob)},
        {"position past blob", Image(ObjDBTag, {{1, 0, 0xFFFFFFF0u, 0x20}}, Blob)},
        {"overlap", Image(ObjDBTag, {{1, 0, 0, 28}, {2, 0, 16, 12}}, Blob)},
        {"descending UIDs", Image(ObjDBTag, {{2, 0, 0, 16}, {1, 0, 16, 12}}, Blob)},
        {"duplicate UIDs", Image(ObjDBTag, {{2, 0, 0, 16}, {2, 0, 16, 12}}, Blob)},
        {"UID zero", Image(ObjDBTag, {{0, 0, 0, 16}}, Blob)},
        {"UID out of range", Image(ObjDBTag, {{0x40000001, 0, 0, 16}}, Blob)},
        {"block below header size", Image(ObjDBTag, {{1, 0, 0, 16}}, BadChain)},
        {"block past entry", Image(ObjDBTag, {{1, 0, 0, 16}}, LongBlock)},
        {"chain with a tail", Image(ObjDBTag, {{1, 0, 0, 19}}, Join({B1, {1, 2, 3}}))},
    };
    FillThree();
    std::vector<uint8_t> Before = DB.SaveToBytes();
    TTempDir Dir("objdb");
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Emptied for each case, so that the count of one below belongs to this image alone.
        ClearCaught();
        EXPECT_FALSE(DB.LoadMem(C.Bytes, "bad.ldb"));
        EXPECT_EQ(DB.SaveToBytes(), Before);
        // Fatal, because the lines below index the first message.
        ASSERT_EQ(Caught.size(), 1u);
        EXPECT_EQ(Caught[0].Kind, MK_Error);
        EXPECT_EQ(Caught[0].Caption, "Property database");
        EXPECT_NE(Caught[0].Text.find("Invalid database format bad.ldb"), std::string::npos) << Caught[0].Text;
        std::string File = Dir.File("bad.ldb");
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before Update reads it.
        std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(C.Bytes.data()), std::streamsize(C.Bytes.size()));
        DB.Source = File;
        EXPECT_FALSE(DB.Update());
        EXPECT_EQ(DB.SaveToBytes(), Before);
        EXPECT_TRUE(CaughtContains("Invalid database format " + File));
    }
    // A good image with gaps between its objects loads compactly.
    TObjDBImage Parsed;
    std::string Problem;
    // Four filler bytes stand before each object: the first lies at 4 to 20, the second at 24 to
    // 36. Parsing drops the filler, which puts the second at 16.
    std::vector<uint8_t> Gappy = Image(ObjDBTag, {{1, 0, 4, 16}, {2, 0, 24, 12}}, Join({{9, 9, 9, 9}, B1, {9, 9, 9, 9}, B2}));
    ASSERT_TRUE(ParseObjectDBImage(Gappy, false, Parsed, Problem)) << Problem;
    EXPECT_EQ(Parsed.Blob, Blob);
    EXPECT_EQ(Parsed.Entries[1].Pos, 16u);
}

TEST_F(ObjectDBTest, FilesAreOnlyTheCurrentVersionAndMissingFilesAreReported) {
    TTempDir Dir("objdb");
    std::vector<uint8_t> Old = Image(0xDBAC0D05, {{1, 0, 0, 16}}, Block(0x100, 8));
    std::string File = Dir.File("old.ldb");
    std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Old.data()), std::streamsize(Old.size()));
    DB.Source = File;
    EXPECT_FALSE(DB.Update());
    EXPECT_TRUE(CaughtContains("4|Property database|Invalid database format " + File));
    // The same bytes that were refused as a file are accepted from memory, where older tags are
    // converted.
    EXPECT_TRUE(DB.LoadMem(Old));
    EXPECT_EQ(DB.Entriesn(), 1);
    DB.Source = Dir.File("missing.ldb");
    EXPECT_FALSE(DB.Update());
    EXPECT_TRUE(CaughtContains("4|Property database|Unable to open database " + DB.Source));
    // The failed open left the entry loaded from memory in place.
    EXPECT_EQ(DB.Entriesn(), 1);
    // A target whose folder does not exist: reported.
    EXPECT_FALSE(DB.SaveToFile(Dir.File("nofolder/x.ldb")));
    EXPECT_TRUE(CaughtContains("4|IO Error|Failed to write to database file."));
}

// Older images: per tag, the chain of one object holding every converted type, and what it
// becomes (types in order, block sizes with the header).
TEST_F(ObjectDBTest, OlderVersionsConvertTheirBlocksToTheEndOfTheChain) {
    std::vector<uint8_t> Link = Block(PB_InstanceLink, 24);
    // With headers the sizes are 32, 40, 60, 508, 36, 18 and 12. A type converted for a tag is
    // taken out of its place and appended in its new size, so the tail of each expected chain
    // lists the conversions in the order they ran.
    std::vector<uint8_t> Obj = Join({Link, Block(PB_Operative, 32, 1), Block(PB_Weapon, 52, 0), Block(PB_Apparel, 500, 2),
                                     Block(PB_Item, 28, 3), Block(PB_Shield, 10, 4), Block(0x20, 4)});
    using TChain = std::vector<std::pair<uint32_t, uint32_t>>;
    struct TCase { uint32_t Tag; TChain Want; };
    // Each tag has its own set of conversions. 0xDBAC0D05 turns apparel from 508 into 516 and
    // weapon from 60 into 52, while 0xDBAC0D03 moves just the operative block, at an unchanged 40,
    // and leaves the others as they were.
    std::vector<TCase> Cases = {
        {0xDBAC0D06, Chain(Obj)},
        {0xDBAC0D05, {{PB_InstanceLink, 32}, {PB_Operative, 40}, {PB_Item, 36}, {PB_Shield, 18}, {0x20, 12}, {PB_Apparel, 516}, {PB_Weapon, 52}}},
        {0xDBAC0D04, {{PB_InstanceLink, 32}, {PB_Operative, 40}, {0x20, 12}, {PB_Item, 48}, {PB_Shield, 88}, {PB_Apparel, 516}, {PB_Weapon, 52}}},
        {0xDBAC0D03, {{PB_InstanceLink, 32}, {PB_Weapon, 60}, {PB_Apparel, 508}, {PB_Item, 36}, {PB_Shield, 18}, {0x20, 12}, {PB_Operative, 40}}},
        {0xDBAC0D02, {{PB_InstanceLink, 32}, {PB_Apparel, 508}, {PB_Item, 36}, {PB_Shield, 18}, {0x20, 12}, {PB_Weapon, 52}, {PB_Operative, 40}}},
        {0xDBAC0D01, {{PB_InstanceLink, 32}, {PB_Apparel, 508}, {PB_Item, 36}, {PB_Shield, 18}, {0x20, 12}, {PB_Operative, 40}, {PB_Weapon, 52}}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.Tag);
        ASSERT_TRUE(DB.LoadMem(Image(C.Tag, {{7, 0, 0, uint32_t(Obj.size())}}, Obj)));
        std::vector<uint8_t> D;
        ASSERT_TRUE(DB.CopyEntryData(0, D));
        EXPECT_EQ(Chain(D), C.Want);
    }
}

TEST_F(ObjectDBTest, ConvertersMoveTheNamedBytes) {
    // Operative: byte 0 kept, old dword 4 = 256 gives 5, bits 16..18 of dword 8 give word 2.
    std::vector<uint8_t> Op(32, 0);
    // Byte 5 makes the dword at 4 equal 256, and byte 10 holds bits 16 to 23 of the dword at 8,
    // here 5. The marker at 12 must turn up at payload byte 8, the one at 20 must stay.
    Op[0] = 9; Op[5] = 1; Op[10] = 0x05; Op[12] = 0xAA; Op[20] = 0xBB;
    std::vector<uint8_t> OpBlock = Join({Block(PB_Operative, 0), Op});
    // Block was given no payload and wrote size 8; the 32 bytes joined on afterwards have to be
    // counted by hand.
    OpBlock[4] = 40;
    ASSERT_TRUE(DB.LoadMem(Image(0xDBAC0D03, {{1, 0, 0, 40}}, OpBlock)));
    std::vector<uint8_t> P;
    {
        // A view holds the database's lock: it goes before the next load.
        const TObjDBView D = DB.GetEntryView(0);
        ASSERT_EQ(D.size(), 40u);
        EXPECT_EQ(D[8 + 0], 9);
        EXPECT_EQ(D[8 + 1], 5);
        EXPECT_EQ(D[8 + 2], 5);
        EXPECT_EQ(D[8 + 8], 0xAA);
        EXPECT_EQ(D[8 + 20], 0xBB);
    }
    // Weapon from the float layout: 0.5 x 100 = 50 at byte 20, 1.5 x 20 = 30 at byte 24, and a
    // stored value out of the byte's range clamps.
    std::vector<uint8_t> W(52, 0);
    // Copies the float's bytes, which needs no alignment at that offset and breaks no aliasing
    // rule.
    auto PutF = [&](size_t At, float F) { std::memcpy(W.data() + At, &F, 4); };
    PutF(40, 0.5f); PutF(20, 1.5f); PutF(44, 1e9f);
    W[48] = 77;
    std::vector<uint8_t> WBlock = Join({Block(PB_Weapon, 0), W});
    WBlock[4] = 60;
    ASSERT_TRUE(DB.LoadMem(Image(0xDBAC0D02, {{1, 0, 0, 60}}, WBlock)));
    const TObjDBView D = DB.GetEntryView(0);
    ASSERT_EQ(D.size(), 52u);
    EXPECT_EQ(D[8 + 20], 50);
    EXPECT_EQ(D[8 + 21], 255);
    // Bytes 22 and 29 come out as 100 although the input is zero apart from the four fields set
    // above.
    EXPECT_EQ(D[8 + 22], 100);
    EXPECT_EQ(D[8 + 24], 30);
    EXPECT_EQ(D[8 + 29], 100);
    EXPECT_EQ(D[8 + 31], 77);
}

TEST_F(ObjectDBTest, ScopedLookupsPickTheirDatabase) {
    for (TObjectDB* Db : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) {
        // These databases are shared by the whole process, so they are emptied before use and
        // again at the end.
        Db->Clear();
        int32_t H;
        ASSERT_TRUE(Db->AddEntry(5, H));
        // The payload byte is the top byte of the database's scope, 0x80, 0x40 or 0, so the value
        // read tells which database answered.
        Db->SetEntryData(H, Join({Block(PB_InstanceLink, 24), Block(0x100, 1, uint8_t(Db->Scope >> 24))}));
        Db->SetObjCls(H, 0x100);
    }
    struct TCase { uint32_t UID; int Fill; };
    // With both top bits set the scene is chosen. UID 6 is in no database, and 0x80000000 has the
    // scene's bit but entry UID 0, which cannot exist.
    for (TCase C : {TCase{0x80000005, 0x80}, {0x40000005, 0x40}, {0xC0000005, 0x80}, {5, 0}, {6, -1}, {0x80000000, -1}}) {
        SCOPED_TRACE(C.UID);
        std::vector<uint8_t> P;
        EXPECT_EQ(GetObjProp(C.UID, 0x100, P), C.Fill >= 0);
        if (C.Fill >= 0) {
            EXPECT_EQ(P, std::vector<uint8_t>{uint8_t(C.Fill)});
        }
    }
    std::vector<uint8_t> P;
    // The scene holds an entry 5 as well, so this fails on the scope bits and not for want of an
    // entry.
    EXPECT_FALSE(GetSceneObjProp(0x40000005, 0x100, P));
    EXPECT_TRUE(GetSceneObjProp(0x80000005, 0x100, P));
    // The class bits decide before the chain is walked.
    SceneObjectDB().SetObjCls(0, 0);
    EXPECT_FALSE(GetSceneObjProp(0x80000005, 0x100, P));
    // Still true with the class bits cleared: this lookup goes by the blocks in the chain.
    EXPECT_TRUE(ObjHasProp(0x80000005, 0x100));
    EXPECT_FALSE(ObjHasProp(5, 0x200));
    for (TObjectDB* Db : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) Db->Clear();
}

TEST_F(ObjectDBTest, BlockChainsAndChildren) {
    // Sizes 32, 12, 10 and 9, so the first 0x100 block starts at 32.
    std::vector<uint8_t> D = Join({Block(PB_InstanceLink, 24), Block(0x100, 4, 1), Block(0x200, 2, 2), Block(0x100, 1, 3)});
    EXPECT_TRUE(CheckPropChain(D));
    EXPECT_EQ(FindPropBlock(D, 0x100), 32);
    EXPECT_EQ(FindPropBlock(D, 0x300), -1);
    // Takes out the first match alone; the later 0x100 block stays, and 63 - 12 = 51 bytes are
    // left.
    RemovePropBlock(D, 0x100);
    EXPECT_EQ(Chain(D), (std::vector<std::pair<uint32_t, uint32_t>>{{PB_InstanceLink, 32}, {0x200, 10}, {0x100, 9}}));
    RemovePropBlock(D, 0x999);
    EXPECT_EQ(D.size(), 51u);
    // The result is the offset of the payload, not of the block: 51 bytes before it plus the 8 of
    // its header.
    size_t At = AddPropBlock(D, 0x400, 3);
    EXPECT_EQ(At, 59u);
    EXPECT_TRUE(CheckPropChain(D));
    EXPECT_FALSE(CheckPropChain(std::vector<uint8_t>{1, 0, 0, 0, 7, 0, 0, 0}));
    // A broken chain is never walked past its break.
    std::vector<uint8_t> Broken = Join({Block(0x1, 0), Block(0x100, 4)});
    // A size of 0 would hold a walk on the first block for ever; it has to give up, though a
    // matching block follows.
    Broken[4] = 0;
    EXPECT_EQ(FindPropBlock(Broken, 0x100), -1);

    // The template UID at offset 20 of the first block's payload.
    int32_t H;
    ASSERT_TRUE(DB.AddEntry(3, H));
    std::vector<uint8_t> Child = Block(PB_InstanceLink, 24);
    Child[8 + 20] = 42;
    DB.SetEntryData(H, Child);
    EXPECT_TRUE(DB.ObjHasChild(42));
    EXPECT_FALSE(DB.ObjHasChild(43));
}

}  // namespace

namespace {

// The base database and its strings from the resource package, once.
TEST_F(ObjectDBTest, InitObjectDBLoadsTheBaseDatabaseOnce) {
    TMemBlockLibrary Resources;
    int32_t H;
    DB.AddEntry(3, H);
    DB.SetEntryData(H, Block(0x100, 4));
    // This local hides the helper function of the same name for the rest of the test.
    std::vector<uint8_t> Image = DB.SaveToBytes();
    ASSERT_TRUE(Resources.AddEntry(StrToCStr("objdb.ldb"), H));
    Resources.SetEntryData(H, TMemoryBlock::View(Image.data(), uint32_t(Image.size())));
    TStringLibrary Strings;
    int32_t S = Strings.AddEntry();
    Strings.SetEntryData(S, "Iron sword");
    TDataStream Stream;
    Strings.SaveToStream(Stream);
    ASSERT_TRUE(Resources.AddEntry(StrToCStr("objstrings.ldb"), H));
    Resources.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Stream.Memory()), Stream.Size()));

    // The base database outlives single tests, so it must start empty for the load to be seen.
    BaseObjectDB().Clear();
    // The package path leads nowhere: objects and strings have to load all the same, and the
    // models stay null.
    TObjectDB& Base = InitObjectDB(Resources, "/nonexistent/Objects.lpk");
    EXPECT_EQ(&Base, &BaseObjectDB());
    EXPECT_EQ(Base.SaveToBytes(), Image);
    ASSERT_NE(Base.StringLib, nullptr);
    std::string Text;
    EXPECT_TRUE(Base.StringLib->GetEntryData(S, Text));
    EXPECT_EQ(Text, "Iron sword");
    EXPECT_EQ(ObjectModels(), nullptr);   // the package was refused
    // Loaded: a later call changes nothing even when the resources do.
    Resources.RemoveEntry(Resources.GetEntry(StrToCStr("objdb.ldb")));
    // The image is gone from the resources, so a second load could not bring these contents back;
    // they are there because nothing was touched.
    InitObjectDB(Resources);
    EXPECT_EQ(Base.SaveToBytes(), Image);
    Base.Clear();
}

}  // namespace
