// Animation-set files (.lsq, the layout is in characters/body/QV_AnimSets.h): the writer, the sample
// humanoid set mkdata stores as "humanoid.lsq", a forward-kinematics pose of a set's key for the
// generator's checks, and the inspection tool
//   lsqprint file.lsq     header, sets and their masters, sequences with key counts and times,
//                         the skeleton's nodes; as the engine's reader reads it
// Run functions take the arguments after the program name and return the exit code: 0 done,
// 1 a file refused or unreadable, 2 a usage error.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "characters/body/QV_AnimSets.h"
#include "core/maths/LM_Vectors.h"

class TLMCExporter;

// -- The writer ----------------------------------------------------------------------------------
struct TLsqSequence {
    // Written as the key count when Keys is empty: 0 or below leaves the number undefined.
    int32_t UndefinedCount = 0;
    uint32_t Flags = 0;               // SQ_...
    std::vector<float> Times;         // one per key
    std::vector<TA3f> KPos;           // one per key
    std::vector<std::vector<TSeqNodeKF>> Keys;   // one record per part in each

    bool Defined() const { return !Keys.empty(); }
};

struct TLsqSet {
    std::string Name, Master;         // at most 16 bytes each; Master empty = none
    std::vector<TLsqSequence> Seq;    // numbers past its end are written undefined
};

// A node of the reference skeleton: a plain node with the identity rotation.
struct TLsqBone {
    std::string Name;
    int32_t Parent = 0;               // 1-based index of an earlier bone; 0 = the root
    TA3f Offset{};                    // joint offset in the parent (the root's: in character space)
    TA3f BoxMin{}, BoxMax{};          // the part's shape bounds in its own frame
};

struct TLsqFile {
    uint32_t PartsPerKey = 0;
    std::vector<TMCSeqHdr> Headers;   // their count is S
    std::vector<TLsqSet> Sets;
    std::vector<TLsqBone> Skeleton;   // none: no skeleton chunk
    bool SkeletonFirst = false;       // the skeleton chunk before the sequences chunk
    // Sub-chunks written into bone J's node chunk (the body's physics chunks); unset: none.
    std::function<void(TLMCExporter& Writer, size_t J)> BoneChunks;
};

std::vector<uint8_t> WriteLsq(const TLsqFile& File);

// -- The sample humanoid -------------------------------------------------------------------------
// The 18-part reference skeleton (pelvis at y 96, soles at 0, T-pose, handles in table order) and
// the sequences of the first stage: 3 (ready) and 19 (idle) in "Default"; the weapon sets name
// "Default" as their master and define nothing.
TLsqFile SampleHumanoidSet();
inline constexpr int32_t HumanoidNodes = 18;
inline constexpr int32_t HumanoidSequences = 34;

// World frames of every part for one key: Parents[j] is part j's parent index + 1 (0 = root),
// Offsets[j] its joint offset, Key the rotations by part index, KPos the root's shift.
std::vector<TA4x3f> PoseFrames(const std::vector<int32_t>& Parents, const std::vector<TA3f>& Offsets,
                               const std::vector<TSeqNodeKF>& Key, const TA3f& KPos);

// -- Tools ---------------------------------------------------------------------------------------
int RunLsqPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
// Small files from the writer for the fuzz harness: the sample set, masters out of order, a master
// cycle, undefined and negative counts, a skeleton first, and the bare sequences chunk.
std::vector<std::vector<uint8_t>> MakeAnimSetSeeds();
