// The scene database through the content reader's and writer's hooks.
#include "game/data/world/QV_SceneDatabase.h"

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"

// Joins one string library to the scene database and carries both through content files. On
// reading, one hook attaches the library to the database before loading the image, and another
// fills the library from its own bytes. On writing, the image chunk is closed before the strings
// chunk begins.
TStringLibrary& SceneDBStrings() {
    static TStringLibrary Strings;
    return Strings;
}

void HookSceneDatabase(TLMCReader& Reader) {
    TLMCReader* R = &Reader;
    // The hook keeps the reader's address, so the reader must stay in place for as long as the
    // hook can run.
    Reader.LoadObjectDB = [R](std::span<const uint8_t> Image) {
        SceneObjectDB().StringLib = &SceneDBStrings();
        SceneObjectDB().LoadMem(Image, R->FileName);
    };
    Reader.LoadDBStrings = [](std::span<const uint8_t> Bytes) {
        // The string library copies what it keeps; the view only lives for the call.
        SceneDBStrings().LoadMem(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    };
}

void SaveSceneDatabase(TLMCExporter& E) {
    TObjectDB& DB = SceneObjectDB();
    if (DB.Entriesn() == 0) return;
    std::vector<uint8_t> Image = DB.SaveToBytes();
    E.StartChunk(CID_DatabaseImage);
    E.Write(Image.data(), uint32_t(Image.size()));
    E.EndChunk();
    E.StartChunk(CID_DatabaseStrings);
    SceneDBStrings().SaveToStream(E);
    E.EndChunk();
}

void HookSceneDatabase(TLMCExporter& Exporter) { Exporter.SaveDatabase = SaveSceneDatabase; }
