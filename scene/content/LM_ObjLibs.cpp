// Object libraries: finding, loading, instancing and releasing library objects.
#include "scene/content/LM_ObjLibs.h"

#include <algorithm>
#include <exception>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/base/LM_MessageSink.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "core/base/LM_MessageText.h"

namespace {

// Every live manager, so that the scene nodes' release hook reaches the one holding a master.
std::vector<TObjLibManager*> Managers;

void ReleaseLibMaster(P3DNode Master) {
    for (TObjLibManager* M : Managers) M->RemoveMaster(Master);
}

void MarkParts(T3DNode& Node) {
    for (int32_t I = 0; I <= Node.LastChildIndex(); ++I) {
        T3DNode& C = *Node.GetChild(I);
        if (C.NodeFlag & NF_RunTime) continue;   // run-time nodes and what hangs below them
        C.NodeFlag |= NF_LibPart;
        MarkParts(C);
    }
}

}  // namespace

TObjLibManager::TObjLibManager(TScene& Owner, std::vector<TDataLibrary*> Libraries) : Owner(Owner) {
    for (TDataLibrary* L : Libraries) UsedLib.push_back({L, {}, {}});
    Managers.push_back(this);
    ReleaseLibMasterProc = ReleaseLibMaster;
}

TObjLibManager::~TObjLibManager() {
    std::erase(Managers, this);
    if (Managers.empty()) ReleaseLibMasterProc = nullptr;
}

bool TObjLibManager::Find(const CStr& Name, int32_t& Lib, int32_t& Entry) const {
    CStr Lower;
    LowerCaseCStr16(Lower, Name);
    for (size_t L = 0; L < UsedLib.size(); ++L) {
        if (!UsedLib[L].Lib) continue;
        const int32_t E = UsedLib[L].Lib->GetEntry(Lower);
        if (E >= 0) {
            Lib = int32_t(L);
            Entry = E;
            return true;
        }
    }
    return false;
}

bool TObjLibManager::ObjExists(const CStr& Name) const {
    int32_t L, E;
    return Find(Name, L, E);
}

std::unique_ptr<T3DNode> TObjLibManager::GetLibObj(const CStr& Name) {
    int32_t L, E;
    if (!Find(Name, L, E)) return nullptr;
    return GetLibObjByIdx(L, E);
}

std::unique_ptr<T3DNode> TObjLibManager::GetLibObjByIdx(int32_t Lib, int32_t Entry) {
    if (Lib < 0 || size_t(Lib) >= UsedLib.size() || Entry < 0 || !UsedLib[size_t(Lib)].Lib ||
        !UsedLib[size_t(Lib)].Lib->ValidIndex(Entry))
        return nullptr;
    std::vector<int32_t>& Idx = UsedLib[size_t(Lib)].ObjIdx;
    if (size_t(Entry) >= Idx.size()) Idx.resize(size_t(Entry) + 1, 0);
    if (Idx[size_t(Entry)] > 0) {
        const P3DNode Master = InstObj[size_t(Idx[size_t(Entry)] - 1)];
        return Master ? InstanceNodeTree(*Master) : nullptr;
    }
    std::vector<int32_t>& Loading = UsedLib[size_t(Lib)].Loading;
    if (std::find(Loading.begin(), Loading.end(), Entry) != Loading.end()) {
        // Its own content asks for it: loading it again would never end.
        ReportMessage(MK_Error, "Object Library",
                      std::string("Error loading library object: ") +
                          CStrToPChar(UsedLib[size_t(Lib)].Lib->Entry[size_t(Entry)].Name) + "\nthe object contains itself");
        return nullptr;
    }
    Loading.push_back(Entry);
    std::unique_ptr<T3DNode> Master = LoadLibObj(Lib, Entry);
    Loading.erase(std::find(Loading.begin(), Loading.end(), Entry));
    if (!Master) return nullptr;   // the entry stays unloaded: the next request tries again
    // The lowest free slot from the second on, else a new one. Chosen after loading: the objects
    // this one holds were loaded meanwhile and have taken slots of their own.
    size_t Slot = 1;
    while (Slot < InstObj.size() && InstObj[Slot]) ++Slot;
    if (Slot >= InstObj.size()) InstObj.resize(Slot + 1, nullptr);   // slot 0 stays unused
    InstObj[Slot] = Master.get();
    Idx[size_t(Entry)] = int32_t(Slot) + 1;
    return Master;
}

std::unique_ptr<T3DNode> TObjLibManager::LoadLibObj(int32_t Lib, int32_t Entry) {
    TDataLibrary& L = *UsedLib[size_t(Lib)].Lib;
    const CStr Name = L.Entry[size_t(Entry)].Name;
    auto Fail = [&](const std::string& Why) -> std::unique_ptr<T3DNode> {
        ReportMessage(MK_Error, "Object Library",
                      std::string("Error loading library object: ") + CStrToPChar(Name) + (Why.empty() ? "" : "\n" + Why));
        return nullptr;
    };
    try {
        TMemoryBlock Block;
        if (!L.GetEntryData(Entry, Block)) return Fail("the library could not read the entry");
        if (L.Entry[size_t(Entry)].FFmt != 0) return Fail("the entry is not a content file");
        TLMCReader R;
        R.FileName = CStrToPChar(Name);
        R.GetMaterial = GetMaterial;
        BindObjLibs(R, *this);   // library objects may hold further library objects
        R.AssignMemBlock(TMemoryBlock::View(Block.Memory(), uint32_t(Block.Size())));
        std::vector<OwnedNode> Nodes;
        if (!R.ReadIntoScene(Owner, Nodes)) return Fail(R.LastError);
        if (Nodes.empty()) return Fail("the entry holds no node");
        std::unique_ptr<T3DNode> Master = std::move(Nodes[0]);
        Master->Name = Name;
        Master->NodeFlag |= NF_LibMaster;
        MarkParts(*Master);
        return Master;   // further top nodes are not part of the object and go with Nodes
    } catch (const std::exception& E) {
        return Fail(E.what());
    }
}

void TObjLibManager::RemoveMaster(P3DNode Node) {
    try {
        int32_t L, E;
        if (!Node || !Find(Node->Name, L, E)) return;
        const std::vector<int32_t>& Idx = UsedLib[size_t(L)].ObjIdx;
        if (size_t(E) >= Idx.size() || Idx[size_t(E)] <= 0) return;
        const size_t Slot = size_t(Idx[size_t(E)] - 1);
        if (InstObj[Slot] != Node) return;   // another manager's, or not this entry's master
        if (Node->InstanceOf == Node) {
            InstObj[Slot] = nullptr;
            UsedLib[size_t(L)].ObjIdx[size_t(E)] = 0;
        } else {
            InstObj[Slot] = Node->InstanceOf;
            Node->InstanceOf->NodeFlag |= NF_LibMaster;   // the heir is released in its turn
        }
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause("Unknown error on object library master transfer.", E));
    }
}

P3DNode TObjLibManager::MasterOf(const CStr& Name) const {
    int32_t L, E;
    if (!Find(Name, L, E)) return nullptr;
    const std::vector<int32_t>& Idx = UsedLib[size_t(L)].ObjIdx;
    if (size_t(E) >= Idx.size() || Idx[size_t(E)] <= 0) return nullptr;
    return InstObj[size_t(Idx[size_t(E)] - 1)];
}

std::unique_ptr<T3DNode> InstanceNodeTree(T3DNode& Master) {
    std::unique_ptr<T3DNode> N = Master.CreateInstance();
    if (!N) return nullptr;
    N->FunctionID = Master.FunctionID;
    N->NodeState = Master.NodeState;
    N->LclMat = Master.LclMat;
    for (int32_t I = 0; I <= Master.LastChildIndex(); ++I) {
        T3DNode& C = *Master.GetChild(I);
        if (C.NodeFlag & NF_NotInstanced) continue;
        if (std::unique_ptr<T3DNode> Sub = InstanceNodeTree(C)) N->AddChild(std::move(Sub));
    }
    return N;
}

void BindObjLibs(TLMCReader& Reader, TObjLibManager& Manager) {
    Reader.GetLibObj = [&Manager](const CStr& Name) { return Manager.GetLibObj(Name); };
}

std::unique_ptr<TSceneLibraries> MakeSceneLibraries(TScene& Scene) {
    return std::make_unique<TObjLibManager>(Scene, ProjectObjectLibraries());
}

std::vector<TDataLibrary*> ProjectObjectLibraries() {
    std::vector<TDataLibrary*> Libraries;
    if (ProjectManager)
        for (const auto& L : ProjectManager->ObjLib) Libraries.push_back(L.get());
    return Libraries;
}

bool ReplaceNodeWithGeometry(P3DNode& Node, std::unique_ptr<TGeometry> Geometry) {
    if (!Node || !Geometry) return false;
    const P3DNode Parent = Node->Parent;
    const auto Listed = [&] {
        for (const auto& C : Parent->ChildList())
            if (C.get() == Node) return true;
        return false;
    };
    if (!Parent || Parent == WorldSector || !Listed()) {
        ReportMessage(MK_Error, "Error", std::string("Node ") + CStrToPChar(Node->Name) +
                                             " has no parent to take the geometry in its place.");
        return false;
    }
    TGeometry& G = *Geometry;
    G.Parent = WorldSector;   // out of whatever list it was in: free until it takes Node's place
    G.LclMat = Node->LclMat;
    G.Name = Node->Name;
    G.NodeFlag = (G.NodeFlag & ~uint32_t(NF_NotInstanced)) | (Node->NodeFlag & NF_NotInstanced);
    for (auto& K : Node->KFController) {
        // A controller of the node's own placement writes into its LclMat: into the geometry's now.
        for (size_t Row = 0; K && Row < 4; ++Row)
            if (K->Res == &Node->LclMat[Row]) K->Res = &G.LclMat[Row];
        G.KFController.push_back(std::move(K));
    }
    Node->KFController.clear();
    // Running animations drive the controllers, which now belong to the geometry.
    if (TSector* S = Node->Sector; S && S->Scene)
        for (TActiveAnim& A : S->Scene->ActiveAnim)
            if (A.Obj == Node) A.Obj = &G;
    std::unique_ptr<T3DNode> Old = Parent->ReplaceChild(Node, std::move(Geometry));   // listed and free: taken
    G.SetSector(Old->Sector);
    while (Old->LastChildIndex() >= 0) G.AddChild(Old->RemoveChild(Old->GetChild(0)));
    G.Updatematrices();
    // Old is free now; DeleteNode frees it or hands it to its scene, like T3DNode.Delete.
    T3DNode::DeleteNode(std::move(Old), DF_ParentHandled);
    Node = &G;
    return true;
}

bool LoadLibEntry(TDataLibrary& Library, int32_t Entry, TSector& Sector, std::vector<std::unique_ptr<T3DNode>>& Result,
                  const std::function<TMaterial*(const CStr& Name)>& GetMaterial) {
    Result.clear();
    if (!Library.ValidIndex(Entry)) return false;
    const std::string Name = CStrToPChar(Library.Entry[size_t(Entry)].Name);
    TMemoryBlock Block;
    if (!Library.GetEntryData(Entry, Block) || Library.Entry[size_t(Entry)].FFmt != 0) {
        ReportMessage(MK_Error, "Object Library", "Error loading library object: " + Name + "\nthe entry is not a readable content file");
        return false;
    }
    TLMCReader R;
    R.FileName = Name;
    R.GetMaterial = GetMaterial;
    R.AssignMemBlock(TMemoryBlock::View(Block.Memory(), uint32_t(Block.Size())));
    R.TgtSector = &Sector;
    const bool Ok = R.ReadLMC();   // reports a refusal itself
    const bool Linked = R.SolveNodeRelations(Result);   // reports a bad handle itself
    R.AddGameObjs(Result);
    return Ok && Linked;
}
