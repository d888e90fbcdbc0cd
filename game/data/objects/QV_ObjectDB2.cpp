// The object database: image checks, the store, version converters and the three scoped stores.
#include "game/data/objects/QV_ObjectDB2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_DataStream.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"

namespace {

// Assembles the value byte by byte, low byte first, so P needs no alignment and the result is the
// same whatever the host's byte order.
uint32_t Get32(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }
void Put32(uint8_t* P, uint32_t V) {
    P[0] = uint8_t(V); P[1] = uint8_t(V >> 8); P[2] = uint8_t(V >> 16); P[3] = uint8_t(V >> 24);
}
// The bits go through memcpy because reading a float through a cast byte pointer would break the
// aliasing and alignment rules.
float GetSingle(const uint8_t* P) {
    uint32_t Bits = Get32(P);
    float F;
    std::memcpy(&F, &Bits, 4);
    return F;
}
// Round(x) of a stored number into a byte; numbers outside the byte (or not numbers at all) clamp
// rather than wrap, as old files may hold anything.
uint8_t RoundByte(float X) {
    // Written as a negated test so that NaN, which fails every comparison, also gives 0. The test
    // below keeps lround's result within a byte: 254.5 rounds to 255, and anything from 255 up is
    // caught first.
    if (!(X > 0.0f)) return 0;
    if (X >= 255.0f) return 255;
    return uint8_t(std::lround(X));
}

void Report(const char* Caption, const std::string& Text) { ReportMessage(MK_Error, Caption, Text); }

}  // namespace

// -- Image reading --------------------------------------------------------------------------------

bool CheckPropChain(std::span<const uint8_t> Data) {
    size_t At = 0;
    while (At < Data.size()) {
        if (Data.size() - At < PropBlockHead) return false;
        uint32_t Size = Get32(Data.data() + At + 4);
        // A size below 8 would stall the walk or land inside the header. The upper bound is
        // compared with the bytes left, not by adding to At, so a huge size cannot wrap round.
        if (Size < PropBlockHead || Size > Data.size() - At) return false;
        At += Size;
    }
    return true;
}

// Works on local copies and fills Out after the last check has passed, so a refused image leaves
// Out as it was and changes only Problem.
bool ParseObjectDBImage(std::span<const uint8_t> Bytes, bool AnyTag, TObjDBImage& Out, std::string& Problem) {
    if (Bytes.size() < 8) { Problem = "the image is shorter than its header"; return false; }
    uint32_t Tag = Get32(Bytes.data());
    if (!AnyTag && Tag != ObjDBTag) { Problem = "the image is not of the current version"; return false; }
    uint32_t T = Get32(Bytes.data() + 4);
    // T counts one row more than there are entries, hence the minimum of 16 and the "- 1" below.
    // With T = 48 there are two entries, and the data area starts at 8 + 48 = 56.
    if (T % 16 != 0 || T < 16) { Problem = "the table size is not a whole number of rows"; return false; }
    // The header alone is an empty database; anything longer carries the whole table.
    size_t Rows = 0;
    if (Bytes.size() > 8) {
        if (T > Bytes.size() - 8) { Problem = "the table runs past the end of the image"; return false; }
        Rows = T / 16 - 1;
    }
    const uint8_t* Table = Bytes.data() + 8;
    // With no rows the data area is taken as empty, so bytes that follow a table of no entries are
    // ignored.
    std::span<const uint8_t> Blob = Rows ? Bytes.subspan(8 + T) : std::span<const uint8_t>{};
    if (Blob.size() > UINT32_MAX) { Problem = "the data area is too large"; return false; }
    std::vector<TObjDBEntry> Entries(Rows);
    for (size_t I = 0; I < Rows; ++I) {
        const uint8_t* R = Table + I * 16;
        TObjDBEntry& E = Entries[I];
        E = {Get32(R), Get32(R + 4), Get32(R + 8), Get32(R + 12)};
        if (E.UID == 0 || E.UID > ObjDBMaxUID) { Problem = "entry " + std::to_string(I) + " has an invalid UID"; return false; }
        // Strict order also rules out duplicates, and the binary search in SearchLocked depends on
        // it.
        if (I > 0 && E.UID <= Entries[I - 1].UID) { Problem = "the UIDs are not strictly ascending at entry " + std::to_string(I); return false; }
        // Pos is tested first so that the subtraction cannot go below zero. Entries without data
        // skip these tests, as their Pos means nothing and is reset to 0 further down.
        if (E.Size > 0 && (E.Pos > Blob.size() || E.Size > Blob.size() - E.Pos)) {
            Problem = "the data of UID " + std::to_string(E.UID) + " lies outside the data area";
            return false;
        }
        if (E.Size > 0 && !CheckPropChain(Blob.subspan(E.Pos, E.Size))) {
            Problem = "the property blocks of UID " + std::to_string(E.UID) + " are malformed";
            return false;
        }
    }
    std::vector<const TObjDBEntry*> ByPos;
    for (const TObjDBEntry& E : Entries)
        if (E.Size > 0) ByPos.push_back(&E);
    // Once sorted by position, comparing neighbours is enough to find an overlap. Data at 0 of
    // length 24 followed by data at 16 is refused (24 > 16); a start at exactly 24 is accepted.
    // The sum is 64-bit so it cannot wrap.
    std::sort(ByPos.begin(), ByPos.end(), [](auto* A, auto* B) { return A->Pos < B->Pos; });
    for (size_t I = 1; I < ByPos.size(); ++I)
        if (uint64_t(ByPos[I - 1]->Pos) + ByPos[I - 1]->Size > ByPos[I]->Pos) {
            Problem = "the data of UIDs " + std::to_string(ByPos[I - 1]->UID) + " and " + std::to_string(ByPos[I]->UID) + " overlap";
            return false;
        }
    // Copied compactly in table order: later writes rely on a blob without gaps.
    Out.Tag = Tag;
    Out.Blob.clear();
    for (TObjDBEntry& E : Entries) {
        if (E.Size == 0) { E.Pos = 0; continue; }
        // Fits 32 bits: the pieces do not overlap, so together they are no longer than the data
        // area, which was limited to UINT32_MAX above.
        uint32_t NewPos = uint32_t(Out.Blob.size());
        Out.Blob.insert(Out.Blob.end(), Blob.begin() + E.Pos, Blob.begin() + E.Pos + E.Size);
        E.Pos = NewPos;
    }
    Out.Entries = std::move(Entries);
    return true;
}

// -- Block chains ---------------------------------------------------------------------------------

int64_t FindPropBlock(std::span<const uint8_t> Data, uint32_t Type) {
    size_t At = 0;
    while (Data.size() - At >= PropBlockHead) {
        uint32_t Size = Get32(Data.data() + At + 4);
        if (Get32(Data.data() + At) == Type) return int64_t(At);
        if (Size < PropBlockHead || Size > Data.size() - At) break;   // never walk a broken chain
        At += Size;
    }
    return -1;
}

void RemovePropBlock(std::vector<uint8_t>& Data, uint32_t Type) {
    int64_t At = FindPropBlock(Data, Type);
    if (At < 0) return;
    // Cut to the bytes that remain, so a size running past the end of Data cannot make the erase
    // do so too.
    uint32_t Size = std::min<uint64_t>(Get32(Data.data() + At + 4), Data.size() - At);
    Data.erase(Data.begin() + At, Data.begin() + At + Size);
}

// Returns an offset and not a pointer because the resize may move the buffer. On empty Data with
// PayloadSize 32 it makes a 40-byte block and returns 8.
size_t AddPropBlock(std::vector<uint8_t>& Data, uint32_t Type, uint32_t PayloadSize) {
    size_t At = Data.size();
    Data.resize(At + PropBlockHead + PayloadSize, 0);
    Put32(Data.data() + At, Type);
    Put32(Data.data() + At + 4, PayloadSize + PropBlockHead);
    return At + PropBlockHead;
}

// -- The store ------------------------------------------------------------------------------------

int32_t TObjectDB::SearchLocked(uint32_t UID, int32_t& Lower) const {
    int32_t Lo = 0, Hi = int32_t(Entry.size()) - 1;
    while (Lo <= Hi) {
        int32_t Mid = (Lo + Hi) / 2;
        if (Entry[Mid].UID == UID) { Lower = Mid; return Mid; }
        if (Entry[Mid].UID < UID) Lo = Mid + 1;
        else Hi = Mid - 1;
    }
    Lower = Lo;
    return -1;
}

// Relies on the ascending order: C moves up while the entries match it, and the first larger UID
// proves a gap. UIDs 1, 2, 4 give 3; an empty table gives 1. Nothing is reserved, so a second call
// before AddEntry gives the same number.
uint32_t TObjectDB::NewUID() const {
    std::shared_lock L(Lock);
    uint32_t C = 1;
    for (const TObjDBEntry& E : Entry) {
        if (E.UID > C) break;
        if (E.UID == C) ++C;
    }
    return C;
}

// The handle is a plain index and the lock is released on return. An entry added, removed or moved
// afterwards can make it point at another object; CopyObjData avoids that by searching and copying
// under one hold.
int32_t TObjectDB::GetEntryUID(uint32_t UID) const {
    std::shared_lock L(Lock);
    int32_t Lower;
    return SearchLocked(UID, Lower);
}

bool TObjectDB::AddEntry(uint32_t UID, int32_t& EHandle) {
    if (UID == 0 || UID > ObjDBMaxUID) { EHandle = -1; return false; }
    std::unique_lock L(Lock);
    int32_t Lower;
    EHandle = SearchLocked(UID, Lower);
    if (EHandle >= 0) return false;
    // Inserting at Lower keeps the table sorted. Handles at or above that index that were obtained
    // earlier now point one row too low.
    Entry.insert(Entry.begin() + Lower, TObjDBEntry{UID, 0, 0, 0});
    EHandle = Lower;
    return true;
}

bool TObjectDB::ChangeEntryUID(uint32_t UID, int32_t& EHandle) {
    std::unique_lock L(Lock);
    if (EHandle < 0 || EHandle >= int32_t(Entry.size()) || UID == 0 || UID > ObjDBMaxUID) return false;
    int32_t Lower;
    int32_t Other = SearchLocked(UID, Lower);
    if (Other >= 0) {
        // The UIDs stay where they are and the rest of the two rows changes places, so the sort
        // order holds and no blob bytes move. If the entry already has this UID nothing is
        // exchanged, and the result is still false.
        if (Other != EHandle) {
            std::swap(Entry[Other].ObjCls, Entry[EHandle].ObjCls);
            std::swap(Entry[Other].Pos, Entry[EHandle].Pos);
            std::swap(Entry[Other].Size, Entry[EHandle].Size);
        }
        EHandle = Other;
        return false;
    }
    TObjDBEntry Moved = Entry[EHandle];
    Moved.UID = UID;
    Entry.erase(Entry.begin() + EHandle);
    // Lower was found with the old row still in place, so it drops by one when that row lay before
    // it. Giving the first of UIDs 2, 5, 9 the UID 7 finds Lower = 2; after the erase it becomes
    // 1, and the table reads 5, 7, 9.
    if (Lower > EHandle) --Lower;
    Entry.insert(Entry.begin() + Lower, Moved);
    EHandle = Lower;
    return true;
}

bool TObjectDB::CopyEntryData(int32_t EHandle, std::vector<uint8_t>& Out) const {
    std::shared_lock L(Lock);
    if (EHandle < 0 || EHandle >= int32_t(Entry.size()) || Entry[EHandle].Size == 0) return false;
    const TObjDBEntry& E = Entry[EHandle];
    Out.assign(DataMem.begin() + E.Pos, DataMem.begin() + E.Pos + E.Size);
    return true;
}

bool TObjectDB::CopyObjData(uint32_t UID, std::vector<uint8_t>& Out, uint32_t* ObjCls) const {
    std::shared_lock L(Lock);
    int32_t Lower;
    int32_t I = SearchLocked(UID, Lower);
    if (I < 0) return false;
    // Set before the size test, so a caller gets the class bits of an entry without data even
    // though the result is false.
    if (ObjCls) *ObjCls = Entry[I].ObjCls;
    const TObjDBEntry& E = Entry[I];
    if (E.Size == 0) return false;
    Out.assign(DataMem.begin() + E.Pos, DataMem.begin() + E.Pos + E.Size);
    return true;
}

TObjDBView TObjectDB::GetEntryView(int32_t EHandle) const {
    std::shared_lock L(Lock);
    if (EHandle < 0 || EHandle >= int32_t(Entry.size()) || Entry[EHandle].Size == 0) return {};
    const std::span<const uint8_t> Bytes(DataMem.data() + Entry[EHandle].Pos, Entry[EHandle].Size);
    // The lock moves into the view, so it stays held after this function returns and the span into
    // DataMem stays valid. On the early return above, the lock is released and the view holds
    // nothing.
    return TObjDBView(std::move(L), Bytes);
}

// The caller must hold Lock exclusively, pass a valid handle and, when the size changes, pass Data
// that lies outside DataMem, since the erase and insert move its bytes. ObjCls is left alone, so a
// change in the set of blocks needs SetObjCls as well.
void TObjectDB::SetDataLocked(int32_t EHandle, std::span<const uint8_t> Data) {
    TObjDBEntry& E = Entry[EHandle];
    if (Data.size() == E.Size) {
        if (!Data.empty()) std::memmove(DataMem.data() + E.Pos, Data.data(), Data.size());
        return;
    }
    if (E.Size > 0) {
        DataMem.erase(DataMem.begin() + E.Pos, DataMem.begin() + E.Pos + E.Size);
        // Closes the gap in the table as the erase closed it in the blob. With data at 0 (24
        // bytes), 24 (16) and 40 (8), giving the middle entry 32 bytes moves the last to 24 and
        // puts the new data at 32. Blob order can therefore differ from table order.
        for (TObjDBEntry& O : Entry)
            if (O.Size > 0 && O.Pos > E.Pos) O.Pos -= E.Size;
    }
    E.Pos = Data.empty() ? 0 : uint32_t(DataMem.size());
    E.Size = uint32_t(Data.size());
    DataMem.insert(DataMem.end(), Data.begin(), Data.end());
}

bool TObjectDB::SetEntryData(int32_t EHandle, std::span<const uint8_t> Data) {
    // Data may be a view into this database's own blob: take a copy before the blob moves.
    std::vector<uint8_t> Copy(Data.begin(), Data.end());
    std::unique_lock L(Lock);
    if (EHandle < 0 || EHandle >= int32_t(Entry.size())) return false;
    // The size the blob would have after the exchange, worked out in 64 bits, because Pos and Size
    // are 32-bit fields.
    if (uint64_t(DataMem.size()) - Entry[EHandle].Size + Copy.size() > UINT32_MAX) return false;
    SetDataLocked(EHandle, Copy);
    return true;
}

void TObjectDB::RemoveEntry(int32_t EHandle) {
    std::unique_lock L(Lock);
    if (EHandle < 0 || EHandle >= int32_t(Entry.size())) return;
    // Must come before the erase: the row is what tells where the bytes lie, and dropping it first
    // would leave them in the blob with no owner. Handles above this one shift down by one
    // afterwards.
    SetDataLocked(EHandle, {});
    Entry.erase(Entry.begin() + EHandle);
}

bool TObjectDB::ObjHasChild(uint32_t UID) const {
    std::shared_lock L(Lock);
    for (const TObjDBEntry& E : Entry) {
        // The template UID sits at payload offset 20 of the first block; a block too short to hold
        // it names no template.
        if (E.Size < PropBlockHead + 24) continue;
        const uint8_t* First = DataMem.data() + E.Pos;
        if (Get32(First + 4) < PropBlockHead + 24) continue;
        // The UID thus sits 28 bytes into the entry's data, which is why both the entry and its
        // first block must be at least 32 bytes long.
        if (Get32(First + PropBlockHead + 20) == UID) return true;
    }
    return false;
}

int32_t TObjectDB::Entriesn() const {
    std::shared_lock L(Lock);
    return int32_t(Entry.size());
}

TObjDBEntry TObjectDB::EntryAt(int32_t EHandle) const {
    std::shared_lock L(Lock);
    if (EHandle < 0 || EHandle >= int32_t(Entry.size())) return {};
    return Entry[EHandle];
}

void TObjectDB::SetObjCls(int32_t EHandle, uint32_t ObjCls) {
    std::unique_lock L(Lock);
    if (EHandle >= 0 && EHandle < int32_t(Entry.size())) Entry[EHandle].ObjCls = ObjCls;
}

uint32_t TObjectDB::MemSize() const {
    std::shared_lock L(Lock);
    return uint32_t(DataMem.size());
}

// Empties the table and the blob together, since rows left behind would point into a blob that is
// gone. Source, StringLib and Scope keep their values.
void TObjectDB::Clear() {
    std::unique_lock L(Lock);
    Entry.clear();
    DataMem.clear();
}

// -- Version converters ---------------------------------------------------------------------------
// Each receives the old payload padded with zeros to at least 512 bytes (old blocks shorter than
// their record read as zeros past their end) and a zeroed buffer of the new size.

namespace {

// Opens an 8-byte gap of zeros at 428..435. Old bytes 428..431 go to 436 and old 432..499 go to
// 440, which ends exactly at the new size of 508.
void ConvertApparel(std::span<const uint8_t> O, std::span<uint8_t> N) {
    std::memcpy(N.data(), O.data(), 428);
    std::memcpy(N.data() + 436, O.data() + 428, 4);
    std::memcpy(N.data() + 440, O.data() + 432, 68);
}
// The first 32 bytes keep their places; the remaining 12 of the new 44 stay zero.
void ConvertWeapon2(std::span<const uint8_t> O, std::span<uint8_t> N) { std::memcpy(N.data(), O.data(), 32); }
void ConvertItem(std::span<const uint8_t> O, std::span<uint8_t> N) {
    std::memcpy(N.data(), O.data(), 28);
    N[28] = 1;
}
// Leaves the new payload all zero: the block survives, its old contents do not.
void ConvertZero(std::span<const uint8_t>, std::span<uint8_t>) {}
void ConvertOperative(std::span<const uint8_t> O, std::span<uint8_t> N) {
    N[0] = O[0];
    // 256 does not fit in a byte and would be cut to 0, so it is given the value 5; other values
    // keep their low byte.
    N[1] = Get32(O.data() + 4) == 256 ? 5 : O[4];
    // The mask keeps bits 16 to 18, so W is 0..7: 0x50000 gives 5, stored low byte first as 5 and
    // 0.
    uint16_t W = uint16_t((Get32(O.data() + 8) & OldOperativeWordBits) >> 16);
    N[2] = uint8_t(W);
    N[3] = uint8_t(W >> 8);
    std::memcpy(N.data() + 8, O.data() + 12, 4);
    std::memcpy(N.data() + 16, O.data() + 16, 16);
}
// Turns the old floats into scaled bytes through RoundByte: 0.75 x 100 is stored as 75, and 1.5 x
// 20 as 30. With the factor 20, anything from 12.75 up is held at 255. Bytes 23, 30 and 32..43 are
// not written and stay zero.
void ConvertWeapon1(std::span<const uint8_t> O, std::span<uint8_t> N) {
    std::memcpy(N.data(), O.data(), 20);
    N[20] = RoundByte(GetSingle(O.data() + 40) * 100);
    N[21] = RoundByte(GetSingle(O.data() + 44) * 100);
    N[22] = 100;
    N[24] = RoundByte(GetSingle(O.data() + 20) * 20);
    N[25] = RoundByte(GetSingle(O.data() + 24) * 20);
    N[26] = RoundByte(GetSingle(O.data() + 28) * 20);
    N[27] = RoundByte(GetSingle(O.data() + 32) * 20);
    N[28] = RoundByte(GetSingle(O.data() + 36) * 100);
    N[29] = 100;
    N[31] = O[48];
}

}  // namespace

// Rewrites the first block of Type in each entry that has one; the others are passed over. The
// caller must hold Lock exclusively, and the chains must have been checked, since BlockSize is
// used as stored. The type code does not change, so ObjCls still fits.
void TObjectDB::ConvertBlocks(uint32_t Type, uint32_t NewSize,
                              void (*Convert)(std::span<const uint8_t> Old, std::span<uint8_t> New)) {
    for (int32_t I = 0; I < int32_t(Entry.size()); ++I) {
        const TObjDBEntry& E = Entry[I];
        if (E.Size == 0) continue;
        std::vector<uint8_t> Data(DataMem.begin() + E.Pos, DataMem.begin() + E.Pos + E.Size);
        int64_t At = FindPropBlock(Data, Type);
        if (At < 0) continue;
        uint32_t BlockSize = Get32(Data.data() + At + 4);
        std::vector<uint8_t> Old(Data.begin() + At + PropBlockHead, Data.begin() + At + BlockSize);
        // The converters read at fixed offsets, up to byte 499, without testing the length; the
        // padding keeps those reads inside the buffer. Longer payloads are left at full length.
        if (Old.size() < 512) Old.resize(512, 0);
        std::vector<uint8_t> New(NewSize, 0);
        Convert(Old, New);
        // Removing and then appending puts the converted block at the end of the entry's chain,
        // whatever its place was before. The other blocks keep their order.
        RemovePropBlock(Data, Type);
        size_t Payload = AddPropBlock(Data, Type, NewSize);
        std::memcpy(Data.data() + Payload, New.data(), NewSize);
        // Goes through SetDataLocked because a new length shifts other entries' data. That changes
        // their Pos but not the order of the table, so looping by index stays valid.
        SetDataLocked(I, Data);
    }
}

// -- Load and save --------------------------------------------------------------------------------

bool TObjectDB::LoadMem(std::span<const uint8_t> Image, std::string_view Origin) {
    TObjDBImage Parsed;
    std::string Problem;
    if (!ParseObjectDBImage(Image, true, Parsed, Problem)) {
        Report("Property database", "Invalid database format " + std::string(Origin) + ": " + Problem);
        return false;
    }
    // Taken after parsing, so readers wait for the exchange and the conversions but not for the
    // checks. It is held until the conversions end, so no reader meets a block still in its old
    // layout.
    std::unique_lock L(Lock);
    Entry = std::move(Parsed.Entries);
    DataMem = std::move(Parsed.Blob);
    // Older images: each row's conversions, in order. Images tagged 01 to 03 get only their own
    // row's; later records of those files never existed in that form.
    switch (Parsed.Tag) {
    // Tags not listed here, the current one among them, load without conversion. The old tag is
    // not kept: SaveToBytes writes ObjDBTag, so a converted database is saved as a current image.
    case 0xDBAC0D05:
        ConvertBlocks(PB_Apparel, 508, ConvertApparel);
        ConvertBlocks(PB_Weapon, 44, ConvertWeapon2);
        break;
    case 0xDBAC0D04:
        ConvertBlocks(PB_Item, 40, ConvertItem);
        ConvertBlocks(PB_Shield, 80, ConvertZero);
        ConvertBlocks(PB_Apparel, 508, ConvertApparel);
        ConvertBlocks(PB_Weapon, 44, ConvertWeapon2);
        break;
    case 0xDBAC0D03: ConvertBlocks(PB_Operative, 32, ConvertOperative); break;
    case 0xDBAC0D02:
        ConvertBlocks(PB_Weapon, 44, ConvertWeapon1);
        ConvertBlocks(PB_Operative, 32, ConvertOperative);
        break;
    // Here the operative block is reset to zeros, where the two tags above carry its fields over.
    case 0xDBAC0D01:
        ConvertBlocks(PB_Operative, 32, ConvertZero);
        ConvertBlocks(PB_Weapon, 44, ConvertWeapon1);
        break;
    default: break;
    }
    return true;
}

bool TObjectDB::Update() {
    int Fd = PlatOpenRead(Source);
    if (Fd < 0) {
        Report("Property database", "Unable to open database " + Source);
        return false;
    }
    uint64_t Size = 0;
    std::vector<uint8_t> Bytes;
    bool Read = PlatFileSize(Fd, Size) && Size <= UINT32_MAX;
    if (Read) {
        Bytes.resize(size_t(Size));
        // An empty file counts as read without asking for any bytes; the parser then refuses it as
        // shorter than its header.
        Read = Size == 0 || PlatReadAt(Fd, Bytes.data(), Bytes.size(), 0);
    }
    // Closed before the result is looked at, so the failure path does not leave the file open.
    PlatClose(Fd);
    if (!Read) {
        Report("Data Package", "Unable to read package " + Source);
        return false;
    }
    TObjDBImage Parsed;
    std::string Problem;
    if (!ParseObjectDBImage(Bytes, false, Parsed, Problem)) {
        Report("Property database", "Invalid database format " + Source + ": " + Problem);
        return false;
    }
    // Reading and checking are finished by now, so the lock covers just the exchange, and a
    // refused file has changed nothing.
    std::unique_lock L(Lock);
    Entry = std::move(Parsed.Entries);
    DataMem = std::move(Parsed.Blob);
    return true;
}

std::vector<uint8_t> TObjectDB::SaveToBytes() const {
    std::shared_lock L(Lock);
    // One row more than there are entries, matching the "- 1" in ParseObjectDBImage. That last row
    // is left as zeros. Two entries give T = 48 with the blob at 56; an empty database is the
    // 8-byte header alone with T = 16.
    uint32_t T = uint32_t(Entry.size() + 1) * 16;
    // Sized once, header and all: no pointer into a buffer that a resize may move.
    std::vector<uint8_t> Out(Entry.empty() ? 8 : 8 + T + DataMem.size(), 0);
    Put32(Out.data(), ObjDBTag);
    Put32(Out.data() + 4, T);
    if (Entry.empty()) return Out;
    uint8_t* R = Out.data() + 8;
    for (const TObjDBEntry& E : Entry) {
        // Pos is written unchanged because it counts from the start of the blob, not of the image.
        Put32(R, E.UID); Put32(R + 4, E.ObjCls); Put32(R + 8, E.Pos); Put32(R + 12, E.Size);
        R += 16;
    }
    if (!DataMem.empty()) std::memcpy(Out.data() + 8 + T, DataMem.data(), DataMem.size());
    return Out;
}

bool TObjectDB::SaveToStream(TDataStream& Stream) const {
    std::vector<uint8_t> Bytes = SaveToBytes();
    Stream.Write(Bytes.data(), uint32_t(Bytes.size()));
    return true;
}

bool TObjectDB::SaveToFile(const std::string& Path) const {
    // SaveToBytes releases the lock when it returns, so a slow disk does not hold up writers;
    // changes made after that point are not in the file.
    std::vector<uint8_t> Bytes = SaveToBytes();
    if (!PlatWriteFileAtomic(Path, Bytes.data(), Bytes.size())) {
        Report("IO Error", "Failed to write to database file. " + Path);
        return false;
    }
    return true;
}

// -- Scoped lookups -------------------------------------------------------------------------------

TObjectDB& BaseObjectDB() { static TObjectDB DB(ScopeBase); return DB; }
TObjectDB& SceneObjectDB() { static TObjectDB DB(ScopeScene); return DB; }
TObjectDB& WorldObjectDB() { static TObjectDB DB(ScopeWorld); return DB; }

// The scene bit is tested first, so a UID with both top bits set counts as a scene UID. 0x80000005
// is entry 5 of the scene store, 0x40000005 entry 5 of the world store. EntryUID can come out as
// 0, which no entry uses, so the callers test for it.
TObjectDB& ObjectDBOf(uint32_t ScopedUID, uint32_t& EntryUID) {
    if (ScopedUID & ScopeScene) { EntryUID = ScopedUID & ObjDBMaxUID; return SceneObjectDB(); }
    if (ScopedUID & ScopeWorld) { EntryUID = ScopedUID & ObjDBMaxUID; return WorldObjectDB(); }
    EntryUID = ScopedUID;
    return BaseObjectDB();
}

bool GetObjData(uint32_t ScopedUID, std::vector<uint8_t>& Out) {
    uint32_t UID;
    TObjectDB& DB = ObjectDBOf(ScopedUID, UID);
    if (UID == 0) return false;
    return DB.CopyObjData(UID, Out);
}

namespace {

// The stored size counts the 8-byte header, so the payload is what follows it. A block that is all
// header gives true with an empty Payload.
bool PayloadOf(const std::vector<uint8_t>& Data, uint32_t Type, std::vector<uint8_t>& Payload) {
    int64_t At = FindPropBlock(Data, Type);
    if (At < 0) return false;
    uint32_t Size = Get32(Data.data() + At + 4);
    Payload.assign(Data.begin() + At + PropBlockHead, Data.begin() + At + Size);
    return true;
}

}  // namespace

// Copies the whole object under the lock, then searches the copy without it. The payload is a
// snapshot, and later writes to the store do not show in it.
bool GetObjProp(uint32_t ScopedUID, uint32_t Type, std::vector<uint8_t>& Payload) {
    std::vector<uint8_t> Data;
    return GetObjData(ScopedUID, Data) && PayloadOf(Data, Type, Payload);
}

// Looks through the chain itself, not the ObjCls bits, and copies the object to do so, which
// matters if it is called often.
bool ObjHasProp(uint32_t ScopedUID, uint32_t Type) {
    std::vector<uint8_t> Payload;
    return GetObjProp(ScopedUID, Type, Payload);
}

bool GetSceneObjProp(uint32_t ScopedUID, uint32_t Type, std::vector<uint8_t>& Payload) {
    // A UID with both bits set passes, in line with ObjectDBOf, which takes it as a scene UID.
    if (!(ScopedUID & ScopeScene) && (ScopedUID & ScopeWorld)) return false;
    uint32_t UID;
    TObjectDB& DB = ObjectDBOf(ScopedUID, UID);
    std::vector<uint8_t> Data;
    uint32_t ObjCls = 0;
    // A block that is in the chain but whose bit is missing from ObjCls is not found here, though
    // GetObjProp would find it. ObjCls must therefore be kept in step with the blocks.
    if (UID == 0 || !DB.CopyObjData(UID, Data, &ObjCls) || !(ObjCls & Type)) return false;
    return PayloadOf(Data, Type, Payload);
}

namespace {
std::mutex InitMtx;   // guards the base database's first load and the model package
std::unique_ptr<TPackageLibrary> Models;
}  // namespace

// A package with no entries is reported as none. Models is not replaced once set, so the pointer
// stays good after the mutex is released. InitMtx is not recursive, so this cannot be called from
// inside InitObjectDB.
TDataLibrary* ObjectModels() {
    std::lock_guard G(InitMtx);
    return Models && !Models->Entry.empty() ? Models.get() : nullptr;
}

TObjectDB& InitObjectDB(TDataLibrary& Resources, std::string_view ObjectsPackage) {
    static std::unique_ptr<TStringLibrary> Strings;
    std::lock_guard G(InitMtx);
    TObjectDB& Base = BaseObjectDB();
    // The package is opened whether or not the base database was loaded before.
    if (!ObjectsPackage.empty() && !Models) {
        Models = std::make_unique<TPackageLibrary>();
        Models->SetSource(ObjectsPackage);
        Models->Update();
    }
    // Loaded is judged by the entry count alone. If the image is missing or refused the base stays
    // empty, the caller still gets it back, and the next call tries again.
    if (Base.Entriesn() > 0) return Base;
    TMemoryBlock Block(MB_Heap);
    if (Resources.GetEntryData_N(StrToCStr("objdb.ldb"), Block))
        Base.LoadMem({Block.Memory(), Block.Size()}, Resources.Source + ": objdb.ldb");
    if (!Strings) Strings = std::make_unique<TStringLibrary>();
    TMemoryBlock StrBlock(MB_Heap);
    if (Resources.GetEntryData_N(StrToCStr("objstrings.ldb"), StrBlock)) Strings->LoadMem(StrBlock);
    // The database only borrows the pointer; the static Strings above owns the library and keeps
    // it until the program ends.
    Base.StringLib = Strings.get();
    return Base;
}

// Overwrites bytes without moving any, so the entry's Pos and Size, and those of the others, stay
// true. Data that has to change length goes through SetEntryData instead.
bool TObjectDB::WriteObjProp(uint32_t UID, uint32_t Type, std::span<const uint8_t> Payload) {
    std::unique_lock L(Lock);
    int32_t Lower;
    const int32_t I = SearchLocked(UID, Lower);
    if (I < 0 || Entry[size_t(I)].Size == 0) return false;
    const std::span<uint8_t> Data(DataMem.data() + Entry[size_t(I)].Pos, Entry[size_t(I)].Size);
    const int64_t At = FindPropBlock(Data, Type);
    if (At < 0) return false;
    const uint8_t* H = Data.data() + At + 4;
    const uint32_t Size = uint32_t(H[0] | H[1] << 8 | H[2] << 16 | uint32_t(H[3]) << 24);
    // The payload must match exactly: a block stored with size 52 takes 44 bytes and nothing else.
    // The test comes before the copy, so a refused write changes no byte.
    if (Size - PropBlockHead != Payload.size()) return false;
    std::copy(Payload.begin(), Payload.end(), Data.begin() + At + PropBlockHead);
    return true;
}

// The span handed to Change points straight into the blob and is good for the length of the call.
// Whatever Change writes stays, even when it returns false, so it should decide before it writes.
bool TObjectDB::UpdateObjProp(uint32_t UID, uint32_t Type, const std::function<bool(std::span<uint8_t> Payload)>& Change) {
    std::unique_lock L(Lock);
    int32_t Lower;
    const int32_t I = SearchLocked(UID, Lower);
    if (I < 0 || Entry[size_t(I)].Size == 0) return false;
    const std::span<uint8_t> Data(DataMem.data() + Entry[size_t(I)].Pos, Entry[size_t(I)].Size);
    const int64_t At = FindPropBlock(Data, Type);
    if (At < 0) return false;
    const uint8_t* H = Data.data() + At + 4;
    const uint32_t Size = uint32_t(H[0] | H[1] << 8 | H[2] << 16 | uint32_t(H[3]) << 24);
    // Runs with Lock held exclusively. The lock is not recursive, so a call from Change back into
    // this database would wait for itself.
    return Change(Data.subspan(size_t(At) + PropBlockHead, Size - PropBlockHead));
}

bool UpdateObjProp(uint32_t ScopedUID, uint32_t Type, const std::function<bool(std::span<uint8_t> Payload)>& Change) {
    uint32_t UID;
    TObjectDB& DB = ObjectDBOf(ScopedUID, UID);
    // With an entry UID of 0 the test stops here and Change is not run.
    return UID != 0 && DB.UpdateObjProp(UID, Type, Change);
}

bool SetObjProp(uint32_t ScopedUID, uint32_t Type, std::span<const uint8_t> Payload) {
    uint32_t UID;
    TObjectDB& DB = ObjectDBOf(ScopedUID, UID);
    return UID != 0 && DB.WriteObjProp(UID, Type, Payload);
}
