// Spawning characters and their held items (see the header).
#include "game/data/factory/QV_CharacterSpawn.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "characters/ai/QV_MotileAI.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_MotileStepSounds.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/data/LM_DataManager.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "core/maths/LM_Matrices.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/factory/QV_EquipEffects.h"
#include "game/data/factory/QV_ItemAbilities.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"

TCharacterFactory* SpawnFactory = nullptr;

namespace {

// The node chosen by the pose walk.
constexpr uint32_t NF_PoseChosen = 0x1000000;
// The wake a restored body gets (steps).
constexpr int32_t RestoredWakeSteps = 256;

TCharacterFactory& Factory() { return SpawnFactory ? *SpawnFactory : InitCharacterFactory(); }

TMotileDynamics* BodyOf(T3DNode& Root) { return dynamic_cast<TMotileDynamics*>(Root.PhysObj.get()); }

// The start of every spawn: the body built from Record for Sector, marked and named, its
// sequence set chosen and its hand items loaded (kept in the root's care until gripped).
OwnedNode BuildArmed(TSector& Sector, TQVCharacter& Record, std::vector<OwnedNode>& Items) {
    TCharacterFactory& F = Factory();
    F.CharDesc = &Record;
    OwnedNode Root = F.GenCharacter(Sector);
    F.CharDesc = nullptr;
    if (!Root) return nullptr;
    TMotileDynamics* B = BodyOf(*Root);
    if (!B) return nullptr;
    Root->NodeFlag |= NF_Character;
    Root->Name = Record.Name;
    SelectAnimSet2(*B);
    LoadHandItems(*B, Record, Sector, Items);
    return Root;
}

TSimulation* SimulationOf(TSector& Sector) {
    TScene* Scene = Sector.Scene;
    if (!Scene) return nullptr;
    if (!Scene->Simulation) AddEmptySceneSimulation(*Scene);
    return SceneSimulation(*Scene);
}

// Once the body is placed: the items gripped, the equipment applied and the sequence set chosen
// for what the hands hold. The body itself is set up by its simulation as it joins (the caller
// appends it): a body set up here would belong to a simulation that may be stepping, and no item
// could be put into its hands from this thread any more.
void JoinArmed(TMotileDynamics& B, TSector& Sector, TQVCharacter& Record, std::vector<OwnedNode>& Items) {
    GripHandItems(B, Sector, Items);
    ApplyCharacterEquipment(B, Record);
    if (B.HandEqp[0] || B.HandEqp[1]) SelectAnimSet2(B);
}

// The rotation about y by Yaw with translation At.
TA4x3f YawPlace(float Yaw, const TA3f& At) {
    TA4x3f M = IdentityMat4x3;
    const float S = std::sin(Yaw), C = std::cos(Yaw);
    M[0] = {C, 0, -S};
    M[2] = {S, 0, C};
    M[3] = At;
    return M;
}

TA3f Normalised(const TA3f& V) {
    const float L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    return L > 0 ? TA3f{V[0] / L, V[1] / L, V[2] / L} : TA3f{0, 0, 0};
}

float Dot(const TA3f& A, const TA3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }

// P in the frame of M (M's inverse applied).
TA3f IntoFrame(const TA4x3f& M, const TA3f& P) {
    const TA3f D{P[0] - M[3][0], P[1] - M[3][1], P[2] - M[3][2]};
    return {Dot(D, M[0]), Dot(D, M[1]), Dot(D, M[2])};
}

// The body nodes below Node (those carrying a body part).
bool IsLimb(const T3DNode& N) { return dynamic_cast<const TMotilePart*>(N.PhysObj.get()) != nullptr; }

void ClearChosen(T3DNode& N) {
    N.NodeFlag &= ~NF_PoseChosen;
    for (const auto& C : N.ChildList()) ClearChosen(*C);
}

// One step of the pose walk from Node: children take the stored matrices in turn.
void PoseChildren(T3DNode& Node, const std::vector<TA4x3f>& Mats, size_t& N) {
    while (N < Mats.size()) {
        const TA3f V = Normalised(IntoFrame(Node.WrlMat, Mats[N][3]));
        P3DNode Best = nullptr;
        float BestDot = 0;
        for (const auto& C : Node.ChildList()) {
            if (!IsLimb(*C) || (C->NodeFlag & NF_PoseChosen)) continue;
            const float D = Dot(Normalised(C->LclMat[3]), V);
            if (D > BestDot) {
                BestDot = D;
                Best = C.get();
            }
        }
        if (!Best) return;
        Best->WrlMat = Mats[N];
        Best->NodeFlag |= NF_PoseChosen;
        ++N;
        const bool HasLimbs = std::any_of(Best->ChildList().begin(), Best->ChildList().end(), [](const auto& C) { return IsLimb(*C); });
        if (HasLimbs) PoseChildren(*Best, Mats, N);
    }
}

// Local matrices from the world matrices the walk gave (the chosen nodes), and the world matrices
// of everything else brought along.
void LocalsFromWorld(T3DNode& Node) {
    for (const auto& C : Node.ChildList()) {
        if (C->NodeFlag & NF_PoseChosen) MulMat4x3Inv(C->LclMat, Node.WrlMat, C->WrlMat);
        else MulMat4x3(C->WrlMat, C->LclMat, Node.WrlMat);
        LocalsFromWorld(*C);
    }
}

// A read item's rigid body as a body part: its shape, mass, spheres and sounds taken over.
std::unique_ptr<TMotilePart> MotilePartFrom(const TTetraRBD& From) {
    auto P = std::make_unique<TMotilePart>();
    P->PCFlags = (From.PCFlags & ~PCF_MotileKindMask) | (P->PCFlags & PCF_MotileKindMask);
    P->Volume = From.Volume;
    P->IMass = P->RMass = From.IMass;
    P->IDPoint = From.IDPoint;
    P->PrtMass = From.PrtMass;
    P->Friction = From.Friction;
    P->ColSp = From.ColSp;
    P->SpCoef = From.SpCoef;
    P->SpExt = From.SpExt;
    P->OLCnt = From.OLCnt;
    P->OExt = From.OExt;
    P->OBExt = From.OBExt;
    P->ColSound = From.ColSound;
    P->ColGain = From.ColGain;
    P->ColPitch = From.ColPitch;
    return P;
}

void FlagDescendants(T3DNode& N, uint32_t UID) {
    for (const auto& C : N.ChildList()) {
        C->FunctionID = UID;
        C->NodeFlag |= NF_ItemModelChild;
        FlagDescendants(*C, UID);
    }
}

// The hand item's body part (the item's node's), or null.
TMotilePart* ItemPart(const OwnedNode& N) { return N ? dynamic_cast<TMotilePart*>(N->PhysObj.get()) : nullptr; }

// The bodies whose hand items wait for the body to join (the simulation thread grips them as soon
// as the body and its items are set up). Read by both threads.
struct TPendingGrips {
    std::mutex Lock;
    std::unordered_map<const TMotileDynamics*, bool> Bodies;
};
TPendingGrips& PendingGrips() {
    static TPendingGrips P;
    return P;
}

bool GripPending(const TMotileDynamics& B) {
    std::scoped_lock Lock(PendingGrips().Lock);
    return PendingGrips().Bodies.count(&B) != 0;
}

bool SetUp(const TTetraRBD* P) { return !P || (P->PCState & PS_Initialised); }

// On the simulation thread, once per pass until done: the body and its items joined, the items are
// taken into the hands (the equipment's rule: a body its simulation steps is equipped by the thread
// stepping it), and the sequence set chosen for what the hands hold.
bool GripOnJoin(void* Data) {
    auto* B = static_cast<TMotileDynamics*>(Data);
    if (!B->ParentSim || !SetUp(B) || !SetUp(B->HandEqp[0]) || !SetUp(B->HandEqp[1])) return true;
    TSimulation* Was = SimThreadState().CurSimulation;
    SimThreadState().CurSimulation = B->ParentSim;   // the pass is this thread's: the body is parked for it
    if (PMotilePart W = B->HandEqp[0]) AcquireWeapon2(*B, *W, 0);
    PMotilePart Second = B->HandEqp[1];
    if (Second && Second != B->HandEqp[0]) {
        if (B->Shield == Second) AcquireShield(*B, *Second, 1);
        else if (B->Torch == Second) AcquireTorch(*B, *Second, 1);
        else AcquireWeapon2(*B, *Second, 1);
    }
    if (B->HandEqp[0] || B->HandEqp[1]) SelectAnimSet2(*B);
    else ConfigureUnarmed(*B);
    SimThreadState().CurSimulation = Was;
    std::scoped_lock Lock(PendingGrips().Lock);
    PendingGrips().Bodies.erase(B);
    return false;
}

// Hands an item kept for gripping to the sector (so the hand can take it from there), at the place
// of the hand that takes it (Hand, the body placed), and sets it up for the simulation there: the
// links the grip makes pull it only as far as the hand holds it.
TMotilePart* Release(TMotilePart* Part, PMotilePart Hand, TSector& Sector, std::vector<OwnedNode>& Keep, TSimulation* Sim) {
    if (!Part) return nullptr;
    for (OwnedNode& N : Keep)
        if (N && N->PhysObj.get() == Part) {
            if (Hand && Hand->CObj) N->LclMat = Hand->CObj->WrlMat;
            P3DNode Node = Sector.AddChildUnderSimLock(std::move(N));
            Node->Updatematrices();
            if (Sim) InitNodeRigidBodies(*Node, *Sim);
            break;
        }
    return Part;
}

// What a spawned body gets again once its simulation has set it up: the set-up gives every body
// its race's stamina, balance and traits, over what the spawn gave it from the record.
struct TAfterJoin {
    bool Stamina = false;
    float Cur = 0, Max = 0;
};
std::unordered_map<const TMotileDynamics*, TAfterJoin>& AfterJoin() {
    static std::unordered_map<const TMotileDynamics*, TAfterJoin> M;
    return M;
}

// The main thread's queue runs it every frame until the body has joined (the body's going takes
// it out of the queue).
bool FinishJoinedSpawn(void* Data) {
    auto* B = static_cast<TMotileDynamics*>(Data);
    std::unique_lock<TCriticalSection> Hold;
    if (GripPending(*B) || !TryNodeLock(Hold) || !(B->PCState & PS_Initialised)) return true;
    const auto It = AfterJoin().find(B);
    const TAfterJoin A = It != AfterJoin().end() ? It->second : TAfterJoin{};
    if (It != AfterJoin().end()) AfterJoin().erase(It);
    ApplyCharacterEquipment(*B);
    if (A.Stamina) {
        B->MaxStamina = A.Max;
        B->Stamina = B->PStamina = B->VStamina = std::min(A.Cur, A.Max);
    }
    SetEncumbrance(*B);
    UpdateColSounds(*B);
    return false;
}

// The spawn's last step: the held items join the simulation as bodies of their own (held to the
// hands by the links of their grip). Not earlier: the spawn changes them until here, and from here
// on the simulation thread steps them.
void AppendHeldItems(TMotileDynamics& B) {
    std::vector<P3DNode> Items;
    for (PMotilePart P : B.HandEqp)
        if (P && P->CObj && std::find(Items.begin(), Items.end(), P->CObj) == Items.end()) Items.push_back(P->CObj);
    TScene* Scene = B.CObj && B.CObj->Sector ? B.CObj->Sector->Scene : nullptr;
    if (Scene && !Items.empty()) Scene->AppendContent(Items);
}

void FinishOnJoin(TMotileDynamics& B, const TCharacterParams* Params) {
    TAfterJoin A;
    if (Params) A = {true, Params->CurStam, Params->MaxStam};
    AfterJoin()[&B] = A;
    QueuePersistentAction(DeferredCalls, FinishJoinedSpawn, &B);
    AppendHeldItems(B);
}

}  // namespace

void ForgetSpawn(const TMotileDynamics& Body) {
    RemovePersistentActions(SimTimerQueue(), &Body);
    {
        std::scoped_lock Lock(PendingGrips().Lock);
        PendingGrips().Bodies.erase(&Body);
    }
    AfterJoin().erase(&Body);
    RemovePersistentActions(DeferredCalls, &Body);
    ForgetSpawnedRecord(Body);
}

// -- Spawning ---------------------------------------------------------------------------------------

OwnedNode SpawnCharacter(TSector& Sector, TQVCharacter& Record, const TA4x3f& Transform) {
    std::vector<OwnedNode> Items;
    OwnedNode Root = BuildArmed(Sector, Record, Items);
    if (!Root) return nullptr;
    TMotileDynamics& B = *BodyOf(*Root);
    B.PoseBlendKey = -1;
    B.CSeq = B.ChangeSeq = SeqIdle;
    B.LeanMat = IdentityMat4x3;
    B.LookDir = Transform[2];
    ApplyNodeTransforms(B, 0);
    TA4x3f Place = Transform;
    Place[3][1] = Transform[3][1] + B.CharHgt - SpawnDrop;
    Root->LclMat = Place;
    Root->Updatematrices();
    JoinArmed(B, Sector, Record, Items);
    B.IdlePose = SeqIdle;
    PlayBodySequence(B, int32_t(B.IdlePose), 20, true);
    SetEncumbrance(B);
    UpdateColSounds(B);
    FinishOnJoin(B, nullptr);
    return Root;
}

OwnedNode SpawnSavedCharacter(TSector& Sector, TQVCharacter& Record, const TCharacterParams& Params) {
    if (Params.Status == StatusLimp) return SpawnLimpCharacter(Sector, Record, Params.FullMat);
    std::vector<OwnedNode> Items;
    OwnedNode Root = BuildArmed(Sector, Record, Items);
    if (!Root) return nullptr;
    TMotileDynamics& B = *BodyOf(*Root);
    const bool Golem = (Record.Profession & PRF_Golem) != 0;
    B.PoseBlendKey = -1;
    B.CSeq = B.ChangeSeq = Params.HasAnim ? int32_t(Params.CSeq) : Golem ? SeqGolemIdle : SeqIdle;
    ApplyNodeTransforms(B, 0);
    B.Motor.Direction = Params.Dir;
    if (!Params.FullMat.empty()) {
        PoseBodyFromMatrices(B, Params.FullMat);
    } else {
        Root->LclMat = YawPlace(Params.Dir, {Params.Pos[0], Params.Pos[1] + B.CharHgt, Params.Pos[2]});
        Root->Updatematrices();
    }
    B.Motor.WoundHeal = Params.WndHeal;
    JoinArmed(B, Sector, Record, Items);
    B.LeanMat = IdentityMat4x3;
    if (Params.HasAnim) {
        PlayBodySequence(B, int32_t(Params.CSeq), 0, true);
        B.Anim.AnimProg = Params.AniProg;
    } else {
        B.IdlePose = Golem ? SeqGolemIdle : SeqIdle;
        PlayBodySequence(B, int32_t(B.IdlePose), 20, true);
    }
    if (Params.HasStation)
        if (auto* AI = dynamic_cast<TMotileAI*>(B.Behaviour.get())) {
            AI->StationPos = Params.StationPos;
            AI->StationDir = Params.StationDir;
        }
    B.RestCount = RestoredWakeSteps;
    SetEncumbrance(B);
    UpdateColSounds(B);
    B.MaxStamina = Params.MaxStam;
    B.Stamina = B.PStamina = B.VStamina = std::min(Params.CurStam, Params.MaxStam);
    FinishOnJoin(B, &Params);
    return Root;
}

OwnedNode SpawnLimpCharacter(TSector& Sector, TQVCharacter& Record, const std::vector<TA4x3f>& Mats) {
    std::vector<OwnedNode> Items;
    OwnedNode Root = BuildArmed(Sector, Record, Items);
    if (!Root) return nullptr;
    TMotileDynamics& B = *BodyOf(*Root);
    B.PoseBlendKey = -1;
    B.CSeq = B.ChangeSeq = SeqLimp;
    B.MStatus = MS_Dead;
    B.AnimActive = false;
    B.Traits.VoiceGain = 0;
    PoseBodyFromMatrices(B, Mats);
    JoinArmed(B, Sector, Record, Items);
    // The set-up placed the parts from their nodes through the local matrices, which rounds: the
    // stored matrices are given again, to the nodes and the parts alike, so each limb lies exactly
    // where it was kept.
    PoseBodyFromMatrices(B, Mats);
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        for (PMotilePart P : B.Part)
            if (P && P->CObj) P->SetTransform(P->CObj->WrlMat);
    }
    B.LeanMat = IdentityMat4x3;
    SetEncumbrance(B);
    UpdateColSounds(B);
    FinishOnJoin(B, nullptr);
    return Root;
}

// -- Limp bodies standing again ------------------------------------------------------------------------

void RestoreLimbControl(TMotileDynamics& B) {
    B.Traits.VoiceGain = B.Scale;
    for (PMotilePart P : B.Part) {
        if (!P || P->ControllerID < 0) continue;
        P->PCFlags |= PCF_BodySolved;
        P->IMass = P->OrgMass;
        P->PCState &= ~uint32_t(PS_Asleep);
    }
    for (PMotilePart F : B.Foot)
        if (PMotilePart Toe = F ? ToeOf(*F) : nullptr) Toe->EnvColBits = 4;
    B.AnimActive = true;
}

void ReviveCharacterBody(TMotileDynamics& B, bool HandsEmpty) {
    RestoreLimbControl(B);
    // What fell from its hands as it died, when it still lies in the body's simulation.
    RegripDroppedWeapons(B);
    if (B.WieldType != WieldGiantClaws && HandsEmpty && B.Weapons == 0) ConfigureUnarmed(B);
    B.Motor.Opponent = nullptr;
    B.Stamina = B.MaxStamina * 0.5f;
    B.UpBalance = 0.08f;
    B.MStatus = MS_Limp;
    for (PMotilePart P : B.Part)
        if (P) P->Wake(256);
    AcquireStepSources(B);
    GetProneTransform(B);
    SetEncumbrance(B);
    B.Balance = 0;
}

int32_t PoseBodyFromMatrices(TMotileDynamics& Body, const std::vector<TA4x3f>& Mats) {
    T3DNode* Root = Body.CObj;
    if (!Root || Mats.empty()) return 0;
    ClearChosen(*Root);
    Root->WrlMat = Mats[0];
    size_t N = 1;
    PoseChildren(*Root, Mats, N);
    Root->LclMat = Root->WrlMat;
    LocalsFromWorld(*Root);
    ClearChosen(*Root);
    return int32_t(N);
}

// -- Items --------------------------------------------------------------------------------------------

OwnedNode LoadItemModel(uint32_t UID, TSector& Sector) {
    TCItem Item{};
    TDataLibrary* Models = ObjectModels();
    if (!Models || !Sector.Scene || !GetObjRecord(UID, PB_ItemRec, Item)) return nullptr;
    std::string Entry = CStrToPChar(Item.ModelName);
    for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
    TMemoryBlock Block(MB_Heap);
    if (Entry.empty() || !Models->GetEntryData_N(StrToCStr(Entry), Block)) return nullptr;
    TLMCReader Reader;
    Reader.FileName = Models->Source + ": " + Entry;
    TScene& Scene = *Sector.Scene;
    if (const TCharacterFactory* F = CharacterFactory(); F && F->SceneMaterial)
        Reader.GetMaterial = [F, &Scene](const CStr& Name) { return F->SceneMaterial(Scene, Name); };
    Reader.AssignMemBlock(TMemoryBlock::View(Block.Memory(), Block.Size()));
    std::vector<OwnedNode> Nodes;
    if (!Reader.ReadIntoScene(Scene, Nodes) || Nodes.empty() || !Nodes[0]) return nullptr;
    OwnedNode Top = std::move(Nodes[0]);
    auto* Read = dynamic_cast<TTetraRBD*>(Top->PhysObj.get());
    if (!Read) return nullptr;   // an item is held by its body: a model without one cannot be
    GiveItemModelMaterials(*Top, UID, Scene);
    Top->Name = StrToCStr(Entry);
    Top->FunctionID = UID;
    Top->NodeFlag |= NF_DBObject;
    FlagDescendants(*Top, UID);
    Top->SetSector(&Sector);
    std::unique_ptr<TMotilePart> Part = MotilePartFrom(*Read);
    Top->PhysObj.reset();
    auto* P = static_cast<TMotilePart*>(TTetraRBD::Attach(Top.get(), std::move(Part)));
    Top->Updatematrices();
    std::vector<uint8_t> Block2;
    if (GetObjProp(UID, PB_WeaponRec, Block2)) InitWeaponVals(*P, Block2);
    else if (GetObjProp(UID, PB_ShieldRec, Block2)) InitShieldVals(*P, Block2);
    return Top;
}

bool GiveItemModelMaterials(T3DNode& Top, uint32_t UID, TScene& Scene) {
    TCApparel A{};
    if (!GetObjRecord(UID, PB_ApparelRec, A)) return false;
    TCharacterFactory* F = SpawnFactory ? SpawnFactory : CharacterFactory();
    return F && F->GenerateModelMaterials(Scene, Top, UID, A.ProcMats);
}

P3DNode LoadItemModelInto(uint32_t UID, TSector& Sector) {
    OwnedNode N = LoadItemModel(UID, Sector);
    if (!N) return nullptr;
    P3DNode Node = Sector.AddChildUnderSimLock(std::move(N));
    Node->Updatematrices();
    const P3DNode List[] = {Node};
    Sector.Scene->AppendContent(List);
    return Node;
}

void LoadHandItems(TMotileDynamics& Body, const TQVCharacter& Record, TSector& Sector, std::vector<OwnedNode>& Keep) {
    for (int32_t Hand = 0; Hand < 2; ++Hand) {
        const uint32_t UID = Record.HandEq[size_t(Hand)].iUID;
        if (UID == 0) continue;
        const bool Light = ObjHasProp(UID, PB_HeldLight);
        const bool Weapon = ObjHasProp(UID, PB_WeaponRec);
        const bool Shield = ObjHasProp(UID, PB_ShieldRec);
        if (!(Hand == 1 && Light) && !Weapon && !Shield) continue;
        if (Hand == 1 && Body.HandEqp[0] && Body.HandEqp[0]->CObj && Body.HandEqp[0]->CObj->FunctionID == UID && Weapon && !Light) {
            // One two-handed item in both slots: the same part holds both hands.
            Body.HandEqp[1] = Body.HandEqp[0];
            continue;
        }
        OwnedNode N = LoadItemModel(UID, Sector);
        TMotilePart* P = ItemPart(N);
        if (!P) continue;
        if (Hand == 1 && Light) {
            SetMeshesDynamic(*N);
            Body.HandEqp[1] = P;
            Body.Torch = P;
        } else if (Weapon) {
            if (Light) SetMeshesDynamic(*N);
            Body.HandEqp[size_t(Hand)] = P;
            AddWeapon(Body, *P, Hand);
        } else {
            // A shield is worn on the left forearm, whichever slot names it.
            Body.HandEqp[1] = P;
            Body.Shield = P;
        }
        Keep.push_back(std::move(N));
    }
    RegisterHandItemAbilities(Body);
}

void GripHandItems(TMotileDynamics& Body, TSector& Sector, std::vector<OwnedNode>& Keep) {
    TSimulation* Sim = SimulationOf(Sector);
    if (Body.CObj) Body.CObj->Updatematrices();
    Release(Body.HandEqp[0], Body.Hand[0], Sector, Keep, Sim);
    TMotilePart* Second = Body.HandEqp[1];
    if (Second && Second != Body.HandEqp[0]) {
        Release(Second, Body.Hand[1], Sector, Keep, Sim);
        if (Body.Torch == Second && Second->CObj) SetMeshesDynamic(*Second->CObj);
    }
    {
        std::scoped_lock Lock(PendingGrips().Lock);
        PendingGrips().Bodies[&Body] = true;
    }
    QueuePersistentAction(SimTimerQueue(), GripOnJoin, &Body);
}

// -- Shadows of held items ------------------------------------------------------------------------------

namespace {

void MarkMeshes(T3DNode& Node, bool On) {
    for (const auto& C : Node.ChildList()) {
        auto* M = dynamic_cast<TMesh*>(C.get());
        if (!M) continue;
        if (On) M->ObjFlag |= OF_DynamicMesh;
        else M->ObjFlag &= ~OF_DynamicMesh;
        for (const SharedSubObject& S : M->SubObj)
            if (S) S->CastShadow = On;
    }
}

}  // namespace

void SetMeshesDynamic(T3DNode& Node) { MarkMeshes(Node, true); }
void ClearMeshesDynamic(T3DNode& Node) { MarkMeshes(Node, false); }

void SetCharMeshesDynamic(TMotileDynamics& Body) {
    if (Body.Shield && Body.Shield->CObj) SetMeshesDynamic(*Body.Shield->CObj);
    if (Body.Weapon && Body.Weapon->CObj && ObjHasProp(Body.Weapon->CObj->FunctionID, PB_HeldLight)) SetMeshesDynamic(*Body.Weapon->CObj);
}

// -- Simulation -----------------------------------------------------------------------------------------

void AddEmptySceneSimulation(TScene& Scene) {
    if (Scene.Simulation) return;
    // The simulation takes the scene's content as it binds the scene: none of it is to be taken here.
    Scene.NodeFlag |= NF_Dynamic;
    std::vector<OwnedNode> Held;
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        for (int32_t I = Scene.LastChildIndex(); I >= 0; --I)
            if (P3DNode C = Scene.GetChild(I)) Held.push_back(Scene.RemoveChild(C));
    }
    AddSceneSimulation(Scene);
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (auto It = Held.rbegin(); It != Held.rend(); ++It) Scene.AddChild(std::move(*It));
}
