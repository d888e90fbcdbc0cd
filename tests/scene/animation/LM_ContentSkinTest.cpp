// Skins through content files: a two-part limb written by the content writer and read back becomes a
// working skin once the skinning unit has started (its vertices follow the bones), and weights that
// name bones the limb lacks are refused with the file named.
#include <gtest/gtest.h>

#include <numbers>

#include "scene/animation/LM_Skinning.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SkinFixtures.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

void ExpectNear3(const TA3f& Got, const TA3f& Want, const char* What) {
    for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], Want[I], 1e-4f) << What << " axis " << I;
}

class ContentSkin : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCaught();
        InitialiseSkinning();
    }
    void TearDown() override { FinaliseSkinning(); }

    // The limb (two strip parts of four quads, the second hanging at x = 1) written to a file; Edit
    // may change it first.
    template <class F>
    std::vector<uint8_t> LimbFile(F&& Edit) {
        TScene Src;
        TSkinChain Limb = MakeSkinChain(2, 4, 1.0f, Mats.Mat[0].get());
        Edit(Limb);
        std::vector<P3DNode> Added{Src.AddChild(std::move(Limb.Root))};
        Src.AppendContent(Added);     // in the scene: written
        TLMCExporter X;
        return WriteOut(Src, X);
    }
    // Reads Bytes as "limb.lmc" into Dst; the top-level limb root, or null.
    TMesh* ReadLimb(const std::vector<uint8_t>& Bytes, TScene& Dst, TLMCReader& R, bool& Ok) {
        Mats.Hook(R);
        R.FileName = "limb.lmc";
        std::vector<P3DNode> Top;
        Ok = ReadInto(Bytes, Dst, R, &Top);
        return Top.size() == 1 ? dynamic_cast<TMesh*>(Top[0]) : nullptr;
    }

    TMaterialTable Mats;
};

TEST_F(ContentSkin, StartingTheSkinningSetsTheReadersHookAndFinishingClearsIt) {
    // The limb gets its skin only while the skinning runs: the reader's skin builder comes and
    // goes with it.
    const std::vector<uint8_t> Bytes = LimbFile([](TSkinChain&) {});
    auto ReadsASkin = [&] {
        TScene Dst;
        TLMCReader R;
        bool Ok = false;
        TMesh* Root = ReadLimb(Bytes, Dst, R, Ok);
        EXPECT_TRUE(Ok) << R.LastError;
        return Root && SkinOf(*Root) != nullptr;
    };
    EXPECT_TRUE(ReadsASkin());
    FinaliseSkinning();
    EXPECT_FALSE(ReadsASkin());
    InitialiseSkinning();
    EXPECT_TRUE(ReadsASkin());
}

TEST_F(ContentSkin, AWrittenLimbReadsBackAsASkinThatMovesWithItsBones) {
    const std::vector<uint8_t> Bytes = LimbFile([](TSkinChain&) {});
    TScene Dst;
    TLMCReader R;
    bool Ok = false;
    TMesh* Root = ReadLimb(Bytes, Dst, R, Ok);
    ASSERT_TRUE(Ok) << R.LastError;
    ASSERT_NE(Root, nullptr);
    TMesh* Skin = SkinOf(*Root);
    ASSERT_NE(Skin, nullptr) << (Caught.empty() ? "" : Caught.back().Text);
    auto* C = dynamic_cast<TSkinController2*>(Skin->GeomCtrl.get());
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->Matrices, 2);
    TMesh* Lower = nullptr;
    for (const auto& Ch : Root->ChildList())
        if (CStrToPChar(Ch->Name) == "Part1") Lower = dynamic_cast<TMesh*>(Ch.get());
    ASSERT_NE(Lower, nullptr);
    EXPECT_EQ(Root->ObjFlag & OF_SkinPartHidden, OF_SkinPartHidden);
    EXPECT_EQ(Lower->ObjFlag & OF_SkinPartHidden, OF_SkinPartHidden);
    // Seam weights were built from the smoothing words the file carried.
    const TSkinWgt& Joint = Skin->VrtDat[size_t(Skin->FindVertexData(VD_SkinWeights))].As<const TSkinWgt>()[SkinEntryAt(*Skin, {0.75f, 0, 0})];
    EXPECT_EQ(Joint.mi[1], 2);
    EXPECT_FLOAT_EQ(Joint.mw[0], 0.5f);

    // Bend the lower bone a quarter turn: the vertices follow it.
    BendPart(*Lower, std::numbers::pi_v<float> / 2);
    Root->Updatematrices();
    C->ApplySkinningM();
    const TA3f* P = Skin->VrtDat[0].As<const TA3f>();
    auto Bind = [&](const TA3f& At) {
        int32_t Best = -1;
        float D = 1e30f;
        for (size_t E = 0; E < C->VrtxDat.size(); ++E) {
            const TA3f& V = C->VrtxDat[E];
            const float Q = (V[0] - At[0]) * (V[0] - At[0]) + (V[1] - At[1]) * (V[1] - At[1]);
            if (Q < D) D = Q, Best = int32_t(E);
        }
        return Best;
    };
    ExpectNear3(P[Bind({0, 0, 0})], {0, 0, 0}, "upper end, on the still bone");
    ExpectNear3(P[Bind({2, 0, 0})], {1, 1, 0}, "lower end, on the bent bone");
    ExpectNear3(P[Bind({1.75f, 0, 0})], {1.09375f, 0.65625f, 0}, "third ring: 7/8 bent, 1/8 still");
    EXPECT_TRUE(C->Refused == false);
}

TEST_F(ContentSkin, BadBoneNumbersAreRefusedWithTheFileNamed) {
    struct TCase {
        int32_t Bone;
        bool FileRead;                // false: the reader refuses the whole file
        const char* Says;
    };
    const TCase Cases[] = {
        {9, true, "Skin of Part0 in limb.lmc refused: vertex 0 names bone 9 of 2"},
        {-3, false, "limb.lmc"},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Bone);
        ClearCaught();
        const std::vector<uint8_t> Bytes = LimbFile([&](TSkinChain& Limb) {
            TMesh& Upper = *Limb.Part[0];
            std::vector<TSkinWgt> W(size_t(Upper.VrtDat[0].Entries), TSkinWgt{{1, 0, 0, 0}, {1, 0, 0, 0}});
            W[0].mi = {K.Bone, 0, 0, 0};   // the far end: no seam rewrites it
            std::vector<TVertexData> Streams(Upper.VrtDat.begin(), Upper.VrtDat.end());
            Streams.push_back(MakeStream(SKW_DatFlg, 0, SKW_MapFlg, W));
            Upper.VrtDat.Assign(Streams);
            Upper.VrtDats = int32_t(Streams.size()) - 1;
        });
        TScene Dst;
        TLMCReader R;
        bool Ok = false;
        TMesh* Root = ReadLimb(Bytes, Dst, R, Ok);
        EXPECT_EQ(Ok, K.FileRead) << R.LastError;
        if (K.FileRead) {
            ASSERT_NE(Root, nullptr);
            EXPECT_EQ(SkinOf(*Root), nullptr);
            EXPECT_EQ(Root->ObjFlag & OF_SkinPartHidden, 0u) << "the limb must stay drawn without its skin";
            EXPECT_TRUE(CaughtContains(K.Says));
        } else {
            EXPECT_NE(R.LastError.find(K.Says), std::string::npos) << R.LastError;
            EXPECT_NE(R.LastError.find("negative bone number"), std::string::npos) << R.LastError;
        }
    }
}

}  // namespace
