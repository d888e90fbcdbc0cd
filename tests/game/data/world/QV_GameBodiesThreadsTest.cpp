// The game's bodies on the game's simulation thread: doors, levers and push surfaces made from the
// object database's entries and the objects package join a running simulation through the scene's
// append hooks; the thread sets them up (their records read through the game's hook) and steps
// them, while the main thread validates the scene each frame (placing the nodes it draws), reads
// their state and operates them as the player controls do, under the simulation's node lock; a
// second gate of the same entry is made (an instance of the first) while the thread sets the first
// up. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/program/LM_Main.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

using Clock = std::chrono::steady_clock;

struct TSignal {
    uint32_t Target, Sender, Value;
    bool operator==(const TSignal&) const = default;
};

// A model as the objects package holds it: a plain root with one body node below it.
std::vector<uint8_t> Model(const char* Name, TSoup Shape, std::unique_ptr<TTetraRBD> Body) {
    TScene Src;
    auto Root = std::make_unique<T3DNode>();
    Root->Name = StrToCStr(Name);
    auto Part = MakeSoupMesh(Shape);
    Part->Name = StrToCStr("part");
    TTetraRBD::Attach(Part.get(), std::move(Body));
    Root->AddChild(std::move(Part));
    std::vector<P3DNode> Added{Src.AddChild(std::move(Root))};
    Src.AppendContent(Added);
    TLMCExporter X;
    return WriteOut(Src, X);
}

// A hinged door 100 wide and 200 high, authored shut: its far edge may stray 0.8 either side of 0.8.
std::vector<uint8_t> GateModel() {
    auto B = std::make_unique<TTetraRBD>();
    B->IDPoint = {{{0, 0, 5}, {-100, 0, -5}, {-100, 200, 5}, {0, 200, -5}}};
    AddRBLink(*B, {0, 0, 0}, {0, 0, 0}, 0);
    AddRBLink(*B, {0, 200, 0}, {0, 200, 0}, 0);
    const float A = 0.8f;
    AddRBLink(*B, {-100, 100, 0}, {-100 * std::cos(A), 100, 100 * std::sin(A)}, 2 * 100 * std::sin(0.4f));
    return Model("gate", BoxSoup({-100, 0, -5}, {0, 200, 5}), std::move(B));
}

// A lever on the x axis whose tip (50 up) swings 0.6 either side of straight up, authored at one end.
constexpr float LeverRange = 0.6f;
std::vector<uint8_t> LeverModel() {
    auto B = std::make_unique<TTetraRBD>();
    B->IDPoint = {{{0, 0, 5}, {20, 0, -5}, {0, 50, 0}, {20, 40, 5}}};
    AddRBLink(*B, {0, 0, 0}, {0, 0, 0}, 0);
    AddRBLink(*B, {20, 0, 0}, {20, 0, 0}, 0);
    const float C = std::cos(LeverRange), S = std::sin(LeverRange);
    AddRBLink(*B, {0, 50, 0}, {0, 50 * C, 50 * S}, 2 * 50 * std::sin(LeverRange / 2));
    return Model("lever", BoxSoup({0, 0, -5}, {20, 50, 5}), std::move(B));
}

// A button on three slider links that let it slide 4 units along -z.
std::vector<uint8_t> ButtonModel() {
    auto B = std::make_unique<TTetraRBD>();
    B->IDPoint = {{{10, 10, 10}, {-10, -10, 10}, {-10, 10, -10}, {10, -10, -10}}};
    for (const TA3f& A : {TA3f{10, 10, 10}, TA3f{-10, -10, 10}, TA3f{-10, 10, -10}}) AddRBLink(*B, A, A, 16, LF_Slider, {0, 0, -4});
    return Model("button", BoxSoup({-10, -10, -10}, {10, 10, 10}), std::move(B));
}

class GameBodiesOnTheThread : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialisePhysics();
        InitialiseDBObjects();   // the game's record hook
        SendObjectSignalProc = [this](uint32_t T, uint32_t S, uint32_t V) {
            std::scoped_lock Lock(SignalMtx);
            Signals.push_back({T, S, V});
        };
        const std::pair<const char*, std::vector<uint8_t>> Models[] = {
            {"gate", GateModel()}, {"lever", LeverModel()}, {"button", ButtonModel()}};
        for (const auto& [Name, Bytes] : Models) {
            int32_t H;
            ASSERT_TRUE(Objects.AddEntry(StrToCStr(Name), H));
            ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size()))));
        }
    }
    void TearDown() override {
        FinaliseSimulationThread();
        SendObjectSignalProc = nullptr;
        FinaliseDBObjects();
        FinalisePhysics();
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        TCatchSinkTest::TearDown();
    }
    static void Put(uint32_t UID, uint32_t Cls, const char* Model, uint32_t RecordType, std::vector<uint8_t> Record) {
        std::vector<uint8_t> D;
        const size_t At = AddPropBlock(D, PB_Model, ModelBlockSize);
        const CStr N = StrToCStr(Model);
        std::memcpy(D.data() + At, N.data(), 16);
        const size_t R = AddPropBlock(D, RecordType, uint32_t(Record.size()));
        std::memcpy(D.data() + R, Record.data(), Record.size());
        int32_t H;
        ASSERT_TRUE(SceneObjectDB().AddEntry(UID, H));
        SceneObjectDB().SetEntryData(H, D);
        SceneObjectDB().SetObjCls(H, Cls | PB_Model);
    }
    // The object of scene-database entry UID placed at Pos and appended to the scene; its body.
    template <class T> T* Place(uint32_t UID, const TA3f& Pos) {
        OwnedNode Obj = Manager.GetDBObj(0x80000000u | UID, 0);
        EXPECT_NE(Obj, nullptr);
        if (!Obj) return nullptr;
        Obj->LclMat[3] = Pos;
        const P3DNode Root = Scene.AddChild(std::move(Obj));
        Root->Updatematrices();
        Roots.push_back(Root);
        std::vector<P3DNode> Added{Root};
        Scene.AppendContent(Added);
        // An instance's body is made as its node is compiled, when it joins the scene.
        auto* B = dynamic_cast<T*>(Root->GetChild(0)->PhysObj.get());
        EXPECT_NE(B, nullptr) << "the entry's class";
        return B;
    }
    // One frame of the main thread: the scene validated (its simulation places the bodies' nodes),
    // the drawn matrices read.
    void Frame() {
        bool Done = true;
        Scene.Validate(Done);
        for (P3DNode R : Roots) Drawn += R->GetChild(0)->WrlMat[3][1];
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Frames until Done (read under the node lock) holds, at most Ms.
    template <class F> bool FramesUntil(F Done, int Ms = 6000) {
        const auto End = Clock::now() + std::chrono::milliseconds(Ms);
        for (;;) {
            {
                std::scoped_lock Lock(SimLocks().SimNodeLock);
                if (Done()) return true;
            }
            if (Clock::now() > End) return false;
            Frame();
        }
    }
    std::vector<TSignal> SignalsSoFar() {
        std::scoped_lock Lock(SignalMtx);
        return Signals;
    }

    TMemBlockLibrary Objects;
    TScene Scene;
    TDBObjManager Manager{Scene, &Objects};
    std::vector<P3DNode> Roots;
    float Drawn = 0;
    std::mutex SignalMtx;
    std::vector<TSignal> Signals;
};

TEST_F(GameBodiesOnTheThread, DoorsLeversAndPushSurfacesAreSteppedWhileTheMainThreadDrawsAndOperatesThem) {
    std::vector<uint8_t> Door(12, 0);
    Door[0] = DRF_AutoLock;
    Door[4] = 77;   // the key
    Put(12, GC_Door, "gate", GBR_Door, Door);
    std::vector<uint8_t> Lever(16, 0);
    Lever[0] = OK_Rotator;
    Lever[8] = 40;   // its target
    Put(13, GC_Operative, "lever", PB_Operative, Lever);
    std::vector<uint8_t> Button(16, 0);
    Button[0] = OK_PushSurface;
    Button[8] = 41;
    Put(14, GC_Operative, "button", PB_Operative, Button);

    TSimulation& Sim = AddSceneSimulation(Scene);   // the game's thread, running from here on
    ASSERT_TRUE(SimulationThread() && SimulationThread()->Running());
    TRBDDoor* D = Place<TRBDDoor>(12, {0, 0, 0});
    TRBRotator* L = Place<TRBRotator>(13, {400, 100, 0});
    TRBPushSurface* P = Place<TRBPushSurface>(14, {-400, 100, 0});
    ASSERT_TRUE(D && L && P);

    // The thread takes them in and sets them up with their records.
    ASSERT_TRUE(FramesUntil([&] {
        return (D->PCState & PS_Initialised) && (L->PCState & PS_Initialised) && (P->PCState & PS_Initialised);
    })) << ::testing::PrintToString(CaughtErrors());
    float Bottom, Top;
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        EXPECT_EQ(D->OwnerUID, 0x8000000Cu);
        EXPECT_EQ(D->KeyUID, 77u);
        EXPECT_EQ(L->TargetUID, 40u);
        EXPECT_EQ(P->TargetUID, 41u);
        Bottom = L->AngBas;
        Top = L->AngBas + L->AngInc;
        EXPECT_NEAR(L->AngInc, 2 * LeverRange, 1e-3f);
        // Operated as the player controls do: the button pressed, the lever thrown to its far end.
        P->Pushed = true;
        L->Using = true;
        L->TgtAng = std::fabs(L->CurAng - Bottom) < std::fabs(L->CurAng - Top) ? Top : Bottom;
    }
    // Bodies from content rest until something moves them: the controls wake what they operate,
    // on the simulation thread.
    SimulationThread()->QueueRequest([L, P] {
        L->Wake(256);
        P->Wake(256);
        return false;
    });
    ASSERT_TRUE(FramesUntil([&] { return P->CState == 1 && std::fabs(L->CurAng - L->TgtAng) < 0.05f; }))
        << "pressed " << P->CState << ", lever at " << L->CurAng;
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        P->Pushed = false;
        L->Using = false;
    }
    ASSERT_TRUE(FramesUntil([&] { return P->CState == 0; })) << "the button never came out again";
    uint32_t End;
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        End = L->TgtAng == Top ? 1u : 0u;   // thrown up: 1
    }
    const std::vector<TSignal> Got = SignalsSoFar();
    auto Sent = [&](const TSignal& S) { return std::find(Got.begin(), Got.end(), S) != Got.end(); };
    std::string Seen;
    for (const TSignal& S : Got) Seen += std::to_string(S.Target) + "<" + std::to_string(S.Sender) + ":" + std::to_string(S.Value) + " ";
    EXPECT_TRUE(Sent({41, 0x8000000E, 1})) << "pressed: " << Seen;
    EXPECT_TRUE(Sent({41, 0x8000000E, 0})) << "released: " << Seen;
    EXPECT_TRUE(Sent({40, 0x8000000D, End})) << "the lever's end: " << Seen;
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        EXPECT_TRUE(D->Shut) << "nobody opened the door";
        EXPECT_NEAR(D->AngCur, D->AngBas, 0.06f);
        EXPECT_NEAR(L->CurAng, L->TgtAng, 0.05f) << "let go, the lever stays at its end";
    }
    EXPECT_GT(Sim.CurSimStep.load(), 50);
    FinaliseSimulationThread();
    EXPECT_TRUE(std::isfinite(Drawn));
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

// The main thread makes a second gate of the entry while the thread sets the first up: the second
// is an instance of the first (its root joins the first's group, which marks the first's root, and
// its body is copied from the first's), made with no frame in between to order the two threads.
TEST_F(GameBodiesOnTheThread, ASecondGateOfTheEntryIsMadeWhileTheThreadSetsUpTheFirst) {
    std::vector<uint8_t> Door(12, 0);
    Door[4] = 77;   // the key
    Put(12, GC_Door, "gate", GBR_Door, Door);
    AddSceneSimulation(Scene);
    TRBDDoor* A = Place<TRBDDoor>(12, {0, 0, 0});
    ASSERT_NE(A, nullptr);
    // The thread's next pass takes the first gate in; nothing here waits for it or locks.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    TRBDDoor* B = Place<TRBDDoor>(12, {0, 0, 400});
    ASSERT_NE(B, nullptr);
    ASSERT_EQ(Roots.size(), 2u);
    EXPECT_EQ(Roots[1]->InstanceOf, Roots[0]) << "the second gate is an instance of the first";
    ASSERT_TRUE(FramesUntil([&] { return (A->PCState & PS_Initialised) && (B->PCState & PS_Initialised); }))
        << ::testing::PrintToString(CaughtErrors());
    for (int I = 0; I < 20; ++I) Frame();
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (const auto& [D, Root] : {std::pair{A, Roots[0]}, std::pair{B, Roots[1]}}) {
        SCOPED_TRACE(D == A ? "first" : "second");
        EXPECT_NE(Root->NodeFlag & NF_HasLock, 0u);
        EXPECT_NE(Root->NodeFlag & NF_Instanced, 0u);
        EXPECT_EQ(D->KeyUID, 77u);
        EXPECT_EQ(D->LimitCn, A->LimitCn);
        EXPECT_NEAR(D->AngBas, A->AngBas, 1e-4f);
        EXPECT_TRUE(D->Shut) << "at " << D->AngCur << " of " << D->AngBas;
    }
    EXPECT_NEAR(B->OutMat[3][2], 400, 1) << "on its own hinge";
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
