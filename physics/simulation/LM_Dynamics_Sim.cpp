// The simulation and its thread (see the header).
#include "physics/simulation/LM_Dynamics_Sim.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "platform/LP_Threads.h"
#include "platform/LP_Time.h"
#include "scene/world/LM_Scenes.h"

// ====================================================================================================
// The clock
// ====================================================================================================

TPlatSimClock::TPlatSimClock() : StartTick(PlatTickMs()) {}

uint32_t TPlatSimClock::GameTime() {
    std::scoped_lock Lock(Mtx);
    return (PauseCount.load() > 0 ? PausedAt : PlatTickMs()) - StartTick;
}

void TPlatSimClock::Sleep(uint32_t Ms) { PlatSleepMs(Ms); }

void TPlatSimClock::Pause() {
    std::scoped_lock Lock(Mtx);
    if (PauseCount.fetch_add(1) == 0) PausedAt = PlatTickMs();
}

void TPlatSimClock::Resume() {
    std::scoped_lock Lock(Mtx);
    if (PauseCount.load() <= 0) return;
    // The start tick moves on by the pause, so game time goes on from where it stood.
    if (PauseCount.fetch_sub(1) == 1) StartTick += PlatTickMs() - PausedAt;
}

// ====================================================================================================
// TSimulation
// ====================================================================================================

namespace {
thread_local constinit TSimThreadState SimThreadStateRec;
}
TSimThreadState& SimThreadState() { return SimThreadStateRec; }

TPersistentActionQueue& SimTimerQueue() {
    // Never freed: bodies freed with their scenes at the program's end still take their timers out.
    static auto* const Queue = new TPersistentActionQueue(true);
    return *Queue;
}

std::function<void(TSimulation&)> OnSimulationCreated;
std::atomic<void (*)(TSimulation&)> OnSimulationEnding{nullptr};

THookList<void(const TScene&)>& SimulationEndHooks() {
    static THookList<void(const TScene&)> Hooks;
    return Hooks;
}
void ResetSimThreadState() { SimThreadStateRec = TSimThreadState{}; }

namespace {

void RemoveNodesEvent(void* Obj, void* Params) {
    static_cast<TSimulation*>(Obj)->RemoveNodes(static_cast<TSector*>(Params));
}

// The scene's per-frame validation: bodies are placed for drawing before the scene is drawn.
void ValidateEvent(void* Obj, void*) {
    auto& Sim = *static_cast<TSimulation*>(Obj);
    if (Sim.Clock && !Sim.Clock->Paused()) Sim.Update(Sim.Clock->GameTime());
}

TSimSector* SimSectorOf(TSector& S) { return dynamic_cast<TSimSector*>(S.PhysObj.get()); }

} // namespace

TSimulation::TSimulation(TScene& NewScene, uint32_t GameTime) : Scene(&NewScene) {
    Env.UpdateParams(float(UpdateHZ));
    PlcEnv.Params = PlacementEnvParams();
    PlcEnv.UpdateParams(float(UpdateHZ));
    // 1000 / 80 = 12.5 rounds half to even: 12.
    SimTimeStep = uint32_t(std::nearbyint(1000.0 / UpdateHZ));
    SimTime = uint32_t(std::lround(double(GameTime) * DynamicsSpeed.load()));
    Grid.Resize(NewScene.GridExt);
    PrevAppend = NewScene.OnAppendNodes;
    NewScene.OnAppendNodes = [this](std::span<const P3DNode> Nodes) { AppendNodes(Nodes); };
    NewScene.OnRemoveNodes.Add({RemoveNodesEvent, this}, 0);
    NewScene.SimNodeLock = &SimLocks().SimNodeLock;
    NewScene.SimEnvLock = &SimLocks().SimEnvLock;
    AddSector(NewScene);
    NewScene.OnValidate.Add({ValidateEvent, this}, 6);
}

TSimulation::~TSimulation() {
    if (auto* End = OnSimulationEnding.load()) End(*this);
    // Work queued for the scene elsewhere (effect switches for the main thread) must not outlive it.
    if (Scene) SimulationEndHooks().Execute(*Scene);
}

uint32_t BodyGameTime() {
    const TSimThreadState& Sim = SimThreadState();
    return Sim.CurSimulation ? Sim.CurSimTime : uint32_t(MainState().GameTime);
}

TSimulation* SceneSimulation(const TScene& Scene) { return static_cast<TSimulation*>(Scene.Simulation.get()); }

// ====================================================================================================
// Body trees set up outside a sector
// ====================================================================================================

namespace {

TTetraRBD* UninitialisedBody(const T3DNode& N) {
    auto* B = dynamic_cast<TTetraRBD*>(N.PhysObj.get());
    return B && (N.NodeFlag & NF_Dynamic) && !(B->PCState & PS_Initialised) ? B : nullptr;
}

// A refused child leaves its parent's hierarchy: the parent's constraint passes would otherwise
// step a body whose points may be anything.
void DetachLinkedChild(TTetraRBD& Child) {
    TTetraRBD* Parent = Child.ParentRB;
    if (Parent == &Child) return;
    std::erase(Parent->LinkRBD, &Child);
    Child.RootRB->cnstr_itrs = std::max(Child.RootRB->cnstr_itrs - 1, 0);
    Child.ParentRB = Child.RootRB = &Child;
    Child.HierarchyLock = false;
}

bool SetUpBodyTree(TTetraRBD& Body, TSimulation& Sim) {
    const P3DNode Node = Body.CObj;
    if (!Body.Env) Body.Env = &Sim.Env;
    Body.UpdateShell();
    Body.RestCount = PlacedWakeSteps;
    Body.SetTransform(Node->WrlMat);
    const P3DNode ParentNode = Node->Parent;
    auto* ParentBody = ParentNode ? dynamic_cast<TTetraRBD*>(ParentNode->PhysObj.get()) : nullptr;
    const TA3f Pivot = Node->LclMat[3];
    if (ParentBody) {
        ParentBody->AddLinkedChild(&Body);
        Body.InitBodyLinks(ParentBody, nullptr);
        Body.AddLink(ParentBody, nullptr, {0, 0, 0}, 1, 0, Pivot);
    } else {
        const P3DNode Anchor = ParentNode && ParentNode != WorldSector && !IsSectorFlag(ParentNode->NodeFlag) ? ParentNode : nullptr;
        Body.InitBodyLinks(nullptr, Anchor);
        if (!Body.Link.empty() && Anchor) Body.AddLink(nullptr, Anchor, {0, 0, 0}, 1, 0, Pivot);
    }
    InitNodeBodyMaterial(Body);   // a refused density is reported; the authored mass stands
    Body.RMass = Body.IMass;
    // Checked before the children join: a refused body takes no children into a hierarchy it
    // cannot lead, and they stay as read.
    if (!Body.Initialise(*Body.Env)) {
        if (ParentBody) DetachLinkedChild(Body);
        return false;
    }
    bool Ok = true;
    for (const auto& C : Node->ChildList())
        if (TTetraRBD* Child = UninitialisedBody(*C)) Ok &= SetUpBodyTree(*Child, Sim);
    if (!Body.LinkRBD.empty()) Body.AssignColBits();
    if (!ParentBody) Body.HierarchyJoined();
    return Ok;
}

bool InitSubtree(T3DNode& Node, TSimulation& Sim) {
    if (TTetraRBD* B = UninitialisedBody(Node)) return SetUpBodyTree(*B, Sim);
    bool Ok = true;
    for (const auto& C : Node.ChildList()) Ok &= InitSubtree(*C, Sim);
    return Ok;
}

} // namespace

bool InitNodeRigidBodies(T3DNode& Node, TSimulation& Sim) { return InitSubtree(Node, Sim); }

TSimSector* TSimulation::AddSector(TSector& S) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (SharedSector && !SimSector.empty()) {
        TSimSector* First = SimSector.front();
        if (std::find(First->SharedBy.begin(), First->SharedBy.end(), &S) == First->SharedBy.end()) First->SharedBy.push_back(&S);
        S.OnAppendSectNodes = [First](std::span<const P3DNode> Nodes) { First->QueueAppendNodes(Nodes); };
        std::vector<P3DNode> Children;
        for (const auto& C : S.ChildList()) Children.push_back(C.get());
        First->QueueAppendNodes(Children);
        return nullptr;
    }
    TSimSector* SS = SimSectorOf(S);
    if (!SS) {
        if (S.PhysObj) {
            ReportMessage(MK_Error, "Error", "Sector " + CStrToPChar(S.Name) + " already has a controller");
            return nullptr;
        }
        auto Made = std::make_unique<TSimSector>();
        SS = Made.get();
        S.PhysObj = std::move(Made);
    }
    if (std::find(SimSector.begin(), SimSector.end(), SS) != SimSector.end()) return SS;
    SimSector.push_back(SS);
    // A sector node deleted from the scene is freed only once the thread has let go of it (the
    // scene waits for the in-use flag), so the thread never steps a freed sector.
    if (&S != Scene) S.SetSimInUse(true);
    SS->OwnerSim = this;
    // The content joins on the thread (its next request pass): the thread may be filing bodies in
    // the shared grid right now.
    SS->Bind(S, Env, ColSolver, &Grid, false);
    return SS;
}

void TSimulation::AppendNodes(std::span<const P3DNode> Nodes) {
    {
        // The sector's hook ran first: the nodes are the thread's now, and its set-up may be marking
        // them (a door marks its root as locked) under the node lock.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        if (!Nodes.empty() && Nodes.front() && IsPlainSectorFlag(Nodes.front()->NodeFlag)) {
            for (P3DNode N : Nodes) {
                auto* S = dynamic_cast<TSector*>(N);
                if (!S || !IsPlainSectorFlag(N->NodeFlag)) break;
                AddSector(*S);
            }
        }
    }
    if (PrevAppend) PrevAppend(Nodes);
}

void TSimulation::RemoveNodes(TSector* S) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (S == WorldSector) {
        for (TSimSector* SS : SimSector) SS->Request(SR_DropWorld);
        return;
    }
    if (!S) return;
    // A sector that shared the first one goes: it no longer holds any of that sector's content.
    if (SharedSector && !SimSector.empty()) std::erase(SimSector.front()->SharedBy, S);
    TSimSector* SS = SimSectorOf(*S);
    if (!SS || std::find(SimSector.begin(), SimSector.end(), SS) == SimSector.end()) return;
    SS->CancelRequests(SR_DropLeft | SR_Reset | SR_Append | SR_DropWorld);
    SS->Request(S == Scene ? SR_Reset : SR_Deleted);
}

void TSimulation::RequestGridShift(int32_t Dx, int32_t Dz) {
    std::scoped_lock Lock(ShiftMtx);
    GrdShft[0] += Dx;
    GrdShft[1] += Dz;
}

uint32_t TSimulation::ScaledClock(uint32_t GameTime) const {
    return uint32_t(std::lround(double(GameTime) * DynamicsSpeed.load())) + uint32_t(TimeOffset.load());
}

float TSimulation::LerpFactor(uint32_t GameTime) const {
    const uint32_t Now = ScaledClock(GameTime);
    const int32_t Ahead = TickDiff(SimTime.load(), Now);   // how far the next step lies ahead
    float F = Ahead < 0 ? 1.5f : 1.5f - float(Ahead) / float(SimTimeStep);
    if (!(F >= -4.0f)) F = -4.0f;
    return F;
}

void TSimulation::Interpolate(float F) {
    const int32_t Cur = CurSimStep.load();
    for (TSimSector* S : SimSector) {
        for (const TSimSector::TDrawn& D : S->Drawn) D.C->GetTransform(F + float(Cur - D.Step));
        for (const auto& E : S->Effect) E->GetTransform(F);
    }
}

void TSimulation::Update(uint32_t GameTime) {
    LastLerp = LerpFactor(GameTime);
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    Interpolate(LastLerp);
}

void TSimulation::UpdateTransforms(float Time, float Ofs) {
    const float Speed = DynamicsSpeed.load();
    const float O = Ofs * Speed;
    const float B = Time * Speed + float(TimeOffset.load());
    const float T = float(SimTime.load());
    float F = T >= B ? 1.5f - (T - (B + O)) / float(SimTimeStep) : 1.5f + O / float(SimTimeStep);
    if (!(F >= -4.0f)) F = -4.0f;
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    Interpolate(F);
}

void TSimulation::UpdateGrid() {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (Scene && Scene->GridExt != Grid.Ext) Grid.Resize(Scene->GridExt);
    else Grid.Clear();
    for (TSimSector* S : SimSector) S->UpdateGrid();
}

void TSimulation::ShiftGrid(int32_t, int32_t) {
    // The sectors' nodes have moved by (Dx, Dz) cells: everything is filed again from where it
    // is, rather than moving the lists (moved lists keep entries whose recorded cells are stale,
    // and a later removal would then unlink from the wrong cell and leave a freed entry behind).
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    Grid.Clear();
    for (TSimSector* S : SimSector) S->UpdateGrid();
}

void TSimulation::ApplySectorRequests() {
    // On the stepping thread between two steps: no step reads the clock while it moves.
    if (SimFlags.load() & SIM_RestartClock) {
        if (Clock) {
            TimeOffset.store(int32_t(0u - uint32_t(std::lround(double(Clock->GameTime()) * DynamicsSpeed.load()))));
            SimTime.store(0);
            CurSimStep.store(0);
        }
        SimFlags.fetch_and(~uint32_t(SIM_RestartClock));
    }
    TA2i Shift;
    {
        std::scoped_lock Lock(ShiftMtx);
        Shift = GrdShft;
        GrdShft = {};
    }
    if (Shift[0] || Shift[1]) ShiftGrid(Shift[0], Shift[1]);
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (size_t I = 0; I < SimSector.size();) {
        TSimSector& S = *SimSector[I];
        const uint32_t R = S.PendingRequests();
        if (R & SR_Deleted) {
            S.Reset2();
            S.CancelRequests(SR_Deleted);
            SimSector.erase(SimSector.begin() + std::ptrdiff_t(I));
            if (S.Sector) S.Sector->SetSimInUse(false);   // last: the scene may free it now
            continue;
        }
        if (R & SR_Reset) {
            S.Reset2();
        } else {
            if (R & SR_DropLeft) S.RemoveNodes();
            if (R & SR_DropWorld) {
                S.CancelRequests(SR_DropWorld);
                S.RemoveNodesBySect(WorldSector);
            }
            if (R & SR_DropTemp) {
                S.CancelRequests(SR_DropTemp);
                if (Scene && Scene->TempSect) S.RemoveNodesBySect(Scene->TempSect.get());
            }
            if (R & SR_Append) S.ProcessAppendBuffer();
        }
        ++I;
    }
    if (SimFlags.load() & SIM_RebuildGrid) {
        UpdateGrid();
        SimFlags.fetch_and(~uint32_t(SIM_RebuildGrid));
    }
}

void TSimulation::Step(uint32_t Now, const std::function<void(TSector&)>& SectorStep) {
    const int32_t StepNo = CurSimStep.load() + 1;
    const uint32_t Next = SimTime.load() + SimTimeStep;
    SimTime.store(Next);
    SimThreadState().CurSimTime = Next;
    SimThreadState().CurSimStepNo = StepNo;
    // More than four steps behind: the clock is pulled back to this step; the lag is not replayed.
    if (TickDiff(Now, Next) > SimMaxLagSteps * int32_t(SimTimeStep)) TimeOffset.fetch_sub(TickDiff(Now, Next));
    if (OnRunSimStep) OnRunSimStep(*this);
    std::vector<TSimSector*> Sectors;
    {
        // The list as it stands: the main thread may add a sector meanwhile.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        Sectors = SimSector;
    }
    CurSimStep.store(StepNo);
    std::vector<TAbstractPathFinder*> Finders;
    for (TSimSector* S : Sectors) {
        S->SimStep = StepNo;
        if (SectorStep && S->Sector) SectorStep(*S->Sector);
        S->Step();
        if (S->PathFinder && std::find(Finders.begin(), Finders.end(), S->PathFinder) == Finders.end())
            Finders.push_back(S->PathFinder);
    }
    for (TAbstractPathFinder* P : Finders) P->DilateObstacles();
}

// ====================================================================================================
// The simulation thread
// ====================================================================================================

TSimThread::~TSimThread() { Stop(); }

TSimulation& TSimThread::AddSceneSimulation(TScene& Scene) {
    auto Sim = std::make_unique<TSimulation>(Scene, Clock.GameTime());
    TSimulation& S = *Sim;
    S.Clock = &Clock;
    Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim.release(), [](void* P) { delete static_cast<TSimulation*>(P); });
    Scene.SceneFlags.fetch_or(SF_Simulated);
    if (OnSimulationCreated) OnSimulationCreated(S);
    std::scoped_lock Lock(ListMtx);
    List.push_back(&S);
    return S;
}

int32_t TSimThread::Simulations() const {
    std::scoped_lock Lock(ListMtx);
    return int32_t(List.size());
}

void TSimThread::QueueRequest(std::function<bool()> Action) {
    std::scoped_lock Lock(RequestMtx);
    Requests.push_back(std::move(Action));
}

bool TSimThread::Start() { return Thread.Execute(ThreadProc, this); }

void TSimThread::Stop() { Thread.Close(); }

void TSimThread::ThreadProc(void* Self) {
    auto& T = *static_cast<TSimThread*>(Self);
    PlatMaskFloatExceptions();   // the engine's floating-point state on this thread too
    while (!T.Thread.Aborted() && !T.Quitting()) T.RunPass();
    if (T.OnEnd) T.OnEnd();
}

void TSimThread::PurgeDeletedSimulations() {
    std::scoped_lock Lock(ListMtx);
    for (size_t I = 0; I < List.size();) {
        TScene& Sc = *List[I]->Scene;
        if (!(Sc.SceneFlags.load() & SF_WaitingToBeFreed)) {
            ++I;
            continue;
        }
        // This thread's note of the simulation it stepped last would point at freed memory.
        TSimThreadState& Cur = SimThreadState();
        if (Cur.CurSimulation == List[I]) {
            Cur.CurSimulation = nullptr;
            Cur.CurSimScene = nullptr;
        }
        List[I] = List.back();
        List.pop_back();
        // Last: once the flag is clear the main thread may free the scene and this simulation.
        Sc.SceneFlags.fetch_and(~uint32_t(SF_Simulated));
    }
}

void TSimThread::LetGoOfAll() {
    std::scoped_lock Lock(ListMtx);
    for (TSimulation* S : List) S->Scene->SceneFlags.fetch_and(~uint32_t(SF_Simulated));
    List.clear();
}

void TSimThread::RunPass() {
    Clock.AwaitPass();
    Passes.fetch_add(1);
    std::vector<TSimulation*> Sims;
    if (Clock.Paused()) {
        PurgeDeletedSimulations();
        {
            std::scoped_lock Lock(ListMtx);
            Sims = List;
        }
        for (TSimulation* S : Sims) S->ApplySectorRequests();
        if (OnFrame) OnFrame();
        Clock.Sleep(SimSleepSlice);
        return;
    }
    if (OnPreSimStep) OnPreSimStep();
    {
        std::vector<std::function<bool()>> Run;
        {
            std::scoped_lock Lock(RequestMtx);
            Run.swap(Requests);
        }
        std::vector<std::function<bool()>> Keep;
        for (auto& A : Run)
            if (A && A()) Keep.push_back(std::move(A));
        if (!Keep.empty()) {
            std::scoped_lock Lock(RequestMtx);
            Requests.insert(Requests.begin(), std::make_move_iterator(Keep.begin()), std::make_move_iterator(Keep.end()));
        }
    }
    RunPersistentActions(SimTimerQueue());
    {
        std::scoped_lock Lock(ListMtx);
        Sims = List;
    }
    bool Stepped = false;
    for (TSimulation* S : Sims) {
        SimThreadState().CurSimulation = S;
        SimThreadState().CurSimScene = S->Scene;
        S->ApplySectorRequests();
        if (SimPassCallback) SimPassCallback(*S);
        uint32_t Now;
        bool Due = true;
        for (;;) {
            if (Thread.Aborted()) return;
            Now = S->ScaledClock(Clock.GameTime());
            const int32_t Ahead = TickDiff(S->SimTime.load(), Now);
            if (Ahead <= 0) break;
            if (!Clock.WaitsForSteps()) {
                Due = false;
                break;
            }
            Clock.Sleep(std::min(uint32_t(Ahead), SimSleepSlice));
        }
        if (!Due) continue;
        S->Step(Now, SectorStepCallback);
        StepsRun.fetch_add(1);
        Stepped = true;
    }
    PurgeDeletedSimulations();
    // The program is closing: what runs per frame (audio) may already be going down.
    if (OnFrame && !Quitting()) OnFrame();
    Clock.PassEnded(Stepped);
    // Nothing to step: the thread sleeps a slice rather than spin.
    if (Sims.empty()) Clock.Sleep(SimSleepSlice);
}
