// The game scene: made once and refilled (the menu's backdrop, package levels, the sample grid level
// mkdata writes), entering levels (the arrival table and its markers, the checkpoint rule of the
// first levels, a level the save holds taken from the save, the save made on the way in one
// commit, loot drawn for mkdata's loot level on a first visit only), arena maps and the terrain switch, and the player's items across levels (moved into the
// world database, left out of a level's content).
#include "game/ui/world/QV_GameScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/LMA_Local.h"
#include "audio/LMA_Main.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileImpact.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/maths/LM_Matrices.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "render/renderer/LM_Renderer.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "support/QV_FailingFileIO.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_ProjectTools.h"
#include "tools/LMT_SampleLoot.h"
#include "tools/LMT_SampleLevels.h"
#include "tools/LMT_TerrainTools.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/build/LME_GridLevels.h"
#include "world/support/LME_SampleLevelPackage.h"
#include "world/terrain/LM_Terrain_Static.h"

// One case starts audio: OpenAL Soft hands its work to its mixer thread through its own atomics,
// which ThreadSanitizer cannot see inside the uninstrumented library; only reports with a frame in
// that library are dropped.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }

namespace {

// A plain node of a test level: a name, a place and a facing (yaw from +z toward +x).
struct TPlainNode {
    const char* Name;
    TA3f Pos;
    float Yaw = 0;
};

TA4x3f Placed(const TA3f& Pos, float Yaw) {
    TA4x3f M = IdentityMat4x3;
    const float S = std::sin(Yaw), C = std::cos(Yaw);
    M[0] = {C, 0, -S};
    M[2] = {S, 0, C};
    M[3] = Pos;
    return M;
}

// A content file of plain nodes, as the content writer writes a scene.
std::vector<uint8_t> PlainLevel(const std::vector<TPlainNode>& Nodes) {
    TScene S;
    for (const TPlainNode& P : Nodes) {
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr(P.Name);
        N->LclMat = Placed(P.Pos, P.Yaw);
        S.AddChild(std::move(N))->Updatematrices();
    }
    TLMCExporter E;
    EXPECT_TRUE(E.WriteSector(S));
    return {E.Memory(), E.Memory() + E.Size()};
}

bool HasChild(TSector& S, const char* Name) {
    for (int32_t I = 0; I <= S.LastChildIndex(); ++I)
        if (S.GetChild(I) && CStrToPChar(S.GetChild(I)->Name) == Name) return true;
    return false;
}

// The scene's simulation has a reset or a deletion of its sectors still to take: content appended
// now would be dropped from the simulation when the thread takes it.
bool ResetPending(TScene& S) {
    TSimulation* Sim = SceneSimulation(S);
    if (!Sim) return false;
    std::scoped_lock Lock(*S.SimNodeLock);
    for (const TSimSector* Sector : Sim->SimSector)
        if (Sector->PendingRequests() & (SR_Reset | SR_Deleted)) return true;
    return false;
}

int32_t ChildrenNamed(TSector& S, const char* Name) {
    int32_t N = 0;
    for (int32_t I = 0; I <= S.LastChildIndex(); ++I)
        if (S.GetChild(I) && CStrToPChar(S.GetChild(I)->Name) == Name) ++N;
    return N;
}

// Runs Action on the simulation thread at the start of each pass until it returns false, and waits
// (bounded) for that. False when the thread did not finish it in time.
bool OnSimulationPasses(std::function<bool()> Action) {
    TSimThread* T = SimulationThread();
    if (!T || !T->Running()) return false;
    auto Done = std::make_shared<std::atomic<bool>>(false);
    T->QueueRequest([Action = std::move(Action), Done] {
        if (Action()) return true;
        Done->store(true);
        return false;
    });
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done->load() && std::chrono::steady_clock::now() < Deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done->load();
}

// A wound as a blow makes it (on the simulation thread, through the blows' services), then the
// blood particles alive Passes passes later, counted on that thread; -1 without sprays installed.
int32_t BleedingAfter(int32_t Passes) {
    auto Live = std::make_shared<std::atomic<int32_t>>(-1);
    auto Count = std::make_shared<int32_t>(0);
    const bool Ran = OnSimulationPasses([Live, Count, Passes] {
        TBloodSprays* B = ImpactServices().BloodSprays.load();
        if (!B) return false;
        if ((*Count)++ == 0) B->AddSpray({0, 100, 0}, {0, 1, 0}, nullptr, 200);
        if (*Count < Passes) return true;
        Live->store(B->LiveCount());
        return false;
    });
    EXPECT_TRUE(Ran) << "the simulation thread stepped";
    return Live->load();
}

bool FileExists(const std::string& Path) { return std::filesystem::exists(Path); }

// A scene-scope item in the scene database (an item record only); its scoped UID.
uint32_t SceneItem(uint32_t UID) {
    std::vector<uint8_t> Data;
    TCItem I{};
    I.ModelName = StrToCStr("sword");
    I.ItemSize = 2;
    const size_t At = AddPropBlock(Data, PB_ItemRec, sizeof I);
    std::memcpy(Data.data() + At, &I, sizeof I);
    int32_t H = -1;
    EXPECT_TRUE(SceneObjectDB().AddEntry(UID, H));
    SceneObjectDB().SetEntryData(H, Data);
    SceneObjectDB().SetObjCls(H, PB_ItemRec);
    return SceneObjectDB().Scope | UID;
}

class TGameSceneTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        TPackageWriter W;
        ASSERT_TRUE(AddSampleGridLevels(W));   // the tile sets and kelmora01, as mkdata writes them
        // Levels with an entry marker for arrivals from kelmora01, turned a quarter round.
        ASSERT_TRUE(W.AddEntry("kelmora02.lmc", PlainLevel({{"k02_floor", {0, 0, 0}}, {"kelmora01", {1200, 40, -600}, 1.5707964f}})));
        ASSERT_TRUE(W.AddEntry("kelmora03.lmc", PlainLevel({{"k03_floor", {0, 0, 0}}, {"Kelmora02", {-300, 0, 900}}})));
        ASSERT_TRUE(W.AddEntry("kelmora05.lmc", PlainLevel({{"k05_floor", {0, 0, 0}}})));
        ASSERT_TRUE(W.AddEntry("arenamap01.lmc", PlainLevel({{"a01_floor", {0, 0, 0}}})));
        ASSERT_TRUE(W.AddEntry("arenamap01.lmt", std::vector<uint8_t>{1, 2, 3, 4, 5}));
        ASSERT_TRUE(W.AddEntry("arenamap02.lmc", PlainLevel({{"a02_floor", {0, 0, 0}}})));
        ASSERT_TRUE(W.AddEntry("arenao1.lmc", PlainLevel({{"ao1_spot", {0, 0, 0}}})));
        ASSERT_TRUE(W.AddEntry(SampleTerrainEntryName, WriteTerrainEntry(SampleOutdoorTerrain())));
        ASSERT_TRUE(W.AddEntry("menuscene.lmc", PlainLevel({{"menu_room", {0, 0, 0}}, {"menu_light", {0, 300, 0}}})));
        const std::vector<uint8_t> Bytes = W.Build();
        {
            std::FILE* F = std::fopen(Dir.File("Resource.lpk").c_str(), "wb");
            ASSERT_NE(F, nullptr);
            ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), F), Bytes.size());
            std::fclose(F);
        }
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(Dir.File("Resource.lpk"));
        ASSERT_TRUE(ResourcePackage->Update());
        InitialiseGridLevels();
        InitialiseDBObjects();
        ResetSaveGames();
        StorySaves().Folder = Dir.Path;
        ArenaSaves().Folder = Dir.Path;
    }
    void TearDown() override {
        FinaliseGameScene();
        FinaliseSimulationThread();
        SceneNodeFreeHandler();
        EXPECT_EQ(DeferredScenes(), 0);
        FinaliseDBObjects();
        FinaliseGridLevels();
        ResetSaveGames();
        SaveGameHooks() = {};
        SceneObjectDB().Clear();
        SceneDBStrings().Clear();
        WorldObjectDB().Clear();
        ResourcePackage.reset();
        TCatchSinkTest::TearDown();
    }
    // A new story slot whose first save holds the scene Start.
    void NewSlotIn(const std::string& Start) {
        ASSERT_GE(StorySaves().CreateNewSaveSlot("Hero"), 1);
        EmptyGameScene();
        ASSERT_TRUE(LoadPackageScene(Start));
        ASSERT_TRUE(SaveGame(GameSceneSave()));
    }

    const TSampleLevelPackage Sample;   // the sample levels' materials and tile-set source
    TTempDir Dir{"qv_gamescene"};
};

// -- The scene made once ---------------------------------------------------------------------------

TEST_F(TGameSceneTest, TheSceneIsMadeOnceAndEveryLoadRefillsIt) {
    EXPECT_EQ(GameScene(), nullptr);
    ASSERT_TRUE(LoadMenuScene());
    TScene* S = GameScene();
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->SceneMode, 1u);
    ASSERT_NE(SceneSimulation(*S), nullptr);
    EXPECT_TRUE(SceneSimulation(*S)->SharedSector);
    EXPECT_TRUE(HasChild(*S, "menu_room"));
    const int32_t MenuChildren = S->LastChildIndex() + 1;
    float FoV = 0;
    TA3f Pos{}, Target{};
    GameCameraPlacement(FoV, Pos, Target);
    EXPECT_EQ(FoV, MenuCameraFoV);
    EXPECT_EQ(Pos, MenuCameraPos);
    EXPECT_EQ(Target, MenuCameraTarget);

    // The sample grid level mkdata writes, in the same scene: its four rooms in sectors of their own.
    ASSERT_TRUE(OpenGameScene("kelmora01.lmc"));
    EXPECT_EQ(GameScene(), S);
    EXPECT_EQ(S->Sectors(), 4);
    EXPECT_FALSE(ResetPending(*S)) << "the level's content joined a simulation that had let go of the menu";
    EXPECT_FALSE(HasChild(*S, "menu_room")) << "the menu's backdrop went with the level's load";

    // A second menu load reuses the scene, holds the menu once, and places the camera again.
    PlaceGameCamera(30, {1, 2, 3}, {4, 5, 6});
    ASSERT_TRUE(LoadMenuScene());
    EXPECT_EQ(GameScene(), S);
    EXPECT_FALSE(ResetPending(*S));
    EXPECT_EQ(S->Sectors(), 0);
    EXPECT_EQ(S->LastChildIndex() + 1, MenuChildren);
    GameCameraPlacement(FoV, Pos, Target);
    EXPECT_EQ(FoV, MenuCameraFoV);
    EXPECT_EQ(Pos, MenuCameraPos);

    // A package scene is appended to what the scene holds, named after itself; a missing one
    // leaves the scene as it was.
    ASSERT_TRUE(LoadPackageScene("kelmora05"));
    EXPECT_TRUE(HasChild(*S, "menu_room"));
    EXPECT_TRUE(HasChild(*S, "k05_floor"));
    EXPECT_EQ(CStrToPChar(S->Name), "kelmora05");
    EXPECT_EQ(GameSceneEntry(), "kelmora05.lmc");
    EXPECT_FALSE(LoadPackageScene("kelmora09"));
    EXPECT_EQ(CStrToPChar(S->Name), "kelmora05");
    EXPECT_TRUE(HasChild(*S, "k05_floor"));
    // Reloading reads the last entry again into the emptied scene.
    ASSERT_TRUE(ReloadSceneContent());
    EXPECT_FALSE(HasChild(*S, "menu_room"));
    EXPECT_TRUE(HasChild(*S, "k05_floor"));
}

// -- The scene's ambient light and sound ----------------------------------------------------------

// The ambient light volume, counting its resets.
class TCountingAmbientMap : public TISAmbientMap {
public:
    void Reset() override {
        ++Resets;
        TISAmbientMap::Reset();
    }
    int32_t Resets = 0;
};

TEST_F(TGameSceneTest, EveryLevelLoadRebuildsTheAmbientVolumeAndOnlyAReloadKeepsItsOcclusion) {
    CreateGameScene();
    TScene& S = *GameScene();
    auto Renderer = std::make_unique<TRenderer>();
    TRenderer& R = *Renderer;
    S.Renderer.push_back(std::move(Renderer));
    auto Owned = std::make_unique<TCountingAmbientMap>();
    TCountingAmbientMap& Map = *Owned;
    Map.Scene = &S;
    Map.Initialise();
    R.AOMapMode = 2;
    R.AOMap = std::move(Owned);
    NewSlotIn("kelmora02");

    struct TCase {
        const char* Name;
        std::function<bool()> Load;
        bool KeepsOcclusion;
    };
    const TCase Cases[] = {
        {"the menu's backdrop", [] { return LoadMenuScene(); }, false},
        {"a package scene", [] { EmptyGameScene(); return LoadPackageScene("kelmora05"); }, false},
        {"the same scene reloaded", [] { return ReloadSceneContent(); }, true},
        {"a level entered", [] { return EnterScene("kelmora03", false, true); }, false},
        {"an arena map", [] { return LoadArenaScene("arenamap02", false); }, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Map.OccMap.assign(Map.GLMap.size(), 0.5f);
        Map.UseOccMap = true;
        const int32_t Before = Map.Resets;
        ASSERT_TRUE(C.Load());
        EXPECT_EQ(Map.Resets, Before + 1) << "rebuilt once over the new content";
        EXPECT_EQ(Map.UseOccMap, C.KeepsOcclusion);
        EXPECT_EQ(R.AOMap.get(), &Map);
    }
    // A load that reads nothing leaves the volume as it was.
    const int32_t Before = Map.Resets;
    EXPECT_FALSE(LoadPackageScene("kelmora09"));
    EXPECT_EQ(Map.Resets, Before);
}

TEST_F(TGameSceneTest, TheGameScenePlaysInTheMainAudioEnvironmentWithItsReverbOn) {
    setenv("ALSOFT_DRIVERS", "null", 0);
    // Audio stops with the simulation thread; its state is the start-up one for the next test.
    struct TAudioEnd {
        ~TAudioEnd() {
            FinaliseGameScene();
            FinaliseSimulationThread();
            StopAudio();
            ResetAudioState();
        }
    } End;
    // A scene made alone does not start audio.
    CreateGameScene();
    EXPECT_FALSE(AudioStarted());
    FinaliseGameScene();
    FinaliseSimulationThread();

    // Within the game (its module started) the scene starts it, and its sounds go to the main
    // environment, which another scene's own environment had taken over.
    InitialiseGameScene();
    CreateGameScene();
    ASSERT_TRUE(AudioStarted());
    TAudioEnvState& Envs = AudioEnvState();
    TAudioEnvironment* Main = Envs.MainAudioEnv.load();
    ASSERT_NE(Main, &DummyAudioEnv());
    EXPECT_EQ(Envs.CurAudioEnv.load(), Main);
    EXPECT_EQ(Envs.SimAudioEnv.load(), Main);
    EXPECT_EQ(Main->ReverbOn(), AudioState().Efx.Present) << "reverb on wherever the device has it";

    FinaliseGameScene();
    Main->SetReverb(false);
    std::unique_ptr<TAudioEnvironment> Other = CreateAudioEnvironment();
    ASSERT_EQ(Envs.CurAudioEnv.load(), Other.get());
    InitialiseGameScene();
    CreateGameScene();
    EXPECT_EQ(Envs.CurAudioEnv.load(), Main);
    EXPECT_EQ(Envs.SimAudioEnv.load(), Main);
    EXPECT_EQ(Main->ReverbOn(), AudioState().Efx.Present);
    FinaliseGameScene();
    Other.reset();
}

// -- Blood -----------------------------------------------------------------------------------------

// Each level's content brings its own blood sprays, which the blows are handed as it arrives; the
// sprays go with the content as the scene is emptied, and the blows let go of them first.
TEST_F(TGameSceneTest, EveryLevelHandsTheBlowsTheBloodSpraysOfItsOwnContent) {
    // The effects' module as the game starts it: the game scene carries its weapon blood.
    InitialiseEffects();
    struct TEffectsEnd {
        ~TEffectsEnd() { FinaliseEffects(); }
    } EffectsEnd;
    ResetImpactServices();
    EXPECT_EQ(ImpactServices().BloodSprays.load(), nullptr);
    ASSERT_TRUE(OpenGameScene("kelmora01.lmc"));
    TScene* S = GameScene();
    TWeaponBlood* Blood = SceneWeaponBlood(*S);
    ASSERT_NE(Blood, nullptr);
    EXPECT_EQ(ImpactServices().WeaponBlood.load(), Blood);
    // A weapon of the level that drew blood (the decal pass would draw it over its mesh).
    ASSERT_GE(S->LastChildIndex(), 0);
    const int32_t Id = Blood->AddWeapon(S->GetChild(0), 50);
    Blood->AddWepBlood(Id, 0.5f);
    const auto ExpectOwnSprays = [S](TBloodSprays* B) {
        ASSERT_NE(B, nullptr);
        ASSERT_NE(B->CObj, nullptr);
        EXPECT_EQ(B->CObj->Parent, S) << "a top node of the game scene";
        EXPECT_EQ(NodeParticles(B->CObj), B);
        EXPECT_EQ(ChildrenNamed(*S, "_BloodSpray"), 1);
    };
    TBloodSprays* First = ImpactServices().BloodSprays.load();
    ExpectOwnSprays(First);
    EXPECT_GT(BleedingAfter(40), 5) << "a wound bleeds";

    // Content appended to the level keeps its sprays.
    ASSERT_TRUE(LoadPackageScene("kelmora05"));
    EXPECT_EQ(ImpactServices().BloodSprays.load(), First);
    EXPECT_EQ(ChildrenNamed(*S, "_BloodSpray"), 1);

    // The level left, the next one: sprays of its own, which bleed (under ASan: nothing of the
    // freed sprays is touched).
    for (const char* Next : {"kelmora02", "menuscene", "arenamap01"}) {
        SCOPED_TRACE(Next);
        EmptyGameScene();
        EXPECT_EQ(ImpactServices().BloodSprays.load(), nullptr) << "the blows let go as the content went";
        EXPECT_EQ(ImpactServices().WeaponBlood.load(), nullptr);
        EXPECT_EQ(Blood->BldWeps, 0) << "the bloody weapons went with the content";
        EXPECT_EQ(ChildrenNamed(*S, "_BloodSpray"), 0);
        ASSERT_TRUE(LoadPackageScene(Next));
        ExpectOwnSprays(ImpactServices().BloodSprays.load());
        EXPECT_EQ(ImpactServices().WeaponBlood.load(), Blood) << "the weapon blood lives as long as the scene";
        EXPECT_GT(BleedingAfter(40), 5);
    }
    ASSERT_TRUE(LoadMenuScene());
    ExpectOwnSprays(ImpactServices().BloodSprays.load());
    CloseGameScene();
    EXPECT_EQ(ImpactServices().BloodSprays.load(), nullptr) << "the scene freed, the blows hold nothing of it";
    EXPECT_EQ(ImpactServices().WeaponBlood.load(), nullptr);
}

// The blows go on on the simulation thread, a wound every pass through the services, while the
// main thread leaves level after level: each emptying frees the sprays the blows were handed, each
// load hands new ones (under ThreadSanitizer and ASan: no race, nothing freed touched).
TEST_F(TGameSceneTest, BlowsBleedWhileTheLevelsChange) {
    ResetImpactServices();
    ASSERT_TRUE(OpenGameScene("kelmora01.lmc"));
    TSimThread* T = SimulationThread();
    ASSERT_TRUE(T && T->Running());
    struct TBleeding {
        std::atomic<bool> Stop{false}, Stopped{false};
        std::atomic<int32_t> Wounds{0};
    };
    auto State = std::make_shared<TBleeding>();
    T->QueueRequest([State] {
        if (State->Stop.load()) {
            State->Stopped.store(true);
            return false;
        }
        if (TBloodSprays* B = ImpactServices().BloodSprays.load()) {
            B->AddSpray({0, 100, 0}, {0, 1, 0}, nullptr, 120);
            State->Wounds.fetch_add(1);
        }
        return true;
    });
    const char* const Levels[] = {"kelmora02", "kelmora05", "menuscene", "arenamap01", "kelmora03", "kelmora02"};
    for (const char* Next : Levels) {
        const int32_t Before = State->Wounds.load();
        EmptyGameScene();
        ASSERT_TRUE(LoadPackageScene(Next)) << Next;
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (State->Wounds.load() < Before + 3 && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(State->Wounds.load(), Before + 3) << "wounds in " << Next;
    }
    State->Stop.store(true);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!State->Stopped.load() && std::chrono::steady_clock::now() < Deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(State->Stopped.load());
}

// -- Entering levels -------------------------------------------------------------------------------

TEST_F(TGameSceneTest, TheArrivalTableTakesTheMarkerTheFlagAndTheCurrentPlacement) {
    const TA4x3f Current = Placed({10, 120, 20}, 0.3f);
    const TA4x3f Marker = Placed({1200, 40, -600}, 1.5707964f);
    struct TCase {
        const char* Name;
        bool HasMarker, GoToSpawn;
        TArrival Kind;
        TA4x3f Want;
    };
    TA4x3f MarkerAtHeight = Marker;
    MarkerAtHeight[3][1] = 120;
    TA4x3f CurrentAtMarker = Current;
    CurrentAtMarker[3][0] = 1200;
    CurrentAtMarker[3][2] = -600;
    TA4x3f Fixed = IdentityMat4x3;
    Fixed[3] = {300, 120, -8540};
    const TCase Cases[] = {
        {"marker and go-to-spawn: the marker's pose at the current height", true, true, TArrival::MarkerPose, MarkerAtHeight},
        {"marker only: the current pose and height at the marker's x and z", true, false, TArrival::MarkerSpot, CurrentAtMarker},
        {"no marker, go-to-spawn: the fixed point", false, true, TArrival::FixedPoint, Fixed},
        {"neither: where the body stands", false, false, TArrival::Stay, Current},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TA4x3f Out;
        EXPECT_EQ(ArrivalPlacement(C.HasMarker ? &Marker : nullptr, Current, C.GoToSpawn, Out), C.Kind);
        for (int R = 0; R < 4; ++R)
            for (int K = 0; K < 3; ++K) EXPECT_FLOAT_EQ(Out[R][K], C.Want[R][K]) << "row " << R << " axis " << K;
    }
}

TEST_F(TGameSceneTest, EnteringALevelFindsTheMarkerLeftForTheLevelComeFrom) {
    ASSERT_TRUE(OpenGameScene("kelmora01.lmc"));
    GameScene()->Name = StrToCStr("kelmora01");
    ASSERT_TRUE(EnterScene("kelmora02", false, true));
    TScene& S = *GameScene();
    EXPECT_EQ(CStrToPChar(S.Name), "kelmora02");
    EXPECT_EQ(S.Sectors(), 0) << "kelmora01's rooms went";
    // Named like the level left, case ignored, a plain node: its world matrix is the arrival's.
    const P3DNode M = FindEntryMarker(S, "KELMORA01");
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(CStrToPChar(M->Name), "kelmora01");
    EXPECT_FLOAT_EQ(M->WrlMat[3][0], 1200);
    EXPECT_FLOAT_EQ(M->WrlMat[3][2], -600);
    EXPECT_EQ(FindEntryMarker(S, "kelmora0"), nullptr);
    EXPECT_EQ(FindEntryMarker(S, "kelmora011"), nullptr);
    // From kelmora02 on to kelmora03, whose marker is written "Kelmora02".
    ASSERT_TRUE(EnterScene("kelmora03", false, true));
    EXPECT_NE(FindEntryMarker(*GameScene(), "kelmora02"), nullptr);
    // A level neither the save nor the package holds leaves the scene empty.
    EXPECT_FALSE(EnterScene("kelmora07", false, true));
    EXPECT_EQ(GameScene()->LastChildIndex(), -1);
}

TEST_F(TGameSceneTest, ALevelNumberIsTwoDigitsAfterTheSeventhCharacterOrNone) {
    struct TCase {
        const char* Name;
        int32_t Number;
    };
    for (const TCase& C : {TCase{"kelmora03", 3}, {"kelmora12", 12}, {"kelmora00", 0}, {"kelmora05b", 5},
                           // The shapes read before as numbers from whatever characters were there.
                           {"kelmora3", -1}, {"kelmora", -1}, {"", -1}, {"kelmora0x", -1}, {"kelmora-3", -1},
                           {"kelmora 3", -1}, {"kelmora+3", -1}, {"arenahub", -1}, {"arenamap01", -1}}) {
        EXPECT_EQ(SceneLevelNumber(C.Name), C.Number) << C.Name;
    }
}

TEST_F(TGameSceneTest, EnteringANewLevelBelowTheFourthWithCheckPointsOnMakesTheCheckpoint) {
    struct TCase {
        const char* Target;
        bool CheckPoints, NoSave;
        bool Checkpoint;
    };
    const TCase Cases[] = {
        {"kelmora03", true, false, true},    {"kelmora01", true, false, true},   // mkdata's own first level
        {"kelmora05", true, false, false},   {"kelmora03", false, false, false},
        {"kelmora03", true, true, false},    {"arenamap01", true, false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Target) + (C.CheckPoints ? ", checkpoints on" : ", off") + (C.NoSave ? ", no save" : ""));
        NewSlotIn("arenamap02");
        const std::string Checkpoint = StorySaves().GetSaveFileName(SaveKindCheckpoint);
        ASSERT_FALSE(FileExists(Checkpoint));
        CheckPointsSetting() = C.CheckPoints;
        ASSERT_TRUE(EnterScene(C.Target, false, C.NoSave));
        EXPECT_EQ(FileExists(Checkpoint), C.Checkpoint);
        EXPECT_EQ(WantsEntryCheckpoint(C.Target, C.CheckPoints), C.Checkpoint || C.NoSave);
    }
    // A level the save holds already is no new level: no checkpoint.
    NewSlotIn("kelmora03");
    CheckPointsSetting() = true;
    ASSERT_TRUE(EnterScene("kelmora05", false, false));   // saves kelmora03 into the slot
    ASSERT_TRUE(EnterScene("kelmora03", false, false));
    EXPECT_FALSE(FileExists(StorySaves().GetSaveFileName(SaveKindCheckpoint)));
}

TEST_F(TGameSceneTest, ALevelTheSaveHoldsIsTakenFromTheSaveNotThePackage) {
    NewSlotIn("kelmora02");
    // Something happened in kelmora02 while the player was there: a node the package lacks.
    TScene& S = *GameScene();
    auto Dropped = std::make_unique<T3DNode>();
    Dropped->Name = StrToCStr("dropped_shield");
    const P3DNode D = S.AddChild(std::move(Dropped));
    D->Updatematrices();
    const P3DNode Added[] = {D};
    S.AppendContent(Added);
    ASSERT_TRUE(EnterScene("kelmora03", false, false));
    EXPECT_FALSE(HasChild(*GameScene(), "dropped_shield"));
    ASSERT_TRUE(EnterScene("kelmora02", false, false));
    EXPECT_TRUE(HasChild(*GameScene(), "dropped_shield")) << "the level as it was left";
    EXPECT_TRUE(HasChild(*GameScene(), "k02_floor"));
    EXPECT_EQ(CStrToPChar(GameScene()->Name), "kelmora02");
}

TEST_F(TGameSceneTest, TheWayIntoALevelSavesTheItemsAndTheLevelLeftInOneCommit) {
    // The player carries an item of kelmora02's scene database; entering kelmora03 moves it to the
    // world database and saves. Whichever write of that save fails, the slot loads as the save
    // before (the item still the scene's, no world object) or the save made (the item the world's,
    // in the world database): never the item in both or in neither.
    CurrentPlayer().Character.Inventory.AddItem(SceneItem(7), 0);
    NewSlotIn("kelmora02");
    SaveBlockFile().CloseFile();
    const std::string File = StorySaves().GetSaveFileName(SaveKindSave);
    std::vector<uint8_t> Before;
    ASSERT_TRUE(PlatformBlockFileIO().ReadWhole(File, Before));
    auto Run = [&](TFailingFileIO& IO) {
        ASSERT_TRUE(PlatformBlockFileIO().ReplaceWhole(File, Before));
        SceneObjectDB().Clear();
        WorldObjectDB().Clear();
        CurrentPlayer().Character.Inventory.CItem.clear();
        CurrentPlayer().Character.Inventory.AddItem(SceneItem(7), 0);
        EmptyGameScene();
        ASSERT_TRUE(LoadPackageScene("kelmora02"));
        SaveBlockFile().CloseFile();
        SetSaveFileIO(&IO);
        EXPECT_TRUE(EnterScene("kelmora03", false, false));
        SetSaveFileIO(nullptr);
    };
    TFailingFileIO Count;
    Run(Count);
    ASSERT_GT(Count.Calls, 0);
    int Seen[2] = {0, 0};
    for (int Fail = 0; Fail <= Count.Calls; ++Fail) {
        SCOPED_TRACE("write " + std::to_string(Fail) + " refused");
        TFailingFileIO IO;
        IO.FailAt = Fail;
        Run(IO);
        SaveBlockFile().CloseFile();
        TLoadedGame G;
        ASSERT_TRUE(LoadSaveGame(nullptr, G));
        ASSERT_EQ(LoadedPlayer().Character.Inventory.CItem.size(), 1u);
        const uint32_t Held = LoadedPlayer().Character.Inventory.CItem[0].ItmUID;
        const bool New = (Held & 0xC0000000u) == 0x40000000u;
        EXPECT_EQ(WorldObjectDB().Entriesn(), New ? 1 : 0) << std::hex << Held;
        if (!New) EXPECT_EQ(Held, SceneObjectDB().Scope | 7);
        ++Seen[New];
    }
    EXPECT_GT(Seen[0], 0) << "some refused write left the save before";
    EXPECT_GT(Seen[1], 0) << "the save made came through";
}

// -- Loot: drawn on a level's first read only --------------------------------------------------------

// The sample loot level mkdata writes (two chests whose slots name two loot tables), entered as the
// game enters a level.
class TGameSceneLootTest : public TCatchSinkTest {
protected:
    static void SetUpTestSuite() {
        Data = std::make_unique<TTempDir>("qv_gamescene_loot");
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Data->Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
    }
    static void TearDownTestSuite() { Data.reset(); }
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(Data->File("Resource.lpk"));
        ASSERT_TRUE(ResourcePackage->Update());
        InitObjectDB(*ResourcePackage, Data->File("Objects.lpk"));
        InitialiseDBObjects();
        ResetSaveGames();
        StorySaves().Folder = Data->Path;
    }
    void TearDown() override {
        FinaliseGameScene();
        FinaliseSimulationThread();
        SceneNodeFreeHandler();
        FinaliseDBObjects();
        ResetSaveGames();
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        SceneDBStrings().Clear();
        ResourcePackage.reset();
        TCatchSinkTest::TearDown();
    }
    static std::unique_ptr<TTempDir> Data;
};
std::unique_ptr<TTempDir> TGameSceneLootTest::Data;

TEST_F(TGameSceneLootTest, ALevelFromThePackageGetsItsLootAndOneFromTheSaveKeepsWhatItHolds) {
    const std::string Level = std::string(SampleLootLevel).substr(0, std::string(SampleLootLevel).size() - 4);
    TMemoryBlock Package(MB_Heap);
    ASSERT_TRUE(ResourcePackage->GetEntryData_N(StrToCStr(SampleLootLevel), Package));
    struct TCase {
        const char* Name;
        bool InSave;
        bool Drawn;
    };
    for (const TCase& C : {TCase{"first visit: read from the package, its loot drawn", false, true},
                           TCase{"the save holds it (its slots as stored): no new loot", true, false}}) {
        SCOPED_TRACE(C.Name);
        ASSERT_GE(StorySaves().CreateNewSaveSlot("Hero"), 1);
        CurrentPlayer().LootSeed = 77;
        if (C.InSave) {
            // The level as a save holds it, here with its slots still naming their tables.
            ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(Level), std::span<const uint8_t>(Package.Memory(), Package.Size())));
        }
        ASSERT_TRUE(EnterScene(Level, false, true));
        // Two chests and their two tables; every drawn item is an instance of its own.
        EXPECT_EQ(SceneObjectDB().Entriesn() > 4, C.Drawn) << SceneObjectDB().Entriesn() << " scene objects";
    }
}

// -- Arena maps ------------------------------------------------------------------------------------

TEST_F(TGameSceneTest, AnArenaMapHandsItsTerrainOverAndAMapWithoutOneDisablesTheLastOne) {
    // The static terrain refuses the five bytes of arenamap01's entry: the map stands on its own
    // meshes.
    ASSERT_TRUE(LoadArenaScene("arenamap01", false));
    EXPECT_TRUE(HasChild(*GameScene(), "a01_floor"));
    ASSERT_TRUE(LoadArenaScene("arenamap02", false));
    EXPECT_FALSE(HasChild(*GameScene(), "a01_floor"));

    std::vector<std::string> Calls;
    std::vector<uint8_t> Got;
    ArenaTerrain().Load = [&](TScene& S, const TMemoryBlock& Entry, const std::string& Name) {
        EXPECT_EQ(&S, GameScene());
        Got.assign(Entry.Memory(), Entry.Memory() + Entry.Size());
        Calls.push_back("load " + Name);
        return true;
    };
    ArenaTerrain().Disable = [&] { Calls.push_back("disable"); };
    ASSERT_TRUE(LoadArenaScene("arenamap01", false));
    ASSERT_TRUE(LoadArenaScene("arenamap02", false));
    EXPECT_EQ(Calls, (std::vector<std::string>{"load arenamap01.lmt", "disable"}));
    EXPECT_EQ(Got, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(CStrToPChar(GameScene()->Name), "arenamap02");
    EXPECT_FALSE(LoadArenaScene("arenamap03", false));
}

// The outdoor arena's terrain as mkdata writes it comes into the game scene with the map, its
// block in the scene before the map is shown; the next map without an entry shows none of it.
TEST_F(TGameSceneTest, AnArenaMapLoadsItsStaticTerrainAndTheNextMapWithoutOneDisablesIt) {
    auto TerrainTiles = [] {
        int32_t N = 0;
        for (const auto& C : GameScene()->ChildList()) N += dynamic_cast<TTerrainMesh*>(C.get()) != nullptr;
        return N;
    };
    ASSERT_TRUE(LoadArenaScene("arenao1", false));
    TStaticTerrain* T = StaticTerrainOf(*GameScene());
    ASSERT_NE(T, nullptr);
    ASSERT_EQ(T->Blocks, 0);
    EXPECT_TRUE(T->Block[0]->State.load() & TBS_InScene);
    EXPECT_GT(T->Block[0]->MatLyrs, 0);
    EXPECT_EQ(TerrainTiles(), TrnMeshTiles);
    EXPECT_TRUE(HasChild(*GameScene(), "ao1_spot"));

    ASSERT_TRUE(LoadArenaScene("arenamap02", false));
    EXPECT_EQ(StaticTerrainOf(*GameScene()), T);
    EXPECT_FALSE(T->Enabled());
    EXPECT_EQ(T->Blocks, -1);
    EXPECT_EQ(TerrainTiles(), 0);

    ASSERT_TRUE(LoadArenaScene("arenao1", false));
    EXPECT_TRUE(T->Enabled());
    EXPECT_EQ(TerrainTiles(), TrnMeshTiles);

    // The menu's backdrop after the fight: no terrain under it.
    ASSERT_TRUE(LoadMenuScene());
    EXPECT_FALSE(T->Enabled());
    EXPECT_EQ(TerrainTiles(), 0);
}

// An open map (one with a terrain) is set outdoors: a far horizon, the sun on; a map without a
// terrain is a hall, set indoors again.
TEST_F(TGameSceneTest, AnArenaMapWithATerrainIsSetOutdoorsAndOneWithoutIndoors) {
    InitialiseSceneEnvironment();   // before the game scene is made: it gets the environment
    InitialiseGameScene();          // the presets reach the game scene through it, as in the game
    ASSERT_TRUE(LoadArenaScene("arenao1", false));
    auto* Env = dynamic_cast<TSceneEnvironment*>(GameScene()->Environment);
    ASSERT_NE(Env, nullptr);
    EXPECT_FLOAT_EQ(Env->HorizonDst, 100000.0f);
    EXPECT_TRUE(Env->UseSkyEnv);
    ASSERT_TRUE(LoadArenaScene("arenamap02", false));
    EXPECT_FLOAT_EQ(Env->HorizonDst, 25000.0f);
    EXPECT_FALSE(Env->UseSkyEnv);
    FinaliseGameScene();
    FinaliseSceneEnvironment();
}

// -- The player's items ----------------------------------------------------------------------------

TEST_F(TGameSceneTest, ContentLeavesOutTheItemsThePlayerCarries) {
    TQVCharacter& C = CurrentPlayer().Character;
    C.HandEq = {TGameItemRef{0x80000011, 0}, TGameItemRef{0x80000012, 0}};
    C.HandEq2 = {TGameItemRef{0x80000013, 0}, TGameItemRef{}};
    C.Inventory.CItem.clear();
    C.Inventory.AddItem(0x80000014, 0);
    struct TNodeCase {
        const char* Name;
        uint32_t FunctionID;
        uint32_t Kind;
        std::vector<std::pair<const char*, uint32_t>> Children;
    };
    const TNodeCase Read[] = {
        {"sword in hand", 0x80000011, NK_Node, {}},
        {"wall", 0, NK_Node, {}},
        {"second-set spare", 0x80000013, NK_Node, {}},
        {"shield in hand", 0x80000012, NK_Node, {}},
        {"item group", 0x80000014, 17, {{"carried potion", 0x80000014}, {"other potion", 0x80000015}, {"offhand", 0x80000012}}},
        {"carried potion", 0x80000014, NK_Node, {}},
        {"table", 0x80000099, NK_Node, {}},
    };
    std::vector<OwnedNode> Nodes;
    for (const TNodeCase& R : Read) {
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr(R.Name);
        N->FunctionID = R.FunctionID;
        N->NodeFlag = (N->NodeFlag & ~uint32_t(NK_KindMask)) | R.Kind;
        for (const auto& [Name, Id] : R.Children) {
            auto K = std::make_unique<T3DNode>();
            K->Name = StrToCStr(Name);
            K->FunctionID = Id;
            N->AddChild(std::move(K));
        }
        Nodes.push_back(std::move(N));
    }
    FilterPlayerItemNodes(Nodes);
    std::vector<std::string> Kept;
    for (const OwnedNode& N : Nodes) Kept.push_back(CStrToPChar(N->Name));
    EXPECT_EQ(Kept, (std::vector<std::string>{"wall", "second-set spare", "item group", "table"}));
    ASSERT_EQ(Nodes.size(), 4u);
    std::vector<std::string> InGroup;
    for (int32_t I = 0; I <= Nodes[2]->LastChildIndex(); ++I) InGroup.push_back(CStrToPChar(Nodes[2]->GetChild(I)->Name));
    EXPECT_EQ(InGroup, (std::vector<std::string>{"other potion"}));
}

TEST_F(TGameSceneTest, ThePlayersItemsMoveToTheWorldDatabaseOnceEach) {
    const uint32_t Helm = SceneItem(1), Sword = SceneItem(2), Shield = SceneItem(3), Spare = SceneItem(4), Potion = SceneItem(5);
    const uint32_t Base = 0x10;   // a base object stays what it is
    TQVCharacter& C = CurrentPlayer().Character;
    C.Equip = {{Helm, 0}, {Base, 0}};
    C.HandEq = {TGameItemRef{Sword, 0x100}, TGameItemRef{Shield, 0x100}};
    C.HandEq2 = {TGameItemRef{Spare, 0}, TGameItemRef{}};
    C.Inventory.CItem.clear();
    C.Inventory.AddItem(Sword, 0);    // the sword listed again in the inventory
    C.Inventory.AddItem(Potion, 0);
    MovePlayerItemsToWorldDB();
    auto World = [](uint32_t U) { return (U & 0xC0000000u) == 0x40000000u; };
    EXPECT_TRUE(World(C.Equip[0].iUID));
    EXPECT_EQ(C.Equip[1].iUID, Base);
    EXPECT_TRUE(World(C.HandEq[0].iUID));
    EXPECT_TRUE(World(C.HandEq[1].iUID));
    EXPECT_EQ(C.HandEq[0].IState, 0x100u);
    EXPECT_TRUE(World(C.HandEq2[0].iUID));
    EXPECT_EQ(C.HandEq2[1].iUID, 0u);
    ASSERT_EQ(C.Inventory.CItem.size(), 2u);
    EXPECT_EQ(C.Inventory.CItem[0].ItmUID, C.HandEq[0].iUID) << "the inventory's sword is the hand's";
    EXPECT_TRUE(World(C.Inventory.CItem[1].ItmUID));
    EXPECT_EQ(WorldObjectDB().Entriesn(), 5) << "five items, the sword once";
    EXPECT_EQ(SceneObjectDB().Entriesn(), 0);
    EXPECT_TRUE(TransferMapPairs().empty()) << "the transfer ended";
}

// The arena reads the same level again between bouts, and the scene database empties with it: the
// player's scene items wait in a database of their own and come back as new scene objects with
// their own texts, the hand's sword and the inventory's one object still; base and world items are
// not touched. A second stash before the restore keeps what the first put away.
TEST_F(TGameSceneTest, ThePlayersSceneItemsWaitInTheirOwnDatabaseWhileTheLevelIsReadAgain) {
    const uint32_t Helm = SceneItem(1), Sword = SceneItem(2), Potion = SceneItem(3);
    SceneItem(4);   // the level's own item: not the player's
    // The helm has a name of its own in the scene's texts.
    {
        const int32_t T = SceneDBStrings().AddEntry();
        ASSERT_GT(T, 0);
        ASSERT_TRUE(SceneDBStrings().SetEntryData(T, std::string("Dented helm")));
        uint32_t E = 0;
        TObjectDB& DB = ObjectDBOf(Helm, E);
        std::vector<uint8_t> Data;
        uint32_t Cls = 0;
        ASSERT_TRUE(DB.CopyObjData(E, Data, &Cls));
        TCItem I{};
        std::memcpy(&I, Data.data() + FindPropBlock(Data, PB_ItemRec) + PropBlockHead, sizeof I);
        I.NameStr = StrInheritHandle | uint32_t(T);
        std::memcpy(Data.data() + FindPropBlock(Data, PB_ItemRec) + PropBlockHead, &I, sizeof I);
        // And it is flagged instanced (it goes through the export's promotion).
        TCLink L{};
        L.LinkFlags = 1;
        const size_t At = AddPropBlock(Data, PB_Link, sizeof L);
        std::memcpy(Data.data() + At, &L, sizeof L);
        DB.SetEntryData(DB.GetEntryUID(E), Data);
    }
    const uint32_t Base = 0x10, World = 0x40000007;
    TQVCharacter& C = CurrentPlayer().Character;
    C.Equip = {{Helm, 0}, {Base, 0}};
    C.HandEq = {TGameItemRef{Sword, 0x100}, TGameItemRef{}};
    C.HandEq2 = {TGameItemRef{}, TGameItemRef{}};
    C.Inventory.CItem.clear();
    C.Inventory.AddItem(Sword, 0);
    C.Inventory.AddItem(Potion, 0);
    C.Inventory.AddItem(World, 0);
    // The body holds the sword (its node names it) and has an ability of it.
    TMotileDynamics Body;
    T3DNode Root;
    T3DNode* Held = Root.AddChild(std::make_unique<T3DNode>());
    Held->FunctionID = Sword;
    Body.CObj = &Root;
    Body.ItemAbility.push_back({Sword, nullptr});
    SetPlayerBody(&Body);

    StashPlayerSceneItems();
    EXPECT_EQ(Held->FunctionID, C.HandEq[0].iUID) << "the held item's node follows";
    EXPECT_EQ(Body.ItemAbility[0].ObjectUID, C.HandEq[0].iUID);
    EXPECT_TRUE(PlayerSceneItemsStashed());
    EXPECT_EQ(SceneObjectDB().Entriesn(), 0) << "the scene database is emptied";
    EXPECT_EQ(SceneDBStrings().Entries(), 0);
    EXPECT_EQ(C.Equip[1].iUID, Base);
    EXPECT_EQ(C.Inventory.CItem[2].ItmUID, World);
    EXPECT_EQ(C.Inventory.CItem[0].ItmUID, C.HandEq[0].iUID) << "one object in the hand and the inventory";
    // Three objects put away, each once: the store's first three.
    std::vector<uint32_t> Put{C.Equip[0].iUID, C.HandEq[0].iUID, C.Inventory.CItem[1].ItmUID};
    std::sort(Put.begin(), Put.end());
    EXPECT_EQ(Put, (std::vector<uint32_t>{ScopeScene | 1, ScopeScene | 2, ScopeScene | 3}));
    const TQVCharacter Stashed = C;
    // The level read again brings its own objects; a second stash changes nothing.
    SceneItem(1);
    SceneItem(2);
    StashPlayerSceneItems();
    EXPECT_EQ(SceneObjectDB().Entriesn(), 2);
    EXPECT_EQ(C.Equip[0].iUID, Stashed.Equip[0].iUID);

    RestorePlayerSceneItems();
    EXPECT_FALSE(PlayerSceneItemsStashed());
    EXPECT_EQ(SceneObjectDB().Entriesn(), 5) << "the level's two and the player's three";
    const uint32_t NewHelm = C.Equip[0].iUID, NewSword = C.HandEq[0].iUID, NewPotion = C.Inventory.CItem[1].ItmUID;
    for (uint32_t U : {NewHelm, NewSword, NewPotion}) {
        EXPECT_EQ(U & 0xC0000000u, ScopeScene) << std::hex << U;
        EXPECT_GT(U & ObjDBMaxUID, 2u) << "new objects beside the level's";
        TCItem I{};
        EXPECT_TRUE(GetObjRecord(U, PB_ItemRec, I)) << std::hex << U;
        EXPECT_EQ(std::string(CStrToPChar(I.ModelName)), "sword");
    }
    EXPECT_NE(NewHelm, NewSword);
    EXPECT_NE(NewSword, NewPotion);
    EXPECT_EQ(C.Inventory.CItem[0].ItmUID, NewSword);
    EXPECT_EQ(C.Equip[1].iUID, Base);
    EXPECT_EQ(C.Inventory.CItem[2].ItmUID, World);
    EXPECT_EQ(C.HandEq[0].IState, 0x100u);
    TCItem I{};
    ASSERT_TRUE(GetObjRecord(NewHelm, PB_ItemRec, I));
    std::string Name;
    ASSERT_TRUE(I.NameStr & StrInheritHandle);
    EXPECT_TRUE(SceneDBStrings().GetEntryData(int32_t(I.NameStr & StrOwnIndexBits), Name));
    EXPECT_EQ(Name, "Dented helm");
    EXPECT_EQ(Held->FunctionID, NewSword);
    EXPECT_EQ(Body.ItemAbility[0].ObjectUID, NewSword);
    // A restore with nothing put away does nothing.
    RestorePlayerSceneItems();
    EXPECT_EQ(C.Equip[0].iUID, NewHelm);
    EXPECT_EQ(SceneObjectDB().Entriesn(), 5);
    SetPlayerBody(nullptr);
    Body.CObj = nullptr;
}

// A scene item with a socket of Type (a weapon's or an apparel's) holding Sckt at Charge.
uint32_t SocketItem(uint32_t UID, uint32_t Type, uint8_t Sckt, uint8_t Charge) {
    std::vector<uint8_t> Data;
    TCItem I{};
    I.ModelName = StrToCStr("socketed");
    const size_t At = AddPropBlock(Data, PB_ItemRec, sizeof I);
    std::memcpy(Data.data() + At, &I, sizeof I);
    if (Type == PB_WeaponRec) {
        TCWeapon W{};
        W.Socket[0] = {Sckt, Charge};
        const size_t B = AddPropBlock(Data, PB_WeaponRec, sizeof W);
        std::memcpy(Data.data() + B, &W, sizeof W);
    } else {
        TCApparel A{};
        A.Socket[0] = {Sckt, Charge};
        const size_t B = AddPropBlock(Data, PB_ApparelRec, sizeof A);
        std::memcpy(Data.data() + B, &A, sizeof A);
    }
    int32_t H = -1;
    EXPECT_TRUE(SceneObjectDB().AddEntry(UID, H));
    SceneObjectDB().SetEntryData(H, Data);
    SceneObjectDB().SetObjCls(H, PB_ItemRec | Type);
    return SceneObjectDB().Scope | UID;
}

uint8_t SocketCharge(uint32_t UID) {
    TCWeapon W{};
    if (GetObjRecord(UID, PB_WeaponRec, W)) return W.Socket[0].Charge;
    TCApparel A{};
    return GetObjRecord(UID, PB_ApparelRec, A) ? A.Socket[0].Charge : 0xFF;
}

// The player's recharging items are listed once each as the body is taken over (each stepped once
// as it is tested): the held sword's socket, not again for the inventory's entry of it, the worn
// cloak's socket and the inventory's gems; a socket without a recharging gem is neither listed nor
// touched. Each second a step of 2: the gems leave the list once full, a socket stays while its gem
// is there. A gem lying in the level recovers the same way; every level load empties the list.
TEST_F(TGameSceneTest, RechargingItemsRecoverEverySecondUntilFull) {
    const uint32_t Sword = SocketItem(11, PB_WeaponRec, 0x90, 5);
    const uint32_t Cloak = SocketItem(12, PB_ApparelRec, 0x91, 3);
    const uint32_t Plain = SocketItem(13, PB_WeaponRec, 0x81, 200);
    TQVCharacter& C = CurrentPlayer().Character;
    C.HandEq = {TGameItemRef{Sword, 0x100}, TGameItemRef{}};
    C.Equip = {{8, 0}, {Cloak, 0}};
    C.Inventory.CItem.clear();
    C.Inventory.AddItem(Sword, 0);
    C.Inventory.AddItem(GemObjectUID, 5u << 16);
    C.Inventory.AddItem(Plain, 0);
    ClearTimedItems();
    RegisterPlayerTimedItems(C);
    EXPECT_EQ(TimedItems(), (std::vector<TTimedItem>{{TL_ItemSocket, Sword}, {TL_ItemSocket, Cloak}, {TL_InventoryGems, 0}}));
    EXPECT_EQ(SocketCharge(Sword), 3) << "stepped once, not again for the inventory's entry";
    EXPECT_EQ(SocketCharge(Cloak), 1);
    EXPECT_EQ(SocketCharge(Plain), 200);
    EXPECT_EQ(C.Inventory.CItem[1].ItmState, 5u << 16) << "registering the inventory steps nothing";

    TScene Level;
    auto Gem = std::make_unique<T3DNode>();
    Gem->FunctionID = GemObjectUID;
    Gem->NodeState = 0x8000 | (3u << 16);
    T3DNode* GemNode = Level.AddChild(std::move(Gem));
    AddTimedItem(TL_SceneGems, 0);
    AddTimedItem(TL_SceneGems, 0);
    EXPECT_EQ(TimedItems().size(), 4u) << "a place is listed once";

    ProcessTimedItems(&Level, C);
    EXPECT_EQ(SocketCharge(Sword), 1);
    EXPECT_EQ(SocketCharge(Cloak), 0);
    EXPECT_EQ(C.Inventory.CItem[1].ItmState, 3u << 16);
    EXPECT_EQ(GemNode->NodeState, 0x8000u | (1u << 16));
    EXPECT_EQ(TimedItems().size(), 4u);
    ProcessTimedItems(&Level, C);
    EXPECT_EQ(GemNode->NodeState, 0x8000u) << "full: the other bits kept";
    EXPECT_EQ(C.Inventory.CItem[1].ItmState, 1u << 16);
    ProcessTimedItems(&Level, C);
    EXPECT_EQ(C.Inventory.CItem[1].ItmState, 0u);
    EXPECT_EQ(SocketCharge(Sword), 0);
    // Both gems full: the sockets stay listed while their gems are there.
    auto Sorted = TimedItems();
    std::sort(Sorted.begin(), Sorted.end(), [](const TTimedItem& A, const TTimedItem& B) { return A.LocIden < B.LocIden; });
    EXPECT_EQ(Sorted, (std::vector<TTimedItem>{{TL_ItemSocket, Sword}, {TL_ItemSocket, Cloak}}));
    ResetSessionState();
    EXPECT_TRUE(TimedItems().empty()) << "every level load starts a new list";
}

}  // namespace
