// The tile-set registry: names without letter case, loading once, the terrain set, level tables.
#include "world/grid/LME_GridSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct TCountingLoader {
    std::vector<std::string> Walls, Floors;
    TTileSetLoader Loader() {
        return {[this](TGEWallSet& S) { Walls.push_back(CStrToPChar(S.WSName)); },
                [this](TGEFloorSet& S) { Floors.push_back(CStrToPChar(S.FSName)); }};
    }
};
}  // namespace

TEST(GridSets, NamesMatchWithoutLetterCaseAndSetsLoadOnce) {
    TGridSetRegistry R;
    EXPECT_EQ(R.AddWallSet(StrToCStr("GEWS_UWA01")), 0);
    EXPECT_EQ(R.AddWallSet(StrToCStr("gews_uwa01")), 0);
    EXPECT_EQ(R.AddWallSet(StrToCStr("Gews_Crypt")), 1);
    EXPECT_EQ(R.AddFloorSet(StrToCStr("gews_uwa01")), 0);   // floor and wall names are apart
    EXPECT_EQ(R.WallGSets(), 2);
    EXPECT_EQ(CStrToPChar(R.GetWallSetName(0)), "GEWS_UWA01");   // the first spelling is kept
    EXPECT_EQ(R.GetWallSetName(2), CStr{});
    EXPECT_EQ(R.GetFloorSetName(-1), CStr{});

    TCountingLoader L;
    R.LoadGridEnvSets(L.Loader());
    EXPECT_EQ(L.Walls, (std::vector<std::string>{"GEWS_UWA01", "Gews_Crypt"}));
    EXPECT_EQ(L.Floors, (std::vector<std::string>{"gews_uwa01"}));
    // A second level naming a loaded set and a new one: only the new one loads.
    EXPECT_EQ(R.AddWallSet(StrToCStr("GEWS_CRYPT")), 1);
    EXPECT_EQ(R.AddWallSet(StrToCStr("Gews_Cave")), 2);
    R.LoadGridEnvSets(L.Loader());
    EXPECT_EQ(L.Walls.size(), 3u);
    EXPECT_EQ(L.Walls.back(), "Gews_Cave");
    EXPECT_TRUE(R.WallSet(2)->TSFlags & TS_Loaded);
}

TEST(GridSets, OnlyTerrainSpelledSoIsTheTerrainSet) {
    TGridSetRegistry R;
    const int32_t T = R.AddFloorSet(StrToCStr("Terrain"));
    const int32_t Lower = R.AddFloorSet(StrToCStr("terrain"));   // the same entry: names match without case
    EXPECT_EQ(T, Lower);
    TGridSetRegistry R2;
    const int32_t Only = R2.AddFloorSet(StrToCStr("terrain"));
    TCountingLoader L;
    R.LoadGridEnvSets(L.Loader());
    R2.LoadGridEnvSets(L.Loader());
    EXPECT_TRUE(R.FloorSet(T)->IsTerrain());
    EXPECT_EQ(R.FloorSet(T)->TSFlags, uint32_t(TS_Terrain | TS_Loaded));
    EXPECT_FALSE(R2.FloorSet(Only)->IsTerrain());
    EXPECT_EQ(L.Floors, (std::vector<std::string>{"terrain"}));   // an ordinary tile set, loaded
}

TEST(GridSets, LevelTablesResolveAndIndicesPastThemNameNoSet) {
    TGridSetRegistry R;
    R.AddWallSet(StrToCStr("A"));
    R.AddWallSet(StrToCStr("B"));
    R.AddFloorSet(StrToCStr("F"));
    TLevelSets Level{{1, 0, 1, 7}, {0}};   // 7 names no registry set
    TResolvedSets Cur;
    Cur.Configure(R, Level);
    EXPECT_EQ(Cur.Wall(0), R.WallSet(1));
    EXPECT_EQ(Cur.Wall(1), R.WallSet(0));
    EXPECT_EQ(Cur.Wall(2), R.WallSet(1));
    EXPECT_EQ(Cur.Wall(3), nullptr);
    EXPECT_EQ(Cur.Wall(4), nullptr);    // past the level's table
    EXPECT_EQ(Cur.Wall(15), nullptr);
    EXPECT_EQ(Cur.Floor(0), R.FloorSet(0));
    EXPECT_EQ(Cur.Floor(1), nullptr);

    TStructElSet Set;
    Set.Grow(7).Flags = 0x30000;
    EXPECT_EQ(Set.count(), 8);
    EXPECT_EQ(Set.At(3)->Fr, nullptr);
    EXPECT_EQ(Set.At(8), nullptr);
    EXPECT_EQ(Set.At(-1), nullptr);
}

TEST(GridSets, SpecialTilesTakeTheirVariantOfTheirKind) {
    TGEWallSet W;
    for (uint32_t Flags : {0x10000u, 0x30000u, 0x30000u, 0u, 0x30000u}) W.FlTil.El.push_back({nullptr, nullptr, {}, Flags});
    struct TRow { uint32_t Kind, Variant; int32_t Slot; } const Rows[] = {
        {3, 0, 1}, {3, 1, 2}, {3, 2, 4}, {3, 7, 4},   // past the last of the kind: the last
        {1, 0, 0}, {1, 3, 0}, {2, 0, 0},              // a kind the set lacks: slot 0
    };
    for (const TRow& R : Rows) EXPECT_EQ(SpecialTileSlot(W, R.Kind, R.Variant), R.Slot) << R.Kind << " " << R.Variant;
    EXPECT_EQ(SpecialTileSlot(TGEWallSet{}, 3, 0), 0);
}
