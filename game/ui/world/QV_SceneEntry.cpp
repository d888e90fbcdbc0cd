// Entering another level: saving the one left, reading the target from the save or the package,
// the checkpoint of the first levels, and where the player arrives (see QV_GameScene.h).
#include <cctype>
#include <cmath>
#include <mutex>
#include <string>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/input/QV_PlayerFeed.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/program/LM_Main.h"
#include "core/threads/LM_CriticalSection.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_EquipEffects.h"
#include "game/data/story/QV_SpawnRecord.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_Loot.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/world/LM_Sectors.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridEnvBuilder.h"
#include "world/build/LME_GridLevels.h"

namespace {

void LogEntry(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

bool SameNameIgnoringCase(const CStr& A, const std::string& B) {
    const std::string Name = CStrToPChar(A);
    if (Name.size() != B.size()) return false;
    for (size_t I = 0; I < B.size(); ++I)
        if (std::tolower(static_cast<unsigned char>(Name[I])) != std::tolower(static_cast<unsigned char>(B[I]))) return false;
    return true;
}

// The marker for arrivals from Old: among the scene's own children first, then in each of its
// sectors in order (a grid level's rooms are sectors of their own).
P3DNode FindArrivalMarker(TScene& Scene, const std::string& Old) {
    if (P3DNode M = FindEntryMarker(Scene, Old)) return M;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) {
        P3DNode C = Scene.GetChild(I);
        if (C && IsPlainSectorFlag(C->NodeFlag))
            if (P3DNode M = FindEntryMarker(*static_cast<TSector*>(C), Old)) return M;
    }
    return nullptr;
}

// What the player's body was before its level went (where its root stood, its stamina): it is
// built again in the next one.
struct TCarriedPlayer {
    bool Present = false;
    TA4x3f CharMat = IdentityMat4x3;
    float CurStam = 1, MaxStam = 1;
};

TCarriedPlayer CarryPlayer(TScene& Scene) {
    TCarriedPlayer C;
    TMotileDynamics* B = PlayerBody();
    if (!B || !B->CObj) return C;
    C.Present = true;
    // The root node's matrix is the main thread's copy of where the body stands; the simulation
    // thread writes the stamina as it steps, under the scene's node lock.
    C.CharMat = B->CObj->WrlMat;
    std::unique_lock<TCriticalSection> Lock;
    if (Scene.SimNodeLock) Lock = std::unique_lock(*Scene.SimNodeLock);
    C.CurStam = B->Stamina;
    C.MaxStam = B->MaxStamina;
    return C;
}

// Yaw of the facing row (row 2) of M: the angle of its x-z part from +z toward +x.
float FacingYaw(const TA4x3f& M) { return std::atan2(M[2][0], M[2][2]); }

// The body built at its arrival: the placement's x and z and facing; the height is the body's own
// (its character height over the level's floor, a little more in combat mode for the swing).
void ArriveAt(const TCarriedPlayer& C, const TA4x3f& Place) {
    TCharacterParams P;
    P.Pos = {Place[3][0], 0, Place[3][2]};
    P.Dir = FacingYaw(Place);
    P.CurStam = C.CurStam;
    P.MaxStam = C.MaxStam;
    const float Lift = PlayerControls().CombatMode ? ArrivalLiftCombat : ArrivalLiftWalking;
    ArrivePlayer(CurrentPlayer().Character, P, Lift);
}

// The tile sets the level's grid was read with, by name, for the writer: a grid written without
// them read back as bare cells, with no floor or wall to build (a continued level was black).
void NameGridSets(const TScene& Scene, TLMCExporter& Writer) {
    const TGridLevel* Level = GridLevelOf(Scene);
    const TGridEnvBuilder* B = ExistingGridEnvBuilder();
    if (!Level || !B) return;
    Writer.WallSetNames.clear();
    Writer.FloorSetNames.clear();
    for (int32_t I : Level->Sets.WallSet) Writer.WallSetNames.push_back(B->Registry.GetWallSetName(I));
    for (int32_t I : Level->Sets.FloorSet) Writer.FloorSetNames.push_back(B->Registry.GetFloorSetName(I));
}

// A lying body's pose: its root, then its limbs depth first in child order (the order the spawn's
// pose walk takes them back in).
void CollectLimbMatrices(const T3DNode& Node, std::vector<TA4x3f>& Out) {
    for (const auto& C : Node.ChildList())
        if (dynamic_cast<const TMotilePart*>(C->PhysObj.get())) {
            Out.push_back(C->WrlMat);
            CollectLimbMatrices(*C, Out);
        }
}

// A character of the level as the save keeps it: its record, where and how it stands, its stamina.
// Without this the save wrote no character at all, and a continued level had lost its people.
// Called under the scene's node lock (the simulation thread writes the bodies as it steps).
void WriteLevelCharacter(TLMCExporter& Writer, T3DNode& Node) {
    const auto* B = dynamic_cast<const TMotileDynamics*>(Node.PhysObj.get());
    const TQVCharacter* Record = B ? SpawnedRecordOf(*B) : nullptr;
    if (!Record) {
        // The count is written already: an empty chunk the reader passes over holds the place.
        Writer.StartChunk(0);
        Writer.EndChunk();
        return;
    }
    std::vector<uint8_t> Bytes;
    Record->WriteData(Bytes);
    TCharacterParams P;
    P.Pos = {B->CharPos[0], B->GroundHgt, B->CharPos[2]};
    P.Dir = B->Motor.Direction;
    P.Status = B->MStatus == MS_Dead ? StatusLimp : B->MStatus;
    P.CurStam = B->Stamina;
    P.MaxStam = B->MaxStamina;
    if (P.Status == StatusLimp) {
        P.FullMat.push_back(Node.WrlMat);
        CollectLimbMatrices(Node, P.FullMat);
    }
    Writer.StartChunk(CID_Character);
    Writer.Write(Bytes.data(), uint32_t(Bytes.size()));
    Writer.WriteCharacterParams(P);
    Writer.EndChunk();
}

}  // namespace

// -- Markers and placement -------------------------------------------------------------------------

P3DNode FindEntryMarker(TSector& Sector, const std::string& Name) {
    for (int32_t I = 0; I <= Sector.LastChildIndex(); ++I) {
        P3DNode C = Sector.GetChild(I);
        if (C && (C->NodeFlag & NK_KindMask) == NK_Node && SameNameIgnoringCase(C->Name, Name)) return C;
    }
    return nullptr;
}

TArrival ArrivalPlacement(const TA4x3f* Marker, const TA4x3f& Current, bool GoToSpawn, TA4x3f& Out) {
    Out = Current;
    if (Marker && GoToSpawn) {
        Out = *Marker;
        Out[3][1] = Current[3][1];
        return TArrival::MarkerPose;
    }
    if (Marker) {
        Out[3][0] = (*Marker)[3][0];
        Out[3][2] = (*Marker)[3][2];
        return TArrival::MarkerSpot;
    }
    if (GoToSpawn) {
        Out = IdentityMat4x3;
        Out[3] = {FixedArrivalPoint[0], Current[3][1], FixedArrivalPoint[2]};
        return TArrival::FixedPoint;
    }
    return TArrival::Stay;
}

// -- The checkpoint rule ---------------------------------------------------------------------------

int32_t SceneLevelNumber(const std::string& Name) {
    // Only two decimal digits make a number: a name of another shape ("arenahub", "kelmoraXY", a
    // short name) is no story level, never a number read from whatever bytes follow it.
    if (Name.size() < 9) return -1;
    const unsigned char Hi = static_cast<unsigned char>(Name[7]), Lo = static_cast<unsigned char>(Name[8]);
    if (!std::isdigit(Hi) || !std::isdigit(Lo)) return -1;
    return (Hi - '0') * 10 + (Lo - '0');
}

bool WantsEntryCheckpoint(const std::string& Target, bool CheckPointsOn) {
    if (!CheckPointsOn) return false;
    const int32_t N = SceneLevelNumber(Target);
    return N >= 0 && N < CheckpointLevels;
}

bool& CheckPointsSetting() { return GameSceneState().CheckPoints; }

// -- Saving the level left -------------------------------------------------------------------------

TSceneSave GameSceneSave() {
    TSceneSave S;
    if (TScene* Scene = GameScene()) S.SceneKey = Scene->Name;
    if (TMotileDynamics* B = PlayerBody()) {
        // The simulation thread writes the body's stamina as it steps, under the scene's node lock.
        TScene* Scene = GameScene();
        std::unique_lock<TCriticalSection> Lock;
        if (Scene && Scene->SimNodeLock) Lock = std::unique_lock(*Scene->SimNodeLock);
        S.PlayerDead = B->MaxStamina < 0.01f;
        // Where the player stands goes into the player entry: a continued game builds it there.
        if (B->CObj) {
            TCharacterParams& P = CurrentPlayer().Params;
            const TA4x3f& M = B->CObj->WrlMat;
            P.Pos = {M[3][0], M[3][1] - B->CharHgt, M[3][2]};
            P.Dir = FacingYaw(M);
            P.CurStam = B->Stamina;
            P.MaxStam = B->MaxStamina;
        }
    }
    S.WriteScene = [](TLMCExporter& Writer) {
        TScene* Scene = GameScene();
        if (!Scene) return false;
        Writer.WriteCharacter = WriteLevelCharacter;
        NameGridSets(*Scene, Writer);
        // The simulation thread moves the scene's nodes under this lock while it steps.
        if (!Scene->SimNodeLock) return Writer.WriteSector(*Scene);
        std::scoped_lock Lock(*Scene->SimNodeLock);
        return Writer.WriteSector(*Scene);
    };
    return S;
}

// -- Entering --------------------------------------------------------------------------------------

bool EnterScene(const std::string& Target, bool GoToSpawn, bool NoSave) {
    CreateGameScene();
    TGameSceneState& G = GameSceneState();
    TScene& Scene = *G.Scene;
    ScenesState().CurrentScene = &Scene;
    ResetSessionState();
    MovePlayerItemsToWorldDB();
    // The level left, its items now in the world database and the player, in one commit: a crash
    // leaves the previous save or this one, never the items in both places or in neither.
    if (!NoSave) {
        if (CurrentSaves().CurSaveIdx >= 1)
            SaveGame(GameSceneSave());   // a failure is reported; the way on is not blocked by it
        else
            LogEntry("Entering " + Target + ": no save slot is open; nothing saved.");
    }
    const TCarriedPlayer Carried = CarryPlayer(Scene);
    const std::string Old = CStrToPChar(Scene.Name);
    if (G.Task) G.Task->OnReload.Execute(&Scene);
    EmptyGameScene();

    G.Entry = Target + ".lmc";
    ResetSpawnRecord();   // the level entered keeps its own: its saved chunk, if any, sets it again
    TMemoryBlock Block(MB_Heap);
    bool Read = false;
    if (ReadSaveEntry(Target, Block)) {
        // Been there: the level as it was left, loot and all.
        Read = AppendContentBlock(Block, Target + " (save " + SaveBlockFile().FileName + ")");
    } else {
        if (!NoSave && WantsEntryCheckpoint(Target, CheckPointsSetting()) && CurrentSaves().CurSaveIdx >= 1) MakeCheckpoint();
        if (ReadPackageEntry(G.Entry, Block)) {
            TFirstLevelRead Loot(CurrentPlayer().LootSeed);
            Read = ReadIntoGameScene(Block, G.Entry, nullptr) > 0;
        }
    }
    if (!Read) {
        LogEntry("Entering " + Target + ": neither the save nor the package holds it; the scene stays empty.");
        return false;
    }
    Scene.Name = StrToCStr(Target);
    // The ambient light follows the level entered, not the one left.
    ResetGameSceneAO(false);

    // The arrival: at the marker left for the level the player came from.
    if (Carried.Present) {
        const P3DNode Marker = FindArrivalMarker(Scene, Old);
        TA4x3f Place;
        ArrivalPlacement(Marker ? &Marker->WrlMat : nullptr, Carried.CharMat, GoToSpawn, Place);
        ArriveAt(Carried, Place);
        RegisterPlayerTimedItems(CurrentPlayer().Character);
    }
    LogEntry("Entered " + Target + " from " + (Old.empty() ? std::string("nowhere") : Old) + ".");
    return true;
}
