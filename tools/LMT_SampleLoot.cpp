// The sample loot: the chests, their loot tables and the level that places them (see the header).
#include "tools/LMT_SampleLoot.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleScenes.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// Base UIDs of the sample items the tables draw from.
constexpr uint32_t Letter = 268, Sword = 23, Mace = 83, Axe = 79, Hatchet = 46, Shield = 80, Dagger = 32, Torch = 31;
constexpr uint32_t Tunic = 141, Trousers = 142, Boots = 143, Vest = 105, Cap = 144, Gloves = 145;
// Row flags: a main-draw row; an outfit colour scheme rolled for what it draws.
constexpr uint8_t Main = 0x02, Colours = 0x80;

// Appends a fixed-size record as one property block: AddPropBlock makes room and returns the
// offset of the payload, and the record is copied there byte for byte, so T must be a plain
// structure without pointers to owned data. Cls gathers the type bits of the blocks in Data.
template <class T>
void AddBlock(std::vector<uint8_t>& Data, uint32_t& Cls, uint32_t Type, const T& Record) {
    const size_t At = AddPropBlock(Data, Type, uint32_t(sizeof(T)));
    std::memcpy(Data.data() + At, &Record, sizeof(T));
    Cls |= Type;
}
// For payloads of varying length. Given a byte vector, overload resolution prefers this plain
// function to the template, which would copy the vector object itself instead of its elements.
void AddBlock(std::vector<uint8_t>& Data, uint32_t& Cls, uint32_t Type, const std::vector<uint8_t>& Payload) {
    const size_t At = AddPropBlock(Data, Type, uint32_t(Payload.size()));
    std::memcpy(Data.data() + At, Payload.data(), Payload.size());
    Cls |= Type;
}
// AddEntry comes first because it sets the handle the other two calls need. Cls must be the one
// gathered while Data was built, so that the two agree on the blocks present.
void Store(TObjectDB& DB, uint32_t UID, const std::vector<uint8_t>& Data, uint32_t Cls) {
    int32_t H = -1;
    DB.AddEntry(UID, H);
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, Cls);
}

void LootTable(TObjectDB& DB, uint32_t UID, uint8_t MinDraws, uint8_t MaxDraws, const std::vector<THandLootRow>& Rows) {
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    AddBlock(Data, Cls, PB_LootTable, LootTablePayload(MakeLootTable(MinDraws, MaxDraws, Rows)));
    Store(DB, UID, Data, Cls);
}

// A chest of the level: its own name and description in the level's strings, its model, a 6 x 4
// grid, and its items: base UIDs as they are, loot slots as (scene-scoped table UID, count).
void Chest(TObjectDB& DB, TStringLibrary& Strings, uint32_t UID, const char* Name, const char* Desc,
           std::initializer_list<uint32_t> Items, std::initializer_list<std::pair<uint32_t, int>> Slots) {
    // Adds a text to the level's string library and returns its handle with the StrInheritHandle
    // bit set; the record stores this number, not the text.
    auto Text = [&](const char* T) {
        const int32_t H = Strings.AddEntry();
        Strings.SetEntryData(H, T);
        return StrInheritHandle | uint32_t(H);
    };
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    AddBlock(Data, Cls, PB_Link, TCLink{});
    TCItem I{};
    I.ModelName = StrToCStr(SampleChestModel);
    I.NameStr = Text(Name);
    I.DescStr = Text(Desc);
    AddBlock(Data, Cls, PB_ItemRec, I);
    TContents C;
    C.Head.GridW = 6;
    C.Head.GridH = 4;
    C.Head.Capacity = 24;
    C.Head.MaxSize = 4;
    int16_t Cell = 0;
    // Items are laid out two cells apart, row by row: cells 0, 2, 4 are the columns of row 0 and
    // cell 6 becomes column 0 of row 1. The oak chest's five entries land at (0,0), (2,0), (4,0),
    // (0,1) and (2,1). The 6 x 4 grid therefore takes 12 entries at most; a thirteenth would get
    // row 4, outside it.
    auto Put = [&](uint32_t ItemUID) {
        C.Items.push_back({ItemUID, 0, {int16_t(Cell % 6), int16_t(Cell / 6)}});
        Cell = int16_t(Cell + 2);
    };
    for (uint32_t U : Items) Put(U);
    // A slot is an entry whose UID names a loot table instead of an item; the ScopeScene bit
    // points it at the level's own database.
    for (const auto& [Table, Count] : Slots)
        for (int K = 0; K < Count; ++K) Put(ScopeScene | Table);
    // Has to follow the last Put and precede ContentsPayload, which is given the finished head.
    C.Head.Count = uint32_t(C.Items.size());
    AddBlock(Data, Cls, PB_Contents, ContentsPayload(C));
    Store(DB, UID, Data, Cls);
}

std::unique_ptr<T3DNode> Placement(uint32_t UID, TA3f At) {
    auto N = std::make_unique<T3DNode>();
    N->Name = StrToCStr("chest" + std::to_string(UID));
    N->NodeFlag |= NF_DBObject;
    // The flag marks the node as a database object and FunctionID names its record. The UID
    // carries the same ScopeScene bit that TLootDatabase gives its database.
    N->FunctionID = ScopeScene | UID;
    N->LclMat[3] = At;
    return N;
}

// The scene's content, with Database writing the database chunk's image and strings.
std::vector<uint8_t> Write(TScene& Scene, std::function<void(TLMCExporter&)> Database) {
    std::vector<P3DNode> Top;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.AssignMemBlock(TMemoryBlock());
    // Database may be null, as for the chest model, and then the exporter's hook is left empty.
    X.SaveDatabase = std::move(Database);
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}

// The level's database and its strings.
struct TLootDatabase {
    TObjectDB DB{ScopeScene};
    TStringLibrary Strings;
    TLootDatabase();
};

TLootDatabase::TLootDatabase() {
    LootTable(DB, SampleArmouryTable, 1, 3,
              {{Sword, 20, 0, 0, 1, Main}, {Mace, 15, 0, 0, 1, Main}, {Axe, 15, 0, 0, 1, Main}, {Hatchet, 20, 0, 0, 2, Main},
               {Shield, 10, 0, 1, 1, 0}, {Dagger, 25, 60, 0, 0, 0}, {Torch, 30, 0, 0, 0, 0}, {0, 40, 0, 0, 0, 0}});
    LootTable(DB, SampleWardrobeTable, 1, 2,
              {{Tunic, 20, 0, 0, 0, Main | Colours}, {Trousers, 20, 0, 0, 0, Main | Colours}, {Boots, 15, 0, 0, 1, Main},
               {Vest, 10, 0, 0, 1, Main}, {Cap, 20, 0, 0, 0, 0}, {Gloves, 20, 0, 0, 0, 0}, {0, 30, 0, 0, 0, 0}});
    // Chests name their tables by UID, so a table's UID constant can change without touching these
    // calls.
    Chest(DB, Strings, SampleOakChest, "Oak chest", "A chest of oak planks.", {Letter}, {{SampleArmouryTable, 4}});
    Chest(DB, Strings, SampleIronChest, "Iron-bound chest", "Oak planks bound with iron bands.", {},
          {{SampleArmouryTable, 3}, {SampleWardrobeTable, 2}});
}

}  // namespace

std::vector<uint8_t> SampleLootDatabaseImage() { return TLootDatabase().DB.SaveToBytes(); }

std::function<void(TLMCExporter&)> SampleLootDatabaseChunks() {
    // The returned function outlives this call and std::function needs a copyable target, so the
    // data sits behind shared pointers that the copies share. The image is made once here, while
    // the strings are written out from Level at each call.
    auto Level = std::make_shared<TLootDatabase>();
    auto Image = std::make_shared<std::vector<uint8_t>>(Level->DB.SaveToBytes());
    return [Level, Image](TLMCExporter& E) {
        E.StartChunk(CID_DatabaseImage);
        E.Write(Image->data(), uint32_t(Image->size()));
        E.EndChunk();
        E.StartChunk(CID_DatabaseStrings);
        Level->Strings.SaveToStream(E);
        E.EndChunk();
    };
}

std::unique_ptr<T3DNode> SampleChestPlacement(uint32_t UID, TA3f At) { return Placement(UID, At); }

std::vector<uint8_t> SampleLootLevelContent() {
    // Declared before the scene so that the materials outlive the meshes that were given pointers
    // to them.
    TSampleMaterials Mats;
    TScene Scene;
    // Half a height of 5 about y = -5 puts the floor's top at y = 0, where the chests are placed.
    Scene.AddChild(MakeBoxMesh("floor", {300, 5, 300}, {0, -5, 0}, Mats.Get("+uwa_floor01")));
    auto Lamp = std::make_unique<TLightSource>();
    Lamp->Name = StrToCStr("light");
    // Clears the old orientation bits before setting the new one, as they form one field of the
    // flags.
    Lamp->ObjFlag = (Lamp->ObjFlag & ~uint32_t(OF_OrientMask)) | OF_LightNotSpot;
    Lamp->LclMat[3] = {0, 220, 0};
    Lamp->Colour = {1, 0.85f, 0.7f};
    Lamp->Multiplier = 1;
    Lamp->AttenDist = 700;
    Scene.AddChild(std::move(Lamp));
    Scene.AddChild(Placement(SampleOakChest, {-120, 0, 60}));
    Scene.AddChild(Placement(SampleIronChest, {120, 0, 60}));
    return Write(Scene, SampleLootDatabaseChunks());
}

std::vector<uint8_t> SampleChestModelContent() {
    TSampleMaterials Mats;
    TScene Scene;
    // Centred at y = 25 with half a height of 25, the box stands on its origin, so a chest placed
    // at floor height does not sink in. The mesh, the package entry and the chest records share
    // the SampleChestModel name.
    Scene.AddChild(MakeBoxMesh(SampleChestModel, {40, 25, 25}, {0, 25, 0}, Mats.Get("wood01")));
    return Write(Scene, nullptr);
}

bool AddSampleLootLevel(TPackageWriter& Resource) {
    std::vector<uint8_t> Level = SampleLootLevelContent();
    return !Level.empty() && Resource.AddEntry(SampleLootLevel, std::move(Level));
}

bool AddSampleChestModel(TPackageWriter& Objects) {
    std::vector<uint8_t> Model = SampleChestModelContent();
    return !Model.empty() && Objects.AddEntry(SampleChestModel, std::move(Model));
}

std::vector<uint8_t> SampleLootSaveFile(const std::string& Folder) {
    // Works on the game's global save state, so a game in progress is dropped both here and at the
    // end.
    ResetSaveGames();
    StorySaves().Folder = Folder;
    // A folder "out" becomes "out/"; an empty one stays empty, which the first test also needs
    // before back() may be called.
    if (!Folder.empty() && Folder.back() != '/') StorySaves().Folder += '/';
    TPlayerState& P = CurrentPlayer();
    InitDefaultCharacter(P.Character);
    P.Character.Name = StrToCStr("Corwin");
    P.LootSeed = 4242;
    P.Flags = 0;   // written before the portal-reset flag existed
    const std::vector<uint8_t> Level = SampleLootLevelContent();
    std::vector<uint8_t> Bytes;
    if (!Level.empty() && StorySaves().CreateNewSaveSlot("Corwin") > 0) {
        TSceneSave S;
        S.SceneKey = StrToCStr("t_loot");
        // Captures Level by reference, which holds because SaveGame runs while Level is in scope.
        S.WriteScene = [&](TLMCExporter& E) {
            E.Write(Level.data(), uint32_t(Level.size()));
            return true;
        };
        // The level goes in twice: SaveGame writes it as the scene entry t_loot, and SetData
        // stores the same bytes under the PastPortalScene name.
        if (SaveGame(S) && SaveBlockFile().SetData(StrToCStr(std::string(PastPortalScene)), Level)) {
            // The block file is closed before its bytes are read back from disk.
            SaveBlockFile().CloseFile();
            ReadHostFile(StorySaves().GetSaveFileName(SaveKindSave), Bytes);
        }
    }
    // Reached on failure as well, so the state is cleared whether or not Bytes was filled.
    ResetSaveGames();
    ClearSettings();
    return Bytes;
}
