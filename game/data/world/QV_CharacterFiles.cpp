// Character files and item transfer (see the header).
#include "game/data/world/QV_CharacterFiles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_DataStream.h"
#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_ProjectEditor.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "platform/LP_Files.h"
#include "scene/world/LM_Scenes.h"

namespace {

// Carries a character and its items between stored images, the scene database and the world
// database. Loading reads the record into a copy and the image's chunks into one shared scratch
// database, then imports the worn, hand and inventory items into the scene database and rewrites
// those references before the caller's record is replaced. For storing, CopyObjToDB and
// ExportObjToDB gather items in a database that CharacterImage writes after the record. Presets
// are such images held in the actors package, which must be opened or set first. Placed and
// old-layout characters go on from a record to a scene node.
constexpr uint32_t ChunkHead = 8;
constexpr uint32_t ScopeAny = ScopeScene | ScopeWorld;

void ReportFile(const std::string& Text) { ReportMessage(MK_Error, "Character file", Text); }

// The scratch of character loads: the items' own database and strings, replaced by every load.
struct TCharScratch {
    // The database reads its texts through a pointer to the Strings member beside it, so this
    // object must stay where it was built: a copy would still point at the first one's strings.
    TCharScratch() : DB(ScopeScene) { DB.StringLib = &Strings; }
    TObjectDB DB;
    TStringLibrary Strings;
};
// Made at the first load and shared by all later ones. Each accepted record clears it, so nothing
// may keep UIDs or text handles into it after the load returns.
TCharScratch& Scratch() {
    static TCharScratch S;
    return S;
}

// Owns the package opened by OpenActorLibrary. It is handed out by reference so that opening and
// closing can replace the pointer itself.
std::unique_ptr<TMemBlockLibrary>& Actors() {
    static std::unique_ptr<TMemBlockLibrary> A;
    return A;
}

// The text a handle of an object of DB names: its own (bit 31 with an index) from DB's strings, or
// a base text from the base database's. False when it cannot be read.
bool ResolveText(uint32_t Handle, const TObjectDB& DB, std::string& Text) {
    if (Handle & StrInheritHandle) {
        // Dropping bit 31 leaves the index: $80000005 is entry 5 of DB's own strings, while a
        // plain 5 is entry 5 of the base strings. Index 0 means no text.
        const int32_t I = int32_t(Handle & StrOwnIndexBits);
        return I != 0 && DB.StringLib && DB.StringLib->GetEntryData(I, Text);
    }
    return Handle != 0 && BaseObjectDB().StringLib && BaseObjectDB().StringLib->GetEntryData(int32_t(Handle), Text);
}

// Text added to Into as an own string: its handle, $80000000 for none.
uint32_t AddText(TStringLibrary* Into, const std::string& Text) {
    if (!Into || Text.empty()) return StrInheritHandle;
    const int32_t H = Into->AddEntry();
    if (H <= 0 || !Into->SetEntryData(H, Text)) return StrInheritHandle;
    return StrInheritHandle | uint32_t(H);
}

// The item block's text handles of Data (an object of From) re-pointed at texts copied into Into;
// with OwnOnly, base handles stay.
void CopyTexts(std::vector<uint8_t>& Data, const TObjectDB& From, TStringLibrary* Into, bool OwnOnly) {
    const int64_t H = FindPropBlock(Data, PB_ItemRec);
    if (H < 0) return;
    const size_t At = size_t(H) + PropBlockHead;
    // The stored size counts the block's head as well, so head plus item record is the least that
    // can be copied out. The handles of a shorter block are left as they are.
    if (GetLE32(Data.data() + H + 4) < PropBlockHead + sizeof(TCItem)) return;
    TCItem Item{};
    std::memcpy(&Item, Data.data() + At, sizeof Item);
    for (uint32_t* Handle : {&Item.NameStr, &Item.DescStr}) {
        // A base handle is looked up in the base strings whichever database the object lies in, so
        // it may stay when the copy remains beside the base database.
        if (OwnOnly && !(*Handle & StrInheritHandle)) continue;
        if ((*Handle & StrOwnIndexBits) == 0) {
            *Handle = StrInheritHandle;
            continue;
        }
        // A readable text comes out as an own handle of Into, even if it was a base one: base
        // handle 7 stored as entry 3 becomes $80000003.
        std::string Text;
        *Handle = ResolveText(*Handle, From, Text) ? AddText(Into, Text) : StrInheritHandle;
    }
    std::memcpy(Data.data() + At, &Item, sizeof Item);
}

// A new entry of DB with Data and Cls: its UID (0 when none could be made).
uint32_t AddEntryTo(TObjectDB& DB, const std::vector<uint8_t>& Data, uint32_t Cls) {
    const uint32_t U = DB.NewUID();
    int32_t H = -1;
    // A number above ObjDBMaxUID would spill into the scope bits. That and a refused entry both
    // give 0, which the callers take as failure.
    if (U > ObjDBMaxUID || !DB.AddEntry(U, H)) return 0;
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, Cls);
    return U;
}

// Every item reference of C (worn, both hand sets, inventory) passed through Map.
template <class F>
void MapItemRefs(TQVCharacter& C, F&& Map) {
    // Map is called once for each reference, not once for each item, so a caller that creates
    // objects must remember the UIDs it has already answered.
    for (TGameItemRef& R : C.Equip) R.iUID = Map(R.iUID);
    for (TGameItemRef& R : C.HandEq) R.iUID = Map(R.iUID);
    for (TGameItemRef& R : C.HandEq2) R.iUID = Map(R.iUID);
    for (TCharItem& I : C.Inventory.CItem) I.ItmUID = Map(I.ItmUID);
}

bool ReadFile(const std::filesystem::path& File, std::vector<uint8_t>& Bytes) {
    return PlatReadWholeFile(File.string(), Bytes) == TPlatReadResult::Ok;
}

}  // namespace

// -- Moving items --------------------------------------------------------------------------------------

void MoveCharItemsToWorldDB(TQVCharacter& C) {
    // The transfer map remembers what has moved until StopTransferMap, so all the moves below must
    // lie between the two calls for repeated references to end at the same new UID.
    StartTransferMap();
    for (TGameItemRef& R : C.Equip) {
        const uint32_t Old = R.iUID;
        R.iUID = MoveObjToWorldDB(Old);
        // An unchanged UID counts as a failure only if it had the scene bit, so empty slots and
        // base items do not end the loop. The break leaves this loop alone: loadouts, hands and
        // inventory are still tried.
        if ((Old & ScopeScene) && R.iUID == Old) break;   // it could not move: the rest stay
    }
    for (TCharacterLoadout& L : C.Loadout) {
        for (TGameItemRef& R : L.Equip) R.iUID = MoveObjToWorldDB(R.iUID);
        for (TGameItemRef& R : L.HandEq) R.iUID = MoveObjToWorldDB(R.iUID);
        for (TGameItemRef& R : L.HandEq2) R.iUID = MoveObjToWorldDB(R.iUID);
    }
    for (TGameItemRef& R : C.HandEq) R.iUID = MoveObjToWorldDB(R.iUID);
    for (TGameItemRef& R : C.HandEq2) R.iUID = MoveObjToWorldDB(R.iUID);
    MoveContainerToWorldDB(C.Inventory);
    StopTransferMap();
}

// Opens no transfer map itself. Called from MoveCharItemsToWorldDB it shares the map opened there,
// so an item both held and listed in the inventory gets one new UID.
void MoveContainerToWorldDB(TQVItemContainer& Container) {
    for (TCharItem& I : Container.CItem) I.ItmUID = MoveObjToWorldDB(I.ItmUID);
}

// The record is const and keeps its UIDs although their objects are deleted, so it must not be
// used to look those items up afterwards.
void DeleteCharacterItems(const TQVCharacter& C) {
    for (const TGameItemRef& R : C.Equip)
        if (R.iUID & ScopeAny) DeleteScopedObject(R.iUID);
    for (const TCharItem& I : C.Inventory.CItem)
        if (I.ItmUID & ScopeAny) DeleteScopedObject(I.ItmUID);
}

// -- Between databases ----------------------------------------------------------------------------------

uint32_t ImportObjToSceneDB(uint32_t UID, const TObjectDB& Source) {
    // A UID without scope bits is a base object or an empty slot and needs no copy. Otherwise the
    // scope bits are masked off to find the entry: $80000005 is entry 5 of Source, and if the
    // scene hands out number 12 the result is $8000000C.
    if (!(UID & ScopeAny)) return UID;
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if (!Source.CopyObjData(UID & ObjDBMaxUID, Data, &Cls) || !CheckPropChain(Data)) return UID;
    TObjectDB& Scene = SceneObjectDB();
    // Must come before CopyTexts: with no library to copy into, AddText answers none and the item
    // would lose its own texts.
    if (!Scene.StringLib) Scene.StringLib = &SceneDBStrings();
    CopyTexts(Data, Source, Scene.StringLib, true);
    const uint32_t U = AddEntryTo(Scene, Data, Cls);
    return U ? ScopeScene | U : UID;
}

// Each failure gives back the old UID rather than 0, so a reference can be overwritten with the
// result without being emptied. Promotion comes first because the copy is taken from the promoted
// instance.
uint32_t ExportObjToDB(uint32_t UID, TObjectDB& Target) {
    TCLink Link{};
    if (!GetObjRecord(UID, PB_Link, Link) || !(Link.LinkFlags & 1)) return UID;
    const uint32_t U = CopyObjToDB(PromoteToSceneInstance(UID), Target);
    return U ? U : UID;
}

uint32_t CopyObjToDB(uint32_t UID, TObjectDB& Target) {
    std::vector<uint8_t> Data;
    uint32_t Entry = 0, Cls = 0;
    const TObjectDB& From = ObjectDBOf(UID, Entry);
    if (!From.CopyObjData(Entry, Data, &Cls) || !CheckPropChain(Data)) return 0;
    // Base texts are copied too, so the object can be read from Target and its strings alone. If
    // Target has no string library, the texts become none.
    CopyTexts(Data, From, Target.StringLib, false);
    const uint32_t U = AddEntryTo(Target, Data, Cls);
    // The scene bit is set although the object lies in Target: it marks the UID as scoped, so
    // ImportObjToSceneDB does not pass it over as a base item when it is loaded back.
    return U ? ScopeScene | U : 0;
}

void ImportCharacterItems(TQVCharacter& C, const TObjectDB& Source) {
    // An item held and listed in the inventory is one object: it is imported once and every
    // reference takes the same new UID.
    std::map<uint32_t, uint32_t> Done;
    MapItemRefs(C, [&](uint32_t UID) {
        if (UID <= ObjDBMaxUID) return UID;
        // The answer is stored whatever the import gave, so a failed one is not tried again for
        // the next reference. Keys are old UIDs and each reference is rewritten once, so a new UID
        // is never mapped a second time.
        auto [It, Fresh] = Done.try_emplace(UID, 0);
        if (Fresh) It->second = ImportObjToSceneDB(UID, Source);
        return It->second;
    });
}

// -- Character images -----------------------------------------------------------------------------------

std::vector<uint8_t> CharacterImage(const TQVCharacter& C, const TObjectDB* Items, const TStringLibrary* Strings) {
    std::vector<uint8_t> Out;
    C.WriteData(Out);
    auto Chunk = [&](uint32_t Id, const std::vector<uint8_t>& Body) {
        // The head's place is kept as an offset because growing Out may move its memory. The size
        // field counts the body only: 100 bytes of strings take 108 in the image.
        const size_t At = Out.size();
        Out.resize(At + ChunkHead);
        PutLE32(Out.data() + At, Id);
        PutLE32(Out.data() + At + 4, uint32_t(Body.size()));
        Out.insert(Out.end(), Body.begin(), Body.end());
    };
    if (Strings) {
        TDataStream S;
        Strings->SaveToStream(S);
        Chunk(CharChunkStrings, std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size()));
    }
    if (Items) Chunk(CharChunkObjects, Items->SaveToBytes());
    return Out;
}

namespace {

// The record and chunks of Image into C through the scratch database; Refresh the apparel refresh
// (memory images) or each import refreshed from its template (files).
bool LoadImage(std::span<const uint8_t> Image, TQVCharacter& C, const std::string& Origin, bool FromFile) {
    // Reading into a copy leaves C untouched when the record is refused, and whatever ReadData
    // does not set keeps the value it had in C.
    TQVCharacter Read = C;
    size_t Pos = 0;
    if (!Read.ReadData(Image, Pos, Origin)) return false;
    TCharScratch& S = Scratch();
    // Needed even for an image without chunks: its UIDs could otherwise match items left by the
    // previous load.
    S.DB.Clear();
    S.Strings.Clear();
    // A head and at least one byte of body must remain, so a bare eight-byte head at the very end
    // is not read.
    while (Image.size() - Pos >= ChunkHead + 1) {
        const uint32_t Id = GetLE32(Image.data() + Pos), Size = GetLE32(Image.data() + Pos + 4);
        Pos += ChunkHead;
        // Size is compared with the bytes left, which avoids an overflow in adding it to Pos. With
        // Pos at 508 in an image of 600 bytes, 92 are left and a Size of 100 ends the loop.
        if (Size > Image.size() - Pos) {
            ReportFile(Origin + ": the chunk " + ChunkIdText(Id) + " at " + std::to_string(Pos - ChunkHead) + " holds " +
                       std::to_string(Size) + " bytes, more than the " + std::to_string(Image.size() - Pos) +
                       " left; the rest of the character's items is not read.");
            break;
        }
        const std::span<const uint8_t> Body = Image.subspan(Pos, Size);
        if (Id == CharChunkStrings) {
            std::vector<uint8_t> Copy(Body.begin(), Body.end());
            S.Strings.LoadMem(TMemoryBlock::View(Copy.data(), uint32_t(Copy.size())));
        } else if (Id == CharChunkObjects) {
            S.DB.LoadMem(Body, Origin);
        }
        Pos += Size;
    }
    // Done on the scratch database before the import, so the scene copies made below already hold
    // the refreshed data.
    if (!FromFile) RefreshApparel(S.DB);
    std::map<uint32_t, uint32_t> Done;
    MapItemRefs(Read, [&](uint32_t UID) {
        if (UID <= ObjDBMaxUID) return UID;
        auto [It, Fresh] = Done.try_emplace(UID, 0);
        if (Fresh) {
            It->second = ImportObjToSceneDB(UID, S.DB);
            if (FromFile && It->second != UID) RefreshFromTemplate(It->second);
        }
        return It->second;
    });
    // The pointer belongs to the caller's record, not to the image, so it is saved and put back
    // after the move.
    const auto* Ext = C.ExtItems;
    C = std::move(Read);
    C.ExtItems = Ext;
    return true;
}

}  // namespace

bool LoadCharacterFromMem(std::span<const uint8_t> Image, TQVCharacter& C, const std::string& Origin) {
    return LoadImage(Image, C, Origin, false);
}

bool LoadCharacterFile(const std::filesystem::path& File, TQVCharacter& C) {
    std::vector<uint8_t> Bytes;
    if (!ReadFile(File, Bytes)) return false;
    return LoadImage(Bytes, C, File.string(), true);
}

// Reads straight into C and imports nothing. The item UIDs keep the numbering of the file's own
// database, so they must not be looked up in the scene database.
bool ReadCharacterFile(const std::filesystem::path& File, TQVCharacter& C) {
    std::vector<uint8_t> Bytes;
    if (!ReadFile(File, Bytes)) return false;
    size_t Pos = 0;
    return C.ReadData(Bytes, Pos, File.string());
}

// -- The actors package -----------------------------------------------------------------------------------

bool OpenActorLibrary(TDataLibrary& Resources) {
    TMemoryBlock Block(MB_Heap);
    if (!Resources.GetEntryData_N(StrToCStr("actors.lpk"), Block)) return false;
    auto L = std::make_unique<TMemBlockLibrary>();
    L->SetSource(Resources.Source + ": actors.lpk");
    if (!L->LoadMem(Block)) return false;
    // Stored only after the load succeeded, so a failure keeps the package opened before. Success
    // destroys that one, and pointers taken from ActorLibrary earlier become invalid.
    Actors() = std::move(L);
    return true;
}

namespace {

// Held without ownership: whoever sets the library keeps it alive and sets null before destroying
// it.
TDataLibrary*& BorrowedActors() {
    static TDataLibrary* L = nullptr;
    return L;
}

}  // namespace

// Frees only the package opened here; a borrowed one stays set and ActorLibrary goes on returning
// it.
void CloseActorLibrary() { Actors().reset(); }

void SetActorLibrary(TDataLibrary* Library) { BorrowedActors() = Library; }

TDataLibrary* ActorLibrary() { return BorrowedActors() ? BorrowedActors() : Actors().get(); }

bool LoadPresetCharacter(std::string_view Name, TQVCharacter& C) {
    TDataLibrary* L = ActorLibrary();
    if (!L) return false;
    std::string Key(Name);
    // The cast keeps tolower defined for characters above 127, which may be negative as plain
    // char.
    for (char& Ch : Key) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
    TMemoryBlock Block(MB_Heap);
    if (!L->GetEntryData_N(StrToCStr(Key), Block)) return false;
    const std::span<const uint8_t> Image(Block.Memory(), Block.Size());
    if (!LoadCharacterFromMem(Image, C, L->Source + ": " + Key)) return false;
    C.Name = CStr{};
    return true;
}

// -- Placed characters ------------------------------------------------------------------------------------

P3DNode SpawnSceneCharacter(TQVCharacter& Record, const TCharacterParams& Params, TScene& Scene) {
    OwnedNode Root = SpawnSavedCharacter(Scene, Record, Params);
    if (!Root) return nullptr;
    // The scene takes ownership here, so Node is a borrowed pointer from now on. The matrices are
    // updated once the node has its place in the tree and before its content is appended.
    const P3DNode Node = Scene.AddChild(std::move(Root));
    Node->Updatematrices();
    const P3DNode List[] = {Node};
    Scene.AppendContent(List);
    return Node;
}

// -- Old-layout characters ---------------------------------------------------------------------------

namespace {

constexpr uint32_t OldKindLimp = 4;
constexpr size_t OldStoredMatrices = 20;
// Old objects stood this much higher than the spawn places a character's ground point.
constexpr float OldObjectDrop = 7;

const TContentExtension CharacterFilesExtension{nullptr, nullptr, CreateGameCharacterHook};

}  // namespace

OwnedNode CreateGameCharacterHook(TLMCReader& Reader, TSector& Sector, const TOldGameObject& Object) {
    TQVCharacter C;
    size_t Pos = Reader.GetStreamPos();
    // The record may not run past the object's chunk nor past the reader's data: a ChunkEnd of
    // 5000 in 4200 bytes gives 4200. The span starts at byte 0, so Pos stays an absolute reader
    // position.
    const uint32_t End = std::min<uint32_t>(Object.ChunkEnd, Reader.Size());
    if (Pos > End) return nullptr;
    const std::span<const uint8_t> Chunk(Reader.Memory(), End);
    if (!C.ReadData(Chunk, Pos, Reader.FileName + ": game object")) return nullptr;
    // The reader advances only past an accepted record; after a refusal it stands where it was.
    Reader.SetStreamPos(uint32_t(Pos));
    OwnedNode Node;
    // A limp object with fewer than 20 stored matrices takes the other branch and is spawned from
    // its transform.
    if (Object.Kind == OldKindLimp && Object.Stored.size() >= OldStoredMatrices * sizeof(TA4x3f)) {
        std::vector<TA4x3f> Mats(OldStoredMatrices);
        for (size_t M = 0; M < OldStoredMatrices; ++M)
            for (size_t R = 0; R < 4; ++R)
                for (size_t K = 0; K < 3; ++K) {
                    // Each matrix is 12 values of 4 bytes, row by row: matrix 1, row 3, column 1
                    // is value 22, at byte 88. Going through GetLE32 makes the read independent of
                    // byte order and alignment.
                    const uint32_t Bits = GetLE32(Object.Stored.data() + (M * 12 + R * 3 + K) * 4);
                    std::memcpy(&Mats[M][R][K], &Bits, 4);
                }
        Node = SpawnLimpCharacter(Sector, C, Mats);
    } else {
        TA4x3f Place = Object.Transform;
        // Row 3 holds the position, so a stored height of 107 places the character at 100.
        Place[3][1] -= OldObjectDrop;
        Node = SpawnCharacter(Sector, C, Place);
    }
    if (Node) Node->Name = C.Name;
    return Node;
}

// The same static record is passed to both calls, so it outlives the registration and can be found
// again by its address.
void InitialiseCharacterFiles() { RegisterContentExtension(&CharacterFilesExtension); }

void FinaliseCharacterFiles() { UnregisterContentExtension(&CharacterFilesExtension); }

// -- The player's character file --------------------------------------------------------------------------

std::filesystem::path PlayerCharFilePath() { return std::filesystem::path(ProjectState().UserDir) / "Characters" / "player.qvc"; }

// False still leaves a usable Record: it is reset completely before the defaults go in, so nothing
// the caller had in it survives.
bool LoadPlayerCharFile(TQVCharacter& Record) {
    if (LoadCharacterFile(PlayerCharFilePath(), Record)) return true;
    Record = TQVCharacter{};
    InitDefaultCharacter(Record);
    return false;
}
