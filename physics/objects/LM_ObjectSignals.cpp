// Object signals and node effects (see the header).
#include "physics/objects/LM_ObjectSignals.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "physics/effects/LM_Fire.h"
#include "physics/objects/LM_GameBodySounds.h"
#include "physics/objects/LM_ObjectRecords.h"
#include "physics/effects/LM_Tendrils.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"

namespace {

std::string Hex(uint32_t V) {
    char B[16];
    std::snprintf(B, sizeof B, "%08X", V);
    return B;
}

// Each kind of problem is told once per object: a level that keeps asking for the impossible
// (every press of a button) does not fill the log.
void ReportOnce(uint32_t What, uint32_t UID, uint32_t Other, const std::string& Text) {
    static std::mutex Mtx;
    static std::set<std::tuple<uint32_t, uint32_t, uint32_t>> Told;
    {
        std::scoped_lock Lock(Mtx);
        if (!Told.insert({What, UID, Other}).second) return;
    }
    ReportMessage(MK_LogOnly, "Object signals", Text);
}

// The chain of signals the calling thread is inside.
struct TChain {
    int32_t Depth = 0;      // signals being handled, one inside the other
    int32_t Count = 0;      // signals handled since the chain started
    uint32_t First = 0, FirstSender = 0;
    bool Cut = false;
};
thread_local TChain Chain;

// The scene's node lock when it has a simulation (signals move bodies and write node states).
std::unique_lock<TCriticalSection> NodeLock(TScene& Scene) {
    if (Scene.SimNodeLock) return std::unique_lock<TCriticalSection>(*Scene.SimNodeLock);
    return {};
}

template <class F> void ForEachDoor(TScene& Scene, uint32_t UID, F&& Act) {
    const P3DNode Obj = FindNodeByFunctionID(Scene, UID);
    if (!Obj) {
        ReportOnce(1, UID, 0, "No object " + Hex(UID) + " in the scene for a door signal.");
        return;
    }
    for (const std::unique_ptr<T3DNode>& C : Obj->ChildList())
        if (auto* D = dynamic_cast<TRBDDoor*>(C->PhysObj.get())) Act(*D);
}

void PushTarget(TScene& Scene, uint32_t Target, uint32_t Value) {
    const P3DNode Obj = FindNodeByFunctionID(Scene, Target);
    TRBPushSurface* S = nullptr;
    if (Obj && !Obj->ChildList().empty()) S = dynamic_cast<TRBPushSurface*>(Obj->ChildList()[0]->PhysObj.get());
    if (!S) {
        ReportOnce(2, Target, 0, "The object " + Hex(Target) + " has no push surface to press.");
        return;
    }
    S->Pushed = Value != 0;
    S->Wake(256);
}

// The sender's input bit (the low 5 bits of its state word) and its whole state word.
uint32_t SenderState(uint32_t Sender) {
    std::vector<uint8_t> R;
    ReadObjectRecord(Sender, ORT_Operative, R);
    return RecordU16(R, OPR_State);
}

// Every object in the scene (the direct children of its sectors) with its UID, in order.
template <class F> void ForEachObject(TScene& Scene, F&& Act) {
    std::vector<uint32_t> UIDs;
    {
        auto Lock = NodeLock(Scene);
        for (TSector* S : Scene.SSector)
            if (S)
                for (const std::unique_ptr<T3DNode>& C : S->ChildList())
                    if (C->FunctionID != 0) UIDs.push_back(C->FunctionID);
    }
    for (uint32_t U : UIDs) Act(U);
}

void StoreGate(uint32_t Gate, std::vector<uint8_t>& R, uint32_t State, uint32_t Flags) {
    SetRecordU16(R, OPR_State, State);
    SetRecordU16(R, OPR_Flags, Flags);
    if (!WriteObjectRecord(Gate, ORT_Operative, R))
        ReportOnce(3, Gate, 0, "The state of gate " + Hex(Gate) + " could not be stored.");
}

void RunGate(TScene& Scene, uint32_t Gate, std::vector<uint8_t>& R, uint32_t Sender, uint32_t Value) {
    const uint32_t Flags = RecordU16(R, OPR_Flags), State = RecordU16(R, OPR_State);
    const uint32_t T1 = RecordU32(R, OPR_Target), T2 = RecordU32(R, OPR_Target2);
    switch (RecordU8(R, OPR_Mode)) {
    case GT_Pattern: {
        const uint32_t Bit = 1u << (SenderState(Sender) & OPS_InputIndex);
        const uint32_t S = (Value ? State | Bit : State & ~Bit) & OPS_Word;
        StoreGate(Gate, R, S, Flags);
        if (S == T2) SendObjectSignal(Scene, T1, Gate, (Flags & GF_Inverse) ? 0 : 1);
        else if (!(Flags & GF_OnlyOnMatch)) SendObjectSignal(Scene, T1, Gate, (Flags & GF_Inverse) ? 1 : 0);
        return;
    }
    case GT_Relay: {
        // Every scene object that the gate keys (a door) or that feeds it, except the one that
        // triggered it: a relay never echoes.
        ForEachObject(Scene, [&](uint32_t U) {
            if (!IsSceneScopeUID(U) || U == Sender) return;
            std::vector<uint8_t> O;
            if (ReadObjectRecord(U, ORT_Door, O)) {
                if (RecordU32(O, DRR_Key) == Gate) SendObjectSignal(Scene, U, Gate, Value);
            } else if (ReadObjectRecord(U, ORT_Operative, O) && RecordU32(O, OPR_Target) == Gate) {
                SendObjectSignal(Scene, U, Gate, Value);
            }
        });
        return;
    }
    case GT_Split:
        SendObjectSignal(Scene, T1, Sender, Value);
        SendObjectSignal(Scene, T2, Sender, Value);
        return;
    case GT_Sequence: {
        const uint32_t Bit = 1u << (SenderState(Sender) & OPS_InputIndex);
        const uint32_t S = (Value ? State | Bit : State & ~Bit) & OPS_Word;
        StoreGate(Gate, R, S, Flags);
        if (S == T2) {
            SendObjectSignal(Scene, T1, Gate, 1);
        } else if (!(S & 1)) {
            std::vector<uint8_t> O;
            ReadObjectRecord(Sender, ORT_Operative, O);
            SendObjectSignal(Scene, RecordU32(O, OPR_Target2), Sender, Value);
        }
        return;
    }
    case GT_CountCode: {
        if (!Value) return;
        const uint32_t Code = SenderState(Sender);
        if (Code != 0) {
            // A digit: the same digit twice in a row is an error; the press count (bits 4-7)
            // stops at 15 rather than carry into the digit kept above it.
            uint32_t F = Flags;
            if ((State >> CGS_CodeShift) & Code) F |= GF_CodeError;
            const uint32_t Presses = std::min<uint32_t>(((State >> CGS_PressShift) & CGS_MostPresses) + 1, CGS_MostPresses);
            StoreGate(Gate, R, (Code & CGS_Code) << CGS_CodeShift | Presses << CGS_PressShift | (State & CGS_Kept), F);
            return;
        }
        // The confirm input: eight presses and no error open the first target, anything else
        // the second; the inputs are released either way.
        const bool Right = (State & CGS_EightPresses) && !(Flags & GF_CodeError);
        StoreGate(Gate, R, State & CGS_Kept, Flags & ~uint32_t(GF_CodeError));
        SendObjectSignal(Scene, Right ? T1 : T2, Gate, 1);
        ReleaseGateInputs(Scene, Gate);
        return;
    }
    default:
        ReportOnce(4, Gate, RecordU8(R, OPR_Mode),
                   "Gate " + Hex(Gate) + " has the unknown type " + std::to_string(RecordU8(R, OPR_Mode)) + ".");
        return;
    }
}

struct TEffectRequest {
    const TScene* Scene;   // null once the scene's simulation went away
    uint32_t Target, Value;
};
std::mutex RequestsMtx;
std::vector<TEffectRequest*> Requests;   // queued and not yet run

void Dispatch(TScene& Scene, uint32_t Target, uint32_t Sender, uint32_t Value) {
    std::vector<uint8_t> R;
    if (ReadObjectRecord(Target, ORT_Door, R)) {
        if (RecordU32(R, DRR_Flags) & DRF_InvertSignal) Value ^= 1;
        if (Value) RemoteUnlockDoors(Scene, Target);
        else RemoteLockDoors(Scene, Target);
        return;
    }
    if (!ReadObjectRecord(Target, ORT_Operative, R)) {
        ReportOnce(5, Target, 0, "A signal went to the object " + Hex(Target) + ", which has no record to act on.");
        return;
    }
    switch (RecordU8(R, OPR_Kind)) {
    case OK_SwitchedEffect: {
        // Effects make scene nodes: the main thread switches them.
        auto* Q = new TEffectRequest{&Scene, Target, Value};
        {
            std::scoped_lock Lock(RequestsMtx);
            Requests.push_back(Q);
            // The request names the scene: it is dropped if the scene's simulation ends first.
            if (!SimulationEndHooks().Contains(ForgetSceneSignals)) SimulationEndHooks().Add(ForgetSceneSignals, 0);
        }
        QueuePersistentAction(DeferredCalls, ApplyNodeEffectSignal, Q);
        return;
    }
    case OK_Gate:
        RunGate(Scene, Target, R, Sender, Value);
        return;
    case OK_PushTarget:
        PushTarget(Scene, Target, Value);
        return;
    default:
        return;
    }
}

}  // namespace

void SendObjectSignal(TScene& Scene, uint32_t Target, uint32_t Sender, uint32_t Value) {
    if (Target == 0) return;
    Value = Value ? 1 : 0;
    if (Chain.Depth == 0) Chain = {0, 0, Target, Sender, false};
    if (Chain.Cut) return;
    if (Chain.Depth >= SignalDepthLimit || Chain.Count >= SignalChainLimit) {
        Chain.Cut = true;
        ReportOnce(6, Chain.First, Chain.FirstSender,
                   "The signal from " + Hex(Chain.FirstSender) + " to " + Hex(Chain.First) + " went " +
                       (Chain.Depth >= SignalDepthLimit ? std::to_string(SignalDepthLimit) + " objects deep"
                                                        : std::to_string(SignalChainLimit) + " signals on") +
                       ": the level's objects signal one another in a loop; the chain was stopped there.");
        return;
    }
    ++Chain.Depth;
    ++Chain.Count;
    auto Lock = NodeLock(Scene);
    Dispatch(Scene, Target, Sender, Value);
    --Chain.Depth;
}

void SendSimSceneSignal(uint32_t Target, uint32_t Sender, uint32_t Value) {
    if (TScene* S = SimThreadState().CurSimScene) SendObjectSignal(*S, Target, Sender, Value);
}

namespace {

P3DNode FindObject(TScene& Scene, uint32_t UID) {
    for (TSector* S : Scene.SSector)
        if (S)
            for (const std::unique_ptr<T3DNode>& C : S->ChildList())
                if (C->FunctionID == UID) return C.get();
    return nullptr;
}

}  // namespace

P3DNode FindNodeByFunctionID(TScene& Scene, uint32_t UID) {
    if (UID == 0) return nullptr;
    auto Lock = NodeLock(Scene);
    return FindObject(Scene, UID);
}

void RemoteUnlockDoors(TScene& Scene, uint32_t UID) {
    auto Lock = NodeLock(Scene);
    ForEachDoor(Scene, UID, [](TRBDDoor& D) {
        PlayDoorSound(D, DoorLockOpenSound(D), 0.9f + 0.15f * RandomF(), 0.15f + 0.1f * RandomF());
        D.RemoteUnlock();
    });
}

void RemoteLockDoors(TScene& Scene, uint32_t UID) {
    auto Lock = NodeLock(Scene);
    ForEachDoor(Scene, UID, [](TRBDDoor& D) {
        if (D.Sliding) {
            if (!D.Locked) PlayDoorSound(D, DoorLockOpenSound(D), 0.9f + 0.15f * RandomF(), 0.15f + 0.1f * RandomF());
            if (D.SlamShut) {
                D.SetDoorState(DS_Closing, 100);
                D.Wake(256);
            }
        } else if (D.Motorised) {
            D.SlamPos = 1;
            D.SetDoorState(DS_Closing, 100);
            D.Wake(256);
        }
        if (D.Shut) {
            D.Locked = true;
            if (D.CObj && D.CObj->Parent) D.CObj->Parent->NodeState |= NS_DoorLocked;
        }
    });
}

void ReleaseGateInputs(TScene& Scene, uint32_t Gate) {
    ForEachObject(Scene, [&](uint32_t U) {
        std::vector<uint8_t> O;
        if (ReadObjectRecord(U, ORT_Operative, O) && RecordU32(O, OPR_Target) == Gate && !(RecordU16(O, OPR_Flags) & GF_KeepInput))
            SendObjectSignal(Scene, U, Gate, 0);
    });
}

// ====================================================================================================
// Node effects
// ====================================================================================================

bool ReadElecNodeParams(const T3DNode& Node, TElecNodeParams& P) {
    std::vector<uint8_t> B;
    // The game's hook hands over the block's payload, after its header.
    if (!ReadObjectRecord(Node.FunctionID, ORT_Operative, B) || B.size() < OPR_Target2 + 2) return false;
    if (!(RecordU16(B, OPR_State) & OPS_EffectOn)) return false;
    P.Flags = uint16_t(RecordU16(B, OPR_Flags));
    P.Scale = uint16_t(RecordU16(B, OPR_Target));
    P.Reach = uint16_t(RecordU16(B, OPR_Target + 2));
    P.Count = uint16_t(RecordU16(B, OPR_Target2));
    return true;
}

TGeometry* CreateElecNodeEffect(T3DNode& Node) {
    TElecNodeParams P;
    if (!ReadElecNodeParams(Node, P)) return nullptr;
    TScene* Scene = Node.Sector ? Node.Sector->Scene : nullptr;
    return CreateElecNodeEffect(Node, P, Scene ? SceneMaterials(*Scene) : nullptr);
}

namespace {

// The arc an electric object's record asks for (its operative record: the on bit in the state
// word, flags, and scale, reach and count as words from the first target on), made as a child of
// Node; null when the record is missing or says off (told once).
TGeometry* MakeNodeArc(TScene& Scene, T3DNode& Node) {
    TGeometry* G = nullptr;
    if (TElecNodeParams P; ReadElecNodeParams(Node, P)) G = CreateElecNodeEffect(Node, P, SceneMaterials(Scene));
    if (!G) ReportOnce(7, Node.FunctionID, OM_Electric, "The electric emitter of object " + Hex(Node.FunctionID) + " could not be made from its record.");
    return G;
}

}  // namespace

void SwitchNodeEffect(TScene& Scene, T3DNode& Node, uint32_t Mode, uint32_t Value) {
    if (Mode == OM_Fire) {
        if (!Value) return;   // a fire once lit burns on
        // A fire of size 2 where the object stands, in the object's own sector: its world matrix is
        // in that sector's frame, and the sector's visibility and lights are the ones that must
        // take the fire in.
        const TA3f Pos = Node.WrlMat[3];
        TSector* Home = Node.Sector && Node.Sector != &Scene && Node.Sector->Scene == &Scene ? Node.Sector : nullptr;
        if (TGeometry* F = AddFire(Pos, Scene, 2, Home)) F->NodeFlag |= FireChildFlags;
        return;
    }
    if (Mode != OM_Electric) return;
    // A running arc among the children is stopped, whatever the value: its stub fades after ten
    // steps and its node goes once no point is left.
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList())
        if (TTendrilEmitter* E = NodeTendrils(C.get()); E && !(E->State & TES_RemoveWhenEmpty)) {
            if (!E->Tendril.empty()) E->Tendril[0].Life = 10;
            E->State = TES_RemoveWhenEmpty;
            return;
        }
    if (!Value) return;
    Node.Updatematrices();
    if (TGeometry* G = MakeNodeArc(Scene, Node)) {
        G->Updatematrices();
        std::vector<P3DNode> Added{G};
        Scene.AppendContent(Added);
    }
}

namespace {

// The fire a fire object's record asks for at load: in its marker's place (the marker only says
// where the flames go) or at the record's height above the object; the object's own glow is turned
// off.
//
// A later copy of the object is instanced from the first one read, whose marker is gone by then and
// whose fire is never instanced; the copy's fire goes where the first one's stands instead: under
// the child at the same place among the instanced children, at the same position.
P3DNode FireOfMaster(T3DNode& Node, std::vector<int32_t>& Path) {
    for (int32_t I = 0, Kept = 0; I <= Node.LastChildIndex(); ++I) {
        const P3DNode C = Node.GetChild(I);
        if ((C->NodeFlag & FireChildFlags) == FireChildFlags && FireNodeSize(C) > 0) return C;
        if (C->NodeFlag & NF_NotInstanced) continue;
        Path.push_back(Kept++);
        if (const P3DNode F = FireOfMaster(*C, Path)) return F;
        Path.pop_back();
    }
    return nullptr;
}

// Where an instance's fire stands (its parent and position) when the object it was made from has
// one; false otherwise.
bool PlaceOfMastersFire(T3DNode& Node, P3DNode& Parent, TA3f& Pos) {
    if (!Node.InstanceOf || Node.InstanceOf == &Node) return false;
    std::vector<int32_t> Path;
    const P3DNode F = FireOfMaster(*Node.InstanceOf, Path);
    if (!F) return false;
    P3DNode At = &Node;
    for (const int32_t I : Path) {
        if (I > At->LastChildIndex()) return false;
        At = At->GetChild(I);
    }
    Parent = At;
    Pos = F->LclMat[3];
    return true;
}

void LightNodeFire(TScene& Scene, T3DNode& Node, std::span<const uint8_t> R) {
    const float Size = std::min(float(RecordU16(R, OPR_Target)) / 100, 10.0f);
    const P3DNode Marker = FindMarkerNode(Node);
    P3DNode Parent = Marker && Marker->Parent ? Marker->Parent : &Node;
    TA3f Pos = Marker ? Marker->LclMat[3] : TA3f{0, float(RecordU16(R, OPR_Target + 2)) / 100, 0};
    if (!Marker) PlaceOfMastersFire(Node, Parent, Pos);
    if (!(Size > 0)) {
        ReportOnce(8, Node.FunctionID, 0, "The fire of object " + Hex(Node.FunctionID) + " has no size.");
    } else if (std::unique_ptr<TGeometry> F = CreateFire(Pos, Scene, Size)) {
        F->NodeFlag |= FireChildFlags;
        F->LclMat[3] = Pos;
        if (Marker && Marker->Parent) {
            // The fire takes the marker's place in its parent's list; the marker goes.
            const P3DNode Fire = F.get();
            if (std::unique_ptr<T3DNode> Old = Marker->Parent->ReplaceChild(Marker, std::move(F))) {
                // A marker's own children (there should be none) stay, under the fire.
                while (Old->LastChildIndex() >= 0) Fire->AddChild(Old->RemoveChild(Old->GetChild(0)));
                T3DNode::DeleteNode(std::move(Old), DF_ParentHandled | DF_FreeNow);
            }
        } else {
            Parent->AddChild(std::move(F));
        }
        Node.Updatematrices();
    }
    DisableNodeEmission(Node);
}

}  // namespace

bool ApplyNodeEffectSignal(void* Data) {
    auto* Q = static_cast<TEffectRequest*>(Data);
    // The effects are the simulation's: switched under its node lock. This runs inside
    // DeferredCalls' lock, which the simulation thread takes as it queues while holding the node
    // lock; so the node lock is only tried, and a busy one leaves the request for the next frame.
    std::unique_lock<TCriticalSection> Held;
    {
        std::scoped_lock Lock(RequestsMtx);
        if (Q->Scene && Q->Scene->SimNodeLock) {
            Held = std::unique_lock<TCriticalSection>(*Q->Scene->SimNodeLock, std::try_to_lock);
            if (!Held.owns_lock()) return true;
        }
        std::erase(Requests, Q);
    }
    // The scene's simulation goes away on this thread, so a scene still named here is alive.
    if (Q->Scene) {
        TScene& Scene = *const_cast<TScene*>(Q->Scene);
        std::vector<uint8_t> R;
        // Without the node lock: the main thread alone changes the scene's lists, and it runs
        // this inside DeferredCalls' lock, which the simulation thread takes under the node lock.
        const P3DNode Node = Q->Target ? FindObject(Scene, Q->Target) : nullptr;
        if (Node && ReadObjectRecord(Q->Target, ORT_Operative, R)) {
            const uint32_t Mode = RecordU8(R, OPR_Mode);
            if (Mode == OM_Fire) {
                if (Q->Value) SwitchNodeEffect(Scene, *Node, Mode, 1);
            } else if (Mode == OM_Electric) {
                SetRecordU16(R, OPR_State, (RecordU16(R, OPR_State) & ~uint32_t(OPS_EffectOn)) | Q->Value);
                WriteObjectRecord(Q->Target, ORT_Operative, R);
                SwitchNodeEffect(Scene, *Node, Mode, Q->Value);
            }
        } else if (!Node) {
            ReportOnce(1, Q->Target, 0, "No object " + Hex(Q->Target) + " in the scene for an effect signal.");
        }
    }
    delete Q;
    return false;
}

void ForgetSceneSignals(const TScene& Scene) {
    std::scoped_lock Lock(RequestsMtx);
    for (TEffectRequest* Q : Requests)
        if (Q->Scene == &Scene) Q->Scene = nullptr;
}

int32_t PendingNodeEffects() {
    std::scoped_lock Lock(RequestsMtx);
    return int32_t(Requests.size());
}

P3DNode FindMarkerNode(T3DNode& Node) {
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList()) {
        // The copy of a voxel light (or a camera) in an instance is a plain node too; it is no
        // marker unless what it was copied from was one.
        const bool Plain = (C->NodeFlag & NK_KindMask) == NK_Node;
        if (Plain && (!C->InstanceOf || (C->InstanceOf->NodeFlag & NK_KindMask) == NK_Node)) return C.get();
        if (const P3DNode M = FindMarkerNode(*C)) return M;
    }
    return nullptr;
}

void DisableNodeEmission(T3DNode& Node) {
    const auto Off = [](T3DNode& N) {
        auto* G = dynamic_cast<TGeometry*>(&N);
        if (!G || !IsGeometryFlag(N.NodeFlag)) return;
        if (!G->SubObj.empty() && G->SubObj[0]) {
            G->SubObj[0]->SOFlags |= SOF_GlowScaled;
            G->SubObj[0]->EmisScale = 0;
        }
        G->EmisScale = 0;
    };
    Off(Node);
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList()) Off(*C);
}

void InitDBaseNodeEffect(TScene& Scene, T3DNode& Node) {
    std::vector<uint8_t> R;
    if (!ReadObjectRecord(Node.FunctionID, ORT_Operative, R)) return;
    const uint32_t Mode = RecordU8(R, OPR_Mode);
    if (Mode == OM_Electric) {
        // Appended with the object as its content is.
        Node.Updatematrices();
        if (RecordU16(R, OPR_State) & OPS_EffectOn) MakeNodeArc(Scene, Node);
    } else if (Mode == OM_Fire && RecordU8(R, OPR_Kind) == OK_LoadEffect) {
        if (Scene.DayLight <= 0.1f) {
            LightNodeFire(Scene, Node, R);
        } else {
            // By day a fire object only shows its unlit form.
            const P3DNode Marker = FindMarkerNode(Node);
            DisableNodeEmission(Marker && Marker->Parent ? *Marker->Parent : Node);
        }
    }
}
