// The NPC brain's look at the characters around it: threat and interest per character, the focus
// list that remembers them, the choice to flee, engage or watch, and the concern a blow raises.
#include "characters/ai/QV_MotileAI.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/combat/QV_MotileImpact.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/maths/LM_Random.h"
#include "scene/world/LM_Sectors.h"

using namespace MotileMaths;

namespace {

// Dying or dead, or frozen for good. A dying body is past fighting: weighed as standing, it kept
// its threat until it lay dead, and its opponent went back and forth between fighting it (the
// evaluation) and waiting (the fight, which drops a dying opponent) until then.
bool IsDead(const TMotileDynamics& C) { return Has(C.MStatus, MS_Dying) || Has(C.StatusEx, SX_Frozen); }
// What an entry weighs when one must make room: its interest either way and its concern.
float Weight(const TFocusEntry& E) { return std::fabs(E.Interest) + E.Concern; }

}  // namespace

TMotileAIServices& MotileAIServices() {
    static TMotileAIServices S;
    return S;
}

void ResetMotileAIServices() {
    TMotileAIServices& S = MotileAIServices();
    S.SetItemGlow = nullptr;
    S.ActivateDormantAI = nullptr;
    S.ReturnPlayerToSpawn = nullptr;
    S.RespawnOnElapse = false;
    S.GolemWakeChance = 0;
}

int32_t TMotileAI::FocusIndex(const TMotileDynamics* C) const {
    if (!C) return -1;
    for (int32_t I = 0; I < FocusChars; ++I)
        if (FocusChar[size_t(I)].Char == C) return I;
    return -1;
}

// ====================================================================================================
// Looking round
// ====================================================================================================

bool TMotileAI::InSight(const TMotileDynamics& C) const {
    if (!CurSect || !CurSect->LineOfSight) return true;
    return CurSect->LineOfSight(Owner->VisPos, C.VisPos);
}

// The opponent's last place while engaged (its sight), and the decay of the focus list. The
// opponent's concern before it is floored is returned (the starting threat).
float TMotileAI::KeepTrack() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    if (M.Opponent && Engagement <= EN_None) M.Opponent = nullptr;
    if (M.Opponent && Engagement > EN_None) {
        OppLoS = InSight(*M.Opponent);
        if (OppLoS) {
            B.OpntPos = M.Opponent->BalanceCnt;
            if (M.Opponent->Behaviour) LastOppRoom = M.Opponent->Behaviour->CRoom;
        }
    }
    float OppConcern = 0;
    for (int32_t I = 0; I < FocusChars; ++I) {
        TFocusEntry& E = FocusChar[size_t(I)];
        E.Concern -= 0.005f;
        if (M.Opponent && E.Char == M.Opponent) {
            if (Engagement == EN_Chasing) E.Concern -= 0.005f;
            OppConcern = E.Concern;
        }
        E.Concern = std::max(E.Concern, 0.0f);
        if (CurFocus && E.Char == CurFocus) E.Interest -= 0.01f;
    }
    return OppConcern;
}

void TMotileAI::RemoteCharEval() { KeepTrack(); }

void TMotileAI::EvalLocalChars() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const bool Fleeing = BehaveFW == &TMotileAI::BF_OpponentFlee;
    const float OppConcern = KeepTrack();
    PMotileDynamics ThreatC = nullptr, InterestC = nullptr;
    constexpr float None = -std::numeric_limits<float>::max();
    float Threat = None, Interest = None;
    int32_t Best = EV_Watch;
    if (M.Opponent && Engagement > EN_None) {
        ThreatC = InterestC = M.Opponent;
        Threat = OppConcern;
        Interest = 0;
        Best = Fleeing ? EV_Flee : EV_Engage;
    }
    for (int32_t I = 0; I < LclChars; ++I) {
        const PMotileDynamics C = LclChar[size_t(I)];
        if (!C || C == Owner || !InSight(*C)) continue;
        float T = 0, In = 0;
        const int32_t D = (this->*EvalChar)(*C, T, In);
        if (D == EV_Ignore) continue;
        if (D > Best || C == ThreatC) {
            ThreatC = InterestC = C;
            Threat = T;
            Interest = In;
            Best = D;
        } else if (D == Best) {
            if (D > 0) {
                if (T > Threat) {
                    ThreatC = InterestC = C;
                    Threat = T;
                    Interest = In;
                }
            } else {
                if (In > Interest) {
                    InterestC = C;
                    Interest = In;
                }
                if (T > Threat) {
                    ThreatC = C;
                    Threat = T;
                }
            }
        }
    }
    if (!ThreatC) Threat = 0;
    if (!InterestC) Interest = 0;
    // A character out of reach (in neither this room nor the one it came from) is not fled from
    // anew: that is where a flight ends, and starting one there would end it at once, every step.
    if (Best == EV_Flee && ThreatC && !Fleeing && OutOfReach(*ThreatC)) Best = EV_Watch;
    if (Best == EV_Flee && ThreatC) {
        CurFocus = ThreatC;
        BF_OpponentFlee_Start(ThreatC);
        return;
    }
    if (Best == EV_Engage && ThreatC) {
        CurFocus = ThreatC;
        if (ThreatC != M.Opponent || Fleeing) EngageCharacter(ThreatC);
        return;
    }
    // Watching.
    if (ThreatC && Threat > 5) M.Opponent = ThreatC;
    if (InterestC) {
        if (InterestC == CurFocus) {
            Interest -= 3;   // bored with it
        } else {
            CurFocus = InterestC;
            if (FocusIndex(InterestC) < 0) TakeWatchEntry(*InterestC);
        }
        B.Traits.CharFocus = InterestC;
    } else {
        CurFocus = nullptr;
        B.Traits.CharFocus = nullptr;
    }
    if (BehaveFW == &TMotileAI::BF_ExpectOpponent) {
        if (Threat > 3.5f && ThreatC) M.Opponent = ThreatC;
        else if (Threat < 2.5f) M.Opponent = nullptr;
    } else if (SelectIdleBehaviour) {
        (this->*SelectIdleBehaviour)(ThreatC, Interest, Threat);
    }
}

// A character watched without an entry takes the lightest entry past the first, when that weighs
// under 5; the first entry is never given up for mere watching.
void TMotileAI::TakeWatchEntry(TMotileDynamics& C) {
    int32_t Pick = -1;
    float Least = 5;
    for (int32_t I = 1; I < FocusChars; ++I)
        if (const float W = Weight(FocusChar[size_t(I)]); W < Least) {
            Least = W;
            Pick = I;
        }
    if (Pick < 0) return;
    TFocusEntry& E = FocusChar[size_t(Pick)];
    E.Char = &C;
    E.Interest = E.Concern = 0;
}

// ====================================================================================================
// One character
// ====================================================================================================

namespace {

// How squarely PMtl faces this character (V: the unit direction from it, Near: how near it is), and
// looks at it: the threat T, the interest I, the fear it gives and the bonus of a close strike.
void ReadPresence(const TMotileDynamics& PMtl, const TA3f& V, float Near, float& T, float& I, float& Fear, float& Bonus) {
    const float F = DotVec3(PMtl.CharMat[2], V) * 0.5f + 0.5f;
    const float Ls = DotVec3(PMtl.LookDir, V) * 0.5f + 0.5f;
    const float L = Ls * Ls;
    Bonus = 0;
    if (PMtl.MStatus == MS_Attacking) {
        T = I = 5 * Near * (1 + F) * (1 + 0.5f * L);
        if (Near > 0.5f) Bonus = (Near - 0.5f) * F * 4;
        Fear = (4 - 3 * F) * Near;
    } else if (PMtl.MStatus == MS_Locomotion && PMtl.BlnSeqAmt > 0.5f) {
        T = (1 + 0.5f * L * L) * (F * F + 1) * 2 * Near;
        if (Near < 0.95f) T *= 2;
        I = T;
        Fear = (2 - F) * Near;
    } else if (Has(PMtl.MStatus, MS_Limp | MS_Dying)) {
        if (IsDead(PMtl)) {
            T = 0;
            I = 4 * Near * Near;
            Fear = 0;
        } else {
            T = (0.5f * F + 1) * Near;
            I = 4 * Near;
            Fear = 5 * Near + 1 + (2 - F);
            if (PMtl.MStatus == MS_GettingUp && PMtl.Anim.AnimProg > 0.5f) Fear *= 1.5f - PMtl.Anim.AnimProg;
        }
    } else {
        T = (F + 2) * Near * (1 + 0.5f * L);
        if (Near < 0.95f) T *= 2;
        I = T;
        Fear = (4 - 3 * F) * Near;
    }
    if (PMtl.Scale > 1.2f) T *= PMtl.Scale * PMtl.Scale;

}

}  // namespace

int32_t TMotileAI::EvalCharacter(TMotileDynamics& PMtl, float& OThrt, float& OIntr) {
    TMotileDynamics& O = *Owner;
    TMotorState& M = O.Motor;
    OThrt = OIntr = 0;
    int32_t Result = EV_Watch;
    const bool IsOpp = M.Opponent == &PMtl;
    TA3f V;
    SubVec3To(V, O.CharPos, PMtl.CharPos);
    const float Dist = std::sqrt(DotVec3(V, V));
    float Near;
    if (Dist < EvalRange) {
        if (Dist > 0) ScaleVec3(V, 1 / Dist);
        Near = 1 - Dist / EvalRange;
    } else if (IsOpp) {
        ScaleVec3(V, 1 / Dist);
        Near = 0;
    } else {
        return EV_Ignore;
    }
    // How squarely it faces this character, and looks at it.
    float Bonus, T, I, Fear;
    ReadPresence(PMtl, V, Near, T, I, Fear, Bonus);
    const bool Dead = IsDead(PMtl);

    // What this character remembers of it; interest moves slowly.
    int32_t Entry = FocusIndex(&PMtl);
    bool Appended = false;
    int32_t Replace = -1;
    float A;
    if (Entry >= 0) {
        const TFocusEntry& E = FocusChar[size_t(Entry)];
        I = E.Interest >= I ? E.Interest - 0.001f : E.Interest + 0.001f * I;
        Concern = E.Concern;
        A = E.Attitude;
    } else {
        Concern = 0;
        const float Decomp = O.CharDesc ? O.CharDesc->Decomp : 0;
        A = (O.Faction & PMtl.Faction) ? 1 - 0.5f * Decomp : -1;
        I *= 0.01f;
        if (FocusChars < MaxFocusChars) {
            Entry = FocusChars++;
            FocusChar[size_t(Entry)] = TFocusEntry{};
            FocusChar[size_t(Entry)].Char = &PMtl;
            Appended = true;
        } else {
            Replace = 0;
            for (int32_t K = 1; K < MaxFocusChars; ++K)
                if (Weight(FocusChar[size_t(K)]) < Weight(FocusChar[size_t(Replace)])) Replace = K;
        }
    }
    const bool IsPlayer = PlayerBody() == &PMtl;
    if (IsPlayer) A = PlayerTrust;

    ShiftAttitude(A, T, Bonus, IsOpp, IsPlayer);
    GrowConcern(Dead, IsOpp, A, T);
    Result = FightOrFlee(PMtl, Fear, IsOpp);
    OIntr = I + Concern + (CurFocus == &PMtl ? 3 : 0);
    OThrt = Concern;

    if (!Appended && Entry < 0) {
        if (Replace >= 0 && Concern > Weight(FocusChar[size_t(Replace)])) Entry = Replace;
        else return Result;
    }
    TFocusEntry& E = FocusChar[size_t(Entry)];
    E.Char = &PMtl;
    E.Interest = I;
    E.Concern = Concern;
    E.Attitude = A;
    return Result;
}

// Hostile acts lower the attitude A, calm ones raise it (T the threat, Bonus a close strike's).
void TMotileAI::ShiftAttitude(float& A, float T, float Bonus, bool IsOpp, bool IsPlayer) {
    const float Q = std::pow(1 - std::fabs(A), 4.0f);
    float Mv = A > 0 ? T - 10 * A : T;
    if (!(Engagement != EN_None && IsOpp)) Mv -= 4;
    if (Mv < 0) Mv *= Q;
    Mv += 40 * Bonus;
    A -= 0.0001f * Mv * Q;
    if (IsPlayer) PlayerTrust = A;

}

// Concern grows toward the limit the threat T and the attitude A set; a dead character gives none.
void TMotileAI::GrowConcern(bool Dead, bool IsOpp, float A, float T) {
    if (Dead) {
        Concern = 0;
    } else {
        const bool Fighting = Engagement >= EN_Fighting && IsOpp;
        const float U = Fighting ? (A < -0.5f ? -1 : A - 0.5f) : A;
        const float Limit = T - 12 * U;
        if (!Fighting) T = U > 0 ? std::max(T - 10 * U * U, 0.0f) : T - 10 * U;
        T = std::max(T, 0.0f);
        if (Engagement == EN_Chasing) T *= 0.5f;
        if (Concern < Limit) Concern += 0.03f * T;
    }

}

// Fight or flee, once the concern is high enough: EV_Engage, EV_Flee (with an escape route) or
// EV_Watch.
int32_t TMotileAI::FightOrFlee(TMotileDynamics& PMtl, float Fear, bool IsOpp) {
    int32_t Result = EV_Watch;
    if (Concern > 5) {
        const float C = Courage(PMtl, Fear);
        const float Fa = 9 - C, Fb = 9.5f + C;
        int32_t Decision = EV_Watch;
        if (Engagement > EN_Chasing && IsOpp) Decision = Fb >= Fa ? EV_Engage : EV_Flee;
        else if (Fb >= Fa) Decision = Concern > Fa ? EV_Engage : EV_Watch;
        else Decision = Concern > Fb ? EV_Flee : EV_Watch;
        if (Decision == EV_Flee) {
            const int32_t Room = PMtl.Behaviour ? PMtl.Behaviour->CRoom : -1;
            Result = GetEscapeRoute(PMtl.CharPos, Room) ? EV_Flee : EV_Engage;
        } else if (Decision == EV_Engage) {
            Result = EV_Engage;
        }
    }
    return Result;
}

float TMotileAI::Courage(const TMotileDynamics& PMtl, float Fear) const {
    const TMotileDynamics& O = *Owner;
    float C = Brave + 1 + 0.5f * Mood;
    if (PMtl.Scale > 1.3f) C -= 2.25f;
    C += 0.2f * Fear;
    if (O.Traits.StatStamina > 0) C -= 1 - O.Stamina / O.Traits.StatStamina;
    if (BehaveFW == &TMotileAI::BF_OpponentFlee) C -= 0.5f;
    return C;
}

int32_t TMotileAI::EvalCharacter_Golem(TMotileDynamics& PMtl, float& OThrt, float& OIntr) {
    OThrt = OIntr = 0;
    if (PMtl.Faction != PlayerFaction) return EV_Ignore;
    TA3f V;
    SubVec3To(V, Owner->CharPos, PMtl.CharPos);
    const float Dist = std::sqrt(DotVec3(V, V));
    if (Disabled) {
        if (Dist > 800) return EV_Ignore;
        const float X = 1 - Dist / 800;
        const int32_t Chance = int32_t(std::lround(float(MotileAIServices().GolemWakeChance.load()) * 100 * X));
        if (RandomI(400000) < Chance) {
            Disabled = false;
            if (auto Wake = MotileAIServices().ActivateDormantAI.load()) Wake(*Owner);
            OThrt = X + 1;
            return EV_Engage;
        }
        return EV_Watch;
    }
    if (Dist > 10000) return EV_Ignore;
    OThrt = Dist + 1;
    return EV_Engage;
}

// ====================================================================================================
// Choices
// ====================================================================================================

void TMotileAI::SelectIdle_Wander(PMotileDynamics OChar, float HI, float HT) {
    TMotorState& M = Owner->Motor;
    bool Observe = false, Idle = false;
    if (HT > 3.5f) {
        M.Opponent = OChar;
        Observe = true;
    } else if (HT >= 2.5f) {
        M.Opponent = OChar;
        Observe = HI > 4;
    } else {
        M.Opponent = nullptr;
        Observe = HI > 4;
        Idle = !Observe && HI <= 3;
    }
    if (Observe) {
        if (BehaveFW != &TMotileAI::BF_ObserveCharacter) {
            const float H = Heading(M.TgtDir);
            IdleDir = H < 0 ? H + 2 * std::numbers::pi_v<float> : H;
            BehaveFW = &TMotileAI::BF_ObserveCharacter;
        }
    } else if (Idle && BehaveFW != IdleBehave) {
        BF_Idle_Start();
    }
}

void TMotileAI::SelectIdle_Golem(PMotileDynamics, float, float) { BehaveFW = &TMotileAI::BF_Golem_Idle; }

void TMotileAI::EngageCharacter(PMotileDynamics C) {
    if (!C) return;
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    M.Opponent = C;
    OppLoS = true;
    AtkPrioBoost = 1;
    Aggression = 0;
    B.IdlePose = 3;
    M.InCombat = true;
    B.OpntPos = C->BalanceCnt;
    B.OpntDst = std::hypot(C->BalanceCnt[0] - B.BalanceCnt[0], C->BalanceCnt[2] - B.BalanceCnt[2]);
    ChaseSteps = 0;
    // One given up on a short while ago is fought only when it comes near; else it is waited for.
    if (B.OpntDst > 600 || ChaseRefused(*C)) {
        StartChase(C);
    } else {
        GetOpponentPos();
        BehaveFW = &TMotileAI::BF_Combat5;
    }
}

bool TMotileAI::OutOfReach(const TMotileDynamics& C) const {
    const int32_t R = C.Behaviour ? C.Behaviour->CRoom : -1;
    return CRoom >= 0 && R >= 0 && R != CRoom && R != LastRoom;
}

float TMotileAI::EstimateAttackTarget(const TMotileDynamics& Atkr) const {
    const TA3f& Fwd = Atkr.CharMat[2];
    const float Reach = Atkr.AtckRng + 100;
    float Best = 0;
    for (int32_t I = 0; I < LclChars; ++I) {
        const PMotileDynamics C = LclChar[size_t(I)];
        if (!C || C == Owner || C == &Atkr || C->MStatus == MS_Dead) continue;
        TA3f W;
        SubVec3To(W, C->VisPos, Atkr.CharPos);
        const float S = DotVec3(W, W);
        const float Along = DotVec3(W, Fwd);
        if (S >= 1 && S <= Reach * Reach && Along >= 0) Best = std::max(Best, Along / S);
    }
    return 1 - Best;
}

void TMotileAI::OnReceiveBlow(PMotileDynamics Who, int32_t Kind) {
    TMotileBehaviour::OnReceiveBlow(Who, Kind);
    const int32_t I = FocusIndex(Who);
    if (I < 0) return;
    TFocusEntry& E = FocusChar[size_t(I)];
    if (E.Concern >= FocusConcernCap) return;
    float X = EstimateAttackTarget(*Who) + 0.5f;
    if (Kind == RB_Weapon) X += 0.5f;
    else if (Kind == RB_Shield) X += 0.25f;
    X = std::max(X, 0.0f);
    E.Concern = std::min(E.Concern + 5 - 5 * E.Attitude * X, FocusConcernCap);
}
