// lmcview's character bodies (see the header).
#include "tools/LMT_ViewerBodies.h"

#include <cmath>
#include <string>
#include <string_view>

#include "characters/ai/QV_MotileAI.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/combat/QV_MotileImpact.h"
#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics_Tools.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/world/LM_Scenes.h"
#include "world/rooms/LME_AsciiLevels.h"

std::vector<TMotileDynamics*> ContentBodies(const std::vector<OwnedNode>& Nodes) {
    std::vector<TMotileDynamics*> Bodies;
    for (const OwnedNode& N : Nodes)
        if (auto* B = N ? dynamic_cast<TMotileDynamics*>(N->PhysObj.get()) : nullptr) Bodies.push_back(B);
    return Bodies;
}

bool StandBody(TMotileDynamics& B) {
    if (!B.InitAnimSet()) return false;
    B.InitAnimSetup();
    B.MStatus = MS_Standing;
    B.AnimActive = true;
    B.CSeq = B.ChangeSeq = B.IdlePose = SEQ_Idle;
    return true;
}

void PushBody(TMotileDynamics& B, const TA3f& Dir, float Strength) {
    // Faster by Strength a step: the previous points move back along the push.
    for (PMotilePart P : B.Part) {
        if (!P) continue;
        for (size_t I = 0; I < 4; ++I) MAddVec3(P->PrPoint[I], Dir, -Strength);
        P->Wake(256);
    }
    // The body loses stability as to a blow: below its base it plays the stagger, and its feet
    // step after the balance centre the push carried off.
    Destabilise(B, 0, 0.3f);
}

void DropBody(TMotileDynamics& B, float Height) {
    // Every point of every part moves up alike: the body keeps its shape and its velocity.
    for (PMotilePart P : B.Part) {
        if (!P) continue;
        for (size_t I = 0; I < 4; ++I) {
            P->CrPoint[I][1] += Height;
            P->PrPoint[I][1] += Height;
        }
        P->Wake(256);
    }
}

void PlaceBody(TMotileDynamics& B, const TA3f& Where, float Heading) {
    T3DNode* Root = B.CObj;
    if (!Root) return;
    const float C = std::cos(Heading), S = std::sin(Heading);
    const TA4x3f Yaw{TA3f{C, 0, -S}, TA3f{0, 1, 0}, TA3f{S, 0, C}, TA3f{0, 0, 0}};
    TA4x3f Turned;
    MulMat4x3(Turned, Root->LclMat, Yaw);
    Root->LclMat = Turned;
    AddVec3(Root->LclMat[3], Where);
    Root->Updatematrices();
    // The parts' rigid bodies start where their nodes now stand.
    std::vector<T3DNode*> Todo{Root};
    while (!Todo.empty()) {
        T3DNode* N = Todo.back();
        Todo.pop_back();
        if (auto* P = dynamic_cast<TTetraRBD*>(N->PhysObj.get())) P->SetTransform(N->WrlMat);
        for (const auto& Child : N->ChildList())
            if (Child) Todo.push_back(Child.get());
    }
}

namespace {

// The AI scenario of two rooms side by side and a third below the second: the fighters start in
// the first cell of the long room and in the room beside it.
constexpr std::string_view FightRooms[] = {"AAB", "..C"};
constexpr TA2i StartA{0, 0}, StartB{2, 0};
constexpr uint32_t FactionA = 2, FactionB = 4;   // hostile to each other
constexpr float FighterSkill = 0.6f;              // reads the other's swing and dashes now and then

// The sample data's short sword: its object (the weapon values), its shape (grip at the origin,
// +y to the tip) and the collision spheres along its length.
constexpr uint32_t SwordUID = 23;
constexpr TA3f SwordHalf{2.25f, 50, 0.4f}, SwordCentre{0, 38, 0};

T3DNode& AddSword(TScene& Scene, const TA3f& Where) {
    auto N = std::make_unique<T3DNode>();
    N->Name = StrToCStr("wpn_sword01");
    // A node made from the object database: the item lookup reads its blocks by its UID.
    N->NodeFlag |= NF_DBObject;
    N->FunctionID = SwordUID;
    N->LCnt = SwordCentre;
    N->CBExt = SwordHalf;
    N->LclMat[3] = Where;
    N->Updatematrices();
    auto P = std::make_unique<TMotilePart>();
    P->IDPoint = MotilePartTetra(SwordHalf, SwordCentre, false);
    P->IMass = P->RMass = 2;
    P->Friction = 0.6f;
    auto* Part = static_cast<TMotilePart*>(TTetraRBD::Attach(N.get(), std::move(P)));
    std::vector<TSphere> Spheres;
    for (float Y = SwordCentre[1] - SwordHalf[1]; Y <= SwordCentre[1] + SwordHalf[1]; Y += 6)
        Spheres.push_back({{SwordCentre[0], Y, SwordCentre[2]}, 2});
    Part->SetColSpheres(Spheres);
    T3DNode& Added = *Scene.AddChild(std::move(N));
    std::vector<P3DNode> List{&Added};
    Scene.AppendContent(List);
    return Added;
}

}  // namespace

TViewerFight::TViewerFight() = default;

TViewerFight::~TViewerFight() {
    if (Scene) {
        Scene->GridManager = nullptr;
        Scene->PathFinder = nullptr;
    }
    if (Joined) FinaliseSceneAI();
    RemoveItemBlockLookup();
    // The object database was read for the fight alone.
    BaseObjectDB().Clear();
    BaseObjectDB().StringLib = nullptr;
}

bool TViewerFight::Prepare(TScene& S, TDataLibrary& Resources, TMotileDynamics& A, TMotileDynamics& B) {
    // The weapons' values come from the sample data's object database, as in the game.
    InitObjectDB(Resources);
    std::vector<uint8_t> Weapon;
    if (!GetObjProp(SwordUID, PB_WeaponRec, Weapon)) {
        ReportMessage(MK_Error, "lmcview", Resources.Source + ": the object database has no weapon " + std::to_string(SwordUID) + ".");
        return false;
    }
    InstallItemBlockLookup();
    Scene = &S;
    Level = TAsciiLevel::FromRooms(FightRooms);
    S.GridExt = Level->Sector->GridExt;
    S.WGrid = Level->Sector->WGrid;
    S.GridManager = Level->Sector->GridManager;
    S.PathFinder = &Level->PathFinder;
    Level->Manager.Sector = &S;
    for (int32_t R = 0; R < Level->Manager.Rooms(); ++R) Level->Manager.SetRoomVisible(R, true);
    InitialiseSceneAI(S);
    Joined = true;
    const struct {
        TMotileDynamics* Body;
        TA2i Cell;
        float Heading;
        uint32_t Faction;
    } Fighter[] = {{&A, StartA, 3.14159265f / 2, FactionA}, {&B, StartB, -3.14159265f / 2, FactionB}};
    for (const auto& F : Fighter) {
        PlaceBody(*F.Body, Level->Point(F.Cell), F.Heading);
        F.Body->Faction = F.Faction;
        auto Brain = std::make_unique<TMotileAI>(F.Body);
        Brain->CurSect = &S;
        Brain->Skill = FighterSkill;
        F.Body->Behaviour = std::move(Brain);
        Fighters.push_back(F.Body);
    }
    return true;
}

void TViewerFight::Arm(TScene& S) {
    std::vector<TMotilePart*> Swords;
    for (size_t I = 0; I < Fighters.size(); ++I) {
        T3DNode& N = AddSword(S, {-1800 + 60 * float(I), 100, -1800});
        Swords.push_back(static_cast<TMotilePart*>(N.PhysObj.get()));
    }
    TSimThread* Thread = SimulationThread();
    if (!Thread) return;
    // On the thread that steps the bodies, once the simulation has set the swords up (their first
    // pass); the request stays queued until then.
    Thread->QueueRequest([Fighters = Fighters, Swords] {
        for (TMotilePart* W : Swords)
            if (!(W->PCState & PS_Initialised)) return true;
        for (size_t I = 0; I < Fighters.size(); ++I) {
            TMotileDynamics& B = *Fighters[I];
            if (AddWeapon(B, *Swords[I], 0) && AcquireWeapon2(B, *Swords[I], 0)) SelectAnimSet2(B);
        }
        return false;
    });
}

TA3f TViewerFight::Centre() const {
    const TA3f P = Level->Point(StartA), Q = Level->Point(StartB);
    return {(P[0] + Q[0]) / 2, 0, (P[2] + Q[2]) / 2};
}

float TViewerFight::Reach() const {
    const TA3f P = Level->Point(StartA), Q = Level->Point(StartB);
    return 0.5f * std::sqrt(DistSqVec3(P, Q));
}
