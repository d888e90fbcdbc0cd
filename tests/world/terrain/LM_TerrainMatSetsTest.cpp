// Terrain material sets: the environment-type lookup and what it switches, the built-in tables
// (complete: every brush a table names exists in it), colours made linear once, and which
// materials get textures.
#include "world/terrain/LM_TerrainMatSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/LM_Inifile.h"
#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"
#include "world/terrain/LM_TerrainBrushes.h"

namespace {
class TerrainMatSets : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResetTerrainMatSetState();
    }
    void TearDown() override { ResetTerrainMatSetState(); }
};

const TTerrainEnvType& Current() { return TerrainEnvTypeList[size_t(TerrainMatSetState().EnvType)]; }

struct TLookupCase {
    const char* Name;
    bool Found;
    const char* Want;                  // the type current afterwards (from "vulcanic")
    ETerrainTable Brushes, Materials;
};
}  // namespace

TEST_F(TerrainMatSets, EnvTypeLookupSelectsTheTablesOfTheFirstEqualName) {
    EXPECT_STREQ(Current().Name, "seaside") << "the type at start";
    const TLookupCase Cases[] = {
        {"plains", true, "plains", TT_Main, TT_Main},
        {"highlands", true, "highlands", TT_Main, TT_Main},   // the first "highlands", not the second
        {"forest", true, "forest", TT_Forest, TT_Forest},
        {"caves", true, "caves", TT_Caves, TT_Caves},
        {"seaside", true, "seaside", TT_Seaside, TT_Seaside},
        {"castle", true, "castle", TT_Main, TT_Castle},
        {"vulcanic", true, "vulcanic", TT_Vulcanic, TT_Vulcanic},
        {"Seaside", false, "vulcanic", TT_Vulcanic, TT_Vulcanic},   // all 16 bytes compared
        {"desert", false, "vulcanic", TT_Vulcanic, TT_Vulcanic},    // unknown keeps the previous type
    };
    TTerrainMatSetState& S = TerrainMatSetState();
    for (const TLookupCase& C : Cases) {
        SelectTerrainMaterialSet(7);   // "vulcanic" first
        EXPECT_EQ(SetTerrainEnvType(StrToCStr(C.Name)), C.Found) << C.Name;
        EXPECT_STREQ(Current().Name, C.Want) << C.Name;
        EXPECT_EQ(&S.CurBrushes(), &S.BrushTables[C.Brushes]) << C.Name;
        EXPECT_EQ(&S.CurMaterials(), &S.MatTables[C.Materials]) << C.Name;
    }
    // The second "highlands" is reached by its index only, with its own grass bands.
    SelectTerrainMaterialSet(5);
    EXPECT_EQ(&S.CurBrushes(), &S.BrushTables[TT_Highlands2]);
    SelectTerrainMaterialSet(8);   // outside the list: nothing changes
    EXPECT_EQ(S.EnvType, 5);
}

TEST_F(TerrainMatSets, SwitchStoresTheNameAndReloadsTheTerrainsBrushes) {
    TTerrainBrushMgr Brushes;          // loads the seaside table
    CStr EnvType{};
    TerrainMatSetState().Terrain = {&EnvType, &Brushes};
    const TTrnBrush* SeasideRoot = Brushes.Root();
    ASSERT_NE(SeasideRoot, nullptr);
    EXPECT_EQ(SeasideRoot->Param, TBI_Water);   // the seaside root splits on water proximity

    SetTerrainEnvType(StrToCStr("forest"));
    EXPECT_EQ(CStrToPChar(EnvType), "forest");
    EXPECT_EQ(Brushes.Brushes(), 25);
    EXPECT_EQ(Brushes.Root()->Param, TBI_Height);   // the forest root splits on height

    SetTerrainEnvType(StrToCStr("nowhere"));
    EXPECT_EQ(CStrToPChar(EnvType), "nowhere") << "the name is stored even when it selects nothing";
    EXPECT_EQ(Brushes.Brushes(), 25) << "and the tables stay";
    EXPECT_TRUE(CaughtErrors().empty());
}

TEST_F(TerrainMatSets, EveryBuiltInTableIsCompleteAndResolves) {
    struct TSize {
        ETerrainTable Table;
        int32_t Rows, Materials;
        const char* Leaf12;
    };
    const TSize Sizes[] = {{TT_Main, 31, 13, "mat ertdk"},    {TT_Forest, 26, 12, nullptr},
                           {TT_Caves, 31, 13, "mat ertdk"},   {TT_Seaside, 29, 13, "mat stint"},
                           {TT_Highlands2, 31, 13, "mat ertdk"}, {TT_Castle, 31, 13, "mat ertdk"},
                           {TT_Vulcanic, 29, 13, "mat stint"}};
    for (const TSize& Z : Sizes) {
        const std::vector<TTrnBrushDesc> Table = BuiltInBrushTable(Z.Table);
        ASSERT_EQ(int32_t(Table.size()), Z.Rows) << Z.Table;
        EXPECT_EQ(CStrToPChar(Table[0].Name), "Default") << Z.Table;
        EXPECT_EQ(int32_t(BuiltInMaterialTable(Z.Table).size()), Z.Materials) << Z.Table;
        ClearCaught();
        TTerrainBrushMgr M;
        M.SetBrushes(Table);
        EXPECT_TRUE(CaughtErrors().empty()) << "table " << Z.Table << ": " << CaughtErrors()[0];
        // Every leaf names a material of its set's table.
        for (const TTrnBrush& B : M.Nodes())
            if (B.Param < 0) EXPECT_LT(B.MatIdx, Z.Materials) << Z.Table;
        const TTrnBrush* L = Z.Leaf12 ? M.GetBrush(StrToCStr(Z.Leaf12)) : nullptr;
        if (Z.Leaf12) {
            ASSERT_NE(L, nullptr) << Z.Table;
            EXPECT_EQ(L->MatIdx, 12);
        }
    }
    // The listed differences of the caves and vulcanic tables.
    TTerrainBrushMgr Caves;
    Caves.SetBrushes(BuiltInBrushTable(TT_Caves));
    const TTrnBrush* Mix2 = Caves.GetBrush(StrToCStr("Grass Mix2"));
    EXPECT_EQ(Mix2->Param, 3);
    EXPECT_EQ(Mix2->Subs[1], Caves.GetBrush(StrToCStr("mat leaves")));
    EXPECT_FLOAT_EQ(Caves.GetBrush(StrToCStr("Flats"))->Val1, 0.35f);
    TTerrainBrushMgr Vulcanic;
    Vulcanic.SetBrushes(BuiltInBrushTable(TT_Vulcanic));
    EXPECT_EQ(Vulcanic.Root()->Param, TBI_Flatness);
    EXPECT_EQ(Vulcanic.Root()->Subs[1], Vulcanic.GetBrush(StrToCStr("beach flat")));
    EXPECT_EQ(Vulcanic.GetBrush(StrToCStr("Graslp"))->Subs[1], Vulcanic.GetBrush(StrToCStr("beach flat")));
    // The untextured sets: their colours, grass green and displacement, nothing that needs a texture.
    const auto Castle = BuiltInMaterialTable(TT_Castle), CavesMats = BuiltInMaterialTable(TT_Caves);
    EXPECT_EQ(Castle[10].Colour, (TA4f{0.7f, 0.72f, 0.72f, 1}));
    EXPECT_EQ(Castle[2].DspMsk, (TA4f{0.48f, 0.48f, 0.48f, 1}));
    EXPECT_EQ(CavesMats[1].VegMsk, (TA4f{0, 0.4f, 0, 1}));
    for (ETerrainTable T : {TT_Main, TT_Castle, TT_Caves, TT_Forest, TT_Highlands2})
        for (const TTerrainMat& M : BuiltInMaterialTable(T)) {
            EXPECT_EQ(M.TexSet, 0u) << T;
            EXPECT_FALSE(M.MskSdw) << T;
            EXPECT_EQ(M.Colour[3], 1.0f) << T;
        }
    // Vulcanic materials: the seaside ones with its own greys, material 0 textured.
    const auto Sea = BuiltInMaterialTable(TT_Seaside), Vul = BuiltInMaterialTable(TT_Vulcanic);
    EXPECT_EQ(Sea[0].TexSet, 0u);
    EXPECT_EQ(Vul[0].TexSet, 2u);
    EXPECT_FLOAT_EQ(Vul[10].Colour[3], -1.1f);
    EXPECT_FLOAT_EQ(Vul[5].Colour[0], Sea[5].Colour[0]);
}

TEST_F(TerrainMatSets, ColoursAreLinearisedOnceAndOnlyWithLinearLighting) {
    const TA4f Before = TerrainMatSetState().MatTables[TT_Forest][1].Colour;
    TA3f Want{Before[0], Before[1], Before[2]};
    SRGBToLinearCol3f(Want);
    {
        TScopedOverride<bool> Off(IniState().LinearRGB, false);
        LineariseTerrainMatColours();
        EXPECT_EQ(TerrainMatSetState().MatTables[TT_Forest][1].Colour, Before);
    }
    TScopedOverride<bool> On(IniState().LinearRGB, true);
    LineariseTerrainMatColours();
    LineariseTerrainMatColours();
    const TA4f After = TerrainMatSetState().MatTables[TT_Forest][1].Colour;
    for (int32_t I = 0; I < 3; ++I) EXPECT_FLOAT_EQ(After[size_t(I)], Want[size_t(I)]) << I;
    EXPECT_FLOAT_EQ(After[3], Before[3]) << "alpha is a factor, not a colour";
    EXPECT_LT(After[0], Before[0]);
    // Every table is converted, the seaside and vulcanic ones too.
    EXPECT_LT(TerrainMatSetState().MatTables[TT_Vulcanic][0].Colour[0], 0.32f);
}

namespace {
std::vector<std::string> LoadedNames;
TTextureRef RecordTexture(const CStr& Name, uint32_t Params) {
    EXPECT_EQ(Params, TerrainTexParams);
    LoadedNames.push_back(CStrToPChar(Name));
    return {};
}
}  // namespace

TEST_F(TerrainMatSets, OnlyTheSeasideAndVulcanicMaterialsAskForTextures) {
    LoadedNames.clear();
    TerrainMatSetState().LoadTexture = &RecordTexture;
    TScopedOverride<bool> On(IniState().LinearRGB, true);
    LoadTerrainMatTextures();
    EXPECT_TRUE(TerrainMatSetState().ColoursLinear);
    // Seaside: materials 1-11 have a set (12 and 0 none); vulcanic adds material 0. Each asks for
    // three textures, except material 2 (flags $50: no normal texture).
    EXPECT_EQ(LoadedNames.size(), size_t((11 + 12) * 3 - 2));
    // Names are asked for in lower case; a set without a height texture asks for none.
    EXPECT_EQ(LoadedNames[0], "trnsh01d.lmi");
    EXPECT_EQ(LoadedNames[1], "trnsh01n.lmi");
    EXPECT_EQ(LoadedNames[2], "");
    int32_t Rock = 0;
    for (const std::string& N : LoadedNames) Rock += N == "trnrk02h.lmi";
    EXPECT_EQ(Rock, 4) << "materials 9 and 10 of both textured tables";
}
