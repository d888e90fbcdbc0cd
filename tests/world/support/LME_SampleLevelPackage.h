// The resource package the world tests read: the tile sets and levels mkdata writes, held in
// memory and made the tile sets' source for the scope of a holder, with the materials they name
// given to every content read meanwhile (as the game's material manager gives them).
#pragma once

#include <memory>

#include "core/data/LM_DataManager.h"
#include "core/gl/LM_Shaders.h"
#include "scene/content/LM_Import_LMC2.h"
#include "support/LM_ScopedOverride.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleLevels.h"
#include "world/tiles/LME_TileSets.h"

// The sample levels' materials, by name; each content read takes them while a holder lives.
inline std::vector<std::unique_ptr<TMaterial>>& SampleLevelMaterials() {
    static std::vector<std::unique_ptr<TMaterial>> M = [] {
        std::vector<std::unique_ptr<TMaterial>> L;
        for (const char* N : {"uwa_wall01", "+uwa_floor01", "uwa_ceil01"}) {
            L.push_back(std::make_unique<TMaterial>());
            L.back()->Name = StrToCStr(N);
        }
        return L;
    }();
    return M;
}
inline void GiveSampleLevelMaterials(TLMCReader& R, TScene&) {
    R.GetMaterial = [](const CStr& Name) -> TMaterial* {
        for (auto& M : SampleLevelMaterials())
            if (M->Name == Name) return M.get();
        return nullptr;
    };
}
inline const TContentExtension SampleLevelMaterialsExtension{GiveSampleLevelMaterials, nullptr, nullptr};

struct TSampleLevelPackage {
    explicit TSampleLevelPackage(bool WithTileSets = true) {
        RegisterContentExtension(&SampleLevelMaterialsExtension);
        TPackageWriter W;
        if (WithTileSets) {
            EXPECT_TRUE(W.AddEntry("gews_uwa01.lmc", SampleWallSetContent()));
            EXPECT_TRUE(W.AddEntry("gefs_uwa01.lmc", SampleFloorSetContent()));
        }
        EXPECT_TRUE(W.AddEntry("kelmora01.lmc", SampleKelmora01Content()));
        Bytes = W.Build();
        EXPECT_TRUE(Library.LoadMem(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()))));
    }
    ~TSampleLevelPackage() { UnregisterContentExtension(&SampleLevelMaterialsExtension); }
    std::vector<uint8_t> Bytes;
    TMemBlockLibrary Library;
    TScopedOverride<TDataLibrary*> Source{TileSetSource, &Library};
};
