// Database objects made into scene nodes: the model read from the objects package, the box of an
// operative object without a model, and every way an object can fail to appear; masters loaded
// once, instanced, handed over and freed; the rigid-body class an entry gives its model's top body.
#include "game/data/world/QV_DBObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/gl/LM_Shaders.h"
#include "core/names/LM_Names.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_Fire.h"
#include "physics/objects/LM_ObjectRecords.h"
#include "physics/objects/LM_ObjectSignals.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SoupMesh.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "support/LM_CatchSink.h"
#include "tools/LMT_ContentTools.h"

namespace {

// Registering at static initialisation puts the environment in place before any test of this
// program runs. GoogleTest takes ownership of it and deletes it, so the pointer kept here must
// never be freed.
const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

// Simulation time moves only when the thread sleeps.
struct TManualSimClock : TSimClock {
    uint32_t GameTime() override { return Now; }
    void Sleep(uint32_t Ms) override { Now += Ms; }
    bool Paused() override { return false; }
    // Now starts at 1000 and grows only by what Sleep is given, so Sleep(16) would make the next
    // GameTime 1016. How long a simulated stretch lasts therefore doesn't depend on the speed of
    // the machine.
    uint32_t Now = 1000;
};

// The fixture starts each test with an objects package holding one model, "crate", and a manager
// tied to its own scene. Members are destroyed in reverse order of declaration: the manager first,
// then the scene with its nodes, then the package. The manager is built from the other two, so it
// has to stay declared after them.
class DBObjects : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        int32_t H;
        ASSERT_TRUE(Objects.AddEntry(StrToCStr("crate"), H));
        std::vector<uint8_t> Model = MakeContentSeeds()[0];
        ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(Model.data(), uint32_t(Model.size()))));
    }
    void TearDown() override {
        // The three databases are shared by the whole process and outlive the fixture. Entries
        // left in them would still be there when the next test adds its own under the same
        // numbers.
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        TCatchSinkTest::TearDown();
    }
    // An entry with the given blocks and class bits.
    static void Put(TObjectDB& DB, uint32_t UID, uint32_t Cls, std::vector<uint8_t> Data) {
        int32_t H;
        ASSERT_TRUE(DB.AddEntry(UID, H));
        DB.SetEntryData(H, Data);
        DB.SetObjCls(H, Cls);
    }
    static std::vector<uint8_t> ModelBlock(const char* Name, uint32_t PayloadSize = ModelBlockSize) {
        std::vector<uint8_t> D;
        size_t At = AddPropBlock(D, PB_Model, PayloadSize);
        CStr N = StrToCStr(Name);
        // The copy is cut to the payload, so a caller may ask for a block too small for the record
        // without writing past its end: with a PayloadSize of 12 only the first 12 bytes of the
        // name go in.
        std::memcpy(D.data() + At, N.data(), std::min<size_t>(16, PayloadSize));
        return D;
    }
    TMemBlockLibrary Objects;
    TScene Scene;
    TDBObjManager Manager{Scene, &Objects};
};

TEST_F(DBObjects, AnOperativeObjectWithoutAModelIsABoxNamedByItsNameBlock) {
    std::vector<uint8_t> D;
    size_t At = AddPropBlock(D, PB_ObjectName, 24);
    CStr Name = StrToCStr("Lever");
    std::memcpy(D.data() + At, Name.data(), 16);
    AddPropBlock(D, PB_Operative, 32);
    Put(SceneObjectDB(), 4, PB_ObjectName | PB_Operative, D);
    OwnedNode Box = Manager.GetDBObj(0x80000004, 3);
    ASSERT_NE(Box, nullptr);
    EXPECT_EQ(Box->CBExt, (TA3f{50, 50, 50}));
    // The radius reaches the corner of the box: half extents of 50 on three axes give the square
    // root of 3 * 2500 = 7500, about 86.6.
    EXPECT_FLOAT_EQ(Box->RExt, std::sqrt(7500.0f));
    EXPECT_EQ(Box->Name, Name);
    EXPECT_EQ(Box->GameClass, GC_Operative);
    EXPECT_EQ(Box->FunctionID, 0x80000004u);
    EXPECT_EQ(Box->NodeState, 3u);
    EXPECT_TRUE(Box->NodeFlag & NF_DBObject);
    // The same UID in the base or world database is another object: there is none.
    EXPECT_EQ(Manager.GetDBObj(4, 0), nullptr);
    EXPECT_EQ(Manager.GetDBObj(0x40000004, 0), nullptr);
}

TEST_F(DBObjects, AModelIsReadFromTheObjectsPackageAndMarked) {
    // The block says "Crate" while the package entry and the expected node name are "crate", so
    // this also holds the lookup to ignoring case. The door bit is put beside the model bit
    // because the node's GameClass is taken from the entry's class bits.
    Put(WorldObjectDB(), 9, PB_Model | GC_Door, ModelBlock("Crate"));
    OwnedNode Obj = Manager.GetDBObj(0x40000009, 2);
    ASSERT_NE(Obj, nullptr);
    EXPECT_EQ(CStrToPChar(Obj->Name), "crate");
    EXPECT_EQ(Obj->GameClass, GC_Door);
    EXPECT_EQ(Obj->FunctionID, 0x40000009u);
    EXPECT_EQ(Obj->NodeState, 2u);
    EXPECT_TRUE(Obj->NodeFlag & NF_DBObject);
    // The masked flags are compared with the whole of NF_DBChild and not just with zero, so a
    // child carrying only some of its bits would fail if the constant has several.
    for (const auto& C : Obj->ChildList()) EXPECT_EQ(C->NodeFlag & NF_DBChild, NF_DBChild);
    EXPECT_TRUE(CaughtErrors().empty());
}

TEST_F(DBObjects, ObjectsThatCannotBeMadeGiveNothing) {
    struct TCase { const char* Name; std::vector<uint8_t> Data; };
    std::vector<uint8_t> Plain;
    AddPropBlock(Plain, 0x200, 4);
    std::vector<TCase> Cases = {
        {"model not in the package", ModelBlock("barrel")},
        {"model block shorter than its record", ModelBlock("crate", 12)},
        {"neither model nor operative", Plain},
    };
    uint32_t UID = 1;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Every case is filed with the model class bit, also the one whose data has no model
        // block: the bit alone must not be enough to make a node. Each case takes a fresh number,
        // 1 to 3, because the earlier entries stay in the database until TearDown.
        Put(BaseObjectDB(), UID, PB_Model, C.Data);
        EXPECT_EQ(Manager.GetDBObj(UID, 0), nullptr);
        ++UID;
    }
    // Two requests with no entry behind them: number 77 was never added to the base database, and
    // 0x80000000 asks for entry 0 of a scene database that is empty here.
    EXPECT_EQ(Manager.GetDBObj(77, 0), nullptr);
    EXPECT_EQ(Manager.GetDBObj(0x80000000, 0), nullptr);
    // Entry 50 names a model the fixture's package does hold, so only the absent package can be
    // the reason this second manager gives nothing.
    TDBObjManager NoPackage(Scene, nullptr);
    Put(BaseObjectDB(), 50, PB_Model, ModelBlock("crate"));
    EXPECT_EQ(NoPackage.GetDBObj(50, 0), nullptr);
}

// ==================================================================================================
// Masters
// ==================================================================================================

TEST_F(DBObjects, TheFirstRequestGivesTheMasterLaterOnesInstancesWithTheirOwnState) {
    Put(BaseObjectDB(), 5, PB_Model, ModelBlock("crate"));
    OwnedNode First = Manager.GetDBObj(5, 1);
    ASSERT_NE(First, nullptr);
    EXPECT_TRUE(First->NodeFlag & NF_LibMaster);
    // AddChild takes over ownership and returns the plain pointer, which stays usable as long as
    // the scene holds the node. The manager's entry names this same node, before and after it
    // joins the scene.
    const P3DNode Master = Scene.AddChild(std::move(First));
    EXPECT_EQ(Manager.MasterOf(5), Master);
    for (uint32_t State : {7u, 8u}) {
        OwnedNode I = Manager.GetDBObj(5, State);
        ASSERT_NE(I, nullptr);
        EXPECT_EQ(I->InstanceOf, Master);
        EXPECT_EQ(I->FunctionID, 5u);
        EXPECT_EQ(I->NodeState, State);
        Scene.AddChild(std::move(I));
    }
    // Only the two later copies, with states 7 and 8, are counted: the master isn't in its own
    // instance list.
    EXPECT_EQ(Master->InstanceList().size(), 2u);
    EXPECT_EQ(Master->NodeState, 1u) << "instancing leaves the master's state alone";
    EXPECT_TRUE(CaughtErrors().empty());
}

TEST_F(DBObjects, DeletedMastersFreeTheirEntryOrHandItToTheirHeir) {
    Put(BaseObjectDB(), 5, PB_Model, ModelBlock("crate"));
    Put(SceneObjectDB(), 6, PB_Model, ModelBlock("crate"));
    const P3DNode A = Scene.AddChild(Manager.GetDBObj(5, 0));
    const P3DNode B = Scene.AddChild(Manager.GetDBObj(0x80000006, 0));
    ASSERT_TRUE(A && B);
    // Entries are handed out from the front: UID 5 took entry 0 and 0x80000006 took entry 1, so
    // the first empty one is 2. The later checks of FirstEmpty follow from this, going to 0 when
    // the entry of UID 5 is freed and back to 2 when it is filled again.
    EXPECT_EQ(Manager.FirstEmpty(), 2);
    // With an instance: the instance takes the entry and later requests instance it.
    const P3DNode Heir = Scene.AddChild(Manager.GetDBObj(5, 0));
    ASSERT_EQ(Heir->InstanceOf, A);
    A->Delete(DF_FreeNow);
    // A node that is its own InstanceOf is a master, so this shows that the instance was promoted.
    // A is freed by the call above and must not be used from here on.
    EXPECT_EQ(Heir->InstanceOf, Heir);
    EXPECT_EQ(Manager.MasterOf(5), Heir);
    OwnedNode Next = Manager.GetDBObj(5, 0);
    ASSERT_NE(Next, nullptr);
    EXPECT_EQ(Next->InstanceOf, Heir);
    // This instance has to go before its master does. If it were still alive, it would be the heir
    // when Heir is deleted, and the entry would pass to it instead of becoming free.
    Next.reset();
    // Without instances: the entry is freed (and is the first empty one) and the next request
    // loads the model again into it.
    Heir->Delete(DF_FreeNow);
    EXPECT_EQ(Manager.MasterOf(5), nullptr);
    EXPECT_EQ(Manager.FirstEmpty(), 0);
    EXPECT_EQ(Manager.MasterOf(0x80000006), B) << "the other object keeps its master";
    OwnedNode Again = Manager.GetDBObj(5, 0);
    ASSERT_NE(Again, nullptr);
    EXPECT_EQ(Again->InstanceOf, Again.get());
    EXPECT_EQ(Manager.MasterOf(5), Again.get());
    EXPECT_EQ(Manager.FirstEmpty(), 2);
    Again.reset();   // freed by its owner without ever joining the scene: released just the same
    EXPECT_EQ(Manager.MasterOf(5), nullptr);
    EXPECT_TRUE(CaughtErrors().empty());
}

TEST_F(DBObjects, AScenesManagerGoesBeforeTheMastersItHeld) {
    // The scene frees its plug-ins, this manager among them, before its nodes: releasing the
    // masters then must reach no manager (the sanitiser run catches a freed one).
    Put(BaseObjectDB(), 5, PB_Model, ModelBlock("crate"));
    // The scene is held by pointer so that the test can end it, and the manager that belongs to
    // it, at a chosen moment. M refers to that manager and is dead after the reset below.
    auto Own = std::make_unique<TScene>();
    TDBObjManager& M = DBObjManagerOf(*Own, &Objects);
    EXPECT_EQ(&DBObjManagerOf(*Own, &Objects), &M) << "one manager per scene";
    const P3DNode Master = Own->AddChild(M.GetDBObj(5, 0));
    ASSERT_NE(Master, nullptr);
    // A second copy makes the first a master with an instance, so the teardown also meets the case
    // where a master has an heir to hand over to.
    Own->AddChild(M.GetDBObj(5, 0));
    Own.reset();
    // The fixture's manager never held them.
    EXPECT_EQ(Manager.MasterOf(5), nullptr);
}

TEST_F(DBObjects, ItemsWithProceduralMaterialsSwitchOffTheGlowingPartsOfTheirFirstGeometry) {
    // "lamp": a mesh whose part glows ("*glow") with a child mesh that glows too.
    static TMaterial Glow, Brass;
    Glow.Name = StrToCStr("*glow");
    Brass.Name = StrToCStr("brass");
    {
        TScene Src;
        auto Shade = MakeSoupMesh(BoxSoup({-5, -5, -5}, {5, 5, 5}));
        Shade->Name = StrToCStr("shade");
        auto Bulb = MakeSoupMesh(BoxSoup({-1, -1, -1}, {1, 1, 1}));
        Bulb->Name = StrToCStr("bulb");
        Shade->SubObj[0]->Material = &Glow;
        Bulb->SubObj[0]->Material = &Glow;
        Shade->AddChild(std::move(Bulb));
        std::vector<P3DNode> Added{Src.AddChild(std::move(Shade))};
        Src.AppendContent(Added);
        TLMCExporter X;
        const std::vector<uint8_t> Bytes = WriteOut(Src, X);
        for (P3DNode N : Added) {
            // Both meshes let go of the static material once the content has been written, before
            // Src ends with this block and frees them.
            static_cast<TMesh*>(N)->SubObj[0]->Material = nullptr;
            static_cast<TMesh*>(N->GetChild(0))->SubObj[0]->Material = nullptr;
        }
        int32_t H;
        ASSERT_TRUE(Objects.AddEntry(StrToCStr("lamp"), H));
        ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size()))));
    }
    Manager.GetMaterial = [](const CStr& Name) { return Name == Glow.Name ? &Glow : Name == Brass.Name ? &Brass : nullptr; };
    struct TCase {
        const char* Name;
        uint32_t Cls;
        bool MatBlock;
        float Emis;
    };
    // Switching the glow off takes both the class bit and the materials block; either one alone
    // leaves the emission scale at 1. The scale and the SOF_EmissionOff flag must agree, so an
    // expected scale of 0 also means that the flag is set.
    const TCase Cases[] = {
        {"procedural materials", DBC_ProcMaterials, true, 0},
        {"the class bit without its block", DBC_ProcMaterials, false, 1},
        {"the block without the class bit", 0, true, 1},
    };
    uint32_t UID = 40;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<uint8_t> D = ModelBlock("lamp");
        if (C.MatBlock) AddPropBlock(D, PB_ItemMaterials, 8);
        Put(BaseObjectDB(), UID, C.Cls | PB_Model, D);
        OwnedNode Obj = Manager.GetDBObj(UID++, 0);
        auto* Shade = dynamic_cast<TMesh*>(Obj.get());
        ASSERT_NE(Shade, nullptr);
        ASSERT_EQ(Shade->SubObj.size(), 1u);
        ASSERT_EQ(Shade->SubObj[0]->Material, &Glow);
        EXPECT_EQ(Shade->SubObj[0]->EmisScale, C.Emis);
        EXPECT_EQ((Shade->SubObj[0]->SOFlags & SOF_EmissionOff) != 0, C.Emis == 0);
        auto* Bulb = dynamic_cast<TMesh*>(Shade->GetChild(0));
        ASSERT_NE(Bulb, nullptr);
        // The bulb uses the very same material as the shade, so a change made to the material, or
        // to all meshes of the model, would show up here.
        EXPECT_EQ(Bulb->SubObj[0]->EmisScale, 1) << "only the first geometry";
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

// ==================================================================================================
// Rigid-body classes
// ==================================================================================================

// A brazier read with its level by night, twice: the first copy is the master, the second its
// instance. In both the flames stand where the model's marker was, and the marker is gone; the
// bowl's light stays where it was.
TEST_F(DBObjects, AFireObjectsFlamesTakeItsMarkersPlaceInEveryCopyReadWithItsLevel) {
    // The test goes in four steps: write the brazier model into the package, describe it as a fire
    // in the scene database, write a level that only refers to it twice, then read that level and
    // inspect both copies. The bowl gets three children in a fixed order, light, marker and part,
    // which the checks at the end rely on.
    std::vector<uint8_t> Model;
    {
        TScene Src;
        auto Root = std::make_unique<T3DNode>();
        Root->Name = StrToCStr("brazier");
        const P3DNode Bowl = Root->AddChild(MakeSoupMesh(BoxSoup({-10, 0, -10}, {10, 20, 10})));
        // A glow light first: a copy made of it is a plain node, and no marker.
        auto Light = std::make_unique<TVoxelLight>();
        Light->LclMat[3] = {0, 12, 0};
        Bowl->AddChild(std::move(Light));
        auto Marker = std::make_unique<T3DNode>();
        Marker->Name = StrToCStr("flames");
        Marker->LclMat[3] = {1, 25, 2};
        Bowl->AddChild(std::move(Marker));
        Bowl->AddChild(MakeSoupMesh(BoxSoup({-1, 0, -1}, {1, 5, 1})));   // a part after the marker
        std::vector<P3DNode> Added{Src.AddChild(std::move(Root))};
        Src.AppendContent(Added);
        TLMCExporter X;
        Model = WriteOut(Src, X);
    }
    int32_t H;
    ASSERT_TRUE(Objects.AddEntry(StrToCStr("brazier"), H));
    ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(Model.data(), uint32_t(Model.size()))));
    // Its entry: the model and a fire record (size 0.6, a medium fire).
    std::vector<uint8_t> Data = ModelBlock("brazier");
    const size_t R = AddPropBlock(Data, ORT_Operative, OPR_Size);
    Data[R + OPR_Kind] = OK_LoadEffect;
    Data[R + OPR_Mode] = OM_Fire;
    // The size is stored in hundredths: 60 here is expected back as a fire of 0.6.
    Data[R + OPR_Target] = 60;
    // The class bits passed name only the model, although the data carries the operative block as
    // well. The flames are expected all the same.
    Put(SceneObjectDB(), 20, PB_Model, Data);
    // The hook is global and answers a record request from the object databases. It is set before
    // the level is read, since the fire record has to be found by then, and is put back to null at
    // the end so that later tests don't inherit it.
    ReadGameBodyRecordProc = [](uint32_t UID, uint32_t Type, std::vector<uint8_t>& Out) { return GetObjProp(UID, Type, Out); };

    std::vector<uint8_t> Level;
    {
        TScene Src;
        std::vector<P3DNode> Added;
        for (const float X : {100.0f, -200.0f}) {
            auto N = std::make_unique<T3DNode>();
            // The level's nodes have no geometry of their own. The scoped UID in FunctionID
            // together with NF_DBObject is what makes the reader put the object in their place, so
            // the two copies differ only in position, x = 100 and x = -200.
            N->FunctionID = ScopeScene | 20;
            N->NodeFlag |= NF_DBObject;
            N->LclMat[3] = {X, 0, 0};
            Added.push_back(Src.AddChild(std::move(N)));
        }
        Src.AppendContent(Added);
        TLMCExporter X;
        Level = WriteOut(Src, X);
    }
    Scene.DayLight = 0;
    TLMCReader Reader;
    // The manager is bound before reading begins, because the reader asks for the objects while it
    // goes through the level.
    BindDBObjects(Reader, Manager);
    ASSERT_TRUE(ReadInto(Level, Scene, Reader)) << Reader.LastError;
    ASSERT_EQ(Reader.DBaseObj.size(), 2u);
    ASSERT_NE(Reader.DBaseObj[0], nullptr);
    ASSERT_NE(Reader.DBaseObj[1], nullptr);
    EXPECT_EQ(Reader.DBaseObj[1]->InstanceOf, Reader.DBaseObj[0]) << "the second copy is an instance";
    for (const P3DNode Obj : Reader.DBaseObj) {
        SCOPED_TRACE(Obj->LclMat[3][0]);
        EXPECT_EQ(FindMarkerNode(*Obj), nullptr) << "the marker is gone";
        ASSERT_EQ(Obj->ChildList().size(), 1u);
        const T3DNode& Bowl = *Obj->ChildList()[0];
        ASSERT_EQ(Bowl.ChildList().size(), 3u) << "the light, the flames and the other part";
        EXPECT_EQ(Bowl.ChildList()[0]->LclMat[3], (TA3f{0, 12, 0})) << "the light (or its copy) stays";
        // The flames are searched for by their size and not by position among the children, so the
        // test doesn't depend on where the new node was put in the list. FireNodeSize above zero
        // is what tells a fire from the other parts.
        const T3DNode* Fire = nullptr;
        for (const std::unique_ptr<T3DNode>& C : Bowl.ChildList())
            if (FireNodeSize(C.get()) > 0) Fire = C.get();
        ASSERT_NE(Fire, nullptr);
        EXPECT_NEAR(FireNodeSize(Fire), 0.6f, 1e-4f);
        EXPECT_EQ(Fire->NodeFlag & 0x9000, 0x9000u);
        EXPECT_EQ(Fire->LclMat[3], (TA3f{1, 25, 2}));
        // One fire in all, where the marker was in the level.
        int32_t Fires = 0;
        // The count walks the whole object, as a second fire could hang from a node other than the
        // bowl. It is a std::function because the lambda has to call itself.
        const std::function<void(const T3DNode&)> Count = [&](const T3DNode& N) {
            Fires += FireNodeSize(&N) > 0;
            for (const std::unique_ptr<T3DNode>& C : N.ChildList()) Count(*C);
        };
        Count(*Obj);
        EXPECT_EQ(Fires, 1);
        // The marker stood 1 along x and 25 up in the bowl, so the fires must be at x = 101 and x
        // = -199 in the level, both at height 25.
        EXPECT_NEAR(Fire->WrlMat[3][0], Obj->LclMat[3][0] + 1, 1e-3f);
        EXPECT_NEAR(Fire->WrlMat[3][1], 25, 1e-3f);
    }
    ReadGameBodyRecordProc = nullptr;
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST(DBObjectClasses, TheEntrysClassBitsAndKindByteChooseTheBodyClass) {
    struct TCase {
        const char* Name;
        uint32_t Cls;
        std::vector<uint8_t> Operative;
        TRBDClassFunc Want;
    };
    // The operative bit is looked at before the door bit and settles the matter: with both set, a
    // rotator kind gives a rotator, and a kind with no class of its own, such as 9, gives none and
    // doesn't fall back to the door. The kind is the first byte of the block, and without the
    // operative bit the block counts for nothing.
    const TCase Cases[] = {
        {"door", GC_Door, {}, NewDoorBody},
        {"rotator", GC_Operative, {OK_Rotator, 0}, NewRotatorBody},
        {"push surface", GC_Operative, {OK_PushSurface}, NewPushSurfaceBody},
        {"another operative kind", GC_Operative, {5}, nullptr},
        {"operative without its block", GC_Operative, {}, nullptr},
        {"operative and door: the operative kind", GC_Operative | GC_Door, {OK_Rotator}, NewRotatorBody},
        {"operative and door, no kind: none", GC_Operative | GC_Door, {9}, nullptr},
        {"neither", 0, {OK_Rotator}, nullptr},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(RBDClassOf(C.Cls, C.Operative), C.Want);
    }
}

// Adds a running physics system and a model with two bodies, one above the other, to the base
// fixture. Physics starts before any body is made, and TearDown undoes the steps in the opposite
// order.
class DBObjectBodies : public DBObjects {
protected:
    void SetUp() override {
        DBObjects::SetUp();
        InitialisePhysics();
        // "hatch": a plate with a body at the top, and a handle with a body of its own below it.
        TScene Src;
        auto Plate = MakeSoupMesh(BoxSoup({-50, -5, -50}, {50, 5, 50}));
        Plate->Name = StrToCStr("plate");
        auto Body = std::make_unique<TTetraRBD>();
        Body->IDPoint = {{{0, 0, 5}, {-100, 0, -5}, {-100, 200, 5}, {0, 200, -5}}};
        TTetraRBD::Attach(Plate.get(), std::move(Body));
        auto Handle = MakeSoupMesh(BoxSoup({-5, -5, -5}, {5, 5, 5}));
        Handle->Name = StrToCStr("handle");
        auto HBody = std::make_unique<TTetraRBD>();
        // These are four alternate corners of the handle's 10-unit cube, so they span a regular
        // tetrahedron and don't lie in one plane.
        HBody->IDPoint = {{{5, 5, 5}, {-5, -5, 5}, {-5, 5, -5}, {5, -5, -5}}};
        TTetraRBD::Attach(Handle.get(), std::move(HBody));
        Plate->AddChild(std::move(Handle));
        std::vector<P3DNode> Added{Src.AddChild(std::move(Plate))};
        Src.AppendContent(Added);
        TLMCExporter X;
        const std::vector<uint8_t> Bytes = WriteOut(Src, X);
        int32_t H;
        ASSERT_TRUE(Objects.AddEntry(StrToCStr("hatch"), H));
        ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size()))));
    }
    void TearDown() override {
        FinalisePhysics();
        DBObjects::TearDown();
    }
};

TEST_F(DBObjectBodies, TheModelsTopBodyGetsTheEntrysClassAndItsPartsKeepThePlainOne) {
    struct TCase {
        const char* Name;
        uint32_t Cls;
        int Kind;   // the operative block's kind byte; -1 = no block
        bool (*IsClass)(const TPhysicsController*);
    };
    auto Door = [](const TPhysicsController* C) { return dynamic_cast<const TRBDDoor*>(C) != nullptr; };
    auto Lever = [](const TPhysicsController* C) { return dynamic_cast<const TRBRotator*>(C) != nullptr; };
    auto Push = [](const TPhysicsController* C) { return dynamic_cast<const TRBPushSurface*>(C) != nullptr; };
    // The exact type is compared because a dynamic_cast to the plain class would accept any class
    // derived from it too. The null test comes first, as typeid of a dereferenced null pointer
    // throws.
    auto Plain = [](const TPhysicsController* C) {
        return C && typeid(*C) == typeid(TTetraRBD);
    };
    const TCase Cases[] = {
        {"door", GC_Door, -1, +Door},
        {"lever", GC_Operative, OK_Rotator, +Lever},
        {"push surface", GC_Operative, OK_PushSurface, +Push},
        {"plain", 0, -1, +Plain},
    };
    uint32_t UID = 30;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<uint8_t> D = ModelBlock("hatch");
        // AddPropBlock grows D and returns the payload's offset before the element is looked up,
        // so the write lands in the vector as it is after growing. A Kind of -1 leaves the block
        // out altogether.
        if (C.Kind >= 0) D[AddPropBlock(D, PB_Operative, 16)] = uint8_t(C.Kind);
        Put(BaseObjectDB(), UID, C.Cls | PB_Model, D);
        OwnedNode Obj = Manager.GetDBObj(UID++, 0);
        ASSERT_NE(Obj, nullptr);
        EXPECT_TRUE(C.IsClass(Obj->PhysObj.get()));
        ASSERT_EQ(Obj->LastChildIndex(), 0);
        EXPECT_TRUE(Plain(Obj->GetChild(0)->PhysObj.get())) << "a body below a body keeps the plain class";
    }
    EXPECT_TRUE(CaughtErrors().empty());
}

// A door object as the game meets it: its model read from the package, its leaf's body made a door
// by the reader, set up by the simulation against the object's root (its record read through the
// game's hook) and held shut by its own step.
TEST_F(DBObjectBodies, ADoorObjectJoinsASimulationAsADoorWithItsRecord) {
    {
        // "gate": a plain root with a leaf below it, hinged at its origin, authored shut.
        TScene Src;
        auto Root = std::make_unique<T3DNode>();
        Root->Name = StrToCStr("gate");
        auto Leaf = MakeSoupMesh(BoxSoup({-100, 0, -5}, {0, 200, 5}));
        Leaf->Name = StrToCStr("leaf");
        auto Body = std::make_unique<TTetraRBD>();
        Body->IDPoint = {{{0, 0, 5}, {-100, 0, -5}, {-100, 200, 5}, {0, 200, -5}}};
        // Adds one link to the body: a point A on the leaf, its partner R on the side it hangs
        // from, and the distance Dst. All links must be added before Attach below takes Body away.
        auto Link = [&](const TA3f& A, const TA3f& R, float Dst) {
            TRBLink L;
            L.LCs = {A[0], A[1], A[2], 0};
            L.RCs = {R[0], R[1], R[2], 0};
            L.Dst = Dst;
            L.Str = 1;
            Body->Link.push_back(L);
        };
        // Two links of length 0, at the foot and the top of the leaf's edge at x = 0, pin that
        // edge and leave only a turn about the vertical axis.
        Link({0, 0, 0}, {0, 0, 0}, 0);
        Link({0, 200, 0}, {0, 200, 0}, 0);
        // The far edge may stray 0.8 either side of 0.8 round from where it stands: shut.
        const float A = 0.8f;
        // The partner point is where the far edge would be after a turn of 0.8, and the distance
        // is the chord of that turn: 2 * 100 * sin(0.4), about 77.9. As authored, the edge is
        // exactly that far away, so the door stands at one end of its range and can turn up to 1.6
        // the other way.
        Link({-100, 100, 0}, {-100 * std::cos(A), 100, 100 * std::sin(A)}, 2 * 100 * std::sin(0.4f));
        TTetraRBD::Attach(Leaf.get(), std::move(Body));
        Root->AddChild(std::move(Leaf));
        std::vector<P3DNode> Added{Src.AddChild(std::move(Root))};
        Src.AppendContent(Added);
        TLMCExporter X;
        const std::vector<uint8_t> Bytes = WriteOut(Src, X);
        int32_t H;
        ASSERT_TRUE(Objects.AddEntry(StrToCStr("gate"), H));
        ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size()))));
    }
    // The hook has to be in place before the gate joins the simulation, because the door's record
    // is read when its body is set up. FinaliseDBObjects at the end takes it away again.
    InitialiseDBObjects();   // the game's record hook
    std::vector<uint8_t> D = ModelBlock("gate");
    const size_t At = AddPropBlock(D, GBR_Door, 12);
    D[At] = DRF_AutoLock;
    D[At + 4] = 77;   // the key
    Put(SceneObjectDB(), 12, GC_Door | PB_Model, D);

    TManualSimClock Clock;
    TSimThread Thread(Clock);
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    const P3DNode Gate = Scene.AddChild(Manager.GetDBObj(0x8000000C, 0));
    ASSERT_NE(Gate, nullptr);
    ASSERT_EQ(Gate->LastChildIndex(), 0);
    auto* Door = dynamic_cast<TRBDDoor*>(Gate->GetChild(0)->PhysObj.get());
    ASSERT_NE(Door, nullptr);
    // The gate has just been added, so its world matrices are brought up to date before the
    // simulation is told of it and sets the leaf's body up from its position.
    Gate->Updatematrices();
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&Gate, 1));
    // The passes run here on the test's own thread against the manual clock, giving the door time
    // to be set up and to settle before its state is checked.
    for (int I = 0; I < 120; ++I) Thread.RunPass();
    ASSERT_EQ(Sim.SimSector[0]->RBD.size(), 1u) << ::testing::PrintToString(CaughtErrors());
    EXPECT_TRUE(Door->PCState & PS_Initialised);
    // The body sits on the leaf, but the UID belongs to the gate above it: entry 12 of the scene
    // database, hence 0x8000000C. The key and the lock flag must come from the record written
    // above.
    EXPECT_EQ(Door->OwnerUID, 0x8000000Cu);
    EXPECT_EQ(Door->KeyUID, 77u);
    EXPECT_TRUE(Door->AutoLock);
    EXPECT_NE(Gate->NodeFlag & NF_HasLock, 0u);
    EXPECT_TRUE(Door->Shut);
    // The door is held by a simulated step and not placed, so the angle may differ a little from
    // its shut position: 0.06 radians is about 3.4 degrees.
    EXPECT_NEAR(Door->AngCur, Door->AngBas, 0.06f);
    FinaliseDBObjects();
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
