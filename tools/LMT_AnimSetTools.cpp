/*
 * Builds, writes and prints .lsq animation files. WriteLsq turns a TLsqFile into a sequences chunk
 * and a skeleton chunk, SampleHumanoidSet fills such a file for a humanoid, and RunLsqPrint loads
 * a file and lists what it holds. Poses start as angles in degrees, become quaternions in MakeKey,
 * and are run through PoseFrames to find the root shift that stands each key on the ground.
 * Parents are part numbers counted from 1, with 0 for a root, and PoseFrames needs a parent to
 * come before its children. MakeAnimSetSeeds writes the sample and several small, odd files.
 */
#include "tools/LMT_AnimSetTools.h"
#include "tools/LMT_HumanoidKeys.h"
#include "tools/LMT_HumanoidSwings.h"
#include "tools/LMT_HumanoidActions.h"
#include "tools/LMT_HumanoidFalls.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <memory>
#include <numbers>
#include <sstream>

#include "characters/body/QV_HumanoidBody.h"
#include "characters/body/QV_MotileChunks.h"
#include "core/maths/LM_Matrices.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "tools/LMT_ToolSupport.h"

// ==================================================================================================
// The writer
// ==================================================================================================
namespace {

// The header count S rules the layout: each set writes exactly S entries, however many its Seq
// holds, so a reader can step through the sets without a count of their own.
void WriteSequences(TLMCExporter& W, const TLsqFile& F) {
    const size_t S = F.Headers.size();
    W.StartChunk(CID_AnimSequences);
    W.WriteDWord(F.PartsPerKey);
    W.WriteDWord(uint32_t(S));
    W.WriteDWord(uint32_t(F.Sets.size()));
    for (const TMCSeqHdr& H : F.Headers) {
        W.WriteCStr(H.Name);
        W.WriteDWord(H.SeqID);
        W.WriteDWord(H.Trigger);
    }
    for (const TLsqSet& Set : F.Sets) {
        W.WriteCStr(StrToCStr(Set.Name));
        W.WriteCStr(StrToCStr(Set.Master));
        for (size_t I = 0; I < S; ++I) {
            // An undefined sequence is one word and nothing more. A Seq shorter than the headers
            // is padded with 0; a negative UndefinedCount keeps its bits, so -3 goes out as
            // 0xFFFFFFFD.
            if (I >= Set.Seq.size() || !Set.Seq[I].Defined()) {
                W.WriteDWord(uint32_t(I < Set.Seq.size() ? Set.Seq[I].UndefinedCount : 0));
                continue;
            }
            const TLsqSequence& Q = Set.Seq[I];
            // This is the only length written. Times and KPos follow without one, so both must
            // have one entry per key, and each key must have PartsPerKey parts, or everything
            // after them is read out of step.
            W.WriteDWord(uint32_t(Q.Keys.size()));
            W.WriteDWord(Q.Flags);
            for (float T : Q.Times) W.WriteFloat(T);
            for (const TA3f& P : Q.KPos)
                for (float V : P) W.WriteFloat(V);
            for (const std::vector<TSeqNodeKF>& Key : Q.Keys)
                for (const TSeqNodeKF& K : Key) {
                    for (float V : K.Rot) W.WriteFloat(V);
                    W.WriteDWord(K.State);
                }
        }
    }
    W.EndChunk();
}

// Works in two passes: all nodes are made first, so that the second pass can hand the exporter a
// pointer to any parent. Nodes owns them until both chunks' contents are written.
void WriteSkeleton(TLMCExporter& W, const TLsqFile& F) {
    std::vector<std::unique_ptr<T3DNode>> Nodes;
    for (size_t J = 0; J < F.Skeleton.size(); ++J) {
        const TLsqBone& B = F.Skeleton[J];
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr(B.Name);
        N->LclMat = IdentityMat4x3;
        N->LclMat[3] = B.Offset;
        // The nodes are never linked into a tree here, so the world matrix is just the local one
        // and does not include the parents' offsets.
        N->WrlMat = N->LclMat;
        for (int K = 0; K < 3; ++K) {
            // The box becomes a half size and a centre: the pelvis, -14 to 8 in y, gives 11 and
            // -3.
            N->CBExt[K] = (B.BoxMax[K] - B.BoxMin[K]) / 2;
            N->LCnt[K] = (B.BoxMax[K] + B.BoxMin[K]) / 2;
        }
        // The radius is half the box's diagonal, measured from its centre, so it reaches every
        // corner.
        N->RExt = LengthVec3(N->CBExt);
        // Handles count from 1 like the parent numbers, so a bone's Parent is its parent's handle.
        N->ObjHandle = int32_t(J + 1);
        Nodes.push_back(std::move(N));
    }
    W.StartChunk(CID_AnimSkeleton);
    W.WriteDWord(uint32_t(Nodes.size()));
    for (size_t J = 0; J < Nodes.size(); ++J) {
        const int32_t P = F.Skeleton[J].Parent;
        TExportNode E;
        E.node = Nodes[J].get();
        // A parent of 0, or one outside the skeleton, is written as no parent instead of reading
        // past Nodes.
        E.prnt = P > 0 && size_t(P) <= Nodes.size() ? Nodes[size_t(P - 1)].get() : nullptr;
        W.StartChunk(CID_PlainNode);
        W.Write3DNode(E);
        // The extra chunks go inside the node's own chunk, after its data; J is the bone's index
        // from 0, not its handle.
        if (F.BoneChunks) F.BoneChunks(W, J);
        W.EndChunk();
    }
    W.EndChunk();
}

}  // namespace

// The skeleton may stand before or after the sequences, and an empty one writes no chunk at all.
std::vector<uint8_t> WriteLsq(const TLsqFile& File) {
    TLMCExporter W;
    if (File.SkeletonFirst && !File.Skeleton.empty()) WriteSkeleton(W, File);
    WriteSequences(W, File);
    if (!File.SkeletonFirst && !File.Skeleton.empty()) WriteSkeleton(W, File);
    // The two pointers are a range, so the bytes are copied into the result before the exporter
    // goes out of scope.
    return {W.Memory(), W.Memory() + W.Size()};
}

// Turns one key into world matrices in a single pass, so each parent must stand earlier in the
// list than its children. Offsets must be at least as long as Parents. Without rotations, a root
// at height 10 with a KPos of 1 in y puts a child offset by -5 in x at (-5, 11, 0).
std::vector<TA4x3f> PoseFrames(const std::vector<int32_t>& Parents, const std::vector<TA3f>& Offsets,
                               const std::vector<TSeqNodeKF>& Key, const TA3f& KPos) {
    std::vector<TA4x3f> World(Parents.size(), IdentityMat4x3);
    for (size_t J = 0; J < Parents.size(); ++J) {
        TA4x3f Local = IdentityMat4x3;
        TA3x3f R;
        // A key with fewer parts than the skeleton leaves the rest unrotated.
        QuatToMat3x3(R, J < Key.size() ? Key[J].Rot : TA4f{0, 0, 0, 1});
        for (int K = 0; K < 3; ++K) Local[size_t(K)] = R[size_t(K)];
        Local[3] = Offsets[J];
        if (Parents[J] <= 0) {
            // Only roots take the key's shift; the children get it through their parent's matrix,
            // and adding it there too would count it twice.
            AddVec3(Local[3], KPos);
            World[J] = Local;
        } else {
            MulMat4x3(World[J], Local, World[size_t(Parents[J] - 1)]);
        }
    }
    return World;
}

// ==================================================================================================
// The sample humanoid
// ==================================================================================================
namespace {

TLsqBone Bone(const char* Name, int32_t Parent, TA3f Offset, TA3f Min, TA3f Max) {
    return {Name, Parent, Offset, Min, Max};
}
// x -> -x, leaving a zero a plain zero (a -0 would print as one).
float Flip(float X) { return X == 0 ? 0 : -X; }
TLsqBone Mirror(const TLsqBone& B, const char* Name, int32_t Parent) {
    // Negating x swaps the ends of the box, so the new minimum comes from the old maximum: the
    // right shoulder's -17 to 5 becomes -5 to 17. Without the swap the minimum would exceed the
    // maximum.
    return {Name, Parent, {Flip(B.Offset[0]), B.Offset[1], B.Offset[2]}, {Flip(B.BoxMax[0]), B.BoxMin[1], B.BoxMin[2]},
            {Flip(B.BoxMin[0]), B.BoxMax[1], B.BoxMax[2]}};
}

}  // namespace

namespace HumanoidKeys {

// The part constants are indexes from 0, hence the + 1 in each parent. Offsets are measured from
// the parent's joint. A right part has to be filled in before the Mirror call that reads it.
std::vector<TLsqBone> HumanoidSkeleton() {
    std::vector<TLsqBone> S(HumanoidNodes);
    S[Pelvis] = Bone("pelvis", 0, {0, 96, 0}, {-20, -14, -11}, {20, 8, 11});
    S[ThighR] = Bone("thigh_r", Pelvis + 1, {-8, -8, 0}, {-7.5f, -47.5f, -7.5f}, {7.5f, 7.5f, 7.5f});
    S[ShinR] = Bone("shin_r", ThighR + 1, {0, -40, 0}, {-5.5f, -45.5f, -5.5f}, {5.5f, 5.5f, 5.5f});
    // With straight legs the ankle is at 96 - 8 - 40 - 40 = 8, and the foot's box reaches 8 below
    // it, so the sole is exactly at y 0. A change to one leg length has to be made up elsewhere to
    // keep this.
    S[FootR] = Bone("foot_r", ShinR + 1, {0, -40, 0}, {-4.5f, -8, -6}, {4.5f, 2, 20});
    S[ThighL] = Mirror(S[ThighR], "thigh_l", Pelvis + 1);
    S[ShinL] = Mirror(S[ShinR], "shin_l", ThighL + 1);
    S[FootL] = Mirror(S[FootR], "foot_l", ShinL + 1);
    S[Abdomen] = Bone("abdomen", Pelvis + 1, {0, 9, 0}, {-12, 0, -9}, {12, 11, 9});
    S[Chest] = Bone("chest", Abdomen + 1, {0, 11, 0}, {-16, 0, -10}, {16, 35, 10});
    S[Head] = Bone("head", Chest + 1, {0, 35, 5}, {-8.5f, -1, -8}, {8.5f, 23, 12});
    S[ShoulderR] = Bone("shoulder_r", Chest + 1, {-4, 24, 0}, {-17, -5, -5}, {5, 5, 5});
    S[UpperArmR] = Bone("upperarm_r", ShoulderR + 1, {-12, 0, 0}, {-35, -5, -5}, {5, 5, 5});
    S[ForearmR] = Bone("forearm_r", UpperArmR + 1, {-30, 0, 0}, {-29, -4, -4}, {4, 5, 6});
    S[ShoulderL] = Mirror(S[ShoulderR], "shoulder_l", Chest + 1);
    S[UpperArmL] = Mirror(S[UpperArmR], "upperarm_l", ShoulderL + 1);
    S[ForearmL] = Mirror(S[ForearmR], "forearm_l", UpperArmL + 1);
    S[HandR] = Bone("hand_r", ForearmR + 1, {-25, 1, 2}, {-18, -2, -4}, {-1, 2, 7});
    S[HandL] = Mirror(S[HandR], "hand_l", ForearmL + 1);
    return S;
}

// Takes degrees and goes through a matrix, so the order of the three turns is the one
// EulerToMat3x3 uses.
TA4f EulerQuat(const TA3f& Deg) {
    const float R = std::numbers::pi_v<float> / 180;
    TA3x3f M;
    EulerToMat3x3(M, Deg[0] * R, Deg[1] * R, Deg[2] * R);
    TA4f Q;
    Mat3x3ToQuat(Q, M);
    return Q;
}

// The mirror of a rotation across the x = 0 plane.
TA4f MirrorQuat(const TA4f& Q) { return {Q[0], -Q[1], -Q[2], Q[3]}; }

// Maps right to left only. Left parts and those on the middle line give -1, so MakeKey poses them
// without touching another part.
int32_t MirrorPart(int32_t Part) {
    switch (Part) {
        case ThighR: return ThighL;
        case ShinR: return ShinL;
        case FootR: return FootL;
        case ShoulderR: return ShoulderL;
        case UpperArmR: return UpperArmL;
        case ForearmR: return ForearmL;
        case HandR: return HandL;
        default: return -1;
    }
}

// Both shins (the physics feet) carry the planted bit: every key of these sequences stands.
std::vector<TSeqNodeKF> MakeKey(std::initializer_list<TPoseAngle> Angles, std::initializer_list<TPoseAngle> Own) {
    // Angles are copied to the other side, Own are not. Parts named in neither list keep the
    // rotation a new TSeqNodeKF starts with.
    std::vector<TSeqNodeKF> Key(HumanoidNodes);
    for (const TPoseAngle& A : Angles) {
        Key[size_t(A.Part)].Rot = EulerQuat(A.Deg);
        // The mirrored quaternion keeps its x part and negates y and z, so both knees bend the
        // same way while the arms swing out to opposite sides.
        if (const int32_t M = MirrorPart(A.Part); M >= 0) Key[size_t(M)].Rot = MirrorQuat(Key[size_t(A.Part)].Rot);
    }
    // Runs after the mirrored angles, so an entry here replaces a mirrored one for the same part.
    for (const TPoseAngle& A : Own) Key[size_t(A.Part)].Rot = EulerQuat(A.Deg);   // one side only
    Key[ShinR].State |= KF_Planted;
    Key[ShinL].State |= KF_Planted;
    return Key;
}

std::vector<TSeqNodeKF> IdleKey() {
    // The leg's angles add up to -4 + 10 - 6 = 0, which keeps the sole level. Change one and
    // another has to make up for it, or the foot tips onto an edge.
    return MakeKey({{ThighR, {-4, 0, 0}}, {ShinR, {10, 0, 0}}, {FootR, {-6, 0, 0}}, {UpperArmR, {0, 0, 80}}, {ForearmR, {0, 10, 0}}});
}

// The root shift that puts the lower sole of the key on the ground (y 0), plus Lift.
TA3f StandingKPos(const std::vector<TLsqBone>& Skel, const std::vector<TSeqNodeKF>& Key, float Lift) {
    std::vector<int32_t> Parents;
    std::vector<TA3f> Offsets;
    for (const TLsqBone& B : Skel) {
        Parents.push_back(B.Parent);
        Offsets.push_back(B.Offset);
    }
    // The key is posed with no shift first, so the heights measured below are those the shift has
    // to correct.
    const std::vector<TA4x3f> W = PoseFrames(Parents, Offsets, Key, {0, 0, 0});
    float Low = 1e9f;
    for (int32_t Foot : {FootR, FootL}) {
        const TLsqBone& B = Skel[size_t(Foot)];
        // Tests the four bottom corners of each foot, since a tilted foot touches the ground with
        // a corner and not with its middle.
        for (float X : {B.BoxMin[0], B.BoxMax[0]})
            for (float Z : {B.BoxMin[2], B.BoxMax[2]}) {
                TA3f P;
                TransformVec3(P, {X, B.BoxMin[1], Z}, W[size_t(Foot)]);
                Low = std::min(Low, P[1]);
            }
    }
    // If the lowest corner is at 3 and Lift is 0.5, the shift is -2.5, which brings that corner to
    // 0.5. The higher foot stays above the ground by the difference between the two.
    return {0, Lift - Low, 0};
}

// Needs a lift for each key, as Lifts is indexed without a check, and a time for each key, as the
// writer stores a single count for both.
TLsqSequence MakeSequence(const std::vector<TLsqBone>& Skel, uint32_t Flags, std::vector<float> Times,
                          std::vector<std::vector<TSeqNodeKF>> Keys, std::vector<float> Lifts) {
    TLsqSequence Q;
    Q.Flags = Flags;
    Q.Times = std::move(Times);
    // The shifts are worked out while Keys is still whole; the move below empties it.
    for (size_t K = 0; K < Keys.size(); ++K) Q.KPos.push_back(StandingKPos(Skel, Keys[K], Lifts[K]));
    Q.Keys = std::move(Keys);
    return Q;
}

}  // namespace HumanoidKeys

namespace {

using namespace HumanoidKeys;

// The position in this table is the sequence's ID, so moving a name renumbers it. If
// HumanoidSequences grew without new names, the last entries would be null pointers.
const char* const SequenceNames[HumanoidSequences] = {
    "Walk", "Run", "Back", "Ready", "Guard", "Swing RL high", "Swing RL fall", "Swing RL rise",
    "Swing LR high", "Swing LR fall", "Swing LR rise", "Thrust", "Overhead", "Kick", "Lie face down",
    "Lie on back", "Fall forward", "Fall backward", "", "Idle", "Parry high L", "Parry high R",
    "Parry overhead", "Parry low L", "Parry low R", "Golem idle", "", "Long fall", "Free arms",
    "Lying start", "", "Switch hands", "Kneel stand", "Cast",
};

}  // namespace

TLsqFile SampleHumanoidSet() {
    TLsqFile F;
    F.PartsPerKey = HumanoidNodes;
    F.Skeleton = HumanoidSkeleton();
    // Every node carries the body chunk of its part of the sample body (same rows, same order):
    // the links, balance points and ground anchors AssignHandles copies onto a body's parts.
    std::shared_ptr<T3DNode> Body = MakeHumanoidBody();
    std::vector<P3DNode> ByRow(HumanoidNodes, nullptr);
    std::vector<P3DNode> Stack{Body.get()};
    // Walks the whole body tree and files each node under the row whose name it bears. A row that
    // finds no node stays null, and its bone then gets no body chunk.
    while (!Stack.empty()) {
        P3DNode N = Stack.back();
        Stack.pop_back();
        for (int32_t J = 0; J < HumanoidNodes; ++J)
            if (CStrToPChar(N->Name) == HumanoidParts[size_t(J)].Name) ByRow[size_t(J)] = N;
        for (const auto& C : N->ChildList()) Stack.push_back(C.get());
    }
    // ByRow holds plain pointers into the body, so the function also keeps a share of Body; the
    // nodes live as long as the file or a copy of it does.
    F.BoneChunks = [Body, ByRow](TLMCExporter& W, size_t J) {
        if (J < ByRow.size() && ByRow[J]) WriteBodyChunk(W, *ByRow[J]);
    };
    for (int32_t I = 0; I < HumanoidSequences; ++I) {
        TMCSeqHdr H;
        H.Name = StrToCStr(SequenceNames[I]);
        H.SeqID = uint32_t(I);
        F.Headers.push_back(H);
    }
    TLsqSet Default;
    Default.Name = "Default";
    // Gives every sequence an undefined slot first, so that the assignments by number below have
    // somewhere to go.
    Default.Seq.resize(HumanoidSequences);
    // Idle: the relaxed stance; it breathes by half a unit up and down.
    const std::vector<TSeqNodeKF> Idle = IdleKey();
    // Both keys hold the same pose and differ only in the root shift, so the soles go from 0.5
    // above the ground to 0.5 below it.
    Default.Seq[SEQ_Idle] = MakeSequence(F.Skeleton, SQ_Loop, {60, 120}, {Idle, Idle}, {0.5f, -0.5f});
    // Ready: a combat crouch, the weapon (right) hand forward at chest height, the off arm low,
    // and a slight sway of the spine between the two keys.
    auto Ready = [](float Sway) {
        // The first list is mirrored, so both legs crouch alike, and -20 + 40 - 20 = 0 keeps the
        // soles level. The second list is taken as it stands, which lets the two arms differ.
        return MakeKey({{ThighR, {-20, 0, 0}}, {ShinR, {40, 0, 0}}, {FootR, {-20, 0, 0}}},
                       {{UpperArmR, {0, 60, 30}}, {ForearmR, {0, 50, 0}}, {UpperArmL, {0, 0, -70}},
                        {ForearmL, {0, -30, 0}}, {Abdomen, {0, Sway, 0}}});
    };
    Default.Seq[SEQ_Stagger] = MakeSequence(F.Skeleton, SQ_Loop, {40, 80}, {Ready(-3), Ready(3)}, {0, 0});
    AddGaitSequences(F, Default);
    AddSwingSequences(F, Default);
    AddFallSequences(F, Default);
    AddActionSequences(F, Default);
    // Default is moved away here, so anything added to it has to come before this line.
    F.Sets.push_back(std::move(Default));
    // The weapon sets take everything from "Default" until they have swings of their own.
    for (const char* Name : {"1H Light", "1H Shield", "1H & Torch", "Torch"}) {
        // Seq stays empty, and the writer then puts out a count of 0 for each of the sequences.
        TLsqSet S;
        S.Name = Name;
        S.Master = "Default";
        F.Sets.push_back(std::move(S));
    }
    // The two-handed sets walk with the weapon on the shoulder, where the walking grip holds it.
    for (const char* Name : {"2H Heavy", "2H Light"}) {
        TLsqSet S;
        S.Name = Name;
        S.Master = "Default";
        // Needed before the walk can be stored by its number; the other slots stay undefined.
        S.Seq.resize(HumanoidSequences);
        S.Seq[SEQ_Walk] = CarryingWalk(F);
        F.Sets.push_back(std::move(S));
    }
    return F;
}

// ==================================================================================================
// lsqprint
// ==================================================================================================
namespace {

std::string Quoted(const CStr& Name) { return "\"" + CStrToPChar(Name) + "\""; }

// A stream of its own gives the default format, up to six significant digits without trailing
// zeros, whatever settings Out has.
std::string Num(float V) {
    std::ostringstream S;
    S << V;
    return S.str();
}

void PrintSet(const TMotileAnimSet2& A, const TMCSeqSet& Set, std::ostream& Out) {
    Out << "set " << Quoted(Set.Name);
    if (Set.NMaster[0] == 0) Out << ", no master";
    else Out << ", master " << Quoted(Set.NMaster) << (Set.PMaster ? "" : " (not found)");
    int32_t Defined = 0;
    for (int32_t I = 0; I < int32_t(Set.Seq.size()); ++I) Defined += Set.Defines(I);
    Out << ", defines " << Defined << " of " << Set.Seq.size() << '\n';
    for (int32_t I = 0; I < int32_t(Set.Seq.size()); ++I) {
        if (!Set.Defines(I)) continue;
        const TMCSeqData& Q = *Set.Seq[size_t(I)];
        // A set may hold more sequences than there are headers; those print an empty name.
        Out << "  " << I << ' ' << (size_t(I) < A.SeqHdr.size() ? Quoted(A.SeqHdr[size_t(I)].Name) : "\"\"") << ": "
            << Q.nKF << (Q.nKF == 1 ? " key" : " keys") << ((Q.Flags & SQ_Loop) ? ", loops" : "") << ", times";
        for (float T : Q.KFT) Out << ' ' << Num(T);
        Out << '\n';
    }
    if (Set.PMaster) {
        // A sequence counts as taken when this set does not define it, its entry is the very one
        // the master holds, and that has keys. So what the master itself got from its own master
        // counts too.
        int32_t Taken = 0;
        for (size_t I = 0; I < Set.Seq.size(); ++I)
            Taken += !Set.Defines(int32_t(I)) && I < Set.PMaster->Seq.size() && Set.Seq[I] == Set.PMaster->Seq[I] &&
                     Set.Seq[I]->nKF > 0;
        Out << "  takes " << Taken << " from " << Quoted(Set.PMaster->Name) << '\n';
    }
}

}  // namespace

// Returns 2 for wrong arguments, 1 if the file can't be read or loaded, and 0 when it was printed.
int RunLsqPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1) {
        Err << "usage: lsqprint file.lsq\n";
        return 2;
    }
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Args[0], Bytes)) {
        Err << "lsqprint: cannot read " << Args[0] << '\n';
        return 1;
    }
    // The node tables are shared by the whole process. They are set up here only if nobody has
    // done so, and the flag makes sure that only tables set up here are taken down again.
    const bool OwnNodeTables = !WorldSector;
    if (OwnNodeTables) InitialiseSceneNodes();
    // The skeleton's nodes carry body chunks: read with the body readers, as the game reads them.
    const bool OwnBodyReaders = FindExtNodeChunk(CID_CharBodyPart) == nullptr;
    if (OwnBodyReaders) InitialiseMotileBodies();
    int Code = 0;
    {
        // The inner block ends the life of the set and its nodes before the tables they were made
        // with are finalised.
        TSinkToStream Sink(Err);
        TMotileAnimSet2 A;
        if (!A.Load(Bytes, Args[0])) {
            // No early return here: the clean-up after the block has to run after a failed load as
            // well.
            Code = 1;
        } else {
            Out << Args[0] << ": " << A.PartsPerKey << " parts per key, " << A.Sequences << " sequence numbers, "
                << A.SeqSets << " sets, " << A.RefNodes << " skeleton nodes\n";
            for (int32_t I = 0; I < int32_t(A.SeqHdr.size()); ++I) {
                const TMCSeqHdr& H = A.SeqHdr[size_t(I)];
                Out << "sequence " << I << ' ' << Quoted(H.Name) << " id " << H.SeqID << " trigger " << H.Trigger << '\n';
            }
            for (const TMCSeqSet& S : A.SeqSet) PrintSet(A, S, Out);
            for (P3DNode N : A.RefNode) {
                // A parent counts only if it is a skeleton node itself; otherwise the line shows
                // parent 0, as for a root.
                const bool HasRefParent =
                    std::find(A.RefNode.begin(), A.RefNode.end(), N->Parent) != A.RefNode.end();
                const TA3f& T = N->LclMat[3];
                Out << "node " << N->ObjHandle << ' ' << Quoted(N->Name) << " parent "
                    << (HasRefParent ? N->Parent->ObjHandle : 0) << " at (" << Num(T[0]) << ", " << Num(T[1]) << ", "
                    << Num(T[2]) << ")";
                // Nodes without a body part print only their place. The part stores the inverse of
                // its mass, so 0.25 prints as 4, and 0 prints as 0 instead of being divided by.
                if (const auto* P = dynamic_cast<const TMotilePart*>(N->PhysObj.get()))
                    Out << (dynamic_cast<const TMotileDynamics*>(P) ? ", body root" : ", body part") << " mass "
                        << Num(P->IMass > 0 ? 1 / P->IMass : 0) << ", " << (P->ColSp ? P->ColSp->size() : 0)
                        << " spheres, " << P->Link.size() << " links, " << P->BlncPt.size() << " balance points, "
                        << P->BlncAn.size() << " ground anchors";
                Out << '\n';
            }
        }
    }
    // Taken down in the reverse order of setting up.
    if (OwnBodyReaders) FinaliseMotileBodies();
    if (OwnNodeTables) FinaliseSceneNodes();
    return Code;
}

std::vector<std::vector<uint8_t>> MakeAnimSetSeeds() {
    std::vector<std::vector<uint8_t>> Seeds;
    const TLsqFile Sample = SampleHumanoidSet();
    Seeds.push_back(WriteLsq(Sample));
    // A small file: two parts, master defined after the set that names it, one negative count.
    TLsqFile Small;
    Small.PartsPerKey = 2;
    // Three headers mean three entries per set: "Child" has one sequence, so the writer pads it
    // with two zero counts.
    Small.Headers.resize(3);
    Small.Skeleton = {{"root", 0, {0, 10, 0}, {-1, -1, -1}, {1, 1, 1}}, {"arm", 1, {-5, 0, 0}, {-1, -1, -1}, {1, 1, 1}}};
    TLsqSequence Two;
    Two.Flags = SQ_Loop;
    Two.Times = {10, 20};
    Two.KPos = {{0, 0, 0}, {0, 1, 0}};
    Two.Keys = {{{}, {}}, {{}, {{0, 0, 0.5f, 0.866f}, KF_Planted}}};
    TLsqSequence Negative;
    // Goes into the file as a count with the top bit set, which a reader must not take for a
    // number of keys.
    Negative.UndefinedCount = -3;
    // "Child" spells its master "base" while the set is called "Base", so finding it depends on
    // how names are compared.
    Small.Sets = {{"Child", "base", {Negative}}, {"Base", "", {Two, {}, Two}}};
    Seeds.push_back(WriteLsq(Small));
    // The same content with the skeleton chunk in front; the files copied from Small below keep
    // this order.
    Small.SkeletonFirst = true;
    Seeds.push_back(WriteLsq(Small));
    // Two sets naming each other, and a set naming itself.
    TLsqFile Cycle = Small;
    // Following masters from one set to the next would never end here, so a reader needs a way to
    // stop.
    Cycle.Sets = {{"A", "B", {Two}}, {"B", "A", {}}, {"C", "c", {}}};
    Seeds.push_back(WriteLsq(Cycle));
    // The sequences chunk alone.
    TLsqFile Bare = Small;
    // With no bones WriteLsq leaves the skeleton out, whatever SkeletonFirst says.
    Bare.Skeleton.clear();
    Seeds.push_back(WriteLsq(Bare));
    return Seeds;
}
