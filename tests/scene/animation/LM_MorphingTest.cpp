// Morph controllers: stored blocks checked for their exact size, weights applied to the base and
// to a bound output mesh, pivots of targets that name fewer than the base, the relative-to-target-5
// rule, and a target whose vertices were shuffled matched back into the base's order.
#include "scene/animation/LM_Morphing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>

#include "core/gl/LM_Shaders.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/support/LM_MorphFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

// Registered during static initialisation, so the environment is in place before the tests run;
// googletest owns the object and deletes it.
const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A stored block for V vertices: P pivots (k, 0, 0), base positions, M targets whose vertex deltas
// are (t + 1, 0, 0) and pivot deltas (0, t + 1, 0).
TMorphBlock Block(int32_t P, int32_t V, int32_t M, const TMesh& Base) {
    // Byte layout: tag at 0, size at 4, pivot count at 8, pivots from 12, then the base positions,
    // the target count, and for each target its pivot deltas before its vertex deltas. With 2
    // pivots, 9 vertices and 3 targets the target count sits at 12 + 24 + 108 = 144, each target
    // takes 24 + 108 = 132 bytes, and the block is 148 + 396 = 544 bytes long.
    TMorphBlock B;
    // The lambdas take their argument by value, so the bytes are copied from a local that lives
    // until the insert is done, and temporaries can be passed.
    auto U32 = [&](uint32_t X) { B.insert(B.end(), reinterpret_cast<uint8_t*>(&X), reinterpret_cast<uint8_t*>(&X) + 4); };
    auto Vec = [&](TA3f X) { B.insert(B.end(), reinterpret_cast<uint8_t*>(X.data()), reinterpret_cast<uint8_t*>(X.data()) + 12); };
    U32(MorphTag);
    // Placeholder for the size field, filled in below once the length is known.
    U32(0);
    U32(uint32_t(P));
    for (int32_t K = 0; K < P; ++K) Vec({float(K), 0, 0});
    for (int32_t I = 0; I < V; ++I) Vec(Base.VrtDat[0].As<TA3f>()[I]);
    U32(uint32_t(M));
    for (int32_t T = 0; T < M; ++T) {
        for (int32_t K = 0; K < P; ++K) Vec({0, float(T + 1), 0});
        for (int32_t I = 0; I < V; ++I) Vec({float(T + 1), 0, 0});
    }
    // The field leaves out the tag and itself: a block of 544 bytes stores 536. The output blocks
    // tested further down count their whole length instead.
    const uint32_t Size = uint32_t(B.size() - 8);
    std::memcpy(B.data() + 4, &Size, 4);
    return B;
}

TEST(Morphing, StoredBlocksAreTakenOnlyAtTheirExactSize) {
    auto Base = Grid(3);
    // Good stays unchanged; each case spoils a copy of its own, so no damage carries over to the
    // next case.
    const TMorphBlock Good = Block(2, 9, 3, *Base);
    struct TCase {
        const char* What;
        std::function<void(TMorphBlock&)> Spoil;
        bool Taken;
        const char* Message;   // part of the report; null = no report
    };
    auto SetU32 = [](TMorphBlock& B, size_t At, uint32_t V) { std::memcpy(B.data() + At, &V, 4); };
    // The cases that add or drop a byte also rewrite the size field, so that it agrees with the
    // vector again and only the length worked out from the counts can refuse the block. "size
    // field off" does the reverse: the bytes are whole, but the field says 544 where 536 belongs.
    // The two huge counts would pass 32 bits once multiplied by their entry sizes. A foreign tag
    // is refused without a report, since the data may simply not be a morph block.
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
        // Each case counts its own reports, so entries of the case before must be gone.
        ClearCaught();
        auto B = std::make_shared<TMorphBlock>(Good);
        C.Spoil(*B);
        Base->MorphData = B;
        Base->Name = StrToCStr("body");
        const auto Ctl = CreateMorphController(*Base);
        EXPECT_EQ(Ctl != nullptr, C.Taken);
        // Silence is checked too: a block that is taken and one with another tag must both leave
        // the list empty.
        if (C.Message) {
            ASSERT_EQ(CaughtEntries().size(), 1u);
            EXPECT_TRUE(CaughtContains("body")) << CaughtEntries()[0];
            EXPECT_TRUE(CaughtContains(C.Message)) << CaughtEntries()[0];
        } else
            EXPECT_TRUE(CaughtEntries().empty());
    }
}

TEST(Morphing, WeightsFromAStoredBlockMoveTheBase) {
    auto Base = Grid(3);
    // ApplyMorph writes into the base's own stream, so the starting positions are copied out
    // first.
    std::vector<TA3f> Org(Pos(*Base), Pos(*Base) + 9);
    Base->MorphData = std::make_shared<TMorphBlock>(Block(2, 9, 3, *Base));
    const auto Ctl = CreateMorphController(*Base);
    ASSERT_NE(Ctl, nullptr);
    ASSERT_EQ(Ctl->Morphs(), 3);
    EXPECT_EQ(Ctl->Pivots, 2);
    // Block stores base pivot k as (k, 0, 0) and the pivot deltas of target t as (0, t + 1, 0),
    // which gives (1, 0, 0) here and (0, 3, 0) for target 2 below.
    EXPECT_EQ(Ctl->BasePivots[1], (TA3f{1, 0, 0}));
    EXPECT_EQ(Ctl->Morph[2].MPivots[0], (TA3f{0, 3, 0}));
    struct TCase {
        float W0, W1, W2;
        float Dx;   // expected x shift of every vertex
    };
    // Target t shifts x by t + 1, so the weights -1, 0, 1 give -1 + 3 = 2. The rows run one after
    // another on the same mesh, so each result must come from the original positions and not add
    // to the last one. The weight 1e-9 shows only at vertices with x = 0; at x = 10 a float cannot
    // hold the difference.
    for (const TCase& C : {TCase{0, 0, 0, 0}, TCase{1, 0, 0, 1}, TCase{0, 0, 1, 3}, TCase{0.5f, 0.5f, 0, 1.5f},
                           TCase{1e-9f, 0, 0, 1e-9f}, TCase{-1, 0, 1, 2}}) {
        Ctl->Morph[0].Amount = C.W0;
        Ctl->Morph[1].Amount = C.W1;
        Ctl->Morph[2].Amount = C.W2;
        Ctl->ApplyMorph();
        for (int32_t I = 0; I < 9; ++I) {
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
        Body->ObjFlag &= ~uint32_t(OF_NoGLGeometry);
        Body->Name = StrToCStr("body");
        Body->MorphData = std::make_shared<TMorphBlock>(Block(2, 9, 3, *Body));
        const P3DNode N = Scene.AddChild(std::move(Body));
        Scene.AppendContent(std::vector<P3DNode>{N});
        TLMCExporter X;
        X.AssignMemBlock(TMemoryBlock());
        ASSERT_TRUE(X.WriteSector(Scene));
        // Copied out because the exporter and the source scene end with this block; what is read
        // back can rest on the bytes alone.
        Bytes.assign(X.Memory(), X.Memory() + X.Size());
    }
    TScene Scene;
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size())));
    // Declared after Scene, so the nodes read are destroyed before the scene is.
    std::vector<OwnedNode> Nodes;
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
    // Vertex 4 is the middle of the 3 x 3 grid at x = 10, and target 1 at full weight adds 2.
    EXPECT_FLOAT_EQ(Pos(*Body)[4][0], 10 + 2);
}

TEST(Morphing, ShuffledTargetIsMatchedBackIntoTheBaseOrder) {
    // A fixed seed gives the same shuffles on each run, so a failure can be repeated.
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
    EXPECT_FALSE(Ctl.AddMorphTarget(*Other));
    // A refused target must leave no half-made entry behind.
    EXPECT_EQ(Ctl.Morphs(), 0);
}

TEST(Morphing, TargetWithoutTheMaterialKeepsItsOrderAndStaysAPermutation) {
    auto Base = Grid(3);
    std::vector<int32_t> Perm{8, 7, 6, 5, 4, 3, 2, 1, 0};
    auto Target = Grid(3, {}, Perm);
    TMaterial Other;
    Target->SubObj[0]->Material = &Other;
    std::vector<TA3f> Before(Pos(*Target), Pos(*Target) + 9);
    // Vertices are matched only between parts that share a material. With none in common nothing
    // is matched, and the reversed order stays as it was.
    EXPECT_EQ(MatchMorphTarget(*Base, *Target), 0);
    EXPECT_TRUE(std::equal(Before.begin(), Before.end(), Pos(*Target)));
    // Other was declared after Target and is destroyed first, so the pointer is cleared before the
    // mesh goes.
    Target->SubObj[0]->Material = nullptr;
}

TEST(Morphing, PivotsOfTargetsThatNameFewerThanTheBaseHaveZeroDeltas) {
    auto Base = Grid(2);
    // The literal is split because a hex escape takes in all hex digits that follow; unsplit, the
    // zeros would become part of the character code.
    Base->Name = StrToCStr("\xA7" "00");
    AddPivot(*Base, "01hip", {1, 2, 3});
    // Number 03 without an 02 leaves a gap. The count follows the highest number, so there are
    // three pivots and the middle one stays at the origin.
    AddPivot(*Base, "03neck", {0, 9, 0});
    AddPivot(*Base, "xx", {5, 5, 5});   // not a pivot
    auto T = Grid(2, {0, 1, 0});
    T->Name = StrToCStr("\xA7" "01");
    // The base has this pivot at (1, 2, 3), so the delta expected below is (0, 2, 0).
    AddPivot(*T, "01hip", {1, 4, 3});
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    ASSERT_TRUE(Ctl.AddMorphTarget(*T));
    Ctl.SortMorphTgts();
    ASSERT_EQ(Ctl.Pivots, 3);
    EXPECT_EQ(Ctl.BasePivots[1], (TA3f{}));   // "02" named by no child
    // The list is as long as the base's, though the target names one pivot only; code that walks
    // the base's pivots can index it without a further check.
    ASSERT_EQ(Ctl.Morph[0].MPivots.size(), 3u);
    EXPECT_EQ(Ctl.Morph[0].MPivots[0], (TA3f{0, 2, 0}));
    EXPECT_EQ(Ctl.Morph[0].MPivots[1], (TA3f{}));
    EXPECT_EQ(Ctl.Morph[0].MPivots[2], (TA3f{}));
    // The nearest pivot wins: the point is 1 away from (0, 9, 0), about 6.8 from (1, 2, 3) and 8
    // from the unnamed one at the origin.
    EXPECT_EQ(Ctl.FindPivotMorph({0, 8, 0}), 2);
}

TEST(Morphing, TargetsAreSortedAndSixToNineAreRelativeToFiveWithTenOrMore) {
    auto Base = Grid(2);
    // Declared before the controller, so the meshes outlive it.
    std::vector<std::unique_ptr<TMesh>> Targets;
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    for (int32_t T = 10; T >= 1; --T) {   // added in reverse, sorted by name
        Targets.push_back(Grid(2, {float(T), 0, 0}));
        // Two digits and a closing zero: 7 becomes "07" and 10 becomes "10", so sorting by name
        // gives the order of the numbers.
        char Name[4] = {'\xA7', char('0' + T / 10), char('0' + T % 10), 0};
        Targets.back()->Name = StrToCStr(Name);
        ASSERT_TRUE(Ctl.AddMorphTarget(*Targets.back()));
    }
    Ctl.SortMorphTgts();
    ASSERT_EQ(Ctl.Morphs(), 10);
    for (int32_t T = 0; T < 10; ++T) {
        // Entry T was made with an x offset of T + 1. Entries 6 to 9 have the 6 of entry 5 taken
        // off, leaving 1 to 4; entry 5 itself keeps its full delta.
        const float Want = (T >= 6 && T <= 9) ? float(T + 1 - 6) : float(T + 1);
        EXPECT_FLOAT_EQ(Ctl.Morph[size_t(T)].VrtDelta[0][0], Want) << T;
    }
    // Weights 1 on target 5 and on target 7 give target 7's shape.
    Ctl.Morph[5].Amount = 1;
    Ctl.Morph[7].Amount = 1;
    Ctl.ApplyMorph();
    // Entry 5 adds 6 and entry 7 adds 8 - 6 = 2, so the vertex at x = 10 moves by 8 in all, which
    // is what the seventh entry's mesh alone was built with.
    EXPECT_FLOAT_EQ(Pos(*Base)[1][0], 10 + 8);
}

TEST(Morphing, OutputVerticesFollowTheBaseAndFarOnesStay) {
    auto Base = Grid(3);   // spans 0..20 in x and z
    // The base and the output get the same shift, so their vertices still lie over each other in
    // world space.
    Base->WrlMat[3] = {100, 0, 0};
    auto Out = Grid(2);    // two vertices on the base, two beyond reach
    Out->WrlMat[3] = {100, 0, 0};
    Pos(*Out)[0] = {5, 1, 5};
    Pos(*Out)[1] = {15, 1, 5};
    Pos(*Out)[2] = {100, 0, 0};
    Pos(*Out)[3] = {5, 40, 5};
    auto Target = Grid(3, {0, 4, 0});
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    ASSERT_TRUE(Ctl.AddMorphTarget(*Target));
    // The output is bound after its vertices are placed; the binding depends on where they lie
    // relative to the base.
    Ctl.SetOutput(*Out);
    // The weight falls from 1 to 0.25 so that a sum carried over would show: y must be 1 + 1 = 2,
    // not 5 + 1 = 6.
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

// ==================================================================================================
// Output blocks
// ==================================================================================================

const TMorphOutput* OutputBlock(const TMesh& M) { return dynamic_cast<const TMorphOutput*>(M.ExtData.get()); }

// Copied with memcpy because a byte vector promises no alignment for wider reads. The caller must
// keep At + 4 within the vector.
uint32_t U32At(const std::vector<uint8_t>& B, size_t At) {
    uint32_t V;
    std::memcpy(&V, B.data() + At, 4);
    return V;
}

TA3f VecAt(const std::vector<uint8_t>& B, size_t At) {
    TA3f V;
    std::memcpy(V.data(), B.data() + At, 12);
    return V;
}

// Goes through the current world matrix, so a shift of the mesh's translation counts as well as a
// change of its vertices.
TA3f World(const TMesh& M, int32_t I) {
    TA3f R;
    TransformVec3(R, M.VrtDat[0].As<const TA3f>()[I], M.WrlMat);
    return R;
}

// A base grid at (100, 0, 0) and targets lifting it by 4 and pushing it by 2 in x.
struct TMorphRig {
    // The meshes come before the controller, so they are built first and outlive it on
    // destruction.
    std::unique_ptr<TMesh> Base = Grid(3), Lift = Grid(3, {0, 4, 0}), Push = Grid(3, {2, 0, 0});
    TMorphController Ctl;
    TMorphRig() {
        Base->WrlMat[3] = {100, 0, 0};
        Ctl.SetMesh(*Base);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(Ctl.AddMorphTarget(*Lift));
        EXPECT_TRUE(Ctl.AddMorphTarget(*Push));
    }
};

// An output grid over the base, turned a quarter about y so its own axes differ from the world's.
std::unique_ptr<TMesh> TurnedOutput() {
    // With these axes the mesh's own x runs along world -z and its own z along world x. Vertex 0
    // at (-4, 1, -4) lands on (110 - 4, 1, 10 + 4) = (106, 1, 14). All four vertices come out one
    // unit above the base, which covers 100 to 120 in x and 0 to 20 in z.
    auto Out = Grid(2, {-4, 1, -4});
    TA4x3f& W = Out->WrlMat;
    W[0] = {0, 0, -1};
    W[1] = {0, 1, 0};
    W[2] = {1, 0, 0};
    W[3] = {110, 0, 10};
    return Out;
}

TEST(Morphing, OutputBlocksHaveTheirExactSizeAndLayout) {
    for (const int32_t N : {2, 3}) {
        for (const int32_t Targets : {0, 1, 3}) {
            SCOPED_TRACE(::testing::Message() << N * N << " vertices, " << Targets << " targets");
            auto Base = Grid(N);
            std::vector<std::unique_ptr<TMesh>> Tgt;
            TMorphController Ctl;
            Ctl.SetMesh(*Base);
            for (int32_t T = 0; T < Targets; ++T) {
                Tgt.push_back(Grid(N, {0, float(T + 1), 0}));
                ASSERT_TRUE(Ctl.AddMorphTarget(*Tgt.back()));
            }
            auto Out = Grid(N, {0, 1, 0});
            Out->WrlMat[3] = {0, 0, 0};
            Ctl.BuildMorphData(*Out);
            const TMorphOutput* O = OutputBlock(*Out);
            ASSERT_NE(O, nullptr);
            const size_t V = size_t(N * N);
            const std::vector<uint8_t>& B = O->Block;
            // The same length counted in two ways. For 4 vertices and 3 targets: 4 * 12 * 5 + 12 =
            // 252, and 8 + 12 + 48 + 4 + 3 * 60 = 252. Without targets the block still holds the
            // header and the positions, 72 bytes.
            ASSERT_EQ(B.size(), size_t((Targets + 1) * 12 * (V + 1) + 12));
            EXPECT_EQ(B.size(), 8 + 12 + 12 * V + 4 + size_t(Targets) * (12 + 12 * V));
            EXPECT_EQ(MorphOutputSize(Targets, int32_t(V)), B.size());
            EXPECT_EQ(U32At(B, 0), MorphTag);
            // This field holds the length of the whole block, tag and size field included.
            EXPECT_EQ(U32At(B, 4), B.size());
            EXPECT_EQ(U32At(B, 20 + 12 * V), uint32_t(Targets));
            // Positions start at 20, after the tag, the size and one vector.
            for (size_t I = 0; I < V; ++I) EXPECT_EQ(VecAt(B, 20 + 12 * I), Pos(*Out)[I]);
            // Target t lifts by t + 1: every bound vertex stores that delta.
            for (int32_t T = 0; T < Targets; ++T)
                for (size_t I = 0; I < V; ++I) {
                    const TA3f D = VecAt(B, 24 + 12 * V + size_t(T) * (12 + 12 * V) + 12 * (I + 1));
                    EXPECT_NEAR(D[1], float(T + 1), 1e-5f);
                }
        }
    }
}

TEST(Morphing, OutputDataGivesWhatApplyingTheWeightsGivesAndResetRestoresExactly) {
    TMorphRig R;
    // Two equal meshes driven in two ways: one bound as the controller's output, one through its
    // stored block.
    auto ByWeights = TurnedOutput(), ByData = TurnedOutput();
    const std::vector<TA3f> Org(Pos(*ByData), Pos(*ByData) + 4);
    const TA3f OrgAt = ByData->WrlMat[3];
    R.Ctl.Morph[0].Amount = 0.75f;   // parked while the block is built, then given back
    R.Ctl.BuildMorphData(*ByData);
    ASSERT_NE(OutputBlock(*ByData), nullptr);
    EXPECT_EQ(R.Ctl.Morph[0].Amount, 0.75f);
    EXPECT_TRUE(std::equal(Org.begin(), Org.end(), Pos(*ByData))) << "building moves nothing";
    R.Ctl.SetOutput(*ByWeights);
    for (const auto& [Lift, Push] : {std::pair{1.0f, 0.0f}, std::pair{0.0f, 1.0f}, std::pair{0.5f, -0.25f}}) {
        SCOPED_TRACE(::testing::Message() << Lift << ", " << Push);
        R.Ctl.Morph[0].Amount = Lift;
        R.Ctl.Morph[1].Amount = Push;
        R.Ctl.ApplyMorph();
        R.Ctl.ApplyMorphData(*ByData);
        for (int32_t I = 0; I < 4; ++I) {
            // Compared in world space, because applying a block may move the mesh's matrix as well
            // as its vertices.
            const TA3f A = World(*ByWeights, I), B = World(*ByData, I);
            for (size_t K = 0; K < 3; ++K) EXPECT_NEAR(A[K], B[K], 1e-4f) << "vertex " << I;
        }
        // The vertices over the base moved by the blend, in world axes.
        EXPECT_NEAR(World(*ByData, 0)[1], 1 + 4 * Lift, 1e-4f);
        // Vertex 0 starts at x = 106 in the world, so a push of -0.25 puts it at 105.5. The mesh
        // is turned, so the deltas must have been brought into its own axes for this to hold.
        EXPECT_NEAR(World(*ByData, 0)[0], 106 + 2 * Push, 1e-4f);
    }
    R.Ctl.ResetMorphs(*ByData);
    // Exact equality: the original positions have to be put back as stored, since taking the
    // deltas off again could leave rounding errors.
    EXPECT_TRUE(std::equal(Org.begin(), Org.end(), Pos(*ByData)));
    EXPECT_EQ(ByData->WrlMat[3], OrgAt);
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());
}

TEST(Morphing, PivotDeltasMoveTheOutputWhileFarVerticesStayPut) {
    TMorphRig R;
    AddPivot(*R.Base, "01", {10, 0, 10});
    AddPivot(*R.Lift, "01", {10, 5, 10});
    R.Lift->Name = StrToCStr("\xA7" "01");
    R.Push->Name = StrToCStr("\xA7" "02");
    // The rig added its targets before the pivots and names above were set, so this call is what
    // brings the pivots in. It also puts the lift first by name.
    R.Ctl.SortMorphTgts();
    ASSERT_EQ(R.Ctl.Morph[0].MPivots[0], (TA3f{0, 5, 0}));
    auto Out = Grid(2);   // vertex 0 on the base, vertex 3 far above it
    Out->WrlMat[3] = {100, 0, 0};
    Pos(*Out)[0] = {5, 0, 5};
    Pos(*Out)[3] = {5, 80, 5};
    const std::vector<TA3f> Org(Pos(*Out), Pos(*Out) + 4);
    R.Ctl.BuildMorphData(*Out);
    const std::vector<uint8_t>& B = OutputBlock(*Out)->Block;
    // Offset 72 is the start of the first target's record, where its pivot delta lies.
    EXPECT_EQ(VecAt(B, 24 + 12 * 4), (TA3f{0, 5, 0}));   // the lift's pivot delta
    R.Ctl.Morph[0].Amount = 1;
    R.Ctl.ApplyMorphData(*Out);
    // The pivot delta goes into the matrix, and the vertices make up the difference in the mesh's
    // own space: vertex 0 goes to y = 4 - 5 = -1 and vertex 3 to 80 - 5 = 75.
    EXPECT_EQ(Out->WrlMat[3], (TA3f{100, 5, 0}));
    EXPECT_NEAR(World(*Out, 0)[1], 4, 1e-4f);    // follows the surface: 4 up, not the pivot's 5
    EXPECT_NEAR(World(*Out, 3)[1], 80, 1e-4f);   // beyond reach: the pivot shift is taken back
    // A weight below 1e-8 counts for nothing here, though ApplyMorph would weigh it in.
    R.Ctl.Morph[0].Amount = 1e-9f;
    // With no weight left that counts, the call must bring back the exact starting positions and
    // translation, although the call before had moved both.
    R.Ctl.ApplyMorphData(*Out);
    EXPECT_TRUE(std::equal(Org.begin(), Org.end(), Pos(*Out)));
    EXPECT_EQ(Out->WrlMat[3], (TA3f{100, 0, 0}));
}

TEST(Morphing, OneBlockPerInstanceGroupAndMeshesWithoutOneAreLeftAlone) {
    TMorphRig R;
    auto Master = TurnedOutput();
    std::unique_ptr<T3DNode> Inst = Master->CreateInstance();
    auto& I = dynamic_cast<TMesh&>(*Inst);
    R.Ctl.BuildMorphData(I);   // through the instance: the master gets the block
    // The address is kept to show that the second build does not replace the block.
    const TNodeExt* Block = Master->ExtData.get();
    ASSERT_NE(OutputBlock(*Master), nullptr);
    EXPECT_EQ(I.ExtData, nullptr);
    R.Ctl.Morph[0].Amount = 1;
    R.Ctl.BuildMorphData(*Master);   // built already: kept as it is
    EXPECT_EQ(Master->ExtData.get(), Block);

    // A mesh without a block is an ordinary case: applying and resetting leave it as it is and
    // report nothing.
    auto Plain = TurnedOutput();
    const std::vector<TA3f> Org(Pos(*Plain), Pos(*Plain) + 4);
    R.Ctl.ApplyMorphData(*Plain);
    R.Ctl.ResetMorphs(*Plain);
    EXPECT_TRUE(std::equal(Org.begin(), Org.end(), Pos(*Plain)));
    EXPECT_TRUE(CaughtEntries().empty());
}

TEST(Morphing, ABlockThatNoLongerFitsItsMeshIsRefused) {
    TMorphRig R;
    auto Out = TurnedOutput();
    R.Ctl.BuildMorphData(*Out);
    // The mesh gets more vertices than the block was built for: reading on would overrun it.
    std::vector<TA3f> More(Pos(*Out), Pos(*Out) + 4);
    // The four old vertices stay in front and 36 new ones follow. With two targets the block holds
    // 3 * 12 * 5 + 12 = 192 bytes, while 40 vertices would take 3 * 12 * 41 + 12 = 1488.
    More.resize(40, TA3f{7, 7, 7});
    Out->VrtDat[0] = MakeStream<TA3f>(VD_FormF3 | VD_Positions, 0, VM_PositionMap, More);
    R.Ctl.Morph[0].Amount = 1;
    ClearCaught();
    R.Ctl.ApplyMorphData(*Out);
    ASSERT_EQ(CaughtEntries().size(), 1u);
    EXPECT_TRUE(CaughtContains("Error applying morph data."));
    // The check has to come before the first write, so not even the four vertices the block does
    // cover may move.
    EXPECT_TRUE(std::equal(More.begin(), More.end(), Pos(*Out)));
    // Resetting reads the same block: refused the same way, under its own words.
    ClearCaught();
    R.Ctl.ResetMorphs(*Out);
    ASSERT_EQ(CaughtEntries().size(), 1u);
    EXPECT_TRUE(CaughtContains("|Error resetting morph data.\n")) << CaughtEntries()[0];
    EXPECT_TRUE(CaughtContains("built for another vertex count than 40")) << CaughtEntries()[0];
    EXPECT_TRUE(std::equal(More.begin(), More.end(), Pos(*Out)));
    // Other tests here expect an empty list without clearing it first, so the reports provoked on
    // purpose are removed.
    ClearCaught();
}

TEST(Morphing, AControllerFromASceneTakesTheNumberedMeshesAndOwnsItsTargets) {
    TScene Scene;
    auto Named = [](std::unique_ptr<TMesh> M, const char* Name) {
        M->Name = StrToCStr(Name);
        return M;
    };
    Scene.AddChild(Named(Grid(3), "box"));
    Scene.AddChild(Named(Grid(3, {0, 2, 0}), "\xA7" "02"));
    const P3DNode Base = Scene.AddChild(Named(Grid(3), "\xA7" "00"));
    Scene.AddChild(Named(Grid(3, {0, 1, 0}), "\xA7" "01"));
    Scene.AddChild(Named(Grid(2), "\xA7" "03"));   // another vertex count: not a target
    std::vector<P3DNode> Top;
    for (const auto& C : Scene.ChildList()) Top.push_back(C.get());
    // The list is gathered first, as raw pointers to nodes the scene still owns.
    Scene.AppendContent(Top);   // in the scene's lists: taking targets out must clear them there
    std::unique_ptr<TMorphController> Ctl = BuildMorphControllerFromScene(Scene);
    ASSERT_NE(Ctl, nullptr);
    EXPECT_EQ(MorphingState().CurrentMorphController, Ctl.get());
    EXPECT_EQ(Ctl->Mesh, Base);
    ASSERT_EQ(Ctl->Morphs(), 2);
    EXPECT_EQ(Ctl->Morph[0].VrtDelta[0], (TA3f{0, 1, 0}));   // sorted by number
    EXPECT_EQ(Ctl->Morph[1].VrtDelta[0], (TA3f{0, 2, 0}));
    // The two targets and the refused "03" grid: the controller takes over all the numbered meshes
    // except the base, even one it cannot use.
    EXPECT_EQ(Ctl->OwnedTgt.size(), 3u);
    // This is the index of the last child, not a count: of five children the plain box and the
    // base are left.
    ASSERT_EQ(Scene.LastChildIndex(), 1);
    EXPECT_EQ(CStrToPChar(Scene.GetChild(0)->Name), std::string("box"));
    // The changed first character is what hides the base from the second build below, which
    // therefore returns null and leaves the scene alone.
    EXPECT_EQ(CStrToPChar(Base->Name), std::string("/00"));   // no longer taken for a morph mesh
    // A second build finds no base now; the first controller's end clears the global.
    EXPECT_EQ(BuildMorphControllerFromScene(Scene), nullptr);
    EXPECT_EQ(Scene.LastChildIndex(), 1);
    // Ended by hand while the scene still exists, so that the cleared global can be checked.
    Ctl.reset();
    EXPECT_EQ(MorphingState().CurrentMorphController, nullptr);
}
