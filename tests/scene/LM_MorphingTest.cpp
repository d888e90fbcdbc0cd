// Morph controllers: stored blocks checked for their exact size, weights applied to the base and
// to a bound output mesh, pivots of targets that name fewer than the base, the relative-to-target-5
// rule, and a target whose vertices were shuffled matched back into the base's order.
#include "scene/LM_Morphing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>

#include "core/gl/LM_Shaders.h"
#include "scene/LME_Export_LMC2.h"
#include "scene/LM_ContentFormat.h"
#include "scene/LM_Import_LMC2.h"
#include "scene/LM_Scenes.h"
#include "scene/LM_Mesh.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

// Checks morph controllers on small generated grids whose expected shifts can be worked out by
// hand. Targets reach a controller either as a serialised block in MorphData, which
// CreateMorphController parses, or as whole meshes passed to SetMesh and then AddMorphTarget. A
// test then sets each target's Amount and calls ApplyMorph, which writes into the base mesh's own
// position stream, so tests compare against a saved copy or known coordinates. Env is registered
// during static initialisation, before the tests run, and googletest owns and deletes it.
const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A flat N x N grid in the x-z plane, spacing 10, texture coordinates (x, z) / (N - 1) through a
// map of their own. Perm (when given) stores compact vertex c's position at entry Perm[c].
std::unique_ptr<TMesh> Grid(int32_t N, TA3f Offset = {}, const std::vector<int32_t>& Perm = {}) {
    // N must be at least 2, because the texture coordinates divide by N - 1.
    auto M = std::make_unique<TMesh>();
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->ObjFlag |= OF_NoGLGeometry;
    const int32_t V = N * N;
    std::vector<TA3f> Pos(static_cast<size_t>(V));
    std::vector<TA2f> Tex(static_cast<size_t>(V));
    std::vector<int32_t> Map0(static_cast<size_t>(V)), TexMap(static_cast<size_t>(V));
    for (int32_t C = 0; C < V; ++C) {
        const int32_t X = C % N, Z = C / N;
        // With Perm {8, 7, ..., 0}, compact vertex 0 goes to position entry 8 and Map0[0] is 8.
        // The texture map stays the identity, so compact vertices keep their meaning while only
        // the position storage is shuffled.
        const int32_t At = Perm.empty() ? C : Perm[size_t(C)];
        // The height 0.5 * X * Z makes the surface bend: for N = 3 the far corner lies at 2, while
        // the edges along X = 0 and Z = 0 stay at 0.
        Pos[size_t(At)] = {10.0f * X + Offset[0], Offset[1] + 0.5f * float(X * Z), 10.0f * Z + Offset[2]};
        Map0[size_t(C)] = At;
        TexMap[size_t(C)] = C;
        Tex[size_t(C)] = {float(X) / float(N - 1), float(Z) / float(N - 1)};
    }
    M->VrtMap.Assign({{VM_PositionMap, Map0}, {VD_TexMapping, TexMap}});
    // VrtMaps and VrtDats hold the last index, not the count: two maps and two streams give 1
    // each.
    M->VrtMaps = 1;
    // Positions have to be stream 0, because Pos() and Block() read VrtDat[0] directly.
    M->VrtDat.Assign({MakeStream<TA3f>(VD_FormF3 | VD_Positions, 0, VM_PositionMap, Pos),
                      MakeStream<TA2f>(VD_FormF2 | VD_TexMapping, 1, VD_TexMapping, Tex)});
    M->VrtDats = 1;
    M->CmpVrts = V;
    std::vector<TA3i> F;
    for (int32_t Z = 0; Z + 1 < N; ++Z)
        for (int32_t X = 0; X + 1 < N; ++X) {
            const int32_t A = Z * N + X;
            // Indices name compact vertices, not position entries, so a shuffled grid has the same
            // faces. For N = 3 the first quad gives {0, 3, 1} and {1, 3, 4}.
            F.push_back({A, A + N, A + 1});
            F.push_back({A + 1, A + N, A + N + 1});
        }
    M->FcInd.Assign(F);
    // Also a last index: N = 3 has 4 quads and 8 triangles, so Faces is 7. The sub-object ranges
    // below include both ends in the same way.
    M->Faces = int32_t(F.size()) - 1;
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = {0, M->Faces};
    Sub->VRng = {0, V - 1};
    M->SubObj.push_back(Sub);
    M->UpdateBounds();
    return M;
}

// Indexes position entries, which differ from compact vertices when the grid was built with Perm.
// The pointer leads into the mesh itself, so writing through it moves vertices.
TA3f* Pos(TMesh& M) { return M.VrtDat[0].As<TA3f>(); }

// The two leading digits of Name choose the pivot slot, counted from 1, so "01hip" lands in
// BasePivots[0]. The pivot's place is the translation row of the child's local matrix.
void AddPivot(TMesh& M, const char* Name, TA3f At) {
    auto C = std::make_unique<T3DNode>();
    C->Name = StrToCStr(Name);
    C->LclMat[3] = At;
    M.AddChild(std::move(C));
}

// A stored block for V vertices: P pivots (k, 0, 0), base positions, M targets whose vertex deltas
// are (t + 1, 0, 0) and pivot deltas (0, t + 1, 0).
TMorphBlock Block(int32_t P, int32_t V, int32_t M, const TMesh& Base) {
    TMorphBlock B;
    auto U32 = [&](uint32_t X) { B.insert(B.end(), reinterpret_cast<uint8_t*>(&X), reinterpret_cast<uint8_t*>(&X) + 4); };
    auto Vec = [&](TA3f X) { B.insert(B.end(), reinterpret_cast<uint8_t*>(X.data()), reinterpret_cast<uint8_t*>(X.data()) + 12); };
    U32(MorphTag);
    // Placeholder for the size field, which is filled in at the end once the length is known.
    U32(0);
    U32(uint32_t(P));
    for (int32_t K = 0; K < P; ++K) Vec({float(K), 0, 0});
    // Base must hold at least V position entries, since they are read without a check.
    for (int32_t I = 0; I < V; ++I) Vec(Base.VrtDat[0].As<TA3f>()[I]);
    U32(uint32_t(M));
    for (int32_t T = 0; T < M; ++T) {
        for (int32_t K = 0; K < P; ++K) Vec({0, float(T + 1), 0});
        for (int32_t I = 0; I < V; ++I) Vec({float(T + 1), 0, 0});
    }
    // The size leaves out the tag and the size field itself. For 2 pivots, 9 vertices and 3
    // targets the block is 12 + 24 + 108 + 4 + 3 * 132 = 544 bytes, so the field holds 536.
    const uint32_t Size = uint32_t(B.size() - 8);
    std::memcpy(B.data() + 4, &Size, 4);
    return B;
}

TEST(Morphing, StoredBlocksAreTakenOnlyAtTheirExactSize) {
    auto Base = Grid(3);
    const TMorphBlock Good = Block(2, 9, 3, *Base);
    struct TCase {
        const char* What;
        std::function<void(TMorphBlock&)> Spoil;
        bool Taken;
        const char* Message;   // part of the report; null = no report
    };
    auto SetU32 = [](TMorphBlock& B, size_t At, uint32_t V) { std::memcpy(B.data() + At, &V, 4); };
    // The two one-byte cases rewrite the size field to agree with the new length, so only the
    // comparison with the counts can reject them. The target count sits at 12 + 24 + 108 = 144,
    // after the header, pivots and base positions; 0x20000000 targets of 132 bytes need more than
    // 32 bits can express. A foreign tag is declined without a report.
    const TCase Cases[] = {
        {"as written", [](TMorphBlock&) {}, true, nullptr},
        {"one byte short", [&](TMorphBlock& B) { B.pop_back(); SetU32(B, 4, uint32_t(B.size() - 8)); }, false, "need"},
        {"one byte extra", [&](TMorphBlock& B) { B.push_back(0); SetU32(B, 4, uint32_t(B.size() - 8)); }, false, "need"},
        {"size field off", [&](TMorphBlock& B) { SetU32(B, 4, uint32_t(B.size())); }, false, "size field"},
        {"pivot count huge", [&](TMorphBlock& B) { SetU32(B, 8, 0xFFFFFFFF); }, false, "do not fit"},
        {"target count huge", [&](TMorphBlock& B) { SetU32(B, 12 + 24 + 108, 0x20000000); }, false, "need"},
        {"header cut", [](TMorphBlock& B) { B.resize(10); }, false, "fewer than its header"},
        {"another tag", [&](TMorphBlock& B) { SetU32(B, 0, 0x12345678); }, false, nullptr},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        ClearCaught();
        // Each case spoils its own copy, so damage does not carry over to the next one.
        auto B = std::make_shared<TMorphBlock>(Good);
        C.Spoil(*B);
        Base->MorphData = B;
        Base->Name = StrToCStr("body");
        const auto Ctl = CreateMorphController(*Base);
        EXPECT_EQ(Ctl != nullptr, C.Taken);
        if (C.Message) {
            // One report per rejected block, and it has to name the mesh as well as the reason.
            ASSERT_EQ(CaughtEntries().size(), 1u);
            EXPECT_TRUE(CaughtContains("body")) << CaughtEntries()[0];
            EXPECT_TRUE(CaughtContains(C.Message)) << CaughtEntries()[0];
        } else
            EXPECT_TRUE(CaughtEntries().empty());
    }
}

TEST(Morphing, WeightsFromAStoredBlockMoveTheBase) {
    auto Base = Grid(3);
    // Saved before any morph, because ApplyMorph overwrites these positions.
    std::vector<TA3f> Org(Pos(*Base), Pos(*Base) + 9);
    Base->MorphData = std::make_shared<TMorphBlock>(Block(2, 9, 3, *Base));
    const auto Ctl = CreateMorphController(*Base);
    ASSERT_NE(Ctl, nullptr);
    ASSERT_EQ(Ctl->Morphs(), 3);
    EXPECT_EQ(Ctl->Pivots, 2);
    EXPECT_EQ(Ctl->BasePivots[1], (TA3f{1, 0, 0}));
    EXPECT_EQ(Ctl->Morph[2].MPivots[0], (TA3f{0, 3, 0}));
    struct TCase {
        float W0, W1, W2;
        float Dx;   // expected x shift of every vertex
    };
    // The shift is W0 * 1 + W1 * 2 + W2 * 3, so {-1, 0, 1} gives -1 + 3 = 2: negative weights
    // count. The 1e-9 case shows at vertices with x = 0, where a weight dropped as negligible
    // would leave 0.
    for (const TCase& C : {TCase{0, 0, 0, 0}, TCase{1, 0, 0, 1}, TCase{0, 0, 1, 3}, TCase{0.5f, 0.5f, 0, 1.5f},
                           TCase{1e-9f, 0, 0, 1e-9f}, TCase{-1, 0, 1, 2}}) {
        Ctl->Morph[0].Amount = C.W0;
        Ctl->Morph[1].Amount = C.W1;
        Ctl->Morph[2].Amount = C.W2;
        Ctl->ApplyMorph();
        for (int32_t I = 0; I < 9; ++I) {
            // Measured from the saved positions, not the previous case, so weights must replace
            // each other rather than add up.
            EXPECT_FLOAT_EQ(Pos(*Base)[I][0], Org[size_t(I)][0] + C.Dx) << I;
            EXPECT_FLOAT_EQ(Pos(*Base)[I][1], Org[size_t(I)][1]);
        }
    }
}

TEST(Morphing, ABlockWrittenToAContentFileMakesTheSameController) {
    std::vector<uint8_t> Bytes;
    {
        TScene Scene;
        auto Body = Grid(3);
        // Undoes the flag Grid sets, before the mesh is written.
        Body->ObjFlag &= ~uint32_t(OF_NoGLGeometry);
        Body->Name = StrToCStr("body");
        Body->MorphData = std::make_shared<TMorphBlock>(Block(2, 9, 3, *Body));
        const P3DNode N = Scene.AddChild(std::move(Body));
        Scene.AppendContent(std::vector<P3DNode>{N});
        TLMCExporter X;
        X.AssignMemBlock(TMemoryBlock());
        ASSERT_TRUE(X.WriteSector(Scene));
        // Copied out before the exporter and its scene go out of scope, so the second half works
        // from the bytes alone.
        Bytes.assign(X.Memory(), X.Memory() + X.Size());
    }
    TScene Scene;
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size())));
    std::vector<PNode> Nodes;
    ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes)) << R.LastError;
    ASSERT_EQ(Nodes.size(), 1u);
    auto* Body = dynamic_cast<TMesh*>(Nodes[0].get());
    ASSERT_NE(Body, nullptr);
    const auto Ctl = CreateMorphController(*Body);
    ASSERT_NE(Ctl, nullptr);
    EXPECT_EQ(Ctl->Morphs(), 3);
    EXPECT_EQ(Ctl->Pivots, 2);
    Ctl->Morph[1].Amount = 1;
    Ctl->ApplyMorph();
    // Vertex 4 is the grid's centre at x = 10, and target 1 shifts x by 2.
    EXPECT_FLOAT_EQ(Pos(*Body)[4][0], 10 + 2);
}

TEST(Morphing, ShuffledTargetIsMatchedBackIntoTheBaseOrder) {
    // A fixed seed keeps the shuffles the same from run to run.
    std::mt19937 Rng(7);
    for (int32_t N : {2, 3, 6}) {
        SCOPED_TRACE(N);
        auto Base = Grid(N);
        std::vector<int32_t> Perm(static_cast<size_t>(N * N));
        std::iota(Perm.begin(), Perm.end(), 0);
        std::shuffle(Perm.begin(), Perm.end(), Rng);
        auto Target = Grid(N, {1, 2, 3}, Perm);
        TMorphController Ctl;
        Ctl.SetMesh(*Base);
        ASSERT_TRUE(Ctl.AddMorphTarget(*Target));
        for (int32_t I = 0; I < N * N; ++I) {
            const TA3f B = Pos(*Base)[I], T = Pos(*Target)[I];
            EXPECT_EQ(T, (TA3f{B[0] + 1, B[1] + 2, B[2] + 3})) << I;
            EXPECT_EQ(Ctl.Morph[0].VrtDelta[size_t(I)], (TA3f{1, 2, 3})) << I;
        }
        // The target still draws the same triangles: corner positions moved with the map.
        for (int32_t F = 0; F <= Target->Faces; ++F)
            for (int32_t K = 0; K < 3; ++K)
                EXPECT_EQ(Target->CornerPosition(F, K), Base->CornerPosition(F, K));
    }
    // Another vertex count is refused.
    auto Base = Grid(3);
    auto Other = Grid(4);
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    // 16 vertices against 9: the refusal must also leave no half-added target behind.
    EXPECT_FALSE(Ctl.AddMorphTarget(*Other));
    EXPECT_EQ(Ctl.Morphs(), 0);
}

TEST(Morphing, TargetWithoutTheMaterialKeepsItsOrderAndStaysAPermutation) {
    auto Base = Grid(3);
    std::vector<int32_t> Perm{8, 7, 6, 5, 4, 3, 2, 1, 0};
    auto Target = Grid(3, {}, Perm);
    TMaterial Other;
    Target->SubObj[0]->Material = &Other;
    std::vector<TA3f> Before(Pos(*Target), Pos(*Target) + 9);
    // The base's sub-object has no material and the target's has one, so nothing is matched and
    // the reversed order must survive untouched.
    EXPECT_EQ(MatchMorphTarget(*Base, *Target), 0);
    EXPECT_TRUE(std::equal(Before.begin(), Before.end(), Pos(*Target)));
    // Other is declared after Target and so destroyed first; clearing the pointer keeps the mesh
    // from holding a dead material.
    Target->SubObj[0]->Material = nullptr;
}

TEST(Morphing, PivotsOfTargetsThatNameFewerThanTheBaseHaveZeroDeltas) {
    auto Base = Grid(2);
    // The literal is split because a hex escape takes every hex digit that follows, and would
    // swallow the zeros.
    Base->Name = StrToCStr("\xA7" "00");
    AddPivot(*Base, "01hip", {1, 2, 3});
    AddPivot(*Base, "03neck", {0, 9, 0});
    AddPivot(*Base, "xx", {5, 5, 5});   // not a pivot
    auto T = Grid(2, {0, 1, 0});
    T->Name = StrToCStr("\xA7" "01");
    AddPivot(*T, "01hip", {1, 4, 3});
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    ASSERT_TRUE(Ctl.AddMorphTarget(*T));
    Ctl.SortMorphTgts();
    // The highest number sets the count, so 01 and 03 give three slots, with 02 left at the
    // origin.
    ASSERT_EQ(Ctl.Pivots, 3);
    EXPECT_EQ(Ctl.BasePivots[1], (TA3f{}));   // "02" named by no child
    ASSERT_EQ(Ctl.Morph[0].MPivots.size(), 3u);
    EXPECT_EQ(Ctl.Morph[0].MPivots[0], (TA3f{0, 2, 0}));
    EXPECT_EQ(Ctl.Morph[0].MPivots[1], (TA3f{}));
    // The target has no "03" child; its delta is zero rather than {0, -9, 0}, so the neck pivot
    // stays put.
    EXPECT_EQ(Ctl.Morph[0].MPivots[2], (TA3f{}));
    // The point is 1 away from pivot 2 at {0, 9, 0}, but 8 from the unnamed pivot at the origin
    // and nearly 7 from the hip.
    EXPECT_EQ(Ctl.FindPivotMorph({0, 8, 0}), 2);
}

TEST(Morphing, TargetsAreSortedAndSixToNineAreRelativeToFiveWithTenOrMore) {
    auto Base = Grid(2);
    std::vector<std::unique_ptr<TMesh>> Targets;
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    for (int32_t T = 10; T >= 1; --T) {   // added in reverse, sorted by name
        Targets.push_back(Grid(2, {float(T), 0, 0}));
        // Two digits with a leading zero make "10" sort after "09". After sorting, index T holds
        // the grid shifted by T + 1.
        char Name[4] = {'\xA7', char('0' + T / 10), char('0' + T % 10), 0};
        Targets.back()->Name = StrToCStr(Name);
        ASSERT_TRUE(Ctl.AddMorphTarget(*Targets.back()));
    }
    Ctl.SortMorphTgts();
    ASSERT_EQ(Ctl.Morphs(), 10);
    for (int32_t T = 0; T < 10; ++T) {
        // Index 5 is shifted by 6, so index 7 stores 8 - 6 = 2 instead of 8.
        const float Want = (T >= 6 && T <= 9) ? float(T + 1 - 6) : float(T + 1);
        EXPECT_FLOAT_EQ(Ctl.Morph[size_t(T)].VrtDelta[0][0], Want) << T;
    }
    // Weights 1 on target 5 and on target 7 give target 7's shape.
    Ctl.Morph[5].Amount = 1;
    Ctl.Morph[7].Amount = 1;
    Ctl.ApplyMorph();
    // Vertex 1 starts at x = 10; 6 from target 5 and the relative 2 from target 7 add up to the
    // full 8.
    EXPECT_FLOAT_EQ(Pos(*Base)[1][0], 10 + 8);
}

TEST(Morphing, OutputVerticesFollowTheBaseAndFarOnesStay) {
    auto Base = Grid(3);   // spans 0..20 in x and z
    Base->WrlMat[3] = {100, 0, 0};
    auto Out = Grid(2);    // two vertices on the base, two beyond reach
    Out->WrlMat[3] = {100, 0, 0};
    // Positions are placed before SetOutput binds them. Entry 2 lies 80 past the grid's edge and
    // entry 3 about 40 above it, both too far to be bound.
    Pos(*Out)[0] = {5, 1, 5};
    Pos(*Out)[1] = {15, 1, 5};
    Pos(*Out)[2] = {100, 0, 0};
    Pos(*Out)[3] = {5, 40, 5};
    auto Target = Grid(3, {0, 4, 0});
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    ASSERT_TRUE(Ctl.AddMorphTarget(*Target));
    Ctl.SetOutput(*Out);
    // Going from 1 back to 0.25 shows that the output restarts from its bound shape: y must be 1 +
    // 4 * 0.25 = 2, not a further step from 5.
    for (const float W : {0.0f, 1.0f, 0.25f}) {
        Ctl.Morph[0].Amount = W;
        Ctl.ApplyMorph();
        EXPECT_NEAR(Pos(*Out)[0][1], 1 + 4 * W, 1e-4f) << W;
        EXPECT_NEAR(Pos(*Out)[1][1], 1 + 4 * W, 1e-4f) << W;
        EXPECT_NEAR(Pos(*Out)[0][0], 5, 1e-4f);
        EXPECT_EQ(Pos(*Out)[2], (TA3f{100, 0, 0}));
        EXPECT_EQ(Pos(*Out)[3], (TA3f{5, 40, 5}));
    }
}

}  // namespace
