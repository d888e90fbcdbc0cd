// Animation sets: the one TMotileAnimSet2 every character shares, read from "humanoid.lsq" in the
// main resource package. The file holds a reference skeleton (the animated parts of a standard
// humanoid, with their physics) and named sequence sets; a set is a full table of sequences indexed
// by a fixed sequence number (idle 19, swings 5-12, parries 20-24 ...), and may name a master set
// from which it takes every sequence it does not define. A body binds one set's table and plays
// sequences of it by number (PlaySequence); the reference skeleton gives the body's parts their
// handles (AssignHandles), which fix each part's index into every key (ControllerID = handle - 1).
//
// The file ("lsq", little-endian): a run of chunks {u32 id, u32 size, payload}; unknown ids are
// skipped, trailing bytes shorter than a chunk header are ignored.
//   $3DAB        R (records per key), S (sequence numbers), T (sets), S headers {Name 16, SeqID,
//                Trigger}, then T sets {Name 16, NMaster 16, S entries}; an entry is a key count n
//                (n <= 0: not defined here, nothing follows) or n, Flags, n key times (ms), n root
//                positions (3 floats), n keys of R records {Rot x y z w, State}.
//   $3D000000    the reference skeleton: a node count and that many node chunks of the content
//                format (their physics chunks are read by the readers the body unit registers;
//                a node whose body chunk the reader refused refuses the file: a body bound to the
//                skeleton would take a part without physics).
// Every count is checked against the bytes its chunk holds before anything is allocated, a set's
// keys must hold a record for every reference part (R >= the skeleton's node count), and a chain of
// masters that returns to itself is broken where it closes (reported); a file that breaks the
// format is refused with its name and the place, and the set falls back to the one for a missing
// file: one empty header and a set "Default" with no sequence table, which plays nothing.
//
// Ownership: the set owns its reference nodes, headers, sets and every sequence a set defines;
// inherited sequences are borrowed from the master's table (shared, freed once with their owner).
// Threads: loaded on the main thread by the first body's set-up; read-only afterwards, read by the
// simulation thread without a lock. PlaySequence runs on the thread that steps the body.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"
#include "scene/nodes/LM_SceneNodes.h"

class TDataLibrary;

// -- The file ------------------------------------------------------------------------------------
inline constexpr const char* AnimSetEntryName = "humanoid.lsq";
inline constexpr uint32_t CID_AnimSequences = 0x3DAB;
inline constexpr uint32_t CID_AnimSkeleton = 0x3D000000;   // the content format's node chunk list
inline constexpr uint32_t LSQ_NameSize = 16;
inline constexpr uint32_t LSQ_HeaderSize = 24;             // Name, SeqID, Trigger
inline constexpr uint32_t LSQ_KeyRecordSize = 20;          // Rot, State
// Records per key a file may give: far more parts than any body has, and small enough that a
// key's size cannot overflow when a count is checked against the bytes of its chunk.
inline constexpr uint32_t LSQ_MaxPartsPerKey = 4096;

// -- Flags -----------------------------------------------------------------------------------------
enum : uint32_t {
    SQ_Loop = 0x1,                    // TMCSeqData.Flags: the sequence loops
    KF_Planted = 0x1,                 // TSeqNodeKF.State on a foot part: the foot is planted
    SS_Inherited = 0x1000,            // TMCSeqSet.Flags: inheritance done
    SS_Inheriting = 0x2000,           // TMCSeqSet.Flags: on the chain being resolved now
};

// -- Sequence numbers ----------------------------------------------------------------------------
enum : int32_t {
    SEQ_Walk = 0, SEQ_Run = 1, SEQ_Back = 2, SEQ_Stagger = 3, SEQ_Guard = 4,
    SEQ_FirstStrike = 5, SEQ_LastStrike = 12,   // swings R->L 5-7, L->R 8-10, thrust 11, overhead 12
    SEQ_Thrust = 11, SEQ_Kick = 13, SEQ_LieFaceDown = 14, SEQ_LieOnBack = 15,
    SEQ_FallForward = 16, SEQ_FallBackward = 17, SEQ_Idle = 19, SEQ_FirstParry = 20, SEQ_LastParry = 24,
    SEQ_GolemIdle = 25, SEQ_LongFall = 27, SEQ_FreeArms = 28, SEQ_LyingStart = 29, SEQ_SwitchHands = 31,
    SEQ_KneelStand = 32, SEQ_Cast = 33,
};

// ====================================================================================================
// Records
// ====================================================================================================
struct TSeqNodeKF {
    TA4f Rot{0, 0, 0, 1};             // rotation relative to the parent (x, y, z, w)
    uint32_t State = 0;               // KF_...
};

struct TMCSeqHdr {
    CStr Name{};
    uint32_t SeqID = 0;               // for the file's author; the body code uses the number
    uint32_t Trigger = 0;
};

// One sequence of one set.
struct TMCSeqData {
    int32_t nKF = 0;                  // keys; 0 = empty sequence
    uint32_t Flags = 0;               // SQ_...
    std::vector<float> KFT;           // key times in ms from the start, as stored
    std::vector<TA3f> KPos;           // root position of every key, in character space
    std::vector<std::vector<TSeqNodeKF>> KF;   // per key, one record per part by ControllerID
};
using PMCSeqData = TMCSeqData*;       // borrowed

struct TMCSeqSet {
    CStr Name{};
    CStr NMaster{};                   // the master's name; empty = none
    uint32_t Flags = 0;               // SS_...
    TMCSeqSet* PMaster = nullptr;     // borrowed; null when none or unknown
    // One entry per sequence number, none null once loaded (borrowed: from Own, the master's
    // table or EmptySeq). Empty for the fallback set: a body bound to it plays nothing.
    std::vector<PMCSeqData> Seq;
    // Per number, the sequence this set defines (null where the file leaves it undefined).
    std::vector<std::unique_ptr<TMCSeqData>> Own;
    // What a set without a master plays for a number it does not define (nKF 0).
    std::unique_ptr<TMCSeqData> EmptySeq;

    bool HasTable() const { return !Seq.empty(); }
    bool Defines(int32_t Number) const {
        return Number >= 0 && size_t(Number) < Own.size() && Own[size_t(Number)] != nullptr;
    }
    // The sequence of that number; null for a number outside the table (or no table).
    const TMCSeqData* Sequence(int32_t Number) const;
};
using PMCSeqSet = TMCSeqSet*;

// ====================================================================================================
// What the animation set needs of a body's parts (the body model implements it)
// ====================================================================================================
class TAnimBodyParts {
public:
    virtual ~TAnimBodyParts() = default;
    // The node's physics controller is a body part (TMotilePart).
    virtual bool IsBodyPart(const T3DNode& Node) const = 0;
    // Copies the reference part's links, balance points and ground anchors onto Node's part, as
    // stored (the part's initialisation sets them up).
    virtual void CopyRefPhysics(T3DNode& Node, const T3DNode& Ref) = 0;
    // Child's part takes the Scale of Parent's part.
    virtual void CopyScale(T3DNode& Child, const T3DNode& Parent) = 0;
    virtual void InitialiseConstraints(T3DNode& Node) = 0;
};

// ====================================================================================================
// TMotileAnimSet2
// ====================================================================================================
class TMotileAnimSet2 {
public:
    TMotileAnimSet2();                // the set for a missing file (SetFallback)
    TMotileAnimSet2(const TMotileAnimSet2&) = delete;
    TMotileAnimSet2& operator=(const TMotileAnimSet2&) = delete;
    ~TMotileAnimSet2();

    // -- Loading --
    // Reads a whole lsq file; FileName is named in messages. False when the file was refused
    // (reported as "Data error", naming the file, the chunk and the offset): the set is then the
    // fallback. Master chains that close on themselves are broken and reported, and load.
    bool Load(std::span<const uint8_t> Bytes, const std::string& FileName);
    // One empty header and a set "Default" with no master and no sequence table.
    void SetFallback();
    // The set of that name, ignoring case; null when none.
    const TMCSeqSet* FindSet(std::string_view Name) const;

    // -- Bodies --
    // Gives the nodes of a character (root Node) the reference handles and copies the reference
    // physics onto their parts. Without a skeleton the character's own parts are numbered in tree
    // order. False (reported, every handle cleared) when the body has more animated parts than the
    // set's keys hold records for.
    bool AssignHandles(T3DNode& Node, TAnimBodyParts& Body);
    // Copies the reference physics again onto a character whose nodes carry handles.
    void RebuilMotileConstraints(T3DNode& Node, TAnimBodyParts& Body);

    // -- Fields --
    int32_t RefNodes = 0;
    std::vector<P3DNode> RefNode;     // the skeleton in file order, the root first (borrowed)
    int32_t Sequences = 0;
    std::vector<TMCSeqHdr> SeqHdr;
    int32_t SeqSets = 0;
    std::vector<TMCSeqSet> SeqSet;
    int32_t PartsPerKey = 0;          // R: records in every key
    std::string Source;               // the file read last; named in messages

private:
    void Clear();
    void ReadChunks(class TLMCReader& R);
    void ReadSequences(class TLMCReader& R);
    void ReadSkeleton(class TLMCReader& R);
    void ResolveSeqSetMasters();
    void InheritSequences(TMCSeqSet& Set);
    void Match(T3DNode& Node, const T3DNode& Ref, TAnimBodyParts& Body);
    bool KeysHoldParts(int32_t Parts) const;

    std::vector<std::unique_ptr<T3DNode>> RefRoot;   // owns the skeleton's top-level trees
};

// Reads AnimSetEntryName from Package (the main resource package) into a new set; a missing
// package or entry gives the fallback set, a refused file the fallback set and its message.
std::unique_ptr<TMotileAnimSet2> LoadAnimSetFile(TDataLibrary* Package);

// Puts a reference node's children in order of increasing |x| of their local translation (for each
// place from the first, the remaining child of smallest |x|, the first found on ties, is swapped
// into it), then each child's children: mid-line children (spine, neck) come before lateral ones.
void SortRefChildren(T3DNode& Node);

// ====================================================================================================
// Playing sequences
// ====================================================================================================
// What a body keeps of the sequence it plays (fields of the body's root).
struct TAnimPlayState {
    const TMCSeqSet* SeqSet = nullptr;   // the bound set (borrowed from the animation set)
    int32_t CSeq = 0, ChangeSeq = 0, BlnSeq = -1;
    bool Looping = false;
    int32_t PoseBlendKey = 0;
    float AnimTime = 0, AnimProg = 0;
    bool Moving = false, LockMove = false, SmoothAnimTrans = false;
    bool Parrying = false;
    int32_t StopState = 0;
    uint32_t StopTime = 0;            // ms
    std::array<TA4f, 2> WepVel{};
    int32_t AnimDelay = 0;            // ms
};

// What PlaySequence asks of the body besides its fields.
class TAnimPlayBody {
public:
    virtual ~TAnimPlayBody() = default;
    virtual void StorePose4() = 0;                    // the current pose becomes the blend source
    virtual void StopParry() = 0;
    virtual void SetWeaponGrip(int32_t Grip) = 0;
    virtual void ClearHeldStrikes() = 0;              // held weapons' PCFlags lose bit $100
    virtual uint32_t Now() const = 0;                 // ms
};

// The weapon grip a sequence is played with: 2 for walking and idling, 3 for the thrust, 0 for
// lying, falling, freeing the arms and switching hands, 1 for every other.
int32_t WeaponGripFor(int32_t Seq);
// Starts sequence Seq of the bound set; true when it started. Nothing happens (false) when Seq is
// already playing and Force is false (the animation time runs on), and when the bound set has no
// table or no sequence Seq (a body on the fallback set keeps still).
bool PlaySequence(TAnimPlayState& State, TAnimPlayBody& Body, int32_t Seq, int32_t Delay, bool Force);
