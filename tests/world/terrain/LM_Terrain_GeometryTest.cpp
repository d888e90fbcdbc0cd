// The terrain kd-tree: its cells (every quad in one leaf, the same structure for every master, the
// splits moved to their tiles), and queries on terrain tiles that answer exactly as the scene
// library's general kd-tree does on the same triangles: rays one- and two-sided, sphere contacts in
// both forms, and sweeps in both forms, over a table of seeded height fields.
#include "world/terrain/LM_Terrain_Geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "scene/support/LM_SceneTestEnv.h"
#include "world/support/LM_TerrainFixtures.h"

namespace {

const auto* const TerrainGeometryEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr uint32_t LeafBit = 0x80000000u;

// Leaves of a tree in cell order: (first face index in PrimListMem, count).
std::vector<std::pair<uint32_t, uint32_t>> Leaves(const TkdTree& T) {
    std::vector<std::pair<uint32_t, uint32_t>> Out;
    for (const TkdCell& C : T.ACell)
        if (C.bits & LeafBit) Out.push_back({C.Item, C.bits & ~LeafBit});
    return Out;
}

TEST(TerrainkdTree, EveryQuadLiesInExactlyOneLeafOfTwoOrThreeQuadsASide) {
    TTerrainkdTree T;
    T.BuildTree();
    std::vector<int32_t> Seen(1800, 0);
    for (const auto& [First, Count] : Leaves(T)) {
        EXPECT_GE(Count, 8u);
        EXPECT_LE(Count, 18u);
        for (uint32_t K = 0; K < Count; K += 2) {
            const int32_t F = T.PrimListMem[First + K];
            EXPECT_EQ(F % 2, 0);
            EXPECT_EQ(T.PrimListMem[First + K + 1], F + 1);   // a quad's two faces together
            ++Seen[size_t(F)];
            ++Seen[size_t(F + 1)];
        }
    }
    EXPECT_EQ(std::count(Seen.begin(), Seen.end(), 1), 1800);
    EXPECT_EQ(T.TotalCells, int32_t(T.ACell.size()));
    EXPECT_EQ(T.PrimListSize, 1800);
    // The root splits x at the patch's middle, its children z, each at (mid - 15) x 20.
    EXPECT_EQ(T.ACell[0].bits & 3u, 0u);
    EXPECT_EQ(T.ACell[0].SpltPt, 0.0f);
    const TkdCell* L = &T.ACell[0] + ((T.ACell[0].bits & 0x7FFFFFFCu) >> 3);
    EXPECT_EQ(L[0].bits & 3u, 2u);
    EXPECT_EQ(L[0].SpltPt, 0.0f);
    const TkdCell* LL = L + ((L[0].bits & 0x7FFFFFFCu) >> 3);
    EXPECT_EQ(LL[0].bits & 3u, 0u);
    EXPECT_EQ(LL[0].SpltPt, (7.0f - 15.0f) * 20.0f);   // [0, 15) splits at 7
}

TEST(TerrainkdTree, MastersShareOneStructureShiftedToTheirTiles) {
    TTerrainManager T;
    T.Initialise();
    const TTerrainkdTree& First = *T.GkdTree[0];
    for (size_t I = 1; I < T.GkdTree.size(); ++I) {
        const TTerrainkdTree& K = *T.GkdTree[I];
        ASSERT_EQ(K.ACell.size(), First.ACell.size());
        EXPECT_EQ(K.PrimListMem, First.PrimListMem);
        const TA3f Shift{float(I % 8) * 600, 0, float(I / 8) * 600};
        for (size_t C = 0; C < K.ACell.size(); ++C) {
            ASSERT_EQ(K.ACell[C].bits, First.ACell[C].bits);
            if (!(K.ACell[C].bits & LeafBit)) {
                ASSERT_EQ(K.ACell[C].SpltPt, First.ACell[C].SpltPt + Shift[K.ACell[C].bits & 3u]) << I << " " << C;
            }
        }
    }
    // An instance copies its master's cells and names it.
    const SharedTerrainkdTree I = T.GkdTree[9]->CreateInstance();
    EXPECT_EQ(I->InstanceOf, T.GkdTree[9]);
    EXPECT_EQ(I->PrimListMem, T.GkdTree[9]->PrimListMem);
    EXPECT_EQ(I->CreateInstance()->InstanceOf, T.GkdTree[9]);   // an instance of an instance: the master
}

// ==================================================================================================
// Agreement with the general kd-tree
// ==================================================================================================

struct TDiffs {
    int32_t Count = 0;
    std::string Text;
    void Add(const std::string& What) {
        if (++Count <= 6) Text += What + "\n";
    }
};

struct TContact {
    int32_t Face;
    TA3f Col, Dt;
    bool operator==(const TContact&) const = default;
};
struct TRecorder {
    std::vector<TContact> Got;
    void OnTouch(TSphere&, const TA3f& Col, int32_t Fi) { Got.push_back({Fi, Col, {}}); }
    void OnPush(const TA3f& Col, const TA3f& Dt, int32_t Fi) { Got.push_back({Fi, Col, Dt}); }
    TSPColProc Touch() { return BindProc<&TRecorder::OnTouch>(this); }
    TSPSwpColProc Push() { return BindProc<&TRecorder::OnPush>(this); }
};

float Uni(std::mt19937& R, float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(R); }

TA3f Unit(TA3f V) {
    const float L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    return {V[0] / L, V[1] / L, V[2] / L};
}

// A point of the tile's box (a little beyond it in x and z), at a height between Lo and Hi above
// the box's bottom.
TA3f Around(std::mt19937& R, const TMesh& M, float Lo, float Hi) {
    return {M.LCnt[0] + Uni(R, -1.1f, 1.1f) * M.CBExt[0], M.LCnt[1] - M.CBExt[1] + Uni(R, Lo, Hi),
            M.LCnt[2] + Uni(R, -1.1f, 1.1f) * M.CBExt[2]};
}

class TerrainkdAgreement : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TerrainkdAgreement, RaysMeetTheFacesTheGeneralTreeMeets) {
    TTerrainRig Rig(GetParam());
    std::mt19937 R(GetParam() * 31 + 1);
    TDiffs Diffs;
    int32_t Hits = 0, Rays = 0;
    for (int32_t Tile = 0; Tile < TrnMeshTiles; Tile += 9) {
        TTerrainMesh& M = *Rig.Tiles[size_t(Tile)];
        // the tile's queries go through its terrain tree
        auto* Tree = dynamic_cast<TTerrainkdTree*>(M.FkdTree.get());
        ASSERT_TRUE(Tree);
        ASSERT_EQ(M.RayIntProcC.Obj, static_cast<void*>(static_cast<TkdTree*>(Tree)));
        const auto Plain = PlainCopyOfTile(M);
        const float H = 2 * M.CBExt[1];
        for (int32_t I = 0; I < 400; ++I, ++Rays) {
            TRayCastData A, B;
            A.RO = Around(R, M, -20, H + 300);
            // aimed at the ground, grazing along it, straight down, or anywhere
            TA3f To = Around(R, M, 0, H);
            switch (I % 4) {
            case 0: A.RD = Unit({To[0] - A.RO[0], To[1] - A.RO[1], To[2] - A.RO[2]}); break;
            case 1: A.RD = Unit({Uni(R, -1, 1), Uni(R, -0.05f, 0.05f), Uni(R, -1, 1)}); break;
            case 2: A.RD = {0, -1, 0}; break;
            default: A.RD = Unit({Uni(R, -1, 1), Uni(R, -1, 1), Uni(R, -1, 1)}); break;
            }
            A.RI1 = I % 7 == 0 ? Uni(R, 1, 200) : 5000.0f;
            B = A;
            const bool TwoSided = I % 3 == 0;
            const int32_t HA = TwoSided ? M.RayIntProc2S(&A) : M.RayIntProcC(&A);
            const int32_t HB = TwoSided ? Plain->RayIntProc2S(&B) : Plain->RayIntProcC(&B);
            Hits += HA >= 0;
            if (HA != HB || A.RI1 != B.RI1)
                Diffs.Add("tile " + std::to_string(Tile) + " ray " + std::to_string(I) + ": terrain " +
                          std::to_string(HA) + " at " + std::to_string(A.RI1) + ", general " + std::to_string(HB) +
                          " at " + std::to_string(B.RI1));
        }
    }
    EXPECT_EQ(Diffs.Count, 0) << Diffs.Text;
    EXPECT_GT(Hits, Rays / 4);   // the rays do reach the ground
}

TEST_P(TerrainkdAgreement, SpheresAndSweepsReportWhatTheGeneralTreeReports) {
    TTerrainRig Rig(GetParam());
    std::mt19937 R(GetParam() * 17 + 5);
    TDiffs Diffs;
    int32_t Touching = 0, Stopped = 0, Cases = 0;
    for (int32_t Tile = 4; Tile < TrnMeshTiles; Tile += 11) {
        TTerrainMesh& M = *Rig.Tiles[size_t(Tile)];
        const auto Plain = PlainCopyOfTile(M);
        const float H = 2 * M.CBExt[1];
        for (int32_t I = 0; I < 150; ++I, ++Cases) {
            const std::string Name = "tile " + std::to_string(Tile) + " case " + std::to_string(I);
            TSphere S{Around(R, M, -10, H + 40), Uni(R, 2, 60)};
            TRecorder TA, TB;
            TSphere SA = S, SB = S;
            const bool CA = M.SphereIntProc(SA, TA.Touch()), CB = Plain->SphereIntProc(SB, TB.Touch());
            Touching += CA;
            if (CA != CB || TA.Got != TB.Got) Diffs.Add(Name + ": sphere contacts differ");
            TRecorder PA, PB;
            SA = SB = S;
            if (M.SphereColProc(SA, PA.Push()) != Plain->SphereColProc(SB, PB.Push()) || PA.Got != PB.Got)
                Diffs.Add(Name + ": sphere push-outs differ");

            TSphereSweepData WA;
            WA.SO = Around(R, M, H + 5, H + 120);
            WA.Rds = Uni(R, 2, 40);
            const TA3f To = Around(R, M, 0, H);
            WA.RD = I % 5 == 0 ? Unit({Uni(R, -1, 1), Uni(R, -0.1f, 0.1f), Uni(R, -1, 1)})
                               : Unit({To[0] - WA.SO[0], To[1] - WA.SO[1], To[2] - WA.SO[2]});
            WA.RI1 = Uni(R, 10, 400);
            TSphereSweepData WB = WA, KA = WA, KB = WA;
            const int32_t RA = M.SphereSweepProc(&WA), RB = Plain->SphereSweepProc(&WB);
            Stopped += RA;
            if (RA != RB || WA.RI1 != WB.RI1)
                Diffs.Add(Name + ": sweep " + std::to_string(RA) + " " + std::to_string(WA.RI1) + " vs " +
                          std::to_string(RB) + " " + std::to_string(WB.RI1));
            TRecorder QA, QB;
            const int32_t XA = M.SphereSweepColProc(&KA, QA.Push()), XB = Plain->SphereSweepColProc(&KB, QB.Push());
            if (XA != XB || KA.RI1 != KB.RI1 || QA.Got != QB.Got) Diffs.Add(Name + ": sweep contacts differ");
        }
    }
    EXPECT_EQ(Diffs.Count, 0) << Diffs.Text;
    EXPECT_GT(Touching, Cases / 10);
    EXPECT_GT(Stopped, Cases / 5);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TerrainkdAgreement, ::testing::Values(1u, 2u, 77u, 4096u, 123457u));

}  // namespace
