// The sample body and floor as the game reads them: the bytes mkdata writes (t_body.lmc and
// t_floor.lmc) read by the content reader with the body chunk readers registered, into a scene
// that has its simulation, whose step is the game's own.
#pragma once

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "characters/body/QV_HumanoidBody.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileChunks.h"
#include "characters/combat/QV_MotileTendrilStrike.h"
#include "characters/motion/QV_MotileLegIK.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/program/LM_Main.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_ScopedOverride.h"
#include "tools/LMT_AnimSetTools.h"

// The lowest point of any collision sphere of any part.
inline float LowestSphere(const TMotileDynamics& B) {
    float Low = 1e30f;
    for (PMotilePart P : B.Part) {
        TA4x3f M;
        TetraToMatrix(M, P->CrPoint, P->TetraM);
        for (const TSphere& S : *P->ColSp) {
            TA3f C;
            TransformVec3(C, S.Cnt, M);
            Low = std::min(Low, C[1] - S.Rds);
        }
    }
    return Low;
}

// Reads Bytes named Name; the top-level nodes, not yet in any scene (none when the read failed:
// the reader has reported why).
inline std::vector<OwnedNode> ReadContent(const std::vector<uint8_t>& Bytes, TScene& Scene, const char* Name) {
    TLMCReader R;
    R.FileName = Name;
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    if (!R.ReadIntoScene(Scene, Nodes)) Nodes.clear();
    return Nodes;
}

// Game time that moves only while the simulation thread waits for it: each pass of the thread
// runs one step. The scene's validation reads it on the main thread while the thread moves it.
struct TPassClock : TSimClock {
    uint32_t GameTime() override { return Now.load(); }
    void Sleep(uint32_t Ms) override { Now.fetch_add(Ms); }
    bool Paused() override { return false; }
    std::atomic<uint32_t> Now{1000};
};

// Which simulation steps the scene: one its owner steps directly, or the simulation thread's,
// passed by hand with its clock as the game's thread passes it.
enum class TStepping { Direct, ThreadPass };

// The sample sequence set (humanoid.lsq as mkdata writes it) loaded and made the module's, its
// unit joined for the life of the object: bodies read while it lives get their handles and
// sequences from it, as in the game.
class TSampleAnimation {
public:
    TSampleAnimation() {
        auto Set = std::make_unique<TMotileAnimSet2>();
        Loaded = Set->Load(WriteLsq(SampleHumanoidSet()), AnimSetEntryName);
        if (!Loaded) return;
        UseMotileAnimSet(std::move(Set));
        InitialiseMotileAnimation();
    }
    ~TSampleAnimation() {
        if (Loaded) FinaliseMotileAnimation();
    }
    TSampleAnimation(const TSampleAnimation&) = delete;
    TSampleAnimation& operator=(const TSampleAnimation&) = delete;
    bool Loaded = false;
};

// The legs' IK on or off for the life of the object, then as it was; made before the simulation
// runs.
struct TLegIK : TScopedOverride<bool> {
    explicit TLegIK(bool On) : TScopedOverride<bool>(LegIKActive, On) {}
};

// A behaviour that moves its body straight ahead (+z), as the game's behaviours order a move: a
// target far ahead of the character position, the facing along it, the gait's MoveState bits
// (none: walking; MV_Run; MV_Run | MV_Sprint) and the combat flag. Walking, it clears the run bit.
class TMoveAhead : public TMotileBehaviour {
public:
    TMoveAhead(TMotileDynamics* Body, uint32_t Gait, bool Combat) : TMotileBehaviour(Body), Gait(Gait), Combat(Combat) {}
    void Process() override {
        Owner->Anim.Moving = true;
        Owner->MoveTgt = Owner->CharPos;
        Owner->MoveTgt[2] += 1000;
        Owner->Motor.TgtDir = {0, 0, 1};
        Owner->Motor.InCombat = Combat;
        Owner->MoveState = (Owner->MoveState & ~uint32_t(MV_Run)) | Gait;
    }
    uint32_t Gait;
    bool Combat;
};

// A behaviour that does nothing: for a body whose motion its test alone orders. The NPC brain a
// body's set-up gives it by default runs its states on ground without rooms (it turns, guards and
// walks the body of its own accord). Given as AddBody's BeforeJoin (NoBrain), it replaces the brain
// before the body joins, so the brain never starts.
class TNoBrain : public TMotileBehaviour {
public:
    using TMotileBehaviour::TMotileBehaviour;
};
inline void NoBrain(TMotileDynamics& B) { B.Behaviour = std::make_unique<TNoBrain>(&B); }

class TBodyScene {
public:
    // With Cells, the scene keeps a cell grid of Cells x Cells (a grid level); the simulation is
    // made after it is set. Stepped by the thread's passes, the scene has no grid.
    explicit TBodyScene(int32_t Cells = 0, TStepping How = TStepping::Direct) {
        if (How == TStepping::ThreadPass) {
            Thread = std::make_unique<TSimThread>(Clock);
            Sim = &Thread->AddSceneSimulation(Scene);
        } else {
            Sim = MakeSimulation(Scene, Cells);
            Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        }
        InitialiseMotileBodies();
        InitialiseTendrilStrikes();
    }
    explicit TBodyScene(TStepping How) : TBodyScene(0, How) {}
    ~TBodyScene() {
        FinaliseTendrilStrikes();
        FinaliseMotileBodies();
    }
    TBodyScene(const TBodyScene&) = delete;
    TBodyScene& operator=(const TBodyScene&) = delete;

    // The floor, added to the scene (and so to its simulation).
    void AddFloor() {
        static const std::vector<uint8_t> Floor = CollisionFloorContent();
        Add(ReadContent(Floor, Scene, "t_floor.lmc"));
    }
    // A body read from t_body.lmc with its root moved by Offset (and first turned about the
    // vertical by Heading radians from facing +z toward +x), handles given and its set-up done,
    // added to the scene limp. BeforeJoin (when given) finishes the body before it is added: once
    // added, a running simulation thread may be setting it up. Null when the file did not give one.
    PMotileDynamics AddBody(const TA3f& Offset, float Heading = 0, const std::function<void(TMotileDynamics&)>& BeforeJoin = {}) {
        static const std::vector<uint8_t> Body = HumanoidBodyContent();
        std::vector<OwnedNode> Nodes = ReadContent(Body, Scene, "t_body.lmc");
        if (Nodes.size() != 1) return nullptr;
        T3DNode& Root = *Nodes[0];
        auto* B = dynamic_cast<PMotileDynamics>(Root.PhysObj.get());
        if (!B) return nullptr;
        if (Heading != 0) {
            const float C = std::cos(Heading), S = std::sin(Heading);
            const TA4x3f Yaw{TA3f{C, 0, -S}, TA3f{0, 1, 0}, TA3f{S, 0, C}, TA3f{0, 0, 0}};
            TA4x3f Turned;
            MulMat4x3(Turned, Root.LclMat, Yaw);
            Root.LclMat = Turned;
        }
        AddVec3(Root.LclMat[3], Offset);
        Root.Updatematrices();
        for (const auto& N : AllNodes(Root)) {
            auto* P = dynamic_cast<TTetraRBD*>(N->PhysObj.get());
            if (P) P->SetTransform(N->WrlMat);
        }
        // With the animation-set unit joined, the handles come from the set's skeleton as in the
        // game; otherwise from the part table.
        if (InitAnimSetProc) {
            if (!B->InitAnimSet()) return nullptr;
        } else {
            AssignHumanoidHandles(Root);
        }
        B->InitAnimSetup();
        B->MStatus = MS_Limp;
        if (BeforeJoin) BeforeJoin(*B);
        Add(std::move(Nodes));
        return B;
    }
    // The same body standing under control in its idle pose, settled for Settle steps. Null when
    // the file did not give one.
    PMotileDynamics AddStandingBody(const TA3f& Offset, int32_t Settle) {
        PMotileDynamics B = AddBody(Offset);
        if (!B) return nullptr;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        for (int32_t S = 0; S < Settle; ++S) Step();
        return B;
    }
    static std::vector<P3DNode> AllNodes(T3DNode& N) {
        std::vector<P3DNode> R{&N};
        for (const auto& C : N.ChildList())
            for (P3DNode X : AllNodes(*C)) R.push_back(X);
        return R;
    }
    void Add(std::vector<OwnedNode> Nodes) {
        std::vector<P3DNode> Added;
        for (OwnedNode& N : Nodes) Added.push_back(Scene.AddChild(std::move(N)));
        Scene.AppendContent(Added);
    }
    // One step of the simulation, with what the scene queued applied first.
    void Step() {
        if (Thread) {
            Thread->RunPass();
            return;
        }
        Sim->ApplySectorRequests();
        Sim->Step(Sim->SimTime.load(), nullptr);
    }

    // A collision mesh of the triangles Tri over the corners Pos, added to the scene.
    TMesh* AddMesh(const char* Name, const std::vector<TA3f>& Pos, const std::vector<TA3i>& Tri) {
        auto M = std::make_unique<TMesh>();
        M->Name = StrToCStr(Name);
        M->ObjFlag &= ~uint32_t(OF_CornerMaps);
        M->ObjFlag |= OF_CollisionMesh | OF_NoGLGeometry;
        std::vector<int32_t> Identity(Pos.size());
        for (size_t I = 0; I < Pos.size(); ++I) Identity[I] = int32_t(I);
        M->VrtMap.Assign({{VM_PositionMap, Identity}});
        M->VrtMaps = 0;
        TVertexData P;
        P.DatFlg = VD_FormF3 | VD_Positions;
        P.MapFlg = VM_PositionMap;
        P.Allocate(int32_t(Pos.size()));
        std::memcpy(P.Data.get(), Pos.data(), Pos.size() * sizeof(TA3f));
        M->VrtDat.Assign({P});
        M->VrtDats = 0;
        M->CmpVrts = int32_t(Pos.size());
        M->FcInd.Assign(Tri);
        M->Faces = int32_t(Tri.size()) - 1;
        auto Sub = std::make_shared<TSubObject>();
        Sub->FRng = {0, M->Faces};
        Sub->VRng = {0, int32_t(Pos.size()) - 1};
        M->SubObj.push_back(Sub);
        if (!M->BuildColFaces() || !M->UpdateBounds()) return nullptr;
        TMesh* Raw = M.get();
        std::vector<OwnedNode> Nodes;
        Nodes.push_back(std::move(M));
        Add(std::move(Nodes));
        return Raw;
    }

    // Declared before the scene: the scene (and its simulation) goes first.
    TPassClock Clock;
    std::unique_ptr<TSimThread> Thread;
    TScene Scene;
    TSimulation* Sim = nullptr;

private:
    static TSimulation* MakeSimulation(TScene& Scene, int32_t Cells) {
        if (Cells > 0) {
            Scene.ObjFlag |= OF_GridSector;
            Scene.GridExt = {Cells, Cells};
        }
        return new TSimulation(Scene, 0);
    }
};

// The sample body (with the sample sequence set) standing on the floor of a simulation its owner
// steps off the simulation thread, where the game clock the step reads is the program's own: kept Ahead ms ahead of the
// simulation's clock (behind when negative), the simulation's clock starting at 100 s. The game
// clock goes back to what it was when the object goes.
class TGameClockApart {
public:
    explicit TGameClockApart(int32_t Ahead) : Ahead(Ahead), GameWas(MainState().GameTime) {
        // A pass an earlier test ran on this thread left its simulation named as the thread's.
        ResetSimThreadState();
        W.Sim->SimTime.store(100000);
        W.AddFloor();
        if (Sample.Loaded) Body = W.AddStandingBody({0, 0, 0}, 0);
        for (int32_t S = 0; Body && S < 20; ++S) Step();
    }
    ~TGameClockApart() { MainState().GameTime = GameWas; }
    TGameClockApart(const TGameClockApart&) = delete;
    TGameClockApart& operator=(const TGameClockApart&) = delete;
    void Step() {
        MainState().GameTime = int32_t(W.Sim->SimTime.load() + W.Sim->SimTimeStep) + Ahead;
        W.Step();
    }
    // Run(scene, Ahead) with the game clock a minute ahead of the simulation's, level with it and a
    // minute behind, each on a scene of its own.
    template <class F>
    static void EachWay(F&& Run) {
        for (const int32_t A : {60000, 0, -60000}) {
            TGameClockApart C(A);
            Run(C, A);
        }
    }
    TSampleAnimation Sample;          // before the scene: the scene goes first
    TBodyScene W;
    PMotileDynamics Body = nullptr;   // null when the set or the file did not load

private:
    int32_t Ahead, GameWas;
};
