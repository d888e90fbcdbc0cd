// Regenerating a built character in place: everything, the equipment only, or the textures only.
//
// A full regeneration rebuilds the body's limbs, so the body must be out of its simulation while it
// is rebuilt. The removal is handed to the simulation thread as a request: the thread takes the
// body's nodes out of its sectors between steps and says so; the main thread waits for that with a
// time limit. A simulation that is paused (its thread runs no requests then) or whose thread does not
// pass in time leaves the character as it was, reported, and the request is withdrawn so it can
// never take the body out later. Without a running thread nobody else touches the body and the main
// thread takes it out itself.
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "characters/body/QV_MotileBody.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

namespace {

std::string BuiltCharacterName(const TQVCharacter* C) { return C ? CStrToPChar(C->Name) : std::string(); }

// The thread that steps Scene's simulation while it runs; null when nothing steps it concurrently.
TSimThread* SteppingThread(TSimThread* Given) {
    TSimThread* T = Given ? Given : SimulationThread();
    return T && T->Running() ? T : nullptr;
}

// Runs Do on the simulation thread between steps when one runs, else now.
void OnSimulationThread(TSimThread* Given, std::function<void()> Do) {
    if (TSimThread* T = SteppingThread(Given)) {
        T->QueueRequest([Do = std::move(Do)] {
            Do();
            return false;
        });
        return;
    }
    Do();
}

// The first skin mesh below Root (a mesh with a geometry controller).
TMesh* OldSkinOf(T3DNode& Root) {
    for (const auto& C : Root.ChildList())
        if (auto* M = dynamic_cast<TMesh*>(C.get()); M && M->GeomCtrl) return M;
    return nullptr;
}

// Row 0 normalised, row 2 made perpendicular to it and normalised, row 1 = row 2 x row 0.
TA4x3f OrthonormalRows(TA4x3f M) {
    NormaliseVec3(M[0]);
    MAddVec3(M[2], M[0], -DotVec3(M[2], M[0]));
    NormaliseVec3(M[2]);
    CrossVec3To(M[1], M[2], M[0]);
    NormaliseVec3(M[1]);
    return M;
}

struct TSimulationHandOver {
    std::mutex Mtx;
    std::condition_variable Done;
    bool Finished = false, Withdrawn = false;
};

}  // namespace

bool TCharacterFactory::TakeOutOfSimulation(T3DNode& Root) {
    TScene* Scene = Root.Sector ? Root.Sector->Scene : nullptr;
    TSimulation* Sim = Scene ? SceneSimulation(*Scene) : nullptr;
    if (!Sim) return true;   // not simulated: nothing holds it
    const auto Remove = [&Root, Sim] {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        Root.SetSector(WorldSector);
        for (TSimSector* S : Sim->SimSector) S->RemoveNodesBySect(WorldSector);
    };
    TSimThread* Thread = SteppingThread(SimThread);
    if (!Thread) {
        Remove();
        return true;
    }
    auto State = std::make_shared<TSimulationHandOver>();
    Thread->QueueRequest([State, Remove] {
        std::scoped_lock Lock(State->Mtx);
        if (State->Withdrawn) return false;
        Remove();
        State->Finished = true;
        State->Done.notify_all();
        return false;
    });
    std::unique_lock Lock(State->Mtx);
    if (State->Done.wait_for(Lock, std::chrono::milliseconds(ReleaseWaitMs), [&] { return State->Finished; })) return true;
    State->Withdrawn = true;
    ReportMessage(MK_Error, "Character Factory",
                  "Error regenerating character: " + BuiltCharacterName(CharDesc) + ": the simulation did not release it within " +
                      std::to_string(ReleaseWaitMs) + " ms (paused or stopped).");
    return false;
}

void TCharacterFactory::RemoveSkin(T3DNode& Root) {
    if (TMesh* Old = OldSkinOf(Root)) {
        if (Old->Sector && Old->Sector->Scene) Old->Delete();
        else Root.RemoveChild(Old);   // a free node: freed here
    }
    SkinMesh = nullptr;
}

namespace {

// The limb made afresh from its master's authored body, as MakeMotile makes it, with Scale.
void RebuildLimbFromMaster(TMotilePart& P, const TMotilePart& From, const TA3f& Centre, float Scale) {
    P.IDPoint = From.IDPoint;
    for (size_t I = 0; I < 4; ++I)
        for (size_t K = 0; K < 3; ++K) P.IDPoint[I][K] = Centre[K] + (P.IDPoint[I][K] - Centre[K]) * 1.25f;
    for (size_t I = 0; I < 4; ++I) P.PrtMass[I] = 0.5f * From.PrtMass[I] + 0.5f;
    P.IMass = P.RMass = From.IMass;
    P.Link.clear();
    for (const TRBLink& L : From.Link)
        if (!(L.Flags & LF_SetUp)) P.Link.push_back(L);
    P.LinkRBD.clear();
    P.RootRB = P.ParentRB = &P;
    P.HierarchyLock = false;
    P.cnstr_itrs = From.cnstr_itrs;
    P.BlncPt = From.BlncPt;
    P.BlncAn = From.BlncAn;
    P.ColSp = From.ColSp;
    P.Scale = Scale;
    P.PCState &= ~uint32_t(PS_Initialised);
}

}  // namespace

bool TCharacterFactory::RegenCharacter(T3DNode& Root) {
    if (CurRace < 0 || !CharDesc) return false;
    auto* Body = dynamic_cast<TMotileDynamics*>(Root.PhysObj.get());
    TSector* Sect = Root.Sector;
    TScene* Scene = Sect ? Sect->Scene : nullptr;
    if (!Body || !Sect || !SetRace(CharDesc->Profession & 0xFFFF)) return false;
    if (!TakeOutOfSimulation(Root)) return false;
    RearmSkinJob(Root);
    // The old skin goes once the tree is back in its sector (the scene frees what leaves it).
    TMesh* const Old = OldSkinOf(Root);
    SkinMesh = nullptr;
    Motile = Body;
    AssignExclude = Body->Shield && Body->Shield->CObj ? Body->Shield->CObj : nullptr;
    // Where the character stands and looks, kept across the rebuild.
    AssignParts(Root, &Part, AssignExclude);
    const float OldHgt = Body->CharHgt;
    const P3DNode OldHeadNode = Part[size_t(BodyPartHead - 1)];
    const TA3f OldHead = OldHeadNode ? OldHeadNode->WrlMat[3] : TA3f{};
    std::array<TA4x3f, BodyParts> Stored{};
    for (size_t K = 0; K < Part.size(); ++K)
        if (Part[K]) Stored[K] = OrthonormalRows(Part[K]->LclMat);
    // The skin is made on the base body's rest pose.
    for (size_t K = 0; K < Part.size(); ++K)
        if (Part[K] && RPart[K]) {
            if (auto* L = dynamic_cast<TMotilePart*>(Part[K]->PhysObj.get())) L->StpMat = Part[K]->LclMat;
            Part[K]->LclMat = RPart[K]->LclMat;
        }
    Root.Updatematrices();
    ConfigureMorphs(Root, true);
    const TBodyPartNodes Limbs = Part;
    try {
        SkinCharacter(Root, Root);
        RepaintSkin();
        if (Scene && SkinMesh) TransferMaterials(*SkinMesh, *Sect, *Scene);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Character Factory", WithCause("Error generating character: " + BuiltCharacterName(CharDesc), E));
    }
    // The limbs made anew from the race's masters for the new height.
    float Scale = 1;
    switch (CurRace) {
        case 3: case 4: Scale = 1.5f; break;
        case 16: case 17: Scale = 1.2f; break;
        default: break;
    }
    Scale *= float(1.0 - 0.05 * double(CharDesc->Height));
    for (size_t K = 0; K < Limbs.size(); ++K) {
        auto* L = Limbs[K] ? dynamic_cast<TMotilePart*>(Limbs[K]->PhysObj.get()) : nullptr;
        auto* From = RPart[K] ? dynamic_cast<const TMotilePart*>(RPart[K]->PhysObj.get()) : nullptr;
        if (L && From) RebuildLimbFromMaster(*L, *From, Limbs[K]->LCnt, Scale);
    }
    Body->CharSize = (CurRace == 3 || CurRace == 4 || CurRace == 17 ? 1.5f : CurRace == 16 ? 1.4f : 1.0f) *
                     float(1.0 - 0.05 * double(CharDesc->Height));
    Body->JointLength.clear();
    Body->ApartTree.clear();
    // Back to where it stood: each limb's own rotation (its place too below a node that keeps it).
    for (size_t K = 0; K < Limbs.size(); ++K)
        if (Limbs[K]) {
            if (Limbs[K]->Parent && (Limbs[K]->Parent->NodeFlag & 0x10)) Limbs[K]->LclMat = Stored[K];
            else for (size_t R = 0; R < 3; ++R) Limbs[K]->LclMat[R] = Stored[K][R];
        }
    const float NewHgt = float(108.2 - 11.1 * double(CharDesc->Height));
    Root.LclMat[3][1] += NewHgt - OldHgt;
    Root.Updatematrices();
    // A changed height moves the head: the hair's cloth, whose points live in the world, must
    // follow it or be dragged back by its pins, stretched.
    TA3f HeadShift{};
    if (std::fabs(NewHgt - OldHgt) > 0.3f && OldHeadNode && Limbs[size_t(BodyPartHead - 1)])
        SubVec3To(HeadShift, Limbs[size_t(BodyPartHead - 1)]->WrlMat[3], OldHead);
    Part = Limbs;
    Body->InitAnimSetup();
    Body->CharHgt = NewHgt;
    SetPartSounds();
    Body->SetCharacter(MotileRecordOf(*CharDesc));
    Body->RaceFlag = uint32_t(CurRace);
    // Back in its sector, the old skin is let go and the hair made to fit: gone under a covering
    // helmet or on a race without it, else grown when there is none. Both while the body is still
    // out of the simulation (the thread walks the tree as it joins).
    Root.SetSector(Sect);
    if (Old) Old->Delete();
    P3DNode Hair = nullptr, NewHair = nullptr;
    if (!(RaceFlags & RF_Hair) || (SltCov[size_t(BodyPartHead - 1)] & 2)) FindHair(Root, Hair, true);
    else if (!FindHair(Root, Hair, false)) NewHair = AddHair(*Sect, false);
    else if (std::fabs(HeadShift[1]) > 0.01f) ShiftClothHair(*Hair, {0, HeadShift[1], 0});
    if (NewHair) LightClothHair(*NewHair);
    Root.StoreValidateID(1);
    // The new skin and hair join the scene first: the thread setting the body up places the
    // nodes below it, the skin among them, while appending marks them.
    for (const P3DNode New : {P3DNode(SkinMesh), NewHair})
        if (Scene && New) {
            const P3DNode List[] = {New};
            Scene->AppendContent(List);
        }
    // Back into the simulation, the body joining as a new one: the last the main thread writes of it.
    if (TSimSector* SS = dynamic_cast<TSimSector*>(Sect->PhysObj.get())) {
        const P3DNode Top[] = {&Root};
        SS->QueueAppendNodes(Top);
    }
    return true;
}

bool TCharacterFactory::RegenCharacterE(T3DNode& Root) {
    if (!CharDesc || !SetRace(CharDesc->Profession & 0xFFFF)) return false;
    auto* Body = dynamic_cast<TMotileDynamics*>(Root.PhysObj.get());
    TSector* Sect = Root.Sector;
    TScene* Scene = Sect ? Sect->Scene : nullptr;
    if (!Body || !Sect) return false;
    Motile = Body;
    AssignExclude = Body->Shield && Body->Shield->CObj ? Body->Shield->CObj : nullptr;
    P3DNode NewHair = nullptr;
    {
        // The body stays in its simulation: its node matrices are changed for the skin's bind and
        // given back under the locks the simulation reads them under.
        TCriticalSection* Env = Scene ? Scene->SimEnvLock : nullptr;
        TCriticalSection* Nodes = Scene ? Scene->SimNodeLock : nullptr;
        std::unique_lock<TCriticalSection> EnvLock, NodeLock;
        if (Env) EnvLock = std::unique_lock(*Env);
        if (Nodes) NodeLock = std::unique_lock(*Nodes);
        RearmSkinJob(Root);
        RemoveSkin(Root);
        AssignParts(Root, &Part, AssignExclude);
        const TBodyPartNodes Limbs = Part;
        std::array<TA4x3f, BodyParts> Stored{};
        for (size_t K = 0; K < Limbs.size(); ++K)
            if (Limbs[K]) Stored[K] = Limbs[K]->LclMat;
        for (size_t K = 0; K < Limbs.size(); ++K)
            if (Limbs[K] && RPart[K]) Limbs[K]->LclMat = RPart[K]->LclMat;
        Root.Updatematrices();
        ConfigureMorphs(Root, true);
        try {
            SkinCharacter(Root, Root);
            RepaintSkin();
            if (Scene && SkinMesh) TransferMaterials(*SkinMesh, *Sect, *Scene);
        } catch (const std::exception& E) {
            ReportMessage(MK_Error, "Character Factory", WithCause("Error generating character: " + BuiltCharacterName(CharDesc), E));
        }
        for (size_t K = 0; K < Limbs.size(); ++K)
            if (Limbs[K]) Limbs[K]->LclMat = Stored[K];
        Root.Updatematrices();
        Part = Limbs;
        // The hair hangs below the head, a simulated part: changed under the same locks.
        P3DNode Hair = nullptr;
        if (!(RaceFlags & RF_Hair) || (SltCov[size_t(BodyPartHead - 1)] & 2)) FindHair(Root, Hair, true);
        else if (!FindHair(Root, Hair, false)) NewHair = AddHair(*Sect, false);
    }
    // The armour sounds are read by the step: set between steps.
    std::array<uint32_t, BodyParts> Kinds{};
    std::array<TMotilePart*, BodyParts> Limb{};
    for (size_t K = 0; K < Part.size(); ++K) {
        Kinds[K] = PartSnd[K].Kind;
        Limb[K] = Part[K] ? dynamic_cast<TMotilePart*>(Part[K]->PhysObj.get()) : nullptr;
    }
    OnSimulationThread(SimThread, [Kinds, Limb, Body, Shoulder = ShoulderCov] {
        for (size_t K = 0; K < Limb.size(); ++K)
            if (Limb[K]) Limb[K]->SndSet = int32_t(Kinds[K]);
        Body->Traits.ShoulderCov = Shoulder;
    });
    Root.StoreValidateID(1);
    if (Scene && SkinMesh) {
        const P3DNode Skin[] = {SkinMesh};
        Scene->AppendContent(Skin);
    }
    if (Scene && NewHair) {
        LightClothHair(*NewHair);
        const P3DNode Hair[] = {NewHair};
        Scene->AppendContent(Hair);
    }
    return true;
}
