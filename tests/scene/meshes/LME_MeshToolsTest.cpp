// Mesh tools: merging and compacting vertex values (tolerances, dependent streams, skin weights),
// the reference rings and their refusals, compact vertices split by smoothing groups and by mirrored
// (u, v), the vertex-cache order (faces kept, strips followed, misses lowered), independent
// instances, and refusing bad indices without touching the mesh.
#include "scene/meshes/LME_MeshTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/base/LM_MessageSink.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const ToolsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// ==================================================================================================
// Building meshes in corner form, as the content reader hands them to the tools
// ==================================================================================================

template <class T>
T EntryOf(const TVertexData& S, int32_t I) {
    return S.As<const T>()[I];
}

constexpr uint32_t UVMapID = 16;   // identity of the mapping map: neither the position nor the normal map

struct TCornerRecipe {
    std::vector<TA3f> Pos;            // stream 0
    std::vector<TA3i> Tri;            // per face the position entries of corners 0, 1, 2
    std::vector<TA2f> UV;             // per corner, one entry each; empty = no mapping stream
    std::vector<uint32_t> Smooth;     // per face; empty = no smoothing groups
};

// One part over every face, drawn with Mat (may be null).
std::unique_ptr<TMesh> BuildCornerMesh(const TCornerRecipe& Recipe, const char* Name, TMaterial* Mat = nullptr) {
    auto M = std::make_unique<TMesh>();   // made in corner form
    M->Name = StrToCStr(Name);
    std::vector<int32_t> PosMap;
    for (const TA3i& T : Recipe.Tri) PosMap.insert(PosMap.end(), T.begin(), T.end());
    std::vector<TVertexMapping> Maps{{VM_PositionMap, PosMap}};
    std::vector<TVertexData> Streams{MakeStream(VD_FormF3 | VD_Positions, 0, VM_PositionMap, Recipe.Pos)};
    if (!Recipe.UV.empty()) {
        std::vector<int32_t> UVMap(Recipe.UV.size());
        for (size_t I = 0; I < UVMap.size(); ++I) UVMap[I] = int32_t(I);
        Maps.push_back({UVMapID, UVMap});
        Streams.push_back(MakeStream(VD_FormF2 | VD_TexMapping, 1, UVMapID, Recipe.UV));
    }
    M->VrtMap.Assign(std::move(Maps));
    M->VrtMaps = int32_t(M->VrtMap.size()) - 1;
    M->VrtDat.Assign(std::move(Streams));
    M->VrtDats = int32_t(M->VrtDat.size()) - 1;
    M->Faces = int32_t(Recipe.Tri.size()) - 1;
    if (!Recipe.Smooth.empty()) M->SmoothGrp.Assign(Recipe.Smooth);
    auto Part = std::make_shared<TSubObject>();
    Part->FRng = {0, M->Faces};
    Part->Material = Mat;
    AddMaterialRef(Mat);
    M->SubObj.push_back(Part);
    return M;
}

// The cube from -1 to 1: six sides of two triangles, counter-clockwise seen from outside.
const int32_t CubeSide[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};

TA3f CubeCorner(int32_t I) { return {I & 1 ? 1.f : -1.f, I & 2 ? 1.f : -1.f, I & 4 ? 1.f : -1.f}; }

// SidePositions: each side stores its own four positions (24 entries); else the 8 corners are shared.
TCornerRecipe CubeRecipe(bool SidePositions) {
    TCornerRecipe S;
    if (!SidePositions)
        for (int32_t I = 0; I < 8; ++I) S.Pos.push_back(CubeCorner(I));
    for (int32_t Side = 0; Side < 6; ++Side) {
        int32_t E[4];
        for (int32_t K = 0; K < 4; ++K) {
            if (SidePositions) S.Pos.push_back(CubeCorner(CubeSide[Side][K]));
            E[K] = SidePositions ? Side * 4 + K : CubeSide[Side][K];
        }
        S.Tri.push_back({E[0], E[1], E[2]});
        S.Tri.push_back({E[0], E[2], E[3]});
    }
    return S;
}

TA3f PositionAt(const TMesh& M, int32_t F, int32_t C) {
    const int32_t E = M.CornerPosition(F, C);
    EXPECT_GE(E, 0) << "face " << F << " corner " << C;
    return E < 0 ? TA3f{} : EntryOf<TA3f>(M.VrtDat[0], E);
}

TA2f UVAt(const TMesh& M, int32_t F, int32_t C) {
    const TVertexData& S = M.VrtDat[size_t(M.FindVertexData(VD_TexMapping))];
    return EntryOf<TA2f>(S, M.VrtMap[size_t(S.VMap)].SrcInd[size_t(M.CornerVertex(F, C))]);
}

using TTriple = std::array<TA3f, 3>;
std::vector<TTriple> FaceTriples(const TMesh& M) {
    std::vector<TTriple> T;
    for (int32_t F = 0; F <= M.Faces; ++F) T.push_back({PositionAt(M, F, 0), PositionAt(M, F, 1), PositionAt(M, F, 2)});
    return T;
}

bool Reported(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    return std::count_if(Caught.begin(), Caught.end(), [&](const TCaught& C) {
               return C.Kind == Kind && C.Caption == Caption && C.Text == Text;
           }) == 1;
}

class MeshToolsTest : public ::testing::Test {
protected:
    void SetUp() override { Caught.clear(); }

    TMaterial Plain;   // outlives the meshes of a test (declared first, destroyed last)
    TMaterial Mapped;  // needs texture coordinates and tangents
};

// ==================================================================================================
// Merging and compacting vertex values
// ==================================================================================================

// A colour per position, made from its coordinates, so a dependent stream's renumbering can be
// checked against the positions it follows.
TA4b ColourFor(const TA3f& P) { return {uint8_t(P[0] + 2), uint8_t(P[1] + 2), uint8_t(P[2] + 2), 255}; }

TEST_F(MeshToolsTest, OptimiseMergesTheCubesSidePositionsOrOnlyDropsUnusedOnes) {
    struct TCase {
        const char* Name;
        bool Merge;
        int32_t Want;
    };
    for (const TCase& C : {TCase{"Merge", true, 8}, TCase{"NoMerge", false, 24}}) {
        SCOPED_TRACE(C.Name);
        TCornerRecipe Recipe = CubeRecipe(true);
        // Three entries no corner uses, among the used ones.
        for (const size_t At : {0u, 11u, 26u}) {
            Recipe.Pos.insert(Recipe.Pos.begin() + std::ptrdiff_t(At), TA3f{9, 9, 9});
            for (TA3i& T : Recipe.Tri)
                for (int32_t& E : T)
                    if (E >= int32_t(At)) ++E;
        }
        auto M = BuildCornerMesh(Recipe, "Cube");
        std::vector<TA4b> Colours;
        for (const TA3f& P : Recipe.Pos) Colours.push_back(ColourFor(P));
        M->VrtDat.Items().push_back(
            MakeStream(VD_FormB4 | VD_Colours, 0, uint32_t(VM_Dependent) | VM_PositionMap, Colours));
        M->VrtDats = 1;
        const std::vector<TTriple> Before = FaceTriples(*M);
        const TSharedArray<TVertexData> OldStreams = M->VrtDat;   // what an instance would still hold
        const std::shared_ptr<std::byte[]> OldPositions = M->VrtDat[0].Data;

        OptimiseMeshVertices(*M, C.Merge);

        EXPECT_TRUE(Caught.empty());
        ASSERT_EQ(M->VrtDat[0].Entries, C.Want);
        EXPECT_EQ(M->VrtDat[1].Entries, C.Want);
        EXPECT_EQ(FaceTriples(*M), Before);   // every corner still at its place
        std::set<std::array<float, 3>> Distinct;
        for (int32_t E = 0; E < C.Want; ++E) Distinct.insert(EntryOf<TA3f>(M->VrtDat[0], E));
        EXPECT_EQ(Distinct.size(), 8u) << "a corner's value was lost";
        EXPECT_EQ(Distinct.count({9, 9, 9}), 0u) << "an unused entry was kept";
        for (int32_t F = 0; F <= M->Faces; ++F)
            for (int32_t K = 0; K < 3; ++K) {
                const TA4b Col = EntryOf<TA4b>(M->VrtDat[1], M->CornerPosition(F, K));
                EXPECT_EQ(Col, ColourFor(PositionAt(*M, F, K))) << "face " << F << " corner " << K;
            }
        // Each position's run lists exactly the corners that use it.
        ASSERT_EQ(M->VFRef.size(), size_t(C.Want) + 1);
        ASSERT_EQ(M->FGrp.size(), 36u);
        for (int32_t E = 0; E < C.Want; ++E)
            for (int32_t R = M->VFRef[size_t(E)]; R < M->VFRef[size_t(E) + 1]; ++R)
                EXPECT_EQ(M->CornerPosition(M->FGrp[size_t(R)][0], M->FGrp[size_t(R)][1]), E);
        // The old blocks are left as they were for whoever still holds them.
        EXPECT_EQ(OldStreams[0].Entries, 27);
        EXPECT_EQ(OldStreams[0].Data, OldPositions);
        EXPECT_EQ(EntryOf<TA3f>(OldStreams[0], 0), (TA3f{9, 9, 9}));
    }
}

// Three values: 0 and 1 are Delta apart; 2 lies between them in x but far away in the other
// components, so the search for 0's equals must look past an unequal value inside its window.
// Merged: one of 0 and 1 stops heading a ring and is remapped to the other.
TEST_F(MeshToolsTest, MergeJoinsValuesWithinTheToleranceOfTheirForm) {
    struct TCase {
        const char* Name;
        uint32_t Form;
        TA3f Delta;
        bool Merged;
    };
    const TCase Cases[] = {
        {"UV 0.00001 apart", VD_FormF2, {0.00001f, 0, 0}, true},
        {"UV 0.0001 apart", VD_FormF2, {0.0001f, 0, 0}, false},
        {"UV 0.00001 apart in v", VD_FormF2, {0, 0.00001f, 0}, true},
        {"Positions 0.005 apart", VD_FormF3, {0.005f, 0, 0}, true},
        {"Positions 0.02 apart", VD_FormF3, {0.02f, 0, 0}, false},
        {"Positions 0.005 apart in z", VD_FormF3, {0, 0, 0.005f}, true},
        {"Positions 0.009 apart in x, inside the search window", VD_FormF3, {0.009f, 0, 0}, true},
        {"Colours are never merged", VD_FormB4, {0, 0, 0}, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto M = BuildCornerMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {}, {}}, "Tri");
        TVertexData S;
        if (C.Form == VD_FormF2)
            S = MakeStream(VD_FormF2 | VD_TexMapping, 0, 1,
                           std::vector<TA2f>{
                               {0.5f, 0.25f}, {0.5f + C.Delta[0], 0.25f + C.Delta[1]}, {0.5f + 0.6f * C.Delta[0], 3}});
        else if (C.Form == VD_FormF3)
            S = MakeStream(VD_FormF3 | VD_Positions, 0, 1,
                           std::vector<TA3f>{{0.5f, 0.25f, 1},
                                             {0.5f + C.Delta[0], 0.25f + C.Delta[1], 1 + C.Delta[2]},
                                             {0.5f + 0.6f * C.Delta[0], 3, 3}});
        else
            S = MakeStream(VD_FormB4 | VD_Colours, 0, 1, std::vector<TA4b>{{7, 7, 7, 7}, {7, 7, 7, 7}, {1, 2, 3, 4}});
        std::vector<TTriRef> Refs;
        ASSERT_TRUE(BuildMappingTriRef(*M, M->VrtMap[0], 3, Refs));
        std::vector<int32_t> Remap(3, -1);
        MergeEqualValues(S, Refs, &Remap);
        const bool Joined = !Refs[0].Used || !Refs[1].Used;
        EXPECT_EQ(Joined, C.Merged);
        EXPECT_TRUE(Refs[2].Used);
        if (C.Merged) {
            EXPECT_TRUE(Remap[0] == 1 || Remap[1] == 0) << Remap[0] << " " << Remap[1];
        }
        EXPECT_EQ(Remap[2], -1);
        // A joined ring runs through the corners of both values.
        const int32_t Head = Refs[0].Used ? 0 : 1;
        int32_t Len = 0;
        for (int32_t E = Refs[size_t(Head)].Link - 1;; E = Refs[size_t(E)].Link - 1) {
            ++Len;
            if (E == Head || Len > 5) break;
        }
        EXPECT_EQ(Len, C.Merged ? 2 : 1);
    }
}

TEST_F(MeshToolsTest, SkinWeightsOfAMergedVertexJoinUpToFourBones) {
    struct TCase {
        const char* Name;
        TSkinWgt Into, From, Want;
    };
    const float T = 1.0f / 3, Q = 0.25f;
    const TCase Cases[] = {
        {"IntoFourBonesKeepsItsOwnWeights",
         {{1, 2, 3, 4}, {0.4f, 0.3f, 0.2f, 0.1f}},
         {{5, 6, 0, 0}, {0.5f, 0.5f, 0, 0}},
         {{1, 2, 3, 4}, {0.4f, 0.3f, 0.2f, 0.1f}}},
        {"TwoBonesIntoOneGiveThreeThirds",
         {{1, 0, 0, 0}, {1, 0, 0, 0}},
         {{2, 3, 0, 0}, {0.6f, 0.4f, 0, 0}},
         {{1, 2, 3, 0}, {T, T, T, 0}}},
        {"ABoneBothHaveIsNotRepeated",
         {{1, 2, 0, 0}, {0.9f, 0.1f, 0, 0}},
         {{2, 3, 0, 0}, {0.5f, 0.5f, 0, 0}},
         {{1, 2, 3, 0}, {T, T, T, 0}}},
        {"StopsAtFourBones",
         {{1, 2, 3, 0}, {0.5f, 0.3f, 0.2f, 0}},
         {{4, 5, 0, 0}, {0.5f, 0.5f, 0, 0}},
         {{1, 2, 3, 4}, {Q, Q, Q, Q}}},
        {"ABoneOfZeroEndsTheList",
         {{1, 0, 7, 0}, {1, 0, 0.5f, 0}},
         {{0, 4, 0, 0}, {1, 1, 0, 0}},
         {{1, 0, 7, 0}, {1, 0, 0.5f, 0}}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TVertexData S =
            MakeStream(VD_FormA4 | VD_SkinWeights, 0, VM_Dependent | 1, std::vector<TSkinWgt>{C.Into, C.From});
        const std::shared_ptr<std::byte[]> Old = S.Data;
        ASSERT_TRUE(MergeSkinWeights(S, std::vector<int32_t>{-1, 0}));
        const TSkinWgt Got = EntryOf<TSkinWgt>(S, 0);
        EXPECT_EQ(Got.mi, C.Want.mi);
        for (int K = 0; K < 4; ++K) EXPECT_NEAR(Got.mw[size_t(K)], C.Want.mw[size_t(K)], 1e-6f) << "slot " << K;
        EXPECT_EQ(EntryOf<TSkinWgt>(S, 1).mi, C.From.mi);
        EXPECT_EQ(reinterpret_cast<const TSkinWgt*>(Old.get())[0].mi, C.Into.mi) << "the old block was written";
    }
}

// A quad stored as two triangles with their own corners: 6 positions, two pairs at the same place.
TEST_F(MeshToolsTest, OptimiseSkinMeshCombinesTheBonesOfMergedPositions) {
    TCornerRecipe Recipe;
    Recipe.Pos = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Recipe.Tri = {{0, 1, 2}, {3, 4, 5}};
    auto M = BuildCornerMesh(Recipe, "Quad");
    std::vector<TSkinWgt> Skin;
    for (int32_t I = 0; I < 6; ++I) Skin.push_back({{I + 1, 0, 0, 0}, {1, 0, 0, 0}});
    M->VrtDat.Items().push_back(MakeStream(VD_FormA4 | VD_SkinWeights, 0, VM_Dependent | 1, Skin));
    M->VrtDats = 1;

    OptimiseSkinMeshVertices(*M, true);

    ASSERT_EQ(M->VrtDat[0].Entries, 4);
    ASSERT_EQ(M->VrtDat[1].Entries, 4);
    // Bones by position: the two shared places carry both triangles' bones at one half each.
    const std::map<std::array<float, 3>, std::set<int32_t>> Want = {
        {{0, 0, 0}, {1, 4}}, {{1, 0, 0}, {2}}, {{1, 1, 0}, {3, 5}}, {{0, 1, 0}, {6}}};
    for (int32_t E = 0; E < 4; ++E) {
        const TSkinWgt W = EntryOf<TSkinWgt>(M->VrtDat[1], E);
        const auto It = Want.find(EntryOf<TA3f>(M->VrtDat[0], E));
        ASSERT_NE(It, Want.end());
        std::set<int32_t> Bones;
        for (int K = 0; K < 4 && W.mi[size_t(K)] > 0; ++K) {
            Bones.insert(W.mi[size_t(K)]);
            EXPECT_FLOAT_EQ(W.mw[size_t(K)], 1.0f / float(It->second.size())) << "entry " << E;
        }
        EXPECT_EQ(Bones, It->second) << "entry " << E;
    }
}

// Positions and texture coordinates numbered by one map, as a skin's are: an entry joins another only
// where both streams agree, so the map's streams and the weights keep one entry per vertex left, and
// every corner keeps its place and its coordinates. (Merged stream by stream, the coordinates were
// numbered apart from the positions and the weights followed them: fewer weights than positions.)
TEST_F(MeshToolsTest, OptimiseSkinMeshMergesOnlyWhereEveryStreamOfTheMapAgrees) {
    TCornerRecipe Recipe;
    Recipe.Pos = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Recipe.Tri = {{0, 1, 2}, {3, 4, 5}};
    auto M = BuildCornerMesh(Recipe, "Quad");
    // Entry 3 lies at entry 0 with its coordinates; entry 4 lies at entry 2 with others (a seam).
    const std::vector<TA2f> UV = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {0.5f, 0.5f}, {0, 1}};
    M->VrtDat.Items().push_back(MakeStream(VD_FormF2 | VD_TexMapping, 0, VM_PositionMap, UV));
    std::vector<TSkinWgt> Skin;
    for (int32_t I = 0; I < 6; ++I) Skin.push_back({{I + 1, 0, 0, 0}, {1, 0, 0, 0}});
    M->VrtDat.Items().push_back(MakeStream(VD_FormA4 | VD_SkinWeights, 0, VM_Dependent | 1, Skin));
    M->VrtDats = 2;

    OptimiseSkinMeshVertices(*M, true);

    ASSERT_EQ(M->VrtDat[0].Entries, 5);
    EXPECT_EQ(M->VrtDat[1].Entries, 5);
    EXPECT_EQ(M->VrtDat[2].Entries, 5);
    const std::vector<int32_t>& Corner = M->VrtMap[0].SrcInd;
    for (size_t C = 0; C < 6; ++C) {
        const int32_t E = Corner[C];
        ASSERT_TRUE(E >= 0 && E < 5) << "corner " << C;
        EXPECT_EQ(EntryOf<TA3f>(M->VrtDat[0], E), Recipe.Pos[size_t(Recipe.Tri[C / 3][C % 3])]) << "corner " << C;
        EXPECT_EQ(EntryOf<TA2f>(M->VrtDat[1], E), UV[size_t(Recipe.Tri[C / 3][C % 3])]) << "corner " << C;
    }
    // The joined corner carries both bones; the seam's two entries keep one each.
    std::set<int32_t> Joined;
    const TSkinWgt W = EntryOf<TSkinWgt>(M->VrtDat[2], Corner[0]);
    for (int K = 0; K < 4 && W.mi[size_t(K)] > 0; ++K) Joined.insert(W.mi[size_t(K)]);
    EXPECT_EQ(Joined, (std::set<int32_t>{1, 4}));
    EXPECT_EQ(EntryOf<TSkinWgt>(M->VrtDat[2], Corner[4]).mi[1], 0);
}

// ==================================================================================================
// Reference rings
// ==================================================================================================

// Position 0 is used by face 0 corner 0, face 1 corner 2 and face 2 corner 1, in that order.
TEST_F(MeshToolsTest, ARunListsThePositionsCornersNewestFirstAndItsFirstCornerLast) {
    TCornerRecipe Recipe;
    Recipe.Pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
    Recipe.Tri = {{0, 1, 2}, {1, 3, 0}, {4, 0, 3}};
    auto M = BuildCornerMesh(Recipe, "Fan");
    RebuildFaceGroups(*M);
    ASSERT_EQ(M->VFRef.size(), 6u);
    const std::vector<TA2i> Run(M->FGrp.begin() + M->VFRef[0], M->FGrp.begin() + M->VFRef[1]);
    EXPECT_EQ(Run, (std::vector<TA2i>{{2, 1}, {1, 2}, {0, 0}}));
    EXPECT_EQ(M->VFRef[5] - M->VFRef[4], 1);   // position 4: face 2 corner 0 alone
}

TEST_F(MeshToolsTest, RingsOfTheWrongMapFormOrPastTheValuesAreRefusedAndLeaveTheTable) {
    struct TCase {
        const char* Name;
        bool CornerForm;
        bool PerCompact;   // BuildMappingTriRefI rather than BuildMappingTriRef
        int32_t Count;
        const char* Text;
    };
    const TCase Cases[] = {
        {"PerCornerOnCompactMaps", false, false, 3, "MESHFMT:INTERNAL:BuildMappingTriRef:Tri"},
        {"PerCompactOnCornerMaps", true, true, 3, "MESHFMT:GENERIC:BuildMappingTriRefI:Tri"},
        {"ValuePastTheCount", true, false, 2, "MESHFMT:RANGE:BuildMappingTriRef:Tri"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Caught.clear();
        auto M = BuildCornerMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {}, {}}, "Tri");
        if (!C.CornerForm) {
            M->ObjFlag &= ~OF_CornerMaps;
            M->FcInd.Assign({{0, 1, 2}});
            M->CmpVrts = 3;
        }
        std::vector<TTriRef> Refs(2, TTriRef{5, 6, 1, true});
        const bool Built = C.PerCompact ? BuildMappingTriRefI(*M, M->VrtMap[0], C.Count, Refs)
                                        : BuildMappingTriRef(*M, M->VrtMap[0], C.Count, Refs);
        EXPECT_FALSE(Built);
        EXPECT_TRUE(Reported(2, "", C.Text));
        EXPECT_EQ(Caught.size(), 1u);
        ASSERT_EQ(Refs.size(), 2u);
        for (const TTriRef& R : Refs) EXPECT_TRUE(R.Link == 5 && R.Face == 6 && R.Corner == 1 && R.Used);
    }
}

// ==================================================================================================
// Compact vertices
// ==================================================================================================

TEST_F(MeshToolsTest, CubeCornersShareVerticesOnlyWithinASmoothingGroup) {
    struct TCase {
        const char* Name;
        std::vector<uint32_t> SideGroup;   // per side; empty = no smoothing groups
        int32_t Want;
    };
    const TCase Cases[] = {
        {"OwnGroupPerSide", {1, 2, 4, 8, 16, 32}, 24},
        {"OneGroup", {1, 1, 1, 1, 1, 1}, 8},
        {"GroupsLinkedThroughANeighbour", {1, 1, 3, 3, 2, 2}, 8},
        {"NoSmoothingBits", {0, 0, 0, 0, 0, 0}, 36},
        {"NoSmoothingGroups", {}, 8},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TCornerRecipe Recipe = CubeRecipe(false);
        for (const uint32_t G : C.SideGroup) Recipe.Smooth.insert(Recipe.Smooth.end(), {G, G});
        auto M = BuildCornerMesh(Recipe, "Cube", &Plain);
        const std::vector<TTriple> Before = FaceTriples(*M);

        BuildCompactVertices(*M, false);

        EXPECT_TRUE(Caught.empty());
        EXPECT_FALSE(M->ObjFlag & OF_CornerMaps);
        ASSERT_EQ(M->CmpVrts, C.Want);
        EXPECT_EQ(M->SubObj[0]->VRng, (TA2i{0, C.Want - 1}));
        for (int32_t I = 0; I <= M->VrtMaps; ++I) EXPECT_EQ(M->VrtMap[size_t(I)].SrcInd.size(), size_t(C.Want));
        EXPECT_EQ(FaceTriples(*M), Before);
        // Every corner has a vertex; with a group per side no vertex spans two sides.
        std::map<int32_t, std::set<int32_t>> SidesOf;
        for (int32_t F = 0; F <= M->Faces; ++F)
            for (int32_t K = 0; K < 3; ++K) SidesOf[M->CornerVertex(F, K)].insert(F / 2);
        EXPECT_EQ(SidesOf.size(), size_t(C.Want));
        if (C.Want == 24) {
            for (const auto& [V, Sides] : SidesOf) EXPECT_EQ(Sides.size(), 1u) << "vertex " << V;
        }
        // With smoothing groups the normal runs get a normal map: one entry per run.
        const bool Smoothed = !C.SideGroup.empty();
        EXPECT_EQ(M->NFRef.SameBlock(M->VFRef), !Smoothed);
        if (Smoothed) {
            int32_t NormalMap = -1;
            for (int32_t I = 0; I <= M->VrtMaps; ++I)
                if ((M->VrtMap[size_t(I)].Flags & VM_IdentityMask) == VM_NormalMap) NormalMap = I;
            ASSERT_GE(NormalMap, 0);
            const std::set<int32_t> Runs(M->VrtMap[size_t(NormalMap)].SrcInd.begin(),
                                         M->VrtMap[size_t(NormalMap)].SrcInd.end());
            EXPECT_EQ(Runs.size(), M->NFRef.size() - 1);
            EXPECT_EQ(int32_t(Runs.size()), C.Want);
        }
    }
}

// A fan of three faces around position 0, masks 3, 2 and 1. Position 0's run starts with face 2
// (newest first): face 1 shares no bit with it, but face 0, taken in after it, links the two, so the
// whole fan shares one vertex at the centre. Position 3 (faces 1 and 2, masks 2 and 1) is split.
TEST_F(MeshToolsTest, ASmoothingGroupGrowsByEveryFaceItTakesIn) {
    TCornerRecipe Recipe;
    Recipe.Pos = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}};
    Recipe.Tri = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    Recipe.Smooth = {3, 2, 1};
    auto M = BuildCornerMesh(Recipe, "Fan", &Plain);
    BuildCompactVertices(*M, false);
    EXPECT_EQ(M->CmpVrts, 6);
    EXPECT_EQ(M->CornerVertex(0, 0), M->CornerVertex(1, 0));
    EXPECT_EQ(M->CornerVertex(0, 0), M->CornerVertex(2, 0));
    EXPECT_NE(M->CornerVertex(1, 2), M->CornerVertex(2, 1));
    EXPECT_EQ(M->CornerVertex(0, 2), M->CornerVertex(1, 1));
}

// Sides +x, -x, +y drawn by part 0, the others by part 1: every cube corner touches both parts, so
// it becomes one vertex in each, and each part's faces use only its own vertex range, also after the
// faces are reordered and the vertices renumbered.
TEST_F(MeshToolsTest, PartsGetVerticesOfTheirOwnAndKeepTheirRangesThroughTheReorder) {
    for (const bool Reorder : {false, true}) {
        SCOPED_TRACE(Reorder ? "Reordered" : "InOrder");
        TCornerRecipe Recipe = CubeRecipe(false);
        Recipe.Smooth.assign(12, 1);
        auto M = BuildCornerMesh(Recipe, "Cube", &Plain);
        const std::vector<TTriple> Before = FaceTriples(*M);
        M->SubObj[0]->FRng = {0, 5};
        auto Second = std::make_shared<TSubObject>();
        Second->FRng = {6, 11};
        M->SubObj.push_back(Second);

        BuildCompactVertices(*M, Reorder);

        EXPECT_TRUE(Caught.empty());
        ASSERT_EQ(M->CmpVrts, 16);
        EXPECT_EQ(M->SubObj[0]->VRng, (TA2i{0, 7}));
        EXPECT_EQ(M->SubObj[1]->VRng, (TA2i{8, 15}));
        for (int32_t S = 0; S < 2; ++S)
            for (int32_t F = M->SubObj[size_t(S)]->FRng[0]; F <= M->SubObj[size_t(S)]->FRng[1]; ++F)
                for (int32_t K = 0; K < 3; ++K) {
                    const int32_t V = M->CornerVertex(F, K);
                    EXPECT_TRUE(V >= M->SubObj[size_t(S)]->VRng[0] && V <= M->SubObj[size_t(S)]->VRng[1])
                        << "part " << S << " face " << F;
                }
        // Faces stay in their part's range: the first six are still the sides of part 0.
        std::vector<TTriple> After = FaceTriples(*M), Want = Before;
        for (const size_t At : {size_t(0), size_t(6)}) {
            std::sort(After.begin() + std::ptrdiff_t(At), After.begin() + std::ptrdiff_t(At + 6));
            std::sort(Want.begin() + std::ptrdiff_t(At), Want.begin() + std::ptrdiff_t(At + 6));
        }
        EXPECT_EQ(After, Want);
    }
}

// Two quads stacked in y, the seam at y = 1. The bottom quad maps (x, y) to (u, v) = (x, y); the
// top one either continues that, or mirrors v about the seam, so the seam's (u, v) and the tangent
// direction are the same on both sides but the handedness differs.
TEST_F(MeshToolsTest, MirroredUVIslandsNeverShareVerticesAlongTheSeam) {
    struct TCase {
        const char* Name;
        int Top;   // 0 = continues, 1 = mirrored, 2 = no (u, v) area anywhere
        int32_t Want;
        bool SeamShared;
    };
    const TCase Cases[] = {
        {"Continuous", 0, 6, true},
        {"MirroredAboutTheSeam", 1, 8, false},
        {"NoUVArea", 2, 12, false},
    };
    Mapped.Requires = RQ_TexMapping | RQ_Tangents;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Caught.clear();
        TCornerRecipe Recipe;
        Recipe.Pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}};
        Recipe.Tri = {{0, 1, 3}, {0, 3, 2}, {2, 3, 5}, {2, 5, 4}};
        for (size_t F = 0; F < Recipe.Tri.size(); ++F)
            for (const int32_t E : Recipe.Tri[F]) {
                const TA3f& P = Recipe.Pos[size_t(E)];
                const bool TopQuad = F >= 2;
                TA2f UV{P[0], P[1]};
                if (TopQuad && C.Top == 1) UV[1] = 2 - P[1];
                if (C.Top == 2) UV = {0.5f, 0.5f};
                Recipe.UV.push_back(UV);
            }
        auto M = BuildCornerMesh(Recipe, "Strip", &Mapped);
        OptimiseMeshVertices(*M, true);   // equal (u, v) become one entry, as content arrives
        BuildCompactVertices(*M, false);

        EXPECT_EQ(M->SubObj[0]->VrtxReqs & (RQ_TexMapping | RQ_Tangents), RQ_TexMapping | RQ_Tangents);
        ASSERT_EQ(M->CmpVrts, C.Want);
        // Seam corners: positions (0, 1) and (1, 1), from the bottom faces 0, 1 and the top faces 2, 3.
        std::set<int32_t> Bottom, Top;
        for (int32_t F = 0; F <= M->Faces; ++F)
            for (int32_t K = 0; K < 3; ++K)
                if (PositionAt(*M, F, K)[1] == 1) (F < 2 ? Bottom : Top).insert(M->CornerVertex(F, K));
        std::vector<int32_t> Shared;
        std::set_intersection(Bottom.begin(), Bottom.end(), Top.begin(), Top.end(), std::back_inserter(Shared));
        EXPECT_EQ(Shared.size(), C.SeamShared ? 2u : 0u);
        for (int32_t F = 0; F <= M->Faces; ++F)
            for (int32_t K = 0; K < 3; ++K) {
                const TA3f P = PositionAt(*M, F, K);
                const TA2f Want = C.Top == 2 ? TA2f{0.5f, 0.5f} : TA2f{P[0], F >= 2 && C.Top == 1 ? 2 - P[1] : P[1]};
                EXPECT_EQ(UVAt(*M, F, K), Want) << "face " << F << " corner " << K;
            }
        const bool Degenerate = Reported(3, "Mesh analysis", "Strip: 4 degenerate faces found on mapping channel 0.");
        EXPECT_EQ(Degenerate, C.Top == 2);
        EXPECT_EQ(Caught.size(), C.Top == 2 ? 1u : 0u);
    }
}

TEST_F(MeshToolsTest, TangentSplittingWithoutAMappingStreamReportsAndChangesNothing) {
    auto M = BuildCornerMesh(CubeRecipe(false), "Cube");
    RebuildFaceGroups(*M);
    const TSharedArray<TA2i> OldGrp = M->FGrp;
    TAIDRng Groups{{1, 0}, {0, 36}}, Out;
    EXPECT_EQ(SplitTangents(*M, Groups, Out, 1), -1);
    EXPECT_TRUE(Reported(3, "", "SplitTangents:NoMappingChannel: Cube"));
    EXPECT_TRUE(M->FGrp.SameBlock(OldGrp));
}

// ==================================================================================================
// Vertex-cache order
// ==================================================================================================

// Average cache miss ratio: misses of a 32-entry LRU cache per face, over the faces in order.
double Acmr(const TMesh& M) {
    std::vector<int32_t> Cache;
    int32_t Misses = 0;
    for (int32_t F = 0; F <= M.Faces; ++F)
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t V = M.CornerVertex(F, K);
            const auto It = std::find(Cache.begin(), Cache.end(), V);
            if (It == Cache.end()) {
                ++Misses;
            } else {
                Cache.erase(It);
            }
            Cache.insert(Cache.begin(), V);
            if (Cache.size() > 32) Cache.pop_back();
        }
    return double(Misses) / double(M.Faces + 1);
}

// A W x H grid of quads in the z = 0 plane, its faces in a seeded random order; FaceID holds each
// face's number in that order, so the faces can be followed through a reorder.
std::unique_ptr<TMesh> BuildShuffledGrid(int32_t W, int32_t H, uint32_t Seed) {
    TCornerRecipe Recipe;
    for (int32_t Y = 0; Y <= H; ++Y)
        for (int32_t X = 0; X <= W; ++X) Recipe.Pos.push_back({float(X), float(Y), 0});
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const int32_t A = Y * (W + 1) + X, B = A + 1, C = A + W + 2, D = A + W + 1;
            Recipe.Tri.push_back({A, B, C});
            Recipe.Tri.push_back({A, C, D});
        }
    std::mt19937 Rng(Seed);
    std::shuffle(Recipe.Tri.begin(), Recipe.Tri.end(), Rng);
    auto M = BuildCornerMesh(Recipe, "Grid");
    M->FaceID.resize(Recipe.Tri.size());
    for (size_t F = 0; F < Recipe.Tri.size(); ++F) M->FaceID[F] = uint32_t(F);
    return M;
}

TEST_F(MeshToolsTest, CacheOrderKeepsEveryFaceOnceAndLowersMissesOnAShuffledGrid) {
    for (const uint32_t Seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(Seed);
        auto Shuffled = BuildShuffledGrid(24, 24, Seed);
        auto Ordered = BuildShuffledGrid(24, 24, Seed);
        const std::vector<TTriple> Input = FaceTriples(*Ordered);
        BuildCompactVertices(*Shuffled, false);
        BuildCompactVertices(*Ordered, true);
        EXPECT_TRUE(Caught.empty());

        // Face k is the input face FaceID[k], corners in their order; each input face appears once.
        const std::vector<TTriple> Output = FaceTriples(*Ordered);
        ASSERT_EQ(Output.size(), Input.size());
        std::vector<int32_t> Seen(Input.size(), 0);
        for (size_t K = 0; K < Output.size(); ++K) {
            const uint32_t From = Ordered->FaceID[K];
            ASSERT_LT(From, Input.size());
            ++Seen[From];
            EXPECT_EQ(Output[K], Input[From]) << "face " << K;
        }
        EXPECT_EQ(std::count(Seen.begin(), Seen.end(), 1), std::ptrdiff_t(Input.size()));
        // Corner runs follow the new face numbers.
        for (size_t R = 0; R < Ordered->FGrp.size(); ++R) {
            const TA2i E = Ordered->FGrp[R];
            const TA3f P = PositionAt(*Ordered, E[0], E[1]);
            const auto Run =
                std::upper_bound(Ordered->VFRef.begin(), Ordered->VFRef.end(), int32_t(R)) - Ordered->VFRef.begin() - 1;
            EXPECT_EQ(P, EntryOf<TA3f>(Ordered->VrtDat[0], int32_t(Run))) << "reference " << R;
        }
        // Compact vertices are numbered by first use.
        int32_t Next = 0;
        for (int32_t F = 0; F <= Ordered->Faces; ++F)
            for (int32_t K = 0; K < 3; ++K) {
                const int32_t V = Ordered->CornerVertex(F, K);
                EXPECT_LE(V, Next);
                Next = std::max(Next, V + 1);
            }
        const double Before = Acmr(*Shuffled), After = Acmr(*Ordered);
        EXPECT_LT(After, 0.5 * Before) << "before " << Before << " after " << After;
        EXPECT_LT(After, 0.72);   // about 0.66 with Forsyth's scores; 0.75 without the cache-position bonus
    }
}

// A strip of 20 triangles, each sharing an edge with the next, given in a shuffled order.
TEST_F(MeshToolsTest, CacheOrderWalksAStripAlongTheStrip) {
    TCornerRecipe Recipe;
    for (int32_t I = 0; I < 22; ++I) Recipe.Pos.push_back({float(I / 2), float(I % 2), 0});
    for (int32_t I = 0; I < 20; ++I) Recipe.Tri.push_back(I % 2 ? TA3i{I + 1, I, I + 2} : TA3i{I, I + 1, I + 2});
    std::mt19937 Rng(7);
    std::shuffle(Recipe.Tri.begin(), Recipe.Tri.end(), Rng);
    auto M = BuildCornerMesh(Recipe, "Strip");
    const std::vector<TTriple> Input = FaceTriples(*M);

    BuildCompactVertices(*M, true);

    std::vector<TTriple> Sorted = FaceTriples(*M), Want = Input;
    std::sort(Sorted.begin(), Sorted.end());
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Sorted, Want);
    for (int32_t F = 1; F <= M->Faces; ++F) {
        int32_t Common = 0;
        for (int32_t A = 0; A < 3; ++A)
            for (int32_t B = 0; B < 3; ++B) Common += M->CornerVertex(F - 1, A) == M->CornerVertex(F, B);
        EXPECT_EQ(Common, 2) << "faces " << F - 1 << " and " << F << " do not share an edge";
    }
}

// With OF_SmoothKeyOrder each part's faces end sorted by the low 28 bits of their smoothing word;
// the top four bits are flags and must not decide the order. The words move with their faces, and
// the face numbers in the first quarter of SmoothFace follow them (the rest is left alone).
TEST_F(MeshToolsTest, SmoothKeyOrderSortsFacesByTheLow28BitsOfTheirSmoothingWord) {
    auto M = BuildShuffledGrid(6, 6, 11);
    std::vector<uint32_t> Words;
    for (int32_t F = 0; F <= M->Faces; ++F) Words.push_back(uint32_t(1) << (F % 3) | (F % 2 ? 0x80000000u : 0));
    M->SmoothGrp.Assign(Words);
    M->ObjFlag |= OF_SmoothKeyOrder;
    const size_t Quarter = size_t(M->Faces + 1) / 4;
    std::vector<int32_t> SmoothFace(Quarter + 2, 5);
    for (size_t I = 0; I < Quarter; ++I) SmoothFace[I] = int32_t(Quarter - I);
    M->SmoothFace.Assign(SmoothFace);

    BuildCompactVertices(*M, true);

    for (size_t I = 0; I < Quarter; ++I)
        EXPECT_EQ(M->FaceID[size_t(M->SmoothFace[I])], uint32_t(SmoothFace[I])) << "entry " << I;
    EXPECT_EQ(M->SmoothFace[Quarter], 5);
    EXPECT_EQ(M->SmoothFace[Quarter + 1], 5);

    for (int32_t F = 0; F <= M->Faces; ++F) {
        EXPECT_EQ(M->SmoothGrp[size_t(F)], Words[M->FaceID[size_t(F)]]) << "face " << F;
        if (F > 0) {
            EXPECT_LE(M->SmoothGrp[size_t(F) - 1] & 0x0FFFFFFF, M->SmoothGrp[size_t(F)] & 0x0FFFFFFF) << "face " << F;
        }
    }
}

// ==================================================================================================
// Instances, forms and decompiling
// ==================================================================================================

TEST_F(MeshToolsTest, AUniqueInstanceHasItsOwnBlocksAndLeavesTheGroup) {
    FakeGL::Install();
    GLContextState().GLCaps = TGLCapabilities{};
    ResetClientArrayCache();
    TCornerRecipe Recipe = CubeRecipe(false);
    Recipe.Smooth.assign(12, 1);
    auto Master = BuildCornerMesh(Recipe, "Cube", &Plain);
    BuildCompactVertices(*Master, false);
    ASSERT_TRUE(Master->UpdateBounds());
    auto Root = std::make_unique<T3DNode>();
    auto* M = static_cast<TMesh*>(Root->AddChild(std::move(Master)));
    auto* I = static_cast<TMesh*>(Root->AddChild(M->CreateInstance()));
    M->Compile();
    I->Compile();
    ASSERT_TRUE(I->VrtDat.SameBlock(M->VrtDat));
    const int32_t Refs = Plain.RefCount;

    MakeMeshUnique(*I);

    EXPECT_EQ(I->InstanceOf, I);
    EXPECT_EQ(M->Instances(), -1);
    EXPECT_FALSE(I->NodeFlag & NF_Instanced);
    EXPECT_FALSE(M->NodeFlag & NF_Instanced);
    EXPECT_FALSE(I->ObjFlag & OF_Compiled);
    EXPECT_FALSE(I->VrtDat.SameBlock(M->VrtDat));
    EXPECT_FALSE(I->VrtMap.SameBlock(M->VrtMap));
    EXPECT_FALSE(I->FcInd.SameBlock(M->FcInd));
    EXPECT_FALSE(I->FGrp.SameBlock(M->FGrp));
    EXPECT_FALSE(I->VFRef.SameBlock(M->VFRef));
    EXPECT_FALSE(I->SmoothGrp.SameBlock(M->SmoothGrp));
    EXPECT_TRUE(I->NFRef.SameBlock(I->VFRef) == M->NFRef.SameBlock(M->VFRef));
    EXPECT_NE(I->VrtDat[0].Data, M->VrtDat[0].Data);
    EXPECT_EQ(FaceTriples(*I), FaceTriples(*M));
    EXPECT_EQ(I->CmpVrts, M->CmpVrts);
    EXPECT_EQ(I->RExt, M->RExt);
    ASSERT_EQ(I->SubObj.size(), 1u);
    EXPECT_NE(I->SubObj[0], M->SubObj[0]);
    EXPECT_EQ(I->SubObj[0]->FRng, M->SubObj[0]->FRng);
    EXPECT_EQ(I->SubObj[0]->VRng, M->SubObj[0]->VRng);
    EXPECT_EQ(I->SubObj[0]->Material, &Plain);
    EXPECT_EQ(Plain.RefCount, Refs + 1);

    // Changing the copy leaves the master alone.
    const TA3f Was = EntryOf<TA3f>(M->VrtDat[0], 0);
    I->VrtDat[0].As<TA3f>()[0] = {7, 7, 7};
    I->VrtMap.Items()[0].SrcInd[0] = 5;
    EXPECT_EQ(EntryOf<TA3f>(M->VrtDat[0], 0), Was);
    EXPECT_NE(M->VrtMap[0].SrcInd[0], 5);
}

TEST_F(MeshToolsTest, ExpandingRestoresCornerMapsAndFlippingSwapsTheOuterCorners) {
    Mapped.Requires = RQ_TexMapping;
    TCornerRecipe Recipe = CubeRecipe(false);
    for (int32_t F = 0; F < 12; ++F)
        for (int32_t K = 0; K < 3; ++K) Recipe.UV.push_back({float(F), float(K)});
    auto M = BuildCornerMesh(Recipe, "Cube", &Mapped);
    OptimiseMeshVertices(*M, true);
    BuildCompactVertices(*M, true);
    const std::vector<TTriple> Compact = FaceTriples(*M);
    std::vector<TA2f> CompactUV;
    for (int32_t F = 0; F <= M->Faces; ++F)
        for (int32_t K = 0; K < 3; ++K) CompactUV.push_back(UVAt(*M, F, K));

    ExpandVertexMaps(*M);
    EXPECT_TRUE(M->ObjFlag & OF_CornerMaps);
    EXPECT_FALSE(M->FcInd.Assigned());
    EXPECT_EQ(FaceTriples(*M), Compact);

    FlipMeshFaces(*M);
    for (int32_t F = 0; F <= M->Faces; ++F) {
        EXPECT_EQ(PositionAt(*M, F, 0), Compact[size_t(F)][2]);
        EXPECT_EQ(PositionAt(*M, F, 1), Compact[size_t(F)][1]);
        EXPECT_EQ(PositionAt(*M, F, 2), Compact[size_t(F)][0]);
        EXPECT_EQ(UVAt(*M, F, 0), CompactUV[size_t(F) * 3 + 2]);
        EXPECT_EQ(UVAt(*M, F, 2), CompactUV[size_t(F) * 3]);
    }
    EXPECT_TRUE(Caught.empty());
}

class TStandInTree : public TkdTreeBase {
public:
    int32_t CastRay(PRayCastData) { return 0; }
};

TEST_F(MeshToolsTest, DecompilingDropsCollisionTreeAndNormalsAndGoesBackToBruteForce) {
    TCornerRecipe Recipe = CubeRecipe(false);
    Recipe.Smooth.assign(12, 1);
    auto M = BuildCornerMesh(Recipe, "Cube");
    BuildCompactVertices(*M, false);
    M->GetVertexNormals();   // appends a normal stream and builds the collision faces
    ASSERT_GE(M->FindVertexData(VD_Normals), 0);
    ASSERT_TRUE(M->ColFaces());
    auto Tree = std::make_shared<TStandInTree>();
    M->FkdTree = Tree;
    M->RayIntProcC = BindProc<&TStandInTree::CastRay>(Tree.get());
    M->ObjFlag |= OF_Compiled | OF_Precompiled;
    const int32_t Streams = M->VrtDats;

    DecompileMesh(*M, true, true);

    EXPECT_EQ(M->ColFaces(), nullptr);
    EXPECT_EQ(M->FkdTree, nullptr);
    EXPECT_EQ(M->RayIntProcC, BindProc<&TMesh::RayIntersectsD>(M.get()));
    EXPECT_EQ(M->FindVertexData(VD_Normals), -1);
    EXPECT_EQ(M->VrtDats, Streams - 1);
    EXPECT_FALSE(M->ObjFlag & (OF_Compiled | OF_Precompiled));
}

// ==================================================================================================
// Bad indices
// ==================================================================================================

// A corner naming position 9 of a stream of 8: each operation reports once and keeps every block.
TEST_F(MeshToolsTest, ACornerPastItsStreamIsReportedOnceAndTheMeshKept) {
    struct TCase {
        const char* Name;
        void (*Run)(TMesh&);
        const char* Text;
    };
    const TCase Cases[] = {
        {"Optimise", [](TMesh& M) { OptimiseMeshVertices(M, true); }, "MESHFMT:RANGE:OptimiseMeshVertices:Cube"},
        {"OptimiseSkin", [](TMesh& M) { OptimiseSkinMeshVertices(M, true); },
         "MESHFMT:RANGE:OptimiseSkinMeshVertices:Cube"},
        {"CompactVertices", [](TMesh& M) { BuildCompactVertices(M, true); }, "MESHFMT:RANGE:BuildCompactVertices:Cube"},
        {"Flip", [](TMesh& M) { FlipMeshFaces(M); }, "MESHFMT:RANGE:FlipMeshFaces:Cube"},
        {"FaceGroups", [](TMesh& M) { RebuildFaceGroups(M); }, "MESHFMT:RANGE:BuildMappingTriRef:Cube"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Caught.clear();
        auto M = BuildCornerMesh(CubeRecipe(false), "Cube");
        M->VrtMap.Items()[0].SrcInd[17] = 9;
        const TSharedArray<TVertexMapping> Maps = M->VrtMap;
        const TSharedArray<TVertexData> Streams = M->VrtDat;
        C.Run(*M);
        EXPECT_TRUE(Reported(2, "", C.Text));
        EXPECT_EQ(Caught.size(), 1u);
        EXPECT_TRUE(M->VrtMap.SameBlock(Maps));
        EXPECT_TRUE(M->VrtDat.SameBlock(Streams));
        EXPECT_FALSE(M->FGrp.Assigned());
        EXPECT_FALSE(M->FcInd.Assigned());
        EXPECT_TRUE(M->ObjFlag & OF_CornerMaps);
    }
}

}  // namespace
