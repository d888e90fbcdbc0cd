// The sample humanoid's gaits: the walk, the run and the backward walk, each a loop of ten keys at
// 8, 16 ... 80 (the run is blended over the walk key by key, so both have the same keys). The
// cycles play in place: the body's push carries it, the keys only swing the legs. A foot held where
// it stands carries the planted bit on its physics foot (the shin). Also the walk of a body carrying
// a two-handed weapon, which the two-handed sets use.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tools/LMT_HumanoidKeys.h"

namespace HumanoidKeys {

namespace {

// One leg's angles over the cycle (degrees about x: a negative hip swings the thigh forward, a
// positive knee bends the shin back) and whether its foot is held where it stands at each key.
struct TLegCycle {
    std::array<float, 10> Hip, Knee;
    std::array<bool, 10> Planted;
};

// The right leg's cycle; the left leg runs half a cycle (five keys) behind it. The foot stays
// level: its angle undoes the hip's and the knee's.
// The arms hang at the sides; Carry puts the right one in the carry of a two-handed weapon.
std::vector<std::vector<TSeqNodeKF>> CycleKeys(const TLegCycle& R, float Lean, bool Carry = false) {
    std::vector<std::vector<TSeqNodeKF>> Keys;
    for (size_t K = 0; K < 10; ++K) {
        const size_t L = (K + 5) % 10;
        std::vector<TSeqNodeKF> Key =
            MakeKey({{UpperArmR, {0, 0, 80}}, {ForearmR, {0, 10, 0}}},
                    {{ThighR, {R.Hip[K], 0, 0}}, {ShinR, {R.Knee[K], 0, 0}}, {FootR, {-(R.Hip[K] + R.Knee[K]), 0, 0}},
                     {ThighL, {R.Hip[L], 0, 0}}, {ShinL, {R.Knee[L], 0, 0}}, {FootL, {-(R.Hip[L] + R.Knee[L]), 0, 0}},
                     {Abdomen, {Lean, 0, 0}}});
        if (Carry) {
            Key[UpperArmR].Rot = EulerQuat(CarryUpperArm);
            Key[ForearmR].Rot = EulerQuat(CarryForearm);
        }
        if (!R.Planted[K]) Key[ShinR].State &= ~uint32_t(KF_Planted);
        if (!R.Planted[L]) Key[ShinL].State &= ~uint32_t(KF_Planted);
        Keys.push_back(std::move(Key));
    }
    return Keys;
}

// The cycle with every leg shortened by as much as brings its longest planted leg to StanceLen
// from the hip to the ankle, each ankle kept on its line from the hip: the knee bends and the thigh
// swings forward by half of it. The legs' IK reaches a planted foot down to the ground 3 + MoveRate
// below its sole; a leg planted straight (80, the longest it reaches) could not, so it was marked
// stretched and let go, nothing held the body back and a released walk or run never stopped.
TLegCycle Bent(TLegCycle C, float StanceLen) {
    constexpr float DegToRad = std::numbers::pi_v<float> / 180;
    constexpr float Segment = 40;   // the sample body's thigh and shin
    auto Length = [&](float Knee) { return 2 * Segment * std::cos(0.5f * Knee * DegToRad); };
    float Longest = 0;
    for (size_t K = 0; K < 10; ++K)
        if (C.Planted[K]) Longest = std::max(Longest, Length(C.Knee[K]));
    const float Shorter = std::max(0.0f, Longest - StanceLen);
    for (size_t K = 0; K < 10; ++K) {
        const float Line = C.Hip[K] + 0.5f * C.Knee[K];
        C.Knee[K] = 2 * std::acos((Length(C.Knee[K]) - Shorter) / (2 * Segment)) / DegToRad;
        C.Hip[K] = Line - 0.5f * C.Knee[K];
    }
    return C;
}

// The longest planted legs, hip to ankle, of the cycles below as the keys hold them. The run's are
// shorter: at 66 a body running with a two-handed sword drifted 44 sideways in 582 ahead.
constexpr float WalkStanceLen = 72, RunStanceLen = 62;

const std::vector<float> CycleTimes{8, 16, 24, 32, 40, 48, 56, 64, 72, 80};

// Walk: the right heel strikes at key 9 with the hip 25 forward and the foot is let go at key 4 with
// it 22 back (a step of about 65), as the left lands: one foot is held at each key. The swing lifts
// the knee to 60. The run is blended over the walk, which plants its feet by these keys: a foot
// held through key 4 as well was held 44 of the run's 80 and left 65 behind the running body, which
// fell; a foot held for only two keys lets nothing hold a walking body back once it is told to stop.
const TLegCycle Walk{{-16, -6, 3, 13, 22, 14, 0, -14, -23, -25},
                     {8, 10, 8, 5, 5, 40, 60, 45, 18, 3},
                     {true, true, true, true, false, false, false, false, false, true}};
// Run: leaning 12 forward; each foot pushes off one key before the other lands (keys 4 and 9), so
// the body is in the air from the take-offs at 36 and 76 until those keys. A running body covers
// about three times the walk's ground per key of the cycle and its legs trail their pose by about
// 20 at that speed: the thighs stay ahead of upright all through the cycle and the swing brings the
// knee through at once instead of kicking the heel up behind, so that the feet stay within reach
// of the balance centre.
const TLegCycle Run{{-48, -36, -24, -14, -6, -31, -51, -66, -66, -58},
                    {17, 21, 17, 13, 26, 51, 68, 60, 30, 13},
                    {true, true, true, true, false, false, false, false, false, true}};

}  // namespace

void AddGaitSequences(TLsqFile& F, TLsqSet& Default) {
    const std::vector<std::vector<TSeqNodeKF>> WalkKeys = CycleKeys(Bent(Walk, WalkStanceLen), 0);
    Default.Seq[SEQ_Walk] = MakeSequence(F.Skeleton, SQ_Loop, CycleTimes, WalkKeys, std::vector<float>(10, 0));
    Default.Seq[SEQ_Run] = MakeSequence(F.Skeleton, SQ_Loop, CycleTimes, CycleKeys(Bent(Run, RunStanceLen), 12), std::vector<float>(10, 0));
    // Backward: the walk's keys in reverse order.
    std::vector<std::vector<TSeqNodeKF>> Back(WalkKeys.rbegin(), WalkKeys.rend());
    Default.Seq[SEQ_Back] = MakeSequence(F.Skeleton, SQ_Loop, CycleTimes, Back, std::vector<float>(10, 0));
}

TLsqSequence CarryingWalk(const TLsqFile& F) {
    return MakeSequence(F.Skeleton, SQ_Loop, CycleTimes, CycleKeys(Bent(Walk, WalkStanceLen), 0, true), std::vector<float>(10, 0));
}

}  // namespace HumanoidKeys
