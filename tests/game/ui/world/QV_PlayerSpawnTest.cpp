// The player's body in the game scene, built by the program's character factory from the sample
// data mkdata writes: a new game's player from its record (made human) and a continued game's from
// the loaded character (its race kept), and the body built again where it arrives in the next level.
#include "game/ui/world/QV_PlayerSpawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "characters/ai/QV_CharacterRooms.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileDeath.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "core/data/LM_ProjectEditor.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_PlayerCarry.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "physics/effects/LM_Fire.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "physics/soft/LM_Particles.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridLevels.h"
#include "world/support/LME_SampleLevelPackage.h"
#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleLevels.h"

namespace {

// A body's node as the simulation thread last left it: it may still be joining the body (and
// writing its matrix) when the arrival returns, so the matrix is read under the node lock.
TA4x3f WorldMatrixOf(const T3DNode& Node) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    return Node.WrlMat;
}

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

constexpr float QuarterTurn = 1.5707964f;
constexpr uint32_t UID_SampleTorch = 31;
constexpr uint32_t UID_SampleSword = 23;

// kelmora02 with the marker for arrivals from kelmora01, turned a quarter round, at (1200, 40, -600).
std::vector<uint8_t> MarkedLevel() {
    TScene S;
    auto Floor = std::make_unique<T3DNode>();
    Floor->Name = StrToCStr("k02_floor");
    S.AddChild(std::move(Floor))->Updatematrices();
    auto M = std::make_unique<T3DNode>();
    M->Name = StrToCStr("kelmora01");
    M->LclMat = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {1200, 40, -600}}};
    S.AddChild(std::move(M))->Updatematrices();
    TLMCExporter E;
    EXPECT_TRUE(E.WriteSector(S));
    return {E.Memory(), E.Memory() + E.Size()};
}

// The character height the factory builds a body of Record with (its set-up refines it later).
float BuiltHeight(const TQVCharacter& Record) { return float(108.18 - 11.1 * double(Record.Height)); }

// The body's stamina and maximum once it has joined its simulation (its set-up done), read on the
// simulation thread, which owns the body's values; false when it did not join within 10 s.
bool StaminaAfterJoining(TMotileDynamics& B, float& Cur, float& Max) {
    TSimThread* Thread = SimulationThread();
    if (!Thread) return false;
    for (int I = 0; I < 1000; ++I) {
        std::atomic<int> Seen{0};   // 0 not yet read, 1 not joined, 2 joined
        Thread->QueueRequest([&] {
            if (B.OnSimMotiles) {
                Cur = B.Stamina;
                Max = B.MaxStamina;
            }
            Seen = B.OnSimMotiles ? 2 : 1;
            return false;
        });
        while (Seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Seen == 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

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


// The first light source in the tree under Root (Root too); null when there is none.
TLightSource* FirstLight(T3DNode& Root) {
    if ((Root.NodeFlag & 0x5F) == NK_LightSource) return static_cast<TLightSource*>(&Root);
    for (const auto& C : Root.ChildList())
        if (TLightSource* L = C ? FirstLight(*C) : nullptr) return L;
    return nullptr;
}

// The light is registered where it stands: in the scene, and on its sector's list of own lights.
bool LightRegistered(const TLightSource& L) {
    if (!(L.NodeFlag & NF_InScene) || !L.Sector || L.Sector == WorldSector) return false;
    const auto& Own = L.Sector->OwnLight;
    return std::find(Own.begin(), Own.end(), &L) != Own.end();
}

// The frames after a reload until the carried body is back in the scene (10 s at most), as the
// game task's frames call the reload's second half; false when it never came back.
bool FramesUntilBack() {
    for (int I = 0; I < 2000; ++I) {
        ReloadNextFrame(GameScene());
        if (!PlayerBodyCarried() && !PlayerRehomePending()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// What the simulation thread knows of the body after a reload, read on that thread.
struct TSimSeen {
    bool BodyStepped = false;                         // on a sector's list of bodies it steps
    TSector* CurSect = nullptr;
    int32_t CRoom = 0;
    bool RoomLinks = true;
    bool Listed = false;                              // on the simulation's list of characters
};
bool SeenBySimulation(TMotileDynamics& B, TSimSeen& Seen) {
    return OnSimulationThread([&] {
        for (const TSimSector* S : B.ParentSim ? B.ParentSim->SimSector : std::vector<TSimSector*>{}) Seen.BodyStepped |= S->Holds(B);
        Seen.CurSect = B.Behaviour ? B.Behaviour->CurSect : nullptr;
        Seen.CRoom = B.Behaviour ? B.Behaviour->CRoom : 0;
        Seen.RoomLinks = B.RoomNxt || B.RoomPrv;
        Seen.Listed = B.OnSimMotiles;
    });
}

class PlayerSpawn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FactoryData().Problem, "");
        ClearCaught();
        InitialiseMotileBodies();
        ProjectManager->FRootPath = FactoryData().Temp.File("");
        // The sample's resource package with a level of ours beside its entries.
        TMemBlockLibrary Sample;
        Sample.SetSource(FactoryData().Temp.File("Resource.lpk"));
        ASSERT_TRUE(Sample.Update());
        TPackageWriter W;
        bool HasGridLevel = false;
        for (int32_t I = 0; I < Sample.Entriesn(); ++I) {
            // The test's own kelmora02 stands in for the sample's.
            if (CStrToPChar(Sample.Entry[size_t(I)].Name) == "kelmora02.lmc") continue;
            TMemoryBlock B(MB_Heap);
            ASSERT_TRUE(Sample.GetEntryData(I, B));
            const std::string Name = CStrToPChar(Sample.Entry[size_t(I)].Name);
            HasGridLevel |= Name == "kelmora01.lmc";
            ASSERT_TRUE(W.AddEntry(Name, std::vector<uint8_t>(B.Memory(), B.Memory() + B.Size())));
        }
        // The sample grid level and its tile sets, as mkdata writes them.
        if (!HasGridLevel) ASSERT_TRUE(AddSampleGridLevels(W));
        ASSERT_TRUE(W.AddEntry("kelmora02.lmc", MarkedLevel()));
        const std::vector<uint8_t> Bytes = W.Build();
        const std::string File = FactoryData().Temp.File("SpawnResource.lpk");
        {
            std::FILE* F = std::fopen(File.c_str(), "wb");
            ASSERT_NE(F, nullptr);
            ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), F), Bytes.size());
            std::fclose(F);
        }
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(File);
        ASSERT_TRUE(ResourcePackage->Update());
        InitialiseGridLevels();
        ResetSaveGames();
    }
    void TearDown() override {
        FinaliseFire();
        FinalisePhysics();
        SetPlayerEffect(nullptr);
        FinaliseGameScene();
        FinaliseGridLevels();
        FinaliseSimulationThread();
        SceneNodeFreeHandler();
        FreeCharacterFactory();
        ResetSaveGames();
        ResourcePackage.reset();
        FinaliseMotileBodies();
    }
    TSampleAnimation Sample;
    const TSampleLevelPackage Levels;   // the sample levels' materials and tile-set source
    TScopedOverride<std::unique_ptr<TProjectManager>> Project{ProjectManager, std::make_unique<TProjectManager>()};
};

TEST_F(PlayerSpawn, ANewPlayerIsMadeHumanAndALoadedOneKeepsItsRace) {
    struct TCase {
        const char* Name;
        bool Saved;
        uint32_t Race;   // the record's race bits; the sample data has race 0 only
        bool Built;
    };
    const TCase Cases[] = {
        {"a new player of race 0", false, 0x0000, true},
        {"a new player made of race 1 plays as a human", false, 0x0100, true},
        {"a loaded player of race 0", true, 0x0000, true},
        {"a loaded player keeps race 1, which the sample lacks", true, 0x0100, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TQVCharacter Record = Dressed({UID_Loincloth});
        Record.Profession = C.Race | PRF_Female;
        TCharacterParams P;
        P.Pos = {250, 0, -400};
        P.Dir = QuarterTurn;
        P.CurStam = 0.1f;   // a human's stamina is 0.25 at most
        P.MaxStam = 0.2f;
        const TQVItemContainer Stash;
        CurrentPlayer().Character.ExtItems = &Stash;
        TMotileDynamics* B = nullptr;
        if (C.Saved) {
            LoadedPlayer().Character = Record;
            LoadedPlayer().Character.Name = StrToCStr("Loaded");
            LoadedPlayerParams() = P;
            B = SpawnSavedPlayer();
            EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Loaded") << "the loaded character is the player's now";
            EXPECT_EQ(CurrentPlayer().Character.Profession & ProfRaceBits, C.Race);
        } else {
            B = SpawnPlayerCharacter(Record, P);
            EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Berit");
            EXPECT_EQ(CurrentPlayer().Character.Profession & ProfRaceBits, 0u);
        }
        EXPECT_EQ(CurrentPlayer().Character.Profession & PRF_Female, PRF_Female) << "only the race bits change";
        EXPECT_EQ(CurrentPlayer().Character.ExtItems, &Stash) << "the mode's stash stays the player's";
        CurrentPlayer().Character.ExtItems = nullptr;
        ASSERT_EQ(B != nullptr, C.Built);
        if (!B) {
            EXPECT_EQ(PlayerBody(), nullptr);
            continue;
        }
        EXPECT_EQ(PlayerBody(), B);
        EXPECT_NE(dynamic_cast<TPlayerBehaviour*>(B->Behaviour.get()), nullptr) << "the player's brain, not an NPC's";
        // The stamina is given as the body's set-up ends (which gives every body its race's, 0.25
        // for a human); from then on the body recovers a little every step.
        float Cur = 0, Max = 0;
        ASSERT_TRUE(StaminaAfterJoining(*B, Cur, Max));
        EXPECT_GE(Max, 0.2f);
        EXPECT_LT(Max, 0.21f);
        EXPECT_GE(Cur, 0.1f);
        EXPECT_LE(Cur, Max);
        P3DNode Node = B->CObj;
        ASSERT_NE(Node, nullptr);
        EXPECT_TRUE(Node->NodeFlag & NF_PlayerNode);
        EXPECT_EQ(Node->Parent, GameScene()) << "attached to the game scene";
        const TA4x3f M = WorldMatrixOf(*Node);
        EXPECT_NEAR(M[3][0], 250, 1e-3f);
        EXPECT_NEAR(M[3][2], -400, 1e-3f);
        EXPECT_NEAR(M[3][1], BuiltHeight(Record) - 7, 1e-3f);
        // Facing +x: a quarter turn from +z.
        EXPECT_NEAR(M[2][0], 1, 1e-5f);
        EXPECT_NEAR(M[2][2], 0, 1e-5f);
    }
}

// The player is spawned armed as every character is: the record's sword is loaded and gripped, and
// once the body has joined its simulation the sword is the weapon it strikes with, held at the hand.
TEST_F(PlayerSpawn, APlayerSpawnedWithASwordInHandHoldsIt) {
    InitialisePhysics();   // the item's body is read by the physics module's reader, as in the game
    InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
    ASSERT_NE(ObjectModels(), nullptr);
    ASSERT_TRUE(LoadPackageScene("t_scene"));
    TQVCharacter Record = Dressed({UID_Loincloth});
    Record.HandEq[0].iUID = UID_SampleSword;
    TCharacterParams P;
    P.CurStam = P.MaxStam = 1;
    P.Pos = {250, 0, -400};
    TMotileDynamics* B = SpawnPlayerCharacter(Record, P);
    ASSERT_NE(B, nullptr);
    float Cur = 0, Max = 0;
    ASSERT_TRUE(StaminaAfterJoining(*B, Cur, Max));
    uint32_t Held = 0;
    int32_t Weapons = 0;
    float FromHand = 1e9f;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Held != UID_SampleSword && std::chrono::steady_clock::now() < End) {
        ASSERT_TRUE(OnSimulationThread([&] {
            Weapons = B->Weapons;
            Held = B->Weapon && B->Weapon->CObj ? B->Weapon->CObj->FunctionID : 0;
            if (B->Weapon && B->Hand[0] && B->Weapon->CObj && B->Hand[0]->CObj)
                FromHand = std::sqrt(DistSqVec3(WorldMatrixOf(*B->Weapon->CObj)[3], WorldMatrixOf(*B->Hand[0]->CObj)[3]));
        }));
    }
    EXPECT_EQ(Held, UID_SampleSword) << "the sword is the weapon struck with";
    EXPECT_EQ(Weapons, 1);
    EXPECT_LT(FromHand, 60) << "held at the hand, not lying where it was read";
    BaseObjectDB().Clear();
}

TEST_F(PlayerSpawn, ThePlayerArrivesAtTheMarkerOfTheLevelLeft) {
    struct TCase {
        const char* Name;
        bool GoToSpawn;
        float Facing[3];   // row 2 of the new body's root
    };
    const TCase Cases[] = {
        {"go-to-spawn: the marker's pose", true, {1, 0, 0}},
        {"marker only: the facing kept", false, {0, 0, 1}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_TRUE(LoadPackageScene("t_scene"));
        GameScene()->Name = StrToCStr("kelmora01");
        TCharacterParams P;
        P.CurStam = P.MaxStam = 1;
        TQVCharacter Record = Dressed({UID_Loincloth});
        TMotileDynamics* Before = SpawnPlayerCharacter(Record, P);
        ASSERT_NE(Before, nullptr);
        ASSERT_TRUE(EnterScene("kelmora02", C.GoToSpawn, true));
        TMotileDynamics* After = PlayerBody();
        ASSERT_NE(After, nullptr) << "the player arrived";
        P3DNode Node = After->CObj;
        ASSERT_NE(Node, nullptr);
        EXPECT_EQ(Node->Parent, GameScene());
        const TA4x3f M = WorldMatrixOf(*Node);
        EXPECT_NEAR(M[3][0], 1200, 1e-2f);
        EXPECT_NEAR(M[3][2], -600, 1e-2f);
        EXPECT_NEAR(M[3][1], BuiltHeight(Record) + ArrivalLiftWalking, 1e-2f);
        for (int K = 0; K < 3; ++K) EXPECT_NEAR(M[2][K], C.Facing[K], 1e-4f) << "axis " << K;
        EmptyGameScene();
    }
}

// Story play stands the fallen player up again: asked on the main thread (which leaves the stepped
// body alone), done on the simulation thread's next pass, and asked again each frame until then.
// The dead body comes back limp with half its stamina and, its hands empty, its fists.
TEST_F(PlayerSpawn, AFallenPlayerIsRevivedOnTheSimulationThread) {
    ASSERT_TRUE(LoadPackageScene("t_scene"));
    TCharacterParams P;
    P.CurStam = P.MaxStam = 1;
    TQVCharacter Record = Dressed({UID_Loincloth});
    TMotileDynamics* B = SpawnPlayerCharacter(Record, P);
    ASSERT_NE(B, nullptr);
    float Cur = 0, Max = 0;
    ASSERT_TRUE(StaminaAfterJoining(*B, Cur, Max));
    ASSERT_TRUE(OnSimulationThread([&] { StartDying(*B); }));
    uint32_t Status = 0;
    for (int I = 0; I < 400 && Status != MS_Dead; ++I) {
        ASSERT_TRUE(OnSimulationThread([&] { Status = B->MStatus; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Status, MS_Dead) << "the body died";

    RevivePlayerBody(*B);
    for (int I = 0; I < 2000 && PlayerReviveRequested(); ++I) {
        ReloadNextFrame(GameScene());   // the frame's call: queued again until it ran
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(PlayerReviveRequested());
    struct {
        uint32_t Status;
        float Stamina, Max, Voice, Scale;
        int32_t Weapons;
        bool Anim;
    } Seen{};
    ASSERT_TRUE(OnSimulationThread([&] {
        Seen = {B->MStatus, B->Stamina, B->MaxStamina, B->Traits.VoiceGain, B->Scale, B->Weapons, B->AnimActive};
    }));
    EXPECT_NE(Seen.Status, MS_Dead);
    EXPECT_NE(Seen.Status & MS_Dying, MS_Dying);
    EXPECT_TRUE(Seen.Anim);
    EXPECT_EQ(Seen.Voice, Seen.Scale);
    EXPECT_EQ(Seen.Weapons, 2) << "fists for empty hands";
    EXPECT_GE(Seen.Stamina, 0.5f * Seen.Max - 1e-4f);
    EXPECT_LE(Seen.Stamina, Seen.Max);
    ForgetPlayerReload();
    EmptyGameScene();
}

// A reload of the level with the player alive, as the game makes it (the scene task's reload, whose
// first handler is the player's, then the content read again): the body, the torch in its hand and
// the player's own fire leave the content that goes, their lights out of the scene, and come back
// into the new content a frame later, once the body's reset ran on the simulation thread: children of the scene
// again, the light registered there afresh, the body stepped by the simulation, its brain in the
// scene's sector and in no room of the level that went.
TEST_F(PlayerSpawn, AReloadCarriesThePlayerItsTorchAndItsEffectIntoTheNewContent) {
    ASSERT_TRUE(LoadPackageScene("t_scene"));
    TScene& Scene = *GameScene();
    TQVCharacter Record = Dressed({UID_Loincloth});
    TCharacterParams P;
    P.CurStam = P.MaxStam = 1;
    P.Pos = {250, 0, -400};
    TMotileDynamics* B = SpawnPlayerCharacter(Record, P);
    ASSERT_NE(B, nullptr);
    float Cur = 0, Max = 0;
    ASSERT_TRUE(StaminaAfterJoining(*B, Cur, Max));
    TGeometry* Fire = AddFire({0, 60, 300}, Scene, 0.3f);
    TParticleSystem* Effect = NodeParticles(Fire);
    ASSERT_NE(Effect, nullptr);
    SetPlayerEffect(Effect);
    TLightSource* FireLight = FirstLight(*Fire);
    ASSERT_NE(FireLight, nullptr);
    // A burning torch, read by the item loader, as the item in the body's right hand (the player's
    // spawn grips none, so the hand takes it on the simulation thread, whose field it is). Its body
    // and its flame are read by the physics module's readers, as the game has them.
    InitialisePhysics();
    InitialiseFire();
    InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
    ASSERT_NE(ObjectModels(), nullptr);
    P3DNode Torch = LoadItemModelInto(UID_SampleTorch, Scene);
    ASSERT_NE(Torch, nullptr);
    auto* TorchPart = dynamic_cast<TMotilePart*>(Torch->PhysObj.get());
    ASSERT_NE(TorchPart, nullptr);
    ASSERT_TRUE(OnSimulationThread([&] { B->HandEqp[0] = TorchPart; }));
    TLightSource* TorchLight = FirstLight(*Torch);
    ASSERT_NE(TorchLight, nullptr) << "the torch's flame has a light";
    bool Done = true;
    Scene.Validate(Done);
    ASSERT_TRUE(LightRegistered(*FireLight));
    ASSERT_TRUE(LightRegistered(*TorchLight));

    for (int32_t Round = 0; Round < 2; ++Round) {
        SCOPED_TRACE(Round == 0 ? "the first reload" : "a second reload, from where the first left everything");
        // The scene task's reload, as the play modes take it: the player first, then the content.
        ReloadPlayer(&Scene);
        ASSERT_TRUE(ReloadSceneContent());
        EXPECT_EQ(PlayerBody(), B) << "the body lives on";
        ASSERT_TRUE(PlayerBodyCarried());
        ASSERT_TRUE(PlayerEffectCarried());
        for (P3DNode N : {B->CObj, Torch, static_cast<P3DNode>(Fire)}) {
            EXPECT_EQ(N->Parent, WorldSector) << CStrToPChar(N->Name);
            EXPECT_EQ(N->Sector, WorldSector) << CStrToPChar(N->Name);
        }
        EXPECT_FALSE(FireLight->NodeFlag & NF_InScene) << "out of the scene's lighting";
        EXPECT_FALSE(TorchLight->NodeFlag & NF_InScene);

        ASSERT_TRUE(FramesUntilBack());
        EXPECT_FALSE(PlayerEffectCarried());
        for (P3DNode N : {B->CObj, Torch, static_cast<P3DNode>(Fire)}) EXPECT_EQ(N->Parent, &Scene) << CStrToPChar(N->Name);
        Scene.Validate(Done);
        EXPECT_TRUE(LightRegistered(*FireLight)) << "the effect's light registered afresh";
        EXPECT_TRUE(LightRegistered(*TorchLight)) << "the held torch's light registered afresh";
        TSimSeen Seen;
        for (int I = 0; I < 400 && !Seen.BodyStepped; ++I) {
            Seen = {};
            ASSERT_TRUE(SeenBySimulation(*B, Seen));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(Seen.BodyStepped) << "the body steps again";
        EXPECT_TRUE(Seen.Listed);
        EXPECT_EQ(Seen.CurSect, &Scene);
        EXPECT_EQ(Seen.CRoom, -1);
        EXPECT_FALSE(Seen.RoomLinks);
    }
    SetPlayerEffect(nullptr);
    EmptyGameScene();
    EXPECT_EQ(PlayerBody(), nullptr);
}

// In a grid level the body comes back into the sector of the room it stands in, whichever room
// that is, and its brain is told so before it steps again.
TEST_F(PlayerSpawn, AReloadedGridLevelTakesThePlayerIntoTheRoomItStandsIn) {
    const std::vector<std::string_view>& Map = Kelmora01Map();
    // Two cells deep inside two different rooms: the middle of a 3 x 3 block of one letter.
    std::vector<std::pair<TA2i, char>> Spots;
    for (int32_t R = 1; R + 1 < int32_t(Map.size()); ++R)
        for (int32_t C = 1; C + 1 < int32_t(Map[size_t(R)].size()); ++C) {
            const char L = Map[size_t(R)][size_t(C)];
            if (!std::isalpha(static_cast<unsigned char>(L))) continue;
            bool Inside = true;
            for (int32_t DR = -1; DR <= 1; ++DR)
                for (int32_t DC = -1; DC <= 1; ++DC) Inside &= Map[size_t(R + DR)][size_t(C + DC)] == L;
            const bool NewRoom = std::none_of(Spots.begin(), Spots.end(), [L](const auto& S) { return S.second == L; });
            if (Inside && NewRoom) Spots.push_back({{C, R}, L});
        }
    ASSERT_GE(Spots.size(), 2u);
    Spots.resize(2);
    int32_t HomeIndex[2] = {-1, -1};   // the rooms' sectors' places in the scene's sector list
    for (size_t K = 0; K < Spots.size(); ++K) {
        SCOPED_TRACE(std::string("room ") + Spots[K].second);
        ASSERT_TRUE(LoadPackageScene("kelmora01"));
        TScene& Scene = *GameScene();
        ASSERT_NE(SectorRooms(&Scene), nullptr) << "a grid level with rooms";
        const int32_t Cols = int32_t(Map[0].size()), Rows = int32_t(Map.size());
        TCharacterParams P;
        P.CurStam = P.MaxStam = 1;
        P.Pos = {(float(Spots[K].first[0] - Cols / 2) + 0.5f) * 600, 0, (float(Spots[K].first[1] - Rows / 2) + 0.5f) * 600};
        TQVCharacter Record = Dressed({UID_Loincloth});
        TMotileDynamics* B = SpawnPlayerCharacter(Record, P);
        ASSERT_NE(B, nullptr);
        float Cur = 0, Max = 0;
        ASSERT_TRUE(StaminaAfterJoining(*B, Cur, Max));

        ReloadPlayer(&Scene);
        ASSERT_TRUE(ReloadSceneContent());
        ASSERT_TRUE(PlayerBodyCarried());
        ASSERT_TRUE(FramesUntilBack());
        TSector* Home = B->CObj->Parent && IsSectorFlag(B->CObj->Parent->NodeFlag) ? static_cast<TSector*>(B->CObj->Parent) : nullptr;
        ASSERT_NE(Home, nullptr);
        EXPECT_NE(Home, &Scene) << "a room's sector, not the level's";
        EXPECT_EQ(Home, SectorRooms(&Scene)->SectorAtNodePos(*B->CObj)) << "the room under the body";
        EXPECT_EQ(B->CObj->Sector, Home);
        const auto At = std::find(Scene.SSector.begin(), Scene.SSector.end(), Home);
        EXPECT_NE(At, Scene.SSector.end()) << "a sector of the new content";
        HomeIndex[K] = int32_t(At - Scene.SSector.begin());
        TSimSeen Seen;
        for (int I = 0; I < 400 && !Seen.BodyStepped; ++I) {
            Seen = {};
            ASSERT_TRUE(SeenBySimulation(*B, Seen));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(Seen.BodyStepped);
        EXPECT_EQ(Seen.CurSect, Home) << "the brain stands in the room's sector";
        EmptyGameScene();
    }
    EXPECT_NE(HomeIndex[0], HomeIndex[1]) << "two rooms, two sectors";
}

}  // namespace
