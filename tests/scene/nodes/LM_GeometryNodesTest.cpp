// Geometry nodes: compile, fade modes, parts shared with or copied for instances, controllers,
// release and drawing one part. Runs without a GL context: vertex stores live in client memory.
#include "scene/nodes/LM_SceneNodes_Geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/gl/LM_FrameBuffer.h"
#include "core/base/LM_MessageSink.h"
#include "scene/world/LM_Sectors.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

std::vector<std::string> Reports;
// Drops the numeric first argument and joins the rest with a bar, so a test can match a whole
// message as one string, as in "Error|Negative material reference count."
void CaptureSink(uint32_t, const std::string& Caption, const std::string& Text) {
    Reports.push_back(Caption + "|" + Text);
}

// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment, so this pointer must not be deleted; it exists to give the call an
// initialiser to run in.
const auto* const GeometryEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(CaptureSink));

constexpr int32_t Verts = 4;
constexpr uint32_t Format = 1 | VF_Normal;   // what a material requiring normals compiles to

// A part with vertices 0..3 (positions and normals numbered), one triangle and a wire list.
SharedSubObject MakePart(TMaterial& M, bool WithVertices = true) {
    // Material is assigned directly, so the matching reference is taken by hand two lines on.
    // Without it the counts would end below zero once the part is gone, instead of at 0.
    auto P = std::make_shared<TSubObject>();
    P->Material = &M;
    AddMaterialRef(&M);
    P->WireMem = std::make_shared<TPrimitiveList>();
    // Compile tests look at derived flags and formats only, so they stop here with a material and
    // an empty wire list but no vertex or primitive store.
    if (!WithVertices) return P;
    // The format has to include normals because NrmlBase is filled below, and AllocVertexMem is
    // passed only a vertex count and a usage.
    P->VBFormat = Format;
    P->AllocVertexMem(Verts, GL_STATIC_DRAW_ARB);
    auto* Pos = reinterpret_cast<float*>(P->VrtxBase);
    auto* Nrm = reinterpret_cast<float*>(P->NrmlBase);
    // Positions run 0 to 11 and normals 0 to -11, so vertex 1 sits at (3, 4, 5). The positions add
    // up to 66, the figure later tests use to prove the data is whole.
    for (int I = 0; I < 3 * Verts; ++I) Pos[I] = float(I), Nrm[I] = float(-I);
    P->FinaliseVertexMem();
    P->AllocPrimitiveMem(1, 1, 3, 2, false);
    P->AddModePrimitives(GL_TRIANGLES, 1);
    // The indices are written as 16-bit values, so these three take 6 bytes, the last term of the
    // 12 + 8 + 4 + 6 = 30 bytes expected of PrimMem later.
    auto* Idx = static_cast<uint16_t*>(P->AddPrimitives(3));
    Idx[0] = 0, Idx[1] = 1, Idx[2] = 2;
    P->FinalisePrimitiveMem();
    return P;
}

// Reads every position float, so an intact part gives 0 + 1 + ... + 11 = 66 and freed memory is
// touched if a part lost its store. A part with VBCount 0 gives 0.
float PositionSum(const TSubObject& P) {
    const auto* Pos = reinterpret_cast<const float*>(P.VrtxBase);
    float S = 0;
    for (int I = 0; I < 3 * P.VBCount; ++I) S += Pos[I];
    return S;
}

// Shadow casting is switched off here so that a test has to ask for it. A nonzero BlendMode is how
// the tests get a part that is not opaque.
TMaterial Material(uint32_t Requires = RQ_Normals, uint32_t BlendMode = 0) {
    TMaterial M;
    M.Requires = Requires;
    M.BlendMode = BlendMode;
    M.CastShadows = false;
    return M;
}

std::unique_ptr<TGeometry> MakeGeometry(const char* Name) {
    auto G = std::make_unique<TGeometry>();
    G->Name = StrToCStr(Name);
    return G;
}

// Clearing Reports before each test keeps a message from one test out of the next one's count.
class GeometryNodes : public ::testing::Test {
protected:
    void SetUp() override { Reports.clear(); }
};

// ==================================================================================================
// Compile
// ==================================================================================================

struct TCompileCase {
    // Also used as the suffix of the generated test name, so it must be unique in the table and
    // made of characters GoogleTest accepts there.
    const char* Name;
    uint32_t Requires, BlendMode, MatParams;
    float Opacity;
    TA3f LitRGBOut;
    bool CastShadows;
    uint32_t ObjFlag;
    // expected
    uint32_t VBFormat;
    // These four are read from the part, while GeomBits is read from the node. The two can differ:
    // with OF_NoShadowNoLight the part still has CastShadow set but the node gets neither bit.
    bool Opaque, BackCulled, CastShadow, ShadowAlpha;
    uint32_t GeomBits;   // OF_CastsShadows | OF_Lit after compile
};

// Does not derive from the GeometryNodes fixture, so Reports is not cleared between these cases
// and they should not test it.
class TCompileTest : public ::testing::TestWithParam<TCompileCase> {};

TEST_P(TCompileTest, DerivesFormatsAndShadowAndLightBitsFromTheMaterial) {
    const TCompileCase& C = GetParam();
    TMaterial M = Material(C.Requires, C.BlendMode);
    M.MatParams = C.MatParams;
    M.Opacity = C.Opacity;
    M.LitRGBOut = C.LitRGBOut;
    M.CastShadows = C.CastShadows;
    auto G = MakeGeometry("g");
    G->SubObj.push_back(MakePart(M, false));
    // Setting both result bits beforehand means a case expecting 0 passes only if compile clears
    // them, not merely if it leaves them unset.
    G->ObjFlag = C.ObjFlag | OF_CastsShadows | OF_Lit;   // stale bits of an earlier compile
    G->ObjectCompile();
    const TSubObject& P = *G->SubObj[0];
    EXPECT_EQ(P.VBFormat, C.VBFormat) << C.Name;
    EXPECT_EQ(bool(P.SOFlags & SOF_Opaque), C.Opaque) << C.Name;
    EXPECT_EQ(P.BackCulled, C.BackCulled) << C.Name;
    EXPECT_EQ(P.CastShadow, C.CastShadow) << C.Name;
    EXPECT_EQ(P.ShadowAlpha, C.ShadowAlpha) << C.Name;
    EXPECT_EQ(G->ObjFlag & (OF_CastsShadows | OF_Lit), C.GeomBits) << C.Name;
    EXPECT_TRUE(G->ObjFlag & OF_Compiled) << C.Name;
}

// Formats add up by bits: 1 is there with no requirements, normals add 2 and OF_DeltaFormat adds
// 0x40, giving 0x43. The near-miss pairs pin thresholds: light of 0.5 counts as lit but 1e-5 does
// not, and with MP_ShadowAlpha an opacity of 0.8 gives shadow alpha but 0.75 does not.
INSTANTIATE_TEST_SUITE_P(GeometryNodes, TCompileTest, ::testing::Values(
    TCompileCase{"PlainUnlit", 0, 0, 0, 1, {0, 0, 0}, false, 0, 1, true, true, false, false, 0},
    TCompileCase{"EveryRequirement", RQ_Normals | RQ_TexMapping | RQ_Tangents | RQ_Colours, 0, 0, 1, {0, 0, 0},
                 false, 0, 0x1F, true, true, false, false, 0},
    TCompileCase{"DeltaFormat", RQ_Normals, 0, 0, 1, {0, 0, 0}, false, OF_DeltaFormat, 0x43, true, true, false,
                 false, 0},
    TCompileCase{"LitShadowCaster", 0, 0, 0, 1, {0.5f, 0, 0}, true, 0, 1, true, true, true, false,
                 OF_CastsShadows | OF_Lit},
    TCompileCase{"FaintLightIsUnlit", 0, 0, 0, 1, {1e-5f, 0, 0}, false, 0, 1, true, true, false, false, 0},
    TCompileCase{"NeverShadowedNorLit", 0, 0, 0, 1, {0.5f, 0.5f, 0.5f}, true, OF_NoShadowNoLight, 1, true, true,
                 true, false, 0},
    TCompileCase{"AlphaTestedShadow", 0, BM_AlphaTestedShadow, 0, 1, {0, 0, 0}, true, 0, 1, false, true, true,
                 true, OF_CastsShadows},
    TCompileCase{"ShadowAlphaByOpacity", 0, 1, MP_ShadowAlpha, 0.8f, {0, 0, 0}, false, 0, 1, false, true, false,
                 true, 0},
    TCompileCase{"TooOpaqueForShadowAlpha", 0, 1, MP_ShadowAlpha, 0.75f, {0, 0, 0}, false, 0, 1, false, true,
                 false, false, 0},
    TCompileCase{"TwoSided", 0, 0, MP_TwoSided, 1, {0, 0, 0}, false, 0, 1, true, false, false, false, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(GeometryNodes, CompileTakesTheStrongestLitOutputAndTheShadowBiasStep) {
    TMaterial A = Material(), B = Material();
    // The maximum is taken per channel, not by picking the brighter material: (0.2, 0.9, 0) and
    // (0.5, 0.1, 0.3) give (0.5, 0.9, 0.3), which neither part has by itself.
    A.LitRGBOut = {0.2f, 0.9f, 0};
    B.LitRGBOut = {0.5f, 0.1f, 0.3f};
    auto G = MakeGeometry("g");
    G->SubObj = {MakePart(A, false), MakePart(B, false)};
    int Called = 0;
    // SubObjs() is the index of the last part, -1 when there are none, so the count is one more.
    // Two parts over the four compiles below make 8, which shows the hook ran once per compile and
    // saw both parts.
    G->OnCompile = [&Called](TGeometry& Self) { Called += Self.SubObjs() + 1; };
    struct TBias { uint32_t GeomFlag; float Want; };
    // Each step in the four bits from bit 16 takes 0.01 off a bias of 1, so step 5 gives 0.95. The
    // last case sets two higher bits as well and must still read as 15, giving 0.85.
    for (const TBias& C : {TBias{5u << 16, 0.95f}, TBias{0, 1.0f}, TBias{0xFu << 16, 0.85f}, TBias{0x3F0000, 0.85f}}) {
        G->GeomFlag = C.GeomFlag;
        G->ObjectCompile();
        EXPECT_FLOAT_EQ(G->SdwBias, C.Want) << std::hex << C.GeomFlag;
    }
    EXPECT_EQ(G->MaxLitOut, (TA3f{0.5f, 0.9f, 0.3f}));
    EXPECT_EQ(Called, 8);
}

TEST_F(GeometryNodes, FadeModesSetMaxFadeAndFadeWithAGeometryParentOnly) {
    struct TCase {
        const char* Name;
        uint32_t Mode;
        bool WithParentFlag, ParentIsGeometry;
        float WantFade, WantParentFade;
        bool WantFlagKept;
    };
    const TCase Cases[] = {
        {"Mode2", 2, false, true, 1.0f, 1.0f, false},
        {"Mode3UnderPlainNode", 3, true, false, 0.45f, 1.0f, false},
        {"Mode3WithGeometryParent", 3, true, true, 0.45f, 0.3f, true},
        {"Mode3Alone", 3, false, true, 0.45f, 1.0f, false},
        {"NoModeLeavesTheFlag", 0, true, false, 0.7f, 1.0f, true},
    };
    for (const TCase& C : Cases) {
        std::unique_ptr<T3DNode> Parent;
        // The parent is never compiled itself, so any change to its MaxFade from 1.0 must come
        // from compiling the child.
        if (C.ParentIsGeometry) Parent = MakeGeometry("parent");
        else Parent = std::make_unique<T3DNode>();
        auto* G = static_cast<TGeometry*>(Parent->AddChild(MakeGeometry("child")));
        // A starting value that no mode produces, so the mode 0 case can show that MaxFade was
        // left alone.
        G->MaxFade = 0.7f;
        // The whole flag word is replaced, with the mode shifted into its field. Mode 3 without
        // OF_FadeWithParent must leave even a geometry parent untouched, and with the flag under a
        // plain node the flag itself is dropped.
        G->ObjFlag = C.Mode << OF_FadeModeShift | (C.WithParentFlag ? uint32_t(OF_FadeWithParent) : 0u);
        G->ObjectCompile();
        EXPECT_FLOAT_EQ(G->MaxFade, C.WantFade) << C.Name;
        EXPECT_EQ(bool(G->ObjFlag & OF_FadeWithParent), C.WantFlagKept) << C.Name;
        if (C.ParentIsGeometry) {
            EXPECT_FLOAT_EQ(static_cast<TGeometry&>(*Parent).MaxFade, C.WantParentFade) << C.Name;
        }
    }
}

// ==================================================================================================
// Instances
// ==================================================================================================

TEST_F(GeometryNodes, AnInstanceDrawsTheMastersVeryPartsAndFreesNothing) {
    // The materials live outside the loop so their counts can be read after both nodes are gone,
    // and so the second pass starts from the 0 the first one left.
    TMaterial A = Material(), B = Material(RQ_Normals, 1);
    for (const bool InstanceGoesFirst : {true, false}) {
        {
            auto M = MakeGeometry("m");
            M->SubObj = {MakePart(A), MakePart(B)};
            // The index of the last opaque part is set by hand to match the list: part 0 is opaque
            // and part 1 is blended. The instance is expected to take it over.
            M->OpqSubObjs = 0;
            M->Compile();
            auto I = M->CreateInstance();
            I->Compile();
            auto& IG = static_cast<TGeometry&>(*I);
            ASSERT_EQ(IG.SubObjs(), 1);
            EXPECT_EQ(IG.SubObj[0], M->SubObj[0]);
            EXPECT_EQ(IG.SubObj[1], M->SubObj[1]);
            EXPECT_EQ(IG.OpqSubObjs, 0);
            EXPECT_EQ(A.RefCount, 1);   // one part, one reference, however many holders

            // The survivor is picked before either node is reset, because IG refers into the
            // instance and dangles once that goes.
            TGeometry& Survivor = InstanceGoesFirst ? *M : IG;
            if (InstanceGoesFirst) I.reset();
            else M.reset();
            // The survivor's parts are whole: ASan reports any read of freed vertex memory.
            ASSERT_EQ(Survivor.SubObjs(), 1);
            EXPECT_FLOAT_EQ(PositionSum(*Survivor.SubObj[0]), 66.0f);
            EXPECT_EQ(Survivor.SubObj[1]->PrimMem().size(), 12u + 8u + 4u + 6u);
            EXPECT_EQ(Survivor.InstanceOf, &Survivor);
        }
        EXPECT_EQ(A.RefCount, 0) << InstanceGoesFirst;
        EXPECT_EQ(B.RefCount, 0) << InstanceGoesFirst;
    }
    // A part released twice would push a count below zero and be reported, so an empty list backs
    // up the zero counts above.
    EXPECT_TRUE(Reports.empty());
}

TEST_F(GeometryNodes, DeletingAMasterHandsItsPartsToTheHeir) {
    TMaterial A = Material();
    auto Holder = std::make_unique<T3DNode>();
    auto* M = static_cast<TGeometry*>(Holder->AddChild(MakeGeometry("m")));
    M->SubObj = {MakePart(A)};
    M->Compile();
    // Kept as a bare address to show that the heir holds the same part, not an equal copy.
    const TSubObject* Part = M->SubObj[0].get();
    auto I = M->CreateInstance();
    I->Compile();
    // The holder owned the master, so M is not used again after this call; everything below goes
    // through the instance.
    M->Delete();
    auto& Heir = static_cast<TGeometry&>(*I);
    EXPECT_EQ(Heir.InstanceOf, &Heir);
    ASSERT_EQ(Heir.SubObjs(), 0);
    EXPECT_EQ(Heir.SubObj[0].get(), Part);
    EXPECT_FLOAT_EQ(PositionSum(*Heir.SubObj[0]), 66.0f);
    EXPECT_EQ(A.RefCount, 1);
}

TEST_F(GeometryNodes, OwnPartCopiesCopyOnlyTheBlendedPartsVertices) {
    // The two materials differ only in BlendMode, so that alone decides which part gets its own
    // vertex store.
    TMaterial Opaque = Material(), Blended = Material(RQ_Normals, 1);
    for (const bool InstanceGoesFirst : {true, false}) {
        {
            auto M = MakeGeometry("m");
            M->ObjFlag = OF_OwnPartCopies;
            M->SubObj = {MakePart(Opaque), MakePart(Blended)};
            // Ones rather than zeros, so that the instance's zeroed deltas cannot be mistaken for
            // a copy of the master's.
            M->SubObj[1]->VrtDelta.assign(Verts, TA3f{1, 1, 1});
            M->SubObj[1]->VTangent.assign(Verts, TA4f{0, 0, 1, -1});
            M->Compile();
            auto I = M->CreateInstance();
            I->Compile();
            auto& IG = static_cast<TGeometry&>(*I);
            ASSERT_EQ(IG.SubObjs(), 1);
            const TSubObject& MO = *M->SubObj[0];
            const TSubObject& MB = *M->SubObj[1];
            const TSubObject& IO = *IG.SubObj[0];
            const TSubObject& IB = *IG.SubObj[1];
            EXPECT_NE(&IO, &MO);
            EXPECT_NE(&IB, &MB);
            EXPECT_EQ(IO.VBCount, 0);                      // opaque: no vertex store of its own
            ASSERT_EQ(IB.VBCount, Verts);                  // blended: its own copy
            EXPECT_NE(IB.VrtxBase, MB.VrtxBase);
            // Four positions of three 4-byte floats make 48 bytes; equal content at a different
            // address is what makes it a copy.
            EXPECT_EQ(std::memcmp(IB.VrtxBase, MB.VrtxBase, 12 * Verts), 0);
            EXPECT_EQ(IB.PrimList, MB.PrimList);           // the list is shared through its count
            EXPECT_EQ(IB.PrimMemSz, 0);
            EXPECT_EQ(IB.WireMem, MB.WireMem);
            EXPECT_EQ(IB.VrtDelta, std::vector<TA3f>(Verts, TA3f{}));   // fresh, not copied
            EXPECT_EQ(IB.VTangent, MB.VTangent);
            EXPECT_EQ(IB.SOFlags, MB.SOFlags);
            EXPECT_EQ(IO.Material, &Opaque);
            // Unlike shared parts, each copied part holds a material reference of its own, even
            // the opaque one without vertices, so master and instance make 2.
            EXPECT_EQ(Opaque.RefCount, 2);
            EXPECT_EQ(Blended.RefCount, 2);

            // Each branch reads only the surviving side: the IO and IB references die with the
            // instance, MO and MB with the master.
            if (InstanceGoesFirst) {
                I.reset();
                EXPECT_EQ(Blended.RefCount, 1);
                EXPECT_FLOAT_EQ(PositionSum(*M->SubObj[1]), 66.0f);
                EXPECT_EQ(M->SubObj[1]->PrimMem().size(), 30u);
            } else {
                M.reset();
                EXPECT_FLOAT_EQ(PositionSum(IB), 66.0f);
                EXPECT_EQ(IB.PrimMem().size(), 30u);   // the shared list outlives the master
            }
        }
        EXPECT_EQ(Opaque.RefCount, 0) << InstanceGoesFirst;
        EXPECT_EQ(Blended.RefCount, 0) << InstanceGoesFirst;
    }
}

// Counts its life; refuses to bind to instances when told so.
class TTestVController : public TVertexController {
public:
    TTestVController(int Id, bool Refuse, std::vector<int>* Inited) : Id(Id), Refuse(Refuse), Inited(Inited) {}
    bool VCCompile(TGeometry& NewOwner) override {
        // The base runs even when the controller will refuse, since this override does not set the
        // Owner that the test checks. Returning false is what gets the controller dropped.
        TVertexController::VCCompile(NewOwner);
        return !Refuse;
    }
    bool VCUpdate() override { return false; }
    // Records the order in which controllers are initialised. Copies write to the same list as
    // their source, so the list must outlive both nodes.
    void VCInitVBs() override { Inited->push_back(Id); }
    std::unique_ptr<TVertexController> CreateInstance() override {
        // Id 99 stands for a controller that cannot be instanced, a separate path from one that is
        // made and then refuses to bind.
        if (Id == 99) return nullptr;
        return std::make_unique<TTestVController>(Id, Refuse, Inited);
    }
    int Id;
    bool Refuse;
    std::vector<int>* Inited;
};

class TTestGeomController : public TGeomController {
public:
    std::unique_ptr<TGeomController> CreateInstance(TGeometry& Node) override {
        auto C = std::make_unique<TTestGeomController>();
        // Remembers which node it was made for, so the test can tell the instance's controller
        // from the master's.
        C->For = &Node;
        return C;
    }
    std::unique_ptr<TGeomController> CreateCopy(TGeometry& Node) override { return CreateInstance(Node); }
    TGeometry* For = nullptr;
};

TEST_F(GeometryNodes, InstancesGetTheirOwnControllersAndDropThoseThatWillNotBind) {
    std::vector<int> Inited;
    auto M = MakeGeometry("m");
    // 1 refuses to bind; 99 makes no instance controller at all.
    const std::vector<std::pair<int, bool>> Made{{0, false}, {1, true}, {2, false}, {99, false}, {4, false}};
    for (const auto& [Id, Refuse] : Made) M->VController.push_back(std::make_unique<TTestVController>(Id, Refuse, &Inited));
    M->GeomCtrl = std::make_unique<TTestGeomController>();
    M->Compile();
    auto I = M->CreateInstance();
    I->Compile();
    auto& IG = static_cast<TGeometry&>(*I);
    std::vector<int> Ids;
    for (const auto& C : IG.VController) {
        Ids.push_back(static_cast<TTestVController&>(*C).Id);
        EXPECT_EQ(C->Owner, &IG);
    }
    // Without 99 the list is 0, 1, 2, 4; dropping 1 moves 4 into its place, giving 0, 4, 2. An
    // erase that kept the order would give 0, 2, 4.
    EXPECT_EQ(Ids, (std::vector<int>{0, 4, 2}));   // a dropped one's place goes to the last
    // The master's controllers share this list, so three entries also show that compiling the
    // master initialised none of its own.
    EXPECT_EQ(Inited, (std::vector<int>{0, 4, 2}));
    ASSERT_NE(IG.GeomCtrl, nullptr);
    EXPECT_EQ(static_cast<TTestGeomController&>(*IG.GeomCtrl).For, &IG);

    I->Compile();   // compiling again rebuilds rather than piles up
    // The value is the last index, so 2 means three controllers; piling up would have given more.
    EXPECT_EQ(IG.VControllers(), 2);
}

class TDisableCounter : public TPhysicsController {
public:
    void Disable() override { ++Disabled; }
    int Disabled = 0;
};

TEST_F(GeometryNodes, InstanceDisableGivesUpTraversalsControllersAndParts) {
    TMaterial A = Material();
    // The sector's material lists are indexed by this handle, so handle 2 makes MatRef grow to 3
    // entries and puts the part in MatRef[2].
    A.Handle = 2;
    TSector S;
    auto M = MakeGeometry("m");
    M->SubObj = {MakePart(A)};
    M->GeomCtrl = std::make_unique<TTestGeomController>();
    M->Compile();
    auto* I = static_cast<TGeometry*>(S.AddChild(M->CreateInstance()));
    I->Compile();
    I->NodeFlag |= NF_InScene;
    S.AddGeometryTraversal(*I);
    ASSERT_EQ(S.MatRef.size(), 3u);
    // Items() is a last index too: 0 means one entry, and the -1 after disabling means none.
    ASSERT_EQ(S.MatRef[2].Items(), 0);
    I->PhysObj = std::make_unique<TDisableCounter>();
    I->InstanceDisable();
    EXPECT_EQ(S.MatRef[2].Items(), -1);   // its draw-list entry went before its parts
    EXPECT_EQ(static_cast<TDisableCounter&>(*I->PhysObj).Disabled, 1);
    EXPECT_EQ(I->GeomCtrl, nullptr);
    EXPECT_EQ(I->SubObjs(), -1);
    EXPECT_FALSE(I->ObjFlag & OF_Compiled);
    // The master keeps its one part with its vertices, so disabling an instance gives up only the
    // instance's hold on shared parts.
    EXPECT_EQ(M->SubObjs(), 0);
    EXPECT_FLOAT_EQ(PositionSum(*M->SubObj[0]), 66.0f);
}

TEST_F(GeometryNodes, ReleaseFreesVertexStoresAndWireDataButKeepsTheParts) {
    TMaterial A = Material();
    auto G = MakeGeometry("g");
    G->SubObj = {MakePart(A)};
    G->PhysObj = std::make_unique<TDisableCounter>();
    G->Compile();
    G->Decompile();
    ASSERT_EQ(G->SubObjs(), 0);
    EXPECT_EQ(G->SubObj[0]->VBCount, 0);
    EXPECT_TRUE(G->SubObj[0]->PrimMem().empty());
    EXPECT_EQ(G->SubObj[0]->WireMem, nullptr);
    EXPECT_EQ(static_cast<TDisableCounter&>(*G->PhysObj).Disabled, 1);
    EXPECT_FALSE(G->ObjFlag & OF_Compiled);
    EXPECT_EQ(A.RefCount, 1);
}

TEST_F(GeometryNodes, CustomInstancingMakesTheInstance) {
    auto G = MakeGeometry("g");
    T3DNode* Made = nullptr;
    G->CustomInstancing = [&Made](TGeometry& From) {
        auto N = std::make_unique<T3DNode>();
        // The hook has to link the new node itself; this call is what the InstanceOf check below
        // relies on.
        From.AddInstance(N.get());
        Made = N.get();
        return N;
    };
    auto I = G->CreateInstance();
    EXPECT_EQ(I.get(), Made);
    EXPECT_EQ(I->InstanceOf, G.get());
}

// ==================================================================================================
// Drawing and material references
// ==================================================================================================

TEST_F(GeometryNodes, RenderDrawsThePartUnderItsGLMatrixUnlessInSectorSpace) {
    TMaterial A = Material();
    auto G = MakeGeometry("g");
    G->SubObj = {MakePart(A, false)};
    G->GLMat = IdentityMat4x4;
    // A translation by (5, 6, 7) makes the node's matrix differ from identity, so the two draws
    // can be told apart.
    G->GLMat[3] = {5, 6, 7, 1};
    std::vector<TA4x4f> Seen;
    // Stands in for the real draw and notes the matrix in force at that moment, which is why no GL
    // context or vertex data is needed.
    G->SubObj[0]->RenderProc = [&Seen] { Seen.push_back(FrameBufferState().CurrentMatrix); };
    // Starting from identity means the matrix seen while drawing should equal GLMat exactly, and
    // that any push left without its pop shows at the end.
    ResetMatrixStack();
    G->Render(0);
    G->Render(1);    // no such part: nothing drawn
    G->Render(-1);
    G->ObjFlag |= OF_SectorSpace;
    G->Render(0);
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0], G->GLMat);
    EXPECT_EQ(Seen[1], IdentityMat4x4);
    EXPECT_EQ(FrameBufferState().MatrixStackPos, 0);
    EXPECT_EQ(FrameBufferState().CurrentMatrix, IdentityMat4x4);
}

TEST_F(GeometryNodes, ReleasingMoreReferencesThanHeldIsReported) {
    TMaterial A = Material();
    TMaterial* P = &A;
    // No reference was ever taken, so the count goes from 0 to -1. The caller's pointer is nulled
    // all the same.
    ReleaseMaterial(P);
    EXPECT_EQ(P, nullptr);
    EXPECT_EQ(A.RefCount, -1);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0], "Error|Negative material reference count.");

    // Static so that the lambda can reach it without a capture.
    static TMaterial* Handed = nullptr;
    ReleaseMaterialProc = [](TMaterial* M) { Handed = M; };
    // The first release nulled P, so it has to be pointed at the material again.
    P = &A;
    ReleaseMaterial(P);
    EXPECT_EQ(Handed, &A);
    EXPECT_EQ(A.RefCount, -1);   // the manager's release does the counting
    // The hook is global. Left set, it would take over releases in later tests, whose counts would
    // then never drop.
    ReleaseMaterialProc = nullptr;
}

}  // namespace
