/*
 * Finds materials by name and shares them by reference count. A lookup tries the loaded slots,
 * then the libraries, and falls back to the default material. Releases arrive through
 * ReleaseMaterialProc, so InitialiseMaterials has to run before they can reach a manager. A count
 * that drops to zero only queues the material; FreeRemovedMaterials later empties its slot, which
 * the next load can reuse.
 */
#include "render/LM_Materials.h"

#include "core/program/LM_MessageSink.h"
#include "core/data/LM_ProjectEditor.h"
#include "scene/LM_SceneNodes.h"
#include "scene/LM_SceneNodes_Geometry.h"

#include <mutex>

namespace {

void ReleaseThroughManager(TMaterial* Material) {
    auto* M = static_cast<TManagedMaterial*>(Material);
    if (M->Manager)
        M->Manager->ReleaseMaterial(M);
    else if (--M->RefCount < 0)
        ReportMessage(MK_Error, "Error", "Negative material reference count.");
}

}  // namespace

TMaterialManager3::TMaterialManager3() : Default(std::make_unique<TManagedMaterial>()) {
    // The default never passes through Adopt, so its manager is set here; without it, releases
    // would take the branch that bypasses MaterialLock.
    Default->Manager = this;
    StrToCStr("default", Default->Name);
}

TMaterialManager3::~TMaterialManager3() = default;

std::vector<TDataLibrary*> TMaterialManager3::UsedLibs() const {
    std::vector<TDataLibrary*> Libs{const_cast<TMemBlockLibrary*>(&OwnLib)};
    if (ProjectManager)
        for (const auto& Lib : ProjectManager->MatLib) Libs.push_back(Lib.get());
    return Libs;
}

bool TMaterialManager3::MaterialExists(const CStr& Name) const {
    CStr Lower;
    LowerCaseCStr(Lower, Name);
    for (TDataLibrary* Lib : UsedLibs())
        if (Lib->GetEntry(Lower) >= 0) return true;
    return false;
}

// Takes the lowest free slot, so handles are reused: with slots {A, null, C} the newcomer gets
// handle 1, with {A, B} it gets 2.
TManagedMaterial* TMaterialManager3::Adopt(std::unique_ptr<TManagedMaterial> M) {
    size_t Slot = 0;
    while (Slot < Slots.size() && Slots[Slot]) ++Slot;
    if (Slot == Slots.size()) Slots.emplace_back();
    M->Handle = int32_t(Slot);
    M->Manager = this;
    Slots[Slot] = std::move(M);
    NewMat.push_back(int32_t(Slot));
    return Slots[Slot].get();
}

TMaterial* TMaterialManager3::GetMaterial(const CStr& Name) {
    for (auto It = Slots.rbegin(); It != Slots.rend(); ++It)
        if (*It && SameCStr((*It)->Name, Name)) {
            // This may lift a queued material from 0 back to 1; FreeRemovedMaterials then sees the
            // count and keeps it.
            ++(*It)->RefCount;
            return It->get();
        }
    CStr Lower;
    LowerCaseCStr(Lower, Name);
    std::vector<TDataLibrary*> Libs = UsedLibs();
    // With libraries {own, A, B} the order is B, A, own, so a project entry hides one of the same
    // name in the own library.
    for (auto It = Libs.rbegin(); It != Libs.rend(); ++It) {
        int32_t Entry = (*It)->GetEntry(Lower);
        if (Entry < 0) continue;
        TMemoryBlock Block;
        if (!(*It)->GetEntryData(Entry, Block) || Block.Size() == 0) {
            ReportMessage(MK_BoxError, "Material Manager", "Material has no data: " + CStrToPChar(Name));
            // Ends the whole search: an earlier library's entry of that name is not tried.
            break;
        }
        auto M = std::make_unique<TManagedMaterial>();
        M->Name = Name;
        M->Data.assign(Block.Memory(), Block.Memory() + Block.Size());
        TManagedMaterial* Got = Adopt(std::move(M));
        ++Got->RefCount;
        return Got;
    }
    ++Default->RefCount;
    return Default.get();
}

void TMaterialManager3::ReleaseMaterial(TMaterial* Material) {
    auto* M = static_cast<TManagedMaterial*>(Material);
    std::scoped_lock Lock(MaterialLock);
    if (--M->RefCount < 0) {
        ReportMessage(MK_Error, "Error", "Negative material reference count.");
        // Back to zero, so that the next reference counts as 1; the early return avoids queueing
        // the material here.
        M->RefCount = 0;
        return;
    }
    // The default is counted but never queued, as it lives outside Slots.
    if (M->RefCount == 0 && M != Default.get()) RemMat.push_back(M);
}

void TMaterialManager3::FreeRemovedMaterials() {
    std::scoped_lock Lock(MaterialLock);
    for (TManagedMaterial* M : RemMat)
        // Taken again since it was released: it stays.
        if (M->RefCount == 0 && M->Handle >= 0 && size_t(M->Handle) < Slots.size()) Slots[size_t(M->Handle)].reset();
    RemMat.clear();
}

void InitialiseMaterials() { ReleaseMaterialProc = ReleaseThroughManager; }
void FinaliseMaterials() { ReleaseMaterialProc = nullptr; }
