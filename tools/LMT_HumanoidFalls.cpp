// The sample humanoid's falls, keyed by hand: falling forward and backward (falling backward is
// also how a body dies), lying face down and on the back and getting up from there, the long fall
// with its flailing arms, the pose a body laid on the ground starts in, and standing up from a
// kneel.
#include "tools/LMT_HumanoidFalls.h"

#include "characters/body/QV_AnimSets.h"
#include "tools/LMT_HumanoidKeys.h"

using namespace HumanoidKeys;

namespace {

// A pelvis pitched by Pitch degrees (positive: the torso over the toes), the thighs turned back
// against it so the legs stay under the body, the knees buckled by Knee and the feet kept flat;
// the arms thrown out to the sides (ArmDown 0: straight out, 80: hanging).
std::vector<TSeqNodeKF> Buckled(float Pitch, float Knee, float ArmDown) {
    return MakeKey({{ThighR, {-Pitch - 0.5f * Knee, 0, 0}}, {ShinR, {Knee, 0, 0}}, {FootR, {-0.5f * Knee, 0, 0}},
                    {UpperArmR, {0, 0, ArmDown}}, {ForearmR, {0, 15, 0}}},
                   {{Pelvis, {Pitch, 0, 0}}});
}

// Flat on the ground, pitched 90 degrees (face down) or -90 (on the back), the legs straight
// along the body.
std::vector<TSeqNodeKF> Lying(float Pitch) {
    return MakeKey({{ThighR, {-Pitch, 0, 0}}, {UpperArmR, {0, 0, 70}}, {ForearmR, {0, 10, 0}}}, {{Pelvis, {Pitch, 0, 0}}});
}

// The root height of a body lying flat: 88 below where it stands.
float LyingHeight(const std::vector<TLsqBone>& Skel) { return StandingKPos(Skel, IdleKey(), 0)[1] - 88; }

// Lying on the ground and getting up: lying until 20 % (the root 88 below where it stands), then
// pushing up, kneeling, crouching and standing.

TLsqSequence LieAndRise(const std::vector<TLsqBone>& Skel, float Pitch) {
    const std::vector<TSeqNodeKF> Stand = IdleKey();
    const std::vector<TSeqNodeKF> Push =
        MakeKey({{ThighR, {-Pitch * 0.6f - 30, 0, 0}}, {ShinR, {60, 0, 0}}, {UpperArmR, {0, -40, 60}}, {ForearmR, {0, 30, 0}}},
                {{Pelvis, {Pitch * 0.5f, 0, 0}}});
    const std::vector<TSeqNodeKF> Kneel =
        MakeKey({{ThighR, {-90, 0, 0}}, {ShinR, {90, 0, 0}}, {FootR, {0, 0, 0}}, {UpperArmR, {0, 0, 70}}});
    const std::vector<TSeqNodeKF> Crouch =
        MakeKey({{ThighR, {-45, 0, 0}}, {ShinR, {80, 0, 0}}, {FootR, {-35, 0, 0}}, {UpperArmR, {0, 0, 70}}});
    TLsqSequence Q = MakeSequence(Skel, 0, {10, 30, 60, 90, 120}, {Lying(Pitch), Push, Kneel, Crouch, Stand}, {0, 0, 0, 0, 0});
    // Lying and pushing up the root is held low by hand: the feet are not what touches the ground.
    const float Lying = LyingHeight(Skel);
    Q.KPos[0] = {0, Lying, 0};
    Q.KPos[1] = {0, Lying + 20, 0};
    return Q;
}

// Kneeling on the right knee (the thigh upright, the shin along the ground behind it) with the left
// foot flat in front, rising through a crouch on both feet to the stance. The toes keep the pose's
// angles: the engine does not level them in this sequence.
TLsqSequence KneelAndStand(const std::vector<TLsqBone>& Skel) {
    const std::vector<TSeqNodeKF> Kneel =
        MakeKey({{UpperArmR, {0, 0, 75}}, {ForearmR, {0, 20, 0}}},
                {{ThighR, {0, 0, 0}}, {ShinR, {90, 0, 0}}, {FootR, {0, 0, 0}}, {ThighL, {-85, 0, 0}}, {ShinL, {85, 0, 0}}, {FootL, {0, 0, 0}}});
    const std::vector<TSeqNodeKF> Rise =
        MakeKey({{ThighR, {-40, 0, 0}}, {ShinR, {70, 0, 0}}, {FootR, {-30, 0, 0}}, {UpperArmR, {0, 0, 75}}, {ForearmR, {0, 15, 0}}});
    return MakeSequence(Skel, 0, {10, 50, 90}, {Kneel, Rise, IdleKey()}, {0, 0, 0});
}

}  // namespace

void AddFallSequences(TLsqFile& F, TLsqSet& Default) {
    const std::vector<TLsqBone>& Skel = F.Skeleton;
    // Knees buckle, arms go out, and the body tips over by 60 degrees.
    Default.Seq[SEQ_FallForward] = MakeSequence(Skel, 0, {8, 16, 28, 40},
                                                {Buckled(10, 30, 50), Buckled(30, 50, 30), Buckled(45, 70, 20), Buckled(60, 90, 10)},
                                                {0, 0, 0, 0});
    Default.Seq[SEQ_FallBackward] = MakeSequence(Skel, 0, {8, 16, 28, 40},
                                                 {Buckled(-10, 30, 50), Buckled(-30, 50, 30), Buckled(-45, 70, 20), Buckled(-60, 90, 10)},
                                                 {0, 0, 0, 0});
    Default.Seq[SEQ_LieFaceDown] = LieAndRise(Skel, 90);
    Default.Seq[SEQ_LieOnBack] = LieAndRise(Skel, -90);
    // Falling a long way: the arms flail up and down, the legs bent.
    Default.Seq[SEQ_LongFall] = MakeSequence(Skel, SQ_Loop, {20, 40}, {Buckled(0, 30, -30), Buckled(0, 40, 40)}, {0, 0});
    // A body laid on the ground lies on its back, the root as low as the lying keys put it.
    TLsqSequence Lie = MakeSequence(Skel, 0, {20}, {Lying(-90)}, {0});
    Lie.KPos[0] = {0, LyingHeight(Skel), 0};
    Default.Seq[SEQ_LyingStart] = std::move(Lie);
    Default.Seq[SEQ_KneelStand] = KneelAndStand(Skel);
}
