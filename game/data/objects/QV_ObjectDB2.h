// The object database: every item, container, mechanism and placed game object is a UID and a
// chain of typed property blocks. Three stores form one object space addressed by scoped UIDs:
// base (shipped templates, read-only in play), scene (the current level) and world (objects that
// left their level).
//
// Contents
//   constants       image tags, scopes, the block header
//   TObjDBEntry     the 16-byte table row (also its stored form)
//   image reading   ParseObjectDBImage: every field checked before anything is used
//   block chains    FindPropBlock / RemovePropBlock / AddPropBlock / CheckPropChain
//   TObjectDB       the store: table, blob, lookups, writes, load and save
//   scoped lookups  BaseObjectDB / SceneObjectDB / WorldObjectDB, GetObjData, GetObjProp, ...
//   InitObjectDB    loads the base database from the resource package once
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TDataLibrary;
class TDataStream;
class TStringLibrary;

// -- Constants ------------------------------------------------------------------------------------

constexpr uint32_t ObjDBTag = 0xDBAC0D06;       // the current image version
constexpr uint32_t ObjDBTagOldest = 0xDBAC0D01;  // older images are converted from memory only
constexpr uint32_t ObjDBMaxUID = 0x3FFFFFFF;

constexpr uint32_t ScopeBase = 0;
constexpr uint32_t ScopeScene = 0x80000000;
constexpr uint32_t ScopeWorld = 0x40000000;
constexpr uint32_t UIDScopeBits = ScopeScene | ScopeWorld;   // a UID's top two bits: the database
constexpr uint32_t UIDEntryBits = 0x3FFFFFFF;                // a UID's low 30 bits: the entry
// An old operative block's dword at 8: the bits that become the new block's word 2 (shifted down 16).
constexpr uint32_t OldOperativeWordBits = 0x70000;

// Block type codes the version converters know (the blocks' contents belong to the item records).
constexpr uint32_t PB_InstanceLink = 0x10000000;
constexpr uint32_t PB_Apparel = 0x1000;
constexpr uint32_t PB_Weapon = 0x4000;
constexpr uint32_t PB_Shield = 0x8000;
constexpr uint32_t PB_Operative = 0x10000;
constexpr uint32_t PB_Item = 0x100000;

constexpr uint32_t PropBlockHead = 8;   // u32 type code, u32 size including this header

// -- Table row ------------------------------------------------------------------------------------

struct TObjDBEntry {
    uint32_t UID = 0;      // 1 .. ObjDBMaxUID, unique, the sort key
    uint32_t ObjCls = 0;   // OR of the type codes of the blocks the object holds
    uint32_t Pos = 0;      // offset of the object's data in the blob
    uint32_t Size = 0;     // length of the object's data; 0 = no data
};

// -- Image reading --------------------------------------------------------------------------------

// An image taken apart and checked: the table and a compact blob (each entry's data copied in
// table order, so the blob has no gaps whatever the stored positions were).
struct TObjDBImage {
    uint32_t Tag = 0;
    std::vector<TObjDBEntry> Entries;
    std::vector<uint8_t> Blob;
};

// Checks every field of Bytes before use: the header, T (a multiple of 16, at least 16, inside the
// image), each entry's UID (1..ObjDBMaxUID, strictly ascending), each [Pos, Pos + Size) inside the
// blob, no two entries overlapping, and each entry's block chain well formed. AnyTag accepts
// every tag (memory images of older versions); otherwise only ObjDBTag. False with Problem set
// (a sentence without the file name) when refused.
bool ParseObjectDBImage(std::span<const uint8_t> Bytes, bool AnyTag, TObjDBImage& Out, std::string& Problem);

// -- Block chains ---------------------------------------------------------------------------------

// True when Data is a chain of blocks, each at least 8 bytes, exactly filling Data.
bool CheckPropChain(std::span<const uint8_t> Data);
// Offset of the first block of Type in a well-formed chain (its header), or -1.
int64_t FindPropBlock(std::span<const uint8_t> Data, uint32_t Type);
// Removes the first block of Type, moving the later bytes down; nothing when there is none.
void RemovePropBlock(std::vector<uint8_t>& Data, uint32_t Type);
// Appends a block {Type, PayloadSize + 8} with a zeroed payload; the payload's offset.
size_t AddPropBlock(std::vector<uint8_t>& Data, uint32_t Type, uint32_t PayloadSize);

// -- The store ------------------------------------------------------------------------------------

// A read view of one entry's data: it holds its database's lock shared for as long as it lives,
// so no write (a gate's state stored in place by the simulation thread, say) can change or move
// the bytes under it. Drop it before the same thread writes to that database: the write would
// wait for the view forever. Empty for a missing entry or one without data.
class TObjDBView {
public:
    TObjDBView() = default;
    TObjDBView(std::shared_lock<std::shared_mutex> Hold, std::span<const uint8_t> Bytes)
        : Hold(std::move(Hold)), Bytes(Bytes) {}

    std::span<const uint8_t> Span() const { return Bytes; }
    const uint8_t* data() const { return Bytes.data(); }
    size_t size() const { return Bytes.size(); }
    bool empty() const { return Bytes.empty(); }
    uint8_t operator[](size_t I) const { return Bytes[I]; }
    auto begin() const { return Bytes.begin(); }
    auto end() const { return Bytes.end(); }

private:
    std::shared_lock<std::shared_mutex> Hold;
    std::span<const uint8_t> Bytes;
};

// One lock guards the table and the blob: the main thread writes under it exclusively, and the
// simulation thread writes gate states in place under it and reads copies under it shared, so no
// reader ever sees a half-written entry or a blob being moved. A view (GetEntryView) holds the lock
// shared while it lives.
class TObjectDB {
public:
    explicit TObjectDB(uint32_t Scope) : Scope(Scope) {}

    // The smallest UID >= 1 no entry uses.
    uint32_t NewUID() const;
    // Binary search: the entry index (handle) or -1.
    int32_t GetEntryUID(uint32_t UID) const;
    // Inserts {UID, 0, 0, 0} in sorted place: true and its index. An existing UID: false and
    // that index; nothing changes. A UID outside 1..ObjDBMaxUID: false, EHandle -1.
    bool AddEntry(uint32_t UID, int32_t& EHandle);
    // Gives entry EHandle the new UID and moves it to its sorted place (true, new index). When the
    // UID is taken the two entries exchange ObjCls, Pos and Size, each keeping its UID (false,
    // EHandle = the other index).
    bool ChangeEntryUID(uint32_t UID, int32_t& EHandle);
    // A copy of the entry's data taken under the lock (any thread); false when empty or no entry.
    bool CopyEntryData(int32_t EHandle, std::vector<uint8_t>& Out) const;
    // The lookup and the copy under one hold of the lock, so an entry inserted or removed beside
    // it cannot make the copy come from another object (any thread).
    bool CopyObjData(uint32_t UID, std::vector<uint8_t>& Out, uint32_t* ObjCls = nullptr) const;
    // A view of the entry's data, holding the lock shared until it goes (any thread; see
    // TObjDBView); empty when none.
    TObjDBView GetEntryView(int32_t EHandle) const;
    // Stores a copy of Data as the entry's data. Same size: copied in place. Otherwise the old
    // bytes leave the blob (later data moves down) and the new ones go to its end. False for a bad
    // handle or data that would not fit the 32-bit blob.
    bool SetEntryData(int32_t EHandle, std::span<const uint8_t> Data);
    // Frees the entry's data, then deletes the entry.
    void RemoveEntry(int32_t EHandle);
    // True when some object's instance link names UID as its template.
    bool ObjHasChild(uint32_t UID) const;
    // Writes Payload over the payload of the object's first block of Type, in place and under one
    // hold of the lock (the simulation thread stores a gate's state while the main thread may be
    // writing other entries). False when the object or block is missing or the sizes differ.
    bool WriteObjProp(uint32_t UID, uint32_t Type, std::span<const uint8_t> Payload);
    // Change changes the payload of the object's first block of Type in place, under one exclusive
    // hold of the lock: a read, change and write that no other write can come between (a gem's
    // charge recovering while the item code empties the socket). Change must not touch any
    // database. False when the object or block is missing; else what Change returned.
    bool UpdateObjProp(uint32_t UID, uint32_t Type, const std::function<bool(std::span<uint8_t> Payload)>& Change);

    // Reads the image file named by Source (current version only). Refused (reported with the
    // path): the database is left as it was; false.
    bool Update();
    // Loads an image from memory, converting older versions. Refused (reported with Origin): the
    // database is left as it was; false.
    bool LoadMem(std::span<const uint8_t> Image, std::string_view Origin = "memory image");
    // The current image.
    std::vector<uint8_t> SaveToBytes() const;
    // The current image at the stream's position (save entries, content chunks); always true.
    bool SaveToStream(TDataStream& Stream) const;
    // Writes the image through a temporary file renamed over Path; false (reported) on failure.
    bool SaveToFile(const std::string& Path) const;
    // No entries, no data.
    void Clear();

    int32_t Entriesn() const;
    TObjDBEntry EntryAt(int32_t EHandle) const;   // a zeroed row for a bad handle
    void SetObjCls(int32_t EHandle, uint32_t ObjCls);
    uint32_t MemSize() const;

    std::string Source;                 // the file Update reads
    TStringLibrary* StringLib = nullptr;   // item names and descriptions; not owned
    const uint32_t Scope;

private:
    int32_t SearchLocked(uint32_t UID, int32_t& Lower) const;
    void SetDataLocked(int32_t EHandle, std::span<const uint8_t> Data);
    void ConvertBlocks(uint32_t Type, uint32_t NewSize, void (*Convert)(std::span<const uint8_t> Old, std::span<uint8_t> New));

    mutable std::shared_mutex Lock;   // guards Entry and DataMem
    std::vector<TObjDBEntry> Entry;   // sorted by ascending UID
    std::vector<uint8_t> DataMem;     // every entry's data, compact
};

// -- Scoped lookups -------------------------------------------------------------------------------

TObjectDB& BaseObjectDB();
TObjectDB& SceneObjectDB();
TObjectDB& WorldObjectDB();

// The database a scoped UID names (top bit scene, else bit 30 world, else base) and its entry UID.
TObjectDB& ObjectDBOf(uint32_t ScopedUID, uint32_t& EntryUID);
// A copy of the object's data; false when the object is missing or empty.
bool GetObjData(uint32_t ScopedUID, std::vector<uint8_t>& Out);
// A copy of the payload of the object's first block of Type; false when missing.
bool GetObjProp(uint32_t ScopedUID, uint32_t Type, std::vector<uint8_t>& Payload);
bool ObjHasProp(uint32_t ScopedUID, uint32_t Type);
// TObjectDB::WriteObjProp on the database the scoped UID names.
bool SetObjProp(uint32_t ScopedUID, uint32_t Type, std::span<const uint8_t> Payload);
// TObjectDB::UpdateObjProp on the database the scoped UID names.
bool UpdateObjProp(uint32_t ScopedUID, uint32_t Type, const std::function<bool(std::span<uint8_t> Payload)>& Change);
// Base and scene UIDs only (a world UID gives false); the entry's class bits are looked at first.
bool GetSceneObjProp(uint32_t ScopedUID, uint32_t Type, std::vector<uint8_t>& Payload);

// Loads the base database ("objdb.ldb") and its strings ("objstrings.ldb") from Resources the
// first time it is called with the base database empty, and opens the item-model package at
// ObjectsPackage (the project's "Objects.lpk") when a path is given; returns the base database.
TObjectDB& InitObjectDB(TDataLibrary& Resources, std::string_view ObjectsPackage = {});
// The item-model package InitObjectDB opened; null before, or when none was given or it was refused.
TDataLibrary* ObjectModels();
