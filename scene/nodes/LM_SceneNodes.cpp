// Scene nodes: construction, the hierarchy, world matrices, the unit's globals and the physics
// controller base. Instancing, compile and deletion are in LM_SceneNodes_Instancing.cpp.
#include "scene/nodes/LM_SceneNodes.h"

#include <algorithm>
#include <thread>

#include "core/base/LM_MessageSink.h"
#include "scene/nodes/LM_WorldLink.h"
#include "core/base/LM_MessageText.h"

TSector* WorldSector = nullptr;
P3DNode WorldNode = nullptr;
TCriticalSection MaterialLock;
void (*ReleaseLibMasterProc)(P3DNode Master) = nullptr;
void (*ReleaseDBMasterProc)(P3DNode Master) = nullptr;

namespace {

std::unique_ptr<T3DNode> WorldSectorHolder;   // owns WorldSector between module start and end


// A null Parent counts as free too; the world sector itself has one.
bool IsFree(const T3DNode* Node) { return Node->Parent == nullptr || Node->Parent == WorldNode; }

}  // namespace

std::string NameOf(const T3DNode* Node) { return Node ? CStrToPChar(Node->Name) : std::string("(none)"); }

// ==================================================================================================
// Module
// ==================================================================================================

void InitialiseSceneNodes() {
    // A repeated call keeps the existing world sector, so pointers to it held by nodes stay valid.
    if (WorldSector) return;
    std::unique_ptr<T3DNode> World = WorldLink.MakeSector();
    World->Name = StrToCStr("_World");
    World->ObjFlag |= OF_WorldSector;
    World->Parent = nullptr;   // the world sector itself hangs below nothing
    WorldSector = WorldLink.AsSector(*World);
    WorldNode = World.get();
    // Moving the unique_ptr leaves the node at its address, so the two borrowed globals set above
    // remain correct.
    WorldSectorHolder = std::move(World);
}

void FinaliseSceneNodes() {
    // The holder is reset while WorldNode is still set, because the node destructor reads that
    // global. Free nodes point at the world sector through Parent, so they should be gone before
    // this.
    WorldSectorHolder.reset();
    WorldSector = nullptr;
    WorldNode = nullptr;
}

// ==================================================================================================
// TPhysicsController
// ==================================================================================================

std::unique_ptr<TPhysicsController> TPhysicsController::CreateInstance() {
    return std::make_unique<TPhysicsController>();
}

void TPhysicsController::Integrate() {
    // A derived controller must override this; the base only reports and lets the caller carry on.
    // NameOf copes with a controller that has no node yet.
    ReportMessage(MK_Error, "Error", "Physics controller of " + NameOf(CObj) + " cannot be integrated.");
}

void TPhysicsController::SetObject(P3DNode Node) { CObj = Node; }

// ==================================================================================================
// T3DNode: life
// ==================================================================================================

T3DNode::T3DNode() : Parent(WorldNode), Name(StrToCStr("New")) {}

T3DNode::~T3DNode() {
    // Runs while this node's lists and shared data are still alive. Derived parts are already
    // destroyed by now, so a virtual call from here would reach the T3DNode version.
    LeaveGroupOnDestroy();
    // Children go with Child. Clear their back links first: a child's destructor must never see a
    // parent that is half destroyed.
    for (auto& C : Child) C->Parent = WorldNode;
}

// The acquire exchange pairs with the release store in ReleaseLock, making the previous holder's
// writes visible. The lock is not recursive: a thread that takes it twice spins forever.
void T3DNode::AcquireLock() {
    while (ThreadLock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

// ==================================================================================================
// T3DNode: hierarchy
// ==================================================================================================

P3DNode T3DNode::GetRootNode() {
    // In scene > sector > A > B, both A and B give A.
    P3DNode N = this;
    while (N->Parent && !IsSectorFlag(N->Parent->NodeFlag)) N = N->Parent;
    return N;
}

void T3DNode::SetSector(TSector* NewSector) {
    if (IsSectorFlag(NodeFlag)) return;   // a sector (or scene) is its own sector, and so is its content
    Sector = NewSector;
    for (auto& C : Child) C->SetSector(NewSector);
}

bool T3DNode::IsAncestorOf(const T3DNode* Node) const {
    // The walk begins at Node's parent, so a node is not its own ancestor; callers that must
    // exclude that case compare the pointers themselves.
    for (const T3DNode* P = Node ? Node->Parent : nullptr; P; P = P->Parent)
        if (P == this) return true;
    return false;
}

void T3DNode::SetSimInUse(bool InUse) { SimUse.store(InUse); }

bool T3DNode::SimInUse() const { return SimUse.load(); }

bool T3DNode::SubtreeInUse() const {
    if (SimInUse()) return true;
    return std::any_of(Child.begin(), Child.end(), [](const auto& C) { return C->SubtreeInUse(); });
}

// Returns false in every case, so the bool AddChild can report and return in one statement.
bool T3DNode::RefuseAsChild(const T3DNode* Node, const char* Why) {
    ReportMessage(MK_Error, "Error",
                  "Node " + NameOf(Node) + " cannot become a child of " + NameOf(this) + ": " + Why + ".");
    return false;
}

TSector* T3DNode::OwningSectorForChildren() {
    // A scene also has the sector bit but is not a plain sector, so its children get the scene's
    // own Sector value.
    return IsPlainSectorFlag(NodeFlag) ? WorldLink.AsSector(*this) : Sector;
}

// Performs no checks: callers must already have ruled out loops and nodes owned elsewhere. The
// sector comparison saves walking the whole subtree when the node already belongs to the right
// one.
void T3DNode::LinkChild(std::unique_ptr<T3DNode> Node) {
    Node->Parent = this;
    TSector* const Own = OwningSectorForChildren();
    if (Node->Sector != Own) Node->SetSector(Own);
    Child.push_back(std::move(Node));
}

P3DNode T3DNode::AddChild(std::unique_ptr<T3DNode>&& Node) {
    if (!Node) return nullptr;
    if (this == WorldNode) {
        RefuseAsChild(Node.get(), "the world sector holds no children");
        return nullptr;
    }
    // A free node can still be the root of the tree that holds this one, so being free does not
    // rule out a loop.
    if (Node.get() == this || Node->IsAncestorOf(this)) {
        RefuseAsChild(Node.get(), "it is an ancestor of that node");
        return nullptr;
    }
    if (!IsFree(Node.get())) {
        RefuseAsChild(Node.get(), "it still belongs to another parent");
        return nullptr;
    }
    // The raw pointer is taken before the move empties Node. Refusals above return without moving,
    // which leaves the caller's unique_ptr intact.
    const P3DNode Raw = Node.get();
    LinkChild(std::move(Node));
    return Raw;
}

bool T3DNode::AddChild(P3DNode Node) {
    if (!Node) return false;
    if (this == WorldNode) return RefuseAsChild(Node, "the world sector holds no children");
    if (Node == this || Node->IsAncestorOf(this)) return RefuseAsChild(Node, "it is an ancestor of that node");
    // A raw pointer cannot carry ownership, and a free node's unique_ptr is held somewhere else;
    // such a node has to go through the other overload.
    if (IsFree(Node)) return RefuseAsChild(Node, "a free node is handed over by its owner");
    // Also works when this node is already the parent: the child moves to the end, so A, B, C
    // becomes B, C, A after adding A.
    std::unique_ptr<T3DNode> Owned = Node->Parent->RemoveChild(Node);
    if (!Owned) return RefuseAsChild(Node, "its parent does not list it");
    LinkChild(std::move(Owned));
    return true;
}

std::unique_ptr<T3DNode> T3DNode::RemoveChild(P3DNode Node) {
    // Counts down from the last child; the test happens before the decrement, so the unsigned
    // index ends cleanly at 0 and an empty list is skipped.
    for (size_t I = Child.size(); I-- > 0;) {
        if (Child[I].get() != Node) continue;
        // Ownership is moved out before the erase, which would otherwise destroy the node. Its
        // Sector keeps the old value until it is linked again.
        std::unique_ptr<T3DNode> Owned = std::move(Child[I]);
        Child.erase(Child.begin() + std::ptrdiff_t(I));
        Owned->Parent = WorldNode;
        return Owned;
    }
    return nullptr;
}

std::unique_ptr<T3DNode> T3DNode::ReplaceChild(P3DNode Old, std::unique_ptr<T3DNode>&& New) {
    // Unlike AddChild, a refusal here is silent. Every test precedes the first move, so on null
    // New still belongs to the caller.
    if (!New || !IsFree(New.get()) || New.get() == this || New->IsAncestorOf(this)) return nullptr;
    const auto It = std::find_if(Child.begin(), Child.end(), [Old](const auto& C) { return C.get() == Old; });
    if (It == Child.end()) return nullptr;
    // The slot holds an empty pointer from here until New is moved in, so nothing in between may
    // walk this child list; SetSector walks only New's subtree.
    std::unique_ptr<T3DNode> Owned = std::move(*It);
    Owned->Parent = WorldNode;
    New->Parent = this;
    TSector* const Own = OwningSectorForChildren();
    if (New->Sector != Own) New->SetSector(Own);
    *It = std::move(New);
    return Owned;
}

std::unique_ptr<T3DNode> T3DNode::Unlink() {
    // Parent is not reset on success, so the node does not count as free until the caller changes
    // it.
    if (IsFree(this)) return nullptr;
    auto& Siblings = Parent->Child;
    const auto It = std::find_if(Siblings.begin(), Siblings.end(), [this](const auto& C) { return C.get() == this; });
    if (It == Siblings.end()) return nullptr;
    std::unique_ptr<T3DNode> Owned = std::move(*It);
    Siblings.erase(It);
    return Owned;
}

// ==================================================================================================
// T3DNode: world matrices
// ==================================================================================================

void T3DNode::UpdateOwnMatrices() {
    // A sector's direct children live in its frame: their world matrix is their local one.
    if (!Parent || IsSectorFlag(Parent->NodeFlag)) WrlMat = LclMat;
    else MulMat4x3(WrlMat, LclMat, Parent->WrlMat);
    // Vertices already in sector space must not be transformed a second time when drawn, hence the
    // identity. WrlMat is still computed above, because children build on it.
    if (ObjFlag & OF_SectorSpace) {
        GLMat = IdentityMat4x4;
        WCnt = LCnt;
    } else {
        Mat4x3ToMat4x4(GLMat, WrlMat);
        TransformVec3(WCnt, LCnt, WrlMat);
    }
}

void T3DNode::UpdateChildMatrices() {
    for (auto& C : Child) {
        // Caught per child, so a failure in one subtree is reported and its siblings are still
        // updated.
        try {
            C->Updatematrices();
        } catch (const std::exception& E) {
            ReportMessage(MK_Error, "Error", WithCause(NameOf(C.get()) + ": matrix hierarchy error.", E));
        }
    }
}

void T3DNode::Updatematrices() {
    try {
        // Must precede the children, whose world matrices multiply by this node's WrlMat. After a
        // reported failure they are still updated, from whatever WrlMat then holds.
        UpdateOwnMatrices();
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause(NameOf(this) + ": matrix hierarchy error.", E));
    }
    UpdateChildMatrices();
    StoreValidateID(1);   // the simulation thread places bodies with this too
}
