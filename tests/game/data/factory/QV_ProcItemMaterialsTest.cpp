// The item material generator: the generated materials' names, the map name and the placeholder
// kinds of a garment model, one material per shading shared by reference, and the layers an item
// adds to a texture job from a test "Apparel" package (masks m1 and m2 only; variants and kinds
// beyond the tables end the list).
#include "game/data/factory/QV_ProcItemMaterials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/data/LM_DataManager.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "game/data/factory/QV_SkinColours.h"
#include "render/materials/LM_Materials.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PackageWriter.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

std::vector<uint8_t> TinyImage(uint8_t V) {
    PLMImage Img = CreateImage(4, 4, 0, PF_RGB8);
    for (int32_t I = 0; I < 4 * 4 * 3; ++I) Img->Data[I] = V;
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

class ProcItemMaterials : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseMaterials();
        TPackageWriter W;
        // The shirt's own maps and two masks; cloth variant 0 and leather variant 2's textures.
        for (const char* N : {"shirt01abcd.lmi", "shirt01abcn.lmi", "shirt01abcm1.lmi", "shirt01abcm2.lmi", "cltha01d.lmi",
                              "cltha01n.lmi", "lthrs01d.lmi", "lthrs01n.lmi", "lthrdmg1.lmi", "drtapr01.lmi"})
            ASSERT_TRUE(W.AddEntry(N, TinyImage(128)));
        ASSERT_TRUE(W.Save(Temp.File("Apparel.lpk")));
        Apparel.SetSource(Temp.File("Apparel.lpk"));
        ASSERT_TRUE(Apparel.Update());
        for (const char* N : {"&shirt01abc0", "&shirt01abc1", "cloth01"}) Materials.SetOwnRecord(StrToCStr(N), DefaultMaterialRecord());
    }
    void TearDown() override {
        ReleaseApparelVariants();
        FinaliseMaterials();
    }
    // A garment: a plain top node over a mesh with a kind-1 and a kind-2 placeholder part and a
    // part in an ordinary material.
    OwnedNode Garment() {
        auto Top = std::make_unique<T3DNode>();
        auto Piece = std::make_unique<TGeometry>();
        for (const char* N : {"&shirt01abc0", "&shirt01abc1", "cloth01"}) {
            auto S = std::make_shared<TSubObject>();
            S->Material = Materials.GetMaterial(StrToCStr(N));
            Piece->SubObj.push_back(S);
        }
        Top->AddChild(std::move(Piece));
        return Top;
    }
    TTempDir Temp{"lm_procmats"};
    TPackageLibrary Apparel;
    TMaterialManager3 Materials;
};

TProcItemMats Shirt(std::initializer_list<std::array<uint8_t, 4>> Layers) {
    TProcItemMats P{};
    size_t I = 0;
    for (const auto& L : Layers) {
        for (size_t K = 0; K < 4; ++K) P.Mats[I][K] = L[K];
        ++I;
    }
    P.Wear = 51;
    P.Dirt = 255;
    P.ShdType = 0x10;
    return P;
}

}  // namespace

// Byte 0 the tag, bytes 1..8 the object id in hexadecimal, byte 9 30 + shading, the rest zero.
TEST(ProcItemMaterialNames, TagIdAndShading) {
    const CStr N = ProcMatName(0x1234ABCD, 1);
    EXPECT_EQ(uint8_t(N[0]), 0xA9);
    EXPECT_EQ(std::string(&N[1], 8), "1234abcd");
    EXPECT_EQ(uint8_t(N[9]), 31);
    for (size_t I = 10; I < N.size(); ++I) EXPECT_EQ(N[I], 0);
    EXPECT_TRUE(IsProcMatName(N));
    EXPECT_FALSE(IsProcMatName(StrToCStr("cloth01")));
}

// An item shown on its own: the map name from its first placeholder, a kind-1 placeholder drawn with
// shading bit 0 of ShdType (0 here), a kind-2 one ("1" at character 12) with bit 4 (1 here); the
// ordinary part keeps its material; each generated material is asked for once more per part.
TEST_F(ProcItemMaterials, AGarmentShownOnItsOwnTakesTheGeneratedMaterials) {
    OwnedNode G = Garment();
    TProcMatGenerator Gen(&Apparel);
    Gen.Materials = &Materials;
    Gen.MatUID = 77;
    ASSERT_TRUE(Gen.GenerateItemMats({G.get()}, 77, Shirt({{0, 0, 0, 255}})));
    EXPECT_EQ(Gen.ItmMapName, "shirt01abc");
    auto& Piece = static_cast<TGeometry&>(*G->GetChild(0));
    EXPECT_EQ(Piece.SubObj[0]->Material->Name, ProcMatName(77, 0));
    EXPECT_EQ(Piece.SubObj[1]->Material->Name, ProcMatName(77, 1));
    EXPECT_EQ(std::string(CStrToPChar(Piece.SubObj[2]->Material->Name)), "cloth01");
    // The generator's reference and the part's.
    EXPECT_EQ(int32_t(Gen.CProcMat[0]->RefCount), 2);
    // A second request: the same material, one reference more.
    TMaterial* Again = Gen.GetProcMat(0);
    EXPECT_EQ(Again, Gen.CProcMat[0]);
    EXPECT_EQ(int32_t(Again->RefCount), 3);
    ReleaseMaterial(Again);
    // Without placeholders nothing is generated and nothing changes.
    auto Plain = std::make_unique<T3DNode>();
    EXPECT_FALSE(Gen.GenerateItemMats({Plain.get()}, 78, Shirt({})));
}

// The layers of one item: as many as there are masks (m1, m2 here) whatever the description says;
// a kind or a variant beyond the tables ends the list there. Colours from the palette, shine the
// root of its byte, wear and dirt as fractions, the item's id as the detail seed.
TEST_F(ProcItemMaterials, TheLayersEndAtTheFirstMissingMaskOrUnknownVariant) {
    const struct {
        TProcItemMats Params;
        size_t Layers;
    } Cases[] = {
        {Shirt({{0, 0, 12, 64}, {1, 2, 200, 255}, {0, 0, 1, 0}, {0, 0, 1, 0}}), 2},   // masks end it
        {Shirt({{0, 0, 12, 64}, {1, 3, 200, 255}}), 1},                              // leather has 3 variants
        {Shirt({{0, 5, 12, 64}}), 0},                                                // cloth has 5
        {Shirt({{3, 0, 12, 64}}), 0},                                                // kind 3 is none
    };
    for (const auto& K : Cases) {
        TProcMatGenerator Gen(&Apparel);
        Gen.ItmMapName = "shirt01abc";
        Gen.InitProcTexQI();
        Gen.BuildProcMats(K.Params, 0x42);
        ASSERT_EQ(Gen.ProcTexQI->Item.size(), 1u);
        const TCharTexItemRec& Item = Gen.ProcTexQI->Item[0];
        EXPECT_EQ(Item.Layer.size(), K.Layers);
        EXPECT_EQ(Item.Seed, 0x42u);
        EXPECT_NEAR(Item.U, 0.2f, 1e-6f);
        EXPECT_NEAR(Item.V, 1.0f, 1e-6f);
        EXPECT_TRUE(Item.Tex[0] && Item.Tex[2]) << "the item's own diffuse and normal maps";
        if (K.Layers < 1) continue;
        const TA3f C = ItemPaletteColour(12);
        EXPECT_EQ(Item.Layer[0].Kind, 0);
        EXPECT_NEAR(Item.Layer[0].Colour[0], C[0], 1e-6f);
        EXPECT_NEAR(Item.Layer[0].Value, std::sqrt(64 / 255.0f), 1e-6f);
        EXPECT_TRUE(Item.Layer[0].Mask && Item.Layer[0].Material.Tex[0]);
        EXPECT_FLOAT_EQ(Item.Layer[0].Material.F10, 1.0f);
        if (K.Layers < 2) continue;
        EXPECT_EQ(Item.Layer[1].Kind, 1);
        EXPECT_NEAR(Item.Layer[1].Value, 1.0f, 1e-6f);
    }
}
