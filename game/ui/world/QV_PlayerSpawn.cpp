// The player's body and the player's items across levels (see the header).
#include "game/ui/world/QV_PlayerSpawn.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "characters/body/QV_AnimSets.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/input/QV_PlayerControlLink.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "core/data/LM_DataManager.h"
#include "core/maths/LM_Matrices.h"
#include "core/program/LM_Main.h"
#include "core/threads/LM_CriticalSection.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_EquipEffects.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "scene/world/LM_Scenes.h"

namespace {

// A new game's body stands a little lower than its character height and settles onto its feet.
constexpr float SpawnRootDrop = 7;
constexpr uint32_t NK_ItemGroup = 17;   // a node of kind 17 groups items: its children are tested

void ReportSpawn(const std::string& Text) { ReportMessage(MK_Error, "Game scene", Text); }

// Turns about y by Yaw (from +z toward +x), in the row-vector convention of MulMat4x3.
TA4x3f YawMatrix(float Yaw) {
    TA4x3f M = IdentityMat4x3;
    const float S = std::sin(Yaw), C = std::cos(Yaw);
    M[0] = {C, 0, -S};
    M[2] = {S, 0, C};
    return M;
}

// The player's brain as the game gives it: the body's set-up, as the body joins its simulation,
// gives every body its race's stamina; the player's own (a saved or carried one) is given when the
// brain starts, which is the set-up's last step, on the thread that runs it.
class TGamePlayerBehaviour : public TPlayerBehaviour {
public:
    TGamePlayerBehaviour(PMotileDynamics Owner, float Cur, float Max, bool EmptyHands)
        : TPlayerBehaviour(Owner), Cur(Cur), Max(Max), EmptyHands(EmptyHands) {}
    void Initialise() override {
        TPlayerBehaviour::Initialise();
        Owner->MaxStamina = Max;
        Owner->Stamina = Owner->PStamina = Owner->VStamina = std::min(Cur, Max);
        // Hands that hold nothing fight with the fists.
        if (EmptyHands && Owner->Weapons == 0) ConfigureUnarmed(*Owner);
    }

private:
    float Cur, Max;
    bool EmptyHands;   // the record's first hand set is empty
};

// Record built into the game scene at Params' x and z, facing Params.Dir, its root Lift above its
// character height over Params' y; the body the player's, with Params' stamina, attached to the
// scene and appended.
TMotileDynamics* BuildPlayer(TQVCharacter& Record, const TCharacterParams& Params, float Lift) {
    CreateGameScene();
    TScene& Scene = *GameScene();
    ForgetPlayer();
    TCharacterFactory& F = InitCharacterFactory();
    F.CharDesc = &Record;
    OwnedNode Root = F.GenCharacter(Scene);
    F.CharDesc = nullptr;
    if (!Root) return nullptr;   // the factory said why
    auto* B = dynamic_cast<TMotileDynamics*>(Root->PhysObj.get());
    if (!B) {
        ReportSpawn("The player " + CStrToPChar(Record.Name) + " was built without a body.");
        return nullptr;
    }
    Root->NodeFlag |= NF_PlayerNode;
    // Armed and dressed as every spawned character: the record's hand items loaded now, gripped
    // once the body stands where it is placed, the worn items' effects applied.
    SelectAnimSet2(*B);
    std::vector<OwnedNode> HandItems;
    LoadHandItems(*B, Record, Scene, HandItems);
    // The player's brain in place of the NPC brain the body's set-up would give it.
    auto Brain = std::make_unique<TGamePlayerBehaviour>(B, Params.CurStam, Params.MaxStam,
                                                        Record.HandEq[0].iUID == 0 && Record.HandEq[1].iUID == 0);
    // The player's hands reach the brain through the controls' link: given here, before the body
    // joins its simulation (whose thread reads it), so every body the game builds for the player
    // (a story's start, a continue, a new level) walks and fights by the controls.
    PlayerControlLink().Reset();
    Brain->Link = &PlayerControlLink();
    B->Behaviour = std::move(Brain);
    B->MStatus = MS_Standing;
    B->AnimActive = true;
    B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
    TA4x3f Place;
    MulMat4x3(Place, Root->LclMat, YawMatrix(Params.Dir));
    Place[3] = {Params.Pos[0], Params.Pos[1] + B->CharHgt + Lift, Params.Pos[2]};
    Root->LclMat = Place;
    Root->Updatematrices();
    B->Behaviour->SetTransform();
    GripHandItems(*B, Scene, HandItems);
    ApplyCharacterEquipment(*B, Record);
    if (B->HandEqp[0] || B->HandEqp[1]) SelectAnimSet2(*B);
    SetEncumbrance(*B);
    const P3DNode Node = Scene.AddChild(std::move(Root));
    Node->Updatematrices();
    const P3DNode Added[] = {Node};
    Scene.AppendContent(Added);
    SetPlayerBody(B);
    return B;
}

// The UIDs the player carries that a level's content may bring again: the first hand set and the
// inventory.
bool CarriedByPlayer(uint32_t UID) {
    if (UID == 0) return false;
    const TQVCharacter& C = CurrentPlayer().Character;
    for (const TGameItemRef& R : C.HandEq)
        if (R.iUID == UID) return true;
    for (const TCharItem& I : C.Inventory.CItem)
        if (I.ItmUID == UID) return true;
    return false;
}

// Deletes the carried item nodes of Nodes (children of a node of kind 17 tested in its place),
// keeping the order of the rest.
void DropCarried(T3DNode& Parent) {
    for (int32_t I = Parent.LastChildIndex(); I >= 0; --I) {
        P3DNode C = Parent.GetChild(I);
        if (!C) continue;
        if ((C->NodeFlag & NK_KindMask) == NK_ItemGroup)
            DropCarried(*C);
        else if (CarriedByPlayer(C->FunctionID))
            C->Delete(DF_FreeNow);
    }
}

// Every node of the tree under Root (Root too) whose function id is Old takes New.
void RenameItemNodes(T3DNode& Root, uint32_t Old, uint32_t New) {
    if (Root.FunctionID == Old) Root.FunctionID = New;
    for (int32_t I = 0; I <= Root.LastChildIndex(); ++I)
        if (P3DNode C = Root.GetChild(I)) RenameItemNodes(*C, Old, New);
}

// The player's scene items while the scene database is emptied (StashPlayerSceneItems).
struct TItemStash {
    TItemStash() : DB(ScopeScene) { DB.StringLib = &Strings; }
    TObjectDB DB;
    TStringLibrary Strings;
    bool Stashed = false;
};
TItemStash& Stash() {
    static TItemStash S;
    return S;
}

constexpr bool InSceneScope(uint32_t UID) { return (UID & 0xC0000000u) == ScopeScene; }

// Every item reference of the current player character passed through Map (each UID mapped once:
// an item held and listed in the inventory is one object), and the held items' nodes of the body
// and the body's item abilities renamed the same way.
template <class F>
void MapPlayerItems(F&& Map) {
    TQVCharacter& C = CurrentPlayer().Character;
    std::map<uint32_t, uint32_t> Done;
    auto Once = [&](uint32_t UID) {
        if (!InSceneScope(UID)) return UID;
        auto [It, Fresh] = Done.try_emplace(UID, UID);
        if (Fresh) It->second = Map(UID);
        return It->second;
    };
    for (TGameItemRef& R : C.Equip) R.iUID = Once(R.iUID);
    for (TGameItemRef& R : C.HandEq) R.iUID = Once(R.iUID);
    for (TGameItemRef& R : C.HandEq2) R.iUID = Once(R.iUID);
    for (TCharItem& I : C.Inventory.CItem) I.ItmUID = Once(I.ItmUID);
    TMotileDynamics* Body = PlayerBody();
    if (!Body) return;
    // The item abilities name their items (a list the main thread alone changes).
    for (TItemAbility& A : Body->ItemAbility)
        if (const auto It = Done.find(A.ObjectUID); It != Done.end()) A.ObjectUID = It->second;
    if (!Body->CObj) return;
    // The held items' nodes are read by the simulation thread as the body steps.
    TScene* Scene = GameScene();
    std::unique_lock<TCriticalSection> Lock;
    if (Scene && Scene->SimNodeLock) Lock = std::unique_lock(*Scene->SimNodeLock);
    for (const auto& [Old, New] : Done)
        if (Old != New) RenameItemNodes(*Body->CObj, Old, New);
}

}  // namespace

// -- Spawning --------------------------------------------------------------------------------------

TCharacterParams& LoadedPlayerParams() {
    TGameSceneState& G = GameSceneState();
    if (!G.LoadedParamsSet) {
        G.LoadedParams = TCharacterParams{};
        G.LoadedParams.CurStam = G.LoadedParams.MaxStam = 1;
        G.LoadedParamsSet = true;
    }
    return G.LoadedParams;
}

TMotileDynamics* SpawnPlayerCharacter(const TQVCharacter& Record, const TCharacterParams& Params) {
    TQVCharacter& C = CurrentPlayer().Character;
    const auto* Ext = C.ExtItems;
    C = Record;
    C.ExtItems = Ext;   // the mode's stash stays the current character's
    // The player is human, whatever race the record was made with.
    C.Profession &= ~ProfRaceBits;
    return BuildPlayer(C, Params, -SpawnRootDrop);
}

TMotileDynamics* SpawnSavedPlayer() {
    TQVCharacter& C = CurrentPlayer().Character;
    const auto* Ext = C.ExtItems;
    C = LoadedPlayer().Character;
    C.ExtItems = Ext;
    return BuildPlayer(C, LoadedPlayerParams(), -SpawnRootDrop);
}

TMotileDynamics* ArrivePlayer(const TQVCharacter& Record, const TCharacterParams& Params, float Lift) {
    TQVCharacter& C = CurrentPlayer().Character;
    if (&C != &Record) {
        const auto* Ext = C.ExtItems;
        C = Record;
        C.ExtItems = Ext;
    }
    return BuildPlayer(C, Params, Lift);
}

void ForgetPlayer() {
    // A reset or revival still waiting for the simulation thread must not reach a body that goes.
    ForgetPlayerReload();
    if (TMotileDynamics* B = PlayerBody()) ForgetPlayerBody(*B);
}

// -- Items across levels ---------------------------------------------------------------------------

void MovePlayerItemsToWorldDB() {
    TQVCharacter& C = CurrentPlayer().Character;
    TMotileDynamics* Body = PlayerBody();
    T3DNode* BodyNode = Body ? Body->CObj : nullptr;
    // One transfer: an item reached twice (worn and listed in the inventory) moves once.
    StartTransferMap();
    for (TGameItemRef& R : C.Equip) R.iUID = MoveObjToWorldDB(R.iUID);
    std::vector<std::pair<uint32_t, uint32_t>> HandMoves;
    for (TGameItemRef& R : C.HandEq) {
        const uint32_t Old = R.iUID;
        R.iUID = MoveObjToWorldDB(Old);
        if (Old != 0) HandMoves.emplace_back(Old, R.iUID);
        if (Old != 0 && Old != R.iUID && BodyNode) {
            // The held items' nodes are read by the simulation thread as the body steps.
            TScene* Scene = GameScene();
            std::unique_lock<TCriticalSection> Lock;
            if (Scene && Scene->SimNodeLock) Lock = std::unique_lock(*Scene->SimNodeLock);
            RenameItemNodes(*BodyNode, Old, R.iUID);
        }
    }
    for (TGameItemRef& R : C.HandEq2) R.iUID = MoveObjToWorldDB(R.iUID);
    for (TCharItem& I : C.Inventory.CItem) {
        const auto Hand = std::find_if(HandMoves.begin(), HandMoves.end(), [&](const auto& M) { return M.first == I.ItmUID; });
        I.ItmUID = Hand != HandMoves.end() ? Hand->second : MoveObjToWorldDB(I.ItmUID);
    }
    StopTransferMap();
}

void FilterPlayerItemNodes(std::vector<OwnedNode>& Nodes) {
    std::vector<OwnedNode> Kept;
    Kept.reserve(Nodes.size());
    for (OwnedNode& N : Nodes) {
        if (!N) continue;
        if ((N->NodeFlag & NK_KindMask) == NK_ItemGroup)
            DropCarried(*N);
        else if (CarriedByPlayer(N->FunctionID)) {
            T3DNode::DeleteNode(std::move(N), DF_FreeNow);
            continue;
        }
        Kept.push_back(std::move(N));
    }
    Nodes = std::move(Kept);
}

// -- Items across a reload of the scene --------------------------------------------------------------

void StashPlayerSceneItems() {
    TItemStash& S = Stash();
    if (S.Stashed) return;
    S.DB.Clear();
    S.Strings.Clear();
    // The scene's own texts are resolved through its database's strings.
    if (!SceneObjectDB().StringLib) SceneObjectDB().StringLib = &SceneDBStrings();
    MapPlayerItems([&](uint32_t UID) {
        // An instanced object is promoted and copied; any other scene object is copied as it is,
        // or it would be lost with the scene database. (A copy's UID may equal the original's:
        // the store numbers its objects from 1 too.)
        TCLink Link{};
        if (GetObjRecord(UID, PB_Link, Link) && (Link.LinkFlags & 1)) return ExportObjToDB(UID, S.DB);
        const uint32_t U = CopyObjToDB(UID, S.DB);
        return U ? U : UID;
    });
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    S.Stashed = true;
}

void RestorePlayerSceneItems() {
    TItemStash& S = Stash();
    if (!S.Stashed) return;
    MapPlayerItems([&](uint32_t UID) { return ImportObjToSceneDB(UID, S.DB); });
    S.DB.Clear();
    S.Strings.Clear();
    S.Stashed = false;
}

bool PlayerSceneItemsStashed() { return Stash().Stashed; }
