/*
 * Turns the bytes of an animation file into sequence tables and a reference skeleton, then uses
 * them to number a character's nodes and start its sequences. Load resets the set and lets
 * ReadChunks pass each known chunk to its reader; a sequences chunk is followed at once by the
 * filling of the tables through the masters. AssignHandles relies on the handles given in
 * ReadSkeleton and on the child order left by SortRefChildren, and RebuilMotileConstraints must
 * come after it because it pairs nodes by those handles. PMaster points at elements of SeqSet, so
 * that vector must not grow or be reordered once masters are resolved. PlaySequence only reads the
 * set and changes the body's play state.
 */
#include "characters/body/QV_AnimSets.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/data/LM_DataManager.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

bool IsRigidBody(const T3DNode& Node) { return Node.PhysObj && (Node.PhysObj->PCFlags & PC_RigidBody) != 0; }

// Visits Node and its subtree depth-first, children in order, without recursion: a skeleton read
// from a file may be a chain as long as the file allows.
template <typename F>
void ForEachNode(T3DNode& Node, F&& Visit) {
    std::vector<P3DNode> Stack{&Node};
    while (!Stack.empty()) {
        P3DNode N = Stack.back();
        Stack.pop_back();
        Visit(*N);
        // The children are fetched after Visit, so a visitor that reorders them, as
        // SortRefChildren does, has its new order followed. They are pushed last to first because
        // the stack pops the newest entry.
        const auto Children = N->ChildList();
        for (auto It = Children.rbegin(); It != Children.rend(); ++It) Stack.push_back(It->get());
    }
}

std::string SetName(const TMCSeqSet& Set) { return QuotedText(CStrToPChar(Set.Name)); }

}  // namespace

const TMCSeqData* TMCSeqSet::Sequence(int32_t Number) const {
    if (Number < 0 || size_t(Number) >= Seq.size()) return nullptr;
    return Seq[size_t(Number)];
}

// ==================================================================================================
// Loading
// ==================================================================================================
TMotileAnimSet2::TMotileAnimSet2() { SetFallback(); }

// Every sequence belongs to exactly one set's Own (or EmptySeq); the tables only borrow, so a
// sequence a chain of masters shares is freed once, with the set that defines it.
TMotileAnimSet2::~TMotileAnimSet2() = default;

// RefNode's borrowed pointers go before RefRoot frees the nodes. Source is kept, so later messages
// can still name the file.
void TMotileAnimSet2::Clear() {
    RefNodes = 0;
    RefNode.clear();
    RefRoot.clear();
    Sequences = 0;
    SeqHdr.clear();
    SeqSets = 0;
    SeqSet.clear();
    PartsPerKey = 0;
}

void TMotileAnimSet2::SetFallback() {
    Clear();
    Sequences = 1;
    SeqHdr.resize(1);
    SeqSets = 1;
    SeqSet.resize(1);
    SeqSet[0].Name = StrToCStr("Default");
    // Marked as done although its table is empty; HasTable stays false, and Sequence then returns
    // null for every number.
    SeqSet[0].Flags = SS_Inherited;
}

const TMCSeqSet* TMotileAnimSet2::FindSet(std::string_view Name) const {
    const CStr Key = StrToCStr(Name);
    for (const TMCSeqSet& S : SeqSet)
        if (CompareCStrNoCase(S.Name, Key) == 0) return &S;
    return nullptr;
}

bool TMotileAnimSet2::Load(std::span<const uint8_t> Bytes, const std::string& FileName) {
    SetFallback();
    Source = FileName;
    TLMCReader R;
    R.FileName = FileName;
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    try {
        // The size was already narrowed to 32 bits for the view above, so this has to refuse
        // before the first chunk is read. It stands inside the try so that it is reported like any
        // other bad file.
        if (Bytes.size() > UINT32_MAX) R.Refuse("the file is larger than 4 GB");
        ReadChunks(R);
    } catch (const std::exception& E) {
        std::string Where;
        if (const auto* C = dynamic_cast<const TContentError*>(&E))
            Where = "chunk " + ChunkIdText(C->ChunkId) + " at offset " + std::to_string(C->Offset) + ": ";
        ReportMessage(MK_Error, "Data error", "Invalid animation set " + FileName + ": " + Where + E.what() + ".");
        // Chunks read before the failure may already have filled the members; this drops them, so
        // a refused file leaves nothing half loaded.
        SetFallback();
        return false;
    }
    return true;
}

void TMotileAnimSet2::ReadChunks(TLMCReader& R) {
    // Tells a file without sequences from one whose keys are too short. With a skeleton of 20
    // nodes and no sequences chunk PartsPerKey is 0, and the test after the loop would refuse the
    // file without this flag. That test waits for the end because the two chunks may come in
    // either order.
    bool HaveSequences = false;
    while (R.Remaining() >= LMC_ChunkHeaderSize) {
        const uint32_t Id = R.StartReadChunk();
        if (Id == CID_AnimSequences) {
            ReadSequences(R);
            HaveSequences = true;
            // After the whole chunk, so a master defined after the set naming it is found.
            ResolveSeqSetMasters();
        } else if (Id == CID_AnimSkeleton) {
            ReadSkeleton(R);
        }
        // Also reached for an unknown id, whose payload no reader touched; this is how such a
        // chunk is passed over.
        R.EndReadChunk();
    }
    // Keys are indexed by the parts' ControllerID (handle - 1): every reference part needs a record.
    if (HaveSequences && PartsPerKey < RefNodes)
        throw TContentError("its keys hold " + std::to_string(PartsPerKey) + " parts, fewer than the " +
                                std::to_string(RefNodes) + " nodes of its skeleton",
                            CID_AnimSequences, R.GetStreamPos());
}

// Everything is read into locals and moved into the members at the end, so a refusal part way
// leaves the members as they were.
void TMotileAnimSet2::ReadSequences(TLMCReader& R) {
    const uint32_t Parts = R.U32();
    if (Parts > LSQ_MaxPartsPerKey)
        R.Refuse(std::to_string(Parts) + " parts per key are more than " + std::to_string(LSQ_MaxPartsPerKey));
    const uint32_t Count = R.U32();
    const uint32_t Sets = R.U32();
    R.CheckCount(Count, LSQ_HeaderSize, "sequence headers");
    std::vector<TMCSeqHdr> Hdr(Count);
    for (TMCSeqHdr& H : Hdr) {
        H.Name = R.Name16();
        H.SeqID = R.U32();
        H.Trigger = R.U32();
    }
    // Each set takes at least its two names and a key count per sequence number.
    R.CheckCount(Sets, 2 * uint64_t(LSQ_NameSize) + 4 * uint64_t(Count), "sequence sets");
    if (Sets == 0) R.Refuse("the sequences chunk holds no sequence set");
    // Bytes one key takes: 4 for its time, 12 for its root position and 20 per part. With 20 parts
    // that is 416 bytes, so 10 keys need 4160 bytes left in the chunk.
    const uint64_t KeySize = 4 + 12 + uint64_t(Parts) * LSQ_KeyRecordSize;
    std::vector<TMCSeqSet> NewSets(Sets);
    for (TMCSeqSet& Set : NewSets) {
        Set.Name = R.Name16();
        Set.NMaster = R.Name16();
        // The table stays null here, and only Own is filled below. InheritSequences later points
        // every entry at a sequence.
        Set.Seq.assign(Count, nullptr);
        Set.Own.resize(Count);
        for (uint32_t I = 0; I < Count; ++I) {
            const int32_t Keys = R.I32();
            if (Keys <= 0) continue;   // not defined in this set
            auto Seq = std::make_unique<TMCSeqData>();
            Seq->Flags = R.U32();
            // The count is checked before the three resizes below, so a false key count is refused
            // instead of causing a huge allocation.
            Seq->nKF = int32_t(R.CheckCount(uint32_t(Keys), KeySize, "keys"));
            Seq->KFT.resize(size_t(Keys));
            // The file stores all times first, then all positions, then all keys; the three loops
            // must keep this order and cannot be merged into one per key.
            for (float& T : Seq->KFT) T = R.F32();
            Seq->KPos.resize(size_t(Keys));
            for (TA3f& P : Seq->KPos) P = R.V3();
            Seq->KF.resize(size_t(Keys));
            for (std::vector<TSeqNodeKF>& Key : Seq->KF) {
                Key.resize(Parts);
                for (TSeqNodeKF& K : Key) {
                    K.Rot = R.V4();
                    K.State = R.U32();
                }
            }
            Set.Own[I] = std::move(Seq);
        }
    }
    PartsPerKey = int32_t(Parts);
    Sequences = int32_t(Count);
    SeqHdr = std::move(Hdr);
    SeqSets = int32_t(Sets);
    SeqSet = std::move(NewSets);
}

void TMotileAnimSet2::ReadSkeleton(TLMCReader& R) {
    // Each node takes at least a chunk header, which bounds the count before anything is sized by
    // it.
    const uint32_t Count = R.CheckCount(R.U32(), LMC_ChunkHeaderSize, "skeleton nodes");
    // Which nodes carry a body chunk a registered reader reads: such a node without physics after
    // the read had its chunk refused (reported by the body reader), and a body bound to this
    // skeleton would take a part without mass, spheres or joints. The node chunks lie one level
    // below the skeleton's chunk, their sub-chunks one further.
    const int32_t NodeDepth = R.CurChunk + 1;
    std::vector<bool> HasBodyChunk(Count, false);
    int32_t NodeAt = -1;
    R.OnChunk = [&](uint32_t Id, uint32_t, uint32_t, int32_t Depth) {
        // Counts node chunks as they open, so NodeAt is the index of the node whose sub-chunks
        // follow. It starts at -1, and the first node makes it 0.
        if (Depth == NodeDepth) ++NodeAt;
        else if (Depth == NodeDepth + 1 && (Id == CID_CharBodyPart || Id == CID_CharBodyRoot) && FindExtNodeChunk(Id) &&
                 NodeAt >= 0 && uint32_t(NodeAt) < Count)
            HasBodyChunk[size_t(NodeAt)] = true;
    };
    // OnChunk's lambda refers to locals of this method, so it must be removed before they go out
    // of scope, on a throw as well as on a normal return.
    struct TForget {
        TLMCReader& R;
        ~TForget() { R.OnChunk = nullptr; }   // also when the table is refused
    } Forget{R};
    R.ReadNodeTable(Count);
    for (uint32_t J = 0; J < Count; ++J)
        if (HasBodyChunk[J] && R.ImpNode[J] && !R.ImpNode[J]->PhysObj)
            R.Refuse("skeleton node " + std::to_string(J + 1) + " \"" + CStrToPChar(R.ImpNode[J]->Name) +
                     "\" is left without physics: its body chunk was refused");
    std::vector<OwnedNode> Top;
    if (!R.SolveNodeRelations(Top)) R.Refuse("the skeleton's nodes do not link: " + R.LastError);
    std::vector<P3DNode> Nodes(R.ImpNode.begin(), R.ImpNode.begin() + Count);
    // RefNode[0] is where AssignHandles and RebuilMotileConstraints begin, so it has to be one of
    // the top-level nodes and not a child of another.
    if (Count > 0 && (!Nodes[0] || std::none_of(Top.begin(), Top.end(), [&](const OwnedNode& N) { return N.get() == Nodes[0]; })))
        R.Refuse("the skeleton's first node is not its root");
    for (uint32_t J = 0; J < Count; ++J) {
        if (!Nodes[J]) R.Refuse("skeleton node " + std::to_string(J + 1) + " is missing");
        // Handles start at 1, which leaves 0 to mean "no reference part". They follow file order,
        // so node J reads record J of every key.
        Nodes[J]->ObjHandle = int32_t(J + 1);
    }
    // Sorted after the handles are given: the new order changes which child Match serves first,
    // but not which key record a part reads.
    for (OwnedNode& N : Top) SortRefChildren(*N);
    // Moving the owners does not move the nodes themselves, so the pointers in Nodes stay valid.
    RefRoot = std::move(Top);
    RefNode = std::move(Nodes);
    RefNodes = int32_t(Count);
}

void SortRefChildren(T3DNode& Root) {
    ForEachNode(Root, [](T3DNode& Node) {
        std::vector<P3DNode> Order;
        for (const auto& C : Node.ChildList()) Order.push_back(C.get());
        if (Order.size() < 2) return;
        // The swaps can reverse equal children: with |x| of 2 (first), 2 (second) and 1, the 1
        // changes places with the first, giving 1, second, first.
        auto AbsX = [](P3DNode N) { return std::fabs(N->LclMat[3][0]); };
        // A selection with swaps, as the handle matching expects; not a stable sort.
        for (size_t I = 0; I < Order.size(); ++I) {
            size_t Best = I;
            for (size_t K = I + 1; K < Order.size(); ++K)
                if (AbsX(Order[K]) < AbsX(Order[Best])) Best = K;
            std::swap(Order[I], Order[Best]);
        }
        // Taken owns the children between removal and re-adding. All are removed before the first
        // is added back, so the old order cannot mix with the new one.
        std::vector<std::unique_ptr<T3DNode>> Taken;
        for (P3DNode C : Order) Taken.push_back(Node.RemoveChild(C));
        for (auto& C : Taken) Node.AddChild(std::move(C));
    });
}

// ==================================================================================================
// Masters
// ==================================================================================================
void TMotileAnimSet2::ResolveSeqSetMasters() {
    // All masters are linked before any table is filled, since a chain may run through sets that
    // stand later in the list. A master name that matches no set leaves PMaster null, and the set
    // is then treated as having none.
    for (TMCSeqSet& S : SeqSet) {
        S.Flags &= ~uint32_t(SS_Inherited | SS_Inheriting);
        S.PMaster = nullptr;
        if (S.NMaster[0] == 0) continue;
        for (TMCSeqSet& M : SeqSet)
            if (CompareCStrNoCase(M.Name, S.NMaster) == 0) {
                S.PMaster = &M;
                break;
            }
    }
    for (TMCSeqSet& S : SeqSet) InheritSequences(S);
}

// The chain of masters above Set is walked up to the first set already done, then filled from the
// top down: no recursion, however long the chain. A chain that comes back to a set on it is broken
// at the set that closes it, which then takes no master.
void TMotileAnimSet2::InheritSequences(TMCSeqSet& Set) {
    std::vector<TMCSeqSet*> Chain;
    // Stops at a set without a master or at one already done, whose table can be used as it is.
    for (TMCSeqSet* S = &Set; S && !(S->Flags & SS_Inherited); S = S->PMaster) {
        // Meeting a marked set means the chain has come round. For A naming B, B naming C and C
        // naming A, the walk returns to A with C last in Chain, so C loses its master, and C, B
        // and A are then filled in that order. Chain cannot be empty here, because a set is marked
        // only when it is pushed and unmarked before the method returns.
        if (S->Flags & SS_Inheriting) {
            TMCSeqSet* Closer = Chain.back();
            ReportMessage(MK_Error, "Data error",
                          "Animation set " + Source + ": the set " + SetName(*Closer) +
                              (Closer == S ? " names itself as its master"
                                           : " names the master " + SetName(*S) + ", whose masters lead back to it") +
                              "; it takes no master.");
            Closer->PMaster = nullptr;
            break;
        }
        S->Flags |= SS_Inheriting;
        Chain.push_back(S);
    }
    // Runs from the topmost master down, so M's table is complete before S copies from it.
    for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
        TMCSeqSet& S = **It;
        const TMCSeqSet* M = S.PMaster;
        // Only a set without a master needs its own empty sequence; the sets below inherit that
        // pointer for numbers nobody on the chain defines.
        if (!M && !S.EmptySeq) S.EmptySeq = std::make_unique<TMCSeqData>();
        for (size_t I = 0; I < S.Seq.size(); ++I) {
            if (S.Own[I]) S.Seq[I] = S.Own[I].get();
            else S.Seq[I] = M && I < M->Seq.size() ? M->Seq[I] : S.EmptySeq.get();
        }
        S.Flags = (S.Flags & ~uint32_t(SS_Inheriting)) | SS_Inherited;
    }
}

std::unique_ptr<TMotileAnimSet2> LoadAnimSetFile(TDataLibrary* Package) {
    // The constructor has already made this the fallback set, so the early return gives a usable
    // set and the result of Load need not be looked at.
    auto Set = std::make_unique<TMotileAnimSet2>();
    TMemoryBlock Block;
    if (!Package || !Package->GetEntryData_N(StrToCStr(AnimSetEntryName), Block)) return Set;
    Set->Load({Block.Memory(), Block.Size()}, Package->Source + " entry " + AnimSetEntryName);
    return Set;
}

// ==================================================================================================
// Handles
// ==================================================================================================
bool TMotileAnimSet2::KeysHoldParts(int32_t Parts) const {
    // Without a sequence table nothing is ever read by ControllerID.
    const bool AnyTable = std::any_of(SeqSet.begin(), SeqSet.end(), [](const TMCSeqSet& S) { return S.HasTable(); });
    return !AnyTable || Parts <= PartsPerKey;
}

bool TMotileAnimSet2::AssignHandles(T3DNode& Node, TAnimBodyParts& Body) {
    // Match takes a handle of 0 to mean "not yet claimed", so handles left from an earlier
    // assignment would keep nodes from being matched.
    ForEachNode(Node, [](T3DNode& N) { N.ObjHandle = 0; });
    if (RefNode.empty()) {
        // No skeleton: the character's own parts, in tree order. The set keeps no pointer to them,
        // so a later body never meets the nodes of one that is gone.
        int32_t Parts = 0;
        ForEachNode(Node, [&](T3DNode& N) {
            if (Body.IsBodyPart(N)) N.ObjHandle = ++Parts;
        });
        if (KeysHoldParts(Parts)) return true;
        // The number of parts is known only after numbering, so the handles are taken back;
        // otherwise the last parts would index past the end of a key.
        ForEachNode(Node, [](T3DNode& N) { N.ObjHandle = 0; });
        ReportMessage(MK_Error, "Data error",
                      "Animation set " + Source + ": the body " + CStrToPChar(Node.Name) + " has " +
                          std::to_string(Parts) + " parts, more than the " + std::to_string(PartsPerKey) +
                          " its keys hold; it is not animated.");
        return false;
    }
    // The root is paired without comparing directions. No part count is needed on this path:
    // loading refused keys with fewer records than the skeleton has nodes, and the handles come
    // from those nodes.
    Node.ObjHandle = RefNode[0]->ObjHandle;
    Match(Node, *RefNode[0], Body);
    return true;
}

// Pairs children by the direction of their offset from the parent, so a character of other
// proportions still fits. Each reference child in turn takes the best node still free, which is
// why the sorted order matters: mid-line children choose before lateral ones.
void TMotileAnimSet2::Match(T3DNode& Node, const T3DNode& Ref, TAnimBodyParts& Body) {
    if (!IsRigidBody(Node)) return;
    if (Ref.PhysObj) Body.CopyRefPhysics(Node, Ref);
    else Node.PhysData.reset();
    for (const auto& RefChild : Ref.ChildList()) {
        TA3f Dir = RefChild->LclMat[3];
        NormaliseVec3(Dir);
        P3DNode Best = nullptr;
        float BestDot = 0;
        for (const auto& C : Node.ChildList()) {
            if (!IsRigidBody(*C) || C->ObjHandle != 0) continue;
            const TA3f& T = C->LclMat[3];
            const float Length = LengthVec3(T);
            // A child sitting on its parent's origin has no direction and would divide by zero
            // below. Written this way, the test also skips a NaN length.
            if (!(Length > 0)) continue;
            const float D = DotVec3(Dir, T) / Length;
            // D is the cosine of the angle between the two offsets, and starting from 0 demands
            // less than 90 degrees. For Dir (0, 1, 0), a child at (0, 2, 0) scores 1 and one at
            // (3, 4, 0) scores 4 / 5 = 0.8, so the first wins whatever the lengths. On a tie the
            // earlier child stays.
            if (D > BestDot) {
                BestDot = D;
                Best = C.get();
            }
        }
        // With no fitting node the whole reference branch is skipped; nodes left unclaimed keep
        // handle 0.
        if (!Best) continue;
        Best->ObjHandle = RefChild->ObjHandle;
        // Copied before descending, so the root part's scale passes down level by level to every
        // matched part.
        Body.CopyScale(*Best, Node);
        Match(*Best, *RefChild, Body);
    }
}

void TMotileAnimSet2::RebuilMotileConstraints(T3DNode& Node, TAnimBodyParts& Body) {
    // Does nothing without a skeleton, or when Node does not carry the root's handle, as before
    // AssignHandles has run.
    if (RefNode.empty() || Node.ObjHandle != RefNode[0]->ObjHandle) return;
    std::vector<std::pair<P3DNode, const T3DNode*>> Stack{{&Node, RefNode[0]}};
    while (!Stack.empty()) {
        auto [N, Ref] = Stack.back();
        Stack.pop_back();
        if (IsRigidBody(*N) && Ref->PhysObj) {
            Body.CopyRefPhysics(*N, *Ref);
            // The copied links and points are in their stored form, so they must be initialised
            // after the copy.
            Body.InitialiseConstraints(*N);
        }
        for (const auto& C : N->ChildList()) {
            // Nodes are paired by handle here, without comparing directions again. An unmatched
            // node has handle 0, and nothing below it is visited.
            if (C->ObjHandle <= 0) continue;
            for (const auto& RC : Ref->ChildList())
                if (RC->ObjHandle == C->ObjHandle) {
                    Stack.push_back({C.get(), RC.get()});
                    break;
                }
        }
    }
}

// ==================================================================================================
// Playing
// ==================================================================================================
int32_t WeaponGripFor(int32_t Seq) {
    switch (Seq) {
        case SEQ_Walk:
        case SEQ_Idle: return 2;
        case SEQ_Thrust: return 3;
        case SEQ_LieFaceDown:
        case SEQ_LieOnBack:
        case SEQ_FallForward:
        case SEQ_FallBackward:
        case SEQ_FreeArms:
        case SEQ_SwitchHands: return 0;
        default: return 1;
    }
}

bool PlaySequence(TAnimPlayState& State, TAnimPlayBody& Body, int32_t Seq, int32_t Delay, bool Force) {
    if (Seq == State.CSeq && !Force) return false;
    const TMCSeqData* Data = State.SeqSet ? State.SeqSet->Sequence(Seq) : nullptr;
    // Both refusals come before any change, so a false result leaves the body as it was. A number
    // that no set on the chain defines still gives the empty sequence, not null, and that one does
    // start.
    if (!Data) return false;
    // Called before the play state is reset, while the fields still describe the sequence being
    // left.
    Body.StorePose4();
    State.Looping = (Data->Flags & SQ_Loop) != 0;
    State.PoseBlendKey = 0;
    State.AnimTime = 0;
    State.AnimProg = 0;
    State.Moving = State.LockMove = State.SmoothAnimTrans = false;
    // Kept before CSeq is overwritten, since what has to be ended depends on the old sequence. A
    // forced restart counts as leaving too: walking restarted as walking goes through the stop
    // branch below.
    const int32_t Leaving = State.CSeq;
    if (Leaving >= SEQ_FirstStrike && Leaving <= SEQ_LastStrike) {
        State.Parrying = false;
        Body.StopParry();
    } else if (Leaving == SEQ_Walk || Leaving == SEQ_Run) {
        State.StopState = 2;
        // A time 500 ms ahead on the body's clock, not a duration.
        State.StopTime = Body.Now() + 500;
        State.WepVel = {};
    }
    State.CSeq = State.ChangeSeq = Seq;
    State.BlnSeq = -1;
    Body.SetWeaponGrip(WeaponGripFor(Seq));
    // The delay is stored apart from AnimTime, which starts at 0 whatever the delay.
    State.AnimDelay = Delay;
    Body.ClearHeldStrikes();
    return true;
}
