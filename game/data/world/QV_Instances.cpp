// Object instances, duplication, promotion, refresh, scope transfer and removal.
#include "game/data/world/QV_Instances.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/data/LM_DataManager.h"
#include "core/base/LM_MessageSink.h"
#include "core/data/LM_LittleEndian.h"
#include "game/data/items/QV_ItemQuality.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"

namespace {

// Makes, copies, refreshes, moves and deletes objects of the scene and world databases. An edit
// copies the object's block chain into a buffer, changes records there and stores the buffer back,
// so the entry keeps its old bytes until then. New objects are added through AddObject, which
// gives them their scoped UID. Moving recurses between MoveObjToWorldDB and MoveContents, children
// before parents. The key and transfer maps are shared state: start a map before the moves it is
// to record, and read or apply it before it is stopped.
constexpr uint32_t ScopeBits = ScopeScene | ScopeWorld;

// Shared by the whole unit through Maps(). The pairs are (old scene UID, new world UID), in the
// order the moves were completed.
struct TMaps {
    bool KeyActive = false, TransferActive = false;
    std::vector<std::pair<uint32_t, uint32_t>> Key, Transfer;
    std::set<uint32_t> Moving;   // scoped UIDs whose contents are being moved: the cycle guard
};
TMaps& Maps() {
    static TMaps M;
    return M;
}


// The payload of the first block of Type in a checked chain: offset and size; false when none.
bool BlockAt(const std::vector<uint8_t>& Data, uint32_t Type, size_t& At, size_t& Size) {
    const int64_t H = FindPropBlock(Data, Type);
    if (H < 0) return false;
    At = size_t(H) + PropBlockHead;
    Size = GetLE32(Data.data() + H + 4) - PropBlockHead;
    return true;
}
template <class T>
bool ReadBlock(const std::vector<uint8_t>& Data, uint32_t Type, T& Out, size_t* At = nullptr) {
    size_t A = 0, S = 0;
    // A payload longer than T is accepted and only its leading record read, which is how the
    // contents head is fetched from in front of the item list.
    if (!BlockAt(Data, Type, A, S) || S < sizeof(T)) return false;
    std::memcpy(&Out, Data.data() + A, sizeof(T));
    if (At) *At = A;
    return true;
}
// Overwrites in place without resizing, so bytes behind the record stay as they are. At must come
// from a ReadBlock on this same buffer, with nothing inserted since.
template <class T>
void WriteBlock(std::vector<uint8_t>& Data, size_t At, const T& In) {
    std::memcpy(Data.data() + At, &In, sizeof(T));
}

TStringLibrary& StringsOf(uint32_t Scope) { return Scope == ScopeWorld ? WorldDBStrings() : SceneDBStrings(); }

bool IsScene(uint32_t UID) { return (UID & ScopeBits) == ScopeScene; }
bool IsWorld(uint32_t UID) { return (UID & ScopeBits) == ScopeWorld; }

// The object's data and class; false when missing or empty.
bool Load(uint32_t UID, std::vector<uint8_t>& Data, uint32_t& Cls) {
    uint32_t Entry = 0;
    TObjectDB& DB = ObjectDBOf(UID, Entry);
    // The chain is checked here so that later block lookups on Data can rely on its stored
    // lengths.
    return DB.CopyObjData(Entry, Data, &Cls) && CheckPropChain(Data);
}

// A new entry in DB holding Data with class Cls; its scoped UID (0 when the database is full).
uint32_t AddObject(TObjectDB& DB, const std::vector<uint8_t>& Data, uint32_t Cls) {
    const uint32_t U = DB.NewUID();
    int32_t H = -1;
    if (!DB.AddEntry(U, H)) return 0;
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, Cls);
    // NewUID numbers entries within one database, so the scope bit is added: entry 5 of the scene
    // comes back as $80000005.
    return DB.Scope | U;
}

bool Store(uint32_t UID, const std::vector<uint8_t>& Data) {
    uint32_t Entry = 0;
    TObjectDB& DB = ObjectDBOf(UID, Entry);
    const int32_t H = DB.GetEntryUID(Entry);
    return H >= 0 && DB.SetEntryData(H, Data);
}

// A copy of the base object made into an instance of it: linked to BaseUID, texts inherited.
std::vector<uint8_t> InstanceData(std::vector<uint8_t> Data, uint32_t BaseUID) {
    TCLink Link{};
    size_t At = 0;
    if (ReadBlock(Data, PB_Link, Link, &At)) {
        // Only the template changes; the link flags stay those of the base. An instance of a
        // flagged base is therefore flagged itself, and DuplicateInstance copies its data instead
        // of starting again from the template.
        Link.TemplateUID = BaseUID;
        WriteBlock(Data, At, Link);
    } else {
        // The link block leads the chain.
        std::vector<uint8_t> Head;
        const size_t P = AddPropBlock(Head, PB_Link, sizeof(TCLink));
        Link.TemplateUID = BaseUID;
        WriteBlock(Head, P, Link);
        // The insert shifts the offsets in Data, so the item block has to be looked up after this
        // point.
        Data.insert(Data.begin(), Head.begin(), Head.end());
    }
    TCItem Item{};
    if (ReadBlock(Data, PB_ItemRec, Item, &At)) {
        Item.NameStr = Item.DescStr = StrInheritHandle;
        WriteBlock(Data, At, Item);
    }
    return Data;
}

// Releases the own strings of an object's item block in its database's library.
void ReleaseOwnStrings(const std::vector<uint8_t>& Data, uint32_t Scope) {
    TCItem Item{};
    if (!ReadBlock(Data, PB_ItemRec, Item)) return;
    // For $80000005 string 5 is released. $80000000 has no index, and a handle without the top bit
    // is not an own string, so both are passed over.
    for (uint32_t H : {Item.NameStr, Item.DescStr})
        if ((H & StrInheritHandle) && (H & StrOwnIndexBits)) {
            int32_t Index = int32_t(H & StrOwnIndexBits);
            StringsOf(Scope).ReleaseEntry(Index);
        }
}

void Remove(uint32_t UID, bool LootTables) {
    if (!(UID & ScopeBits)) return;
    uint32_t Entry = 0;
    TObjectDB& DB = ObjectDBOf(UID, Entry);
    const int32_t H = DB.GetEntryUID(Entry);
    if (H < 0) return;
    std::vector<uint8_t> Data;
    if (DB.CopyEntryData(H, Data)) {
        // Tested before anything is released, so a refused removal leaves both the object and its
        // strings in place.
        if (!LootTables && FindPropBlock(Data, PB_LootTable) >= 0) return;
        ReleaseOwnStrings(Data, DB.Scope);
    }
    DB.RemoveEntry(H);
}

}  // namespace

uint32_t NewInstance(uint32_t BaseUID) {
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if ((BaseUID & ScopeBits) || !Load(BaseUID, Data, Cls)) return BaseUID;
    // PB_Link joins the class bits because InstanceData may have added a link block that the base
    // did not have.
    const uint32_t U = AddObject(SceneObjectDB(), InstanceData(std::move(Data), BaseUID), Cls | PB_Link);
    return U ? U : BaseUID;
}

uint32_t MakeInstance(uint32_t UID) {
    if (UID & ScopeBits) return UID;
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if (!Load(UID, Data, Cls)) return 0;
    TCLink Link{};
    if (ReadBlock(Data, PB_Link, Link) && (Link.LinkFlags & 1)) return NewInstance(UID);
    return UID;
}

uint32_t DuplicateInstance(uint32_t SceneUID) {
    if (SceneUID == 0) return 0;
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if (!IsScene(SceneUID) || !Load(SceneUID, Data, Cls)) return SceneUID;
    TCLink Link{};
    const bool HasLink = ReadBlock(Data, PB_Link, Link);
    // Starting from the template drops the changes made to this instance. If the template is
    // missing, NewInstance hands back the template's UID, not the one passed in.
    if (HasLink && !(Link.LinkFlags & 1) && Link.TemplateUID) return NewInstance(Link.TemplateUID);
    TCItem Item{};
    // The copy carries the same own handles, so each is counted once more; otherwise deleting one
    // of the two objects would release a string the other still uses.
    if (ReadBlock(Data, PB_ItemRec, Item))
        for (uint32_t H : {Item.NameStr, Item.DescStr})
            if ((H & StrInheritHandle) && (H & StrOwnIndexBits)) SceneDBStrings().IncEntryReferece(int32_t(H & StrOwnIndexBits));
    const uint32_t U = AddObject(SceneObjectDB(), Data, Cls);
    return U ? U : SceneUID;
}

uint32_t CloneObject(uint32_t UID) {
    if (IsScene(UID)) return DuplicateInstance(UID);
    if (IsWorld(UID)) return 0;
    if (UID & ScopeBits) return UID;
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if (!Load(UID, Data, Cls)) return 0;
    TCLink Link{};
    if (ReadBlock(Data, PB_Link, Link) && (Link.LinkFlags & 1)) return NewInstance(UID);
    return UID;
}

uint32_t PromoteToSceneInstance(uint32_t UID) {
    if ((UID & ObjDBMaxUID) == 0) return UID;
    if (UID & ScopeBits) {
        RefreshFromTemplate(UID);
        return UID;
    }
    const uint32_t Made = MakeInstance(UID);
    // MakeInstance gives 0 for a missing base object; the caller then keeps the UID it came with.
    return Made ? Made : UID;
}

void RefreshFromTemplate(uint32_t ScopedUID) {
    if (!(ScopedUID & ScopeBits)) return;
    std::vector<uint8_t> Data, Tpl;
    uint32_t Cls = 0, TplCls = 0;
    TCLink Link{};
    if (!Load(ScopedUID, Data, Cls) || !ReadBlock(Data, PB_Link, Link) || Link.TemplateUID == 0) return;
    if (!Load(Link.TemplateUID, Tpl, TplCls)) return;
    size_t At = 0;
    TCApparel A{}, TA{};
    if (ReadBlock(Data, PB_ApparelRec, A, &At) && ReadBlock(Tpl, PB_ApparelRec, TA)) {
        A.ModelName = TA.ModelName;
        std::memcpy(A.SlotUse, TA.SlotUse, sizeof A.SlotUse);
        std::memcpy(A.SlotCov, TA.SlotCov, sizeof A.SlotCov);
        std::memcpy(A.SlotArm, TA.SlotArm, sizeof A.SlotArm);
        A.Cover = TA.Cover;
        A.Encumb = TA.Encumb;
        A.Sound = TA.Sound;
        A.AprlType = TA.AprlType;
        A.ProcMats.ShdType = TA.ProcMats.ShdType;
        WriteBlock(Data, At, A);
    }
    TCContentsHead C{}, TC{};
    // Only the head is rewritten; the items after it belong to the instance and stay.
    if (ReadBlock(Data, PB_Contents, C, &At) && ReadBlock(Tpl, PB_Contents, TC)) {
        C.GridW = TC.GridW;
        C.GridH = TC.GridH;
        C.Capacity = TC.Capacity;
        C.MaxSize = TC.MaxSize;
        WriteBlock(Data, At, C);
    }
    TCItem I{}, TI{};
    if (ReadBlock(Data, PB_ItemRec, I, &At) && ReadBlock(Tpl, PB_ItemRec, TI)) {
        I.ModelName = TI.ModelName;
        I.ItemSize = TI.ItemSize;
        WriteBlock(Data, At, I);
    }
    Store(ScopedUID, Data);
}

void RefreshApparel(TObjectDB& DB) {
    for (int32_t H = 0; H < DB.Entriesn(); ++H) {
        const TObjDBEntry E = DB.EntryAt(H);
        if (!(E.ObjCls & PB_ApparelRec) || E.Size == 0) continue;
        std::vector<uint8_t> Data, Tpl;
        uint32_t TplCls = 0;
        TCLink Link{};
        TCApparel A{}, TA{};
        size_t At = 0;
        if (!DB.CopyEntryData(H, Data) || !CheckPropChain(Data) || !ReadBlock(Data, PB_Link, Link) || Link.TemplateUID == 0) continue;
        if (!ReadBlock(Data, PB_ApparelRec, A, &At) || !Load(Link.TemplateUID, Tpl, TplCls) || !ReadBlock(Tpl, PB_ApparelRec, TA)) continue;
        std::memcpy(A.SlotUse, TA.SlotUse, sizeof A.SlotUse);
        std::memcpy(A.SlotCov, TA.SlotCov, sizeof A.SlotCov);
        std::memcpy(A.SlotArm, TA.SlotArm, sizeof A.SlotArm);
        A.Sound = TA.Sound;
        A.ProcMats.ShdType = TA.ProcMats.ShdType;
        A.Cover = TA.Cover;
        A.Encumb = TA.Encumb;
        A.AprlType = TA.AprlType;
        // Runs once the template's values are in A. A quality with the random bit set is rolled,
        // another is used as it is, and type 0 takes the template's values without any grade.
        if (A.AprlType != 0) {
            const uint8_t Grade = (A.Quality & QualityRandomBit) ? RollApparelQuality(A.Quality, A.AprlType) : A.Quality;
            ApplyQualityGrade(A, TA, Grade);
        }
        WriteBlock(Data, At, A);
        DB.SetEntryData(H, Data);
    }
}

// -- Scope transfer -------------------------------------------------------------------------------

namespace {

// The items of the object's contents moved, their new UIDs written into Data. A container met again
// while its own contents are being moved is a loop: reported, and that reference emptied.
void MoveContents(uint32_t UID, std::vector<uint8_t>& Data) {
    size_t At = 0, Size = 0;
    if (!BlockAt(Data, PB_Contents, At, Size)) return;
    TContents C;
    std::string Problem;
    if (!ReadContents({Data.data() + At, Size}, C, Problem)) return;
    // Marked before the loop so that deeper calls see it. If A holds B and B holds A, moving A
    // marks A, moving B marks B and finds A marked, so B's reference is emptied and A then
    // receives B's world UID.
    Maps().Moving.insert(UID);
    for (TQVContainerItem& Item : C.Items) {
        if (Item.ItmUID == 0) continue;
        if (Maps().Moving.count(Item.ItmUID)) {
            ReportMessage(MK_Error, "Object database",
                          "Object " + std::to_string(Item.ItmUID & ObjDBMaxUID) + " contains itself through its contents; the inner reference is dropped.");
            Item.ItmUID = 0;
            continue;
        }
        Item.ItmUID = MoveObjToWorldDB(Item.ItmUID);
    }
    // Unmarked once its items are done: a container met again later by another way is a repeat,
    // not a loop.
    Maps().Moving.erase(UID);
    const std::vector<uint8_t> Payload = ContentsPayload(C);
    // Only UIDs have changed, so the list keeps its place. The bound holds the copy inside the
    // block, and the lengths in the chain stay true.
    std::copy(Payload.begin(), Payload.begin() + ptrdiff_t(std::min(Payload.size(), Size)), Data.begin() + ptrdiff_t(At));
}

// The object's own strings moved from the scene's library to the world's.
void MoveOwnStrings(std::vector<uint8_t>& Data) {
    TCItem Item{};
    size_t At = 0;
    if (!ReadBlock(Data, PB_ItemRec, Item, &At)) return;
    for (uint32_t* H : {&Item.NameStr, &Item.DescStr}) {
        if (!(*H & StrInheritHandle) || !(*H & StrOwnIndexBits)) continue;
        int32_t Index = int32_t(*H & StrOwnIndexBits);
        std::string Text;
        // The text is read before the release, which may give up the last reference. A string that
        // cannot be read leaves the handle inheriting, instead of an index that means something
        // else in the world library.
        const bool Read = SceneDBStrings().GetEntryData(Index, Text);
        SceneDBStrings().ReleaseEntry(Index);
        *H = StrInheritHandle;
        if (!Read) continue;
        const int32_t New = WorldDBStrings().AddEntry();
        WorldDBStrings().SetEntryData(New, Text);
        *H = StrInheritHandle | uint32_t(New);
    }
    WriteBlock(Data, At, Item);
}

}  // namespace

uint32_t MoveObjToWorldDB(uint32_t UID) {
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if (IsWorld(UID)) {
        // A world container may still hold scene objects, so its items are moved although it stays
        // where it is.
        if (!Load(UID, Data, Cls) || !(Cls & PB_Contents)) return UID;
        MoveContents(UID, Data);
        Store(UID, Data);
        return UID;
    }
    if (!IsScene(UID)) return UID;
    // The strings an object brings along are read where its handles point.
    WorldObjectDB().StringLib = &WorldDBStrings();
    TMaps& M = Maps();
    // Checked before loading, because a moved object has lost its scene entry and only the map
    // still knows its new UID.
    if (M.TransferActive)
        for (const auto& [Old, New] : M.Transfer)
            if (Old == UID) return New;
    if (!Load(UID, Data, Cls)) return UID;
    // Contents and strings are settled in Data first, so the entry added to the world already
    // holds the new item UIDs and string handles.
    MoveContents(UID, Data);
    MoveOwnStrings(Data);
    const uint32_t W = AddObject(WorldObjectDB(), Data, Cls);
    if (W == 0) return UID;
    if (M.TransferActive) M.Transfer.push_back({UID, W});
    TCOperative Op{};
    if (M.KeyActive && ReadBlock(Data, PB_OperativeRec, Op) && Op.OpMode == 0) M.Key.push_back({UID, W});
    const int32_t H = SceneObjectDB().GetEntryUID(UID & ObjDBMaxUID);
    // Removed directly rather than through Remove: the stored data still names the scene strings
    // that MoveOwnStrings has released, and Remove would release them a second time.
    if (H >= 0) SceneObjectDB().RemoveEntry(H);
    return W;
}

void StartKeyMap() {
    Maps().KeyActive = true;
    Maps().Key.clear();
}
void StopKeyMap() {
    Maps().KeyActive = false;
    Maps().Key.clear();
}
void StartTransferMap() {
    Maps().TransferActive = true;
    Maps().Transfer.clear();
}
void StopTransferMap() {
    Maps().TransferActive = false;
    Maps().Transfer.clear();
}
// Refers to the live list, which starting, stopping or applying the key map empties, so use the
// pairs before that.
const std::vector<std::pair<uint32_t, uint32_t>>& KeyMapPairs() { return Maps().Key; }
const std::vector<std::pair<uint32_t, uint32_t>>& TransferMapPairs() { return Maps().Transfer; }

void ApplyKeyMap() {
    TMaps& M = Maps();
    M.KeyActive = false;
    TObjectDB& DB = SceneObjectDB();
    if (!M.Key.empty())
        for (int32_t H = 0; H < DB.Entriesn(); ++H) {
            if (!(DB.EntryAt(H).ObjCls & PB_DoorLock)) continue;
            std::vector<uint8_t> Data;
            TCDoorLock Lock{};
            size_t At = 0;
            if (!DB.CopyEntryData(H, Data) || !CheckPropChain(Data) || !ReadBlock(Data, PB_DoorLock, Lock, &At)) continue;
            // With the pair ($80000005, $40000009), a lock naming $80000005 is stored with
            // $40000009. The first match ends the search, so the new UID is not compared with
            // later pairs.
            for (const auto& [Old, New] : M.Key)
                if (Old == Lock.KeyUID) {
                    Lock.KeyUID = New;
                    WriteBlock(Data, At, Lock);
                    DB.SetEntryData(H, Data);
                    break;
                }
        }
    StopKeyMap();
}

void RemoveInstanceObj(uint32_t ScopedUID) { Remove(ScopedUID, false); }
void DeleteScopedObject(uint32_t ScopedUID) { Remove(ScopedUID, true); }
