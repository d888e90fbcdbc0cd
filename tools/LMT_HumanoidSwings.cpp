// The strikes and parry poses of the sample humanoid. The weapon is in the right hand (hand 0), so
// the left-to-right swings are not the mirror of the right-to-left ones (that would swing the empty
// hand): they run the same arm path the other way, a backhand from across the body out to the right.
// Every strike stands in the combat crouch with both feet planted; the weapon arm is given as a
// direction from the shoulder (yaw: 0 out to the right, 90 forward, 180 out to the left; drop: 0
// level, positive down), an elbow bend and a turn of the wrist, and the torso turns and leans with
// the swing.
#include "tools/LMT_HumanoidSwings.h"

#include "characters/body/QV_AnimSets.h"
#include "tools/LMT_HumanoidKeys.h"

using namespace HumanoidKeys;

namespace {

// The weapon arm and the torso of one key.
struct TArmPose {
    float Yaw, Drop, Elbow, Turn;   // degrees; Turn: the torso toward the left (+x)
    float Lean = 0;                 // the torso forward
    // The hand's turn: the grip holds the blade square to the forearm, and a negative turn lays it
    // out along the forearm's line, away from the body, as a cut is made.
    float Wrist = 0;
    float Tilt = 0;   // the blade's point turned down in the hand
};

// A key of a strike: the combat crouch, the off arm held low, the weapon arm and the torso as given.
std::vector<TSeqNodeKF> StrikeKey(const TArmPose& A) {
    return MakeKey({{ThighR, {-20, 0, 0}}, {ShinR, {40, 0, 0}}, {FootR, {-20, 0, 0}}},
                   {{UpperArmR, {0, A.Yaw, A.Drop}}, {ForearmR, {0, A.Elbow, 0}}, {HandR, {0, A.Wrist, A.Tilt}}, {UpperArmL, {0, 0, -70}},
                    {ForearmL, {0, -30, 0}}, {Abdomen, {A.Lean * 0.5f, A.Turn * 0.5f, 0}},
                    {Chest, {A.Lean * 0.5f, A.Turn * 0.5f, 0}}});
}

// The pose a strike starts from and recovers to: the ready stance's weapon arm. The elbow is bent
// enough that the sword's weight, swung out of this pose into the wind-up by a body standing at its
// race's balance (the animation pulling its parts only part of the way), does not stretch the arm.
constexpr TArmPose ReadyArm{60, 30, 62, 0};

TLsqSequence Strike(const std::vector<TLsqBone>& Skel, std::vector<float> Times, const std::vector<TArmPose>& Arms) {
    std::vector<std::vector<TSeqNodeKF>> Keys;
    for (const TArmPose& A : Arms) Keys.push_back(StrikeKey(A));
    return MakeSequence(Skel, 0, std::move(Times), std::move(Keys), std::vector<float>(Arms.size(), 0.0f));
}

// A swing of the weapon arm from yaw From (at drop Start) to yaw To (at drop End), the blade's
// point turned Tilt down in the hand. The physical arm, pulled by its springs and carrying the
// blade, trails its keys by about a sixth of the strike. It is on its way to the wind-up at the
// first key and holds it to 18 with the wrist already turned a third of the way out: a blade turned
// out only after 30 %, when the weapon's speed starts being tracked, moved backward while tracked
// and the blow came too slow; turned all the way, it points behind the shoulder at a third of the
// strike, where a fighter judging the swing's arc takes it for one already past its side. From 18
// to 24 the arm sinks by Dip where it stands, the elbow opening and the torso starting round, so
// that at a third of the strike the blade still winds up (a parry reads its motion then) and turns
// into the sweep only after. The sweep crosses the front between 24 and 42 with the arm straight,
// the torso turning 70 degrees into it and leaning: the turn carries the weapon shoulder forward,
// the reach the blade needs to meet a body 165 away, where a walk up to the attack range leaves
// it. Then the recovery at 60.
TLsqSequence Swing(const std::vector<TLsqBone>& Skel, float From, float To, float Start, float End, float Dip, float Tilt = 0) {
    const float Dir = To > From ? 1.0f : -1.0f;   // the way the torso turns
    auto At = [&](float F) { return From + (To - From) * F; };
    auto Drop = [&](float F) { return Start + (End - Start) * F; };
    constexpr float Lean = 20, Wrist = -90;
    const TArmPose WoundUp{At(0), Drop(0), 60, -30 * Dir, 0, -30, Tilt};
    return Strike(Skel, {8, 18, 24, 32, 42, 60},
                  {WoundUp,
                   WoundUp,
                   {At(0), Drop(0) + Dip, 20, -10 * Dir, Lean, Wrist, Tilt},
                   {At(0.6f), Drop(0.6f), 0, 30 * Dir, Lean, Wrist, Tilt},
                   {At(1), Drop(1), 0, 60 * Dir, Lean, Wrist, Tilt},
                   ReadyArm});
}

// A parry pose held still (two equal keys at 10 and 20, looping).
TLsqSequence Hold(const std::vector<TLsqBone>& Skel, const TArmPose& A) {
    TLsqSequence Q = Strike(Skel, {10, 20}, {A, A});
    Q.Flags = SQ_Loop;
    return Q;
}

}  // namespace

void AddSwingSequences(TLsqFile& File, TLsqSet& Default) {
    const std::vector<TLsqBone>& Skel = File.Skeleton;
    auto& Q = Default.Seq;
    // Right to left: from out on the right across the front to the left. Flat at the neck, falling
    // from above the head to the hip, rising from the thigh to the shoulder; the heights match what
    // a parry expects of each (its height table). The blade crosses the front at body height with
    // the body 130 to 165 from its target, where a walk up to its attack range leaves it: the flat
    // one at the top of the chest with its point turned down to it (40 degrees: at 30 the point,
    // all that reaches a body 165 away, passed over its shoulder at 155 high), the falling one at
    // the shoulder, the rising one at the waist.
    Q[5] = Swing(Skel, -10, 150, -11, -11, 8, 40);
    Q[6] = Swing(Skel, -10, 150, -37, 23, 10);
    Q[7] = Swing(Skel, -10, 150, 26, -38, 8);
    // Left to right, a backhand: flat, falling from high on the left, rising from low on the left.
    Q[8] = Swing(Skel, 150, -10, -5, -5, 8);
    Q[9] = Swing(Skel, 150, -10, -50, 45, 8);
    Q[10] = Swing(Skel, 150, -10, 45, -45, 8);
    // The thrust: drawn back to the hip, the lunge, full extension at 40, back to ready. From the
    // draw on the hand lays the blade out along the forearm, point first: held square to it, the
    // blade stood up across the lunge and passed 25 beside a body at the thrust's target.
    Q[SEQ_Thrust] = Strike(Skel, {8, 20, 30, 40, 60},
                           {ReadyArm, {20, 20, 100, -20, 0, -90}, {70, 10, 60, -5, 5, -90}, {90, 0, 0, 10, 15, -90}, ReadyArm});
    // The overhead strike: raised above the head, cocked, brought down past the middle.
    Q[12] = Strike(Skel, {8, 22, 30, 38, 48, 64},
                   {ReadyArm, {80, -70, 70, 0}, {85, -55, 60, 0, -5}, {90, -10, 20, 0, 10}, {90, 40, 10, 0, 20}, ReadyArm});
    // The guard: the weapon raised across the body.
    Default.Seq[SEQ_Guard] = Strike(Skel, {30, 60}, {{70, 0, 60, 5}, {70, 2, 60, 5}});
    Default.Seq[SEQ_Guard].Flags = SQ_Loop;
    // The parry poses: the weapon put across the strike each meets (high and low on the left, where
    // a right-to-left swing arrives, and on the right; above the head for the overhead).
    Q[20] = Hold(Skel, {120, -30, 60, 15});
    Q[21] = Hold(Skel, {30, -30, 70, -15});
    Q[22] = Hold(Skel, {80, -60, 80, 0});
    Q[23] = Hold(Skel, {120, 45, 30, 15});
    Q[24] = Hold(Skel, {20, 45, 30, -15});
}
