// The class select's layout: which classes are offered for an unlocked mask, where each portrait
// lies (a lone "UNKNOWN" starts at W / 2 - 144 s), and what a point hits, edges included.
#include "game/ui/screens/QV_ClassSelect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/world/QV_CharacterFiles.h"

namespace {

TEST(ClassSelectLayout, UnknownIsAlwaysOfferedAndTheOthersAsUnlocked) {
    const struct {
        uint32_t Mask;
        std::vector<int32_t> Want;
    } Cases[] = {{0, {0}}, {1, {0, 1}}, {2, {0, 2}}, {4, {0, 3}}, {5, {0, 1, 3}}, {7, {0, 1, 2, 3}}, {0xF8, {0}}};
    for (const auto& C : Cases) EXPECT_EQ(OfferedClasses(C.Mask), C.Want) << C.Mask;
    EXPECT_EQ(std::string(ClassName(2)), "PROCTOR");
    EXPECT_EQ(std::string(ClassName(4)), "");
    for (int32_t K = 0; K < ClassCount; ++K) EXPECT_GT(std::string(ClassBackground(K)).size(), 40u) << K;
}

TEST(ClassSelectLayout, PortraitsSitSideBySideAroundTheMiddle) {
    // 1280 x 800, scale 0.75: top = (800 - 768) / 2 = 16; portraits 192 x 384 from 16 + 105.
    TClassSelectGeometry G{1280, 800, 0.75f, 1};
    EXPECT_EQ(ClassSelectTop(G), 16);
    TRecti R = PortraitRect(G, 0);
    EXPECT_EQ(R.l, 640 - 108);   // W / 2 - 144 s
    EXPECT_EQ(R.t, 121);
    EXPECT_EQ(R.r - R.l, 192);
    EXPECT_EQ(R.b - R.t, 384);
    G.Offered = 4;
    for (int32_t K = 0; K < 4; ++K) {
        R = PortraitRect(G, K);
        EXPECT_EQ(R.l, 640 + 216 * (K - 2)) << K;   // 288 s apart
    }
    // The hit test: horizontal edges excluded, the top row in, the bottom row out.
    const struct {
        const char* Name;
        int32_t X, Y, Want;
    } Cases[] = {
        {"FirstMiddle", 304, 300, 1}, {"FirstLeftEdge", 208, 300, -1}, {"FirstLeftInside", 209, 300, 1},
        {"Gap", 410, 300, -1},        {"ThirdMiddle", 736, 300, 3},    {"FourthTopRow", 900, 121, 4},
        {"FourthBelow", 900, 505, -1}, {"FourthLastRow", 900, 504, 4}, {"Above", 900, 120, -1},
    };
    for (const auto& C : Cases) EXPECT_EQ(ClassSelectHit(G, C.X, C.Y), C.Want) << C.Name;
}

// The story's classes start from the actors package's presets: the knight's kit and its record
// (its name cleared); a stored knight keeps its looks and name and takes the preset's kit; a class
// whose preset the package lacks leaves the record as it was; "UNKNOWN" starts from the stored own
// character, else the default, stripped to the base garment.
TEST(ClassCharacter, ThePresetsOfTheActorsPackageStartTheStory) {
    TQVCharacter Knight;
    InitDefaultCharacter(Knight);
    Knight.Name = StrToCStr("Preset knight");
    Knight.HandEq = {TGameItemRef{23, 0x100}, TGameItemRef{80, 0x100}};
    Knight.Equip = {{8, 0}, {141, 0}, {143, 0}};
    Knight.Inventory.CItem.clear();
    Knight.Inventory.AddItem(268, 0);
    TMemBlockLibrary Actors;
    int32_t H = -1;
    ASSERT_TRUE(Actors.AddEntry(StrToCStr("knight"), H));
    const std::vector<uint8_t> Image = CharacterImage(Knight, nullptr, nullptr);
    ASSERT_TRUE(Actors.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Image.data()), Image.size())));
    SetActorLibrary(&Actors);
    ClearSettings();
    auto Store = [](int32_t Class, const TQVCharacter& C) {
        std::vector<uint8_t> Bytes;
        C.WriteData(Bytes);
        ASSERT_TRUE(StoreSetting(StoredClassCharacterPath(Class), Bytes));
    };
    EXPECT_STREQ(ClassPresetName(1), "knight");
    EXPECT_STREQ(ClassPresetName(2), "proctor");
    EXPECT_STREQ(ClassPresetName(3), "villager");
    EXPECT_EQ(ClassPresetName(0), nullptr);
    EXPECT_EQ(StoredClassCharacterPath(1), (TChunkIDList{0x6431BC03u, 0x6431CC01u}));

    TQVCharacter R;
    InitDefaultCharacter(R);
    R.Height = 0.7f;
    ASSERT_TRUE(ClassCharacter(1, R));
    EXPECT_EQ(R.HandEq[0].iUID, 23u);
    EXPECT_EQ(R.HandEq[1].iUID, 80u);
    ASSERT_EQ(R.Equip.size(), 3u);
    EXPECT_EQ(R.Equip[1].iUID, 141u);
    ASSERT_EQ(R.Inventory.CItem.size(), 1u);
    EXPECT_EQ(R.Inventory.CItem[0].ItmUID, 268u);
    EXPECT_EQ(std::string(CStrToPChar(R.Name)), "") << "a preset's name is cleared";
    EXPECT_EQ(R.Height, Knight.Height) << "no stored knight: the preset is the record";

    // A stored knight keeps its looks and name in the preset's kit.
    TQVCharacter Mine;
    InitDefaultCharacter(Mine);
    Mine.Name = StrToCStr("Berit");
    Mine.Height = 0.9f;
    Mine.HandEq = {TGameItemRef{83, 0x100}, TGameItemRef{}};
    Store(1, Mine);
    ASSERT_TRUE(ClassCharacter(1, R));
    EXPECT_EQ(std::string(CStrToPChar(R.Name)), "Berit");
    EXPECT_EQ(R.Height, 0.9f);
    EXPECT_EQ(R.HandEq[0].iUID, 23u);
    EXPECT_EQ(R.Equip.size(), 3u);

    // The proctor is missing: the record stays.
    const TQVCharacter Before = R;
    EXPECT_FALSE(ClassCharacter(2, R));
    EXPECT_EQ(std::string(CStrToPChar(R.Name)), "Berit");
    EXPECT_EQ(R.HandEq[0].iUID, Before.HandEq[0].iUID);

    // "UNKNOWN": the default, then the stored own character, each stripped to the base garment.
    TQVCharacter Default;
    InitDefaultCharacter(Default);
    for (const bool Stored : {false, true}) {
        SCOPED_TRACE(Stored ? "stored" : "default");
        if (Stored) {
            TQVCharacter Own = Knight;
            Own.Name = StrToCStr("Own");
            Own.Height = -0.4f;
            Store(0, Own);
        }
        ASSERT_TRUE(ClassCharacter(0, R));
        EXPECT_EQ(R.HandEq[0].iUID, 0u);
        EXPECT_EQ(R.HandEq[1].iUID, 0u);
        ASSERT_EQ(R.Equip.size(), 1u);
        EXPECT_EQ(R.Equip[0].iUID, 8u);
        EXPECT_TRUE(R.Inventory.CItem.empty());
        EXPECT_EQ(std::string(CStrToPChar(R.Name)), Stored ? "Own" : std::string(CStrToPChar(Default.Name)));
        if (Stored) EXPECT_EQ(R.Height, -0.4f);
    }
    SetActorLibrary(nullptr);
    ClearSettings();
}

}  // namespace
