// The story's monitor on a real player body stepped by the simulation thread, with the game clock
// set by the test: a knock-out revives the player five seconds later at half stamina (the revival
// and the time skip run on the simulation thread, the monitor on the main one), a death deletes the
// save and shows "You have died.", a checkpoint zone acts once until the player leaves it, and a
// portal leads into the next level of the sample data while one to a missing level does nothing.
// The experience the story's own paths earn: new ground seen from the player in the monitor's frames
// and the meters stepped by the game clock, a skill completing its band taken by the body on the
// simulation thread, a kill through the blows' hook, a second level's grid, and the grids kept by a
// continued story, with the level's enemy the save kept.
#include "game/ui/story/QV_StoryMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileChunks.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/combat/QV_MotileDeath.h"
#include "characters/combat/QV_MotileImpact.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/story/QV_Experience.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/program/LM_Main.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/characters/QV_CharacterChunks.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/ui/story/QV_StoryExperience.h"
#include "game/ui/story/QV_StoryStart.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridEnvBuilder.h"
#include "world/build/LME_GridLevels.h"
#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"

namespace {

namespace fs = std::filesystem;

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

// Runs Fn on the simulation thread between two of its passes and waits for it (10 s at most).
template <class F>
bool OnSimulationThread(F&& Fn) {
    TSimThread* Thread = SimulationThread();
    if (!Thread) return false;
    auto Done = std::make_shared<std::atomic<bool>>(false);
    Thread->QueueRequest([&Fn, Done] {
        Fn();
        *Done = true;
        return false;
    });
    for (int I = 0; I < 2000 && !*Done; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return *Done;
}

bool Joined(TMotileDynamics& B) {
    for (int I = 0; I < 1000; ++I) {
        bool On = false;
        if (!OnSimulationThread([&] { On = B.OnSimMotiles; })) return false;
        if (On) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The body dies on the simulation thread and lies dead; then its maximum stamina is set (below
// 0.01: dead for good; above: knocked out).
bool FellWith(TMotileDynamics& B, float MaxStamina) {
    if (!OnSimulationThread([&] { StartDying(B); })) return false;
    uint32_t Status = 0;
    for (int I = 0; I < 400 && Status != MS_Dead; ++I) {
        if (!OnSimulationThread([&] { Status = B.MStatus; })) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Status == MS_Dead && OnSimulationThread([&] {
               B.MaxStamina = MaxStamina;
               B.Stamina = 0;
           });
}

class StoryMonitorThreads : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ASSERT_EQ(FactoryData().Problem, "");
        InitialiseMotileBodies();
        // The readers of a level's database and placed characters, as the game's modules join them.
        InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));   // the item models: the chest's
        InitialisePhysics();   // the items' bodies are read by the physics module's reader
        InstallItemBlockLookup();   // a held weapon's values come from its item's record
        InitialiseDBObjects();
        InitialiseCharacterChunks();
        InitialiseGridLevels();   // a level's grid: its rooms (the discovery grids follow them)
        ProjectManager->FRootPath = FactoryData().Temp.File("");
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(FactoryData().Temp.File("Resource.lpk"));
        ASSERT_TRUE(ResourcePackage->Update());
        ResetSaveGames();
        Folder = FactoryData().Temp.File("saves_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(Folder);
        StorySaves().Folder = Folder + "/";
        ResetStoryState();
        StoryScreens() = {};
        StoryScreens().ShowDefeat = [this](const std::string& M) { Defeats.push_back(M); };
        StoryScreens().StartTransition = [this](std::function<void()> Change, bool, bool Slow) {
            Pending = std::move(Change);
            SlowFades += Slow ? 1 : 0;
            ++Fades;
            return true;
        };
    }
    void TearDown() override {
        RemoveStoryExperience();
        ResetExperienceState();
        CurrentPlayer() = {};
        StoryScreens() = {};
        ResetStoryState();
        FinaliseGameScene();
        FinaliseSimulationThread();
        SceneNodeFreeHandler();
        FreeCharacterFactory();
        ResetSaveGames();
        ResourcePackage.reset();
        FinaliseGridLevels();
        FinaliseCharacterChunks();
        FinaliseDBObjects();
        FinalisePhysics();
        RemoveItemBlockLookup();
        for (TObjectDB* D : {&SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        SceneDBStrings().Clear();
        FinaliseMotileBodies();
        TCatchSinkTest::TearDown();
    }
    // The player in t_scene at (0, 0, 0), standing, with full stamina 1.
    TMotileDynamics* Player() {
        if (!LoadPackageScene("t_scene")) return nullptr;
        TCharacterParams P;
        P.CurStam = P.MaxStam = 1;
        TQVCharacter Record = Dressed({UID_Loincloth});
        TMotileDynamics* B = SpawnPlayerCharacter(Record, P);
        return B && Joined(*B) ? B : nullptr;
    }
    TSampleAnimation Sample;
    TScopedOverride<std::unique_ptr<TProjectManager>> Project{ProjectManager, std::make_unique<TProjectManager>()};
    TScopedOverride<int32_t> Clock{MainState().GameTime, 10000};
    TScopedOverride<int32_t> Pause{MainState().PauseCount, 0};
    std::string Folder;
    std::vector<std::string> Defeats;
    std::function<void()> Pending;
    int Fades = 0, SlowFades = 0;
};

// Frames of the monitor until the story's phase is Phase (a frame that finds the simulation
// stepping leaves the body's status for the next one); false after two seconds of frames.
bool MonitorUntil(TStoryPhase Phase) {
    for (int I = 0; I < 400 && StoryState().Phase != Phase; ++I) {
        StoryMonitor();
        if (StoryState().Phase != Phase) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return StoryState().Phase == Phase;
}

int LogCount(const std::string& Line) {
    int N = 0;
    for (const std::string& E : CaughtEntries()) N += E.find(Line) != std::string::npos ? 1 : 0;
    return N;
}

// A knock-out with no input after it: nothing for five seconds of the game clock, then one slow
// fade whose change asks the simulation thread for the revival; the body gets up at half its
// maximum, held on the floor by the waking sequence, and the monitor plays on.
TEST_F(StoryMonitorThreads, AKnockOutRevivesThePlayerFiveSecondsLaterAtHalfStamina) {
    TMotileDynamics* B = Player();
    ASSERT_NE(B, nullptr) << ::testing::PrintToString(CaughtEntries());
    ASSERT_TRUE(FellWith(*B, 0.2f));

    ASSERT_TRUE(MonitorUntil(TStoryPhase::KnockedOut));
    EXPECT_EQ(StoryState().ReviveTime, 10000);
    EXPECT_TRUE(Defeats.empty()) << "knocked out, not dead";
    for (int32_t T = 10000; T < 15000; T += 250) {
        MainState().GameTime = T;
        StoryMonitor();
    }
    EXPECT_EQ(Fades, 0) << "nothing before five seconds";
    MainState().GameTime = 15000;
    StoryMonitor();
    MainState().GameTime = 15100;
    StoryMonitor();
    ASSERT_EQ(Fades, 1) << "one fade, not one a frame";
    EXPECT_EQ(SlowFades, 1) << "the knock-out's slow fade";
    ASSERT_TRUE(Pending);

    // The fade's change: the revival goes to the simulation thread, whose next pass runs it.
    Pending();
    EXPECT_GE(MainState().PauseCount, 1) << "the game is held while the fade lifts";
    EXPECT_EQ(StoryState().Phase, TStoryPhase::Playing);
    EXPECT_EQ(StoryState().WakeFlags, uint32_t(WF_Waking));
    EXPECT_EQ(StoryState().WakeStart, 15100 + ReviveWakeDelayMs);
    for (int I = 0; I < 2000 && BodyChangePending(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(BodyChangePending()) << "the simulation thread ran the revival";
    struct {
        uint32_t Status, StatusEx;
        float Stamina, Max;
    } Seen{};
    ASSERT_TRUE(OnSimulationThread([&] { Seen = {B->MStatus, B->StatusEx, B->Stamina, B->MaxStamina}; }));
    EXPECT_NE(Seen.Status, MS_Dead);
    EXPECT_NE(Seen.Status & MS_Dying, MS_Dying) << "up again";
    EXPECT_NEAR(Seen.Max, 0.2f, 1e-5f);
    EXPECT_GE(Seen.Stamina, 0.5f * Seen.Max - 1e-4f) << "from half its maximum it recovers";
    EXPECT_EQ(Seen.StatusEx & WakeHeldStatusEx, WakeHeldStatusEx) << "held on the floor";
    // What the revival gave, as the simulation thread said when it ran it.
    EXPECT_EQ(LogCount("Story: the player revived at stamina 0.100 of 0.200."), 1) << ::testing::PrintToString(CaughtEntries());

    // The waking sequence holds the body down through the simulation thread as the frames go on.
    MainState().PauseCount = 0;
    MainState().GameTime = 17200;
    StoryMonitor();
    for (int I = 0; I < 2000 && BodyChangePending(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    float Speed = 0;
    ASSERT_TRUE(OnSimulationThread([&] { Speed = B->BaseSpeed; }));
    EXPECT_FLOAT_EQ(Speed, 0.4f);
    EXPECT_EQ(Fades, 1);
}

// Dead for good: the save is removed (a checkpoint would stay) and the defeat says so, once.
TEST_F(StoryMonitorThreads, ADeathDeletesTheSaveAndShowsYouHaveDied) {
    TMotileDynamics* B = Player();
    ASSERT_NE(B, nullptr) << ::testing::PrintToString(CaughtEntries());
    ASSERT_GT(StorySaves().CreateNewSaveSlot("Hero"), 0);
    ASSERT_TRUE(SaveGame(GameSceneSave()));
    const std::string Save = StorySaves().GetSaveFileName(SaveKindSave);
    ASSERT_TRUE(fs::exists(Save));
    ASSERT_TRUE(FellWith(*B, 0.005f));

    ASSERT_TRUE(MonitorUntil(TStoryPhase::Dead));
    EXPECT_FALSE(fs::exists(Save)) << "the dead player's save is gone";
    EXPECT_EQ(Defeats, std::vector<std::string>{"You have died."});
    EXPECT_EQ(StoryState().LastDefeat, "You have died.");
    MainState().GameTime += 6000;
    StoryMonitor();
    EXPECT_EQ(Defeats.size(), 1u) << "shown once";
    EXPECT_EQ(Fades, 0) << "no revival for the dead";
}

// A checkpoint zone round the player: the checkpoint is made as the player comes in, not again
// while it stays, and again after it left and came back.
TEST_F(StoryMonitorThreads, ACheckpointZoneActsAsThePlayerComesInAndAgainOnlyAfterLeaving) {
    TMotileDynamics* B = Player();
    ASSERT_NE(B, nullptr) << ::testing::PrintToString(CaughtEntries());
    ASSERT_GT(StorySaves().CreateNewSaveSlot("Hero"), 0);
    const std::string Checkpoint = StorySaves().GetSaveFileName(SaveKindCheckpoint);
    TScene& Scene = *GameScene();
    auto Z = std::make_unique<T3DNode>();
    Z->Name = ZoneName(CheckpointZoneName);
    Z->CBExt = {150, 400, 150};
    T3DNode* Zone = Scene.AddChild(std::move(Z));
    auto PlaceZone = [&](float X) {
        Zone->LclMat[3] = {X, 0, 0};
        Zone->Updatematrices();
    };
    const TA3f At = B->CObj->WrlMat[3];
    Zone->LclMat[3] = {At[0], 0, At[2]};
    Zone->Updatematrices();
    const P3DNode Top[] = {Zone};
    Scene.AppendContent(Top);
    ASSERT_EQ(ClassifyZone(Zone->Name).Action, TZoneAction::Checkpoint);

    StoryMonitor();
    EXPECT_TRUE(fs::exists(Checkpoint)) << "made as the player came in\n" << ::testing::PrintToString(CaughtEntries());
    fs::remove(Checkpoint);
    StoryMonitor();
    StoryMonitor();
    EXPECT_FALSE(fs::exists(Checkpoint)) << "standing in it acts no more";
    PlaceZone(At[0] + 5000);
    StoryMonitor();
    EXPECT_FALSE(fs::exists(Checkpoint));
    PlaceZone(At[0]);
    Zone->LclMat[3][2] = At[2];
    Zone->Updatematrices();
    StoryMonitor();
    EXPECT_TRUE(fs::exists(Checkpoint)) << "back in after leaving: made again";
}

// A portal to a level nobody holds does nothing; one to kelmora02 fades into it and the player
// arrives there.
TEST_F(StoryMonitorThreads, APortalLeadsIntoTheNextLevelAndOneToAMissingLevelDoesNothing) {
    TMotileDynamics* B = Player();
    ASSERT_NE(B, nullptr) << ::testing::PrintToString(CaughtEntries());
    ASSERT_TRUE(SceneExists("kelmora02", GameSceneSource())) << "the sample data's second level";
    GameScene()->Name = StrToCStr("kelmora01");
    T3DNode Nowhere;
    Nowhere.Name = PortalZoneName(ZoneTeleport, "kelmora77");
    UsePortal(Nowhere);
    EXPECT_EQ(Fades, 0) << "no level: no dissolve, no fade";
    EXPECT_FALSE(StoryState().GoToSpawn);

    T3DNode Door;
    Door.Name = PortalZoneName(ZoneKeepFacing, "Kelmora02");
    UsePortal(Door);
    ASSERT_EQ(Fades, 1);
    EXPECT_EQ(PendingScene(), "kelmora02");
    ASSERT_TRUE(Pending);
    Pending();
    EXPECT_EQ(CStrToPChar(GameScene()->Name), "kelmora02");
    ASSERT_NE(PlayerBody(), nullptr) << "the player arrived";
    EXPECT_NE(PlayerBody(), B) << "built again in the new level";
}

// Every node of the scene's sectors, children first searched depth-first, that Keep accepts.
template <class F>
void CollectNodes(T3DNode& Node, F&& Keep, std::vector<T3DNode*>& Out) {
    if (Keep(Node)) Out.push_back(&Node);
    for (int32_t I = 0; I <= Node.LastChildIndex(); ++I)
        if (P3DNode C = Node.GetChild(I)) CollectNodes(*C, Keep, Out);
}
// The same under the simulation's node lock: the simulation thread hangs items into the hands of
// bodies as they join, adding child nodes while the test looks.
template <class F>
void Collect(T3DNode& Node, F&& Keep, std::vector<T3DNode*>& Out) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    CollectNodes(Node, Keep, Out);
}

// Classes 0 and 3 find their torch lying in the level: a scene instance of item 31, a physical
// object where the class's start puts it; the others bring theirs in the hand.
TEST_F(StoryMonitorThreads, TheNamelessAndTheVillagerFindTheTorchLyingInTheLevel) {
    ASSERT_TRUE(LoadPackageScene("t_scene"));
    const struct {
        int32_t Class;
        bool Placed;
        TA3f At;
    } Cases[] = {{0, true, {8000, 500, 4000}}, {1, false, {}}, {2, false, {}}, {3, true, {8045, 4.7f, 4075}}};
    for (const auto& C : Cases) {
        SCOPED_TRACE("class " + std::to_string(C.Class));
        T3DNode* Prop = PlaceStartProp(C.Class);
        ASSERT_EQ(Prop != nullptr, C.Placed) << ::testing::PrintToString(CaughtEntries());
        if (!Prop) continue;
        EXPECT_EQ(Prop->FunctionID & 0xC0000000u, ScopeScene) << "an instance of its own";
        TCLink Link{};
        ASSERT_TRUE(GetObjRecord(Prop->FunctionID, PB_Link, Link));
        EXPECT_EQ(Link.TemplateUID, StartTorchUID);
        EXPECT_TRUE(Prop->NodeFlag & NF_DBObject);
        for (size_t K = 0; K < 3; ++K) EXPECT_NEAR(Prop->LclMat[3][K], C.At[K], 1e-3f);
        EXPECT_EQ(Prop->Parent, GameScene());
    }
}

// A continued story: the save's level, and the player built where the save left it, facing the
// way it faced, with its stamina.
TEST_F(StoryMonitorThreads, AContinuedStoryPutsThePlayerWhereTheSaveLeftIt) {
    ASSERT_TRUE(LoadPackageScene("t_scene"));
    GameScene()->Name = StrToCStr("t_scene");
    TCharacterParams P;
    P.Pos = {250, 0, -400};
    P.Dir = 1.5707964f;   // facing +x
    P.CurStam = 0.1f;
    P.MaxStam = 0.2f;
    TQVCharacter Record = Dressed({UID_Loincloth});
    Record.Name = StrToCStr("Hero");
    TMotileDynamics* B = SpawnPlayerCharacter(Record, P);
    ASSERT_NE(B, nullptr);
    ASSERT_TRUE(Joined(*B));
    ASSERT_GT(StorySaves().CreateNewSaveSlot("Hero"), 0);
    ASSERT_TRUE(SaveGame(GameSceneSave()));

    ASSERT_TRUE(ContinueStory()) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(CStrToPChar(GameScene()->Name), "t_scene");
    TMotileDynamics* Again = PlayerBody();
    ASSERT_NE(Again, nullptr);
    ASSERT_TRUE(Joined(*Again));
    TA4x3f M{};
    float Max = 0;
    ASSERT_TRUE(OnSimulationThread([&] {
        M = Again->CObj->WrlMat;
        Max = Again->MaxStamina;
    }));
    EXPECT_NEAR(M[3][0], 250, 5);
    EXPECT_NEAR(M[3][2], -400, 5);
    EXPECT_NEAR(M[2][0], 1, 0.05f) << "facing +x as it did";
    EXPECT_NEAR(Max, 0.2f, 1e-3f);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Hero");
    // The log's summary tells the placement the player goes on from.
    EXPECT_NE(StoryPlayerSummary(CurrentPlayer()).find("at (250, "), std::string::npos) << StoryPlayerSummary(CurrentPlayer());
}

// A new story as mkdata's data has it: kelmora01 with its checkpoint, its portal to kelmora02 and
// its chest, the enemy spawned with the sword in its hand, and the player of class 1 at the start
// with the torch the class brings, standing up through the simulation thread.
TEST_F(StoryMonitorThreads, ANewStoryStartsInTheFirstLevelWithItsZonesChestAndEnemy) {
    TQVCharacter Record = Dressed({UID_Loincloth});
    Record.Name = StrToCStr("Hero");
    ASSERT_TRUE(StartNewStory(Record, 1)) << ::testing::PrintToString(CaughtEntries());
    TScene& Scene = *GameScene();
    EXPECT_EQ(CStrToPChar(Scene.Name), StoryFirstLevel);
    std::vector<TZoneRule> Zones;
    for (TSector* S : Scene.SSector)
        if (S)
            for (P3DNode Z : S->TrgrZone) Zones.push_back(ClassifyZone(Z->Name));
    EXPECT_EQ(Zones, (std::vector<TZoneRule>{{TZoneAction::Checkpoint, "", 0}, {TZoneAction::Portal, "kelmora02", 0}}));
    std::vector<T3DNode*> Chests;
    Collect(Scene, [](T3DNode& N) { return N.FunctionID == (ScopeScene | 1); }, Chests);
    EXPECT_EQ(Chests.size(), 1u) << "the oak chest";
    EXPECT_GT(SceneObjectDB().Entriesn(), 0) << "the level's own database";

    TMotileDynamics* Player = PlayerBody();
    ASSERT_NE(Player, nullptr);
    ASSERT_TRUE(Joined(*Player));
    const TA3f At = Player->CObj->WrlMat[3];
    EXPECT_NEAR(At[0], StoryStartPos[0], 1);
    EXPECT_NEAR(At[2], StoryStartPos[2], 1);
    EXPECT_EQ(CurrentPlayer().Character.HandEq[1].iUID, StartTorchUID) << "the class's torch";
    EXPECT_EQ(StoryState().WakeFlags, uint32_t(WF_StandingUp));
    EXPECT_EQ(LogCount("Story: 1 characters of the level spawned."), 1) << ::testing::PrintToString(CaughtEntries());
    std::vector<T3DNode*> Enemies;
    Collect(Scene, [Player](T3DNode& N) {
        auto* B = dynamic_cast<TMotileDynamics*>(N.PhysObj.get());
        return B && B != Player;
    }, Enemies);
    ASSERT_EQ(Enemies.size(), 1u);
    auto* Enemy = static_cast<TMotileDynamics*>(Enemies[0]->PhysObj.get());
    ASSERT_TRUE(Joined(*Enemy));
    int32_t Weapons = 0;
    uint32_t Faction = 0;
    ASSERT_TRUE(OnSimulationThread([&] {
        Weapons = Enemy->Weapons;
        Faction = Enemy->Faction;
    }));
    EXPECT_GE(Weapons, 1) << "the sword in its hand";
    EXPECT_EQ(Faction & 1u, 0u) << "no friend of the player's";
    // The standing-up sequence starts at the next frame: the kneel-stand, on the simulation thread.
    MainState().GameTime += 16;
    StoryMonitor();
    EXPECT_EQ(StoryState().WakeFlags, 0u);
    for (int I = 0; I < 2000 && BodyChangePending(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(BodyChangePending());
}

// -- Experience ------------------------------------------------------------------------------------

// The player's enemy in the scene: the one other body.
TMotileDynamics* OtherBody(TScene& Scene, const TMotileDynamics* Player) {
    std::vector<T3DNode*> Found;
    Collect(Scene, [Player](T3DNode& N) {
        auto* B = dynamic_cast<TMotileDynamics*>(N.PhysObj.get());
        return B && B != Player;
    }, Found);
    return Found.size() == 1 ? static_cast<TMotileDynamics*>(Found[0]->PhysObj.get()) : nullptr;
}

// The start room's cells as the level grid lays them out: the player's cell and its room.
struct TStartCell {
    int32_t X = 0, Z = 0, Room = 0;
};
TStartCell StartCell(const TGridEnvManager& M) {
    const TA2i E = M.Sector->GridExt;
    TStartCell C;
    C.X = int32_t(std::floor(StoryStartPos[0] / DiscoveryCellSize)) + E[0] / 2;
    C.Z = int32_t(std::floor(StoryStartPos[2] / DiscoveryCellSize)) + E[1] / 2;
    C.Room = M.RoomOfCell(C.Z * E[0] + C.X);
    return C;
}

// The room (1-based) shown as the game's frames show one: fixed in view, its roof faded out over
// the frames of a second.
void ShowRoom(TGridEnvManager& Rooms, int32_t Room) {
    TScopedOverride<uint32_t> Frame{MainState().FrameTime, MainState().FrameTime};
    Rooms.FixedRoom = Room;
    bool Done = true;
    Rooms.ProcessRoofVis(Done);
    MainState().FrameTime += RoofFadeMs + 50;
    Rooms.ProcessRoofVis(Done);
}

// A new story enters kelmora01's discovery grid at the level grid's extent with its music; the
// monitor's first frame pays 10 for every cell seen around the player and a second frame at the
// same place nothing more; as the game clock runs the meters turn the experience into overall
// progress and spend it. A portal into kelmora02 gives that level a grid of its own, the music
// running on.
TEST_F(StoryMonitorThreads, TheMonitorPaysForNewGroundAndTheMetersRunOnTheGameClock) {
    TQVCharacter Record = Dressed({UID_Loincloth});
    Record.Name = StrToCStr("Hero");
    ASSERT_TRUE(StartNewStory(Record, 1)) << ::testing::PrintToString(CaughtEntries());
    TPlayerExperiences& E = CurrentPlayer().Experiences;
    ASSERT_EQ(E.Map.size(), 1u);
    ASSERT_EQ(E.Current, 0);
    const TMapDiscovery& M = E.Map[0];
    EXPECT_EQ(CStrToPChar(M.MapName), StoryFirstLevel);
    TGridLevel* Level = GridLevelOf(*GameScene());
    ASSERT_NE(Level, nullptr) << "kelmora01 is a grid level";
    const TGridEnvManager* Rooms = &Level->Rooms;
    ASSERT_NE(Rooms->Sector, nullptr);
    EXPECT_EQ(M.W, Rooms->Sector->GridExt[0]);
    EXPECT_EQ(M.H, Rooms->Sector->GridExt[1]);
    ASSERT_GT(M.W, 0);
    EXPECT_EQ(StoryExperienceState().Track, "Msc_UW01Amb");
    TMotileDynamics* Player = PlayerBody();
    ASSERT_NE(Player, nullptr);
    auto* Brain = dynamic_cast<TPlayerBehaviour*>(Player->Behaviour.get());
    ASSERT_NE(Brain, nullptr);
    EXPECT_EQ(Brain->Link, &PlayerControlLink()) << "the story's player walks by the controls";
    ASSERT_TRUE(Joined(*Player));
    EXPECT_EQ(CurrentPlayer().Character.Experience, 0u);

    // The start room shown as the game's frames show it: its roof faded out (held in view by the
    // room fixed, as the camera's target would).
    const TStartCell S = StartCell(*Rooms);
    ASSERT_GT(S.Room, 0) << "the start lies in a room";
    ShowRoom(Level->Rooms, S.Room);
    // The frame the player is drawn in: its node's place as the validation leaves it.
    MainState().GameTime += 16;
    StoryMonitor();
    const uint32_t Paid = CurrentPlayer().Character.Experience;
    int32_t Seen = 0;
    for (int32_t Z = 0; Z < M.H; ++Z)
        for (int32_t X = 0; X < M.W; ++X) {
            if (!M.Seen(X, Z)) continue;
            ++Seen;
            EXPECT_LE(std::abs(X - S.X), 2) << "cell " << X << ", " << Z;
            EXPECT_LE(std::abs(Z - S.Z), 2) << "cell " << X << ", " << Z;
            EXPECT_TRUE(TLevelDiscoveryGrid(*Rooms).CellVisible(X, Z)) << "a cell of a room the player sees";
        }
    EXPECT_TRUE(M.Seen(S.X, S.Z)) << "the player's own cell";
    EXPECT_EQ(Paid, uint32_t(Seen) * DiscoveryCellExp);
    ASSERT_GE(Paid, 8u) << "enough for the meters below";
    MainState().GameTime += 16;
    StoryMonitor();
    EXPECT_EQ(CurrentPlayer().Character.Experience, Paid) << "known ground pays nothing";

    // A second later: one point of training costs 1 experience and 100 ms (no bands yet), one unit
    // of overall progress 4 pending experience and 400 ms.
    const uint32_t Progress = ExperienceState().GlobalProgress;
    MainState().GameTime += 1000;
    StoryMonitor();
    EXPECT_EQ(CurrentPlayer().Character.Experience, Paid - std::min<uint32_t>(Paid, 10));
    EXPECT_EQ(ExperienceState().GlobalProgress, Progress + 2);

    // Through the portal: kelmora02's own grid, the music running on.
    T3DNode Door;
    Door.Name = PortalZoneName(ZoneKeepFacing, "kelmora02");
    UsePortal(Door);
    ASSERT_TRUE(Pending);
    Pending();
    ASSERT_EQ(E.Map.size(), 2u);
    EXPECT_EQ(E.Current, 1);
    EXPECT_EQ(CStrToPChar(E.Map[1].MapName), "kelmora02");
    EXPECT_EQ(StoryExperienceState().Track, "Msc_UW01Amb");
    EXPECT_EQ(LogCount("Experience: kelmora02 entered"), 1) << ::testing::PrintToString(CaughtEntries());
}

// A skill in training that completes its band in the monitor's frames: the player's body takes
// the record's new skills on the simulation thread and opens the band's technique.
TEST_F(StoryMonitorThreads, ASkillCompletingItsBandOpensTheTechniqueOnTheBody) {
    TQVCharacter Record = Dressed({UID_Loincloth});
    Record.Name = StrToCStr("Hero");
    Record.Skill[0].SklLvl = 4990;
    Record.Skill[0].TecDat = {1, 0, 0, 0, 0, 0};   // in training: band 0's technique chosen
    Record.Experience = 100;
    ASSERT_TRUE(StartNewStory(Record, 1)) << ::testing::PrintToString(CaughtEntries());
    TMotileDynamics* Player = PlayerBody();
    ASSERT_NE(Player, nullptr);
    ASSERT_TRUE(Joined(*Player));
    uint32_t Bits = 0;
    ASSERT_TRUE(OnSimulationThread([&] { Bits = Player->Traits.SkillDat; }));
    EXPECT_EQ(Bits & SK_TrainedStrikes, 0u) << "band 0 not complete yet";
    MainState().GameTime += 1000;
    StoryMonitor();
    EXPECT_EQ(CurrentPlayer().Character.Skill[0].SklLvl, 5000) << "ten points, stopped at the band's start";
    for (int I = 0; I < 2000 && BodyChangePending(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint16_t Level = 0;
    ASSERT_TRUE(OnSimulationThread([&] {
        Bits = Player->Traits.SkillDat;
        Level = Player->CharDesc ? Player->CharDesc->Skill[0].SklLvl : 0;
    }));
    EXPECT_EQ(Level, 5000);
    EXPECT_NE(Bits & SK_TrainedStrikes, 0u) << "the band's technique is the body's now";
}

// The blows' kill hook as the game installs it, called on the simulation thread for the sample
// level's enemy: its worth (its combat skill and the sword it holds) is given on the main thread's
// deferred calls; a blow on the fallen body again gives nothing, and neither does a kill outside
// the story.
TEST_F(StoryMonitorThreads, AKillByThePlayersBlowIsWorthTheVictimsSkillAndSword) {
    InstallStoryExperience();
    auto Hook = ImpactServices().KillHook.load();
    ASSERT_NE(Hook, nullptr);
    TQVCharacter Record = Dressed({UID_Loincloth});
    Record.Name = StrToCStr("Hero");
    ASSERT_TRUE(StartNewStory(Record, 1)) << ::testing::PrintToString(CaughtEntries());
    TMotileDynamics* Enemy = OtherBody(*GameScene(), PlayerBody());
    ASSERT_NE(Enemy, nullptr);
    ASSERT_TRUE(Joined(*Enemy));
    // The sword's damage bytes as its item record holds them.
    double Weapon = 0;
    bool Armed = false;
    ASSERT_TRUE(OnSimulationThread([&] {
        if (!Enemy->Weapon) return;
        const TItemBlock B = ItemBlockOf(*Enemy->Weapon, IB_Weapon);
        if (!B.Found || B.Bytes.size() <= WB_Pierce) return;
        Armed = true;
        for (size_t At : {size_t(WB_Slash), size_t(WB_Crush), size_t(WB_Pierce)})
            Weapon += std::nearbyint(std::sqrt(B.Bytes[At] * 0.05) * 10);
    }));
    ASSERT_TRUE(Armed) << "Rask holds the sword";
    const uint32_t Worth = uint32_t(20 * 100 + 200 + Weapon);   // combat skill 20, no bands, fresh

    const uint32_t Before = CurrentPlayer().Character.Experience;
    ASSERT_TRUE(OnSimulationThread([&] { Hook(*Enemy); }));
    EXPECT_EQ(CurrentPlayer().Character.Experience, Before) << "given on the main thread";
    RunPersistentActions(DeferredCalls);
    EXPECT_EQ(CurrentPlayer().Character.Experience, Before + Worth);
    EXPECT_EQ(StoryExperienceState().Kills, 1u);

    // Struck again as it falls: no second kill.
    ASSERT_TRUE(OnSimulationThread([&] {
        Enemy->MStatus = MS_Dying;
        Hook(*Enemy);
    }));
    RunPersistentActions(DeferredCalls);
    EXPECT_EQ(CurrentPlayer().Character.Experience, Before + Worth) << "a body already falling is no new kill";

    // Outside the story a kill earns nothing.
    StoryScreens().GameMode = [] { return 8; };
    ASSERT_TRUE(OnSimulationThread([&] {
        Enemy->MStatus = MS_Standing;
        Hook(*Enemy);
    }));
    RunPersistentActions(DeferredCalls);
    EXPECT_EQ(CurrentPlayer().Character.Experience, Before + Worth);
    RemoveStoryExperience();
    EXPECT_EQ(ImpactServices().KillHook.load(), nullptr);
}

// A continued story goes on with the ground its save had seen: a fresh start knows only the
// character the continue screen read, and the save brings back the grids and the journal.
TEST_F(StoryMonitorThreads, AContinuedStoryKeepsTheGroundItsSaveHadSeen) {
    TQVCharacter Record = Dressed({UID_Loincloth});
    Record.Name = StrToCStr("Hero");
    ASSERT_GT(StorySaves().CreateNewSaveSlot("Hero"), 0);
    ASSERT_TRUE(StartNewStory(Record, 1)) << ::testing::PrintToString(CaughtEntries());
    ASSERT_TRUE(Joined(*PlayerBody()));
    TGridLevel* Level = GridLevelOf(*GameScene());
    ASSERT_NE(Level, nullptr);
    ShowRoom(Level->Rooms, StartCell(Level->Rooms).Room);
    MainState().GameTime += 16;
    StoryMonitor();
    const TPlayerExperiences Seen = CurrentPlayer().Experiences;
    ASSERT_EQ(Seen.Map.size(), 1u);
    ASSERT_GT(CurrentPlayer().Character.Experience, 0u) << "ground was seen before the save";
    const uint32_t LootSeed = CurrentPlayer().LootSeed;
    // The level's tile sets by name: the floors and walls its grid is built with.
    auto SetNames = [](const TGridLevel& L) {
        std::vector<std::string> Names;
        const TGridEnvBuilder* B = ExistingGridEnvBuilder();
        if (!B) return Names;
        for (int32_t I : L.Sets.WallSet) Names.push_back("wall " + CStrToPChar(B->Registry.GetWallSetName(I)));
        for (int32_t I : L.Sets.FloorSet) Names.push_back("floor " + CStrToPChar(B->Registry.GetFloorSetName(I)));
        return Names;
    };
    const std::vector<std::string> Sets = SetNames(*Level);
    ASSERT_GE(Sets.size(), 2u) << "kelmora01 is built of a wall set and a floor set";
    ASSERT_TRUE(SaveGame(GameSceneSave()));

    // As a new run of the game has it: the player's state empty but for the character.
    const TQVCharacter Character = CurrentPlayer().Character;
    CurrentPlayer() = {};
    CurrentPlayer().Character = Character;
    ASSERT_TRUE(ContinueStory()) << ::testing::PrintToString(CaughtEntries());
    const TPlayerExperiences& Again = CurrentPlayer().Experiences;
    ASSERT_EQ(Again.Map.size(), 1u);
    EXPECT_EQ(Again.Map[0].CellDat, Seen.Map[0].CellDat) << "the seen ground came back";
    EXPECT_EQ(Again.Current, 0) << "and is the level's grid again";
    EXPECT_EQ(CurrentPlayer().LootSeed, LootSeed);
    EXPECT_EQ(CurrentPlayer().Journal.size(), 1u) << "the story's first journal entry";
    ASSERT_TRUE(Joined(*PlayerBody()));
    // The level's enemy, never fought, is kept by the save and stands in the level again, armed.
    EXPECT_EQ(LogCount("Story: 1 characters of the level spawned."), 2) << ::testing::PrintToString(CaughtEntries());
    TMotileDynamics* Enemy = OtherBody(*GameScene(), PlayerBody());
    ASSERT_NE(Enemy, nullptr) << "the enemy came back with the level";
    ASSERT_TRUE(Joined(*Enemy));
    int32_t Weapons = 0;
    ASSERT_TRUE(OnSimulationThread([&] { Weapons = Enemy->Weapons; }));
    EXPECT_GE(Weapons, 1) << "the sword still in its hand";
    EXPECT_EQ(CStrToPChar(Enemy->CObj->Name), "Rask");
    TGridLevel* Again2 = GridLevelOf(*GameScene());
    ASSERT_NE(Again2, nullptr);
    EXPECT_EQ(SetNames(*Again2), Sets) << "the continued level has its floors and walls to build";
    ShowRoom(Again2->Rooms, StartCell(Again2->Rooms).Room);
    const uint32_t Exp = CurrentPlayer().Character.Experience;
    MainState().GameTime += 16;
    StoryMonitor();
    EXPECT_EQ(CurrentPlayer().Character.Experience, Exp) << "the ground seen before pays nothing again";
}

}  // namespace
