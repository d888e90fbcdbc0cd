// The game rules on the objects of a small database and on sample bodies standing in a level of
// rooms: what a click on an item does, the portal's hook, the spawn record's replacement, the
// golems an altar wakes (run by the simulation's pass, never by the caller), golems sent back and
// the player carried to the altar, and the recharging places' order of removal within one pass.
#include "game/data/world/QV_GameRules.h"
#include "game/data/story/QV_SpawnRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "characters/body/QV_CharacterRecord.h"
#include "characters/support/QV_NpcScene.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_TimedItems.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {
const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

template <class T>
std::vector<uint8_t> Bytes(const T& R) {
    std::vector<uint8_t> P(sizeof(T));
    std::memcpy(P.data(), &R, sizeof(T));
    return P;
}

// An object of the base database with a link block (LinkName) and Blocks.
void PutObject(uint32_t UID, const char* LinkName, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Blocks) {
    TCLink Link{};
    Link.LinkName = StrToCStr(LinkName);
    Blocks.insert(Blocks.begin(), {PB_Link, Bytes(Link)});
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    for (auto& [Type, P] : Blocks) {
        const size_t At = AddPropBlock(Data, Type, uint32_t(P.size()));
        std::copy(P.begin(), P.end(), Data.begin() + ptrdiff_t(At));
        Cls |= Type;
    }
    int32_t H = -1;
    BaseObjectDB().AddEntry(UID, H);
    ASSERT_GE(H, 0);
    ASSERT_TRUE(BaseObjectDB().SetEntryData(H, Data));
    BaseObjectDB().SetObjCls(H, Cls);
}

TCOperative Operative(uint8_t Kind, uint8_t Mode) {
    TCOperative Op{};
    Op.OpKind = Kind;
    Op.OpMode = Mode;
    return Op;
}

std::vector<std::string> PortalCalls;
void RecordPortal(const CStr& Destination) { PortalCalls.emplace_back(Destination.data(), strnlen(Destination.data(), Destination.size())); }

class GameRules : public ::testing::Test {
protected:
    void SetUp() override {
        BaseObjectDB().Clear();
        ResetSpawnRecord();
        SetOperativeHook(nullptr);
        PortalCalls.clear();
        ClearTimedItems();
    }
    void TearDown() override {
        BaseObjectDB().Clear();
        ResetSpawnRecord();
        SetOperativeHook(nullptr);
        // A wake left queued would run in the next test's pass.
        RunPersistentActions(SimTimerQueue());
    }
};

}  // namespace

// -- Operative objects ----------------------------------------------------------------------------

TEST_F(GameRules, AClickOpensUsesOrDoesNothingByTheItemsOperativeBlockAndItsDepletion) {
    struct TCase {
        const char* Name;
        bool HasBlock;
        uint8_t Kind, Mode;
        uint32_t Depletion;
        int32_t Action;
    };
    const TCase Cases[] = {
        {"no operative block: a container opens", false, 0, 0, 0, OA_Open},
        {"kind 0", true, OpKindContainer, 0, 0, OA_Open},
        {"a compass", true, OpKindCompass, OpModeDepleting, 5, OA_Open},
        {"kind 7", true, OpKindPassive7, 0, 0, OA_Open},
        {"kind 8", true, OpKindPassive8, 0, 0, OA_Open},
        {"depleting, spent by 5", true, 4, OpModeDepleting, 5, OA_Spent},
        {"depleting, full", true, 4, OpModeDepleting, 0, OA_Use},
        {"depleting, wholly spent", true, 4, OpModeDepleting, 255, OA_Spent},
        {"not depleting, spent bits set", true, 4, 0, 5, OA_Use},
        {"a portal of kind 1", true, 1, OpModePortal, 9, OA_Use},
    };
    uint32_t UID = 100;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ++UID;
        if (C.HasBlock) PutObject(UID, "", {{PB_OperativeRec, Bytes(Operative(C.Kind, C.Mode))}});
        else PutObject(UID, "", {});
        // The other bits of the state do not count.
        EXPECT_EQ(GetOperativeAction(UID, (C.Depletion << 16) | 0xFF00010Fu), C.Action);
    }
    EXPECT_EQ(GetOperativeAction(9999, 0), OA_Open) << "a missing object";
}

TEST_F(GameRules, APortalOfKindZeroHandsItsDestinationToTheHookOnlyWhenOneIsSet) {
    PutObject(201, "kelmora02", {{PB_OperativeRec, Bytes(Operative(OpKindContainer, OpModePortal))}});
    PutObject(202, "kelmora03", {{PB_OperativeRec, Bytes(Operative(OpKindContainer, 0))}});
    PutObject(203, "kelmora04", {{PB_OperativeRec, Bytes(Operative(4, OpModePortal))}});
    EXPECT_EQ(GetOperativeAction(201, 0), OA_Open);
    EXPECT_TRUE(PortalCalls.empty()) << "no hook: nothing";
    SetOperativeHook(RecordPortal);
    EXPECT_EQ(GetOperativeAction(201, 0), OA_Open);
    EXPECT_EQ(GetOperativeAction(202, 0), OA_Open);
    EXPECT_EQ(GetOperativeAction(203, 0), OA_Use);
    EXPECT_EQ(PortalCalls, std::vector<std::string>{"kelmora02"}) << "only the kind-0 portal";
}

// -- Spawn record ---------------------------------------------------------------------------------

// Passing an altar records it when none is recorded, when it is the recorded altar's key, or when
// the player carries the recorded key; otherwise the point stays. Every pass asks for a wake-up.
TEST_F(GameRules, TheSpawnPointMovesOnlyUnderTheReplacementRule) {
    constexpr uint32_t KeyA = 301, KeyB = 302;
    const TA3f A{100, 0, 200}, B{900, 0, -300};
    struct TCase {
        const char* Name;
        bool Before;            // a spawn point at A with KeyA
        uint32_t Key;
        bool CarriesRecorded;
        TA3f Expected;
        uint32_t ExpectedKey;
    };
    const TCase Cases[] = {
        {"none recorded", false, KeyB, false, B, KeyB},
        {"the same key", true, KeyA, false, B, KeyA},
        {"another key, the first altar's key carried", true, KeyB, true, B, KeyB},
        {"another key, not carried", true, KeyB, false, A, KeyA},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetSpawnRecord();
        RunPersistentActions(SimTimerQueue());
        if (C.Before) RecordSpawnPoint(A, nullptr, KeyA, nullptr);
        std::vector<uint32_t> Asked;
        RecordSpawnPoint(B, nullptr, C.Key, [&](uint32_t UID) {
            Asked.push_back(UID);
            return C.CarriesRecorded;
        });
        const TSpawnRecord R = SpawnRecord();
        EXPECT_TRUE(R.Recorded);
        EXPECT_EQ(R.Pos, C.Expected);
        EXPECT_EQ(R.KeyItem, C.ExpectedKey);
        if (C.Before && C.Key != KeyA) EXPECT_EQ(Asked, std::vector<uint32_t>{KeyA}) << "asked about the recorded key";
        EXPECT_EQ(PendingGolemWakes(), C.Before ? 2 : 1) << "the golems are woken later, by the simulation";
        RunPersistentActions(SimTimerQueue());
        EXPECT_EQ(PendingGolemWakes(), 0);
        EXPECT_EQ(SpawnRecord().WokenGolems, 0u) << "no rooms: no golem woke";
    }
}

// -- Golems on a level of rooms --------------------------------------------------------------------

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// A golem of the sample body: flagged by its record, powered down as its maker leaves it.
void MakeGolem(TMotileAI& A) {
    TMotileDynamics& B = *A.Owner;
    auto* Rec = new TMotileCharacter;
    AcquireCharacter(*Rec);
    Rec->Profession = PRF_Golem;
    B.SetCharacter(Rec);
    ReleaseCharacter(Rec);
    A.Initialise();
    DeactivateGolem(A);
}

// The altar zone: a trigger zone of the scene named after the marker, a box 100 across whose z
// axis is the scene's x.
std::unique_ptr<T3DNode> AltarZone(TScene& Scene, const TA3f& At, const char* Name) {
    auto Z = std::make_unique<T3DNode>();
    Z->Name = StrToCStr(std::string("\x8E") + Name);
    Z->WrlMat = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, At}};
    Z->WCnt = At;
    Z->CBExt = {50, 50, 50};
    Scene.TrgrZone.push_back(Z.get());
    return Z;
}

}  // namespace

// An altar passed on the main thread wakes the dormant golems of its room and the rooms beside it
// within 800 units, but only when the simulation's pass runs the queued wake: until then the bodies
// are untouched. A woken golem has its masses back and its station where it stands; the count of
// wakes goes up once for the pass that woke any.
TEST_F(GameRules, AnAltarWakesTheNearGolemsInTheSimulationsPassAndCountsTheWake) {
    constexpr std::string_view Map[] = {"AAB", "CCC"};
    TNpcScene S(Map);
    TMotileAI* Near = S.AddNpc({0, 0}, 0, 2);
    TMotileAI* NextRoom = S.AddNpc({2, 0}, Pi, 2);
    TMotileAI* Far = S.AddNpc({2, 1}, Pi, 2, {0, 0, 0});
    ASSERT_TRUE(Near && NextRoom && Far);
    S.Run(2);
    for (TMotileAI* A : {Near, NextRoom, Far}) MakeGolem(*A);
    const std::vector<float> Heavy = {Near->Owner->Part[0]->IMass, Near->Owner->Part[0]->OrgMass};
    EXPECT_FLOAT_EQ(Heavy[0], Heavy[1] * 0.05f);

    // The altar between the two golems of the top row, 800 from neither... within 800 of both.
    const TA3f P0 = Near->Owner->CharPos, P1 = NextRoom->Owner->CharPos;
    const TA3f Altar = {(P0[0] + P1[0]) / 2, 0, (P0[2] + P1[2]) / 2};
    ASSERT_LT(std::hypot(P0[0] - Altar[0], P0[2] - Altar[2]), AltarWakeRadius);
    ASSERT_LT(std::hypot(P1[0] - Altar[0], P1[2] - Altar[2]), AltarWakeRadius);
    ASSERT_GT(std::hypot(Far->Owner->CharPos[0] - Altar[0], Far->Owner->CharPos[2] - Altar[2]), AltarWakeRadius);
    RecordSpawnPoint(Altar, &S.W.Scene, 401, nullptr);
    EXPECT_TRUE(Near->Disabled && NextRoom->Disabled) << "the main thread left the bodies alone";
    EXPECT_EQ(PendingGolemWakes(), 1);

    S.Run(1);
    EXPECT_EQ(PendingGolemWakes(), 0);
    for (TMotileAI* A : {Near, NextRoom}) {
        EXPECT_FALSE(A->Disabled);
        EXPECT_FALSE(A->Owner->StatusEx & SX_GolemHeavy);
        for (PMotilePart P : A->Owner->Part) EXPECT_FLOAT_EQ(P->IMass, P->OrgMass);
    }
    EXPECT_TRUE(Far->Disabled) << "beyond 800";
    EXPECT_EQ(SpawnRecord().WokenGolems, 1u);
    EXPECT_EQ(MotileAIServices().GolemWakeChance.load(), 1) << "the AI's wake chance follows";

    // Passing again wakes no one (all near ones are awake): not counted.
    RecordSpawnPoint(Altar, &S.W.Scene, 401, nullptr);
    S.Run(1);
    EXPECT_EQ(SpawnRecord().WokenGolems, 1u);
    ResetMotileAIServices();
}

// With the game's services installed, a golem the AI wakes by itself (a player-side character
// near it) is woken by these rules: its masses come back, not only its flag.
TEST_F(GameRules, AGolemTheAIWakesGetsItsMassesBackThroughTheInstalledService) {
    constexpr std::string_view Map[] = {"AA"};
    TNpcScene S(Map);
    TMotileAI* Golem = S.AddNpc({0, 0}, 0, 2);
    TMotileAI* Visitor = S.AddNpc({1, 0}, Pi, PlayerFaction, {-300, 0, 0});
    ASSERT_TRUE(Golem && Visitor);
    S.Run(2);
    InstallGameRuleServices(nullptr, nullptr);
    MakeGolem(*Golem);
    ASSERT_TRUE(Golem->Owner->StatusEx & SX_GolemHeavy);
    MotileAIServices().GolemWakeChance = 1000000;   // wakes at once
    float T = 0, I = 0;
    EXPECT_EQ(Golem->EvalCharacter_Golem(*Visitor->Owner, T, I), EV_Engage);
    EXPECT_FALSE(Golem->Disabled);
    EXPECT_FALSE(Golem->Owner->StatusEx & SX_GolemHeavy);
    for (PMotilePart P : Golem->Owner->Part) EXPECT_FLOAT_EQ(P->IMass, P->OrgMass);
    EXPECT_EQ(Golem->StationPos, Golem->Owner->CharPos) << "its station where it woke";
    RemoveGameRuleServices();
    EXPECT_EQ(MotileAIServices().ActivateDormantAI.load(), nullptr);
    ResetMotileAIServices();
}

// The player waking from a knock-out with an awake golem near: the golem goes back to its station,
// powered down; the player stands 200 beyond the recorded altar's box along the zone's axis, facing
// back to it within half a radian, unsteady. Without a golem near, nobody moves.
TEST_F(GameRules, AKnockedOutPlayerIsCarriedToTheAltarOnlyWhenAGolemNearWasSentBack) {
    constexpr std::string_view Map[] = {"AAAA"};
    TNpcScene S(Map);
    TMotileAI* Golem = S.AddNpc({1, 0}, 0, 2);
    TMotileAI* Player = S.AddNpc({3, 0}, Pi, PlayerFaction);
    ASSERT_TRUE(Golem && Player);
    S.Run(2);
    MakeGolem(*Golem);
    const TA3f Station = Golem->Owner->CharPos;
    ActivateDormantAI(*Golem);
    EXPECT_EQ(Golem->StationPos, Station) << "the station is where it woke";
    // The golem has wandered from its station.
    Golem->StationPos = {Station[0] - 150, Station[1], Station[2]};

    const TA3f AltarAt = S.Level->Point({0, 0});
    auto Zone = AltarZone(S.W.Scene, AltarAt, "golemaltar1");
    auto Decoy = AltarZone(S.W.Scene, AltarAt, "GolemGate");   // not an altar, listed after
    ASSERT_EQ(FindAltarZone(AltarAt, S.W.Scene), Zone.get());
    EXPECT_EQ(FindAltarZone({AltarAt[0] + 500, 0, AltarAt[2]}, S.W.Scene), nullptr) << "away from its box";

    TMotileDynamics& P = *Player->Owner;
    const TA3f PlayerAt = P.CharPos;
    EXPECT_FALSE(ReturnPlayerToSpawn(S.W.Scene, P, 0.5f)) << "no spawn point recorded";
    SetSpawnRecord({true, AltarAt, 401, 0});
    EXPECT_TRUE(ReturnPlayerToSpawn(S.W.Scene, P, 0.75f));
    EXPECT_TRUE(Golem->Disabled);
    EXPECT_TRUE(Golem->Owner->StatusEx & SX_GolemHeavy);
    EXPECT_NEAR(Golem->Owner->CharPos[0], Station[0] - 150, 1);
    EXPECT_NEAR(Golem->Owner->CharPos[2], Station[2], 1);
    // 200 beyond the box (half extent 50) along the zone's z axis (+x).
    EXPECT_NEAR(P.CharPos[0], AltarAt[0] + 250, 1);
    EXPECT_NEAR(P.CharPos[2], AltarAt[2], 1);
    // Facing back to the altar (-x), turned by r - 0.5.
    const float Turn = std::remainder(HeadingOfVec3(P.CharMat[2]) - (Pi / 2 + Pi + 0.25f), 2 * Pi);
    EXPECT_NEAR(Turn, 0, 1e-3f);
    EXPECT_EQ(P.MStatus, uint32_t(MS_Limp));
    EXPECT_FLOAT_EQ(P.Balance, 0.3f);
    EXPECT_EQ(P.CSeq, int32_t(SEQ_LyingStart));

    // Again: the golem is dormant now, so nobody is sent back and the player stays.
    P.MStatus = MS_Standing;
    const TA3f Now = P.CharPos;
    EXPECT_FALSE(ReturnPlayerToSpawn(S.W.Scene, P, 0.5f));
    EXPECT_EQ(P.CharPos, Now);
    EXPECT_NE(Now, PlayerAt);
    S.W.Scene.TrgrZone.clear();
}

// -- Recharging places ------------------------------------------------------------------------------

// A place with nothing left leaves the list as the last entry takes its slot, and that entry is
// stepped in the same pass: of three sockets the first (no gem) goes, the third moves up and is
// stepped, the second too; a second pass steps each once more.
TEST_F(GameRules, APlaceLeavingTheListHandsItsSlotToTheLastWhichIsSteppedInTheSamePass) {
    const auto Sockets = [](uint8_t Sckt, uint8_t Charge) {
        TCWeapon W{};
        W.Socket[0] = {Sckt, Charge};
        return Bytes(W);
    };
    PutObject(501, "", {{PB_WeaponRec, Sockets(0x80, 9)}});          // an empty socket
    PutObject(502, "", {{PB_WeaponRec, Sockets(0x80 | 17, 9)}});
    PutObject(503, "", {{PB_WeaponRec, Sockets(0x80 | 17, 3)}});
    const auto Charge = [](uint32_t UID) {
        TCWeapon W{};
        GetObjRecord(UID, PB_WeaponRec, W);
        return W.Socket[0].Charge;
    };
    for (uint32_t U : {501u, 502u, 503u}) AddTimedItem(TL_ItemSocket, U);
    TQVCharacter Nobody;
    ProcessTimedItems(nullptr, Nobody);
    EXPECT_EQ(TimedItems(), (std::vector<TTimedItem>{{TL_ItemSocket, 503}, {TL_ItemSocket, 502}}));
    EXPECT_EQ(Charge(503), 1) << "stepped in the pass that moved it";
    EXPECT_EQ(Charge(502), 7);
    EXPECT_EQ(Charge(501), 9);
    ProcessTimedItems(nullptr, Nobody);
    ProcessTimedItems(nullptr, Nobody);
    EXPECT_EQ(Charge(503), 0);
    EXPECT_EQ(Charge(502), 3);
    EXPECT_EQ(TimedItems().size(), 2u) << "a socket holding the gem stays listed at 0";

    // A world container's gems: 3 -> 1 -> 0, then it leaves; another item beside them is untouched.
    TContents C;
    C.Items = {{GemObjectUID, 3u << 16, {0, 0}}, {431, 7u << 16, {0, 0}}};
    C.Head.Count = 2;
    PutObject(601, "", {{PB_Contents, ContentsPayload(C)}});
    ClearTimedItems();
    AddTimedItem(TL_ContainerGems, 601);
    const auto States = [] {
        TContents Out;
        GetObjContents(601, Out);
        return std::vector<uint32_t>{Out.Items[0].ItmState, Out.Items[1].ItmState};
    };
    ProcessTimedItems(nullptr, Nobody);
    EXPECT_EQ(States(), (std::vector<uint32_t>{1u << 16, 7u << 16}));
    EXPECT_EQ(TimedItems().size(), 1u);
    ProcessTimedItems(nullptr, Nobody);
    EXPECT_EQ(States(), (std::vector<uint32_t>{0, 7u << 16}));
    EXPECT_TRUE(TimedItems().empty());
}
