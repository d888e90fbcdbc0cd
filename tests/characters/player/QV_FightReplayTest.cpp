// The player's fight replayed: the player's body with the sample sword, driven by a scripted input
// stream through the game's input path (the sample published, polled by the simulation pass, read
// by the player's behaviour), strikes at a standing dummy in reach on the real simulation stepped
// by its clock. Run twice from the same seed, every part's transform is the same to the bit at
// every 100th step; a different seed or one input moved by a step gives another fight, and the
// same stream with the game's viewport unfocused strikes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "characters/support/QV_FightScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr float Apart = 110;
constexpr int32_t Steps = 1200, HashEvery = 100;

// From step Step on, the player holds Keys and Buttons with the cursor Dx pixels right of the dummy.
struct TInputChange {
    int32_t Step;
    uint32_t Keys, Buttons;
    int32_t Dx;
};

// Strikes at the dummy (the button held through the swing: released, a strike winds down), one
// with the cursor left of the dummy, a double click, a few steps forward.
const std::vector<TInputChange> Script = {
    {150, 0, IB_Left, 0},  {230, 0, 0, 0},          {330, 0, 0, -150}, {340, 0, IB_Left, -150}, {420, 0, 0, 0},
    {520, 0, IB_Left, 0},  {521, 0, 0, 0},          {530, 0, IB_Left, 0}, {610, 0, 0, 0},       {700, IK_Forward, 0, 0},
    {730, 0, 0, 0},        {800, 0, IB_Left, 0},    {880, 0, 0, 0},    {950, 0, IB_Left, 0},    {1030, 0, 0, 0},
    {1080, 0, IB_Left, 0}, {1160, 0, 0, 0},
};

struct TRun {
    std::vector<uint64_t> Hashes;   // after steps 100, 200, ...
    int32_t Strikes = 0, Contacts = 0, Landed = 0;
    bool Ready = false;
};

// The fight from Seed with the input stream Input: before each pass the main thread publishes the
// frame's sample (with the game's viewport focused, or not).
TRun Fight(uint32_t Seed, const std::vector<TInputChange>& Input, bool Focused = true) {
    TRun R;
    SetRandomSeed(Seed);
    TPlayerFight F(Apart);
    if (!F.Ready) return R;
    R.Ready = true;
    uint32_t Keys = 0, Buttons = 0;
    int32_t Dx = 0;
    size_t Next = 0;
    bool WasAttacking = false;
    for (int32_t S = 1; S <= Steps; ++S) {
        for (; Next < Input.size() && Input[Next].Step <= S; ++Next) {
            Keys = Input[Next].Keys, Buttons = Input[Next].Buttons, Dx = Input[Next].Dx;
        }
        TInputSample Sample = FightSample(Keys, Buttons, {F.OnDummy[0] + Dx, F.OnDummy[1]});
        Sample.GameFocused = Focused;
        PublishInputSample(Sample);
        F.A.Step();
        const bool Attacking = F.Player->MStatus == MS_Attacking;
        R.Strikes += Attacking && !WasAttacking;
        WasAttacking = Attacking;
        if (S % HashEvery == 0) R.Hashes.push_back(F.A.TransformHash());
    }
    R.Contacts = F.A.Contacts;
    R.Landed = F.A.BlowsLanded;
    return R;
}

// The first checkpoint (step) at which two runs part; -1 when they never do.
int32_t FirstDifference(const TRun& A, const TRun& B) {
    for (size_t I = 0; I < A.Hashes.size() && I < B.Hashes.size(); ++I)
        if (A.Hashes[I] != B.Hashes[I]) return int32_t(I + 1) * HashEvery;
    return A.Hashes.size() == B.Hashes.size() ? -1 : 0;
}

}  // namespace

TEST(FightReplay, TheSameSeedAndInputGiveTheSameBitsAtEveryCheckpoint) {
    const TRun First = Fight(7, Script);
    ASSERT_TRUE(First.Ready);
    const TRun Again = Fight(7, Script);
    ASSERT_TRUE(Again.Ready);
    std::printf("the fight: %d strikes, %d blows dealt, %d landed; the last hash %016llx\n", First.Strikes, First.Contacts,
                First.Landed, static_cast<unsigned long long>(First.Hashes.back()));
    ASSERT_EQ(First.Hashes.size(), size_t(Steps / HashEvery));
    EXPECT_GE(First.Strikes, 5) << "the held buttons struck";
    EXPECT_GE(First.Contacts, 1) << "the blade met the dummy";
    EXPECT_EQ(FirstDifference(First, Again), -1) << "the replay parted from the first run";
    EXPECT_EQ(Again.Strikes, First.Strikes);
    EXPECT_EQ(Again.Contacts, First.Contacts);
    EXPECT_EQ(Again.Landed, First.Landed);

    // The hashes see another fight: another seed (its draws all differ from the first), and the
    // first button press a step later (the same at the first checkpoint, another from the second on).
    const TRun Seeded = Fight(7 ^ 0x80000000u, Script);
    std::vector<TInputChange> Late = Script;
    Late[0].Step += 1;
    const TRun Moved = Fight(7, Late);
    std::printf("another seed parts at step %d, the first press a step later at step %d\n", FirstDifference(First, Seeded),
                FirstDifference(First, Moved));
    EXPECT_NE(FirstDifference(First, Seeded), -1);
    EXPECT_EQ(FirstDifference(First, Moved), 200);

    // The input reaches the player only through the poll: with the game's viewport unfocused the
    // same stream strikes nothing.
    const TRun Unfocused = Fight(7, Script, false);
    EXPECT_EQ(Unfocused.Strikes, 0);
    EXPECT_EQ(Unfocused.Contacts, 0);
}

// A swing that runs to its end leaves the sword not striking: the sequence that follows clears
// every held weapon's strike, so the way back to the guard pose deals no blow. (The swing is the
// player's, held to its end, at a dummy out of reach.)
TEST(FightReplay, ASwingThatEndsLeavesTheSwordNotStriking) {
    SetRandomSeed(3);
    TPlayerFight F(400);
    ASSERT_TRUE(F.Ready);
    TMotilePart& Sword = *F.A.Swords[0];
    PublishInputSample(FightSample(0, IB_Left, F.OnDummy));
    bool Struck = false, Armed = false;
    int32_t S = 0;
    for (; S < 200; ++S) {
        F.A.Step();
        const bool Striking = F.Player->MStatus == MS_Attacking && F.Player->CSeq >= 5 && F.Player->CSeq <= 10;
        Struck = Struck || Striking;
        Armed = Armed || (Striking && (Sword.PCFlags & PCF_Striking));
        if (Struck && !Striking) break;
    }
    ASSERT_TRUE(Armed) << "the swing armed the sword";
    ASSERT_LT(S, 200) << "the swing ended";
    EXPECT_FALSE(Sword.PCFlags & PCF_Striking) << "sequence " << F.Player->CSeq << " after the swing";
    PublishInputSample(FightSample(0, 0, F.OnDummy));
    for (int32_t K = 0; K < 60; ++K) {
        F.A.Step();
        EXPECT_FALSE(Sword.PCFlags & PCF_Striking) << K << " steps after the swing";
    }
    EXPECT_EQ(F.A.Contacts, 0);
}
