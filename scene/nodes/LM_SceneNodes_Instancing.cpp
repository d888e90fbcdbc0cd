// Scene nodes: instance groups (joining, leaving, handing the master role over), compile and
// decompile, and deletion of subtrees.
#include <algorithm>

#include "core/base/LM_MessageSink.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/nodes/LM_WorldLink.h"
#include "core/base/LM_MessageText.h"

namespace {


// Releases a group lock on every way out of a scope, exceptions included.
class TLockRelease {
public:
    explicit TLockRelease(P3DNode Node) : Node(Node) {}
    ~TLockRelease() { if (Node) Node->ReleaseLock(); }
    TLockRelease(const TLockRelease&) = delete;
    TLockRelease& operator=(const TLockRelease&) = delete;

private:
    P3DNode Node;
};

void ReleaseLibRegistration(T3DNode& Node) {
    if (!(Node.NodeFlag & NF_LibMaster)) return;
    Node.NodeFlag &= ~NF_LibMaster;   // released once: a later delete or hand-over finds nothing to release
    if (ReleaseLibMasterProc) ReleaseLibMasterProc(&Node);
    if (ReleaseDBMasterProc) ReleaseDBMasterProc(&Node);
}

}  // namespace

// ==================================================================================================
// Base virtual operations
// ==================================================================================================

void T3DNode::ObjectCompile() { ObjFlag |= OF_Compiled; }

void T3DNode::ReleaseCompiled() { ObjFlag &= ~(OF_Compiled | OF_Precompiled); }

void T3DNode::InstanceDisable() {
    ObjFlag &= ~(OF_Compiled | OF_Precompiled);
    PhysData.reset();   // the master's block: we only let go of it
}

void T3DNode::Precompile() { ObjFlag |= OF_Precompiled; }

void T3DNode::InstanceCompile() {
    const P3DNode M = InstanceOf;
    if (M == this) return;   // a master has nothing to copy from
    const float Ratio = M->CScl != 0 ? CScl / M->CScl : CScl;
    ScaleVec3To(CBExt, M->CBExt, Ratio);
    RExt = M->RExt * Ratio;
    LCnt = M->LCnt;
    TransformVec3(WCnt, LCnt, WrlMat);
    PhysData = M->PhysData;
    if (M->PhysObj) {
        PhysObj = M->PhysObj->CreateInstance();
        if (PhysObj) PhysObj->SetObject(this);
    }
    ObjFlag = (ObjFlag & 0xF) | (M->ObjFlag & ~0xFu);
}

std::unique_ptr<T3DNode> T3DNode::CreateInstance() {
    auto Node = std::make_unique<T3DNode>();
    Node->Name = Name;
    AddInstance(Node.get());
    return Node;
}

// ==================================================================================================
// Group membership
// ==================================================================================================

void T3DNode::AddInstance(P3DNode New) {
    const P3DNode M = InstanceOf;
    // Only a node outside every group may join: a member of another group would be listed twice.
    if (!New || New == M || New->InstanceOf != New || !New->Instance.empty()) {
        ReportMessage(MK_Error, "Error",
                      "Error adding instance: " + HexText(uintptr_t(M), int(sizeof(void*) * 2)) + ", " +
                          std::to_string(M->Instances()));
        return;
    }
    M->AcquireLock();
    TLockRelease Unlock(M);
    New->InstanceSlot = M->Instance.size();
    M->Instance.push_back(New);
    M->NodeFlag |= NF_Instanced;
    New->InstanceOf = M;
    New->NodeFlag |= NF_Instanced | (NodeFlag & NF_InstanceCopyMask);
    New->ObjFlag = (New->ObjFlag & ~OF_InstanceTopMask) | (ObjFlag & OF_InstanceTopMask);
}

size_t T3DNode::FindInstance(const T3DNode* Inst) const {
    if (!Inst) return Instance.size();
    if (Inst->InstanceSlot < Instance.size() && Instance[Inst->InstanceSlot] == Inst) return Inst->InstanceSlot;
    return size_t(std::find(Instance.begin(), Instance.end(), Inst) - Instance.begin());
}

void T3DNode::RenumberInstances() {
    for (size_t I = 0; I < Instance.size(); ++I) Instance[I]->InstanceSlot = I;
}

void T3DNode::RemoveInstance(P3DNode Inst) {
    const size_t I = FindInstance(Inst);
    if (I >= Instance.size()) return;
    Instance[I] = Instance.back();
    Instance[I]->InstanceSlot = I;
    Instance.pop_back();
    if (Instance.empty()) NodeFlag &= ~NF_Instanced;
}

void T3DNode::RemoveInstancing() {
    const P3DNode M = InstanceOf;
    if (M == this) return;
    M->AcquireLock();
    TLockRelease Unlock(M);
    if (!(ObjFlag & OF_Compiled)) InstanceCompile();
    if (PhysObj) PhysObj->InstanceOf = PhysObj.get();
    M->RemoveInstance(this);
    InstanceOf = this;
    NodeFlag &= ~NF_Instanced;
}

// The highest-index instance that is compiled, else the last one.
P3DNode T3DNode::PickSuccessor() const {
    for (size_t I = Instance.size(); I-- > 0;)
        if (Instance[I]->ObjFlag & OF_Compiled) return Instance[I];
    return Instance.back();
}

// Every controller of the group follows NewMaster's. When NewMaster has none, each becomes its own
// master rather than keep pointing at a controller that is about to go.
void T3DNode::RepointPhysControllers(P3DNode NewMaster) {
    if (!PhysObj) return;
    const PPhysicsController Target = NewMaster->PhysObj.get();
    auto Repoint = [Target](T3DNode* N) {
        if (N->PhysObj) N->PhysObj->InstanceOf = Target ? Target : N->PhysObj.get();
    };
    Repoint(this);
    for (const P3DNode I : Instance) Repoint(I);
}

void T3DNode::TransferMaster(P3DNode NewMaster, bool Drop) {
    const size_t Index = FindInstance(NewMaster);
    if (InstanceOf != this || Index >= Instance.size()) {
        ReportMessage(MK_Error, "Error", NameOf(this) + ": the new master is not an instance of this node.");
        return;
    }
    NewMaster->ThreadLock.store(true, std::memory_order_release);
    TLockRelease Unlock(NewMaster);
    InstanceOf = NewMaster;
    if (!(NewMaster->ObjFlag & OF_Compiled)) {
        // The new master starts uncompiled with the data it copies from us now.
        if (ObjFlag & OF_Compiled) ReleaseCompiled();
        NewMaster->InstanceCompile();
        NewMaster->ObjFlag &= ~(OF_Compiled | OF_Precompiled);
    }
    RepointPhysControllers(NewMaster);
    for (const P3DNode I : Instance) I->InstanceOf = NewMaster;
    if (Drop) {
        Instance[Index] = Instance.back();
        Instance[Index]->InstanceSlot = Index;
        Instance.pop_back();
    } else {
        Instance[Index] = this;
        InstanceSlot = Index;
    }
    NewMaster->Instance = std::move(Instance);
    Instance.clear();
    if (NewMaster->Instance.empty()) NewMaster->NodeFlag &= ~NF_Instanced;
    // The extension record describes the group's shared data: it stays with whoever is master.
    if (!NewMaster->ExtData) NewMaster->ExtData = std::move(ExtData);
    ReleaseLibRegistration(*this);
}

// ==================================================================================================
// Compile
// ==================================================================================================

void T3DNode::Compile() {
    const P3DNode M = InstanceOf;
    if (M == this) {
        ObjectCompile();
    } else {
        M->AcquireLock();
        TLockRelease Unlock(M);
        InstanceCompile();
        if (!(M->ObjFlag & OF_Compiled)) {
            // The master was never compiled: this instance takes its place and compiles for the group.
            M->TransferMaster(this, false);
            M->InstanceDisable();
            ObjectCompile();
        }
    }
    ObjFlag |= OF_Compiled;
}

void T3DNode::Decompile() {
    if (!(ObjFlag & OF_Compiled)) return;
    if (Instance.empty()) {
        if (InstanceOf == this) ReleaseCompiled();
        else InstanceDisable();
        return;
    }
    AcquireLock();
    TLockRelease Unlock(this);
    P3DNode Heir = nullptr;
    for (size_t I = Instance.size(); I-- > 0 && !Heir;)
        if (Instance[I]->ObjFlag & OF_Compiled) Heir = Instance[I];
    if (Heir) {
        TransferMaster(Heir, false);
        InstanceDisable();
    } else {
        ReleaseCompiled();
    }
}

// ==================================================================================================
// Leaving the group when deleted or destroyed
// ==================================================================================================

void T3DNode::LeaveGroupForDelete() {
    const P3DNode M = InstanceOf;
    M->AcquireLock();
    TLockRelease Unlock(M);
    if (!Instance.empty()) {
        TransferMaster(PickSuccessor(), true);
        InstanceDisable();
    } else if (M == this) {
        ReleaseLibRegistration(*this);
        if (ObjFlag & OF_Compiled) ReleaseCompiled();
    } else {
        M->RemoveInstance(this);
        InstanceDisable();
    }
    // Out of the group for good: a node waiting in the scene's removal queue must not point at a
    // master that may be freed before it.
    InstanceOf = this;
    NodeFlag &= ~NF_Instanced;
}

// Bookkeeping only: the derived parts of this node are already gone, so no virtual operation may
// run. The successor keeps whatever it shares with us (parts and PhysData are shared objects).
void T3DNode::LeaveGroupOnDestroy() noexcept {
    const P3DNode M = InstanceOf;
    if (M != this) {
        M->AcquireLock();
        M->RemoveInstance(this);
        M->ReleaseLock();
        InstanceOf = this;
        return;
    }
    ReleaseLibRegistration(*this);
    if (Instance.empty()) return;
    AcquireLock();
    const P3DNode Heir = PickSuccessor();
    RepointPhysControllers(Heir);
    std::erase(Instance, Heir);
    for (const P3DNode I : Instance) I->InstanceOf = Heir;
    RenumberInstances();
    Heir->InstanceOf = Heir;
    if (!Heir->ExtData) Heir->ExtData = std::move(ExtData);
    Heir->Instance = std::move(Instance);
    Instance.clear();
    if (Heir->Instance.empty()) Heir->NodeFlag &= ~NF_Instanced;
    ReleaseLock();
}

// ==================================================================================================
// Deletion
// ==================================================================================================

void T3DNode::Delete(uint32_t Flags) {
    std::unique_ptr<T3DNode> Owned = Unlink();
    if (!Owned) {
        // A free node belongs to whoever holds it; only that owner can delete it (DeleteNode).
        ReportMessage(MK_Error, "Error", "Error on delete node: " + NameOf(this));
        return;
    }
    DeleteNode(std::move(Owned), Flags | DF_ParentHandled);
}

void T3DNode::DeleteNode(std::unique_ptr<T3DNode> Node, uint32_t Flags) {
    if (!Node) return;
    try {
        Node->LeaveGroupForDelete();
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause("Error on delete node: " + NameOf(Node.get()), E));
    }
    Node->ValidateID = 1;
    // Children go first, each on its own: in a scene each takes its own place in the removal queue.
    std::vector<std::unique_ptr<T3DNode>> Kids = std::move(Node->Child);
    Node->Child.clear();
    for (auto& Kid : Kids) {
        Kid->Parent = WorldNode;
        DeleteNode(std::move(Kid), Flags | DF_ParentHandled);
    }
    TSector* const S = Node->Sector;
    // Freed by the scene's next validation when its sector is in one.
    if (S && (Node->NodeFlag & NF_InScene) && !(Flags & DF_FreeNow) && WorldLink.HandToScene(*S, Node)) return;
    if (S && S != WorldSector) WorldLink.ForgetNode(*S, *Node);   // no list of its sector or scene may keep it
    Node.reset();
}
