// The arena in the game scene, on the sample data mkdata writes: a new career enters arenahub with
// the player on its place and the shopkeeper behind the counter; a match loads its map with the
// player and the opponent, the fight monitor on the real simulation sees the opponent fall, the way
// back reaches the hub with the prize; the save keeps the roster and the purse, and a continued
// career finds them again in the hub.
#include "game/ui/arena/QV_ArenaHubScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileChunks.h"
#include "characters/combat/QV_MotileDeath.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/program/LM_Main.h"
#include "game/data/arena/QV_Randomiser.h"
#include "game/data/characters/QV_CharacterChunks.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_ArenaItems.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/ui/arena/QV_ArenaFights.h"
#include "game/ui/arena/QV_ArenaMaps.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t UID_SampleSword = 23;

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

struct TBodyView {
    TMotileDynamics* Body;
    TA3f At;
    TA3f Facing;
    uint32_t Faction;
};
// Every body of the game scene's simulation once all have joined, read on the simulation thread.
std::vector<TBodyView> Bodies() {
    std::vector<TBodyView> Out;
    for (TMotileDynamics* B : SceneBodies()) Joined(*B);
    OnSimulationThread([&] {
        for (TMotileDynamics* B : SceneBodies())
            if (B->CObj) Out.push_back({B, B->CObj->WrlMat[3], B->CObj->WrlMat[2], B->Faction});
    });
    return Out;
}

float FlatDistance(const TA3f& A, const TA3f& B) { return std::hypot(A[0] - B[0], A[2] - B[2]); }

class ArenaScene : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ASSERT_EQ(FactoryData().Problem, "");
        InitialiseMotileBodies();
        InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
        InitialisePhysics();
        InstallItemBlockLookup();
        InitialiseDBObjects();
        InitialiseCharacterChunks();
        // The arena's items and the randomiser's instances, as the game's modules join them.
        InitialiseArenaItems();
        RandomiserHooks() = {CloneObject, DeleteScopedObject};
        ASSERT_TRUE(OpenActorLibrary(FactoryData().Resources));
        ProjectManager->FRootPath = FactoryData().Temp.File("");
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(FactoryData().Temp.File("Resource.lpk"));
        ASSERT_TRUE(ResourcePackage->Update());
        ResetSaveGames();
        Folder = FactoryData().Temp.File("saves_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(Folder);
        ArenaSaves().Folder = Folder + "/";
        ArenaState() = {};
        ArenaFight() = {};
        ArenaFightHooks() = {};
        ArenaFightHooks().SetState = [this](int32_t S) { State = S; };
        // Each board is drawn from a clock of the test's own: the same boards every run.
        ArenaHooks().Clock = [N = 0u]() mutable { return ++N; };
    }
    void TearDown() override {
        ArenaHooks().Clock = nullptr;
        ArenaFightHooks() = {};
        ArenaFight() = {};
        ArenaState() = {};
        FinaliseGameScene();
        FinaliseSimulationThread();
        SceneNodeFreeHandler();
        FreeCharacterFactory();
        ResetSaveGames();
        ResourcePackage.reset();
        CloseActorLibrary();
        RandomiserHooks() = {};
        FinaliseArenaItems();
        FinaliseCharacterChunks();
        FinaliseDBObjects();
        FinalisePhysics();
        RemoveItemBlockLookup();
        for (TObjectDB* D : {&SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        SceneDBStrings().Clear();
        FinaliseMotileBodies();
        TCatchSinkTest::TearDown();
    }
    TSampleAnimation Sample;
    TScopedOverride<std::unique_ptr<TProjectManager>> Project{ProjectManager, std::make_unique<TProjectManager>()};
    TScopedOverride<int32_t> Clock{MainState().GameTime, 10000};
    TScopedOverride<int32_t> Pause{MainState().PauseCount, 0};
    std::string Folder;
    int32_t State = 0;
};

// The hub as a new career enters it: the player on its place facing -z, on the player's side, and
// the shopkeeper behind the counter facing into the room.
void ExpectHub(const char* When) {
    SCOPED_TRACE(When);
    ASSERT_NE(GameScene(), nullptr);
    EXPECT_EQ(CStrToPChar(GameScene()->Name), HubSceneName);
    TMotileDynamics* Player = PlayerBody();
    ASSERT_NE(Player, nullptr);
    const std::vector<TBodyView> All = Bodies();
    ASSERT_EQ(All.size(), 2u) << "the player and the shopkeeper, once each";
    for (const TBodyView& V : All) {
        if (V.Body == Player) {
            EXPECT_LT(FlatDistance(V.At, HubPlayerSpot), 10.0f);
            EXPECT_NEAR(V.Facing[2], -1, 0.05f) << "facing -z";
            EXPECT_EQ(V.Faction, PlayerSideFaction);
        } else {
            EXPECT_LT(FlatDistance(V.At, HubShopkeeperSpot), 10.0f);
            EXPECT_EQ(V.Faction, PlayerSideFaction) << "the shopkeeper is no enemy";
        }
    }
}

TEST_F(ArenaScene, ANewCareerFightsADuelOnItsMapReturnsToTheHubAndContinuesFromItsSave) {
    TPlayerState& Player = CurrentPlayer();
    Player.Character = Dressed({UID_Loincloth});
    Player.Character.Name = StrToCStr("Gladius");
    // The creation made its sword in the scene database; the hub reads a database of its own.
    const uint32_t Sword = NewInstance(UID_SampleSword);
    ASSERT_EQ(Sword & UIDScopeBits, ScopeScene);
    Player.Character.HandEq[0].iUID = Sword;
    SetCurrentSaves(ArenaSaves());
    ASSERT_GT(ArenaSaves().CreateNewSaveSlot("Gladius"), 0);
    ASSERT_TRUE(StartNewArena(Player)) << ::testing::PrintToString(CaughtEntries());
    ExpectHub("a new career");
    EXPECT_EQ(Player.Money, MoneyFromValue(19));
    EXPECT_EQ(ArenaState().RecruitPool.size(), size_t(RecruitPoolSize));
    // The sword came over into the hub's database; the loadouts keep it, the hand gives it to the
    // inventory.
    ASSERT_FALSE(Player.Character.Inventory.CItem.empty());
    const uint32_t Carried = Player.Character.Inventory.CItem[0].ItmUID;
    TCLink Link{};
    ASSERT_TRUE(GetObjRecord(Carried, PB_Link, Link)) << "the sword is in the hub's scene database";
    EXPECT_EQ(Link.TemplateUID, UID_SampleSword);

    // A duel of the lowest tier, the arena player alone (the board's own draw is the clock's).
    const auto Matches0 = ArenaState().ArenaMatches;
    TArenaMatch Duel = ArenaMatchTemplates[0];
    ASSERT_EQ(Duel.Kind, MatchDuel);
    InitMatch(Duel, 0);
    ArenaState().CurrentMatch = Duel;
    const uint32_t Prize = Duel.Prize;
    TArenaFight& F = ArenaFight();
    const TFightPlan Plan = BeginMatch(F, Player, {0}, 7);
    const uint32_t AfterFee = Player.Money;
    ASSERT_TRUE(StartMatchScene(F, Player, Plan)) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(CStrToPChar(GameScene()->Name), ArenaMaps()[size_t(Plan.Map)].Scene);
    ASSERT_NE(F.PlayerBody, nullptr);
    EXPECT_EQ(F.PlayerBody, PlayerBody());
    const std::vector<TBodyView> Fighters = Bodies();
    ASSERT_EQ(Fighters.size(), 1 + Plan.SetUp.Opponents.size());
    TMotileDynamics* Opponent = nullptr;
    for (const TBodyView& V : Fighters) {
        if (V.Body == F.PlayerBody) {
            EXPECT_LT(FlatDistance(V.At, TA3f(Plan.SetUp.Team[0][3])), 10.0f) << "the player on its spot";
            EXPECT_EQ(V.Faction, PlayerSideFaction);
        } else {
            Opponent = V.Body;
            EXPECT_LT(FlatDistance(V.At, TA3f(Plan.SetUp.Opponents[0].At[3])), 10.0f) << "the opponent on its spot";
            EXPECT_NE(V.Faction, PlayerSideFaction);
        }
    }
    ASSERT_NE(Opponent, nullptr);
    // Both stand: the monitor lets the fight run.
    for (int I = 0; I < 20; ++I) ArenaFightMonitor(F, *GameScene());
    EXPECT_FALSE(F.Ended);
    // The opponent falls on the simulation thread; the monitor sees the end on the real simulation.
    ASSERT_TRUE(OnSimulationThread([&] { StartDying(*Opponent); }));
    for (int I = 0; I < 600 && !F.Ended; ++I) {
        ArenaFightMonitor(F, *GameScene());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(F.Ended);
    EXPECT_EQ(State, FightStateWon);

    ASSERT_TRUE(ReturnToHub(F, Player, State)) << ::testing::PrintToString(CaughtEntries());
    ExpectHub("back from the fight");
    EXPECT_NE(ArenaState().ArenaMatches, Matches0) << "fresh offers";
    TQVMoney Paid = TQVMoney::FromL(AfterFee);
    Paid.Add(TQVMoney::FromL(Prize));
    EXPECT_EQ(Player.Money, Paid.L()) << "the prize paid";
    EXPECT_EQ(CStrToPChar(Player.Character.Name), "Gladius") << "the arena player's own record again";
    EXPECT_EQ(Player.Character.ExtItems, &ArenaState().PlayerStash);

    // Saved in the hub, the career comes back from the slot.
    ASSERT_TRUE(SaveGame(GameSceneSave())) << ::testing::PrintToString(CaughtEntries());
    const uint32_t Money = Player.Money;
    const size_t Recruits = ArenaState().RecruitPool.size();
    const CStr FirstRecruit = ArenaState().RecruitPool.at(0)->Name;
    ArenaState() = {};
    Player.Money = 0;
    ASSERT_TRUE(ContinueArena(Player)) << ::testing::PrintToString(CaughtEntries());
    ExpectHub("a continued career");
    EXPECT_EQ(Player.Money, Money);
    ASSERT_EQ(ArenaState().RecruitPool.size(), Recruits);
    EXPECT_EQ(ArenaState().RecruitPool[0]->Name, FirstRecruit);
    EXPECT_EQ(CStrToPChar(Player.Character.Name), "Gladius");
}

}  // namespace
