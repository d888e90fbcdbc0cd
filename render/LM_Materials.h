// The scene's material manager: materials found by name in material libraries (the scene's own,
// then the project's), shared by reference count. A material released to zero references waits in
// the removed list until the scene frees it at its next content update, after every renderer has
// dropped it. Main thread, except that releases take MaterialLock.
//
// The material's fields that the scene reads are the core record TMaterial; this unit adds what
// only the manager and the renderer need. Parsing a library entry into shading parameters is the
// renderer's work: until then a material keeps its entry's bytes and the core record's defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/gl/LM_Shaders.h"
#include "core/names/LM_Names.h"

class TMaterialManager3;

struct TManagedMaterial : TMaterial {
    TMaterialManager3* Manager = nullptr;   // borrowed: the manager owns the material
    std::vector<uint8_t> Data;              // the library entry as read
};

class TMaterialManager3 {
public:
    // An empty manager: its own library first in the list of used libraries, then the project's.
    TMaterialManager3();
    ~TMaterialManager3();
    TMaterialManager3(const TMaterialManager3&) = delete;
    TMaterialManager3& operator=(const TMaterialManager3&) = delete;

    // True when any used library holds an entry of that name.
    bool MaterialExists(const CStr& Name) const;
    // The material of that name with one more reference: a loaded one (newest first), else loaded
    // from a used library (searched last to first), else the default material. An entry whose data
    // cannot be read is reported ("Material has no data: ") and also gives the default.
    TMaterial* GetMaterial(const CStr& Name);
    // One reference less; at zero the material moves to the removed list (under MaterialLock).
    void ReleaseMaterial(TMaterial* Material);
    // Frees the removed materials (the scene's content update, once renderers have dropped them).
    void FreeRemovedMaterials();

    TMemBlockLibrary OwnLib;
    int32_t Materials() const { return int32_t(Slots.size()); }   // handle slots in use
    std::vector<int32_t> NewMat;            // handles added since the last content update
    std::vector<TManagedMaterial*> RemMat;  // released to zero, waiting to be freed
    void* Owner = nullptr;                  // the scene

private:
    std::vector<TDataLibrary*> UsedLibs() const;
    TManagedMaterial* Adopt(std::unique_ptr<TManagedMaterial> M);

    std::vector<std::unique_ptr<TManagedMaterial>> Slots;   // index = Handle; null = free slot
    std::unique_ptr<TManagedMaterial> Default;
};

// Routes the scene's material releases to the material's manager.
void InitialiseMaterials();
void FinaliseMaterials();
