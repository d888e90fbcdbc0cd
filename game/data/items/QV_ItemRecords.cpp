// Item property records: checked readers, the encodings and the lookups other units share.
#include "game/data/items/QV_ItemRecords.h"

#include <cstdio>

#include "core/data/LM_DataManager.h"
#include "core/base/LM_MessageSink.h"
#include "game/data/objects/QV_ObjectDB2.h"

namespace {

std::string ObjectText(uint32_t ScopedUID) {
    char Buf[32];
    // The text is 16 characters, "Object $" and eight zero-padded hex digits, so it fits the
    // 32-byte buffer with its terminator.
    std::snprintf(Buf, sizeof Buf, "Object $%08X", ScopedUID);
    return Buf;
}

void ReportRecord(uint32_t ScopedUID, const std::string& Problem) {
    // The full stop is added here, so a Problem text is passed in without one.
    ReportMessage(MK_Error, "Property database", ObjectText(ScopedUID) + ": " + Problem + ".");
}

// Names a block type for the short-block message of GetObjRecord; a code without a case gets the
// general wording, so the message stays readable.
const char* RecordName(uint32_t Type) {
    switch (Type) {
    case PB_LootTable: return "TCLootTable";
    case PB_ApparelRec: return "TCApparel";
    case PB_WeaponRec: return "TCWeapon";
    case PB_ShieldRec: return "TCShield";
    case PB_OperativeRec: return "TCOperative";
    case PB_Contents: return "TCContents";
    case PB_DoorLock: return "TCDoorLock";
    case PB_ItemRec: return "TCItem";
    case PB_Link: return "TCLink";
    default: return "property block";
    }
}

// The string library a handle of the object points into, and the index in it; null for no text.
const TStringLibrary* HandleLibrary(uint32_t ScopedUID, uint32_t Handle, int32_t& Index) {
    // ItemText resolves the bare inherit handle before it calls this, so a handle with bit 31 set
    // that arrives here carries an index of its own.
    if (Handle == 0) return nullptr;
    if (!(Handle & StrInheritHandle)) {
        Index = int32_t(Handle);
        return BaseObjectDB().StringLib;
    }
    uint32_t EntryUID;
    const TObjectDB& DB = ObjectDBOf(ScopedUID, EntryUID);
    // The mask drops bits 30 and 31, so $80000005 becomes index 5 of the library of the object's
    // own database.
    Index = int32_t(Handle & StrEntryBits);
    return DB.StringLib;
}

// Reads the object's own item record first and goes to the template only when the handle says so,
// so an instance can carry its own name and still inherit its description.
bool ItemText(uint32_t ScopedUID, bool Name, std::string& Text) {
    TCItem Item;
    if (!GetObjRecord(ScopedUID, PB_ItemRec, Item)) return false;
    uint32_t Handle = Name ? Item.NameStr : Item.DescStr;
    // Owner is the object the handle was read from. It has to move to the template together with
    // the handle, because an own-library index means something only in the database of the object
    // that holds it.
    uint32_t Owner = ScopedUID;
    if (Handle == StrInheritHandle) {
        // One step to the base template; a template that inherits again has no text.
        TCLink Link;
        // The template must be a base object: a zero UID or one with scope bits ends the search
        // with no text, which also keeps the lookup to a single step.
        if (!GetObjRecord(ScopedUID, PB_Link, Link) || Link.TemplateUID == 0 || (Link.TemplateUID & UIDScopeBits)) return false;
        if (!GetObjRecord(Link.TemplateUID, PB_ItemRec, Item)) return false;
        Handle = Name ? Item.NameStr : Item.DescStr;
        Owner = Link.TemplateUID;
        if (Handle == StrInheritHandle) return false;
    }
    int32_t Index = 0;
    const TStringLibrary* Lib = HandleLibrary(Owner, Handle, Index);
    // Lib is null for handle 0, and the test stops there before the library is used.
    return Lib && Lib->GetEntryData(Index, Text);
}

}  // namespace

bool GetObjRecord(uint32_t ScopedUID, uint32_t Type, void* Out, size_t Size) {
    std::vector<uint8_t> Payload;
    // A missing block is an ordinary answer and is not reported; only a block that exists but is
    // too short gets a message.
    if (!GetObjProp(ScopedUID, Type, Payload)) return false;
    // A payload longer than the record is accepted and its tail ignored.
    if (Payload.size() < Size) {
        ReportRecord(ScopedUID, std::string(RecordName(Type)) + " block holds " + std::to_string(Payload.size()) +
                                    " bytes, the record needs " + std::to_string(Size));
        return false;
    }
    std::memcpy(Out, Payload.data(), Size);
    return true;
}

bool ReadContents(std::span<const uint8_t> Payload, TContents& Out, std::string& Problem) {
    TCContentsHead Head;
    if (!ReadRecord(Payload, Head)) {
        Problem = "TCContents block holds " + std::to_string(Payload.size()) + " bytes, its header needs 24";
        return false;
    }
    // The sum is done in 64 bits because Count comes from the data. In 32 bits a Count of
    // 357913942 times 12 bytes would wrap to 8 and pass the check below.
    const uint64_t Need = sizeof(TCContentsHead) + uint64_t(Head.Count) * sizeof(TQVContainerItem);
    if (Need > Payload.size()) {
        Problem = "TCContents Count " + std::to_string(Head.Count) + " needs " + std::to_string(Need) + " bytes, the block holds " +
                  std::to_string(Payload.size());
        return false;
    }
    // Allocated only after the size check, so a bad Count cannot ask for more memory than the
    // payload itself accounts for.
    std::vector<TQVContainerItem> Items(Head.Count);
    if (Head.Count) std::memcpy(Items.data(), Payload.data() + sizeof(TCContentsHead), Head.Count * sizeof(TQVContainerItem));
    // Out is touched only from here on, when nothing can be refused any more, so a failed read
    // leaves the caller's record whole.
    Out.Head = Head;
    Out.Items = std::move(Items);
    return true;
}

bool ReadLootTable(std::span<const uint8_t> Payload, TLootTable& Out, std::string& Problem) {
    TCLootHead Head;
    if (!ReadRecord(Payload, Head)) {
        Problem = "TCLootTable block holds " + std::to_string(Payload.size()) + " bytes, its header needs 16";
        return false;
    }
    // 64 bits again: $10000000 rows of 16 bytes would come to 0 in 32-bit arithmetic and seem to
    // fit any block.
    const uint64_t Need = sizeof(TCLootHead) + uint64_t(Head.Rows) * sizeof(TCLootRow);
    if (Need > Payload.size()) {
        Problem = "TCLootTable Rows " + std::to_string(Head.Rows) + " needs " + std::to_string(Need) + " bytes, the block holds " +
                  std::to_string(Payload.size());
        return false;
    }
    std::vector<TCLootRow> Rows(Head.Rows);
    if (Head.Rows) std::memcpy(Rows.data(), Payload.data() + sizeof(TCLootHead), Head.Rows * sizeof(TCLootRow));
    Out.Head = Head;
    Out.Rows = std::move(Rows);
    return true;
}

std::vector<uint8_t> ContentsPayload(const TContents& C) {
    TCContentsHead Head = C.Head;
    // The count is taken from the vector, so items can be added or removed without keeping
    // Head.Count in step; the other header fields are written as they are. Two items give 24 + 2 x
    // 12 = 48 bytes.
    Head.Count = uint32_t(C.Items.size());
    std::vector<uint8_t> Out(sizeof Head + C.Items.size() * sizeof(TQVContainerItem));
    std::memcpy(Out.data(), &Head, sizeof Head);
    if (!C.Items.empty()) std::memcpy(Out.data() + sizeof Head, C.Items.data(), C.Items.size() * sizeof(TQVContainerItem));
    return Out;
}

std::vector<uint8_t> LootTablePayload(const TLootTable& L) {
    TCLootHead Head = L.Head;
    // Same rule as for contents: the vector decides the count, and three rows give 16 + 3 x 16 =
    // 64 bytes.
    Head.Rows = uint32_t(L.Rows.size());
    std::vector<uint8_t> Out(sizeof Head + L.Rows.size() * sizeof(TCLootRow));
    std::memcpy(Out.data(), &Head, sizeof Head);
    if (!L.Rows.empty()) std::memcpy(Out.data() + sizeof Head, L.Rows.data(), L.Rows.size() * sizeof(TCLootRow));
    return Out;
}

TLootTable MakeLootTable(uint8_t MinDraws, uint8_t MaxDraws, const std::vector<THandLootRow>& Rows) {
    TLootTable T;
    T.Head.MinDraws = MinDraws;
    T.Head.MaxDraws = MaxDraws;
    for (const THandLootRow& R : Rows) {
        // Zeroed first, so the padding bytes, which end up in the payload, have a fixed value.
        TCLootRow Row{};
        Row.RowUID = R.UID;
        Row.RowWeight = R.Weight;
        Row.RowDamp = R.Damp;
        Row.RowSure = R.Sure;
        Row.RowMax = R.Max;
        Row.RowFlags = R.Flags;
        Row.RowQuality = R.Quality;
        T.Rows.push_back(Row);
    }
    // Keeps the head in agreement with the vector for code that reads Head.Rows directly.
    T.Head.Rows = uint32_t(T.Rows.size());
    return T;
}

bool GetObjContents(uint32_t ScopedUID, TContents& Out) {
    std::vector<uint8_t> Payload;
    if (!GetObjProp(ScopedUID, PB_Contents, Payload)) return false;
    std::string Problem;
    // The reader only describes the problem; the object is named here, where its UID is known.
    if (ReadContents(Payload, Out, Problem)) return true;
    ReportRecord(ScopedUID, Problem);
    return false;
}

bool GetObjLootTable(uint32_t ScopedUID, TLootTable& Out) {
    std::vector<uint8_t> Payload;
    if (!GetObjProp(ScopedUID, PB_LootTable, Payload)) return false;
    std::string Problem;
    if (ReadLootTable(Payload, Out, Problem)) return true;
    ReportRecord(ScopedUID, Problem);
    return false;
}

uint32_t ItemPriceValue(uint16_t Packed) {
    static constexpr uint32_t Unit[4] = {1, 12, 144, 1440};
    // The top two bits give 0..3, so the index stays inside the table. $4005 is count 5 in unit 1,
    // that is 5 x 12 = 60; the largest word gives 16383 x 1440 = 23591520, well within 32 bits.
    return uint32_t(Packed & PriceCountBits) * Unit[Packed >> 14];
}

const char* RankName(int Rank) {
    static const char* const Names[] = {"Inept", "Aspirant", "Novice", "Adept", "Expert", "Master"};
    // ItemRank can return 6 and 7 from a rank byte, and both end in the empty text here.
    return Rank >= 0 && Rank < 6 ? Names[Rank] : "";
}

bool GarmentsClash(const TCApparel& A, const TCApparel& B) {
    // Slots are compared one by one: the same layer bit in two different slots is no clash.
    for (int K = 0; K < 20; ++K)
        if ((A.SlotUse[K] & B.SlotUse[K] & SlotLayerBits) != 0) return true;
    return false;
}

uint8_t GetItemSize(uint32_t ScopedUID) {
    uint32_t Source = ScopedUID;
    if (ScopedUID & UIDScopeBits) {
        TCLink Link;
        // An instance without a link has no template to ask and counts as size 0, even if it has
        // an item block of its own.
        if (!GetObjRecord(ScopedUID, PB_Link, Link)) return 0;
        Source = Link.TemplateUID;
    }
    TCItem Item;
    // Size 0 therefore stands both for a missing item block and for a stored zero; a caller cannot
    // tell them apart.
    return GetObjRecord(Source, PB_ItemRec, Item) ? Item.ItemSize : 0;
}

bool GetItemName(uint32_t ScopedUID, std::string& Text) { return ItemText(ScopedUID, true, Text); }
bool GetItemDescription(uint32_t ScopedUID, std::string& Text) { return ItemText(ScopedUID, false, Text); }
