// Skinning without a GL context (vertex stores in client memory): seam weights, the content skin
// built from a two-part limb, matrix blending on bent bones, the stores equal to the in-memory
// skinning, the re-skin count, instances, blood, collapsing and the refusal of bad bone numbers.
#include "scene/animation/LM_Skinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "core/program/LM_Main.h"
#include "scene/world/LM_Lights.h"
#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SkinFixtures.h"

namespace {

// Drives the skin controller by hand on small strip limbs and checks what it writes against worked
// numbers or a second calculation. A typical run builds the skin at rest, compiles it, calls
// InitVBCopies, bends parts, refreshes the matrices from the root, then calls ApplySkinningD for
// the vertex stores and ApplySkinningM for position stream 0. That order matters, because the bind
// data must be taken before a bone moves. Refusals are read from the shared list Caught, which
// tests clear before counting messages. The scene environment is registered by a namespace-scope
// initialiser, so it is in place before the first test runs.
const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The checks are non-fatal, so one call reports all axes that differ by more than 1e-4. What names
// the vertex or value in the failure text.
void ExpectNear3(const TA3f& Got, const TA3f& Want, const char* What) {
    for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], Want[I], 1e-4f) << What << " axis " << I;
}

// Members are destroyed in reverse order, so Limb goes before Mat, whose address its meshes hold.
// Skin is a plain pointer that owns nothing: it dangles once the limb that carries the skin is
// destroyed.
class Skinning : public ::testing::Test {
protected:
    // Clearing Caught first lets a test read back() or the count as its own messages, not those of
    // an earlier test.
    void SetUp() override {
        Caught.clear();
        Mat.Requires = RQ_Colours | RQ_Normals;
        Limb = MakeSkinChain(2, 4, 1.0f, &Mat);
    }
    // Skin is looked up from the root after the build, so it is set even when a test ignores the
    // returned controller. Tests that need a skin must check the result, since a refused build
    // returns null.
    TSkinController2* Build() {
        TSkinController2* C = BuildContentSkin(*Limb.Root);
        Skin = SkinOf(*Limb.Root);
        return C;
    }
    // Needs a successful Build first: neither the stream index nor the entry is checked before
    // use. The weight stream runs parallel to the positions, so the entry found by position also
    // indexes the weights.
    const TSkinWgt& WeightAt(const TA3f& Where) {
        const int32_t W = Skin->FindVertexData(VD_SkinWeights);
        const int32_t E = SkinEntryAt(*Skin, Where);
        return Skin->VrtDat[size_t(W)].As<const TSkinWgt>()[E];
    }

    TMaterial Mat;                    // outlives the meshes that hold references on it
    TSkinChain Limb;
    TMesh* Skin = nullptr;
};

// -- Seam weights ------------------------------------------------------------------------------------

TEST(SkinSeams, EachPositionTakesTheStrongestRingOfTheFacesAroundIt) {
    // Declared before the part so that it is destroyed after it; the part is built with its
    // address.
    TMaterial Mat;
    // Quads 0-3 carry no ring, ring 3, ring 2 and ring 1; the last quad's faces are the part's last.
    auto P = MakeStripPart("Arm", 4, 1.0f, {0, SEAM_Ring3, SEAM_Ring2, SEAM_Ring1}, &Mat);
    const std::vector<float> S = SeamWeights(*P);
    // A position between two quads takes the larger value. Step 1 lies between no ring and ring 3
    // and gets 0.125; step 2 lies between ring 3 and ring 2 and gets 0.25; steps 3 and 4 both
    // touch ring 1 and get 0.5. Five steps with two rows make the ten entries expected below.
    const float Want[5] = {0.0f, 0.125f, 0.25f, 0.5f, 0.5f};   // per x step, both rows alike
    ASSERT_EQ(S.size(), 10u);
    for (size_t I = 0; I < 5; ++I) {
        EXPECT_FLOAT_EQ(S[2 * I], Want[I]) << "x step " << I;
        EXPECT_FLOAT_EQ(S[2 * I + 1], Want[I]) << "x step " << I;
    }
}

// -- Building ----------------------------------------------------------------------------------------

TEST_F(Skinning, AContentSkinHasOneBonePerPartAndSeamWeightsAcrossTheJoint) {
    // The returned controller and the fixture's Skin describe the same build: the first carries
    // the palette, the second the merged mesh.
    TSkinController2* C = Build();
    ASSERT_NE(C, nullptr) << (Caught.empty() ? "" : Caught.back().Text);
    ASSERT_NE(Skin, nullptr);
    EXPECT_EQ(C->Matrices, 2);
    EXPECT_EQ(Limb.Part[0]->ObjHandle, 1);
    EXPECT_EQ(Limb.Part[1]->ObjHandle, 2);
    EXPECT_EQ(Skin->ObjFlag & OF_SectorSpace, OF_SectorSpace);
    for (TMesh* P : Limb.Part) EXPECT_EQ(P->ObjFlag & OF_SkinPartHidden, OF_SkinPartHidden) << "part still drawn";
    // Both parts share a material: one skin part holds every face.
    ASSERT_EQ(Skin->SubObj.size(), 1u);
    // Face ranges include both ends. Two parts of four quads with two triangles each give 16
    // faces, numbered 0 to 15.
    EXPECT_EQ(Skin->SubObj[0]->FRng, (TA2i{0, 15}));

    // B0 and B1 are the expected bone numbers, counted from 1, and W0 is the first bone's weight.
    // B1 of 0 means that one bone carries the vertex alone; B0 of 0 marks the joint row, which is
    // checked differently.
    struct TCase { TA3f At; int32_t B0, B1; float W0; };
    // A vertex keeps 1 minus its seam weight for its own bone and gives the rest to the neighbour:
    // on the third ring 1 - 0.125 = 0.875, on the second 1 - 0.25 = 0.75, on the first an even
    // 0.5.
    const TCase Cases[] = {
        {{0, 0, 0}, 1, 0, 1.0f},          // far end of the upper part: rigid
        {{0.25f, 0, 0}, 1, 2, 0.875f},    // third ring
        {{0.5f, 1, 0}, 1, 2, 0.75f},      // second ring
        {{0.75f, 0, 0}, 1, 2, 0.5f},      // first ring
        {{1.0f, 0, 0}, 0, 0, 0.5f},       // the joint, merged from both parts: either bone first
        {{1.25f, 0, 0}, 2, 1, 0.5f},
        {{1.75f, 1, 0}, 2, 1, 0.875f},
        {{2.0f, 0, 0}, 2, 0, 1.0f},       // far end of the lower part
    };
    for (const TCase& K : Cases) {
        const TSkinWgt& W = WeightAt(K.At);
        if (K.B0 == 0) {
            // A sum of 3 with a product of 2 can only be bones 1 and 2, in either order. The merge
            // may keep either part's entry, so the order is left open.
            EXPECT_EQ(W.mi[0] + W.mi[1], 3) << "joint";
            EXPECT_EQ(W.mi[0] * W.mi[1], 2) << "joint";
            EXPECT_FLOAT_EQ(W.mw[0], 0.5f);
            EXPECT_FLOAT_EQ(W.mw[1], 0.5f);
            continue;
        }
        EXPECT_EQ(W.mi[0], K.B0) << "at x " << K.At[0];
        EXPECT_EQ(W.mi[1], K.B1) << "at x " << K.At[0];
        EXPECT_FLOAT_EQ(W.mw[0], K.W0) << "at x " << K.At[0];
        // With no second bone the list has ended, so its weight has no meaning and is not
        // compared.
        if (K.B1) {
            EXPECT_FLOAT_EQ(W.mw[1], 1 - K.W0) << "at x " << K.At[0];
        }
    }
    // Built once: a second call leaves the root alone.
    EXPECT_EQ(BuildContentSkin(*Limb.Root), nullptr);
}

TEST_F(Skinning, AFileWhoseWeightsNameAMissingBoneGetsNoSkinAndItsPartsStayDrawn) {
    // Weights as a content file brings them, one naming bone 9 of a two-part limb.
    TMesh& Upper = *Limb.Part[0];
    // The other entries hang wholly on bone 1, so the 9 set below is the one bad number in the
    // stream.
    std::vector<TSkinWgt> W(size_t(Upper.VrtDat[0].Entries), TSkinWgt{{1, 0, 0, 0}, {1, 0, 0, 0}});
    W[0].mi = {9, 0, 0, 0};   // the far end: no seam rewrites it
    std::vector<TVertexData> Streams(Upper.VrtDat.begin(), Upper.VrtDat.end());
    Streams.push_back(MakeStream(SKW_DatFlg, 0, SKW_MapFlg, W));
    Upper.VrtDat.Assign(Streams);
    // VrtDats holds the index of the last stream, not the count, so it must be set to size - 1
    // whenever the streams are replaced.
    Upper.VrtDats = int32_t(Streams.size()) - 1;
    const P3DNode Top[] = {Limb.Root.get()};
    // The return value counts the skins built. A refusal therefore shows as 0 and a message, not
    // as an exception.
    EXPECT_EQ(BuildContentSkins(Top, "hero.lmc"), 0);
    EXPECT_EQ(SkinOf(*Limb.Root), nullptr);
    // The parts must not keep the hidden flag after a refusal, or the limb would vanish with no
    // skin to draw in its place.
    for (TMesh* P : Limb.Part) EXPECT_EQ(P->ObjFlag & OF_SkinPartHidden, 0u) << "part hidden without a skin";
    ASSERT_FALSE(Caught.empty());
    EXPECT_NE(Caught.back().Text.find("Skin of Part0 in hero.lmc refused:"), std::string::npos) << Caught.back().Text;
    EXPECT_NE(Caught.back().Text.find("names bone 9 of 2"), std::string::npos) << Caught.back().Text;
}

TEST_F(Skinning, APartThatCannotBeMergedStaysDrawnAndTheRestBecomeTheSkin) {
    // The index is broken before the build, so the merge itself has to find it. One refused part
    // must not stop the others.
    Limb.Part[1]->FcInd[2][0] = 1000;   // the lower part names a vertex it lacks
    TSkinController2* C = Build();
    ASSERT_NE(C, nullptr);
    // Faces is the index of the last face: the upper part's four quads give eight faces, so 7.
    EXPECT_EQ(Skin->Faces, 7) << "only the upper part's faces";
    EXPECT_EQ(Limb.Part[0]->ObjFlag & OF_SkinPartHidden, OF_SkinPartHidden);
    EXPECT_EQ(Limb.Part[1]->ObjFlag & OF_SkinPartHidden, 0u) << "the refused part must still be drawn";
    ASSERT_FALSE(Caught.empty());
    EXPECT_EQ(Caught.back().Text, "Error collapsing skin part: Part1\na face names a vertex the part lacks");
}

// Unlike the content build, which numbers the parts itself, this path trusts the ObjHandle values
// already set. Bones are matched between the two hierarchies by those numbers, not by their place
// in the tree.
TEST_F(Skinning, TheFactorysSkinTakesItsBonesFromTheNumbersGivenAndItsPaletteFromTheSecondHierarchy) {
    TMaterial M2;
    TSkinChain Pose = MakeSkinChain(2, 4, 1.0f, &M2);
    // Numbers both hierarchies backwards: part 0 becomes bone 2 and part 1 becomes bone 1. A build
    // that simply counted the parts in tree order would fail the palette checks.
    for (int32_t K = 0; K < 2; ++K) Limb.Part[size_t(K)]->ObjHandle = Pose.Part[size_t(K)]->ObjHandle = 2 - K;
    std::unique_ptr<TMesh> S = BuildSkinnedMesh(*Limb.Root, Pose.Root.get());
    ASSERT_NE(S, nullptr);
    auto& C = static_cast<TSkinController2&>(*S->GeomCtrl);
    EXPECT_EQ(C.Matrices, 2);
    // Bone n sits at palette slot n - 1, because 0 is kept as the end mark in weights. The slots
    // point at the pose limb's own matrices, so that limb must outlive the controller.
    EXPECT_EQ(C.MatrixPal[0], &Pose.Part[1]->WrlMat);   // bone 1 is the lower part here
    EXPECT_EQ(C.MatrixPal[1], &Pose.Part[0]->WrlMat);
    EXPECT_EQ(Limb.Part[0]->ObjFlag & OF_SkinPartHidden, OF_SkinPartHidden);
    // Seam weights name the numbers the caller gave.
    const int32_t W = Limb.Part[1]->FindVertexData(VD_SkinWeights);
    ASSERT_GE(W, 0);
    // Entry 0 of the lower part lies at the joint: its own bone, 1, comes first and the upper
    // part's bone, 2, second.
    EXPECT_EQ(Limb.Part[1]->VrtDat[size_t(W)].As<const TSkinWgt>()[0].mi[0], 1);
    EXPECT_EQ(Limb.Part[1]->VrtDat[size_t(W)].As<const TSkinWgt>()[0].mi[1], 2);

    // A number given twice is refused.
    Limb.Part[1]->ObjHandle = 2;
    // Now both parts claim bone 2 and none claims bone 1, so no complete palette can be formed.
    Limb.Part[0]->ObjHandle = 2;
    EXPECT_EQ(BuildSkinnedMesh(*Limb.Root, nullptr), nullptr);
    ASSERT_FALSE(Caught.empty());
    EXPECT_NE(Caught.back().Text.find("each once"), std::string::npos) << Caught.back().Text;
}

TEST_F(Skinning, TheNearerOfTwoPivotsTakesAGroupAndTheOtherMovesOn) {
    // One part with seams at both ends and two neighbours offered by the hook: the first pivot is
    // nearest to the right-hand group, the second nearer still, so the first moves to the left group.
    TMaterial M2;
    // Eight quads over length 1 put x steps 0.125 apart with two entries per step, so entries 0, 8
    // and 16 lie at x = 0, 0.5 and 1. The rings at both ends form two separate seam groups.
    auto P = MakeStripPart("Torso", 8, 1.0f,
                           {SEAM_Ring1, 0, 0, 0, 0, 0, 0, SEAM_Ring1}, &M2);
    auto Left = std::make_unique<T3DNode>(), Right = std::make_unique<T3DNode>();
    auto Skin2 = std::make_unique<TMesh>();
    TSkinController2 C;
    C.Mesh = Skin2.get();
    // The hook supplies the neighbours and their pivots in place of a real hierarchy. Against the
    // right end at x = 1, the first pivot is 0.3 away in x and the second 0.05, so the first takes
    // the group and then loses it. The order of the two pushes is what makes that hand-over
    // happen.
    C.GetNodeList = [&](T3DNode&, TDASkinPivot& Piv) {
        Piv.push_back({Left.get(), {1.3f, 0.5f, 0}});
        Piv.push_back({Right.get(), {0.95f, 0.5f, 0}});
    };
    C.AddSkinnedNode(*P);
    // One matrix for the part itself and one for each of the two neighbours.
    ASSERT_EQ(C.Matrices, 3);
    const int32_t W = P->FindVertexData(VD_SkinWeights);
    ASSERT_GE(W, 0);
    const TSkinWgt* Wg = P->VrtDat[size_t(W)].As<const TSkinWgt>();
    EXPECT_EQ(Wg[0].mi[1], Left->ObjHandle) << "left end";     // x = 0
    EXPECT_EQ(Wg[16].mi[1], Right->ObjHandle) << "right end";  // x = 1
    // The middle has no ring, so its bone list ends after the part's own bone.
    EXPECT_EQ(Wg[8].mi[1], 0) << "middle";
}

TEST_F(Skinning, PartsSharingAMaterialCollapseIntoOneRunAndAnInstanceUsesItsMastersParts) {
    TMaterial Other;
    auto S = std::make_unique<TMesh>();
    // The merged mesh needs corner maps, with one map entry per face corner. Code that calls
    // CollapseSkinPart directly has to set this flag on the empty target first.
    S->ObjFlag |= OF_CornerMaps;
    auto A = MakeStripPart("A", 2, 1.0f, {}, &Mat);
    auto B = MakeStripPart("B", 3, 1.0f, {}, &Other);
    auto D = MakeStripPart("D", 1, 1.0f, {}, &Mat);
    std::unique_ptr<T3DNode> DI = D->CreateInstance();   // an instance without parts of its own
    auto* DInst = dynamic_cast<TMesh*>(DI.get());
    ASSERT_NE(DInst, nullptr);
    // With its own list emptied, the instance can be merged only by falling back on its master's
    // parts.
    DInst->SubObj.clear();
    DInst->LclMat[3] = {5, 0, 0};
    // The move was written to the local matrix; the merge places vertices by the world matrix, so
    // that has to be refreshed first.
    DInst->Updatematrices();
    ASSERT_TRUE(CollapseSkinPart(*S, *A, 7));
    ASSERT_TRUE(CollapseSkinPart(*S, *B, 8));
    ASSERT_TRUE(CollapseSkinPart(*S, *DInst, 9));
    // Two, three and one quads give 4, 6 and 2 faces; Faces is the last index, hence 12 - 1 = 11.
    EXPECT_EQ(S->Faces, 4 + 6 + 2 - 1);
    ASSERT_EQ(S->SubObj.size(), 2u);
    // Merging leaves the faces in the order A (0-3), B (4-9), D (10-11). Sorting brings D up to
    // 4-5 and pushes B to 6-11, so that a material needs one run instead of two.
    SortMeshFacesByMaterial(*S);
    EXPECT_EQ(S->SubObj[0]->FRng, (TA2i{0, 5}));   // A's four faces and D's two
    EXPECT_EQ(S->SubObj[1]->FRng, (TA2i{6, 11}));
    EXPECT_EQ(S->SubObj[0]->Material, &Mat);
    // The third argument of CollapseSkinPart is stored per face and must travel with its face
    // through the sort.
    const std::vector<uint32_t> Ids = {7, 7, 7, 7, 9, 9, 8, 8, 8, 8, 8, 8};
    EXPECT_EQ(S->FaceID, Ids);
    EXPECT_TRUE(S->MatID.empty());
    // The instance's positions come from its master's data, placed where the instance is.
    const TA3f* P = S->VrtDat[0].As<const TA3f>();
    // Corner maps are addressed as face * 3 + corner. This corner lies at x = 1 in D, so the
    // instance's offset of 5 puts it at x = 6.
    const int32_t Corner = S->VrtMap[0].SrcInd[4 * 3 + 1];   // face 4 (D's first after sorting), corner 1
    ExpectNear3(P[Corner], {6, 0, 0}, "instance corner");
}

TEST_F(Skinning, APartWithDamagedDataIsRefusedAndTheSkinKeptAsItWas) {
    // Damage is a plain function pointer, so the lambdas in the table must not capture anything.
    struct TCase {
        const char* What;
        void (*Damage)(TMesh&);
    };
    // Each case spoils one thing in a part of two quads, which has six vertices and four faces.
    // The merge must find the fault before it changes the target, since the checks below allow no
    // half-added part.
    const TCase Cases[] = {
        {"a face names a vertex the part lacks", [](TMesh& M) { M.FcInd[1][2] = 99; }},
        {"a map entry past its stream", [](TMesh& M) { M.VrtMap[0].SrcInd[2] = 500; }},
        {"a negative map entry", [](TMesh& M) { M.VrtMap[0].SrcInd[0] = -3; }},
        {"a stream through a map the part lacks", [](TMesh& M) { M.VrtDat[1].VMap = 7; }},
        {"weights shorter than the positions", [](TMesh& M) {
             std::vector<TVertexData> St(M.VrtDat.begin(), M.VrtDat.end());
             // Two weight entries for six positions: reading weights for the later vertices would
             // run past the stream.
             St.push_back(MakeStream(SKW_DatFlg, 0, SKW_MapFlg, std::vector<TSkinWgt>(2)));
             M.VrtDat.Assign(St);
             M.VrtDats = int32_t(St.size()) - 1;
         }},
        {"no parts to draw with", [](TMesh& M) { M.SubObj.clear(); }},
    };
    for (const TCase& K : Cases) {
        Caught.clear();
        auto S = std::make_unique<TMesh>();
        S->ObjFlag |= OF_CornerMaps;
        auto A = MakeStripPart("Good", 2, 1.0f, {}, &Mat);
        auto Bad = MakeStripPart("Broken", 2, 1.0f, {}, &Mat);
        K.Damage(*Bad);
        ASSERT_TRUE(CollapseSkinPart(*S, *A, 0)) << K.What;
        // Taken after the good part went in, so the comparisons show that the refused part added
        // nothing to it.
        const int32_t Faces = S->Faces, Entries = S->VrtDat[0].Entries, Streams = S->VrtDats;
        EXPECT_FALSE(CollapseSkinPart(*S, *Bad, 0)) << K.What;
        EXPECT_EQ(S->Faces, Faces) << K.What;
        EXPECT_EQ(S->VrtDat[0].Entries, Entries) << K.What;
        EXPECT_EQ(S->VrtDats, Streams) << K.What;
        // Three corners for each of Faces + 1 faces; a longer map would mean that corners of the
        // refused part stayed behind.
        EXPECT_EQ(S->VrtMap[0].SrcInd.size(), size_t(Faces + 1) * 3) << K.What;
        EXPECT_EQ(S->SubObj.size(), 1u) << K.What;
        EXPECT_EQ(S->SubObj[0]->FRng, (TA2i{0, 3})) << K.What;
        ASSERT_EQ(Caught.size(), 1u) << K.What;
        const std::string Head = "Error collapsing skin part: Broken\n";   // then what the merge found
        EXPECT_EQ(Caught.back().Text.substr(0, Head.size()), Head) << K.What;
        // The test asks only that something follows the heading, so the wording of a cause may
        // change without breaking it.
        EXPECT_GT(Caught.back().Text.size(), Head.size()) << K.What << ": the cause is kept";
    }
}

// -- Skinning ----------------------------------------------------------------------------------------

TEST_F(Skinning, BentBonesBlendMatricesAndTheStoresMatchTheInMemorySkin) {
    ASSERT_NE(Build(), nullptr);
    Skin->Compile();
    auto& C = static_cast<TSkinController2&>(*Skin->GeomCtrl);
    C.InitVBCopies();
    // Must come before the bend: it records where the vertices are now as the starting point for
    // the movement deltas.
    C.InitialiseDeltas();
    BendPart(*Limb.Part[1], std::numbers::pi_v<float> / 2);
    // Called on the root so that the world matrices are refreshed down the whole limb; the palette
    // points at those matrices.
    Limb.Root->Updatematrices();
    C.ApplySkinningD();
    C.ApplySkinningM();

    const TA3f* P = Skin->VrtDat[0].As<const TA3f>();
    // Stream 0 now holds skinned positions: the entries are looked up among the bind positions.
    auto Entry = [&](const TA3f& At) {
        int32_t Best = -1;
        float D = 1e30f;
        // Picks the entry nearest in x and y. The sample points lie at z = 0, so z is left out;
        // Best stays -1 only if there are no bind positions.
        for (size_t E = 0; E < C.VrtxDat.size(); ++E) {
            const TA3f& V = C.VrtxDat[E];
            const float Q = (V[0] - At[0]) * (V[0] - At[0]) + (V[1] - At[1]) * (V[1] - At[1]);
            if (Q < D) D = Q, Best = int32_t(E);
        }
        return Best;
    };
    ExpectNear3(P[Entry({0, 0, 0})], {0, 0, 0}, "upper end, rigid on the still bone");
    // The lower part turns 90 degrees about the joint at (1, 0). A point one unit to its right
    // ends one unit above it, at (1, 1).
    ExpectNear3(P[Entry({2, 0, 0})], {1, 1, 0}, "lower end, rigid on the bent bone");
    // 0.875 of the bent bone, 0.125 of the still one: (1, 0.75) and (1.75, 0) blended.
    ExpectNear3(P[Entry({1.75f, 0, 0})], {1.09375f, 0.65625f, 0}, "third ring of the lower part");
    // The joint is the pivot of the bend, so both bones map it to the same point and the blend
    // cannot move it.
    ExpectNear3(P[Entry({1, 0, 0})], {1, 0, 0}, "joint: both bones keep it in place");

    // Every vertex of the stores holds what the in-memory skinning computed (world = skin space here).
    int32_t Checked = 0;
    for (const SharedSubObject& S : Skin->SubObj) {
        // A buffer name of 0 means that the vertices are in client memory, so the base pointers
        // below can be read directly.
        ASSERT_EQ(S->VBOName, 0u);
        const std::vector<int32_t>& Map0 = Skin->VrtMap[0].SrcInd;
        for (int32_t K = 0; K < S->VBCount; ++K) {
            TA3f V;
            std::memcpy(V.data(), S->VrtxBase + size_t(K) * 12, 12);
            // Vertex K of a store belongs to map position VRng[0] + K, and map 0 turns that into
            // an entry of stream 0. Leaving out VRng[0] would compare the wrong vertices for a
            // part that does not start at 0.
            ExpectNear3(V, P[Map0[size_t(S->VRng[0] + K)]], "store");
            TA3f N;
            std::memcpy(N.data(), S->NrmlBase + size_t(K) * 12, 12);
            // A weighted sum of turned normals gets shorter when the bones differ, so a length of
            // 1 shows that the result was normalised again.
            EXPECT_NEAR(std::sqrt(DotVec3(N, N)), 1.0f, 1e-4f);
            ++Checked;
        }
        // The deltas: where each vertex was before, minus where it is now.
        ASSERT_EQ(S->VrtDelta.size(), size_t(S->VBCount));
    }
    EXPECT_GT(Checked, 0);
    // The bounds follow the bones' boxes: every vertex that one bone carries alone lies in the box.
    EXPECT_TRUE(C.UpdateBV()) << "a bone moved";
    const TSkinWgt* Wg = Skin->VrtDat[size_t(Skin->FindVertexData(VD_SkinWeights))].As<const TSkinWgt>();
    int32_t Rigid = 0;
    for (int32_t E = 0; E < Skin->VrtDat[0].Entries; ++E) {
        // A second bone means a blended vertex, which the bounds check does not cover, so it is
        // skipped.
        if (Wg[E].mi[1] != 0) continue;
        ++Rigid;
        for (size_t A = 0; A < 3; ++A)
            EXPECT_LE(std::fabs(P[E][A] - Skin->LCnt[A]), Skin->CBExt[A] + 1e-4f) << "entry " << E << " axis " << A;
    }
    // Two rows at the far end of each part make four rigid entries. The exact count also keeps the
    // loop from passing without testing anything.
    EXPECT_EQ(Rigid, 4);
}

TEST_F(Skinning, FourBonesBlendAVertexAndTangentsTurnWithTheirBones) {
    TMaterial M4;
    M4.Requires = RQ_Normals | RQ_TexMapping | RQ_Tangents;
    TSkinChain Arm = MakeSkinChain(4, 8, 1.0f, &M4, true);
    TSkinController2* C = BuildContentSkin(*Arm.Root);
    ASSERT_NE(C, nullptr);
    TMesh& S = *C->Mesh;
    S.Compile();
    ASSERT_TRUE(S.SubObj[0]->VBFormat & VF_Tangent);
    ASSERT_FALSE(S.SubObj[0]->VTangent.empty()) << "the skin keeps its tangents";
    C->InitVBCopies();
    // Copies of the matrices at rest, taken before the bends overwrite them; the expected position
    // below needs both states.
    std::vector<TA4x3f> Bind;
    for (TMesh* P : Arm.Part) Bind.push_back(P->WrlMat);

    // One vertex (the far end of the first part) hangs on all four bones.
    const int32_t E = SkinEntryAt(S, {0, 0, 0});
    TSkinWgt& W = S.VrtDat[size_t(S.FindVertexData(VD_SkinWeights))].As<TSkinWgt>()[E];
    // Written after InitVBCopies, so the expected result holds only if skinning reads the weights
    // from the stream itself.
    W = {{1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}};
    // The bends add up along the chain: the parts turn by 0.4, 0.8 and 1.2 relative to their
    // parents, so the last one ends 2.4 radians from rest.
    for (int32_t K = 1; K < 4; ++K) BendPart(*Arm.Part[size_t(K)], 0.4f * float(K));
    Arm.Root->Updatematrices();
    C->ApplySkinningD();

    // Each bone carries the bind position from its bind place to its current one; the four results
    // are weighed.
    TA3f Want{};
    // Recomputes the blend independently: the inverse of the bind matrix takes the point into the
    // bone's space, and the current matrix brings it back out. Bone 1 never moves, so it adds 0.1
    // times the original point.
    for (int32_t K = 0; K < 4; ++K) {
        TA3f Local, Now;
        InvTransformVec3(Local, TA3f{0, 0, 0}, Bind[size_t(K)]);
        TransformVec3(Now, Local, Arm.Part[size_t(K)]->WrlMat);
        MAddVec3(Want, Now, W.mw[size_t(K)]);
    }
    const TSubObject& P = *S.SubObj[0];
    const std::vector<int32_t>& Map0 = S.VrtMap[0].SrcInd;
    int32_t Found = 0, Tangents = 0;
    for (int32_t K = 0; K < P.VBCount; ++K) {
        const int32_t Entry = Map0[size_t(P.VRng[0] + K)];
        TA4f T;
        std::memcpy(T.data(), P.TngtBase + size_t(K) * 16, 16);
        // The tangent at rest, kept per store vertex. It is the input to the turn, while T is what
        // the skinning wrote.
        const TA4f& Bound = P.VTangent[size_t(K)];
        if (Entry == E) {
            TA3f Got;
            std::memcpy(Got.data(), P.VrtxBase + size_t(K) * 12, 12);
            ExpectNear3(Got, Want, "four-bone vertex");
            ++Found;
        } else if (C->VrtxDat[size_t(Entry)][0] > 3.99f) {
            // The far end of the last part turns with the last bone alone (1.2 radians in all).
            const float A = 0.4f + 0.8f + 1.2f;
            // A plain rotation about z by 2.4 radians, which leaves the third component alone.
            // These vertices hang on one bone, so no blending enters.
            ExpectNear3({T[0], T[1], T[2]}, {Bound[0] * std::cos(A) - Bound[1] * std::sin(A),
                                             Bound[0] * std::sin(A) + Bound[1] * std::cos(A), Bound[2]}, "tangent");
            // The fourth component is a sign for the bitangent, not a direction, so it must be
            // copied and not rotated.
            EXPECT_EQ(T[3], Bound[3]) << "handedness kept";
            ++Tangents;
        }
    }
    EXPECT_GT(Found, 0);
    EXPECT_GT(Tangents, 0);
}

TEST_F(Skinning, ASkinIsReskinnedTwiceAfterItsLastMoveAndThenNoMore) {
    // Has to run before the scene is made: it installs the manager that a new scene receives. The
    // inner block ends the scene before FinaliseSkinning takes that away again.
    InitialiseSkinning();
    {
        TScene Scene;
        ASSERT_TRUE(Scene.AddSkinnedObject);
        ASSERT_TRUE(Build());
        Skin->Compile();
        Skin->VisBits = 1;
        Scene.AddSkinnedObject(Skin);
        auto& C = static_cast<TSkinController2&>(*Skin->GeomCtrl);
        ASSERT_NE(C.Manager, nullptr);
        MainState().FrameCount = 100;
        // Plays one frame and tells whether the skin was skinned in it. The older stamps are set
        // before the optional move, so that the move is the newest thing the manager sees.
        auto Frame = [&](bool Move) {
            ++MainState().FrameCount;
            for (TMesh* P : Limb.Part) P->ValidateID = 50;   // refreshed in some earlier frame
            if (Move) {
                BendPart(*Limb.Part[1], 0.3f);
                Limb.Part[1]->Updatematrices();
            }
            // A mark in the store that only a skinning overwrites.
            TSubObject& S = *Skin->SubObj[0];
            const float Mark[3] = {1e6f, 1e6f, 1e6f};
            std::memcpy(S.VrtxBase, Mark, 12);
            Scene.OnTransformsModified(Scene);
            return std::memcmp(S.VrtxBase, Mark, 12) != 0;
        };
        // A braced list is evaluated from left to right, so these six frames run in the order
        // written. The move is in the third.
        const bool Runs[] = {Frame(false), Frame(false), Frame(true), Frame(false), Frame(false), Frame(false)};
        // Entering the scene skinned once and left one more pass; then a move gives two passes.
        EXPECT_TRUE(Runs[0]);
        EXPECT_FALSE(Runs[1]);
        EXPECT_TRUE(Runs[2]);
        EXPECT_TRUE(Runs[3]);
        EXPECT_FALSE(Runs[4]);
        EXPECT_FALSE(Runs[5]);
        // Out of sight and without a light that sees it: bones move, nothing is skinned.
        Skin->VisBits = 0;
        // The bones do move here, so a false result comes from visibility alone.
        EXPECT_FALSE(Frame(true));
        // A skin that goes leaves the manager's list.
        auto* Mgr = dynamic_cast<TSkinningManager2*>(Scene.Plugin.back().get());
        ASSERT_NE(Mgr, nullptr);
        EXPECT_EQ(Mgr->SkinCtrls(), 1);
        // Destroying the limb takes its skin and controller too, and the controller must sign off
        // from the manager. Skin and C dangle from here on and must not be used.
        Limb = {};
        EXPECT_EQ(Mgr->SkinCtrls(), 0);
        Scene.OnTransformsModified(Scene);   // nothing left to reach
    }
    FinaliseSkinning();
}

TEST_F(Skinning, ASkinOutOfViewIsSeenThroughALightThatSeesItsShadow) {
    TSector Sec;
    auto* L = static_cast<TLightSource*>(Sec.AddChild(MakeLight("lamp", {0, 0, 0})));
    L->Compile();
    // Declared before the geometry, whose light entry stores its address.
    TLightAlias A(L, &Sec);
    TGeometry G;
    G.VisBits = 0;
    G.LgtLst.push_back({1.0f, -1, -1, 2u, &A});
    G.FirstLgt = 0;
    // The expected rule is: seen if OwnVis is not 0, or if LightVis and EntryMask share a bit.
    // With a mask of 2, a light value of 2 gives 2 & 2 = 2 and is seen, while 1 & 2 = 0 is not.
    struct TCase { const char* What; uint32_t LightVis, EntryMask, OwnVis; bool Seen; };
    const TCase Cases[] = {
        {"neither the skin nor its light seen", 0, 2, 0, false},
        {"the light sees the skin's shadow view", 2, 2, 0, true},
        {"the light sees other views only", 1, 2, 0, false},
        {"an entry with mask 0 ends the chain", 2, 0, 0, false},
        {"the skin itself in view", 0, 2, 1, true},
    };
    for (const TCase& K : Cases) {
        A.VisBits = K.LightVis;
        G.LgtLst[0].SdwVis = K.EntryMask;
        G.VisBits = K.OwnVis;
        EXPECT_EQ(SkinIsSeen(G), K.Seen) << K.What;
    }
}

TEST_F(Skinning, AnInstanceEnteringAfterAnInMemorySkinningKeepsTheBindPositions) {
    ASSERT_NE(Build(), nullptr);
    auto& C = static_cast<TSkinController2&>(*Skin->GeomCtrl);
    // A copy taken before anything moves, to compare with what the instance holds at the end.
    const std::vector<TA3f> Bind = C.VrtxDat;
    BendPart(*Limb.Part[1], 1.0f);
    Limb.Root->Updatematrices();
    C.ApplySkinningM();   // stream 0, shared with instances, now holds bent positions
    auto Ctl = C.CreateInstance(*Skin);
    auto& I = static_cast<TSkinController2&>(*Ctl);
    I.InitVBCopies();
    // Compared exactly, because the values must be the master's bind positions. Taking them from
    // stream 0 would make the bent pose the instance's rest pose and bend it twice.
    EXPECT_EQ(I.VrtxDat, Bind);
}

TEST_F(Skinning, ShiftingTheWorldMovesTheBoundsAndThePreviousPositions) {
    ASSERT_NE(Build(), nullptr);
    Skin->Compile();
    auto& C = static_cast<TSkinController2&>(*Skin->GeomCtrl);
    C.InitVBCopies();
    C.InitialiseDeltas();
    const TA3f L = Skin->LCnt, W = Skin->WCnt;
    // No skinning has followed InitialiseDeltas, so VrtDelta still holds positions and not
    // differences. That is why the full shift is expected in it; a difference would stay the same.
    const TA3f D = Skin->SubObj[0]->VrtDelta[3];
    C.ShiftCoords({10, 0, -5});
    ExpectNear3(Skin->LCnt, {L[0] + 10, L[1], L[2] - 5}, "LCnt");
    ExpectNear3(Skin->WCnt, {W[0] + 10, W[1], W[2] - 5}, "WCnt");
    ExpectNear3(Skin->SubObj[0]->VrtDelta[3], {D[0] + 10, D[1], D[2] - 5}, "previous position");
}

TEST_F(Skinning, ASectorLeavingTheSceneTakesItsSkinsOffTheManagersList) {
    ASSERT_NE(Build(), nullptr);
    TScene Scene;
    TSkinningManager2 Mgr(Scene);
    TSector Here, There;
    // Set by hand, as the skin is not really a child of a sector here; RemoveNodes picks
    // controllers by this pointer.
    Skin->Sector = &Here;
    Mgr.AddObject(Skin);
    EXPECT_EQ(Mgr.SkinCtrls(), 1);
    Mgr.RemoveNodes(&There);
    EXPECT_EQ(Mgr.SkinCtrls(), 1);
    Mgr.RemoveNodes(&Here);
    EXPECT_EQ(Mgr.SkinCtrls(), 0);
    // The link must be cut on both sides, or the controller would later reach for a manager that
    // has dropped it or is gone.
    EXPECT_EQ(static_cast<TSkinController2&>(*Skin->GeomCtrl).Manager, nullptr);
    // Here is local and dies before the fixture's skin, so the pointer is cleared before it can
    // dangle.
    Skin->Sector = nullptr;
}

TEST_F(Skinning, ASkinInASectorAddedToASceneIsCompiledSkinnedAndListed) {
    ASSERT_NE(Build(), nullptr);
    InitialiseSkinning();
    {
        TScene Scene;
        auto* Mgr = dynamic_cast<TSkinningManager2*>(Scene.Plugin.back().get());
        ASSERT_NE(Mgr, nullptr);
        auto Sec = std::make_unique<TSector>();
        // The sector now owns the limb, and the scene takes the sector on the next line. Skin
        // stays usable only while that scene lives.
        Sec->AddChild(std::unique_ptr<T3DNode>(std::move(Limb.Root)));
        Scene.AddSector(std::move(Sec));
        EXPECT_EQ(Mgr->SkinCtrls(), 1);
        EXPECT_TRUE(Skin->ObjFlag & OF_Compiled);
        EXPECT_FALSE(Skin->SubObj.empty());
        EXPECT_EQ(Skin->ValidateID, 1u) << "skinned on entry";
        bool Done = false;
        Scene.Validate(Done);   // the plug-in runs inside the validation
        // The streamed text is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
    }
    FinaliseSkinning();
}

TEST_F(Skinning, ASkinWithoutWeightsIsNeverChanged) {
    auto S = MakeStripPart("Plain", 2, 1.0f, {}, &Mat);
    S->ObjFlag |= OF_SectorSpace;
    S->Compile();
    TSkinController2 C;
    C.Mesh = S.get();
    // A byte copy of the positions, 12 bytes per vertex, so that even a tiny rewrite would show.
    std::vector<uint8_t> Before(S->SubObj[0]->VrtxBase, S->SubObj[0]->VrtxBase + 12 * S->SubObj[0]->VBCount);
    C.InitVBCopies();
    C.ApplySkinningD();
    C.ApplySkinningM();
    EXPECT_TRUE(std::equal(Before.begin(), Before.end(), S->SubObj[0]->VrtxBase));
    // Lacking weights is a normal state for a mesh, not an error, so nothing may be reported
    // either.
    EXPECT_TRUE(Caught.empty());
}

// -- Seeded random limbs ----------------------------------------------------------------------------

TEST(SkinRandomLimbs, WeightsSumToOneTheRestPoseIsTheBindPoseAndTheStoresFollowTheBones) {
    for (uint32_t Seed = 1; Seed <= 24; ++Seed) {
        Caught.clear();
        // A fixed seed lets a failure be repeated from the number in its message. The standard
        // leaves the distributions' algorithms open, so another standard library may build
        // different limbs from the same seed.
        std::mt19937 R(Seed);
        auto Pick = [&R](int32_t Lo, int32_t Hi) { return std::uniform_int_distribution<int32_t>(Lo, Hi)(R); };
        TMaterial Mat;
        Mat.Requires = RQ_Normals | RQ_Colours;
        const int32_t Parts = Pick(2, 5), Quads = Pick(3, 10);
        TSkinChain Limb = MakeSkinChain(Parts, Quads, 1.0f, &Mat);
        for (TMesh* P : Limb.Part) {   // seam rings anywhere, in any mix
            std::vector<uint32_t> G = P->SmoothGrp.Items();
            // Bit 0 keeps the faces in one smoothing group and the random value fills the six seam
            // bits, 26 to 31. A pick of 5, for example, sets bits 26 and 28. This must happen
            // before the build, which derives the weights from them.
            for (uint32_t& W : G) W = 1 | (uint32_t(Pick(0, 63)) << 26);
            P->SmoothGrp.Assign(G);
        }
        TSkinController2* C = BuildContentSkin(*Limb.Root);
        ASSERT_NE(C, nullptr) << "seed " << Seed << ": " << (Caught.empty() ? "" : Caught.back().Text);
        TMesh& S = *C->Mesh;
        const TSkinWgt* Wg = S.VrtDat[size_t(S.FindVertexData(VD_SkinWeights))].As<const TSkinWgt>();
        for (int32_t E = 0; E < S.VrtDat[0].Entries; ++E) {
            float Sum = Wg[E].mw[0];
            // Counts weights up to the first bone number 0, as the skinning does; what stands
            // after it is ignored. The first weight always counts.
            for (size_t J = 1; J < 4 && Wg[E].mi[J] > 0; ++J) Sum += Wg[E].mw[J];
            ASSERT_NEAR(Sum, 1.0f, 1e-5f) << "seed " << Seed << " entry " << E;
        }
        // With the bones unmoved, bind and current matrices cancel out, so any drift from the bind
        // positions is an error in the bind matrices or the weights.
        C->ApplySkinningM();
        for (int32_t E = 0; E < S.VrtDat[0].Entries; ++E)
            for (size_t A = 0; A < 3; ++A)
                ASSERT_NEAR(S.VrtDat[0].As<const TA3f>()[E][A], C->VrtxDat[size_t(E)][A], 1e-4f) << "seed " << Seed << " rest pose";

        S.Compile();
        C->InitVBCopies();
        C->InitialiseDeltas();
        // Starts at 1 so that the first part stays still and the others bend relative to their
        // parents.
        for (int32_t K = 1; K < Parts; ++K)
            BendPart(*Limb.Part[size_t(K)], std::uniform_real_distribution<float>(-1.5f, 1.5f)(R));
        Limb.Root->Updatematrices();
        C->ApplySkinningD();
        C->ApplySkinningM();
        const std::vector<int32_t>& Map0 = S.VrtMap[0].SrcInd;
        for (const SharedSubObject& Part : S.SubObj)
            for (int32_t K = 0; K < Part->VBCount; ++K) {
                TA3f V;
                std::memcpy(V.data(), Part->VrtxBase + size_t(K) * 12, 12);
                const TA3f& W = S.VrtDat[0].As<const TA3f>()[Map0[size_t(Part->VRng[0] + K)]];
                for (size_t A = 0; A < 3; ++A) ASSERT_NEAR(V[A], W[A], 1e-4f) << "seed " << Seed << " vertex " << K;
            }
        EXPECT_TRUE(Caught.empty()) << "seed " << Seed << ": " << Caught.front().Text;
    }
}

// -- Bad bone numbers --------------------------------------------------------------------------------

TEST(SkinWeights, BoneNumbersOutsideThePaletteAreRefusedWithTheVertexNamed) {
    struct TCase { const char* Name; TSkinWgt W; bool Good; };
    const float NaN = std::nanf("");
    // The palette has two bones, so 1 and 2 are valid, while 3 and -1 are not. In the second case
    // the 9s stand behind the 0 and must not be looked at. A NaN has to be tested for explicitly,
    // as ordinary range comparisons with it are false.
    const TCase Cases[] = {
        {"two bones", {{1, 2, 0, 0}, {0.5f, 0.5f, 0, 0}}, true},
        {"list ends at the first 0", {{2, 0, 9, 9}, {1, 0, 0, 0}}, true},
        {"first bone 0", {{0, 1, 0, 0}, {1, 0, 0, 0}}, false},
        {"bone past the palette", {{1, 3, 0, 0}, {0.5f, 0.5f, 0, 0}}, false},
        {"negative bone", {{1, -1, 0, 0}, {0.5f, 0.5f, 0, 0}}, false},
        {"weight not a number", {{1, 2, 0, 0}, {NaN, 0.5f, 0, 0}}, false},
    };
    for (const TCase& K : Cases) {
        // The tested weight sits behind a good one, so the message must name vertex 1; a check
        // that stopped at the first entry would pass the bad cases.
        const TSkinWgt W[2] = {{{1, 0, 0, 0}, {1, 0, 0, 0}}, K.W};
        std::string Why;
        EXPECT_EQ(CheckSkinWeights(W, 2, Why), K.Good) << K.Name;
        if (!K.Good) {
            EXPECT_NE(Why.find("vertex 1"), std::string::npos) << K.Name << ": " << Why;
        }
    }
}

TEST_F(Skinning, ASkinNamingABoneItsPaletteLacksIsRefusedAndNeverSkinned) {
    ASSERT_NE(Build(), nullptr);
    auto& C = static_cast<TSkinController2&>(*Skin->GeomCtrl);
    const int32_t W = Skin->FindVertexData(VD_SkinWeights);
    // Damaged after the build accepted the weights, so the skinning call must make its own check
    // before it uses the number as a palette index.
    Skin->VrtDat[size_t(W)].As<TSkinWgt>()[3].mi[1] = 40;   // as a damaged file would have it
    const std::vector<TA3f> Before(Skin->VrtDat[0].As<const TA3f>(), Skin->VrtDat[0].As<const TA3f>() + Skin->VrtDat[0].Entries);
    BendPart(*Limb.Part[1], 1.0f);
    Limb.Root->Updatematrices();
    C.ApplySkinningM();
    // The second call proves that the refusal is remembered: it must neither skin nor report
    // again.
    C.ApplySkinningM();
    EXPECT_TRUE(C.Refused);
    EXPECT_TRUE(std::equal(Before.begin(), Before.end(), Skin->VrtDat[0].As<const TA3f>()));
    ASSERT_EQ(Caught.size(), 1u) << "reported once";
    EXPECT_NE(Caught[0].Text.find("names bone 40 of 2"), std::string::npos) << Caught[0].Text;
}

TEST_F(Skinning, AnInstanceTakesAtMostTheMastersBonesAndOneWithTooFewIsRefused) {
    ASSERT_NE(Build(), nullptr);
    auto& C = static_cast<TSkinController2&>(*Skin->GeomCtrl);
    // A hierarchy of three parts for a skin of two bones: only the first two are taken.
    TMaterial M3;
    TSkinChain Three = MakeSkinChain(3, 8, 1.0f, &M3);
    auto I3 = std::make_unique<TMesh>();
    // The root takes ownership and the raw pointer stays valid. Being a child of this hierarchy is
    // what gives the instance its bones.
    TMesh* In3 = static_cast<TMesh*>(Three.Root->AddChild(std::unique_ptr<T3DNode>(std::move(I3))));
    auto Ctl3 = C.CreateInstance(*In3);
    auto& C3 = static_cast<TSkinController2&>(*Ctl3);
    // The hierarchy offers three parts, but the skin's weights name no bone above 2, so the
    // palette stops at the master's count.
    EXPECT_EQ(C3.Matrices, 2);
    EXPECT_EQ(C3.MatrixPal[0], &Three.Part[0]->WrlMat);
    EXPECT_EQ(C3.MatrixPal[1], &Three.Part[1]->WrlMat);
    EXPECT_TRUE(C3.PoseMat == C.PoseMat) << "bind matrices shared with the master";

    // A lone part for a skin of two bones: its weights name bone 2, which it lacks.
    auto Lone = MakeStripPart("Lone", 2, 1.0f, {}, &M3);
    auto* In1 = static_cast<TMesh*>(Lone->AddChild(std::make_unique<TMesh>()));
    // Gives the instance the skin's streams and maps, so that there are weights to check against
    // its shorter palette.
    In1->VrtDat = Skin->VrtDat;
    In1->VrtDats = Skin->VrtDats;
    In1->VrtMap = Skin->VrtMap;
    In1->VrtMaps = Skin->VrtMaps;
    auto Ctl1 = C.CreateInstance(*In1);
    auto& C1 = static_cast<TSkinController2&>(*Ctl1);
    EXPECT_EQ(C1.Matrices, 1);
    std::string Why;
    // Creating the controller does not fail on too few bones; the mismatch shows when the weights
    // are checked against the palette of 1.
    EXPECT_FALSE(C1.WeightsValid(Why));
    EXPECT_NE(Why.find("of 1"), std::string::npos) << Why;
}

// -- Blood ---------------------------------------------------------------------------------------------

TEST_F(Skinning, BloodLowersAlphaNearTheHitOnlyAndNeverRaisesIt) {
    ASSERT_NE(Build(), nullptr);
    Skin->Compile();
    auto& C = static_cast<TSkinController2&>(*Skin->GeomCtrl);
    C.InitVBCopies();
    C.ApplySkinningD();
    TSubObject& S = *Skin->SubObj[0];
    ASSERT_TRUE(S.VBFormat & VF_Colour);
    // Returns a copy of the alpha bytes, the fourth of each four-byte colour, because the next hit
    // changes the store in place.
    auto Alphas = [&S]() {
        std::vector<uint8_t> A(size_t(S.VBCount));
        for (int32_t K = 0; K < S.VBCount; ++K) A[size_t(K)] = S.ColrBase[size_t(K) * 4 + 3];
        return A;
    };
    // The last argument is compared with squared distances, so 0.36 means a reach of 0.6. Vertices
    // at x = 0 are at 0.25 and those at x = 0.25 at 0.0625 + 0.25 = 0.3125, both within it; those
    // at x = 0.5 are at 0.5 and stay untouched.
    C.ApplyBlood({0, 0.5f, 0}, {0, 0, 0}, 0.36f);
    const std::vector<uint8_t> First = Alphas();
    int32_t Lowered = 0;
    for (int32_t K = 0; K < S.VBCount; ++K) {
        TA3f P;
        std::memcpy(P.data(), S.VrtxBase + size_t(K) * 12, 12);
        const float D2 = P[0] * P[0] + (P[1] - 0.5f) * (P[1] - 0.5f) + P[2] * P[2];
        if (D2 > 0.36f) {
            EXPECT_EQ(First[size_t(K)], 255) << "vertex beyond the radius";
        }
        if (First[size_t(K)] < 255) ++Lowered;
    }
    // Without this the test would also pass if blood did nothing at all.
    EXPECT_GT(Lowered, 0);
    // A weaker hit on the same place: no alpha rises.
    C.ApplyBlood({0, 0.5f, 0}, {0, 0, 0}, 0.26f);
    const std::vector<uint8_t> Second = Alphas();
    for (size_t K = 0; K < First.size(); ++K) EXPECT_LE(Second[K], First[K]);
}

}  // namespace
