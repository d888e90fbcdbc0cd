// The fighter's brain base on the sample bodies: the strike range, the timing of a strike, the risk
// of standing inside and outside an opponent's swing, strikes started by the behaviour's own step,
// the occupancy of the path grid, the room lists and the way ahead.
#include "characters/ai/QV_Combatant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/combat/QV_MotileAttack.h"
#include "characters/support/QV_Duel.h"
#include "core/maths/LM_Random.h"
#include "core/base/LM_MessageSink.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;

// A fighter that keeps its combat arcs every step and starts a strike when ordered, from its own
// step as the AI and the player do.
class TOrderedFighter : public TCombatant {
public:
    using TCombatant::TCombatant;
    void Process() override {
        if (Walk) {
            // As the NPC's step keeps its cell: off the grid while it decides, back on after.
            PathRemove();
            Owner->Anim.Moving = true;
            Owner->MoveTgt = Owner->CharPos;
            Owner->MoveTgt[2] += 1000;
            Owner->Motor.TgtDir = {0, 0, 1};
        }
        DefineCombatArcs();
        if (Order) {
            Order = false;
            Result = PerformAttack2();
            OrderedAt = Owner->ParentSim->SimTime.load();
        }
        if (Steer && Owner->CSeq == 11) Process_Thrust();
        if (Walk) PathInsert();
    }
    bool Order = false, Steer = false, Walk = false;
    int32_t Result = -1;
    uint32_t OrderedAt = 0;
};

TOrderedFighter& MakeFighter(TMotileDynamics& B) {
    B.Behaviour = std::make_unique<TOrderedFighter>(&B);
    return static_cast<TOrderedFighter&>(*B.Behaviour);
}

// The duel with both bodies holding the sword and fighting each other; the dummy faces the
// swordsman when Facing.
struct TArmedDuel {
    explicit TArmedDuel(float Apart, bool Facing = true) : D(Apart, Facing ? Pi : 0) {
        if (!D.Sample.Loaded || !D.B || !D.Dummy) return;
        Mine = D.MakeSword();
        Theirs = D.MakeSword();
        if (!Mine || !Theirs || !D.Hold(*Mine) || !TDuel::Hold(*D.Dummy, *Theirs)) return;
        Me = &MakeFighter(*D.B);
        Opp = &MakeFighter(*D.Dummy);
        D.B->Motor.Opponent = D.Dummy;
        D.Dummy->Motor.Opponent = D.B;
        for (int32_t S = 0; S < 40; ++S) D.W.Step();
        Ready = true;
    }
    uint32_t Now() const { return D.W.Sim->SimTime.load(); }
    // Orders F to strike and steps once; the strike it started.
    int32_t Order(TOrderedFighter& F) {
        F.Order = true;
        D.W.Step();
        return F.Result;
    }
    // Steps until B's strike is over and the next may start.
    void Settle(TMotileDynamics& B) {
        for (int32_t S = 0; S < 400 && (B.MStatus == MS_Attacking || (B.CSeq >= 5 && B.CSeq <= 12)); ++S) D.W.Step();
        for (int32_t S = 0; S < 60; ++S) D.W.Step();
    }
    TDuel D;
    TMotilePart *Mine = nullptr, *Theirs = nullptr;
    TOrderedFighter *Me = nullptr, *Opp = nullptr;
    bool Ready = false;
};

// Messages the combatant reports, caught.
std::vector<std::string> Reported;
void CatchMessage(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    Reported.push_back(std::to_string(Kind) + "|" + Caption + "|" + Text);
}

}  // namespace

// The strike range grows with the body's size: 140 at scale 1, (1.2 + 1.44) x 70 = 184.8 at 1.2.
TEST(Combatant, StrikeRangeFollowsTheBodysScale) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    W.AddFloor();
    const struct {
        float Scale, Range;
    } Rows[] = {{1, 140}, {1.2f, 184.8f}, {0.8f, 100.8f}};
    for (const auto& R : Rows) {
        PMotileDynamics B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        B->Scale = R.Scale;
        TOrderedFighter& F = MakeFighter(*B);
        EXPECT_NEAR(F.StrikeRng, R.Range, 1e-3f) << "scale " << R.Scale;
        EXPECT_EQ(F.CRoom, -1);
        EXPECT_EQ(F.CurSect, B->CObj->Sector);
    }
}

// The strike's timing model for each attack type (the arc at heading 0, the candidate heading d):
// a right-to-left swing reaches d at sqrt((0.9 d / 2 pi + 0.64) / 1.5) - AnimProg seconds, a
// left-to-right one at sqrt((0.7 - 0.9 d / 2 pi) / 1.6) - AnimProg, a straight strike at
// (0.6 - AnimProg) x 1.5; past it 0, and never without a strike.
TEST(Combatant, HitTimeOfEachStrike) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    PMotileDynamics B = W.AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    TOrderedFighter& F = MakeFighter(*B);
    const struct {
        int32_t Type;
        float Prog, Ang;
        int32_t Ms;
    } Rows[] = {
        {AT_RightToLeft, 0, 0, 653},       {AT_RightToLeft, 0, Pi / 2, 759},  {AT_RightToLeft, 0.5f, -Pi / 2, 26},
        {AT_RightToLeft, 0.9f, 0, 0},      {AT_LeftToRight, 0, 0, 661},       {AT_LeftToRight, 0.2f, Pi / 2, 345},
        {AT_Straight, 0.2f, 1, 600},       {AT_Straight, 0.6f, 0, 0},         {AT_Straight, 0.8f, 0, 0},
        {AT_None, 0, 0, 2147483647},       {AT_Spent, 0.5f, 0, 2147483647},
    };
    for (const auto& R : Rows) {
        F.AtkType = R.Type;
        F.AtkArc = 0;
        B->Anim.AnimProg = R.Prog;
        EXPECT_EQ(F.HitTime(R.Ang), R.Ms) << "type " << R.Type << " at " << R.Prog << ", heading " << R.Ang;
    }
}

// An overhead started by the fighter's own step on the real simulation: its time to the blade's
// arrival falls as the strike runs and is 0 from 60 % of it on.
TEST(Combatant, AnOverheadArrivesAtSixtyPercent) {
    TArmedDuel A(400);
    ASSERT_TRUE(A.Ready);
    A.Me->InputState = IN_Overhead;
    ASSERT_EQ(A.Order(*A.Me), 3);
    ASSERT_EQ(A.D.B->CSeq, 12);
    int32_t Last = 1 << 30, Rising = 0, AfterSixty = 0, Zeros = 0;
    for (int32_t S = 0; S < 300 && A.D.B->CSeq == 12; ++S) {
        A.D.W.Step();
        if (A.D.B->CSeq != 12) break;
        ASSERT_EQ(A.Me->AtkType, AT_Straight);
        const int32_t T = A.Me->HitTime(0);
        Rising += T > Last;
        Last = T;
        if (A.D.B->Anim.AnimProg >= 0.6f) {
            ++AfterSixty;
            Zeros += T == 0;
        }
    }
    std::printf("the overhead ran %d steps from 60 %% on\n", AfterSixty);
    EXPECT_EQ(Rising, 0);
    EXPECT_GT(AfterSixty, 0);
    EXPECT_EQ(Zeros, AfterSixty);
}

// The risk of standing around an opponent swinging right to left (its sword mid-swing, past 30 %
// so the swing is recognised): a place 100 from where the opponent will stand, inside the arc the
// swing sweeps (from 120 degrees to its right to 60 to its left) carries the immediate risk 3;
// a place behind the swing's start, on its far left or out of its reach carries none. Against a
// character who is not the fighter's opponent the place has no attack value (-1000).
TEST(Combatant, RiskInsideAndOutsideASwingArc) {
    TArmedDuel A(120);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& Opp = *A.D.Dummy;
    SetRandomSeed(1);
    ASSERT_EQ(A.Order(*A.Opp), 1) << "the opponent swings right to left";
    for (int32_t S = 0; S < 200 && Opp.Anim.AnimProg < 0.35f; ++S) A.D.W.Step();
    ASSERT_EQ(Opp.MStatus, MS_Attacking);
    ASSERT_EQ(A.Opp->AtkType, AT_RightToLeft);
    const float Arc = A.Opp->AtkArc;
    std::printf("the swing at %.2f: facing %.1f deg, from %.1f to the blade at %.1f deg\n", Opp.Anim.AnimProg, Arc * 180 / Pi,
                A.Opp->AtkArcS * 180 / Pi, A.Opp->AtkArcE * 180 / Pi);
    // Where the opponent will be: standing, 10 ahead of its balance centre.
    TA3f P;
    MAddVec3To(P, Opp.BalanceCnt, Opp.CharMat[2], 10);
    const struct {
        const char* Name;
        float Rel, Dist, Risk;
    } Rows[] = {
        {"ahead", 0, 100, 3},           {"to its right", Pi / 2, 100, 3},    {"front right", Pi / 4, 100, 3},
        {"front left", -Pi / 4, 100, 3}, {"behind the start", 2.6f, 100, 0}, {"far left", -Pi / 2, 100, 0},
        {"behind", Pi, 100, 0},          {"ahead, out of reach", 0, 250, 0},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        const float H = Arc + R.Rel;
        const TA3f Place{P[0] + std::sin(H) * R.Dist, 0, P[2] + std::cos(H) * R.Dist};
        TStepVals V;
        V.flags = 7;
        EXPECT_TRUE(A.Me->AssessRisk3(Opp, Place, V));
        EXPECT_NEAR(V.RiskImm, R.Risk, 1e-5f);
        EXPECT_NEAR(V.OppDst, R.Dist, 0.05f);
        EXPECT_EQ(V.flags, 0u);
        EXPECT_GE(V.OppYaw, 0);
        EXPECT_LE(V.OppYaw, 2 * Pi);
        EXPECT_GT(V.AtckAbs, -1000);
        // Not the one it fights: no attack value, the place's risk doubled.
        A.D.B->Motor.Opponent = nullptr;
        TStepVals N;
        A.Me->AssessRisk3(Opp, Place, N);
        A.D.B->Motor.Opponent = &Opp;
        EXPECT_EQ(N.AtckAbs, -1000);
        EXPECT_EQ(N.AtckImm, 0);
        EXPECT_NEAR(N.RiskAbs, 2 * V.RiskAbs, 1e-4f);
    }
}

// A place right on the character's predicted spot (a step onto it) is assessed without NaN.
TEST(Combatant, APlaceOnTheCharacterAndAnIdleOpponentAreAssessedSoundly) {
    TArmedDuel A(300);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& Opp = *A.D.Dummy;
    TA3f P;
    MAddVec3To(P, Opp.BalanceCnt, Opp.CharMat[2], 10);
    TStepVals V;
    A.Me->AssessRisk3(Opp, P, V);
    EXPECT_TRUE(std::isfinite(V.RiskAbs)) << V.RiskAbs;
    EXPECT_TRUE(std::isfinite(V.AtckImm));
    EXPECT_NEAR(V.RiskAbs, 5 + (1.2f * Opp.AtckRng + 100) * 0.01f, 1e-3f) << "walking onto it and the whole reach term";
    // The one it fights, neither striking: both hit times are "never" (the largest int), and the
    // timing margin of the two is worked out without overflow.
    A.Me->CurOpp = A.Opp;
    ASSERT_EQ(A.Opp->HitTime(0), 2147483647);
    TStepVals T;
    A.Me->AssessRisk3(Opp, {P[0] + 80, 0, P[2]}, T);
    EXPECT_EQ(T.RiskImm, 0);
    EXPECT_TRUE(std::isfinite(T.RiskAbs));
}

// A fighter ordered to attack starts the strike its request asks for from its own step on the real
// simulation: the swing right to left by default (and its combat arcs a right-to-left swing's),
// left to right when StrikeSelect is 2, the overhead and the thrust for their request bits; not
// while its weapon sticks, and not again before the last strike has rested round(Rcvr x 300) + 300 ms.
TEST(Combatant, AnOrderedFighterStartsTheStrike) {
    const struct {
        const char* Name;
        uint32_t Input;
        int32_t Select, Sticks;
        bool JustStruck;
        int32_t Result, SeqLo, SeqHi, Type;
    } Rows[] = {
        {"right to left", 0, 0, 0, false, 1, 5, 7, AT_RightToLeft},
        {"left to right", 0, 2, 0, false, 2, 8, 10, AT_LeftToRight},
        {"overhead", IN_Overhead, 0, 0, false, 3, 12, 12, AT_Straight},
        {"thrust", IN_Thrust, 0, 0, false, 3, 11, 11, AT_Straight},
        {"the weapon sticks", 0, 0, 50, false, 0, -1, -1, AT_None},
        {"just struck", 0, 0, 0, true, 0, -1, -1, AT_None},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TArmedDuel A(110);
        ASSERT_TRUE(A.Ready);
        TMotileDynamics& B = *A.D.B;
        const int32_t Before = B.CSeq;
        A.Me->InputState = R.Input;
        A.Me->StrikeSelect = R.Select;
        B.Motor.WepStickCnt = R.Sticks;
        if (R.JustStruck) B.Motor.StrikeTime = A.Now();
        EXPECT_EQ(A.Order(*A.Me), R.Result);
        if (R.Result == 0) {
            EXPECT_EQ(B.CSeq, Before);
            EXPECT_NE(B.MStatus, MS_Attacking);
            continue;
        }
        EXPECT_GE(B.CSeq, R.SeqLo);
        EXPECT_LE(B.CSeq, R.SeqHi);
        EXPECT_EQ(A.Me->AtkType, R.Type);
        EXPECT_EQ(A.Me->StrikeSelect, 0);
        A.D.W.Step();
        EXPECT_EQ(B.MStatus, MS_Attacking) << "the root step runs the strike";
        if (R.Result == 1) {
            EXPECT_EQ(A.Me->StrikeStart, A.Me->OrderedAt);
            EXPECT_NEAR(A.Me->AtkArcS, A.Me->AtkArc + 120 * Pi / 180, 1e-5f);
        }
    }
}

// Twelve right-to-left swings in a row, each ordered from the fighter's step once the last has
// rested: never the same swing twice running; a crouching fighter always swings the first.
TEST(Combatant, SwingsNeverRepeatAndACrouchSwingsTheFirst) {
    for (const bool Crouch : {false, true}) {
        SCOPED_TRACE(Crouch ? "crouching" : "standing");
        TArmedDuel A(400);
        ASSERT_TRUE(A.Ready);
        TMotileDynamics& B = *A.D.B;
        SetRandomSeed(5);
        std::vector<int32_t> Seen;
        for (int32_t I = 0; I < 12; ++I) {
            B.Crouch = Crouch ? 1.0f : 0.0f;
            ASSERT_EQ(A.Order(*A.Me), 1) << "swing " << I;
            Seen.push_back(B.CSeq);
            A.Settle(B);
        }
        std::string Line;
        for (int32_t S : Seen) Line += std::to_string(S) + " ";
        std::printf("%s: %s\n", Crouch ? "crouching" : "standing", Line.c_str());
        for (size_t I = 0; I < Seen.size(); ++I) {
            if (Crouch) {
                EXPECT_EQ(Seen[I], 5);
            } else if (I > 0) {
                EXPECT_NE(Seen[I], Seen[I - 1]) << "swing " << I;
            }
        }
    }
}

// Cancelled past 300 ms, a swing winds down slowed until StrikeRec. A fighter with the follow-up
// technique ordered every step meanwhile holds the strike slowed at 12.5 / c (c = round(Rcvr x 100)
// + 100) and starts nothing until StrikeAbr + c, then starts the follow-up swing; without the
// technique it starts nothing until the recovery ends.
TEST(Combatant, AFollowUpWaitsForItsWindow) {
    for (const bool Technique : {true, false}) {
        SCOPED_TRACE(Technique ? "with the technique" : "without");
        TArmedDuel A(400);
        ASSERT_TRUE(A.Ready);
        TMotileDynamics& B = *A.D.B;
        if (Technique) B.Traits.SkillDat |= SK_FollowUp;
        else B.Traits.SkillDat &= ~SK_FollowUp;
        SetRandomSeed(3);
        ASSERT_EQ(A.Order(*A.Me), 1);
        const int32_t First = B.CSeq;
        while (int32_t(A.Now() - (A.Me->StrikeStart + 320)) < 0) A.D.W.Step();
        ASSERT_EQ(B.CSeq, First);
        const float W = B.Anim.WepVel[0][3];
        const int32_t Left = StrikeEndTime(B);
        A.Me->CancelAttack();
        const float Rcvr = B.Weapon->WepVal->Rcvr;
        // The wind-down: slower the faster the blade was going and the more the weapon recovers.
        const float Slow = std::max(std::max(W > 1e-8f ? 1 - std::sqrt(W) * 0.05f : 1.0f, 0.1f) / Rcvr * 0.03f, 0.01f);
        EXPECT_NEAR(B.Motor.StrikeSlw, Slow, 1e-6f);
        EXPECT_EQ(int32_t(B.StrikeRec - A.Now()), std::min(int32_t(std::lround(1000 / (Slow * 80))), Left));
        const int32_t C = int32_t(std::lround(Rcvr * 100)) + 100;
        EXPECT_EQ(B.StrikeAbr, A.Now());
        EXPECT_EQ(B.Motor.StrikeFlags & 0x14u, 0x14u);
        ASSERT_GT(int32_t(B.StrikeRec - A.Now()), C) << "the recovery outlasts the window";
        std::printf("Rcvr %.3f: window %d ms, recovery %d ms\n", Rcvr, C, int32_t(B.StrikeRec - A.Now()));
        const uint32_t Abr = B.StrikeAbr, First0 = A.Me->StrikeStart;
        int32_t StartedAt = -1, Slowed = 0;
        for (int32_t S = 0; S < 100 && StartedAt < 0 && int32_t(A.Now() - B.StrikeRec) < 0; ++S) {
            A.Me->Order = true;
            A.D.W.Step();
            EXPECT_EQ(A.Me->Result, 0);
            if (A.Me->StrikeStart != First0) {
                StartedAt = int32_t(A.Me->StrikeStart - Abr);
            } else if (Technique && int32_t(A.Me->OrderedAt - (Abr + uint32_t(C))) < 0) {
                EXPECT_NEAR(B.Motor.StrikeSlw, 12.5f / float(C), 1e-6f);
                ++Slowed;
            }
        }
        std::printf("the follow-up started %d ms after the cut, %d steps slowed before\n", StartedAt, Slowed);
        if (Technique) {
            EXPECT_GE(StartedAt, C) << "not before the window";
            EXPECT_LT(StartedAt, C + 13) << "on the first step after it";
            EXPECT_GE(B.CSeq, 5);
            EXPECT_LE(B.CSeq, 7);
        } else {
            EXPECT_EQ(StartedAt, -1);
        }
    }
}

// CombatPose: relaxed (3) with no opponent near and no strike for 3 s; guard (4) with one within
// 350 x its scale; relaxed while off balance; the held pose while parrying.
TEST(Combatant, CombatPoseTable) {
    TArmedDuel A(200);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& B = *A.D.B;
    const struct {
        const char* Name;
        float Dist;
        bool Struck, Off, Parry;
        uint32_t Pose;
    } Rows[] = {
        {"near", 200, false, false, false, 4},       {"at 350", 350, false, false, false, 4},
        {"far", 351, false, false, false, 3},        {"far, just struck", 600, true, false, false, 4},
        {"near, off balance", 200, false, true, false, 3}, {"parrying", 200, false, false, true, 21},
    };
    for (const auto& R : Rows) {
        B.OpntDst = R.Dist;
        B.Motor.StrikeTime = R.Struck ? A.Now() : A.Now() - 5000;
        B.Stability = R.Off ? B.BaseStability - 0.1f : B.BaseStability;
        B.Parrying = R.Parry;
        B.IdlePose = 21;
        EXPECT_EQ(A.Me->CombatPose(), R.Pose) << R.Name;
    }
    B.Parrying = false;
}

// A step toward the opponent from outside the reach is shortened to end at the reach when it comes
// nearly head on; a sideways one (beyond arccos 0.75) and one that stays outside are untouched.
TEST(Combatant, LimitStepToReach) {
    TArmedDuel A(300);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& B = *A.D.B;
    TMotileDynamics& O = *A.D.Dummy;
    const float R = B.AtckRng;
    TA3f D;
    SubVec3To(D, B.BalanceCnt, O.BalanceCnt);
    D[1] = 0;
    const float Dist = LengthVec3(D);
    ASSERT_GT(Dist, R);
    // Head on, 250 toward the opponent: ends at the reach.
    TA3f Step = {-D[0] / Dist * 250, 0, -D[2] / Dist * 250};
    TCombatant::LimitStepToReach(B, O, Step);
    EXPECT_NEAR(LengthVec3(Step), Dist - R, 0.05f);
    // Short of the reach: unchanged.
    TA3f Short = {-D[0] / Dist * 50, 0, -D[2] / Dist * 50};
    const TA3f ShortWas = Short;
    TCombatant::LimitStepToReach(B, O, Short);
    EXPECT_EQ(Short, ShortWas);
    // Crossing the reach at a slant, then beside the opponent: the first is shortened, the second
    // (the approach 60 degrees off) is not.
    for (const auto& [Ang, Shortened] : {std::pair{0.3f, true}, std::pair{1.2f, false}}) {
        const float C = std::cos(Ang), S = std::sin(Ang);
        TA3f Dir = {-(D[0] * C - D[2] * S) / Dist, 0, -(D[0] * S + D[2] * C) / Dist};
        TA3f Slant = {Dir[0] * 300, 0, Dir[2] * 300};
        const TA3f Was = Slant;
        TCombatant::LimitStepToReach(B, O, Slant);
        EXPECT_EQ(Slant != Was, Shortened) << "off by " << Ang;
    }
}

// -- The path grid --------------------------------------------------------------------------------

namespace {
const std::vector<std::string_view> TwoRooms = {"aab", "aab", "ccb"};

// A body of the sample in a scene and a fighter for it that keeps to the grid level L.
struct TGridFighter {
    explicit TGridFighter(TAsciiLevel& L) : Level(L) {
        if (!Sample.Loaded) return;
        B = W.AddBody({0, 0, 0});
        if (!B) return;
        F = &MakeFighter(*B);
        F->CurSect = L.Sector.get();
    }
    uint16_t At(const TA2i& C) const { return Level.PathFinder.CstGrid[size_t(Level.PathFinder.Index(C))]; }
    int64_t Sum() const {
        int64_t S = 0;
        for (uint16_t V : Level.PathFinder.CstGrid) S += V;
        return S;
    }
    TAsciiLevel& Level;
    TSampleAnimation Sample;
    TBodyScene W;
    PMotileDynamics B = nullptr;
    TOrderedFighter* F = nullptr;
};
}  // namespace

// A standing character occupies its cell with the full kernel, a lying one with half of it; moving
// and inserting again leaves one registration; removing leaves the grid as it was, and so does the
// body leaving the simulation.
TEST(Combatant, PathGridOccupancy) {
    auto L = TAsciiLevel::FromRooms(TwoRooms);
    TGridFighter G(*L);
    ASSERT_NE(G.F, nullptr);
    TMotileDynamics& B = *G.B;
    B.CharPos = L->Point({0, 0});
    G.F->PathInsert();
    const TA2i Cell = G.F->PathPos;
    EXPECT_EQ(Cell, L->PathFinder.CellOf(B.CharPos));
    EXPECT_EQ(B.StatusEx & 6u, uint32_t(SX_OnGridStanding));
    const uint16_t Full = G.At(Cell);
    const int64_t One = G.Sum();
    EXPECT_GT(Full, 0);
    B.CharPos = L->Point({1, 1});
    G.F->PathInsert();
    EXPECT_EQ(G.At(Cell), 0) << "the old cell is let go";
    EXPECT_EQ(G.Sum(), One) << "one registration";
    B.MStatus = MS_Dead;
    G.F->PathInsert();
    EXPECT_EQ(B.StatusEx & 6u, uint32_t(SX_OnGridLying));
    EXPECT_EQ(G.At(G.F->PathPos), Full / 2);
    G.F->PathRemove();
    EXPECT_EQ(B.StatusEx & 6u, 0u);
    EXPECT_EQ(G.Sum(), 0);
    // Leaving the simulation.
    B.MStatus = MS_Standing;
    G.F->PathInsert();
    ASSERT_GT(G.Sum(), 0);
    B.RemoveFromSim();
    EXPECT_EQ(G.Sum(), 0) << "no character left standing where the body was";
    EXPECT_EQ(B.StatusEx & 6u, 0u);
}

// A character within 5 cells of the grid's border is taken out of the scene (its node queued for
// removal, PCState 0x1000) and reported once in the run: "Character position overflow." and its
// node's name. In a scene without a grid level a character 5000 from the origin stays.
TEST(Combatant, APositionOffTheGridTakesTheCharacterOut) {
    auto L = TAsciiLevel::FromRooms(TwoRooms);
    TGridFighter G(*L);
    ASSERT_NE(G.F, nullptr);
    TMotileDynamics& B = *G.B;
    // Without the grid: the body's own scene has none.
    G.F->CurSect = B.CObj->Sector;
    B.CharPos = {5000, 0, 0};
    G.F->PathInsert();
    G.F->PathRemove();
    EXPECT_FALSE(B.PCState & PS_BodyRemoved);
    EXPECT_EQ(G.W.Scene.PendingRemovals(), 0u);
    // On the grid level, far off its side.
    G.F->CurSect = L->Sector.get();
    Reported.clear();
    const TScopedOverride<TMessageSinkProc> Sink{MessageSink, CatchMessage};
    const int32_t Before = CharacterOverflowReports();
    const float Edge = float(L->PathFinder.GrdSz[0] / 2 - 2) * PathCellSize;
    B.CharPos = {Edge, 0, 0};
    G.F->PathInsert();
    B.CharPos = {0, 0, -Edge};
    G.F->PathInsert();
    EXPECT_TRUE(B.PCState & PS_BodyRemoved);
    EXPECT_EQ(G.W.Scene.PendingRemovals(), 1u) << "queued once";
    EXPECT_EQ(G.Sum(), 0);
    EXPECT_EQ(B.StatusEx & 6u, 0u);
    if (Before == 0) {
        ASSERT_EQ(Reported.size(), 1u) << "once in the run";
        EXPECT_EQ(Reported[0], "4|Error|Character position overflow." + CStrToPChar(B.CObj->Name));
    }
    EXPECT_EQ(CharacterOverflowReports(), Before + 2);
}

// -- Rooms --------------------------------------------------------------------------------------------

namespace {
// Bare bodies (no simulation) standing in the rooms of a level, each with its fighter.
struct TRoomCrowd {
    explicit TRoomCrowd(TAsciiLevel& L) : Level(L) {}
    TOrderedFighter& Add(const TA2i& MapCell, float Dx = 0) {
        Bodies.push_back(std::make_unique<TMotileDynamics>());
        TMotileDynamics& B = *Bodies.back();
        B.CharPos = Level.Point(MapCell);
        B.CharPos[0] += Dx;
        TOrderedFighter& F = MakeFighter(B);
        F.CurSect = Level.Sector.get();
        F.UpdateRoom();
        return F;
    }
    ~TRoomCrowd() {
        for (auto& B : Bodies) B->RemoveFromSim();
    }
    TAsciiLevel& Level;
    std::vector<std::unique_ptr<TMotileDynamics>> Bodies;
};
}  // namespace

// Characters join their room's list as they enter it, move to another's as they walk over and
// leave it when they stand in no room (or beside the grid: a column past its side is in no row's
// room); the nearby characters are the own room's others, then those of the connected rooms, 16 at
// most.
TEST(Combatant, RoomListsAndNearbyCharacters) {
    auto L = TAsciiLevel::FromRooms(TwoRooms);
    TRoomCrowd Crowd(*L);
    TOrderedFighter& Me = Crowd.Add({0, 0});
    EXPECT_EQ(Me.CRoom, 0);
    EXPECT_EQ(L->Manager.Room[0].FirstChar, Me.Owner);
    for (int32_t I = 0; I < 8; ++I) Crowd.Add({1, 1}, float(I));
    for (int32_t I = 0; I < 5; ++I) Crowd.Add({2, 0}, float(I));   // room b
    for (int32_t I = 0; I < 5; ++I) Crowd.Add({0, 2}, float(I));   // room c
    Me.GetLocalChars();
    ASSERT_EQ(Me.LclChars, 16) << "8 + 5 of b + 3 of c; the 17th is not listed";
    int32_t InA = 0, InB = 0, InC = 0;
    for (int32_t I = 0; I < Me.LclChars; ++I) {
        const PMotileDynamics C = Me.LclChar[size_t(I)];
        EXPECT_NE(C, Me.Owner);
        const int32_t R = C->Behaviour->CRoom;
        (R == 0 ? InA : R == 1 ? InB : InC) += 1;
        if (I < 8) {
            EXPECT_EQ(R, 0) << "the own room first";
        }
    }
    EXPECT_EQ(InA, 8);
    EXPECT_EQ(InB + InC, 8);
    // Walking into room b.
    Me.Owner->CharPos = L->Point({2, 1});
    Me.UpdateRoom();
    EXPECT_EQ(Me.CRoom, 1);
    EXPECT_EQ(Me.LastRoom, 0);
    EXPECT_EQ(L->Manager.Room[1].FirstChar, Me.Owner);
    int32_t CountA = 0;
    for (PMotileDynamics C = L->Manager.Room[0].FirstChar; C; C = C->RoomNxt) CountA += 1;
    EXPECT_EQ(CountA, 8) << "left room a's list";
    // Beside the grid, level with room a's row: in no room.
    const TA2i Ext = L->Sector->GridExt;
    Me.Owner->CharPos = {float(Ext[0] / 2) * 600 + 300, 0, L->Point({0, 1})[2]};
    Me.UpdateRoom();
    EXPECT_EQ(Me.CRoom, 1) << "off the grid: the room is kept";
    // Into the cells of no room.
    Me.Owner->CharPos = L->Point({1, 3});
    Me.UpdateRoom();
    EXPECT_EQ(Me.CRoom, -1);
    int32_t CountB = 0;
    for (PMotileDynamics C = L->Manager.Room[1].FirstChar; C; C = C->RoomNxt) {
        EXPECT_NE(C, Me.Owner);
        CountB += 1;
    }
    EXPECT_EQ(CountB, 5);
}

// The way ahead: a nearby character standing within 70 of the 400 units ahead along PathDir stops
// the fighter (StopChar, 160 steps); one beside the way, one lying, and the one already waited for
// do not.
TEST(Combatant, CheckImmediatePath) {
    auto L = TAsciiLevel::FromRooms(TwoRooms);
    TRoomCrowd Crowd(*L);
    TOrderedFighter& Me = Crowd.Add({0, 0});
    const TA3f At = Me.Owner->CharPos;
    Me.PathDir = {0, 0, 1};
    auto Place = [&](TOrderedFighter& F, float X, float Z) {
        F.Owner->CharPos = {At[0] + X, 0, At[2] + Z};
    };
    TOrderedFighter& Beside = Crowd.Add({0, 0});
    Place(Beside, 90, 200);
    TOrderedFighter& Lying = Crowd.Add({0, 0});
    Place(Lying, 0, 150);
    Lying.Owner->MStatus = MS_Dead;
    TOrderedFighter& Behind = Crowd.Add({0, 0});
    Place(Behind, 0, -100);
    Me.GetLocalChars();
    ASSERT_EQ(Me.LclChars, 3);
    EXPECT_FALSE(Me.CheckImmediatePath());
    TOrderedFighter& Ahead = Crowd.Add({0, 0});
    Place(Ahead, 60, 380);
    Me.GetLocalChars();
    EXPECT_TRUE(Me.CheckImmediatePath());
    EXPECT_EQ(Me.StopChar, Ahead.Owner);
    EXPECT_EQ(Me.StopCharCount, 160);
    EXPECT_FALSE(Me.CheckImmediatePath()) << "the one waited for";
}

// The combat arcs of real swings: right to left, the arc starts 120 degrees to the fighter's
// positive side and ends at the heading of the sword's striking point (near its tip) seen from the
// balance centre (within the point's travel over the step and the one before: the fighter reads the
// point where the step's motion carries it, before the solver has pulled it back; and only where
// the point lies 40 or more from the balance centre's vertical, as closer in its heading swings
// round with any small move); left to right it starts at the tip and ends 120 degrees to the
// negative side; the defence lies half way. After the strike the arc closes.
TEST(Combatant, CombatArcsFollowTheBlade) {
    TArmedDuel A(400);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& B = *A.D.B;
    SetRandomSeed(1);
    for (const int32_t Select : {0, 2}) {
        SCOPED_TRACE(Select ? "left to right" : "right to left");
        A.Me->StrikeSelect = Select;
        ASSERT_EQ(A.Order(*A.Me), Select ? 2 : 1);
        const int32_t Seq = B.CSeq;
        int32_t Steps = 0;
        float Widest = 0, LastWay = 0;
        auto Point = [&] {
            TA3f Tip;
            SubVec3To(Tip, TetraPoint(A.Mine->CrPoint, B.WepVCs[0]), B.BalanceCnt);
            return Tip;
        };
        auto TipHeading = [&] {
            const TA3f Tip = Point();
            return std::atan2(Tip[0], Tip[2]);
        };
        for (; Steps < 200 && B.CSeq == Seq; ++Steps) {
            const float Before = TipHeading();
            A.D.W.Step();
            if (B.CSeq != Seq) break;
            // The fighter's step saw the blade somewhere on its way through this step.
            const float After = TipHeading();
            const float Arc = A.Me->AtkArc;
            ASSERT_EQ(A.Me->AtkType, Select ? AT_LeftToRight : AT_RightToLeft);
            const float Moving = Select ? A.Me->AtkArcS : A.Me->AtkArcE;
            const float Fixed = Select ? A.Me->AtkArcE : A.Me->AtkArcS;
            EXPECT_NEAR(Fixed, Arc + (Select ? -120 : 120) * Pi / 180, 1e-5f);
            const float Way = TCombatant::AngleDiff(After, Before), Along = TCombatant::AngleDiff(Moving, Before);
            const float Off = Way >= 0 ? std::max({0.0f, -Along, Along - Way}) : std::max({0.0f, Along, Way - Along});
            // The step solves the weapon after the root has moved, so the point the fighter saw may
            // lie anywhere on a step's worth of its travel, or run on by the last step's.
            const TA3f Now = Point();
            if (std::hypot(Now[0], Now[2]) >= 40) Widest = std::max(Widest, Off - std::fabs(Way) - std::fabs(LastWay));
            LastWay = Way;
            EXPECT_NEAR(A.Me->DefArc, TCombatant::MidAngle(A.Me->AtkArcS, A.Me->AtkArcE), 1e-5f);
        }
        std::printf("%d steps: the arc's moving end at most %.2f degrees beyond two steps' travel around the point's way\n", Steps,
                    Widest * 180 / Pi);
        EXPECT_LT(Widest, 5 * Pi / 180);
        A.Settle(B);
        EXPECT_EQ(A.Me->AtkType, AT_None);
        EXPECT_EQ(A.Me->AtkArcS, A.Me->AtkArc);
    }
}

// A thrust steered by the fighter's own step at a point 35 degrees off its facing: the thrust's
// yaw turns toward it by at most 0.0314 rad a step, never more than 45 degrees from the body's
// facing, the pitch likewise; FaceDir is the unit direction of yaw and pitch, the thrust aims 150
// along it from the shoulder point, and the yaw arrives at the point's heading.
TEST(Combatant, AThrustIsSteeredTowardItsTarget) {
    TArmedDuel A(400);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& B = *A.D.B;
    const float Side = 35 * Pi / 180;
    A.Me->Steer = true;
    A.Me->InputState = IN_Thrust;
    ASSERT_EQ(A.Order(*A.Me), 3);
    ASSERT_EQ(B.CSeq, 11);
    float Yaw = A.Me->StabYaw, Pitch = A.Me->StabPitch;
    int32_t Steps = 0, TooFast = 0, TooFar = 0, BadDir = 0, BadAim = 0;
    float Want = 0;
    for (; Steps < 120 && B.CSeq == 11; ++Steps) {
        TA3f O;
        TransformVec3(O, {-15, 20, 0}, B.CharMat);
        B.OpntPos = {O[0] + std::sin(Heading(B.CharMat[2]) + Side) * 300, 160, O[2] + std::cos(Heading(B.CharMat[2]) + Side) * 300};
        A.D.W.Step();
        if (B.CSeq != 11) break;
        TooFast += std::fabs(TCombatant::AngleDiff(A.Me->StabYaw, Yaw)) > 0.0315f || std::fabs(A.Me->StabPitch - Pitch) > 0.0315f;
        TooFar += std::fabs(TCombatant::AngleDiff(A.Me->StabYaw, Heading(B.CharMat[2]))) > Pi / 4 + 1e-4f;
        Yaw = A.Me->StabYaw;
        Pitch = A.Me->StabPitch;
        const TA3f& F = B.Motor.FaceDir;
        BadDir += std::fabs(F[0] - std::cos(Pitch) * std::sin(Yaw)) + std::fabs(F[1] + std::sin(Pitch)) +
                      std::fabs(F[2] - std::cos(Pitch) * std::cos(Yaw)) > 1e-5f;
        TransformVec3(O, {-15, 20, 0}, B.CharMat);
        TA3f Aim;
        MAddVec3To(Aim, O, F, 150);
        BadAim += std::sqrt(DistSqVec3(Aim, B.Attack.TargetPos)) > 1e-3f;
        TA3f To;
        SubVec3To(To, TA3f{B.OpntPos[0], 100, B.OpntPos[2]}, O);
        Want = std::atan2(To[0], To[2]);
    }
    std::printf("the thrust ran %d steps; yaw %.3f for the target's %.3f, pitch %.3f\n", Steps, Yaw, Want, Pitch);
    EXPECT_GT(Steps, 20);
    EXPECT_EQ(TooFast, 0);
    EXPECT_EQ(TooFar, 0);
    EXPECT_EQ(BadDir, 0);
    EXPECT_EQ(BadAim, 0);
    EXPECT_NEAR(TCombatant::AngleDiff(Yaw, Want), 0, 0.05f) << "arrived";
}

// StopLocomotion, asked by the root step's hooks as the balance step does: the walk's lock and the
// run bit go (a stopping body keeps its stopping bit, which halts the gait), the fighter no longer
// follows a path, and the move target lies (MoveRate x 8 + 20) ahead of the character position.
TEST(Combatant, TheHooksStopAFightersWalk) {
    TArmedDuel A(400);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& B = *A.D.B;
    B.Anim.LockMove = true;
    B.MoveState |= MV_Stopping | MV_Run;
    B.Motor.MoveRate = 2.5f;
    A.Me->PathMove = true;
    Hooks(B).StopLocomotion(B);
    EXPECT_FALSE(B.Anim.LockMove);
    EXPECT_EQ(B.MoveState & (MV_Stopping | MV_Run), uint32_t(MV_Stopping));
    EXPECT_FALSE(A.Me->PathMove);
    TA3f Ahead;
    SubVec3To(Ahead, B.MoveTgt, B.CharPos);
    EXPECT_NEAR(LengthVec3(Ahead), 40, 1e-3f);
    EXPECT_NEAR(DotVec3(Ahead, B.CharMat[2]), 40, 1e-3f);
}

// A fighter walking ahead on the real step keeps its cell on the path grid as the NPC step does
// (off while it decides, on again after): each step the grid holds one standing character, at the
// cell of the character position its step saw (within a cell of where the step began or ended), and
// nothing where it stood before.
TEST(Combatant, AWalkingFightersCellFollowsIt) {
    auto L = TAsciiLevel::FromRooms(TwoRooms);
    TArmedDuel A(2000, false);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& B = *A.D.B;
    A.Me->CurSect = L->Sector.get();
    A.Me->PathInsert();
    int64_t One = 0;
    for (uint16_t V : L->PathFinder.CstGrid) One += V;
    ASSERT_GT(One, 0);
    A.Me->Walk = true;
    const TA3f From = B.CharPos;
    std::vector<TA2i> Cells;
    int32_t Wrong = 0, Extra = 0;
    for (int32_t S = 0; S < 240; ++S) {
        // The fighter's step runs before the step moves the character position on.
        const TA2i Was = L->PathFinder.CellOf(B.CharPos);
        A.D.W.Step();
        const TA2i C = A.Me->PathPos;
        if (Cells.empty() || Cells.back() != C) Cells.push_back(C);
        const TA2i Now = L->PathFinder.CellOf(B.CharPos);
        auto Near = [&](const TA2i& X) { return std::abs(C[0] - X[0]) <= 1 && std::abs(C[1] - X[1]) <= 1; };
        Wrong += !Near(Was) && !Near(Now);
        int64_t Sum = 0;
        for (uint16_t V : L->PathFinder.CstGrid) Sum += V;
        Extra += Sum != One;
    }
    const float Walked = std::hypot(B.CharPos[0] - From[0], B.CharPos[2] - From[2]);
    std::printf("walked %.0f through %zu cells\n", Walked, Cells.size());
    EXPECT_GT(Walked, 100);
    EXPECT_GE(Cells.size(), 4u);
    EXPECT_EQ(Wrong, 0);
    EXPECT_EQ(Extra, 0);
    // Cells three or more away from the last (beyond its kernel) hold nothing.
    for (const TA2i& C : Cells)
        if (std::max(std::abs(C[0] - Cells.back()[0]), std::abs(C[1] - Cells.back()[1])) >= 3) {
            EXPECT_EQ(L->PathFinder.CstGrid[size_t(L->PathFinder.Index(C))], 0);
        }
    A.Me->Walk = false;
    B.RemoveFromSim();
}

// A strike is known in time past 0.3 - 0.25 Skill of it, or at once when chained.
TEST(Combatant, KnownAttack) {
    TArmedDuel A(300);
    ASSERT_TRUE(A.Ready);
    TMotileDynamics& O = *A.D.Dummy;
    const struct {
        float Prog, Skill;
        uint32_t Flags;
        bool Known;
    } Rows[] = {{0.2f, 0, 0, false}, {0.31f, 0, 0, true}, {0.2f, 0.5f, 0, true}, {0.1f, 0.5f, 0, false},
                {0.05f, 1, 0, false}, {0.06f, 1, 0, true}, {0, 0, SF_Chained, true}, {0, 0, SF_TakenOver, true}};
    for (const auto& R : Rows) {
        O.Anim.AnimProg = R.Prog;
        O.Motor.StrikeFlags = R.Flags;
        A.Me->Skill = R.Skill;
        EXPECT_EQ(A.Me->KnownAttack(O), R.Known) << R.Prog << " " << R.Skill << " " << R.Flags;
    }
}

// The tactical risk of a place is the path grid's cost there x 4 + 1: 1 in the open room, more
// against its wall, and 1 in a scene without a grid level.
TEST(Combatant, AssessTactical) {
    auto L = TAsciiLevel::FromRooms(TwoRooms);
    TGridFighter G(*L);
    ASSERT_NE(G.F, nullptr);
    TStepVals Open, Wall, None;
    const TA3f Centre = L->Point({0, 0});
    G.F->AssessTactical(Centre, Open);
    G.F->AssessTactical({Centre[0], 0, Centre[2] - 290}, Wall);
    G.F->CurSect = G.B->CObj->Sector;
    G.F->AssessTactical(Centre, None);
    std::printf("open %.2f, by the wall %.2f\n", Open.RiskAbs, Wall.RiskAbs);
    EXPECT_EQ(Open.RiskAbs, 1);
    EXPECT_GT(Wall.RiskAbs, 1);
    EXPECT_EQ(None.RiskAbs, 1);
}
