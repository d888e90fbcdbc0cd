// The sample humanoid's single actions, keyed by hand: the front kick, freeing arms tangled in
// front of the body, the reach to the hip that moves a weapon to the other hand, and the cast.
// Every one of them is a sequence the engine plays and waits out: a number without keys never
// ends, and a body that plays one stands in it for good.
#include "tools/LMT_HumanoidActions.h"

#include "characters/body/QV_AnimSets.h"
#include "tools/LMT_HumanoidKeys.h"

using namespace HumanoidKeys;

namespace {

// The relaxed stance of "Idle" with the arms given (yaw 0 out to the side, 90 forward, 180 across
// to the other side; drop 80 hanging): the legs and torso of the idle pose.
std::vector<TSeqNodeKF> StandingArms(const TA3f& UpperArm, const TA3f& Forearm, std::initializer_list<TPoseAngle> Own = {}) {
    std::vector<TSeqNodeKF> Key = MakeKey({{ThighR, {-4, 0, 0}}, {ShinR, {10, 0, 0}}, {FootR, {-6, 0, 0}},
                                           {UpperArmR, UpperArm}, {ForearmR, Forearm}});
    for (const TPoseAngle& A : Own) Key[size_t(A.Part)].Rot = EulerQuat(A.Deg);
    return Key;
}

// A key of the kick: the left leg bent under the weight, the guard's arms, the right thigh raised
// by Thigh degrees with the knee bent by Knee; the right foot off the ground unless Planted.
std::vector<TSeqNodeKF> KickKey(float Thigh, float Knee, bool Planted) {
    std::vector<TSeqNodeKF> Key =
        MakeKey({{UpperArmR, {0, 60, 30}}, {ForearmR, {0, 70, 0}}},
                {{ThighL, {-15, 0, 0}}, {ShinL, {30, 0, 0}}, {FootL, {-15, 0, 0}}, {ThighR, {-Thigh, 0, 0}},
                 {ShinR, {Knee, 0, 0}}, {FootR, {Planted ? -15.0f : 10.0f, 0, 0}}});
    if (!Planted) Key[ShinR].State &= ~uint32_t(KF_Planted);
    return Key;
}

}  // namespace

void AddActionSequences(TLsqFile& F, TLsqSet& Default) {
    const std::vector<TLsqBone>& Skel = F.Skeleton;
    // The kick: set on the bent left leg, the right knee drawn up, the leg snapped out straight
    // at hip height, and back down.
    Default.Seq[SEQ_Kick] = MakeSequence(Skel, 0, {8, 20, 30, 48},
                                         {KickKey(15, 30, true), KickKey(80, 100, false), KickKey(80, 5, false), KickKey(15, 30, true)},
                                         {0, 0, 0, 0});
    // A golem stands as a body does.
    Default.Seq[SEQ_GolemIdle] = Default.Seq[SEQ_Idle];
    // Arms tangled in front are thrown out wide, lowered while still wide, and let hang.
    Default.Seq[SEQ_FreeArms] = MakeSequence(Skel, 0, {10, 25, 40},
                                             {StandingArms({0, -10, 0}, {0, 0, 0}), StandingArms({0, -10, 45}, {0, 5, 0}),
                                              IdleKey()},
                                             {0, 0, 0});
    // Switching hands: both hands meet at the left hip, where the weapon changes hands (the action
    // fires at 60 %, between the second key and the third), and the arms go back down.
    const std::vector<TSeqNodeKF> AtHip =
        StandingArms({0, 150, 60}, {0, 60, 0}, {{UpperArmL, {0, 0, -70}}, {ForearmL, {0, -40, 0}}});
    Default.Seq[SEQ_SwitchHands] =
        MakeSequence(Skel, 0, {10, 24, 40}, {AtHip, AtHip, IdleKey()}, {0, 0, 0});
    // The cast: the right arm raised forward above the shoulder, and held there to the end.
    const std::vector<TSeqNodeKF> Raised = StandingArms({0, 90, -30}, {0, 10, 0});
    Default.Seq[SEQ_Cast] = MakeSequence(Skel, 0, {10, 30, 60}, {IdleKey(), Raised, Raised}, {0, 0, 0});
}
