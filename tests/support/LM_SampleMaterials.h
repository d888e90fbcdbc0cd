// The tiny sample data as the game opens its materials: `mkdata --variant tiny` writes into a
// temporary folder, Textures.lpk becomes the texture library and the "materials" library nested in
// Resource.lpk the project's material library (a new ProjectManager). The image and texture units
// must have started; the caller clears TextureLibraries and ProjectManager when it ends.
#pragma once

#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_Textures.h"
#include "tools/LMT_ProjectTools.h"
#include "support/LM_TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

// Use as ASSERT_NO_FATAL_FAILURE(OpenSampleMaterials(Temp)).
inline void OpenSampleMaterials(const TTempDir& Temp) {
    std::ostringstream Out, Err;
    ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
    auto Textures = std::make_unique<TPackageLibrary>();
    Textures->SetSource(Temp.File("Textures.lpk"));
    ASSERT_TRUE(Textures->Update());
    TextureLibraries.push_back(std::move(Textures));
    TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    TMemoryBlock Nested;
    ASSERT_TRUE(Resource.GetEntryData_N(StrToCStr("materials"), Nested));
    auto Mats = std::make_unique<TMemBlockLibrary>();
    ASSERT_TRUE(Mats->LoadMem(Nested));
    ProjectManager = std::make_unique<TProjectManager>();
    ProjectManager->MatLib.push_back(std::move(Mats));
}
