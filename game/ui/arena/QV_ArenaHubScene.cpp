#include "game/ui/arena/QV_ArenaHubScene.h"

#include <mutex>
#include <numbers>

#include "audio/LMA_SoundBuffers.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "core/data/LM_DataManager.h"
#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_EnvPresets.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/arena/QV_ArenaRounds.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

namespace {

void HubLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

constexpr float HubRadians(float Degrees) { return Degrees * std::numbers::pi_v<float> / 180.0f; }

// The yaw the spawn takes for a place whose third row is the facing direction.
float HubPlaceYaw(const TA4x3f& At) { return std::atan2(At[2][0], At[2][2]); }

// A character built into the game scene at Params, set up by Ready before it joins the
// simulation (nothing else touches it before then). Null when it could not be built.
TMotileDynamics* HubSpawnIntoScene(TQVCharacter& Record, const TCharacterParams& Params,
                                const std::function<void(TMotileDynamics&)>& Ready) {
    TScene* Scene = GameScene();
    if (!Scene) return nullptr;
    OwnedNode Root = SpawnSavedCharacter(*Scene, Record, Params);
    if (!Root) return nullptr;
    auto* Body = dynamic_cast<TMotileDynamics*>(Root->PhysObj.get());
    if (Body && Ready) Ready(*Body);
    const P3DNode Node = Scene->AddChild(std::move(Root));
    Node->Updatematrices();
    const P3DNode List[] = {Node};
    Scene->AppendContent(List);
    return Body;
}

TCharacterParams HubParamsAt(const TA3f& Pos, float Yaw) {
    TCharacterParams P;
    P.Pos = Pos;
    P.Dir = Yaw;
    P.CurStam = P.MaxStam = 1;
    return P;
}

void HubSetPersonality(TQVCharacter& C, float Trust, float Bravery, float Friendliness) {
    C.Trustfulness = Trust;
    C.Bravery = Bravery;
    C.Friendliness = Friendliness;
}

void HubPlaceCamera(const TA3f& Target) {
    if (ArenaSceneHooks().PlaceCamera) ArenaSceneHooks().PlaceCamera(Target);
}

void HubFocusGame() {
    if (ArenaSceneHooks().FocusGame) ArenaSceneHooks().FocusGame();
}

// The fight's opponents keep their records for the length of the fight: the spawn keeps a copy,
// but the randomiser's items are the scene database's, which the next map empties.
std::vector<std::unique_ptr<TQVCharacter>>& HubOpponentRecords() {
    static std::vector<std::unique_ptr<TQVCharacter>> R;
    return R;
}

TMotileDynamics* HubSpawnOpponent(const TArenaMatch& Match, int32_t Rank, const TFightPlace& Place) {
    auto C = std::make_unique<TQVCharacter>();
    const TArenaHooks& H = ArenaHooks();
    SetRandomSeed(GetTickMs());
    if (H.RandomiseCharacter) H.RandomiseCharacter(*C, Match.Tier);
    if (H.RandomiseEquipment) H.RandomiseEquipment(*C, Rank, 0, 0.0f);
    HubSetPersonality(*C, OpponentTrust, OpponentBravery, OpponentFriendliness);
    const TCharacterParams P = HubParamsAt(Place.At[3], HubPlaceYaw(Place.At));
    const uint32_t Faction = Place.Faction;
    if (Faction) C->Faction = Faction;
    TMotileDynamics* B = HubSpawnIntoScene(*C, P, [Faction](TMotileDynamics& Body) {
        if (Faction) Body.Faction = Faction;
    });
    HubOpponentRecords().push_back(std::move(C));
    return B;
}

}   // namespace

TArenaSceneHooks& ArenaSceneHooks() {
    static TArenaSceneHooks H;
    return H;
}

// -- The hub --------------------------------------------------------------------------------------------

void SetHubLighting() {
    EnvPresetsState().BaseAmbientColour = HubAmbientColour;
    SetIndoorEnv();
}

TMotileDynamics* SpawnHubNPC(TQVCharacter& Record, const TA3f& Spot, float YawDegrees) {
    HubSetPersonality(Record, HubNPCTrust, HubNPCBravery, HubNPCFriendliness);
    Record.Faction = PlayerSideFaction;
    return HubSpawnIntoScene(Record, HubParamsAt(Spot, HubRadians(YawDegrees)), [](TMotileDynamics& Body) {
        Body.Faction = PlayerSideFaction;
        // Spawned again with every entry, they stay out of the hub the save keeps.
        if (Body.CObj) Body.CObj->NodeFlag |= NF_RunTime;
    });
}

TMotileDynamics* SpawnShopkeeper() {
    TQVCharacter C;
    if (!LoadPresetCharacter(ShopkeeperName, C)) {
        HubLog(std::string("Arena hub: no stored character ") + ShopkeeperName + "; the hub has no shopkeeper.");
        return nullptr;
    }
    return SpawnHubNPC(C, HubShopkeeperSpot, HubShopkeeperYaw);
}

TMotileDynamics* PlaceInHub(TPlayerState& Player) {
    // The hub's player stands facing -z, towards the boards.
    TCharacterParams P = HubParamsAt(HubPlayerSpot, std::numbers::pi_v<float>);
    TMotileDynamics* Body = PlayerBody();
    if (!Body) Body = SpawnPlayerCharacter(Player.Character, P);
    if (!Body) {
        HubLog("Arena hub: the player could not be built.");
        return nullptr;
    }
    QueueFightStamina(*Body, Player.Character.Health[1]);
    HubPlaceCamera(HubCameraTarget);
    PlayMusic(HubTrack.Sound, HubTrack.Gain);
    HubFocusGame();
    return Body;
}

namespace {
// The hub's scene without the player: its content, its light, the shopkeeper.
bool LoadHub(bool FromSave) {
    SetCurrentSaves(ArenaSaves());
    if (ArenaSceneHooks().PrepareGameScene) ArenaSceneHooks().PrepareGameScene();
    ForgetPlayer();
    HubOpponentRecords().clear();
    // The hub's content, then its own light over the map's.
    if (!LoadArenaScene(HubSceneName, FromSave)) {
        HubLog(std::string("Arena hub: ") + HubSceneName + " could not be read.");
        return false;
    }
    SetHubLighting();
    SpawnShopkeeper();
    return true;
}

bool PlayerEntersHub(TPlayerState& Player) {
    if (!PlaceInHub(Player)) return false;
    if (ArenaSceneHooks().SetMenuMode) ArenaSceneHooks().SetMenuMode(2);
    HubLog("Arena hub: " + CStrToPChar(Player.Character.Name) + " enters the hub.");
    return true;
}
}   // namespace

bool EnterArenaHub(TPlayerState& Player, bool FromSave) { return LoadHub(FromSave) && PlayerEntersHub(Player); }

bool StartNewArena(TPlayerState& Player) {
    // The character's items were made in the scene database of the creation screens: put aside
    // while the hub reads its own, then brought over into it.
    TStringLibrary AsideStrings = SceneDBStrings();
    TObjectDB Aside(ScopeScene);
    Aside.StringLib = &AsideStrings;
    if (SceneObjectDB().Entriesn() > 0) Aside.LoadMem(SceneObjectDB().SaveToBytes(), "the creation's items");
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    if (!LoadHub(false)) return false;
    ImportCharacterItems(Player.Character, Aside);
    // The loadouts are made from what the character wears now, in the hub's database.
    NewArena(Player);
    ArenaHub() = {};
    ArenaFight().Copies.clear();
    ArenaFight().Marks.clear();
    return PlayerEntersHub(Player);
}

bool ContinueArena(TPlayerState& Player) {
    SetCurrentSaves(ArenaSaves());
    if (CurrentSaves().CurSaveIdx < 1) {
        HubLog("Arena: no slot is chosen to continue.");
        return false;
    }
    TLoadedGame Loaded;
    if (!LoadSaveGame(GameSceneSource(), Loaded)) {
        HubLog("Arena: the save " + CurrentSaves().GetSaveFileName(SaveKindSave) + " could not be read.");
        return false;
    }
    // The arena's state lives in the player entry: the purse, the stash, the roster's chunks.
    Player = LoadedPlayer();
    LoadArenaState(Player, CurrentSaves().GetSaveFileName(SaveKindSave));
    ArenaHub() = {};
    if (!EnterArenaHub(Player, true)) return false;
    HubLog("Arena: " + CStrToPChar(Player.Character.Name) + " goes on: " + ArenaSummary(Player) + ".");
    return true;
}

std::string ArenaSummary(const TPlayerState& Player) {
    const TArenaState& A = ArenaState();
    std::string S = "purse " + std::to_string(Player.Money) + ", skills [";
    for (size_t I = 0; I < Player.Character.Skill.size(); ++I) {
        if (I) S += ' ';
        S += std::to_string(Player.Character.Skill[I].SklLvl);
    }
    S += "], hirelings " + std::to_string(A.Hirelings.size()) + ", recruits [";
    for (size_t I = 0; I < A.RecruitPool.size(); ++I) {
        if (I) S += ", ";
        S += A.RecruitPool[I] ? CStrToPChar(A.RecruitPool[I]->Name) : std::string("?");
    }
    return S + "]";
}

// -- A fight --------------------------------------------------------------------------------------------

std::vector<TMotileDynamics*> SceneBodies() {
    std::vector<TMotileDynamics*> Bodies;
    TScene* Scene = GameScene();
    TSimulation* Sim = Scene ? SceneSimulation(*Scene) : nullptr;
    if (!Sim) return Bodies;
    std::unique_lock<TCriticalSection> Lock;
    if (Scene->SimNodeLock) Lock = std::unique_lock(*Scene->SimNodeLock);
    for (PTetraRBD P : Sim->SimMotiles)
        if (auto* B = dynamic_cast<TMotileDynamics*>(P)) Bodies.push_back(B);
    return Bodies;
}

TQVCharacter& ArenaPlayerRecord() {
    static TQVCharacter R;
    return R;
}

bool StartMatchScene(TArenaFight& F, TPlayerState& Player, const TFightPlan& Plan) {
    const TArenaMap& Map = ArenaMaps()[size_t(Plan.Map)];
    // The player's body plays a fight copy, which becomes the current character: the arena player's
    // own record waits aside and the fight's mark 0 stands for it there.
    ArenaPlayerRecord() = Player.Character;
    for (auto& [Low, Record] : F.Records)
        if (Record == &Player.Character) Record = &ArenaPlayerRecord();
    ForgetPlayer();
    HubOpponentRecords().clear();
    if (!LoadArenaScene(Map.Scene, false)) {
        HubLog(std::string("Arena: the map ") + Map.Scene + " could not be read.");
        return false;
    }
    F.Marks.clear();
    F.PlayerBody = F.RoundFighter = nullptr;
    // The team on its places: the copy the player controls becomes the player's body, every other
    // entrant a fighter on the player's side.
    for (size_t K = 0; K < F.Copies.size() && K < Plan.SetUp.Team.size(); ++K) {
        TArenaFight::TCopy& Copy = F.Copies[K];
        const TA4x3f& At = Plan.SetUp.Team[K];
        const TCharacterParams P = HubParamsAt(At[3], HubPlaceYaw(At));
        TMotileDynamics* Body = nullptr;
        if (int32_t(K) == F.PlayerCopy) {
            Body = SpawnPlayerCharacter(*Copy.Record, P);
            F.PlayerBody = Body;
        } else {
            HubSetPersonality(*Copy.Record, TeamTrust, TeamBravery, TeamFriendliness);
            Copy.Record->Faction = PlayerSideFaction;
            Body = HubSpawnIntoScene(*Copy.Record, P, [](TMotileDynamics& B) { B.Faction = PlayerSideFaction; });
            if (Body && F.Match.SetUp == TMatchSetUp::Elimination) F.RoundFighter = Body;
        }
        if (Body) F.SetMark(*Body, Copy.Handle);
        else HubLog("Arena: a fighter of the team could not be built.");
    }
    for (const TFightPlace& Place : Plan.SetUp.Opponents)
        if (!HubSpawnOpponent(F.Match, Plan.SetUp.OpponentRank, Place)) HubLog("Arena: an opponent could not be built.");
    QueueTeamStamina(F);
    const bool Fights = F.PlayerBody && F.PlayerCopy < int32_t(Plan.SetUp.Team.size());
    HubPlaceCamera(Fights ? TA3f(Plan.SetUp.Team[size_t(F.PlayerCopy)][3]) : F.Centre);
    const TArenaTrack& Track = Plan.Track < 0 ? BeastTrack : ArenaMusic()[size_t(Plan.Track)];
    PlayMusic(Track.Sound, Track.Gain);
    HubFocusGame();
    HubLog(std::string("Arena: ") + ArenaMatchNames[size_t(F.Match.Kind)] + " on " + Map.Scene + ".");
    return true;
}

bool ReturnToHub(TArenaFight& F, TPlayerState& Player, int32_t StateBefore) {
    const std::vector<TMotileDynamics*> Bodies = SceneBodies();
    // The arena player's own record again (the fight's copy leaves with the fight).
    Player.Character = ArenaPlayerRecord();
    Player.Character.ExtItems = &ArenaState().PlayerStash;
    for (auto& [Low, Record] : F.Records)
        if (Record == &ArenaPlayerRecord()) Record = &Player.Character;
    {
        // The bodies' stamina is the simulation's: read while it does not step.
        TScene* Scene = GameScene();
        std::unique_lock<TCriticalSection> Lock;
        if (Scene && Scene->SimNodeLock) Lock = std::unique_lock(*Scene->SimNodeLock);
        SettleFight(F, Player, StateBefore, Bodies);
    }
    F.Marks.clear();
    F.PlayerBody = F.RoundFighter = nullptr;
    ForgetPlayer();
    if (!EnterArenaHub(Player, true)) return false;
    RefreshRecruitPool();
    GenerateMatches();
    return true;
}
