// Blows on the real simulation: the sample body with the sample short sword swings at a second
// sample body standing on the floor, stepped by the simulation thread's own pass with its clock;
// and the blow model's figures driven by hits recorded on those real bodies.
#include "characters/combat/QV_MotileImpact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/combat/QV_MotileAttack.h"
#include "characters/combat/QV_MotileDeath.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/input/QV_PlayerFeed.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "physics/effects/LM_EffectScene.h"
#include "render/support/LM_PickScene.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A behaviour that counts the blows its body is told of, by kind.
class TBlowCounter : public TMotileBehaviour {
public:
    using TMotileBehaviour::TMotileBehaviour;
    void OnReceiveBlow(PMotileDynamics Who, int32_t Kind) override {
        if (Kind >= 0 && Kind < 3) ++Told[size_t(Kind)];
        From = Who;
    }
    std::array<int32_t, 3> Told{};
    PMotileDynamics From = nullptr;
};

// The swordsman at the origin facing +z with the sample sword in the right hand, the dummy Apart
// ahead, both standing; the dummy's behaviour counts its blows.
struct TFight {
    explicit TFight(float Apart, const TItemModel& Model = SwordModel) : W(TStepping::ThreadPass) {
        W.AddFloor();
        A = W.AddBody({0, 0, 0});
        D = W.AddBody({0, 0, Apart});
        if (!A || !D) return;
        for (PMotileDynamics X : {A, D}) {
            X->MStatus = MS_Standing;
            X->AnimActive = true;
            X->CSeq = X->ChangeSeq = X->IdlePose = SEQ_Idle;
        }
        for (int32_t S = 0; S < 20; ++S) W.Step();
        Sword = &AddItemBody(W, Items, Model, {200, 100, 0});
        W.Step();
        Armed = TakeWeapon(*A, *Sword);
        for (int32_t S = 0; S < 40; ++S) W.Step();
        auto C = std::make_unique<TBlowCounter>(D);
        Counter = C.get();
        D->Behaviour = std::move(C);
        A->Motor.Opponent = D;
    }
    bool Ready() const { return Sample.Loaded && A && D && Armed; }
    // The dummy takes Model into its hand (a shield into the left, anything else into the right).
    TMotilePart* GiveDummy(const TItemModel& Model) {
        TMotilePart& I = AddItemBody(W, Items, Model, {-200, 100, 0});
        W.Step();
        const bool Taken = &Model == &ShieldModel ? AcquireShield(*D, I, 1) : TakeWeapon(*D, I);
        for (int32_t S = 0; S < 10; ++S) W.Step();
        return Taken ? &I : nullptr;
    }
    // The swordsman's strike Seq under way, its blade at speed Speed along +x, nothing met yet.
    void Striking(int32_t Seq, float Speed) {
        A->Motor.StrikeFlags = 0;
        A->CSeq = Seq;
        A->Anim.WepVel[0] = {Speed, 0, 0, Speed * Speed};
        Sword->PCFlags |= PCF_Striking;
    }
    TSampleAnimation Sample;
    TItemBlocks Items;
    TBodyScene W;
    PMotileDynamics A = nullptr, D = nullptr;
    TMotilePart* Sword = nullptr;
    TBlowCounter* Counter = nullptr;
    bool Armed = false;
};

// A seed whose first draw gives swing variant Variant.
uint32_t SeedFor(int32_t Variant) {
    for (uint32_t Seed = 1;; ++Seed) {
        SetRandomSeed(Seed);
        if (RandomI(3) == Variant) return Seed;
    }
}

// A seed whose first RandomF lies in [Lo, Hi).
uint32_t SeedDrawing(float Lo, float Hi) {
    for (uint32_t Seed = 1;; ++Seed) {
        SetRandomSeed(Seed);
        const float R = RandomF();
        if (R >= Lo && R < Hi) return Seed;
    }
}

// The blade's point Along (a fraction of its length from the grip) in the world.
TA3f BladePoint(const TMotilePart& W, float Along) {
    TA3f P;
    TransformVec3(P, TA3f{0, Along * W.WepVal->WepLen, 0}, W.OutMat);
    return P;
}

// The blow energy of speed V for the weapon values.
float Energy(const TWeaponVals& V, float Speed) { return std::pow(0.05f * Speed, 1.5f - V.Impct) * (V.Impct + 0.5f); }

// One blow of F's swordsman, struck as sequence Seq with the blade at Speed (along +x, or along the
// blade for a thrust), recorded as a body hit on the dummy's root part at Along of the blade, and
// dealt by ProcessWeaponImpact; the random draw comes from Seed.
const TBlowFigures& Deal(TFight& F, int32_t Seq, float Speed, float Along, uint32_t Seed = 1, uint32_t Type = HT_Body,
                         TTetraRBD* Struck = nullptr) {
    TMotileDynamics& A = *F.A;
    A.CSeq = Seq;
    TA3f U{Speed, 0, 0};
    if (Seq == SEQ_Thrust) {
        U = F.Sword->OutMat[1];
        ScaleVec3(U, Speed / 2 / LengthVec3(U));
    }
    A.Anim.WepVel[0] = {U[0], U[1], U[2], DotVec3(U, U)};
    A.Hit.WpnHit = {Type, Struck ? Struck : F.D, BladePoint(*F.Sword, Along)};
    A.Hit.WpnHitWep = F.Sword;
    F.Sword->PCFlags |= PCF_Striking;
    SetRandomSeed(Seed);
    ProcessWeaponImpact(A);
    A.Hit.WpnHit.HitType = HT_None;
    return A.Hit.LastBlow;
}

}  // namespace

// The blow's speed, energy and shares, dealt by ProcessWeaponImpact from hits recorded on the real
// bodies (the sample sword: sweet spot 0.65 of its length): the slow-weapon damping (9 gives 8.1, 10
// stays 10, an overhead multiplies after it), the sweet spot (all blunt and solid, the strike
// slowed) and just beyond it (an edge share from 0, not solid, the strike cut through), a thrust's
// blunt share by its depth from the tip (full within 7, half at 10.5, none from 14), a hit beyond
// the tip (nothing), and a thrust drawn back (no speed into the target).
TEST(MotileImpact, TheBlowModelsFigures) {
    struct TRow {
        const char* Name;
        int32_t Seq;
        float Speed, Along;       // Along < 0: a thrust this far from the tip
        float WantSpeed, WantShare;   // the blunt share of the energy; -1 for no blow at all
        bool Solid;
        uint32_t Flags;           // the strike flags of the body hit (slowed 4, cut through 8)
    };
    const TRow Rows[] = {
        {"v 9 damped to 8.1", 5, 9, 0.3f, 8.1f, -2, true, 0xC},
        {"v 10 kept", 5, 10, 0.3f, 10, -2, true, 0xC},
        {"overhead v 9: 8.1 x 1.5", 12, 9, 0.3f, 12.15f, -2, true, 0xC},
        // (A hair inside: the place along the blade is measured back from the body's points, and a
        // contact set at 0.65 itself came out either side of it by a float's rounding.)
        {"at the sweet spot", 5, 20, 0.6499f, 20, 1, true, 0xC},
        {"just beyond the sweet spot", 5, 20, 0.66f, 20, 1 - 0.75f * (0.01f / 0.35f) * (0.01f / 0.35f), false, 0x8},
        {"thrust 7 from the tip", SEQ_Thrust, 30, -7, 30, 1, true, 0xC},
        {"thrust 10.5 from the tip", SEQ_Thrust, 30, -10.5f, 30, 0.5f, true, 0xC},
        {"thrust 14 from the tip", SEQ_Thrust, 30, -14, 30, 0, true, 0xC},
        {"beyond the tip", 5, 20, 1.01f, 20, -1, false, 0},
        {"a thrust drawn back", SEQ_Thrust, -30, -7, 0, -3, true, 0},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TFight F(400);
        ASSERT_TRUE(F.Ready());
        const TWeaponVals& V = *F.Sword->WepVal;
        ASSERT_NEAR(V.Slp, 0.65f, 1e-6f);
        const float Along = R.Along < 0 ? (V.WepLen + R.Along) / V.WepLen : R.Along;
        const float Stamina = F.D->Stamina;
        F.A->Motor.StrikeFlags = 0;
        const TBlowFigures& B = Deal(F, R.Seq, R.Speed, Along);
        std::printf("%s: v %.3f E %.4f h %.4f s %.3f P %.4f b %.4f solid %d landed %d, stamina %.4f -> %.4f\n", R.Name, B.Speed,
                    B.Energy, B.Along, B.Sweet, B.Edge, B.Blunt, B.Solid, B.Landed, Stamina, F.D->Stamina);
        EXPECT_NEAR(B.Speed, R.WantSpeed, 1e-3f);
        if (R.WantShare == -1) {
            EXPECT_FALSE(B.Landed);
            EXPECT_EQ(F.D->Stamina, Stamina) << "nothing happened";
            EXPECT_EQ(F.Counter->Told[0], 0);
            continue;
        }
        if (R.WantShare == -3) {
            EXPECT_FLOAT_EQ(B.Energy, 1e-8f) << "no energy (the damping made a backward speed of 30 into 90)";
            continue;
        }
        EXPECT_NEAR(B.Energy, Energy(V, R.WantSpeed), 1e-4f);
        EXPECT_EQ(B.Solid, R.Solid);
        EXPECT_TRUE(B.Landed);
        EXPECT_EQ(F.Counter->Told[0], 1) << "the victim's behaviour was told of the blow";
        EXPECT_EQ(LastBlowKind(*F.D), uint32_t(BK_Body));
        EXPECT_EQ(F.A->Motor.StrikeFlags & 0xC, R.Flags);
        EXPECT_FALSE(F.Sword->PCFlags & PCF_Striking) << "the weapon stops striking";
        if (R.WantShare < 0) continue;
        // b before the defence and wounds: the body's root part has no armour and no defence.
        const float Wnd = F.D->BodyVal.WndMul;
        EXPECT_NEAR(B.Blunt / Wnd, R.WantShare * B.Energy, 2e-3f * B.Energy);
        if (R.Seq != SEQ_Thrust && R.Along == 0.6499f) {
            EXPECT_NEAR(B.Sweet, 1, 1e-3f);
            EXPECT_NEAR(B.Edge, 0, 1e-3f);
        }
        if (R.Along == 0.66f) {
            EXPECT_NEAR(B.Edge, 0.01f / 0.35f, 2e-3f);
        }
    }
}

// The armour layer by its coverage against the random draw r: full coverage always applies (weight
// 1), coverage 0.5 applies only below it, coverage 0.8 applies with weight 1 below it and 0.525
// above; the applied layer's absorption takes its share of the blow: the blunt energy that lands is
// what the blade's place gives (its share of the energy) less the part the armour absorbs.
TEST(MotileImpact, ArmourCoverageAgainstTheDraw) {
    const uint32_t Low = SeedDrawing(0, 0.3f), High = SeedDrawing(0.85f, 1);
    const struct {
        float Coverage;
        uint32_t Seed;
        float Weight;
    } Rows[] = {{1.0f, Low, 1}, {1.0f, High, 1}, {0.5f, Low, 1}, {0.5f, High, 0}, {0.8f, Low, 1}, {0.8f, High, 0.525f}};
    for (const auto& R : Rows) {
        SCOPED_TRACE("coverage " + std::to_string(R.Coverage) + (R.Seed == Low ? ", r low" : ", r high"));
        TFight F(400);
        ASSERT_TRUE(F.Ready());
        F.D->ArmrVal[1] = {R.Coverage, 0.5f, 0, 0, 0, 3};
        const TBlowFigures& B = Deal(F, 5, 20, 0.3f, R.Seed);
        std::printf("coverage %.1f r %.3f: weight %.3f absorb %.3f\n", R.Coverage, B.Random, B.LayerWeight[1], B.Absorb);
        EXPECT_TRUE(R.Seed == Low ? B.Random < 0.3f : B.Random >= 0.85f);
        EXPECT_NEAR(B.LayerWeight[1], R.Weight, 1e-5f);
        EXPECT_NEAR(B.Absorb, 0.5f * R.Weight, 1e-5f);
        EXPECT_EQ(B.Material[1], R.Weight > 0 ? 3 : -1);
        // Inside the sweet spot the blunt share is B.Sweet; the dummy has no defence.
        ASSERT_EQ(F.D->Motor.Defence, 0);
        EXPECT_NEAR(B.Blunt / F.D->BodyVal.WndMul, (1 - 0.5f * R.Weight) * B.Sweet * B.Energy, 1e-3f * B.Energy);
    }
}

// The stamina boundary: a blow that leaves the victim 0.009 kills it (stamina 0, dying, a tenth of
// its starting stamina off its maximum in story mode); one that leaves it 0.0101 does not, and a
// player victim then only gets the low-stamina reaction (the heartbeat starts). Blows on the body
// once it is down take no further lasting wound: beaten where it lies, dying and then dead (the
// knocked-out state a player wakes from), its maximum stays where the killing blow left it.
TEST(MotileImpact, TheStaminaKillBoundary) {
    for (const float Left : {0.009f, 0.0101f}) {
        SCOPED_TRACE("left with " + std::to_string(Left));
        ResetFrontEndServices();
        // A blunt blow with no edge damage: only the blunt energy takes stamina. Dealt once to
        // learn its b (one fight at a time: each loads the module's animation set).
        const auto Blunt = [](TFight& X) {
            TWeaponVals& V = *X.Sword->WepVal;
            V.Sls = V.Crs = V.Prc = V.Thr = 0;
        };
        float B = 0;
        {
            TFight Dry(400);
            ASSERT_TRUE(Dry.Ready());
            Blunt(Dry);
            B = Deal(Dry, 5, 12, 0.3f).Blunt;
            ASSERT_EQ(Dry.A->Hit.LastBlow.Wound, 0) << "no wound: the maximum stays";
        }
        ASSERT_GT(B, 0.1f);
        TFight F(400);
        ASSERT_TRUE(F.Ready());
        Blunt(F);
        SetPlayerBody(F.D);
        F.D->Stamina = Left + 0.1f * B;
        const float Max = F.D->MaxStamina;
        Deal(F, 5, 12, 0.3f);
        const bool Dies = Left < DeathStamina;
        EXPECT_EQ(F.D->Stamina, Dies ? 0 : F.D->Stamina);
        EXPECT_NEAR(F.D->Stamina, Dies ? 0 : Left, 1e-5f);
        EXPECT_EQ(F.D->MStatus == MS_Dying, Dies);
        EXPECT_NEAR(F.D->MaxStamina, Dies ? Max - 0.1f * F.D->Traits.StatStamina : Max, 1e-6f);
        EXPECT_EQ(FrontEndServices().HeartbeatStarted.load(), !Dies) << "the low-stamina reaction";
        if (Dies) {
            const float Wounded = F.D->MaxStamina;
            ASSERT_GT(Wounded, 0.01f);
            for (const uint32_t Status : {uint32_t(MS_Dying), uint32_t(MS_Dead)}) {
                F.D->MStatus = Status;
                for (int32_t Blow = 0; Blow < 12; ++Blow) Deal(F, 5, 12, 0.3f, uint32_t(Blow + 1));
                EXPECT_NEAR(F.D->MaxStamina, Wounded, 1e-6f) << "twelve blows on a body down (status " << Status << ")";
                EXPECT_EQ(F.D->Stamina, 0);
            }
        }
        SetPlayerBody(nullptr);
    }
    ResetFrontEndServices();
}

// A body hit and a shield contact in the same step: the shield wins, recorded first or second, and
// the blow drains the shield's stamina (kind: shield). Two contacts of one strike with the
// defender's weapon, which does not parry, count once.
TEST(MotileImpact, ShieldBeforeBodyAndOneWeaponContactPerStrike) {
    for (const bool ShieldFirst : {false, true}) {
        SCOPED_TRACE(ShieldFirst ? "shield first" : "body first");
        TFight F(400);
        ASSERT_TRUE(F.Ready());
        TMotilePart* Held = F.GiveDummy(ShieldModel);
        ASSERT_NE(Held, nullptr);
        TMotilePart& Shield = *Held;
        TMotileDynamics& A = *F.A;
        F.Striking(5, 20);
        const TA3f At = BladePoint(*F.Sword, 0.5f);
        TTetraRBD* Chest = F.D->Part[1];
        ASSERT_TRUE(Chest->PCFlags & PCF_ControlledPart);
        if (ShieldFirst) F.Sword->HardImpact(&Shield, {}, At, {});
        F.Sword->HardImpact(Chest, {}, At, {});
        if (!ShieldFirst) {
            EXPECT_EQ(A.Hit.WpnHit.HitType, uint32_t(HT_Body));
            F.Sword->HardImpact(&Shield, {}, At, {});
        }
        EXPECT_EQ(A.Hit.WpnHit.HitType, uint32_t(HT_Shield));
        EXPECT_EQ(A.Hit.WpnHit.HitBody, &Shield);
        const float Stam = F.D->ShieldStam;
        A.SolveContacts();
        EXPECT_EQ(A.Hit.WpnHit.HitType, uint32_t(HT_None)) << "cleared once dealt";
        EXPECT_EQ(LastBlowKind(*F.D), uint32_t(BK_Shield));
        EXPECT_LT(F.D->ShieldStam, Stam);
        EXPECT_EQ(F.Counter->Told[2], 1);
        EXPECT_EQ(F.Counter->Told[0], 0);
    }
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotilePart* Held = F.GiveDummy(SwordModel);
    ASSERT_NE(Held, nullptr);
    TMotilePart& Other = *Held;
    TMotileDynamics& A = *F.A;
    F.Striking(5, 20);
    int32_t Recorded = 0;
    for (int32_t Contact = 0; Contact < 2; ++Contact) {
        F.Sword->HardImpact(&Other, {}, BladePoint(*F.Sword, 0.5f), {});
        Recorded += A.Hit.WpnHit.HitType == HT_Weapon;
        A.SolveContacts();
    }
    EXPECT_EQ(Recorded, 1) << "one weapon contact per strike";
    EXPECT_EQ(F.Counter->Told[1], 1);
    EXPECT_EQ(LastBlowKind(*F.D), uint32_t(BK_Weapon)) << "not parried";
}

// Fists never shove and sound at half gain; claws double the blunt energy of the same blow.
TEST(MotileImpact, FistsAndClaws) {
    float Fist = 0, Claw = 0;
    for (const uint32_t Wield : {uint32_t(WT_Fists), uint32_t(WT_Claws)}) {
        TFight F(400);
        ASSERT_TRUE(F.Ready());
        TWeaponVals& V = *F.Sword->WepVal;
        F.A->WieldType = Wield;
        V.Sls = V.Crs = V.Prc = V.Thr = 0;
        // The hand's blow lies along its x axis; the sword stands in for it with its values.
        F.Striking(5, 20);
        TA3f At;
        TransformVec3(At, TA3f{0.3f * V.WepLen, 0, 0}, F.Sword->OutMat);
        F.A->Hit.WpnHit = {HT_Body, F.D, At};
        F.A->Hit.WpnHitWep = F.Sword;
        SetRandomSeed(1);
        ProcessWeaponImpact(*F.A);
        const TBlowFigures& B = F.A->Hit.LastBlow;
        std::printf("wield %u: h %.3f E %.4f b %.4f H %.3f sound factor %.2f\n", Wield, B.Along, B.Energy, B.Blunt, B.Shove, B.SoundFactor);
        EXPECT_NEAR(B.Along, 0.3f, 1e-4f);
        EXPECT_EQ(B.Shove, 0) << "unarmed blows never shove";
        EXPECT_FALSE(B.Solid);
        if (Wield == WT_Fists) {
            EXPECT_EQ(B.SoundFactor, 0.5f);
            const float Raw = B.Energy * (1 - (0.65f - 0.3f) / 0.65f);
            Fist = 0.6f * std::sqrt(3 * Raw);
            EXPECT_NEAR(B.Blunt / F.D->BodyVal.WndMul, Fist, 1e-4f);
        } else {
            EXPECT_EQ(B.SoundFactor, 1);
            Claw = B.Blunt / F.D->BodyVal.WndMul;
            EXPECT_NEAR(Claw, 2 * B.Energy * (1 - (0.65f - 0.3f) / 0.65f), 1e-4f);
        }
    }
    EXPECT_NE(Fist, Claw);
}

// A swing at a dummy in reach on the real step (the sample body's rising swing with the test great
// sword at the dummy 90 ahead, the sample swings' one solid hit): exactly one body hit is recorded
// and dealt over the whole swing (the weapon stops striking with it, so a later contact of the same
// strike is not recorded) and the dummy's behaviour is told once; its stamina drops by the blow
// model's figure (0.1 b, then scaled by what the wound T left of its maximum) on the step of the hit.
TEST(MotileImpact, ASwingAtADummyInReachIsOneBlow) {
    TFight F(90, GreatSwordModel);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics &A = *F.A, &D = *F.D;
    SetRandomSeed(SeedFor(2));
    AttackRtL(A, false);
    const int32_t Seq = A.CSeq;
    ASSERT_EQ(Seq, 7);
    int32_t Dealt = 0, Contacts = 0;
    float Before = 0, After = 0, MaxBefore = 0;
    TBlowFigures Blow;
    for (int32_t S = 0; S < 200 && A.CSeq == Seq; ++S) {
        const float Stamina = D.Stamina, Max = D.MaxStamina;
        const int32_t Was = A.Hit.BlowsDealt;
        F.W.Step();
        Contacts += A.Hit.BlowsDealt - Was;
        // Every contact left the blade in the dummy's space; count those the blade made while
        // it no longer strikes too.
        if (A.Hit.BlowsDealt != Was && A.Hit.LastBlow.Landed) {
            ++Dealt;
            Before = Stamina;
            MaxBefore = Max;
            After = D.Stamina;
            Blow = A.Hit.LastBlow;
        }
    }
    std::printf("the rising swing: %d contacts dealt, %d landed: v %.2f E %.3f h %.3f b %.4f T %.4f; stamina %.4f -> %.4f\n",
                Contacts, Dealt, Blow.Speed, Blow.Energy, Blow.Along, Blow.Blunt, Blow.Wound, Before, After);
    EXPECT_EQ(Dealt, 1);
    EXPECT_EQ(Contacts, 1) << "the weapon stopped striking with the blow";
    EXPECT_EQ(F.Counter->Told[0], 1);
    EXPECT_EQ(F.Counter->From, &A);
    EXPECT_TRUE(Blow.Solid);
    EXPECT_EQ(Blow.HitType, uint32_t(HT_Body));
    const float Want = (Before - 0.1f * Blow.Blunt) * (MaxBefore - 0.2f * Blow.Wound) / MaxBefore;
    EXPECT_NEAR(After, Want, 2e-4f) << "the step's own stamina return is at most 1.25e-4";
    EXPECT_LT(After, Before - 0.05f);

    for (int32_t S = 0; S < 80; ++S) F.W.Step();
    EXPECT_TRUE(D.PCState & PS_Initialised) << "the dummy stays in the simulation (the stuck weapon let go)";
    EXPECT_EQ(A.Motor.WepStickCnt, 0);
    // A second contact of the strike with the dummy is not recorded: the weapon no longer strikes.
    F.Sword->HardImpact(D.Part[1], {}, BladePoint(*F.Sword, 0.5f), {});
    EXPECT_EQ(A.Hit.WpnHit.HitType, uint32_t(HT_None));
}

// A fighter swings from the ready stance its combat holds (sequence 3, the weapon forward at chest
// height), as the player's combat mode holds it: each of the sample sword's right-to-left swings at
// a dummy 130, 150 and 165 ahead deals exactly one blow, on the body, fast enough to land (at least
// 0.06 of the blade's length a step). From the relaxed idle pose the arm has further to go to its
// wind-up, and the same swings reach the dummy too slowly.
TEST(MotileImpact, SwingsFromTheReadyStanceLandOneBlowEach) {
    for (int32_t Variant = 0; Variant < 3; ++Variant)
        for (const float Apart : {130.0f, 150.0f, 165.0f}) {
            SCOPED_TRACE("swing " + std::to_string(5 + Variant) + ", the dummy " + std::to_string(int32_t(Apart)) + " ahead");
            TFight F(Apart);
            ASSERT_TRUE(F.Ready());
            TMotileDynamics& A = *F.A;
            A.IdlePose = SEQ_Stagger;
            ASSERT_TRUE(PlayBodySequence(A, SEQ_Stagger, 0, true));
            for (int32_t S = 0; S < 60; ++S) F.W.Step();
            SetRandomSeed(SeedFor(Variant));
            AttackRtL(A, false);
            const int32_t Seq = A.CSeq;
            ASSERT_EQ(Seq, 5 + Variant);
            int32_t Landed = 0;
            TBlowFigures Blow;
            for (int32_t S = 0; S < 200 && A.CSeq == Seq; ++S) {
                const int32_t Was = A.Hit.BlowsDealt;
                F.W.Step();
                if (A.Hit.BlowsDealt != Was && A.Hit.LastBlow.Landed) {
                    ++Landed;
                    Blow = A.Hit.LastBlow;
                }
            }
            std::printf("swing %d at %.0f: %d dealt, %d landed at v %.2f\n", Seq, Apart, A.Hit.BlowsDealt, Landed, Blow.Speed);
            EXPECT_EQ(A.Hit.BlowsDealt, 1);
            EXPECT_EQ(Landed, 1);
            EXPECT_EQ(Blow.HitType, uint32_t(HT_Body));
            EXPECT_GE(Blow.Speed, 0.06f * F.Sword->WepVal->WepLen);
            EXPECT_EQ(F.Counter->Told[0], 1) << "the dummy's behaviour was told once";
        }
}

// A solid blow above the shove threshold (b > 0.5; the sample swings' solid hit gives 0.45), dealt
// by ProcessWeaponImpact from a hit recorded on the real dummy and then stepped: the dummy is set on
// a dash step aimed along the blow (+x, 2 x 5b x the blow's speed), its stability is knocked far
// below its base, and on the real step it staggers (plays the stagger) while the dash step stays on:
// a foot steps along the blow and the balance centre follows.
TEST(MotileImpact, ABlowAboveTheThresholdShovesAndStaggers) {
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics& D = *F.D;
    const TA3f From = D.BalanceCnt;
    const float Stability = D.Stability;
    const TBlowFigures& B = Deal(F, 5, 25, 0.55f);
    std::printf("the shove: b %.3f solid %d shoved %d; stability %.3f -> %.3f, dash %u, aim %.1f along\n", B.Blunt, B.Solid, B.Shoved,
                Stability, D.Stability, D.DashState, D.MoveTgt[0] - From[0]);
    EXPECT_TRUE(B.Shoved);
    EXPECT_EQ(D.DashState, 2u);
    EXPECT_TRUE(D.Stepping);
    EXPECT_LT(D.Stability, Stability - 0.5f);
    EXPECT_GT(D.MoveTgt[0] - From[0], 5) << "the dash aims along the blow (+x)";
    bool Staggered = false;
    float Foot = 0;
    int32_t Stepping = 0;
    std::vector<float> Start;
    for (PMotilePart P : D.Foot) Start.push_back(P->BlncAn.empty() ? 0 : P->BlncAn[0].CPos[0]);
    for (int32_t S = 0; S < 80; ++S) {
        F.W.Step();
        Staggered = Staggered || D.CSeq == SEQ_Stagger || D.MStatus == MS_Staggering;
        Stepping += D.Stepping;
        for (size_t K = 0; K < D.Foot.size(); ++K)
            if (!D.Foot[K]->BlncAn.empty()) Foot = std::max(Foot, D.Foot[K]->BlncAn[0].CPos[0] - Start[K]);
    }
    std::printf("the dummy's balance centre moved %.1f along the blow, a foot %.1f; stepping for %d steps, dash %u\n",
                D.BalanceCnt[0] - From[0], Foot, Stepping, D.DashState);
    EXPECT_TRUE(Staggered) << "a blow above the threshold makes it stagger";
    EXPECT_GT(Stepping, 0);
    EXPECT_GT(Foot, 30) << "a foot stepped along the blow";
    EXPECT_GT(D.BalanceCnt[0] - From[0], 10) << "the dash carried the body along the blow";
}

// The weapon on a weapon, dealt from contacts recorded on the real bodies: against a parrying
// defender every contact is recorded (even after the strike's first) and the blow is parried (kind
// 2): the attacker's strike rebounds (speed 0.5, flags 0x2C, held for 200 + 400 x 0.1 v x recovery
// ms), the defender takes the guard pose, stops parrying and cannot strike for 600 ms; against a
// defender who does not parry it is kind 3 and nothing rebounds. A hard-bodied victim only makes
// the strike rebound: no stamina lost.
TEST(MotileImpact, ParriesAndHardBodies) {
    for (const bool Parrying : {true, false}) {
        SCOPED_TRACE(Parrying ? "parrying" : "not parrying");
        TFight F(400);
        ASSERT_TRUE(F.Ready());
        TMotilePart* Held = F.GiveDummy(SwordModel);
        ASSERT_NE(Held, nullptr);
        TMotilePart& Other = *Held;
        TMotileDynamics &A = *F.A, &D = *F.D;
        D.Parrying = Parrying;
        F.Striking(5, 20);
        A.Motor.StrikeFlags = SF_TouchedWeapon;   // the strike has already met a weapon
        A.Motor.StrikeSpd = 1;
        F.Sword->HardImpact(&Other, {}, BladePoint(*F.Sword, 0.5f), {});
        EXPECT_EQ(A.Hit.WpnHit.HitType, Parrying ? uint32_t(HT_Weapon) : uint32_t(HT_None));
        if (!Parrying) A.Hit.WpnHit = {HT_Weapon, &Other, BladePoint(*F.Sword, 0.5f)};
        const uint32_t Now = F.W.Sim->SimTime.load();
        A.SolveContacts();
        EXPECT_EQ(F.Counter->Told[1], 1);
        EXPECT_EQ(LastBlowKind(D), Parrying ? uint32_t(BK_Parried) : uint32_t(BK_Weapon));
        EXPECT_EQ((A.Motor.StrikeFlags & 0x2C) == 0x2C, Parrying) << "rebounded";
        EXPECT_EQ(A.Motor.StrikeSpd, Parrying ? 0.5f : 1.0f);
        if (Parrying) {
            const float V = A.Hit.LastBlow.Speed, R = F.Sword->WepVal->Rcvr;
            EXPECT_EQ(A.StrikeRec, Now + 200 + uint32_t(std::lround(400 * 0.1f * V * R)));
            EXPECT_FALSE(F.Sword->PCFlags & PCF_Striking);
            EXPECT_EQ(D.IdlePose, uint32_t(SEQ_Guard));
            EXPECT_FALSE(D.Parrying);
            EXPECT_EQ(D.StrikeRec, Now + 600);
        }
        EXPECT_EQ(D.Stamina, D.MaxStamina) << "a weapon blow takes no stamina";
    }
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    F.D->StatusEx |= SX_HardBody;
    const float Stamina = F.D->Stamina;
    const TBlowFigures& B = Deal(F, 5, 20, 0.5f);
    EXPECT_TRUE(B.Landed);
    EXPECT_EQ(F.D->Stamina, Stamina);
    EXPECT_EQ(F.A->Motor.StrikeFlags & 0x2C, 0x2Cu) << "the strike rebounds";
    EXPECT_EQ(LastBlowKind(*F.D), uint32_t(BK_None)) << "no blow taken";
}

// A body that starts dying with a hit recorded that step deals nothing: the record is dropped.
TEST(MotileImpact, ADyingBodyDropsItsRecordedHit) {
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics &A = *F.A, &D = *F.D;
    F.Striking(5, 20);
    F.Sword->HardImpact(D.Part[1], {}, BladePoint(*F.Sword, 0.5f), {});
    ASSERT_EQ(A.Hit.WpnHit.HitType, uint32_t(HT_Body));
    StartDying(A);
    EXPECT_EQ(A.Hit.WpnHit.HitType, uint32_t(HT_None));
    const float Stamina = D.Stamina;
    A.SolveContacts();
    EXPECT_EQ(D.Stamina, Stamina);
    EXPECT_EQ(F.Counter->Told[0], 0);
}

// Blood points: five wounding blows in one go queue four (the fifth is dropped); the root step
// counts them down and paints the oldest on the seventh step, then the next each step after.
TEST(MotileImpact, TheBloodQueue) {
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics& D = *F.D;
    for (int32_t I = 0; I < 5; ++I) {
        D.Stamina = D.MaxStamina = 0.25f;
        F.A->Motor.StrikeFlags = 0;
        ASSERT_GT(Deal(F, 5, 12, 0.8f).Wound, 0);
    }
    EXPECT_EQ(D.Hit.BloodQC, 4);
    EXPECT_EQ(D.Hit.BloodQ[0].Due, BloodPointSteps);
    EXPECT_EQ(D.Hit.BloodQ[0].Weapon, F.Sword);
    std::vector<int32_t> Left;
    for (int32_t S = 0; S < 9; ++S) {
        D.Stamina = D.MaxStamina = 0.25f;   // not to die of its wounds meanwhile
        F.W.Step();
        Left.push_back(D.Hit.BloodQC);
    }
    EXPECT_EQ(Left, (std::vector<int32_t>{4, 4, 4, 4, 4, 4, 3, 2, 1}));
}

// A wounding blow sprays blood from the wound into the sprays the game installed for the scene and
// bloodies the weapon (registered with the weapon blood at its first blood, half the wound's blood);
// with nothing installed the same blow leaves the sprays alone.
TEST(MotileImpact, AWoundSpraysTheInstalledBloodAndBloodiesTheWeapon) {
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TBloodSprays* Sprays = CreateBloodSprays(F.W.Scene, nullptr);
    ASSERT_NE(Sprays, nullptr);
    TWeaponBlood Blood;
    F.W.Step();
    const auto Bleed = [&] {
        F.D->Stamina = F.D->MaxStamina = 0.25f;
        F.A->Motor.StrikeFlags = 0;
        const float Wound = Deal(F, 5, 12, 0.8f).Wound;
        for (int32_t S = 0; S < 30; ++S) {
            F.D->Stamina = F.D->MaxStamina = 0.25f;
            F.W.Step();
        }
        return Wound;
    };
    ResetImpactServices();
    EXPECT_GT(Bleed(), 0.05f);
    EXPECT_EQ(Sprays->LiveCount(), 0) << "no sprays installed: no blood";
    EXPECT_EQ(Blood.BldWeps, 0);

    InstallBloodServices(Sprays, &Blood);
    const float Wound = Bleed();
    ASSERT_GT(Wound, 0.05f);
    EXPECT_GT(Sprays->LiveCount(), 5) << "the wound sprays";
    ASSERT_GT(F.Sword->EfctHandle, 0) << "the sword registered at its first blood";
    ASSERT_LE(F.Sword->EfctHandle, Blood.BldWeps);
    EXPECT_EQ(Blood.BldWep[size_t(F.Sword->EfctHandle - 1)].WepObj, F.Sword->CObj);
    EXPECT_NEAR(Blood.BldWep[size_t(F.Sword->EfctHandle - 1)].BldLvl, std::min(1.0f, 0.5f * Wound), 1e-5f);
    InstallBloodServices(nullptr, nullptr);
}

namespace {
std::vector<TMotileSoundRequest> Heard;
void Hear(const TMotileSoundRequest& R) { Heard.push_back(R); }
}  // namespace

// The player's low stamina: with the recovery ability it recovers (3 s of healing, the next not
// before 180 s, "StmHeal01" at gain 0.1) and the heartbeat does not start; asked again within the
// 180 s, the heartbeat starts instead.
TEST(MotileImpact, LowStaminaRecoversThenBeats) {
    ResetFrontEndServices();
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics& D = *F.D;
    D.Hit.HealLowStam = true;
    Heard.clear();
    TScopedOverride Observer(MotileSoundObserver, Hear);
    const uint32_t Now = F.W.Sim->SimTime.load();
    CheckLowStamina(D);
    EXPECT_TRUE(D.Motor.HealingStam);
    EXPECT_EQ(D.Motor.HealStart, Now);
    EXPECT_EQ(D.Hit.StamHealTime, Now + StaminaHealInterval);
    ASSERT_EQ(Heard.size(), 1u);
    EXPECT_STREQ(Heard[0].Name, "StmHeal01");
    EXPECT_EQ(Heard[0].Gain, 0.1f);
    EXPECT_FALSE(FrontEndServices().HeartbeatStarted.load());
    F.W.Step();
    CheckLowStamina(D);
    EXPECT_TRUE(FrontEndServices().HeartbeatStarted.load());
    EXPECT_EQ(Heard.size(), 1u);
    ResetFrontEndServices();
}

// Collision sounds of the parts, heard through the sound observer: two body parts meeting at speed
// 10 (gain 1.5 x 0.02, pitch 0.6 + 0.35 x 0.02), then held off by the body's sound time; below
// speed 6 nothing; a controlled part landing on the level at 30 while standing (a third of it:
// e = 0.2475) with its collision set; and a thrust's weapon meeting something past 30 % of the
// strike is stopped (clash round(5 sqrt(v)), flags 0xC, no longer striking, speed 0).
TEST(MotileImpact, CollisionSoundsAndClashes) {
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics& D = *F.D;
    TMotilePart& Arm = *D.Part[9];
    ASSERT_GE(Arm.ControllerID, 0);
    Heard.clear();
    TScopedOverride Observer(MotileSoundObserver, Hear);
    D.FallSoundTime = 0;
    Arm.Impact(PCF_MotilePart, 5);
    EXPECT_TRUE(Heard.empty()) << "below 6";
    Arm.Impact(PCF_MotilePart, 10);
    ASSERT_EQ(Heard.size(), 1u);
    EXPECT_EQ(Heard[0].VoiceKind, MotileSetSound);
    EXPECT_NEAR(Heard[0].Gain, 0.03f, 1e-6f);
    EXPECT_NEAR(Heard[0].Pitch, 0.6f + 0.35f * 0.02f, 1e-6f);
    Arm.Impact(PCF_MotilePart, 10);
    EXPECT_EQ(Heard.size(), 1u) << "held off";
    D.FallSoundTime = 0;
    D.ImpactCount = 0;
    Arm.Impact(0, 30);
    ASSERT_EQ(Heard.size(), 2u);
    EXPECT_NEAR(Heard[1].Gain, 0.05f * 0.5f * 0.33f * 30, 1e-5f);
    EXPECT_GT(D.FallSoundTime, 0u);

    TMotileDynamics& A = *F.A;
    A.CSeq = SEQ_Thrust;
    A.Anim.AnimProg = 0.5f;
    A.Motor.StrikeFlags = 0;
    A.Motor.StrikeSpd = 1;
    F.Sword->PCFlags |= PCF_Striking;
    F.Sword->Impact(0, 16);
    EXPECT_EQ(A.Motor.WepClash, 20);
    EXPECT_EQ(A.Motor.StrikeFlags & 0xC, 0xCu);
    EXPECT_FALSE(F.Sword->PCFlags & PCF_Striking);
    EXPECT_EQ(A.Motor.StrikeSpd, 0);
}

namespace {
std::vector<std::pair<TA3f, float>> Shakes;
void Shaken(const TA3f& Dir, float Strength) { Shakes.push_back({Dir, Strength}); }
}  // namespace

// A big attacker's overhead blow meeting something near the game camera shakes it upward, the
// harder the nearer: (2000 - distance) / 3000 within 2000 of the camera's eye as the main thread
// last published it; nothing for a body of scale 1.3, a blow of closing speed 60 (c = 30), a swing,
// a camera 2100 away, or before any camera.
TEST(MotileImpact, ABigAttackersOverheadBlowShakesTheCameraNearIt) {
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics& A = *F.A;
    ImpactServices().CameraShake = Shaken;
    struct TRow {
        const char* Name;
        float Scale;
        int32_t Seq;
        float Vel, Dist;
        bool Camera;
        float Want;   // strength; 0: no shake
    } Rows[] = {
        {"near", 1.5f, 12, 80, 500, true, 0.5f},
        {"at the edge", 1.5f, 12, 80, 1900, true, 100.0f / 3000},
        {"too far", 1.5f, 12, 80, 2100, true, 0},
        {"not big", 1.3f, 12, 80, 500, true, 0},
        {"too slow", 1.5f, 12, 60, 500, true, 0},
        {"a swing", 1.5f, 5, 80, 500, true, 0},
        {"no camera yet", 1.5f, 12, 80, 500, false, 0},
    };
    const float Scale = A.Scale;
    for (const TRow& R : Rows) {
        PlayerFeed().Clear();
        if (R.Camera) {
            TPlayerCamera C;
            C.Valid = true;
            C.Mat[3] = RootPosition(A);
            C.Mat[3][0] += R.Dist;
            PlayerFeed().PublishCamera(C);
        }
        Shakes.clear();
        A.Scale = R.Scale;
        A.CSeq = R.Seq;
        A.Anim.AnimProg = 0.2f;
        A.Motor.StrikeFlags = 0;
        F.Sword->PCFlags |= PCF_Striking;
        F.Sword->Impact(0, R.Vel);
        if (R.Want == 0) {
            EXPECT_TRUE(Shakes.empty()) << R.Name;
            continue;
        }
        ASSERT_EQ(Shakes.size(), 1u) << R.Name;
        EXPECT_EQ(Shakes[0].first, (TA3f{0, 1, 0})) << R.Name;
        EXPECT_NEAR(Shakes[0].second, R.Want, 1e-4f) << R.Name;
    }
    A.Scale = Scale;
    PlayerFeed().Clear();
    ResetImpactServices();
}

// Blood on a mesh under the head (a hood) is the main thread's to paint: the root step queues it
// when the blood point falls due and the main loop's deferred calls paint it; the simulation thread
// never touches the mesh's colours.
TEST(MotileImpact, BloodOnAMeshUnderTheHeadIsPaintedByTheMainThread) {
    TFight F(400);
    ASSERT_TRUE(F.Ready());
    TMotileDynamics& D = *F.D;
    ASSERT_TRUE(D.HeadPart && D.HeadPart->CObj);
    T3DNode& Head = *D.HeadPart->CObj;
    // The hood: a box around the point the blade will meet, in the head node's frame.
    const TA3f At = BladePoint(*F.Sword, 0.8f);
    TA4x3f ToHead;
    InvertMat4x3(ToHead, Head.WrlMat);
    TA3f L;
    TransformVec3(L, At, ToHead);
    auto Made = MakeSoupMesh(PickBoxSoup({L[0] - 30, L[1] - 30, L[2] - 30}, {L[0] + 30, L[1] + 30, L[2] + 30}));
    ASSERT_TRUE(Made);
    auto* Hood = static_cast<TMesh*>(Head.AddChild(std::move(Made)));
    Hood->Updatematrices();
    ASSERT_EQ(Hood->NodeFlag & MeshNodeFlags, MeshNodeFlags);

    RunPersistentActions(DeferredCalls);
    const int32_t Before = PersistentActionCount(DeferredCalls);
    D.Stamina = D.MaxStamina = 0.25f;
    ASSERT_GT(Deal(F, 5, 12, 0.8f).Wound, 0);
    for (int32_t S = 0; S < BloodPointSteps; ++S) {
        D.Stamina = D.MaxStamina = 0.25f;
        F.W.Step();
    }
    ASSERT_EQ(D.Hit.BloodQC, 0) << "the point fell due";
    EXPECT_TRUE(Hood->BloodBuf.empty()) << "not painted by the simulation's step";
    EXPECT_EQ(PersistentActionCount(DeferredCalls), Before + 1);
    RunPersistentActions(DeferredCalls);
    const auto Stained = std::count_if(Hood->BloodBuf.begin(), Hood->BloodBuf.end(), [](const TA4b& C) { return C[3] < 255; });
    EXPECT_GT(Stained, 0) << "painted by the main thread's deferred calls";
    std::printf("the hood: %d of %d vertices stained\n", int(Stained), int(Hood->BloodBuf.size()));
    EXPECT_TRUE(D.Hit.MeshBlood.empty());
}
