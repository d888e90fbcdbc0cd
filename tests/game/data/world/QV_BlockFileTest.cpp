// The block file: where entries land, what reopening reads back, foreign and damaged files, the
// entry limit, checkpoint copies, and writes cut at every point of a store (the file must always
// open with each entry holding its old or its new data).
#include "game/data/world/QV_BlockFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"
#include "platform/LP_Files.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "support/QV_FailingFileIO.h"

namespace {

uint32_t Get32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}
void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Data that tells entries and their versions apart at every byte.
std::vector<uint8_t> Payload(const std::string& Key, uint32_t Size, uint32_t Version) {
    std::vector<uint8_t> Out(Size);
    uint32_t X = Version * 2654435761u + uint32_t(std::hash<std::string>()(Key));
    for (uint8_t& B : Out) {
        X = X * 1664525u + 1013904223u;
        B = uint8_t(X >> 24);
    }
    return Out;
}

using TContents = std::map<std::string, std::vector<uint8_t>>;

// Everything the file at Path holds, read through a store of its own.
TContents ReadAll(const std::string& Path, bool* Opened = nullptr) {
    TLargeDataManager Store;
    Store.FileName = Path;
    TContents Out;
    const bool Ok = Store.OpenFile();
    if (Opened) *Opened = Ok;
    if (!Ok) return Out;
    for (size_t I = 1; I < Store.Index().size(); ++I) {
        const CStr& Key = Store.Index()[I].StrID;
        std::vector<uint8_t> Bytes;
        EXPECT_TRUE(Store.GetData(Key, Bytes)) << CStrToPChar(Key);
        Out[CStrToPChar(Key)] = Bytes;
    }
    return Out;
}

class TBlockFileTest : public TCatchSinkTest {
protected:
    TTempDir Temp{"qv_blockfile"};
    std::string Path = Temp.File("Kelmora001.lsv");
};

// -- Placement ------------------------------------------------------------------------------------

struct TOp {
    char Kind;          // 'S' store, 'R' remove
    const char* Key;
    uint32_t Size;
};
struct TPlacement {
    const char* Name;
    std::vector<TOp> Ops;
    std::vector<std::pair<const char*, uint32_t>> Expected;   // index order after entry 0: key, Pos
};

TEST_F(TBlockFileTest, EntriesLandOnBoundariesAndReplacedDataGoesToFreeSpace) {
    const TPlacement Cases[] = {
        {"first entry at 8192, the next on the boundary after the one before",
         {{'S', "A", 100}, {'S', "B", 9000}, {'S', "C", 10}},
         {{"A", 8192}, {"B", 16384}, {"C", 32768}}},
        // Replacing never writes over the old copy: a smaller entry moves to the end, and its old
        // room takes the next new key.
        {"a replaced entry moves out, a new key takes the room it left",
         {{'S', "A", 100}, {'S', "B", 9000}, {'S', "C", 10}, {'S', "A", 50}, {'S', "D", 100}},
         {{"D", 8192}, {"B", 16384}, {"C", 32768}, {"A", 40960}}},
        {"the last entry grows behind itself, then moves back into its old room",
         {{'S', "A", 100}, {'S', "B", 100}, {'S', "B", 20000}, {'S', "B", 300}},
         {{"A", 8192}, {"B", 16384}}},
        // Gaps are measured from each entry's end taken up to the boundary; a gap must be strictly
        // larger than the data, so an exact multiple of 8192 does not fit a gap of that size.
        {"a grown middle entry goes to the end; the last large enough gap takes a new key",
         {{'S', "A", 100}, {'S', "B", 100}, {'S', "C", 100}, {'S', "D", 100}, {'R', "B", 0}, {'S', "A", 9000},
          {'S', "E", 8192}, {'S', "F", 8192}},
         {{"E", 8192}, {"C", 24576}, {"D", 32768}, {"A", 40960}, {"F", 57344}}},
        {"a removed entry's room is reused by data of the same size",
         {{'S', "A", 5000}, {'S', "B", 5000}, {'S', "C", 5000}, {'R', "B", 0}, {'S', "X", 5000}},
         {{"A", 8192}, {"X", 16384}, {"C", 24576}}},
        {"an empty entry keeps a place in the index",
         {{'S', "A", 0}, {'S', "B", 10}},
         {{"A", 8192}, {"B", 8192}}},
    };
    for (const TPlacement& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove(Path);
        TContents Want;
        std::map<std::string, uint32_t> Version;
        {
            TLargeDataManager Store;
            Store.FileName = Path;
            ASSERT_TRUE(Store.OpenFile());
            for (const TOp& Op : Case.Ops) {
                if (Op.Kind == 'S') {
                    Want[Op.Key] = Payload(Op.Key, Op.Size, ++Version[Op.Key]);
                    ASSERT_TRUE(Store.SetData(StrToCStr(Op.Key), Want[Op.Key]));
                } else {
                    Want.erase(Op.Key);
                    ASSERT_TRUE(Store.RemoveData(StrToCStr(Op.Key)));
                }
            }
            ASSERT_EQ(Store.Index().size(), Case.Expected.size() + 1);
            EXPECT_EQ(Store.Blocks, int32_t(Case.Expected.size() + 1));
            for (size_t I = 0; I < Case.Expected.size(); ++I) {
                EXPECT_EQ(CStrToPChar(Store.Index()[I + 1].StrID), Case.Expected[I].first) << "index " << I + 1;
                EXPECT_EQ(Store.Index()[I + 1].Pos, Case.Expected[I].second) << "index " << I + 1;
            }
        }
        // What a later run reads: the same entries, byte for byte.
        EXPECT_EQ(ReadAll(Path), Want);
    }
    EXPECT_TRUE(Caught.empty());
}

// A new file takes the layout byte for byte: header, entry 0 {0, 12, zero key}, the first entry's
// data at 8192, nothing else.
TEST_F(TBlockFileTest, NewFileIsHeaderIndexAndData) {
    TLargeDataManager Store;
    Store.FileName = Path;
    ASSERT_TRUE(Store.OpenFile());
    EXPECT_TRUE(std::filesystem::exists(Path));
    EXPECT_EQ(std::filesystem::file_size(Path), 0u) << "opening writes nothing";
    const std::vector<uint8_t> Data = Payload("#playerdata", 700, 1);
    ASSERT_TRUE(Store.SetData(StrToCStr("#playerdata"), Data));

    const std::vector<uint8_t> File = ReadFile(Path);
    ASSERT_EQ(File.size(), 8192u + 700u);
    EXPECT_EQ(Get32(&File[0]), 0xDA7AEA02u);
    EXPECT_EQ(Get32(&File[4]), 2u);
    EXPECT_EQ(Get32(&File[8]), 0u);
    EXPECT_EQ(Get32(&File[12]), 12u);
    EXPECT_TRUE(std::all_of(&File[16], &File[32], [](uint8_t B) { return B == 0; }));
    EXPECT_EQ(Get32(&File[32]), 8192u);
    EXPECT_EQ(Get32(&File[36]), 700u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&File[40])), "#playerdata");
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), File.begin() + 8192));

    // Keys are all 16 bytes, case counts, and entry 0's zero key never matches.
    EXPECT_TRUE(Store.DataExists(StrToCStr("#playerdata")));
    EXPECT_FALSE(Store.DataExists(StrToCStr("#PlayerData")));
    EXPECT_FALSE(Store.DataExists(CStr{}));
    std::vector<uint8_t> Bytes;
    EXPECT_FALSE(Store.GetData(CStr{}, Bytes));
}

// A file that is not a block file (or is too short to be one) stays as it is through opening and
// reading; the first store replaces it whole.
TEST_F(TBlockFileTest, ForeignFileIsUntouchedUntilTheFirstStore) {
    const std::vector<std::vector<uint8_t>> Foreign = {
        {},
        {0x02, 0xEA, 0x7A, 0xDA, 1, 0, 0, 0},   // the header alone: 8 bytes are too few
        std::vector<uint8_t>(20000, 0x5A),
        Payload("text", 30000, 3),
    };
    for (const auto& Bytes : Foreign) {
        SCOPED_TRACE(Bytes.size());
        WriteFile(Path, Bytes);
        TLargeDataManager Store;
        Store.FileName = Path;
        ASSERT_TRUE(Store.OpenFile());
        EXPECT_EQ(Store.Blocks, 1);
        EXPECT_FALSE(Store.DataExists(StrToCStr("x")));
        Store.CloseFile();
        ASSERT_TRUE(Store.OpenFile());
        EXPECT_EQ(ReadFile(Path), Bytes);

        ASSERT_TRUE(Store.SetData(StrToCStr("x"), Payload("x", 10, 1)));
        EXPECT_EQ(std::filesystem::file_size(Path), 8192u + 10u);
        EXPECT_EQ(ReadAll(Path), (TContents{{"x", Payload("x", 10, 1)}}));
    }
    EXPECT_TRUE(Caught.empty());
}

// An index that cannot be trusted is reported and the file left alone: storing into it would
// write over entries the index no longer shows.
TEST_F(TBlockFileTest, DamagedIndexIsRefusedAndTheFileKept) {
    {
        TLargeDataManager Store;
        Store.FileName = Path;
        ASSERT_TRUE(Store.SetData(StrToCStr("a"), Payload("a", 100, 1)));
        ASSERT_TRUE(Store.SetData(StrToCStr("b"), Payload("b", 100, 1)));
    }
    // Offset 0 is what is read once the journal record ending the file is wiped.
    std::vector<uint8_t> Good = ReadFile(Path);
    ASSERT_GT(Good.size(), size_t(BlockJournalSize));
    std::fill(Good.end() - BlockJournalTrailer, Good.end(), 0);
    struct TDamage {
        const char* Name;
        size_t At;
        uint32_t Value;
        const char* Message;
    };
    const TDamage Cases[] = {
        {"IndexSiz 0", 4, 0, "claims 0 entries"},
        {"IndexSiz 342 (past the first data block)", 4, 342, "claims 342 entries"},
        {"IndexSiz negative", 4, 0xFFFFFFFF, "claims -1 entries"},
        {"entry 0 moved", 8, 8192, "first index entry"},
        {"entry 1 inside the index area", 32, 4096, "entry 1 overlaps the index"},
        {"entry 2 overlapping entry 1", 56, 8192 + 50, "entry 2 overlaps the entry before it"},
        {"the index longer than the file", 4, 340, "ends inside its index"},
        {"entry 2 reaching past 4 GiB", 60, 0xFFFFFFF0, "entry 2 reaches past 4 GiB"},
    };
    for (const TDamage& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<uint8_t> Bad = Good;
        if (Case.At == 4 && Case.Value == 340) Bad.resize(100);
        for (int I = 0; I < 4; ++I) Bad[Case.At + I] = uint8_t(Case.Value >> (8 * I));
        WriteFile(Path, Bad);
        ClearCaught();
        TLargeDataManager Store;
        Store.FileName = Path;
        EXPECT_FALSE(Store.OpenFile());
        EXPECT_FALSE(Store.SetData(StrToCStr("c"), Payload("c", 10, 1)));
        EXPECT_EQ(ReadFile(Path), Bad);
        ASSERT_FALSE(Caught.empty());
        EXPECT_EQ(Caught[0].Kind, 4u);
        EXPECT_EQ(Caught[0].Caption, "IO Error");
        EXPECT_NE(Caught[0].Text.find(Path), std::string::npos) << Caught[0].Text;
        EXPECT_NE(Caught[0].Text.find(Case.Message), std::string::npos) << Caught[0].Text;
    }
}

// A file cut short inside an entry's data: that entry's read fails (it is not handed out short);
// the others still read.
TEST_F(TBlockFileTest, ShortReadIsAFailure) {
    {
        TLargeDataManager Store;
        Store.FileName = Path;
        ASSERT_TRUE(Store.SetData(StrToCStr("a"), Payload("a", 100, 1)));
        ASSERT_TRUE(Store.SetData(StrToCStr("b"), Payload("b", 5000, 1)));
    }
    std::filesystem::resize_file(Path, 16384 + 4000);
    TLargeDataManager Store;
    Store.FileName = Path;
    ASSERT_TRUE(Store.OpenFile());
    std::vector<uint8_t> Bytes;
    EXPECT_TRUE(Store.GetData(StrToCStr("a"), Bytes));
    EXPECT_EQ(Bytes, Payload("a", 100, 1));
    TMemoryBlock Block;
    EXPECT_FALSE(Store.GetData(StrToCStr("b"), Block));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_NE(Caught[0].Text.find("\"b\""), std::string::npos) << Caught[0].Text;
    Store.CloseFile();
    EXPECT_FALSE(Store.GetData(StrToCStr("a"), Bytes)) << "a closed file reads nothing";
}

// The index must end before the first data block: 340 keys fit beside entry 0, the 341st is refused
// and the file still holds the 340.
TEST_F(TBlockFileTest, MoreThan341EntriesAreRefused) {
    TLargeDataManager Store;
    Store.FileName = Path;
    for (int I = 0; I < 340; ++I) ASSERT_TRUE(Store.SetData(StrToCStr("scene" + std::to_string(I)), Payload("s", 1, I)));
    EXPECT_EQ(Store.Blocks, 341);
    EXPECT_TRUE(Caught.empty());
    EXPECT_FALSE(Store.SetData(StrToCStr("one too many"), Payload("s", 1, 0)));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_NE(Caught[0].Text.find("Too many entries"), std::string::npos);
    // A key already there is still replaced at the limit.
    EXPECT_TRUE(Store.SetData(StrToCStr("scene7"), Payload("s", 3, 99)));
    const TContents All = ReadAll(Path);
    EXPECT_EQ(All.size(), 340u);
    EXPECT_EQ(All.at("scene7"), Payload("s", 3, 99));
    EXPECT_EQ(All.at("scene339"), Payload("s", 1, 339));
    EXPECT_EQ(All.count("one too many"), 0u);
}

// Removing leaves the data as free space; the file never shrinks. Clearing deletes the file.
TEST_F(TBlockFileTest, RemoveKeepsTheFileClearDeletesIt) {
    TLargeDataManager Store;
    Store.FileName = Path;
    ASSERT_TRUE(Store.SetData(StrToCStr("a"), Payload("a", 3000, 1)));
    ASSERT_TRUE(Store.SetData(StrToCStr("b"), Payload("b", 3000, 1)));
    const auto Size = std::filesystem::file_size(Path);
    ASSERT_TRUE(Store.RemoveData(StrToCStr("b")));
    EXPECT_TRUE(Store.RemoveData(StrToCStr("never stored")));
    EXPECT_GE(std::filesystem::file_size(Path), Size);
    EXPECT_EQ(ReadAll(Path), (TContents{{"a", Payload("a", 3000, 1)}}));
    ASSERT_TRUE(Store.InitialiseBlank());
    EXPECT_EQ(ReadAll(Path), TContents{});
    ASSERT_TRUE(Store.ClearFile());
    EXPECT_FALSE(std::filesystem::exists(Path));
    EXPECT_EQ(Store.Blocks, 1);
}

// The checkpoint copy is the file as stored so far; copying it back restores the ".lsv" and the
// store reads the restored file, not the one it had open.
TEST_F(TBlockFileTest, CheckpointCopiesAreWholeFiles) {
    TLargeDataManager Store;
    Store.FileName = Path;
    ASSERT_TRUE(Store.SetData(StrToCStr("a"), Payload("a", 100, 1)));
    ASSERT_TRUE(Store.MakeCheckpoint());
    const std::string Copy = Temp.File("Kelmora001.lcp");
    EXPECT_EQ(ReadFile(Copy), ReadFile(Path));
    ASSERT_TRUE(Store.SetData(StrToCStr("a"), Payload("a", 200, 2)));
    ASSERT_TRUE(Store.SetData(StrToCStr("b"), Payload("b", 10, 1)));
    ASSERT_TRUE(Store.CopyCheckpoint());
    EXPECT_EQ(ReadFile(Copy), ReadFile(Path));
    EXPECT_EQ(ReadAll(Path), (TContents{{"a", Payload("a", 100, 1)}}));
    ASSERT_TRUE(Store.SetData(StrToCStr("c"), Payload("c", 10, 1)));
    EXPECT_EQ(ReadAll(Path), (TContents{{"a", Payload("a", 100, 1)}, {"c", Payload("c", 10, 1)}}));

    EXPECT_TRUE(CheckSaveFile(Path, 0xDA7AAA00));
    WriteFile(Temp.File("empty.lsv"), {});
    EXPECT_TRUE(CheckSaveFile(Temp.File("empty.lsv"), 0xDA7AEA02));
    EXPECT_FALSE(CheckSaveFile(Temp.File("missing.lsv"), 0xDA7AEA02));
}

// An empty entry has no bytes to be missing: it reads as empty at the file's end or past it (the
// first store of a set writes nothing there for it). One further out than the store puts one is
// moved back to the file's end, said in the log only.
TEST_F(TBlockFileTest, AnEmptyEntryReadsAsEmptyAtOrPastTheEndOfTheFile) {
    const CStr Empty = StrToCStr("empty");
    const std::vector<uint8_t> A = Payload("a", 100, 1);
    struct TCase {
        const char* Name;
        std::vector<TDataEntry> Index;   // written by hand; none: a first store of {a, empty}
        uint64_t Pos;                    // where the empty entry lies
    } Cases[] = {
        {"at the end of the file", {{0, 12, {}}, {8192, 0, Empty}}, 8192},
        {"a block past the end, moved back", {{0, 12, {}}, {16384, 0, Empty}}, 8192},
        {"behind an entry, from a first store of a set", {}, 16384},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(Path);
        if (!C.Index.empty()) {
            WriteFile(Path, BlockIndexImage(C.Index));
        } else {
            TLargeDataManager Store;
            Store.FileName = Path;
            const TLargeDataManager::TEntryWrite Set[] = {{StrToCStr("a"), A}, {Empty, {}}};
            ASSERT_TRUE(Store.SetDataSet(Set));
        }
        TLargeDataManager Store;
        Store.FileName = Path;
        ASSERT_TRUE(Store.OpenFile());
        ASSERT_EQ(Store.Index().back().Pos, C.Pos);
        ASSERT_GE(C.Pos, std::filesystem::file_size(Path));
        std::vector<uint8_t> Bytes{1, 2, 3};
        EXPECT_TRUE(Store.GetData(Empty, Bytes));
        EXPECT_TRUE(Bytes.empty());
        TMemoryBlock Block;
        EXPECT_TRUE(Store.GetData(Empty, Block));
        EXPECT_EQ(Block.Size(), 0u);
        if (C.Index.empty()) {
            EXPECT_TRUE(Store.GetData(StrToCStr("a"), Bytes));
            EXPECT_EQ(Bytes, A);
        }
    }
    EXPECT_TRUE(CaughtErrors().empty()) << (Caught.empty() ? "" : Caught[0].Line());
}

// An index at offset 0 that names data past the file's end (a save edited by hand, a damaged disk):
// the entry is left out with a message naming the file and the entry, an empty one is moved back,
// and neither a store nor a checkpoint grows the file out to where the entry pointed.
TEST_F(TBlockFileTest, AnEntryPastTheFilesEndIsLeftOutAndTheFileDoesNotGrowToIt) {
    const std::vector<uint8_t> A = Payload("a", 100, 1);
    const CStr Far = StrToCStr("far");
    struct TCase {
        const char* Name;
        TDataEntry Entry;
        bool Kept;   // an empty entry stays, moved back behind "a"
    } Cases[] = {
        {"16 bytes at 256 MB", {0x10000000, 16, Far}, false},
        {"a block past the end", {16384, 16, Far}, false},
        {"reaching one byte past the end", {8192 + 100, 1, Far}, false},
        {"empty, at 256 MB", {0x10000000, 0, Far}, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<uint8_t> File = BlockIndexImage({{0, 12, {}}, {8192, 100, StrToCStr("a")}, C.Entry});
        File.insert(File.end(), A.begin(), A.end());
        WriteFile(Path, File);
        ClearCaught();
        TLargeDataManager Store;
        Store.FileName = Path;
        ASSERT_TRUE(Store.OpenFile());
        EXPECT_EQ(Store.DataExists(Far), C.Kept);
        ASSERT_EQ(Caught.size(), 1u);
        EXPECT_EQ(Caught[0].Kind, C.Kept ? MK_LogOnly : MK_Error);
        EXPECT_EQ(Caught[0].Caption, "IO Error");
        EXPECT_NE(Caught[0].Text.find(Path), std::string::npos) << Caught[0].Text;
        EXPECT_NE(Caught[0].Text.find("\"far\""), std::string::npos) << Caught[0].Text;
        if (C.Kept) EXPECT_EQ(Store.Index().back().Pos, 8192u + 100u);

        ASSERT_TRUE(Store.SetData(StrToCStr("c"), Payload("c", 1000, 1)));
        ASSERT_TRUE(Store.MakeCheckpoint());
        // Index block, "a"'s block, "c"'s block and the journal record.
        const uint64_t Most = 3 * BlockFileAlign + BlockJournalSize;
        EXPECT_LE(std::filesystem::file_size(Path), Most);
        EXPECT_LE(std::filesystem::file_size(Temp.File("Kelmora001.lcp")), Most);
        TContents Expected{{"a", A}, {"c", Payload("c", 1000, 1)}};
        if (C.Kept) Expected["far"] = {};
        EXPECT_EQ(ReadAll(Path), Expected);
    }
}

// A file another program wrote may name a key twice. Storing the key replaces both (the entry
// stored is the one read back, never the older copy behind it); removing it removes both.
TEST_F(TBlockFileTest, AKeyNamedTwiceIsReplacedAndRemovedWhole) {
    const CStr Twice = StrToCStr("twice");
    std::vector<uint8_t> File = BlockIndexImage({{0, 12, {}}, {8192, 100, Twice}, {16384, 200, Twice}});
    File.resize(16384 + 200, 0x11);
    WriteFile(Path, File);
    const std::vector<uint8_t> New = Payload("twice", 150, 2);
    {
        TLargeDataManager Store;
        Store.FileName = Path;
        ASSERT_TRUE(Store.SetData(Twice, New));
    }
    EXPECT_EQ(ReadAll(Path), (TContents{{"twice", New}}));
    TLargeDataManager Store;
    Store.FileName = Path;
    ASSERT_TRUE(Store.OpenFile());
    EXPECT_EQ(Store.Blocks, 2);
    WriteFile(Path, File);
    ASSERT_TRUE(Store.OpenFile());
    ASSERT_TRUE(Store.RemoveData(Twice));
    EXPECT_FALSE(Store.DataExists(Twice));
    EXPECT_EQ(ReadAll(Path), TContents{});
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Line());
}

// -- Refused writes ---------------------------------------------------------------------------------

// One call of a store refused (before or after doing its work), at every call that changes the
// disk: the store's answer is what the file then holds. True: the new entries; false: the old ones.
TEST_F(TBlockFileTest, AStoreWithARefusedWriteAnswersWhatTheFileHolds) {
    const std::string Base = Temp.File("base.lsv");
    TContents Old;
    {
        TLargeDataManager Store;
        Store.FileName = Base;
        for (auto [Key, Size] : {std::pair{"#playerdata", 3000u}, {"Cellar", 9000u}, {"Tower", 20000u}}) {
            Old[Key] = Payload(Key, Size, 1);
            ASSERT_TRUE(Store.SetData(StrToCStr(Key), Old[Key]));
        }
    }
    const std::vector<uint8_t> BaseBytes = ReadFile(Base);
    const std::vector<uint8_t> Player = Payload("#playerdata", 3500, 2), Gate = Payload("Gate", 4000, 2);
    const TLargeDataManager::TEntryWrite Save[] = {{StrToCStr("#playerdata"), Player}, {StrToCStr("Gate"), Gate}};
    const CStr Gone[] = {StrToCStr("Cellar")};
    struct TStep {
        const char* Name;
        bool NewFile;   // into a missing file: the first store replaces it whole
        std::function<bool(TLargeDataManager&)> Apply;
        TContents New;
    };
    TContents Saved = Old;
    Saved["#playerdata"] = Player;
    Saved["Gate"] = Gate;
    Saved.erase("Cellar");
    TContents Removed = Old;
    Removed.erase("Tower");
    const TStep Steps[] = {
        {"a first store into a new file", true, [&](TLargeDataManager& S) { return S.SetData(StrToCStr("Gate"), Gate); },
         {{"Gate", Gate}}},
        {"a store", false, [&](TLargeDataManager& S) { return S.SetData(StrToCStr("Gate"), Gate); },
         [&] { TContents N = Old; N["Gate"] = Gate; return N; }()},
        {"a removal", false, [&](TLargeDataManager& S) { return S.RemoveData(StrToCStr("Tower")); }, Removed},
        {"a save: two stores and a removal", false, [&](TLargeDataManager& S) { return S.SetDataSet(Save, Gone); }, Saved},
    };
    int Answered[2] = {0, 0};
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(Step.Name);
        const TContents Before = Step.NewFile ? TContents{} : Old;
        auto Run = [&](TFailingFileIO& IO) {
            std::filesystem::remove(Path);
            if (!Step.NewFile) WriteFile(Path, BaseBytes);
            TLargeDataManager Store(IO);
            Store.FileName = Path;
            return Step.Apply(Store);
        };
        TFailingFileIO Count;
        ASSERT_TRUE(Run(Count));
        for (int Fail = 0; Fail < Count.Calls; ++Fail)
            for (bool Landed : {false, true}) {
                SCOPED_TRACE("call " + std::to_string(Fail) + (Landed ? ", done then refused" : ", refused"));
                TFailingFileIO IO;
                IO.FailAt = Fail;
                IO.Landed = Landed;
                const bool Stored = Run(IO);
                ASSERT_TRUE(IO.Failed);
                EXPECT_EQ(ReadAll(Path), Stored ? Step.New : Before) << (Stored ? "stored, but the file holds the old entries" : "refused, but the file holds the new entries");
                ++Answered[Stored];
            }
    }
    // Both answers came: refusals before the journal record leave the old entries, later ones the new.
    EXPECT_GT(Answered[0], 0);
    EXPECT_GT(Answered[1], 0);
}

// -- Writes cut short ---------------------------------------------------------------------------

// The platform's files with a crash put in: write call number CutAt delivers only CutBytes bytes,
// then every later call fails, as if the process had died there. With LoseUnsynced, a crash also
// undoes a random choice of the writes not yet flushed (newest first), as a power cut may.
class TCrashingIO final : public TBlockFileIO {
public:
    int CutAt = -1;
    size_t CutBytes = 0;
    bool LoseUnsynced = false;
    std::mt19937 Rng{1};
    int Writes = 0;
    bool Crashed = false;

    int Open(const std::string& Path, bool Create) override { return Crashed ? -1 : Real().Open(Path, Create); }
    void Close(int Fd) override { Real().Close(Fd); }
    bool Size(int Fd, uint64_t& Size) override { return !Crashed && Real().Size(Fd, Size); }
    bool ReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset) override {
        return !Crashed && Real().ReadAt(Fd, Buf, Count, Offset);
    }
    bool WriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset) override {
        if (Crashed) return false;
        Remember(Fd, Count, Offset);
        if (Writes++ == CutAt) {
            if (CutBytes > 0) {
                EXPECT_TRUE(Real().WriteAt(Fd, Buf, std::min(CutBytes, Count), Offset));
            }
            Crash();
            return false;
        }
        return Real().WriteAt(Fd, Buf, Count, Offset);
    }
    bool Sync(int Fd) override {
        if (Crashed) return false;
        Unsynced.clear();
        return Real().Sync(Fd);
    }
    // The platform's replacement is itself all or nothing (temporary file, flush, rename): cut, it
    // leaves the old file.
    bool ReplaceWhole(const std::string& Path, std::span<const uint8_t> Bytes) override {
        if (Crashed) return false;
        if (Writes++ == CutAt) {
            Crash();
            return false;
        }
        return Real().ReplaceWhole(Path, Bytes);
    }
    bool ReadWhole(const std::string& Path, std::vector<uint8_t>& Bytes) override {
        return !Crashed && Real().ReadWhole(Path, Bytes);
    }
    bool Remove(const std::string& Path) override { return !Crashed && Real().Remove(Path); }
    bool IsFile(const std::string& Path) override { return !Crashed && Real().IsFile(Path); }
    bool CanRead(const std::string& Path) override { return !Crashed && Real().CanRead(Path); }
    std::vector<std::string> FileNames(const std::string& Folder) override {
        return Crashed ? std::vector<std::string>{} : Real().FileNames(Folder);
    }

private:
    struct TBefore {
        int Fd;
        uint64_t Offset;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TBefore> Unsynced;

    static TBlockFileIO& Real() { return PlatformBlockFileIO(); }
    void Remember(int Fd, size_t Count, uint64_t Offset) {
        if (!LoseUnsynced) return;
        uint64_t Size = 0;
        ASSERT_TRUE(Real().Size(Fd, Size));
        TBefore B{Fd, Offset, std::vector<uint8_t>(Count, 0)};   // past the end: zeros, as a hole reads
        if (Offset < Size) {
            ASSERT_TRUE(Real().ReadAt(Fd, B.Bytes.data(), size_t(std::min<uint64_t>(Count, Size - Offset)), Offset));
        }
        Unsynced.push_back(std::move(B));
    }
    void Crash() {
        Crashed = true;
        for (auto It = Unsynced.rbegin(); It != Unsynced.rend(); ++It)
            if (Rng() & 1) {
                EXPECT_TRUE(Real().WriteAt(It->Fd, It->Bytes.data(), It->Bytes.size(), It->Offset));
            }
        Unsynced.clear();
    }
};

// One store or removal applied to the file of the entries before it.
struct TStep {
    const char* Name;
    char Kind;
    const char* Key;
    uint32_t Size;
};

TEST_F(TBlockFileTest, AStoreCutAtAnyWriteLeavesOldOrNewEntries) {
    // The file before each step: a handful of entries with gaps between them.
    const std::string Base = Temp.File("base.lsv");
    TContents Old;
    {
        TLargeDataManager Store;
        Store.FileName = Base;
        const std::pair<const char*, uint32_t> Start[] = {
            {"#playerdata", 3000}, {"#worldobjdb", 20000}, {"Cellar", 9000}, {"Gate", 100}, {"Tower", 40000}};
        for (auto [Key, Size] : Start) {
            Old[Key] = Payload(Key, Size, 1);
            ASSERT_TRUE(Store.SetData(StrToCStr(Key), Old[Key]));
        }
        ASSERT_TRUE(Store.RemoveData(StrToCStr("Gate")));
        Old.erase("Gate");
    }
    const std::vector<uint8_t> BaseBytes = ReadFile(Base);

    const TStep Steps[] = {
        {"replace the first entry with the same size", 'S', "#playerdata", 3000},
        {"shrink a middle entry", 'S', "#worldobjdb", 500},
        {"grow a middle entry past its room", 'S', "Cellar", 30000},
        {"grow the last entry", 'S', "Tower", 70000},
        {"add a key into a gap", 'S', "Gate", 4000},
        {"add a key at the end", 'S', "Yard", 12000},
        {"remove an entry", 'R', "Cellar", 0},
        {"a whole save: several entries under one commit", 'M', "", 0},
    };
    // The save's entries: one grown in place, one grown past its room, one new, one shrunk.
    const std::pair<const char*, uint32_t> Save[] = {{"#playerdata", 3500}, {"#worldobjdb", 26000}, {"Dungeon", 15000}, {"Tower", 1000}};
    std::mt19937 Rng(20261215);
    int Trials = 0, SawNew = 0, SawOld = 0;
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(Step.Name);
        TContents New = Old;
        const std::vector<uint8_t> Data = Payload(Step.Key, Step.Size, 2);
        std::vector<TLargeDataManager::TEntryWrite> Writes;
        if (Step.Kind == 'S') New[Step.Key] = Data;
        else if (Step.Kind == 'R') New.erase(Step.Key);
        else
            for (auto [Key, Size] : Save) New[Key] = Payload(Key, Size, 2);
        if (Step.Kind == 'M')
            for (auto [Key, Size] : Save) Writes.push_back({StrToCStr(Key), New[Key]});
        auto Apply = [&](TLargeDataManager& Store) {
            if (Step.Kind == 'M') return Store.SetDataSet(Writes);
            return Step.Kind == 'S' ? Store.SetData(StrToCStr(Step.Key), Data) : Store.RemoveData(StrToCStr(Step.Key));
        };

        // The whole step once, uncut, to count its writes and their sizes.
        TCrashingIO Count;
        WriteFile(Path, BaseBytes);
        {
            TLargeDataManager Store(Count);
            Store.FileName = Path;
            ASSERT_TRUE(Store.OpenFile());
            ASSERT_TRUE(Apply(Store));
        }
        ASSERT_EQ(ReadAll(Path), New);
        ASSERT_GE(Count.Writes, 2) << "data or journal, then the index";

        for (int Cut = 0; Cut < Count.Writes; ++Cut)
            for (bool Lose : {false, true})
                for (int Try = 0; Try < 6; ++Try) {
                    SCOPED_TRACE("write " + std::to_string(Cut) + (Lose ? ", unflushed writes lost" : "") + ", try " +
                                 std::to_string(Try));
                    WriteFile(Path, BaseBytes);
                    TCrashingIO IO;
                    IO.CutAt = Cut;
                    IO.LoseUnsynced = Lose;
                    IO.Rng.seed(Rng());
                    // No bytes, the whole write (the crash came before it returned), random counts between.
                    IO.CutBytes = Try == 0 ? 0 : Try == 1 ? SIZE_MAX : Rng() % 9000;
                    {
                        TLargeDataManager Store(IO);
                        Store.FileName = Path;
                        ASSERT_TRUE(Store.OpenFile());
                        EXPECT_FALSE(Apply(Store)) << "a cut write is reported, not taken for done";
                    }
                    ASSERT_TRUE(IO.Crashed);
                    ClearCaught();
                    bool Opened = false;
                    const TContents After = ReadAll(Path, &Opened);
                    ASSERT_TRUE(Opened);
                    EXPECT_TRUE(After == Old || After == New) << "entries: " << After.size();
                    SawOld += After == Old;
                    SawNew += After == New;
                    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Line());
                    ++Trials;
                    // The file goes on working: the step done again lands.
                    TLargeDataManager Again;
                    Again.FileName = Path;
                    ASSERT_TRUE(Apply(Again));
                    Again.CloseFile();
                    EXPECT_EQ(ReadAll(Path), New);
                }
    }
    EXPECT_EQ(Trials, (6 * 3 + 2 + 6) * 2 * 6) << "stores write data, journal and index; a removal no data; the save its four entries";
    // Cut before the journal is whole, the old entries remain; cut after, the new ones are found.
    EXPECT_GT(SawOld, 0);
    EXPECT_GT(SawNew, 0);
}

// The first store into a foreign file, cut: the foreign file is still there, unchanged.
TEST_F(TBlockFileTest, ACutFirstStoreLeavesAForeignFileWhole) {
    const std::vector<uint8_t> Foreign = Payload("someone else's", 50000, 1);
    WriteFile(Path, Foreign);
    TCrashingIO IO;
    IO.CutAt = 0;
    TLargeDataManager Store(IO);
    Store.FileName = Path;
    ASSERT_TRUE(Store.OpenFile());
    EXPECT_FALSE(Store.SetData(StrToCStr("#playerdata"), Payload("p", 100, 1)));
    EXPECT_EQ(ReadFile(Path), Foreign);
    EXPECT_FALSE(Caught.empty());
}

}  // namespace

namespace {

// A set of entries stored under one commit: all land, and one key given twice refuses the set
// (reported) with the file as it was.
TEST_F(TBlockFileTest, ASetOfEntriesLandsTogetherAndARepeatedKeyRefusesIt) {
    TLargeDataManager Store;
    Store.FileName = Path;
    const std::vector<uint8_t> A = Payload("a", 5000, 1), B = Payload("b", 9000, 1), C = Payload("c", 100, 1);
    const TLargeDataManager::TEntryWrite First[] = {{StrToCStr("a"), A}, {StrToCStr("b"), B}};
    ASSERT_TRUE(Store.SetDataSet(First));
    const TLargeDataManager::TEntryWrite Second[] = {{StrToCStr("b"), C}, {StrToCStr("c"), C}};
    ASSERT_TRUE(Store.SetDataSet(Second));
    Store.CloseFile();
    EXPECT_EQ(ReadAll(Path), (TContents{{"a", A}, {"b", C}, {"c", C}}));
    const std::vector<uint8_t> Before = ReadFile(Path);
    const TLargeDataManager::TEntryWrite Twice[] = {{StrToCStr("a"), C}, {StrToCStr("d"), C}, {StrToCStr("a"), B}};
    EXPECT_FALSE(Store.SetDataSet(Twice));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "Save file " + Path + ": \"a\" given twice in one store.");
    EXPECT_EQ(ReadFile(Path), Before);
}

}  // namespace
