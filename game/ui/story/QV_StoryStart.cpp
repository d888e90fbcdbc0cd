// Starting and continuing the story (see the header).
#include "game/ui/story/QV_StoryStart.h"

#include <algorithm>
#include <cstdio>
#include <numbers>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "game/data/story/QV_SpawnRecord.h"
#include "game/data/characters/QV_CharacterChunks.h"
#include "core/maths/LM_Matrices.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/story/QV_StoryExperience.h"
#include "game/ui/story/QV_StoryMonitor.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_PlayModes.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

void StartLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

constexpr float Radians(float Degrees) { return Degrees * std::numbers::pi_v<float> / 180.0f; }

// The start item's place in the inventory's grid.
constexpr int16_t LetterX = 32, LetterY = 128;
constexpr uint32_t HeldState = 256;

// The wake sequence of a start, and the class's status and pose, for the simulation thread.
void StartWake(TMotileDynamics& Body, const TClassStart& Start) {
    TStoryState& S = StoryState();
    S.WakeFlags = Start.WakeFlag;
    S.WakeStart = MainState().GameTime + 3000;
    S.WakeSpeed = 1;
    TStoryBodyChange C;
    if (Start.MStatus != 0) {
        C.SetStatus = true;
        C.MStatus = Start.MStatus;
    }
    C.SetStatusEx = true;
    C.StatusEx = Start.StatusEx;
    C.Sequence = Start.Sequence;
    C.SetCBalance = true;
    C.CBalance = Start.CBalance;
    QueueBodyChange(Body, C);
}

void BeginStoryPlay() {
    EnterCharacterMode();
    if (StoryScreens().BeginPlay) StoryScreens().BeginPlay();
}

}  // namespace

TClassStart ClassStart(int32_t Class) {
    TClassStart S;
    switch (Class) {
    case 0:
        S = {0x200, 0x1000, 29, WF_Waking, 0, 150, -100};
        break;
    case 1:
    case 2:
        S = {0, 0, 19, WF_StandingUp, 1.0f, -50, 0};
        break;
    case 3:
        S = {0x600, 0x600, 27, WF_Kneeling, 0.45f, -50, 0};
        break;
    default:
        break;
    }
    return S;
}

void ApplyClassItems(TQVCharacter& C, int32_t Class) {
    if (Class == 0) {
        C.Inventory.CItem.push_back({StartLetterUID, 0, {LetterX, LetterY}});
    } else if (Class == 1 || Class == 2) {
        C.HandEq[1] = {StartTorchUID, 0};
        C.Inventory.AddItem(StartTorchUID, HeldState);
    }
}

T3DNode* PlaceStartProp(int32_t Class) {
    TScene* Scene = GameScene();
    if (!Scene || (Class != 0 && Class != 3)) return nullptr;
    const bool Nameless = Class == 0;
    const TA3f At = Nameless ? TA3f{8000, 500, 4000} : TA3f{8045, 4.7f, 4075};
    const TA3f Turn = Nameless ? TA3f{8, -150, 50} : TA3f{-48, 110, 88};
    OwnedNode Prop = LoadItemModel(NewInstance(StartTorchUID), *Scene);
    if (!Prop) {
        StartLog("New story: the start torch could not be built.");
        return nullptr;
    }
    TA3x3f R;
    EulerToMat3x3(R, Radians(Turn[0]), Radians(Turn[1]), Radians(Turn[2]));
    for (size_t I = 0; I < 3; ++I) Prop->LclMat[I] = R[I];
    Prop->LclMat[3] = At;
    Prop->Updatematrices();
    // Placed before the simulation takes it, which wakes it as it joins.
    const P3DNode Node = Scene->AddChild(std::move(Prop));
    Node->Updatematrices();
    const P3DNode Added[] = {Node};
    Scene->AppendContent(Added);
    return Node;
}

int32_t SpawnPlacedCharacters() {
    TScene* Scene = GameScene();
    if (!Scene) return 0;
    std::vector<TPlacedCharacter> List = std::move(PlacedCharactersOf(*Scene).List);
    PlacedCharactersOf(*Scene).List.clear();
    int32_t N = 0;
    for (TPlacedCharacter& C : List)
        if (SpawnSceneCharacter(C.Record, C.Params, *Scene)) ++N;
    if (N > 0) StartLog("Story: " + std::to_string(N) + " characters of the level spawned.");
    return N;
}

std::string StoryPlayerSummary(const TPlayerState& P) {
    const TQVCharacter& C = P.Character;
    std::vector<uint32_t> Items;
    for (const TGameItemRef& R : C.Equip) Items.push_back(R.iUID);
    for (const THandEquipSet* Set : {&C.HandEq, &C.HandEq2})
        for (const TGameItemRef& R : *Set)
            if (R.iUID != 0) Items.push_back(R.iUID);
    for (const TCharItem& I : C.Inventory.CItem) Items.push_back(I.ItmUID);
    std::sort(Items.begin(), Items.end());
    std::string List;
    for (uint32_t U : Items) {
        if (!List.empty()) List += ' ';
        List += std::to_string(U);
    }
    char At[96];
    std::snprintf(At, sizeof At, "at (%.0f, %.0f, %.0f)", double(P.Params.Pos[0]), double(P.Params.Pos[1]), double(P.Params.Pos[2]));
    return std::string(At) + ", items [" + List + "], experience " + std::to_string(C.Experience);
}

int32_t PushOutOfZones(TA3f& Pos) {
    TScene* Scene = GameScene();
    if (!Scene) return 0;
    int32_t Moved = 0;
    for (TSector* Sector : Scene->SSector) {
        if (!Sector) continue;
        for (P3DNode Z : Sector->TrgrZone)
            if (Z && ZoneDistSqr(*Z, Pos) < ZonePushReachSqr) {
                Pos = PushedOutOfZone(*Z, Pos);
                ++Moved;
            }
    }
    return Moved;
}

bool StartNewStory(const TQVCharacter& Record, int32_t Class) {
    // Nothing is touched for a level that is not there: the game goes on as it was.
    if (!SceneExists(StoryFirstLevel, GameSceneSource())) {
        StartLog(std::string("New story: the package holds no ") + StoryFirstLevel + "; the story cannot start.");
        return false;
    }
    ResetStoryState();
    if (StoryScreens().PrepareGameScene) StoryScreens().PrepareGameScene();
    EmptyGameScene();   // the level is read into an empty scene, with or without the screens
    ClearStoryExperience();
    SetRandomSeed(GetTickMs());
    TPlayerState& Player = CurrentPlayer();
    Player.LootSeed = uint32_t(RandomI(0x7FFFFFFF));

    // The character's items were made in the scene database of the creation screens: it is put
    // aside, the level reads its own, and the items are brought over into it.
    TStringLibrary AsideStrings = SceneDBStrings();
    TObjectDB Aside(ScopeScene);
    Aside.StringLib = &AsideStrings;
    if (SceneObjectDB().Entriesn() > 0) Aside.LoadMem(SceneObjectDB().SaveToBytes(), "the creation's items");
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    TQVCharacter C = Record;
    // The level must not bring a second copy of what the character carries.
    Player.Character = C;
    ResetSpawnRecord();   // a new story has reached no spawn point
    if (!LoadPackageScene(StoryFirstLevel, FilterPlayerItemNodes)) {
        StartLog(std::string("New story: ") + StoryFirstLevel + " could not be read.");
        return false;
    }
    ImportCharacterItems(C, Aside);
    ApplyClassItems(C, Class);
    SpawnPlacedCharacters();

    const TClassStart Start = ClassStart(Class);
    TCharacterParams P;
    P.Pos = {StoryStartPos[0] + Start.XOffset, StoryStartPos[1], StoryStartPos[2]};
    P.Dir = Radians(Start.TurnDegrees);
    P.CurStam = P.MaxStam = StoryStartStamina;
    TMotileDynamics* Body = SpawnPlayerCharacter(C, P);
    if (!Body) {
        StartLog("New story: the player could not be built.");
        return false;
    }
    RegisterPlayerTimedItems(CurrentPlayer().Character);
    EnterStoryLevel(StoryFirstLevel);
    StartStoryExperience();
    PlaceStartProp(Class);
    StartWake(*Body, Start);
    BeginStoryPlay();
    if (Class == 0) StartWakeBlurIn();   // the nameless one wakes up on the floor
    StartLog("New story: " + CStrToPChar(Record.Name) + " of class " + std::to_string(Class) + " starts in " + StoryFirstLevel + ".");
    return true;
}

bool ContinueStory() {
    ResetStoryState();
    if (StoryScreens().PrepareGameScene) StoryScreens().PrepareGameScene();
    EmptyGameScene();
    TLoadedGame Loaded;
    bool FromSave = false;
    ResetSpawnRecord();   // the saved level's chunk, if it has one, sets it again
    if (LoadSaveGame(GameSceneSource(), Loaded)) {
        // What the story keeps beside the character goes on from the save too: saved again
        // without it, a continued story would lose its discovered ground, its journal and the seed
        // of the loot it has not found yet.
        TPlayerState& Player = CurrentPlayer();
        const TPlayerState& Saved = LoadedPlayer();
        Player.SceneKey = Saved.SceneKey;
        Player.LootSeed = Saved.LootSeed;
        Player.Flags = Saved.Flags;
        Player.Experiences = Saved.Experiences;
        Player.SpentExperience = Saved.SpentExperience;
        Player.Journal = Saved.Journal;
        const TMemoryBlock Block = TMemoryBlock::View(Loaded.SceneContent.data(), uint32_t(Loaded.SceneContent.size()));
        FromSave = AppendContentBlock(Block, "the save's scene " + CStrToPChar(Loaded.SceneKey));
        if (FromSave && GameScene()) GameScene()->Name = Loaded.SceneKey;
    }
    if (!FromSave && !LoadPackageScene(StoryFirstLevel)) {
        StartLog(std::string("Continue: neither the save nor the package gave a level to play."));
        return false;
    }
    SpawnPlacedCharacters();
    const std::string Scene = GameScene() ? CStrToPChar(GameScene()->Name) : std::string();
    TMotileDynamics* Body = nullptr;
    if (FromSave) {
        // Where the save left the player; a save that kept no placement (no stamina either) puts
        // it at the level's start.
        TCharacterParams& P = LoadedPlayerParams();
        P = LoadedPlayer().Params;
        if (P.MaxStam <= 0) {
            P = TCharacterParams{};
            P.Pos = StoryStartPos;
            P.CurStam = P.MaxStam = StoryStartStamina;
        }
        const int32_t Pushed = PushOutOfZones(P.Pos);
        if (Pushed > 0) StartLog("Continue: the player stood in " + std::to_string(Pushed) + " zones and was moved out.");
        CurrentPlayer().Params = P;   // where the player goes on (the log tells it)
        Body = SpawnSavedPlayer();
    } else {
        TCharacterParams P;
        P.Pos = StoryStartPos;
        P.CurStam = P.MaxStam = StoryStartStamina;
        CurrentPlayer().Params = P;
        Body = SpawnPlayerCharacter(CurrentPlayer().Character, P);
    }
    if (!Body) {
        StartLog("Continue: the player could not be built.");
        return false;
    }
    RegisterPlayerTimedItems(CurrentPlayer().Character);
    // The level's music starts again: the continue comes from the menu's.
    ForgetLevelTrack();
    EnterStoryLevel(Scene);
    StartStoryExperience();
    BeginStoryPlay();
    StartLog("Continue: " + CStrToPChar(CurrentPlayer().Character.Name) + " goes on in " + Scene + (FromSave ? "" : " (from the package)") +
             ": " + StoryPlayerSummary(CurrentPlayer()) + ".");
    return true;
}
