// The story's rules without a body: what a trigger zone's name asks for, which zone a point stands
// in and when a zone acts again, where a loaded player is pushed out of a zone, the wake sequences
// frame by frame on a fake clock, and the recharging items stepped once a second by the monitor.
#include "game/ui/story/QV_StoryZones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/program/LM_Main.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/story/QV_StoryMonitor.h"
#include "game/ui/story/QV_StoryStart.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_ScopedOverride.h"

namespace {

CStr Raw(std::initializer_list<int> Bytes) {
    CStr N{};
    size_t I = 0;
    for (int B : Bytes) N[I++] = char(B);
    return N;
}

TEST(StoryZones, AZonesNameSaysWhatItDoes) {
    struct TCase {
        const char* Name;
        CStr Zone;
        TZoneRule Rule;
    };
    CStr Altar = ZoneName("golemAL0000a1F0");
    CStr BadKey = ZoneName("GolemAl0000G1F0");
    CStr Shout = PortalZoneName(ZoneKeepFacing, "KELMORA02");
    CStr Long = PortalZoneName(ZoneTeleport, "kelmora02abcdefXYZ");   // cut at 14 bytes
    const TCase Cases[] = {
        {"checkpoint", ZoneName("CheckPoint01"), {TZoneAction::Checkpoint, "", 0}},
        {"checkpoint, any case", ZoneName("checkpoint01"), {TZoneAction::Checkpoint, "", 0}},
        {"a longer checkpoint name is none", ZoneName("CheckPoint012"), {}},
        {"altar with its key", Altar, {TZoneAction::SpawnPoint, "", 0xA1F0}},
        {"altar with a key that is no number", BadKey, {TZoneAction::SpawnPoint, "", 0}},
        {"portal keeping the facing, lower-cased", Shout, {TZoneAction::Portal, "kelmora02", 0}},
        {"teleporting portal, 14 bytes of target", Long, {TZoneAction::Teleport, "kelmora02abcde", 0}},
        {"the main portal", ZoneName("PortalMain"), {TZoneAction::MainPortal, MainPortalTarget, 0}},
        {"a zone of another name", ZoneName("Lava"), {}},
        {"the portal byte without the zone mark", Raw({ZoneKeepFacing, 'k', 'e', 'l'}), {}},
        {"no name", CStr{}, {}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(ClassifyZone(C.Zone), C.Rule) << "target \"" << ClassifyZone(C.Zone).Target << "\"";
    }
}

// A scene holding a zone: a box 100 wide, 200 high, 40 deep, turned a quarter round (its forward
// axis along +x), centred at Centre.
struct TZoneScene {
    TScene Scene;
    T3DNode* Zone = nullptr;
    explicit TZoneScene(const char* Name, TA3f Centre) {
        auto Z = std::make_unique<T3DNode>();
        Z->Name = ZoneName(Name);
        Z->CBExt = {50, 100, 20};
        Z->LclMat = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, Centre}};
        Zone = Scene.AddChild(std::move(Z));
        Zone->Updatematrices();
        const P3DNode Top[] = {Zone};
        Scene.AppendContent(Top);
    }
};

TEST(StoryZones, AZoneActsAsThePlayerComesInAndAgainOnlyAfterLeaving) {
    TZoneScene S("CheckPoint01", {1000, 100, 0});
    ASSERT_EQ(S.Scene.TrgrZone.size(), 1u) << "the sector lists the zone";
    // Its box along the node's axes: 20 either side along x (its forward axis), 50 along z.
    EXPECT_EQ(ZoneAt(S.Scene, {1015, 10, 45}), S.Zone);
    EXPECT_EQ(ZoneAt(S.Scene, {1025, 10, 0}), nullptr) << "past its depth";
    EXPECT_EQ(ZoneAt(S.Scene, {1000, 10, 60}), nullptr) << "past its width";
    EXPECT_NEAR(ZoneDistSqr(*S.Zone, {1023, 100, 0}), 9, 1e-3f);

    // A walk: outside, in for three frames, out, in again.
    const TA3f Walk[] = {{900, 10, 0}, {1000, 10, 0}, {1005, 10, 0}, {1010, 10, 0}, {1100, 10, 0}, {1000, 10, 10}, {1000, 10, 12}};
    const bool Acts[] = {false, true, false, false, false, true, false};
    TZoneTracker T;
    for (size_t I = 0; I < std::size(Walk); ++I) {
        SCOPED_TRACE("frame " + std::to_string(I));
        EXPECT_EQ(T.Enter(ZoneAt(S.Scene, Walk[I])), Acts[I]);
    }
    // Straight from one zone into another acts for the second.
    TZoneTracker Two;
    T3DNode Other;
    EXPECT_TRUE(Two.Enter(S.Zone));
    EXPECT_TRUE(Two.Enter(&Other));
    EXPECT_FALSE(Two.Enter(&Other));
}

TEST(StoryZones, ALoadedPlayerIsPushedOutAlongTheZonesForwardAxisOnItsOwnSide) {
    TZoneScene S("PortalMain", {1000, 100, 0});
    // Forward is +x: the side the player stands on decides the sign; its height stays.
    EXPECT_EQ(PushedOutOfZone(*S.Zone, {1010, 30, 15}), (TA3f{1060, 30, 0}));
    EXPECT_EQ(PushedOutOfZone(*S.Zone, {990, 30, -15}), (TA3f{940, 30, 0}));
}

TEST(StoryZones, TheWakeSequencesHoldTheBodyThenGiveItItsSpeedBack) {
    // Waking from the floor: held 1.5 s, then free but slow until 9 s, then 0.01 a frame to full.
    {
        uint32_t Flags = WF_Waking;
        float Speed = 1;
        TStoryBodyChange C = StepWake(Flags, Speed, 1000, 0);
        EXPECT_TRUE(C.SetBalance);
        EXPECT_FLOAT_EQ(C.Balance, 0.3f);
        EXPECT_EQ(C.StatusEx, WakeHeldStatusEx);
        EXPECT_FLOAT_EQ(C.BaseSpeed, 0.4f);
        C = StepWake(Flags, Speed, 5000, 0);
        EXPECT_FALSE(C.SetBalance);
        EXPECT_TRUE(C.SetStatusEx);
        EXPECT_EQ(C.StatusEx, 0u);
        EXPECT_FALSE(C.SetSpeed) << "slow until the ninth second";
        int Frames = 0;
        while ((Flags & WF_Waking) && Frames < 1000) {
            C = StepWake(Flags, Speed, 9001 + Frames, 0);
            ++Frames;
        }
        EXPECT_EQ(Frames, 60) << "0.4 to 1 in steps of 0.01";
        EXPECT_TRUE(C.RecomputeWeapons) << "the last step recomputes the weapons";
        EXPECT_FLOAT_EQ(Speed, 1);
        EXPECT_EQ(Flags, 0u);
        EXPECT_FALSE(StepWake(Flags, Speed, 20000, 0).Any()) << "done: nothing more";
    }
    // Kneeling: held half a second at full speed, slow until 4 s, then up to full.
    {
        uint32_t Flags = WF_Kneeling;
        float Speed = 1;
        TStoryBodyChange C = StepWake(Flags, Speed, 100, 0);
        EXPECT_FLOAT_EQ(C.Balance, 0.49f);
        EXPECT_EQ(C.StatusEx, KneelHeldStatusEx);
        EXPECT_FLOAT_EQ(C.BaseSpeed, 1);
        C = StepWake(Flags, Speed, 2000, 0);
        EXPECT_EQ(C.StatusEx, 0u);
        EXPECT_FLOAT_EQ(C.BaseSpeed, 0.4f);
        C = StepWake(Flags, Speed, 4001, 0);
        EXPECT_NEAR(C.BaseSpeed, 0.41f, 1e-5f);
        EXPECT_EQ(Flags, uint32_t(WF_Kneeling));
    }
    // Standing up: the kneel-stand sequence once the clock passes three seconds before the start.
    {
        uint32_t Flags = WF_StandingUp;
        float Speed = 1;
        EXPECT_FALSE(StepWake(Flags, Speed, 1000, 5000).Any());
        const TStoryBodyChange C = StepWake(Flags, Speed, 2001, 5000);
        EXPECT_EQ(C.Sequence, 32);
        EXPECT_EQ(Flags, 0u);
    }
}

TEST(StoryZones, ALaterBodyChangeIsMergedOverAnEarlierOne) {
    TStoryBodyChange A;
    A.Revive = true;
    A.HandsEmpty = true;
    A.SetStatusEx = true;
    A.StatusEx = WakeHeldStatusEx;
    TStoryBodyChange B;
    B.SetStatusEx = true;
    B.StatusEx = 0;
    B.Sequence = 32;
    A.Merge(B);
    EXPECT_TRUE(A.Revive) << "a revival still waiting is not lost";
    EXPECT_TRUE(A.HandsEmpty);
    EXPECT_EQ(A.StatusEx, 0u);
    EXPECT_EQ(A.Sequence, 32);
    EXPECT_FALSE(TStoryBodyChange{}.Any());
}

TEST(StoryZones, TheMonitorStepsTheRechargingItemsOnceEveryWholeSecond) {
    ResetStoryState();
    TScopedOverride<int32_t> Clock(MainState().GameTime, 400);
    TQVCharacter& C = CurrentPlayer().Character;
    C.Inventory.CItem.clear();
    C.Inventory.AddItem(GemObjectUID, 40u << 16);
    ClearTimedItems();
    AddTimedItem(TL_InventoryGems, 0);
    // Frames of 16 ms from 0.4 s to 3.5 s: the seconds 1, 2 and 3 begin, each steps once.
    for (int32_t T = 400; T <= 3500; T += 16) {
        MainState().GameTime = T;
        StoryMonitor();
    }
    EXPECT_EQ(C.Inventory.CItem[0].ItmState, (40u - 3 * GemRecoveryStep) << 16);
    // A frame within the same second steps nothing more.
    StoryMonitor();
    EXPECT_EQ(C.Inventory.CItem[0].ItmState, (40u - 3 * GemRecoveryStep) << 16);
    ClearTimedItems();
    C.Inventory.CItem.clear();
    ResetStoryState();
}

TEST(StoryZones, EveryClassStartsWithItsItemsStatusAndWakeSequence) {
    struct TCase {
        int32_t Class;
        uint32_t MStatus, WakeFlag;
        int32_t Sequence;
        uint32_t Hand1, InventoryUID;
    };
    const TCase Cases[] = {
        {0, 0x200, WF_Waking, 29, 0, StartLetterUID},
        {1, 0, WF_StandingUp, 19, StartTorchUID, StartTorchUID},
        {2, 0, WF_StandingUp, 19, StartTorchUID, StartTorchUID},
        {3, 0x600, WF_Kneeling, 27, 0, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE("class " + std::to_string(C.Class));
        const TClassStart S = ClassStart(C.Class);
        EXPECT_EQ(S.MStatus, C.MStatus);
        EXPECT_EQ(S.WakeFlag, C.WakeFlag);
        EXPECT_EQ(S.Sequence, C.Sequence);
        TQVCharacter R;
        ApplyClassItems(R, C.Class);
        EXPECT_EQ(R.HandEq[1].iUID, C.Hand1);
        EXPECT_EQ(R.Inventory.CItem.empty() ? 0u : R.Inventory.CItem[0].ItmUID, C.InventoryUID);
    }
}

}  // namespace
