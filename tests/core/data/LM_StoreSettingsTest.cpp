// The settings chunk tree: exact bytes of stores, a model check against a map across save and
// reload, damaged files, and the save chained into the context shutdown.
#include "core/data/LM_StoreSettings.h"

#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<uint8_t>;

void PutU32(TBytes& B, uint32_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> 8 * I));
}
TBytes Chunk(uint32_t Id, const TBytes& Body) {
    TBytes B;
    PutU32(B, Id);
    PutU32(B, uint32_t(Body.size() + 8));
    B.insert(B.end(), Body.begin(), Body.end());
    return B;
}
TBytes Cat(std::initializer_list<TBytes> Parts) {
    TBytes B;
    for (const TBytes& P : Parts) B.insert(B.end(), P.begin(), P.end());
    return B;
}
TBytes Value(size_t Size, uint8_t Seed) {
    TBytes B(Size);
    for (size_t I = 0; I < Size; ++I) B[I] = uint8_t(Seed + I * 7);
    return B;
}

constexpr uint32_t A = 0x6440A401, B = 0x6440CB01, C = 0x6440CB02, D = 0x6431EA02, E = 0x6431AC04;

TBytes ReadFileBytes(const fs::path& P) {
    std::ifstream F(P, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(F), {});
}
void WriteFileBytes(const fs::path& P, const TBytes& Bytes) {
    std::ofstream F(P, std::ios::binary);
    F.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// -- Exact bytes ------------------------------------------------------------------------------------

struct TStore {
    TChunkIDList Path;
    TBytes Data;
};
struct TBytesCase {
    const char* Name;
    std::vector<TStore> Stores;
    TBytes Want;
};

TEST(SettingsTreeTest, StoresProduceExactBytes) {
    const TBytes V4 = Value(4, 1), V8 = Value(8, 50), V1 = Value(1, 90), W4 = Value(4, 120), X2 = Value(2, 200);
    const TBytesCase Cases[] = {
        {"NewTwoLevelPath", {{{A, B}, V4}},
         {0x01, 0xA4, 0x40, 0x64, 20, 0, 0, 0, 0x01, 0xCB, 0x40, 0x64, 12, 0, 0, 0, V4[0], V4[1], V4[2], V4[3]}},
        {"SharedFirstIDMakesSiblings", {{{A, B}, V4}, {{A, C}, W4}}, Chunk(A, Cat({Chunk(B, V4), Chunk(C, W4)}))},
        {"GrowKeepsSiblingsAfter", {{{A, B}, V4}, {{A, C}, W4}, {{D}, X2}, {{A, B}, V8}},
         Cat({Chunk(A, Cat({Chunk(B, V8), Chunk(C, W4)})), Chunk(D, X2)})},
        {"ShrinkKeepsSiblingsAfter", {{{A, B}, V4}, {{A, C}, W4}, {{D}, X2}, {{A, B}, V1}},
         Cat({Chunk(A, Cat({Chunk(B, V1), Chunk(C, W4)})), Chunk(D, X2)})},
        {"SameSizeRewritesInPlace", {{{D}, X2}, {{A, B}, V4}, {{A, B}, W4}}, Cat({Chunk(D, X2), Chunk(A, Chunk(B, W4))})},
        {"MissingLevelsUnderAPrefix", {{{A, B}, V4}, {{A, C, E}, W4}}, Chunk(A, Cat({Chunk(B, V4), Chunk(C, Chunk(E, W4))}))},
        {"EmptyValue", {{{E}, {}}}, Chunk(E, {})},
        {"ChildIDEqualToATopLevelID", {{{D}, X2}, {{A, D}, V4}, {{D}, V1}}, Cat({Chunk(D, V1), Chunk(A, Chunk(D, V4))})},
    };
    for (const TBytesCase& Case : Cases) {
        TSettingsTree T;
        for (const TStore& S : Case.Stores) ASSERT_TRUE(T.Store(S.Path, S.Data)) << Case.Name;
        EXPECT_EQ(T.Bytes(), Case.Want) << Case.Name;
        for (const TStore& S : Case.Stores) {
            TBytes Got;
            EXPECT_TRUE(T.Get(S.Path, Got)) << Case.Name;
        }
    }
}

TEST(SettingsTreeTest, GetReturnsACopyAndOnlyForTheFullPath) {
    TSettingsTree T;
    ASSERT_TRUE(T.Store({A, B}, Value(4, 1)));
    TBytes Got;
    ASSERT_TRUE(T.Get({A, B}, Got));
    ASSERT_TRUE(T.Store({A, B}, Value(64, 9)));   // moves and grows the block under any view
    EXPECT_EQ(Got, Value(4, 1));
    EXPECT_FALSE(T.Get({B}, Got));                // a child ID is not found at the top level
    EXPECT_FALSE(T.Get({A, C}, Got));
    EXPECT_FALSE(T.Get({A, B, C}, Got));          // deeper than what exists
    EXPECT_FALSE(T.Get({}, Got));
}

TEST(SettingsTreeTest, UnusablePathsChangeNothing) {
    TSettingsTree T;
    ASSERT_TRUE(T.Store({A}, Value(3, 3)));
    const TBytes Before = T.Bytes();
    EXPECT_FALSE(T.Store({}, Value(4, 0)));
    EXPECT_FALSE(T.Store({0}, Value(4, 0)));      // 0 is never an ID: the saved file would fail its check
    EXPECT_FALSE(T.Store({B, 0}, Value(4, 0)));
    EXPECT_FALSE(T.Store(TChunkIDList(10, B), Value(4, 0)));
    EXPECT_EQ(T.Bytes(), Before);
    EXPECT_TRUE(T.Store(TChunkIDList(9, B), Value(4, 0)));
}

// -- Model check ----------------------------------------------------------------------------------

// Paths that never use a leaf as a parent: top-level leaves, two-level values under two parents
// (sharing child IDs, one equal to a top-level leaf's), and a three-level group.
std::vector<TChunkIDList> ModelPaths() {
    return {{0x101}, {0x102}, {0x103},
            {0x201, 0x301}, {0x201, 0x302}, {0x201, 0x101}, {0x202, 0x301}, {0x202, 0x303},
            {0x401, 0x501, 0x601}, {0x401, 0x501, 0x602}, {0x401, 0x502, 0x601}};
}

class SettingsFileTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ClearSettings();
    }
    void TearDown() override {
        ClearSettings();
        TCatchSinkTest::TearDown();
    }
    std::string Path() const { return Temp.File("Game.set"); }
    TTempDir Temp{"lm_set"};
    const fs::path Dir = Temp.Folder();
};

TEST_F(SettingsFileTest, RandomStoresMatchAMapAcrossSaveAndReload) {
    const std::vector<TChunkIDList> Paths = ModelPaths();
    std::map<TChunkIDList, TBytes> Model;
    std::mt19937 Rng(20240611);
    ReadSettingsFile(Path());
    for (int Step = 0; Step < 600; ++Step) {
        const TChunkIDList& P = Paths[Rng() % Paths.size()];
        TBytes V(Rng() % 40);
        for (uint8_t& X : V) X = uint8_t(Rng());
        ASSERT_TRUE(StoreSetting(P, V));
        Model[P] = V;
        if (Step % 50 == 49) {   // through the file, as the next run would see it
            ASSERT_TRUE(SaveSettingsFile());
            ReadSettingsFile(Path());
            ASSERT_TRUE(Caught.empty()) << Caught[0].Entry();
        }
        for (const TChunkIDList& Q : Paths) {
            TBytes Got;
            const auto It = Model.find(Q);
            ASSERT_EQ(GetStoredSetting(Q, Got), It != Model.end()) << "step " << Step;
            if (It != Model.end()) {
                ASSERT_EQ(Got, It->second) << "step " << Step;
            }
        }
    }
}

// -- Damaged files --------------------------------------------------------------------------------

TEST_F(SettingsFileTest, DamagedFilesAreRefusedAsAWholeAndReported) {
    const TBytes Sound = Chunk(A, Chunk(B, Value(4, 1)));
    // Each message names the file, then what was wrong and at which offset.
    const struct { const char* Name; TBytes File; const char* Report; } Cases[] = {
        {"FirstIDZero", Cat({Chunk(0, Value(4, 1))}), "offset 0 has the ID 0"},
        {"SizeZero", Cat({Sound, TBytes{1, 0, 0, 0, 0, 0, 0, 0}}), "size 0"},
        {"SizeBelowHeader", Cat({TBytes{1, 0, 0, 0, 4, 0, 0, 0}}), "size 4"},
        {"SizePastTheEnd", Cat({TBytes{1, 0, 0, 0, 100, 0, 0, 0}, Value(4, 1)}), "runs past the end"},
        {"HugeSize", Cat({TBytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}), "runs past the end"},
        {"LaterIDZero", Cat({Sound, Chunk(0, Value(2, 1))}), "offset 20 has the ID 0"},
        {"TruncatedHeader", Cat({Sound, TBytes{1, 2, 3}}), "ends inside the chunk header at offset 20"},
        {"ShortFile", TBytes{1, 2}, "ends inside the chunk header at offset 0"},
    };
    for (const auto& C : Cases) {
        ClearCaught();
        WriteFileBytes(Path(), C.File);
        ReadSettingsFile(Path());
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Entry().rfind("4|Data integrity|Set file integrity check failed: " + Path() + ": ", 0), 0u)
            << C.Name << ": " << Caught[0].Entry();
        EXPECT_NE(Caught[0].Entry().find(C.Report), std::string::npos) << C.Name << ": " << Caught[0].Entry();
        TBytes Got;
        EXPECT_FALSE(GetStoredSetting({A, B}, Got)) << C.Name;
        // The empty tree replaces the file at the next save.
        ASSERT_TRUE(StoreSetting({E}, Value(2, 7)));
        ASSERT_TRUE(SaveSettingsFile());
        EXPECT_EQ(ReadFileBytes(Path()), Chunk(E, Value(2, 7))) << C.Name;
    }
}

TEST(SettingsTreeTest, DamagedBodiesEndTheWalkWithoutReadingOutside) {
    // Sound top level; inside, a child with size 0, and one whose size passes its parent.
    const struct { const char* Name; TBytes Body; } Cases[] = {
        {"ChildSizeZero", TBytes{0x01, 0xCB, 0x40, 0x64, 0, 0, 0, 0}},
        {"ChildPastParent", Cat({TBytes{0x01, 0xCB, 0x40, 0x64, 200, 0, 0, 0}, Value(8, 1)})},
        {"PartialChildHeader", TBytes{0x01, 0xCB, 0x40}},
    };
    for (const auto& Case : Cases) {
        TSettingsTree T;
        std::string Problem;
        ASSERT_TRUE(T.Load(Chunk(A, Case.Body), Problem)) << Case.Name << ": " << Problem;
        TBytes Got;
        EXPECT_FALSE(T.Get({A, B}, Got)) << Case.Name;
        EXPECT_FALSE(T.Get({A, B, C}, Got)) << Case.Name;
        ASSERT_TRUE(T.Store({A, C}, Value(4, 3))) << Case.Name;   // appended behind the damage
        EXPECT_EQ(T.Bytes().size(), Case.Body.size() + 8 + 12) << Case.Name;
        std::string Again;
        EXPECT_TRUE(T.Load(T.Bytes(), Again)) << Case.Name << ": " << Again;
    }
}

// -- The file and the shutdown ------------------------------------------------------------------------

TEST_F(SettingsFileTest, MissingFileStartsEmptyAndNothingIsWrittenUntilAStore) {
    ReadSettingsFile(Path());
    EXPECT_TRUE(Caught.empty());
    EXPECT_FALSE(SaveSettingsFile());
    EXPECT_FALSE(fs::exists(Path()));
    ASSERT_TRUE(StoreSetting({A, B}, Value(4, 1)));
    ASSERT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadFileBytes(Path()), Chunk(A, Chunk(B, Value(4, 1))));
    int Files = 0;
    for ([[maybe_unused]] const auto& F : fs::directory_iterator(Dir)) ++Files;
    EXPECT_EQ(Files, 1);   // no temporary file left behind
}

// The file's identity: a save goes through a temporary file renamed over the old one, so a write
// gives the name a new inode.
ino_t Inode(const std::string& Path) {
    struct stat St {};
    return stat(Path.c_str(), &St) == 0 ? St.st_ino : 0;
}

TEST_F(SettingsFileTest, ASaveWritesOnlyWhenTheTreeDiffersFromTheFile) {
    WriteFileBytes(Path(), Chunk(A, Chunk(B, Value(4, 1))));
    ReadSettingsFile(Path());
    const ino_t Read = Inode(Path());
    // Nothing changed, or a value stored again as it was: the file is left alone (a read-only
    // user folder is not asked to take it at every exit).
    EXPECT_TRUE(SaveSettingsFile());
    ASSERT_TRUE(StoreSetting({A, B}, Value(4, 1)));
    EXPECT_TRUE(SaveSettingsFile());
    EXPECT_EQ(Inode(Path()), Read) << "an unchanged tree was written";
    // A change is written, once.
    ASSERT_TRUE(StoreSetting({A, B}, Value(4, 2)));
    EXPECT_TRUE(SaveSettingsFile());
    const ino_t Written = Inode(Path());
    EXPECT_NE(Written, Read);
    EXPECT_EQ(ReadFileBytes(Path()), Chunk(A, Chunk(B, Value(4, 2))));
    EXPECT_TRUE(SaveSettingsFile());
    EXPECT_EQ(Inode(Path()), Written) << "the change was written twice";
    // A file changed behind the game's back is not known to hold the tree, once read again as
    // damaged: the next store replaces it.
    WriteFileBytes(Path(), TBytes{1, 2});
    ReadSettingsFile(Path());
    ASSERT_TRUE(StoreSetting({E}, Value(2, 7)));
    EXPECT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadFileBytes(Path()), Chunk(E, Value(2, 7)));
    EXPECT_TRUE(Caught.size() == 1 && Caught[0].Entry().find("integrity check failed") != std::string::npos);
}

int OtherEntryCalls = 0;
std::vector<uint8_t> SeenByOtherEntry;
std::string SavedPath;

// Another unit's shutdown entry, at the priority of the one that runs right after the save.
void OtherShutdownEntry() {
    ++OtherEntryCalls;
    SeenByOtherEntry = ReadFileBytes(SavedPath);
}

TEST_F(SettingsFileTest, ContextShutdownSavesFirstAndTheOtherEntriesStillRun) {
    SavedPath = Path();
    OnContextShutdown.Add(OtherShutdownEntry, HookOrder::ShutdownShadePrgBuilder);
    InitialiseStoreSettings();
    const int32_t Joined = OnContextShutdown.Events();
    InitialiseStoreSettings();   // a second call must not join the save twice
    EXPECT_EQ(OnContextShutdown.Events(), Joined);
    ReadSettingsFile(Path());
    ASSERT_TRUE(StoreSetting({E}, Value(4, 4)));
    OnContextShutdown.Execute();
    OnContextShutdown.Remove(OtherShutdownEntry);
    EXPECT_EQ(OtherEntryCalls, 1);
    EXPECT_EQ(SeenByOtherEntry, Chunk(E, Value(4, 4))) << "the tree was written before the next entry ran";
    EXPECT_EQ(ReadFileBytes(Path()), Chunk(E, Value(4, 4)));
}

}  // namespace
