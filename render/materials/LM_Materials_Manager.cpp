// The material manager: lookup, the slot table, the queues and late release.
#include "render/materials/LM_Materials.h"

#include "core/data/LM_ProjectEditor.h"
#include "core/base/LM_Assert.h"
#include "core/base/LM_MessageSink.h"
#include "scene/content/LM_ContentFormats.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"

#include <algorithm>

namespace {

// Managed materials with a manager go to ReleaseMaterial, which counts under its lock. Others are
// counted here without a lock, and one that is not a TManagedMaterial stays alive at zero.
// Material must not be null, since its count is read directly.
void ReleaseThroughManager(TMaterial* Material) {
    auto* M = dynamic_cast<TManagedMaterial*>(Material);
    if (M && M->Manager) {
        M->Manager->ReleaseMaterial(M);
    } else if (--Material->RefCount < 0) {
        ReportMessage(MK_Error, "Error", "Negative material reference count.");
    } else if (Material->RefCount == 0 && M) {
        delete M;   // a compiled material without a manager belongs to its references
    }
}

CStr Lowered(const CStr& Name) {
    CStr Lower;
    LowerCaseCStr(Lower, Name);
    return Lower;
}

// Removes the first match without keeping the order: erasing 4 from {4, 7, 9} leaves {9, 7}. A
// missing item changes nothing, which ReleaseMaterial relies on once the new-material queues have
// been drained.
template <class T>
void EraseMoveLast(std::vector<T>& V, const T& Item) {
    auto It = std::find(V.begin(), V.end(), Item);
    if (It == V.end()) return;
    *It = V.back();   // the last entry moves into its place
    V.pop_back();
}

}  // namespace

TMaterialManager3::TMaterialManager3() = default;

TMaterialManager3::~TMaterialManager3() {
    // Deletes the materials still in slots. Released ones have had their slot nulled and wait in
    // RemMat, so the two delete loops do not meet the same material twice.
    for (int32_t H = 0; H < Materials(); ++H) delete MaterialAt(H);
    for (auto& Block : Slots) delete[] Block.load();
    std::scoped_lock Lock(MaterialLock);
    // The scene's lists hold plain pointers to materials deleted here, and its Free callback
    // captures this manager, so both are cleared before the manager goes.
    if (Scene) {
        Scene->New.clear();
        Scene->Removed.clear();
        Scene->Free = nullptr;
    }
    for (TManagedMaterial* M : RemMat) delete M;
    RemMat.clear();
    NewMat.clear();
}

// -- The slot table ----------------------------------------------------------------------------------

TManagedMaterial* TMaterialManager3::MaterialAt(int32_t Handle) const {
    if (Handle < 0 || Handle >= Materials()) return nullptr;
    std::atomic<TManagedMaterial*>* Block = Slots[size_t(Handle / SlotBlockSize)].load(std::memory_order_acquire);
    return Block ? Block[Handle % SlotBlockSize].load(std::memory_order_acquire) : nullptr;
}

// Callers in this unit hold SlotsMtx, so there is one writer at a time and its own loads can be
// relaxed. The release stores pair with the acquire loads in MaterialAt.
void TMaterialManager3::SetSlot(int32_t Handle, TManagedMaterial* M) {
    auto& BlockRef = Slots[size_t(Handle / SlotBlockSize)];
    std::atomic<TManagedMaterial*>* Block = BlockRef.load(std::memory_order_relaxed);
    if (!Block) {
        // Published once and never moved or freed before the manager: readers keep their pointer.
        Block = new std::atomic<TManagedMaterial*>[SlotBlockSize]();
        BlockRef.store(Block, std::memory_order_release);
    }
    Block[Handle % SlotBlockSize].store(M, std::memory_order_release);
    // Raised after the slot is filled, so a reader that sees the new count also finds the block
    // and the pointer. Clearing a slot does not lower it.
    if (Handle >= Count.load(std::memory_order_relaxed)) Count.store(Handle + 1, std::memory_order_release);
}

// Relies on no slot below FirstEmpty being empty. With 0 to 2 in use, releasing 1 sets FirstEmpty
// to 1; the next call returns 1, and the one after skips 2 and returns 3. The caller must fill the
// slot before releasing SlotsMtx. Gives -1 when the table is full.
int32_t TMaterialManager3::TakeSlot() {
    int32_t H = FirstEmpty;
    while (H < Materials() && MaterialAt(H)) ++H;
    if (H >= SlotBlockSize * SlotBlocks) return -1;
    FirstEmpty = H + 1;
    return H;
}

// Lower must already be in lower case, because the comparison is exact. If names repeat, the
// highest handle wins.
TManagedMaterial* TMaterialManager3::FindLoaded(const CStr& Lower) const {
    for (int32_t H = Materials() - 1; H >= 0; --H) {
        TManagedMaterial* M = MaterialAt(H);
        if (M && M->Name == Lower) return M;
    }
    return nullptr;
}

// -- Libraries -----------------------------------------------------------------------------------------

std::vector<TDataLibrary*> TMaterialManager3::UsedLibs() const {
    std::vector<TDataLibrary*> Libs{const_cast<TMemBlockLibrary*>(&OwnLib)};
    if (ProjectManager)
        for (const auto& Lib : ProjectManager->MatLib) Libs.push_back(Lib.get());
    return Libs;
}

bool TMaterialManager3::MaterialExists(const CStr& Name) const {
    const CStr Lower = Lowered(Name);
    std::scoped_lock Lock(SlotsMtx);
    std::vector<TDataLibrary*> Libs = UsedLibs();
    for (auto It = Libs.rbegin(); It != Libs.rend(); ++It)
        if ((*It)->GetEntry(Lower) >= 0) return true;
    return false;
}

bool TMaterialManager3::GetMaterialData(const CStr& Name, std::vector<uint8_t>& Bytes) const {
    const CStr Lower = Lowered(Name);
    std::scoped_lock Lock(SlotsMtx);
    std::vector<TDataLibrary*> Libs = UsedLibs();
    for (auto It = Libs.rbegin(); It != Libs.rend(); ++It) {
        const int32_t Entry = (*It)->GetEntry(Lower);
        if (Entry < 0) continue;
        TMemoryBlock Block;
        // An entry whose data cannot be read ends the search; earlier libraries are not tried, and
        // Bytes keeps its old contents.
        if (!(*It)->GetEntryData(Entry, Block)) return false;
        Bytes.assign(Block.Memory(), Block.Memory() + Block.Size());
        return true;
    }
    return false;
}

bool TMaterialManager3::SetOwnRecord(const CStr& Name, std::span<const uint8_t> Record) {
    std::scoped_lock Lock(SlotsMtx);
    // Stays -1 if AddEntry assigns no handle, which is how a refused entry is recognised.
    int32_t Handle = -1;
    OwnLib.AddEntry(Name, Handle);
    if (Handle < 0) return false;
    TMemoryBlock Block = TMemoryBlock::View(const_cast<uint8_t*>(Record.data()), uint32_t(Record.size()));
    return OwnLib.SetEntryData(Handle, Block);
}

// -- Making materials -------------------------------------------------------------------------------

TManagedMaterial* TMaterialManager3::Publish(std::unique_ptr<TManagedMaterial> M) {
    const int32_t H = TakeSlot();
    if (H < 0) {
        ReportMessage(MK_BoxError, "Material Manager", "Too many materials: " + CStrToPChar(M->Name));
        return nullptr;
    }
    // Set before SetSlot, since lock-free readers may reach the material as soon as the slot is
    // written.
    M->Handle = H;
    TManagedMaterial* Got = M.release();
    SetSlot(H, Got);
    std::scoped_lock Lock(MaterialLock);
    NewMat.push_back(H);
    if (Scene) {
        Scene->New.push_back(Got);
        Scene->Count = Materials();
    }
    return Got;
}

// Does not look for a loaded material of the same name and, unlike GetMaterial, adds no reference
// for the caller. Null when no slot is left.
TManagedMaterial* TMaterialManager3::AddMaterial(std::span<const uint8_t> Record, const CStr& Name,
                                                 TRecordOrigin Origin) {
    // Compiled before it takes a slot, so no reader ever finds a half-made material; loading its
    // textures happens outside every lock.
    auto M = std::make_unique<TManagedMaterial>();
    M->Manager = this;
    M->Name = Name;
    M->Compile(Record, Origin);
    std::scoped_lock Lock(SlotsMtx);
    return Publish(std::move(M));
}

// Looks, compiles unlocked, then looks again under the lock. The result carries one reference for
// the caller.
TManagedMaterial* TMaterialManager3::GetDefaultMaterial() {
    {
        std::scoped_lock Lock(SlotsMtx);
        if (TManagedMaterial* D = MaterialAt(DefaultMatIdx)) {
            ++D->RefCount;
            return D;
        }
    }
    auto M = std::make_unique<TManagedMaterial>();
    M->Manager = this;
    M->Name = StrToCStr(DefaultMaterialName);
    M->Compile(DefaultMaterialRecord(), TRecordOrigin::RunTime);
    // Marks it as belonging to the own library, which leads ReleaseMaterial to the branch that can
    // reset DefaultMatIdx.
    M->MatLib = 0;
    std::scoped_lock Lock(SlotsMtx);
    // Another thread may have made it meanwhile: keep the first.
    if (TManagedMaterial* D = MaterialAt(DefaultMatIdx)) {
        ++D->RefCount;
        return D;
    }
    TManagedMaterial* D = Publish(std::move(M));
    if (!D) return nullptr;
    DefaultMatIdx = D->Handle;
    ++D->RefCount;
    return D;
}

// Returns a loaded material, else compiles one from the libraries, else falls back to the default;
// each carries a reference for the caller. It can still be null when the slot table is full.
TManagedMaterial* TMaterialManager3::GetMaterial(const CStr& Name) {
    const CStr Lower = Lowered(Name);
    std::vector<uint8_t> Bytes;
    int32_t Lib = -1, Entry = -1;
    {
        std::scoped_lock Lock(SlotsMtx);
        if (TManagedMaterial* M = FindLoaded(Lower)) {
            ++M->RefCount;
            return M;
        }
        std::vector<TDataLibrary*> Libs = UsedLibs();
        // Lib ends the loop at the first library holding the name, even if its data is unreadable;
        // Bytes then stays empty and the default material is used.
        for (int32_t I = int32_t(Libs.size()) - 1; I >= 0 && Lib < 0; --I) {
            Entry = Libs[size_t(I)]->GetEntry(Lower);
            if (Entry < 0) continue;
            Lib = I;
            TMemoryBlock Block;
            // The bytes are copied while the lock keeps the own library from changing under them.
            if (Libs[size_t(I)]->GetEntryData(Entry, Block) && Block.Size() > 0)
                Bytes.assign(Block.Memory(), Block.Memory() + Block.Size());
        }
    }
    if (Lib < 0) return GetDefaultMaterial();
    if (Bytes.empty()) {
        ReportMessage(MK_BoxError, "Material Manager", "Material has no data: " + CStrToPChar(Name));
        return GetDefaultMaterial();
    }
    auto M = std::make_unique<TManagedMaterial>();
    M->Manager = this;
    M->Name = Lower;
    M->Compile(Bytes, TRecordOrigin::Stored);
    M->MatLib = Lib;
    M->LibIdx = Entry;
    std::scoped_lock Lock(SlotsMtx);
    // Loaded by another thread while this one compiled: share that one.
    if (TManagedMaterial* Other = FindLoaded(Lower)) {
        ++Other->RefCount;
        return Other;
    }
    TManagedMaterial* Got = Publish(std::move(M));
    if (Got) ++Got->RefCount;
    return Got;
}

// -- Release ------------------------------------------------------------------------------------------

void TMaterialManager3::ReleaseMaterial(TManagedMaterial* M) {
    if (!M) return;
    // Held from the decrement until the slot is cleared, so GetMaterial cannot find M and add a
    // reference after its count reached zero.
    std::scoped_lock Lock(SlotsMtx);
    if (--M->RefCount < 0) {
        ReportMessage(MK_Error, "Error", "Negative material reference count.");
        // A release at count 0 gives -1, is reported and set back to 0; the material is not queued
        // for removal.
        M->RefCount = 0;
        return;
    }
    if (M->RefCount > 0) return;
    // An own-library entry goes with the last reference to its material, so a later GetMaterial no
    // longer finds it there.
    if (M->MatLib == 0) {
        const int32_t Entry = OwnLib.GetEntry(M->Name);
        if (Entry >= 0)
            OwnLib.RemoveEntry(Entry);
        else if (M->Handle == DefaultMatIdx)
            DefaultMatIdx = -1;
    }
    SetSlot(M->Handle, nullptr);
    // Keeps every slot below FirstEmpty occupied, as TakeSlot expects.
    FirstEmpty = std::min(FirstEmpty, M->Handle);
    // Handed over last: once it is in RemMat the thread that drains the queues may free it.
    std::scoped_lock Queues(MaterialLock);
    // A material released before the queues were drained must not be announced as new: its handle
    // is now empty or may go to another material.
    EraseMoveLast(NewMat, M->Handle);
    if (Scene) {
        // The cast gives both arguments the same element type, which the template needs to deduce
        // T.
        EraseMoveLast(Scene->New, static_cast<TMaterial*>(M));
        Scene->Removed.push_back(M);
    }
    RemMat.push_back(M);
}

// The scene's way to free a material, through its Free callback. A pointer not waiting in RemMat
// is ignored; the deletion runs after the lock is dropped.
void TMaterialManager3::FreeMaterial(TMaterial* Material) {
    TManagedMaterial* M = nullptr;
    {
        std::scoped_lock Lock(MaterialLock);
        auto It = std::find(RemMat.begin(), RemMat.end(), Material);
        if (It == RemMat.end()) return;
        M = *It;
        RemMat.erase(It);
    }
    delete M;
}

void TMaterialManager3::FreeRemovedMaterials() {
    std::vector<TManagedMaterial*> Gone;
    {
        std::scoped_lock Lock(MaterialLock);
        LM_ASSERT(!Scene, "with a scene attached the scene frees removed materials");
        // Swapping empties the queue under the lock and leaves the deletions to run outside it.
        Gone.swap(RemMat);
    }
    for (TManagedMaterial* M : Gone) delete M;
}

// Appends to both lists. Ownership of the removed materials passes to the caller's unique_ptrs, so
// RemMat must be cleared with them.
void TMaterialManager3::TakeQueues(std::vector<int32_t>& New,
                                   std::vector<std::unique_ptr<TManagedMaterial>>& Removed) {
    std::scoped_lock Lock(MaterialLock);
    LM_ASSERT(!Scene, "with a scene attached the scene takes the queues");
    New.insert(New.end(), NewMat.begin(), NewMat.end());
    NewMat.clear();
    for (TManagedMaterial* M : RemMat) Removed.emplace_back(M);
    RemMat.clear();
}

// Hands over the backlog of both queues, so the scene also learns of materials made or released
// before it was attached. S is kept by address and written by the destructor, so it must outlive
// the manager.
void TMaterialManager3::AttachScene(TSceneMaterials& S) {
    std::scoped_lock Lock(MaterialLock);
    Scene = &S;
    S.Free = [this](TMaterial* M) { FreeMaterial(M); };
    for (int32_t H : NewMat)
        if (TManagedMaterial* M = MaterialAt(H)) S.New.push_back(M);
    S.Removed.insert(S.Removed.end(), RemMat.begin(), RemMat.end());
    S.Count = Materials();
}

// Routes releases made through ReleaseMaterialProc to each material's own manager.
void InitialiseMaterials() { ReleaseMaterialProc = ReleaseThroughManager; }
void FinaliseMaterials() {
    ReleaseMaterialProc = nullptr;
    ContentFormats.Free();
}
