// Sectors: content registration, traversal lists, light lists through content changes, fading,
// visibility through view hulls and portals, bounds and migration between sectors.
#include "scene/world/LM_Sectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/program/LM_Main.h"
#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

// Registered during static initialisation, so the shared set-up is ready before the first test;
// the framework owns and deletes the object.
const auto* const SectorsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class Sectors : public ::testing::Test {
protected:
    // Errors are collected in one place for the whole program, and two tests below expect or could
    // otherwise inherit entries from it.
    void SetUp() override { Caught.clear(); }
};

// The geometry keeps the part; the returned pointer is valid only as long as the part is. The
// material reference is added by hand because the pointer is assigned directly.
TSubObject* AddPart(TGeometry& G, TMaterial& M) {
    G.SubObj.push_back(std::make_shared<TSubObject>());
    G.SubObj.back()->Material = &M;
    AddMaterialRef(&M);
    return G.SubObj.back().get();
}

// ==================================================================================================
// Registration
// ==================================================================================================

TEST_F(Sectors, AppendingRegistersEachKindOfNodeWithItsSubtree) {
    TMaterial Stone;   // outlives the parts that hold it
    // The handle is the index into a sector's MatRef, so the one material ends up in MatRef[1] and
    // the list gets two slots.
    Stone.Handle = 1;
    TScene Scene;
    TSector* S = Scene.AddSector(MakeNamed<TSector>("room"));
    ASSERT_NE(S, nullptr);

    auto Top = MakeNamed("top");
    // Zone and its parent are both plain nodes, and only the leading byte of the name puts this
    // one into TrgrZone. The hex escape ends by itself at the z, which is not a hex digit.
    auto* Zone = Top->AddChild(MakeNamed("\x8Ezone"));
    auto* Cam = static_cast<TCamera*>(Top->AddChild(MakeNamed<TCamera>("cam")));
    auto* Lamp = static_cast<TLightSource*>(Top->AddChild(MakeLight("lamp", {0, 0, 0})));
    auto* Off = static_cast<TLightSource*>(Top->AddChild(MakeLight("off", {0, 0, 0})));
    Off->ObjFlag |= OF_LightOff;
    auto* Wall = static_cast<TGeometry*>(Top->AddChild(MakeLitGeometry("wall", {0, 0, 0})));
    AddPart(*Wall, Stone);
    auto* Hidden = static_cast<TGeometry*>(Top->AddChild(MakeLitGeometry("hidden", {0, 0, 0})));
    AddPart(*Hidden, Stone);
    // Such a geometry is still registered with the sector; it is only left out of the per-material
    // lists.
    Hidden->ObjFlag |= OF_NoTraversal;
    auto* Vox = static_cast<TVoxelLight*>(Top->AddChild(MakeNamed<TVoxelLight>("vox")));
    std::vector<TAmbientLight*> Ambients;
    Scene.AddAmbientLight = [&Ambients](TAmbientLight& A) { Ambients.push_back(&A); };

    const P3DNode Raw = S->AddChild(std::move(Top));
    // Just the top node is passed. All the others are found by walking its subtree.
    const P3DNode List[] = {Raw};
    Scene.AppendContent(List);

    EXPECT_EQ(S->TrgrZone, std::vector<P3DNode>{Zone});
    EXPECT_EQ(Scene.Camera, std::vector<TCamera*>{Cam});
    EXPECT_EQ(S->OwnLight, std::vector<TLightSource*>{Lamp});   // the switched-off light is not own
    EXPECT_EQ(Scene.SceneLight, std::vector<TLightSource*>{Lamp});
    EXPECT_TRUE(Lamp->NodeFlag & NF_InScene);
    EXPECT_TRUE(Lamp->ObjFlag & OF_Compiled);
    EXPECT_EQ(S->Geometry, (std::vector<TGeometry*>{Wall, Hidden}));
    ASSERT_EQ(S->MatRef.size(), 2u);
    // Items is the last index, so 0 means exactly one entry although two geometries use the
    // material.
    ASSERT_EQ(S->MatRef[1].Items(), 0);   // the hidden one never enters a traversal list
    EXPECT_EQ(S->MatRef[1].Item[0].Obj, Wall);
    EXPECT_EQ(S->VoxLgt, std::vector<TVoxelLight*>{Vox});
    EXPECT_EQ(Ambients, std::vector<TAmbientLight*>{&Vox->AmbLgt});
    // Both flags must be set, as the new alias and the new geometry are taken up by later steps of
    // the validation.
    EXPECT_EQ(S->ValidateFlag & (VF_AliasesAdded | VF_GeometryAdded), VF_AliasesAdded | VF_GeometryAdded);
    for (const P3DNode N : {Raw, Zone, P3DNode(Wall), P3DNode(Lamp)}) EXPECT_EQ(N->Sector, S);

    // The world sector takes nothing.
    auto Loose = MakeLitGeometry("loose", {0, 0, 0});
    const P3DNode One[] = {Loose.get()};
    WorldSector->AppendNodes(One);
    EXPECT_TRUE(WorldSector->Geometry.empty());
    EXPECT_EQ(Loose->Sector, nullptr);
    EXPECT_TRUE(Caught.empty());
}

// ==================================================================================================
// Light lists through content changes
// ==================================================================================================

struct TLitRoom {
    TLitRoom() {
        S.Name = StrToCStr("room");
        for (int I = 0; I < 3; ++I) {
            Masters.push_back(MakeLight(("l" + std::to_string(I)).c_str(), {0, 0, 0}));
            S.AddAlias(Masters.back().get());
        }
        for (const char* N : {"g0", "g1"}) Geo.push_back(static_cast<TGeometry*>(S.AddChild(MakeLitGeometry(N, {0, 0, 0}))));
        for (TGeometry* G : Geo) {
            // With no scene to append to, the sector, the flag and the list entry that make a
            // geometry part of the room are set by hand.
            G->Sector = &S;
            G->NodeFlag |= NF_InScene;
            S.Geometry.push_back(G);
        }
        // The light lists are built first; after both calls the room is settled, and each test
        // starts from there with its own change.
        S.ProcessContentChange2();   // light lists for both
        S.ProcessContentChange1();
    }
    TSector S;
    std::vector<std::unique_ptr<TLightSource>> Masters;
    std::vector<TGeometry*> Geo;
};

TEST_F(Sectors, NewGeometryGetsAChainOverEveryAlias) {
    TLitRoom R;
    // Both counts are last indexes: 1 stands for two geometries and 2 for three lights.
    EXPECT_EQ(R.S.Geometries, 1);
    EXPECT_EQ(R.S.Lights, 2);
    for (TGeometry* G : R.Geo) {
        ASSERT_EQ(G->LgtLst.size(), 3u);
        EXPECT_EQ(Chain(*G), (std::vector<TLightAlias*>{R.S.Light[0].get(), R.S.Light[1].get(), R.S.Light[2].get()}));
    }
    // A further alias is chained after the current tail, whatever order the chain has.
    TGeometry& G = *R.Geo[0];
    G.LgtLst[2].Int = 9;
    SortLightList(G);   // 2, 0, 1
    R.Masters.push_back(MakeLight("l3", {0, 0, 0}));
    TLightAlias* A3 = R.S.AddAlias(R.Masters.back().get());
    // The list covers indexes 0 to 2 before the call. Entry 3 has to follow light 1, the tail of
    // the sorted chain, and not light 2, which has the highest index but comes first.
    R.S.ExpandLgtLst(G, 2);
    EXPECT_EQ(Chain(G), (std::vector<TLightAlias*>{R.S.Light[2].get(), R.S.Light[0].get(), R.S.Light[1].get(), A3}));
}

TEST_F(Sectors, RemovingAliasZeroOfThreeMovesTheLastIntoItsSlotAndRemapsTheLightLists) {
    TLitRoom R;
    // The pointers are taken beforehand because the aliases change their slots during the removal.
    TLightAlias* A1 = R.S.Light[1].get();
    TLightAlias* A2 = R.S.Light[2].get();
    TGeometry& G = *R.Geo[0];
    // Chain by intensity: 2, 0, 1.
    G.LgtLst[0].Int = 0.5f;
    G.LgtLst[1].Int = 0.1f;
    G.LgtLst[2].Int = 0.9f;
    SortLightList(G);
    // This only marks the sector; the list is closed up in ProcessContentChange1.
    R.Masters[0]->RemoveAlias(R.S.Light[0].get());
    EXPECT_TRUE(R.S.ValidateFlag & VF_ContentRemoved);
    R.S.ProcessContentChange1();

    ASSERT_EQ(R.S.Light.size(), 2u);
    EXPECT_EQ(R.S.Light[0].get(), A2);
    EXPECT_EQ(R.S.Light[1].get(), A1);
    EXPECT_EQ(R.S.Lights, 1);
    // The chain ran 2, 0, 1. Light 0 drops out and light 2 now sits in slot 0, so the chain reads
    // 0, 1 and still goes from bright to dim.
    EXPECT_EQ(Chain(G), (std::vector<TLightAlias*>{A2, A1}));
    EXPECT_FLOAT_EQ(G.LgtLst[0].Int, 0.9f);   // entries moved with their aliases
    EXPECT_FLOAT_EQ(G.LgtLst[1].Int, 0.1f);
    // This chain was never sorted and ran 0, 1, 2. Without light 0 it keeps 1 before 2, which
    // after the move means slot 1 first and then slot 0.
    EXPECT_EQ(Chain(*R.Geo[1]), (std::vector<TLightAlias*>{A1, A2}));   // its chain kept its order
    EXPECT_EQ(R.S.ValidateFlag & VF_ContentChange1, 0u);
}

// A geometry and an alias leave in the same step, so the light lists of what stays must be
// remapped while the geometry list itself is being closed up.
TEST_F(Sectors, GeometryThatLeftLosesItsTraversalAndTheCountsFollow) {
    TMaterial M;
    TLitRoom R;
    TGeometry& Gone = *R.Geo[0];
    AddPart(Gone, M);
    // The material has not been given a handle here, and its entry shows up in MatRef[0].
    R.S.AddGeometryTraversal(Gone);
    ASSERT_EQ(R.S.MatRef[0].Items(), 0);
    int Told = 0;
    R.S.OnRemoveSectNodes = [&Told] { ++Told; };
    // Giving it another sector is what marks a geometry as having left; the list entry in the room
    // is cleared by the next step.
    Gone.Sector = WorldSector;
    R.Masters[1]->RemoveAlias(R.S.Light[1].get());   // an alias leaves in the same frame
    TLightAlias* A0 = R.S.Light[0].get();
    TLightAlias* A2 = R.S.Light[2].get();
    R.S.ProcessContentChange1();
    EXPECT_EQ(R.S.Geometry, std::vector<TGeometry*>{R.Geo[1]});
    // The geometry that stays is still old geometry: its chain follows the remapped aliases.
    EXPECT_EQ(Chain(*R.Geo[1]), (std::vector<TLightAlias*>{A0, A2}));
    EXPECT_EQ(R.Geo[1]->LgtLst.size(), 2u);
    // Down from 1 to 0, the last index of a list with one geometry left.
    EXPECT_EQ(R.S.Geometries, 0);
    EXPECT_EQ(R.S.MatRef[0].Items(), -1);
    // The hook is called once for the step, however many things left in it.
    EXPECT_EQ(Told, 1);
}

// ==================================================================================================
// Fading
// ==================================================================================================

TEST_F(Sectors, FadingOutHidesOnlyAFullFadeAndFadingInReturnsToNormal) {
    // The limit decides the result: at 1.0 the geometry is gone and has neither bit, while at 0.45
    // it is still drawn and keeps the fading bit in place of the normal one.
    struct TCase {
        float MaxFade;
        uint32_t WantBits;   // view bits after fading out for long
    };
    const TCase Cases[] = {{1.0f, 0}, {0.45f, VB_Fading}};
    for (const TCase& C : Cases) {
        TScene Scene;
        Scene.ViewVol.push_back(MakeBoxHull({0, 0, 0}, {1000, 1000, 1000}));
        Scene.ViewVols = 1;
        Scene.TimeDelta = 100;
        // Added to the scene itself, which acts as its sector.
        auto* G = static_cast<TGeometry*>(Scene.AddChild(MakeLitGeometry("g", {0, 0, 0})));
        const P3DNode List[] = {G};
        Scene.AppendContent(List);
        G->MaxFade = C.MaxFade;
        G->GeomState |= GS_FadeOut;
        bool Done = true;
        // 30 frames of 100 are more than either fade needs, so the value must stop at the limit
        // and not run past it.
        for (int F = 0; F < 30; ++F) Scene.Validate(Done);
        EXPECT_FLOAT_EQ(G->Fade, C.MaxFade);
        EXPECT_EQ(G->VisBits & (1u | VB_Fading), C.WantBits) << C.MaxFade;
        G->GeomState &= ~GS_FadeOut;
        // After one frame the fade is on its way back, so even the geometry that was hidden is
        // drawn as fading.
        Scene.Validate(Done);
        EXPECT_EQ(G->VisBits & (1u | VB_Fading), VB_Fading) << C.MaxFade;
        for (int F = 0; F < 30; ++F) Scene.Validate(Done);
        // Compared exactly, because the fade has to stop at zero for the normal bit to return.
        EXPECT_EQ(G->Fade, 0.0f);
        EXPECT_EQ(G->VisBits & (1u | VB_Fading), 1u) << C.MaxFade;
    }
}

// ==================================================================================================
// Visibility
// ==================================================================================================

// A portal in the plane x = Px, facing -x (viewer side x < Px), spanning y and z within +-100.
TPortalCon PortalAt(float Px, TSector* To) {
    TPortalCon P;
    // The fourth number is the normal times a point on the plane, here -1 x Px. For a viewer at 0
    // the distance is 0 - (-Px) = Px, so the portal at 500 is in front and the one at -500 is
    // behind.
    P.PortalPln = {-1, 0, 0, -Px};
    P.PortalPts = {TA3f{Px, -100, -100}, TA3f{Px, -100, 100}, TA3f{Px, 100, 100}, TA3f{Px, 100, -100}};
    P.ConSect = To;
    return P;
}

// Seeing through portals goes one step only: a sector in this mode needs a portal to a sector that
// is visible by itself, and being seen through a portal does not count.
TEST_F(Sectors, PortalOnlySectorsAreSeenThroughPortalsToDirectlyVisibleSectors) {
    TScene Scene;
    Scene.ViewVol.push_back(MakeBoxHull({0, 0, 0}, {5000, 5000, 5000}));
    Scene.ViewVols = 1;
    Scene.ViewerPos = {0, 0, 0};
    TSector* Hall = Scene.AddSector(MakeNamed<TSector>("hall"));
    TSector* Back = Scene.AddSector(MakeNamed<TSector>("back"));
    TSector* Cellar = Scene.AddSector(MakeNamed<TSector>("cellar"));
    Back->VisMode = 2;
    Cellar->VisMode = 2;
    Back->Portal.push_back(PortalAt(500, Hall));        // in front of the viewer
    Back->Portal.push_back(PortalAt(-500, Hall));       // the viewer is behind this one
    Cellar->Portal.push_back(PortalAt(500, Back));      // leads only to another portal-only sector
    bool Done = true;
    Scene.Validate(Done);

    EXPECT_EQ(Scene.VisBits, 0xFFFFFFFFu);
    EXPECT_EQ(Hall->VisBits, 1u);
    EXPECT_EQ(Back->VisBits, 1u);
    EXPECT_EQ(Back->ViewVols, 1);
    EXPECT_EQ(Back->Portal[0].PrtlFlag, 1u);
    EXPECT_EQ(Back->Portal[1].PrtlFlag, 0u);
    // Both portals lead to the visible hall and are counted, although PrtlFlag is set just for the
    // one that faces the viewer.
    EXPECT_EQ(Back->ActPortals(), 2);
    EXPECT_TRUE(Back->UseScissor);
    // Its portal lies in front of the viewer like the first one of Back, so the only difference is
    // the sector it leads to.
    EXPECT_EQ(Cellar->VisBits, 0u);
    EXPECT_EQ(Cellar->ViewVols, 0);
    EXPECT_EQ(Cellar->ActPortals(), 0);

    // Switching the hall off also takes away what Back was seen through, so its portals drop out
    // in the same validation.
    Hall->VisMode = 0;
    Scene.Validate(Done);
    EXPECT_EQ(Hall->VisBits, 0u);
    EXPECT_EQ(Back->ActPortals(), 0);
}

TEST_F(Sectors, GeometryOutsideEveryViewVolumeIsNotVisibleAndTheSceneIsAlwaysSeen) {
    TScene Scene;
    Scene.ViewVol.push_back(MakeBoxHull({0, 0, 0}, {100, 100, 100}));
    Scene.ViewVol.push_back(MakeBoxHull({1000, 0, 0}, {100, 100, 100}));
    Scene.ViewVols = 2;
    TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
    // The sector spans 800 to 1200 on x. The first view volume ends at 100 and the second starts
    // at 900, so only the second can meet it.
    S->LclMat[3] = {1000, 0, 0};
    S->CBExt = {200, 200, 200};
    S->RExt = LengthVec3(S->CBExt);
    // Position and extent were written directly; zero has the sector worked out again.
    S->ValidateID = 0;
    auto* In = static_cast<TGeometry*>(S->AddChild(MakeLitGeometry("in", {0, 0, 0})));
    // Its place in the scene is 1500, beyond both the sector's box and the second view volume.
    auto* Out = static_cast<TGeometry*>(S->AddChild(MakeLitGeometry("out", {500, 0, 0})));
    const P3DNode List[] = {In, Out};
    Scene.AppendContent(List);
    bool Done = true;
    Scene.Validate(Done);
    EXPECT_EQ(S->VisBits, 2u);   // only the second view volume meets the sector
    // Geometry carries the bit of the view volume that sees it.
    EXPECT_EQ(In->VisBits & VB_ViewMask, 2u);
    EXPECT_EQ(Out->VisBits & VB_ViewMask, 0u);
    EXPECT_FALSE(Done);
    EXPECT_EQ(Scene.VisBits, 0xFFFFFFFFu);
}

// ==================================================================================================
// Bounds and migration
// ==================================================================================================

TEST_F(Sectors, BoundsComeFromShadowCastersAndTheReceiverBoxFromAll) {
    TSector S;
    // No validation runs in this test, so the local and the world matrix are set together.
    S.LclMat[3] = S.WrlMat[3] = {50, 0, 0};
    auto* A = static_cast<TGeometry*>(S.AddChild(MakeLitGeometry("a", {0, 0, 0}, 10)));
    auto* B = static_cast<TGeometry*>(S.AddChild(MakeLitGeometry("b", {100, 0, 0}, 10)));
    // Only A casts shadows, so it alone shapes the sector's own bounds, while B counts for the
    // receiver box.
    A->ObjFlag |= OF_CastsShadows;
    for (TGeometry* G : {A, B}) {
        // UpdateVolume is called on its own here, so the matrices of the geometries have to be
        // brought up to date first.
        G->Updatematrices();
        S.Geometry.push_back(G);
    }
    S.UpdateVolume();
    EXPECT_EQ(S.LCnt, (TA3f{0, 0, 0}));
    EXPECT_EQ(S.CBExt, (TA3f{10, 10, 10}));
    EXPECT_EQ(S.WCnt, (TA3f{50, 0, 0}));
    // In the sector's own space A covers -10 to 10 and B 90 to 110. Together that is -10 to 110,
    // which gives a centre of 50 and an extent of 60.
    EXPECT_EQ(S.SdwRecExt[0], (TA3f{50, 0, 0}));
    EXPECT_EQ(S.SdwRecExt[1], (TA3f{60, 10, 10}));
    EXPECT_EQ(S.BaseExt, S.CBExt);
}

class TShiftRecorder : public TPhysicsController {
public:
    // Keeps each shift, so the test can check both its value and that it came just once.
    void ShiftCoords(const TA3f& Shift) override { Shifts.push_back(Shift); }
    std::vector<TA3f> Shifts;
};

TEST_F(Sectors, MigrationShiftsTheNodeByTheSectorOffset) {
    TScene Scene;
    TSector* From = Scene.AddSector(MakeNamed<TSector>("from"));
    TSector* To = Scene.AddSector(MakeNamed<TSector>("to"));
    From->LclMat[3] = From->WrlMat[3] = {1000, 0, 0};
    To->LclMat[3] = To->WrlMat[3] = {0, 0, 3000};
    auto* G = static_cast<TGeometry*>(From->AddChild(MakeLitGeometry("g", {10, 20, 30})));
    auto* Body = static_cast<TGeometry*>(From->AddChild(MakeLitGeometry("body", {0, 0, 0})));
    auto Rec = std::make_unique<TShiftRecorder>();
    // The controller is handed over to the node, so the plain pointer is kept for reading the
    // shifts later.
    TShiftRecorder* RecRaw = Rec.get();
    Body->PhysObj = std::move(Rec);
    const P3DNode List[] = {G, Body};
    Scene.AppendContent(List);
    bool Done = true;
    Scene.Validate(Done);

    MigrateNodeToSector(G, *To);
    MigrateNodeToSector(Body, *To);
    // The offset between the sectors is (1000, 0, 0) - (0, 0, 3000) = (1000, 0, -3000). Added to
    // (10, 20, 30) it gives (1010, 20, -2970).
    EXPECT_EQ(G->LclMat[3], (TA3f{1010, 20, -2970}));   // same place in the scene
    EXPECT_EQ(G->Parent, To);
    EXPECT_EQ(G->Sector, To);
    ASSERT_EQ(RecRaw->Shifts.size(), 1u);
    // A node with a physics controller gets the same offset through the controller, and its own
    // matrix stays as it was.
    EXPECT_EQ(RecRaw->Shifts[0], (TA3f{1000, 0, -3000}));
    EXPECT_EQ(Body->LclMat[3], (TA3f{0, 0, 0}));   // the simulation moves bodies itself
    // The new sector lists both nodes at once, whereas the old one is only marked and drops them
    // in the next validation.
    EXPECT_TRUE(From->ValidateFlag & VF_ContentRemoved);
    EXPECT_EQ(To->Geometry, (std::vector<TGeometry*>{G, Body}));
    Scene.Validate(Done);
    EXPECT_TRUE(From->Geometry.empty());
}

}  // namespace

namespace {

// ==================================================================================================
// Portal exception, scene bounds and neighbours
// ==================================================================================================

TEST_F(Sectors, GeometryReachingThroughAnActivePortalIsSeenFromTheConnectedSector) {
    // There is no scene here, so the grid size, view volume, active portal and grid cells that a
    // validation would use are all set by hand.
    TSector Room, Beyond;
    Room.GridExt = {10, 10};
    Beyond.ViewVol.push_back(MakeBoxHull({0, 0, 0}, {300, 300, 300}));
    Beyond.ViewVols = 1;
    TPortalCon P;
    P.PortalPln = {1, 0, 0, 100};   // the plane x = 100, facing +x
    P.ConSect = &Beyond;
    // The portal stands between two grid cells, given as indexes: row 5 times 10 plus column 5 or
    // 6, so 55 and 56. Cell {5, 5} is one of them and {2, 2}, index 22, is not.
    P.GridPos = {5 * 10 + 5, 5 * 10 + 6};
    Room.Portal.push_back(P);
    // Points into the Portal vector, which must not grow after this or the pointer goes stale.
    Room.ActPortal.push_back(&Room.Portal[0]);

    struct TCase {
        const char* What;
        float X;
        TA2b Cell;
        bool Seen;
    };
    const TCase Cases[] = {
        {"reaches 20 past the plane", 115, {5, 5}, true},
        {"stays behind the plane", 40, {5, 5}, false},
        {"in a cell the portal does not touch", 115, {2, 2}, false},
    };
    for (const TCase& C : Cases) {
        auto G = MakeLitGeometry("g", {C.X, 0, 0}, 10);
        G->Updatematrices();
        G->GridPos.gc = C.Cell;
        // Starts as cut by the scissor and not visible. A hit sets the visible bit and clears the
        // scissor bit; a miss has to leave both as they are.
        G->VisBits = VB_Scissored;
        EXPECT_EQ(Room.PortalException(*G), C.Seen) << C.What;
        EXPECT_EQ((G->VisBits & 1u) != 0, C.Seen) << C.What;
        EXPECT_EQ((G->VisBits & VB_Scissored) == 0, C.Seen) << C.What;   // drawn without the scissor
    }
}

TEST_F(Sectors, SceneBoundsGrowByEverySectorBoxCappedByItsRadius) {
    TScene Scene;
    TSector* A = Scene.AddSector(MakeNamed<TSector>("a"));
    TSector* B = Scene.AddSector(MakeNamed<TSector>("b"));
    // Centres, extents and radii are set directly and no validation runs, so the results come from
    // IncludeSectorVolumes alone.
    A->WCnt = {1000, 0, 0};
    A->CBExt = {100, 100, 100};
    A->RExt = 50;   // caps the extent
    B->WCnt = {-500, 0, 0};
    B->CBExt = {10, 20, 30};
    B->RExt = 100;
    B->SdwRecExt = {TA3f{0, 0, 0}, TA3f{40, 40, 40}};
    B->WrlMat[3] = {-500, 0, 0};
    Scene.IncludeSectorVolumes();
    // x from B's -510 to A's 1050 (its 100 capped at 50); y and z from A's capped 50.
    EXPECT_EQ(Scene.LCnt, (TA3f{270, 0, 0}));
    // From -510 to 1050 is a width of 1560, so the centre is 270 and the extent 780. B's 20 and 30
    // on the other axes lie inside A's 50 and add nothing.
    EXPECT_EQ(Scene.CBExt, (TA3f{780, 50, 50}));
    EXPECT_EQ(Scene.WCnt, Scene.LCnt);
    EXPECT_FLOAT_EQ(Scene.RExt, LengthVec3(Scene.CBExt));
    // Receivers: the scene's empty box at 0 and B's -540 .. -460, uncapped; the far corner from 270.
    EXPECT_NEAR(Scene.SdwRecRds, LengthVec3(TA3f{810, 40, 40}), 1e-2f);
}

// A stands last in B's list and first in C's, so it must be found by value. The link between B and
// C stays in both directions.
TEST_F(Sectors, DisablingASectorTakesItOutOfEveryNeighboursList) {
    TSector A, B, C;
    A.Neighbour = {&B, &C};
    B.Neighbour = {&C, &A};
    C.Neighbour = {&A, &B};
    A.Disable();
    EXPECT_TRUE(A.Neighbour.empty());
    EXPECT_EQ(B.Neighbour, std::vector<TSector*>{&C});
    EXPECT_EQ(C.Neighbour, std::vector<TSector*>{&B});
}

}  // namespace
