// blkprint and the sample block file.
#include "tools/LMT_SaveTools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/LM_MessageText.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "tools/LMT_SampleArenaItems.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_DataStream.h"
#include "tools/LMT_SampleApparel.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// Prints block files and character records as text, and builds sample data. RunBlkPrint decodes
// the raw bytes itself, both the index at offset 0 and the journal at the end, and opens no store,
// so nothing in the file is repaired. RunChrPrint decodes a single character at a given offset.
// SampleBlockFile writes a store to disk and returns its bytes, while SampleObjectDatabase builds
// its objects in memory and returns the database image together with the string library its
// records point into.
std::string Hex(uint32_t V) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "%08X", V);
    return Buf;
}

// A key as text: its characters up to the first zero, anything unprintable escaped.
std::string KeyText(const CStr& Key) { return QuotedText(PrintableText(CStrToPChar(Key))); }

void PrintIndex(const std::vector<TDataEntry>& Index, uint64_t FileSize, std::ostream& Out) {
    for (size_t I = 0; I < Index.size(); ++I) {
        const TDataEntry& E = Index[I];
        Out << I << "  pos " << E.Pos << "  size " << E.Siz << "  key " << KeyText(E.StrID);
        // The sum is taken in 64 bits because 32 would wrap: position 0xFFFFFF00 with size 0x200
        // would come out as 0x100 and look as if it fitted. Entry 0 is not tested.
        if (I > 0 && uint64_t(E.Pos) + E.Siz > FileSize) Out << "  (past the end of the file)";
        Out << '\n';
    }
}

}  // namespace

// Returns 2 for wrong usage, 1 for a file that cannot be read or has no usable index, and 0 once a
// listing is printed. Entries that run past the end are marked in the listing and do not change
// the result.
int RunBlkPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1) {
        Err << "usage: blkprint file.lsv\n";
        return 2;
    }
    const std::string& File = Args[0];
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(File, Bytes)) {
        Err << "IO Error: cannot read " << File << '\n';
        return 1;
    }
    const uint64_t Size = Bytes.size();
    std::vector<TDataEntry> Journal, Index;
    // The journal record takes up the last BlockJournalSize bytes. The size test must come first,
    // as the subtraction would wrap on a shorter file.
    const bool HasJournal = Size >= BlockJournalSize &&
                            ReadBlockJournal({Bytes.data() + Size - BlockJournalSize, BlockJournalSize}, Size, Journal);
    std::string Problem;
    // Only the first BlockFileAlign bytes are handed over as the index, or the whole file when it
    // is shorter, so the span never reaches past Bytes.
    const TBlockIndexKind Kind = ReadBlockIndex({Bytes.data(), size_t(std::min<uint64_t>(Size, BlockFileAlign))}, Size, Index, Problem);
    // A bad index at offset 0 ends the run only when there is no journal to take its place. With a
    // journal, Kind merely decides below whether the two are reported as the same.
    if (!HasJournal) {
        switch (Kind) {
        case TBlockIndexKind::Blank: Err << File << ": " << Size << " bytes, too short for a block file\n"; return 1;
        // The tag is shown as 0 when fewer than four bytes exist. The top byte is widened to
        // unsigned before the shift, because shifting it by 24 as an int could run into the sign
        // bit.
        case TBlockIndexKind::Foreign: Err << File << ": not a block file (format " << Hex(Size >= 4 ? Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t(Bytes[3]) << 24 : 0) << ")\n"; return 1;
        case TBlockIndexKind::Damaged: Err << File << ": damaged index: " << Problem << '\n'; return 1;
        case TBlockIndexKind::Valid: break;
        }
    }
    Out << "format " << Hex(BlockFileID) << ", file " << Size << " bytes\n";
    if (HasJournal) {
        // The sizes are compared before std::equal, which is given no end for the second list and
        // would run past a shorter journal.
        const bool Same = Kind == TBlockIndexKind::Valid && Index.size() == Journal.size() &&
                          std::equal(Index.begin(), Index.end(), Journal.begin(), [](const TDataEntry& A, const TDataEntry& B) {
                              return A.Pos == B.Pos && A.Siz == B.Siz && A.StrID == B.StrID;
                          });
        Out << "journal record at " << Size - BlockJournalSize
            << (Same ? ", the same as the index at offset 0\n" : ", differs from offset 0: a store was cut short, opening takes the journal's index\n");
        // The journal's list wins from here on, so the listing shows the entries that opening the
        // file would use, even when offset 0 holds something else.
        Index = Journal;
    } else {
        Out << "no journal record\n";
    }
    Out << "index " << Index.size() << " entries (entry 0 included, at most " << BlockFileMaxEntries << ")\n";
    PrintIndex(Index, Size, Out);
    return 0;
}

// Returns nothing if one of the stores fails. The player entry is stored twice, first with 300
// bytes and then with 200, so the sample holds an entry that has been replaced as well as one
// written once.
std::vector<uint8_t> SampleBlockFile(const std::string& Path) {
    {
        // The inner scope destroys the store before the file is read back, so the bytes are taken
        // once the store is done with it.
        TLargeDataManager Store;
        Store.FileName = Path;
        const std::vector<uint8_t> Player(300, 0x11), World(9000, 0x22), Newer(200, 0x33);
        if (!Store.SetData(StrToCStr("#playerdata"), Player) || !Store.SetData(StrToCStr("#worldobjdb"), World) ||
            !Store.SetData(StrToCStr("#playerdata"), Newer))
            return {};
    }
    std::vector<uint8_t> Bytes;
    ReadHostFile(Path, Bytes);
    return Bytes;
}

namespace {

// UID and state in hex, so item 23 in state 0 prints as 00000017/00000000.
std::string Ref(const TGameItemRef& R) { return Hex(R.iUID) + "/" + Hex(R.IState); }

}  // namespace

// Without an offset the character is read from the start of the file. A refused record returns 1
// with the reason on Err, and nothing is printed to Out, as the report begins only after the read
// has succeeded.
int RunChrPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.empty() || Args.size() > 2) {
        Err << "usage: chrprint file [offset]\n";
        return 2;
    }
    size_t Pos = 0;
    if (Args.size() == 2) {
        char* End = nullptr;
        // Base 0 takes decimal, hex and octal: 32, 0x20 and 040 are the same offset. The test
        // below wants the whole argument used up, so 12abc is refused; an empty one is tested by
        // itself, because there End already stands on the terminator.
        const unsigned long long V = std::strtoull(Args[1].c_str(), &End, 0);
        if (!End || *End || Args[1].empty()) {
            Err << "chrprint: offset " << Args[1] << " is not a number\n";
            return 2;
        }
        Pos = size_t(V);
    }
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Args[0], Bytes)) {
        Err << "IO Error: cannot read " << Args[0] << '\n';
        return 1;
    }
    // Asked before ReadData, which moves Pos. The limit keeps an offset beyond the file from
    // pointing outside Bytes.
    const int Layout = TQVCharacter::Layout(Bytes, std::min(Pos, Bytes.size()));
    TQVCharacter C;
    // ReadData moves Pos to the end of the record, so the start is kept for its messages and for
    // the byte range printed below.
    const size_t Start = Pos;
    {
        TSinkToStream Sink(Err);
        if (!C.ReadData(Bytes, Pos, Args[0] + " at " + std::to_string(Start))) return 1;
    }
    // Layout 4 is the current one and older ones print their number. A negative layout is no
    // failure here: the read has succeeded and C holds the default character.
    Out << "layout " << (Layout == 4 ? "current" : Layout < 0 ? "none (tag out of range: the default character)" : std::to_string(Layout))
        << ", bytes " << Start << " to " << Pos << '\n';
    Out << "name \"" << PrintableText(CStrToPChar(C.Name)) << "\" \"" << PrintableText(CStrToPChar(C.SurName)) << "\"  voice \""
        << PrintableText(CStrToPChar(C.Voice)) << "\" pitch " << C.VoicePitch << '\n';
    Out << "profession " << Hex(C.Profession) << "  faction " << C.Faction << "  physique " << C.Physique[0] << ' ' << C.Physique[1]
        << "  height " << C.Height << "  age " << C.Age << '\n';
    Out << "skin " << Hex(C.SkinCol[0]) << ' ' << Hex(C.SkinCol[1]) << "  hair style " << C.HairStl << " colour " << int(C.HairCol[0]) << ' '
        << int(C.HairCol[1]) << ' ' << int(C.HairCol[2]) << "  faces " << C.FaceStyle0 << ' ' << C.FaceStyle1 << '\n';
    Out << "health " << Hex(C.Health[0]) << ' ' << Hex(C.Health[1]) << "  combat skill " << C.CmbSkill << "  decomposition " << C.Decomp
        << "  undead voice " << C.UndeadVoice << '\n';
    Out << "personality " << C.Trustfulness << ' ' << C.Bravery << ' ' << C.Friendliness << ' ' << C.Neuroticism << "  seed "
        << Hex(C.RNGSeed) << "  experience " << C.Experience << '\n';
    Out << "hands " << Ref(C.HandEq[0]) << ' ' << Ref(C.HandEq[1]) << "  alternate " << Ref(C.HandEq2[0]) << ' ' << Ref(C.HandEq2[1]) << '\n';
    Out << "worn " << C.Equip.size() << ':';
    for (const TGameItemRef& R : C.Equip) Out << ' ' << Ref(R);
    Out << '\n';
    for (int I = 0; I < CharSkills; ++I) {
        const TSkillDat& S = C.Skill[I];
        // Skills without points and without a first technique are left out. The printed number is
        // still the skill's index, so gaps in the numbering are expected.
        if (S.SklLvl == 0 && S.TecDat[0] == 0) continue;
        Out << "skill " << I << "  points " << S.SklLvl << "  techniques";
        // Cast because a uint8_t is streamed as a character: 65 would print as A.
        for (uint8_t T : S.TecDat) Out << ' ' << int(T);
        Out << '\n';
    }
    Out << "inventory " << C.Inventory.CItem.size() << '\n';
    for (const TCharItem& I : C.Inventory.CItem)
        Out << "  " << Hex(I.ItmUID) << " state " << Hex(I.ItmState) << " at " << I.ItmPos[0] << ',' << I.ItmPos[1] << '\n';
    Out << "loadouts " << C.Loadout.size() << '\n';
    for (const TCharacterLoadout& L : C.Loadout) {
        Out << "  flags " << Hex(L.Flags) << "  hands " << Ref(L.HandEq[0]) << ' ' << Ref(L.HandEq[1]) << "  alternate "
            << Ref(L.HandEq2[0]) << ' ' << Ref(L.HandEq2[1]) << "  worn";
        for (const TGameItemRef& R : L.Equip) Out << ' ' << Ref(R);
        Out << '\n';
    }
    return 0;
}

namespace {

// Copies the record's memory as it stands, so T must be trivially copyable and its layout in
// memory is the stored format. Records with lists inside need an encoder of their own, as the
// pouch's contents do.
template <class T>
std::vector<uint8_t> Payload(const T& R) {
    std::vector<uint8_t> P(sizeof(T));
    std::memcpy(P.data(), &R, sizeof(T));
    return P;
}

}  // namespace

// Put turns an item and its extra records into one object, and the calls below are the catalogue.
// The records hold string handles instead of text, so Image and Strings only make sense as a pair.
// The arena's items must come last, because their source asks the database which UIDs are already
// present.
TSampleObjectDB SampleObjectDatabase() {
    TObjectDB DB(ScopeBase);
    TStringLibrary Strings;
    // Adds one text and returns its handle, the form in which item records refer to names and
    // descriptions.
    auto Text = [&](const char* T) {
        const int32_t H = Strings.AddEntry();
        Strings.SetEntryData(H, T);
        return uint32_t(H);
    };
    // Adds the name and then the description to Strings, so the handles follow the order of the
    // Item calls; moving a call changes the handles of the items after it.
    auto Item = [&](const char* Model, const char* Name, const char* Desc, uint8_t Size, uint16_t Value) {
        TCItem I{};
        I.ModelName = StrToCStr(Model);
        I.NameStr = Text(Name);
        I.DescStr = Text(Desc);
        I.ItemSize = Size;
        I.Value = Value;
        I.StockA = I.StockB = 1;
        return I;
    };
    auto Put = [&](uint32_t UID, const TCItem& I, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> More) {
        TCLink L{};
        L.LinkFlags = 1;   // taking or placing the item makes an instance
        // Both common blocks are inserted at the front, so the one inserted last comes first: the
        // chain is link, item record, then the extras in the order given. More is taken by value
        // to allow this.
        More.insert(More.begin(), {PB_ItemRec, Payload(I)});
        More.insert(More.begin(), {PB_Link, Payload(L)});
        std::vector<uint8_t> Data;
        uint32_t Cls = 0;
        for (auto& [Type, P] : More) {
            // AddPropBlock makes room for the payload and returns its offset, and the bytes are
            // copied in afterwards. An offset stays right when Data grows for the next block,
            // where a pointer might not.
            const size_t At = AddPropBlock(Data, Type, uint32_t(P.size()));
            std::copy(P.begin(), P.end(), Data.begin() + ptrdiff_t(At));
            // The class gathers the type bits of the blocks in the chain, so readers can test an
            // object for a kind of record without walking its data. The two must stay in step.
            Cls |= Type;
        }
        int32_t H = -1;
        DB.AddEntry(UID, H);
        DB.SetEntryData(H, Data);
        DB.SetObjCls(H, Cls);
    };
    // Apparel over body parts (slot = part - 1), one layer and armour value per part.
    auto Garment = [](const char* Model, std::initializer_list<int> Parts, int64_t Use, int64_t Cov, uint32_t Arm, uint8_t Protect,
                      uint8_t Sound) {
        TCApparel A{};
        A.ModelName = StrToCStr(Model);
        // The tunic's parts 8, 9, 12 and 15 fill slots 7, 8, 11 and 14, all with the same three
        // values. A part of 0 would index before the arrays.
        for (int P : Parts) {
            A.SlotUse[P - 1] = Use;
            A.SlotCov[P - 1] = Cov;
            A.SlotArm[P - 1] = Arm;
        }
        // One value serves for all four kinds of damage; the Armour helper further down sets them
        // one by one.
        A.Impact = A.Slash = A.Crush = A.Pierce = Protect;
        A.Sound = Sound;
        // Its dyed layers, painted through the masks of its map in the apparel package.
        if (const TSampleApparel* P = SampleApparelOf(Model))
            for (int32_t I = 0; I < P->Layers; ++I) {
                // Each layer fills one row in a fixed order: kind, variant, colour, shine. A model
                // that SampleApparelOf does not know skips this and keeps the rows it was
                // initialised with.
                const TSampleGarmentLayer& L = P->Layer[size_t(I)];
                A.ProcMats.Mats[I][0] = L.Kind;
                A.ProcMats.Mats[I][1] = L.Variant;
                A.ProcMats.Mats[I][2] = L.Colour;
                A.ProcMats.Mats[I][3] = L.Shine;
            }
        return Payload(A);
    };
    Put(8, Item("aprl_base01", "Loincloth", "A strip of woad-dyed linen.", 2, 0x0003),
        {{PB_ApparelRec, Garment("aprl_base01", {1}, 0x02, 0x03, 30, 5, 1)}});
    TCWeapon Sword{};
    // The same fields that the Weapon helper below fills; this equals Weapon(45, 60, 60, 10, 50,
    // 65, 0x02, 0).
    Sword.Weight = 45; Sword.Balance = 60; Sword.ImpactAdj = 127; Sword.Slash = 60; Sword.Crush = 10; Sword.Thrust = 50;
    Sword.Slope = 65; Sword.BattleRnk = 0x02; Sword.HitSound = 0;
    Put(23, Item("wpn_sword01", "Short sword", "A plain one-handed sword.", 3, 0x4005), {{PB_WeaponRec, Payload(Sword)}});
    // The creation screen's weapons box and the novice opponents' weapons, rank 0.
    auto Weapon = [](uint8_t Weight, uint8_t Balance, uint8_t Slash, uint8_t Crush, uint8_t Thrust, uint8_t Slope, uint8_t Rank,
                     uint8_t HitSound) {
        TCWeapon W{};
        W.Weight = Weight; W.Balance = Balance; W.ImpactAdj = 127;
        W.Slash = Slash; W.Crush = Crush; W.Thrust = Thrust; W.Slope = Slope;
        W.BattleRnk = Rank; W.HitSound = HitSound;
        return Payload(W);
    };
    // The helper's arguments are all bytes, so a swapped pair compiles without complaint. Here
    // they give weight 65, balance 35, slash 0, crush 70, thrust 0, slope 80, rank 0x03 and hit
    // sound 1.
    Put(83, Item("wpn_mace01", "Mace", "A flanged iron head on an ash haft.", 3, 0x4006), {{PB_WeaponRec, Weapon(65, 35, 0, 70, 0, 80, 0x03, 1)}});
    Put(79, Item("wpn_axe01", "Axe", "A bearded axe for wood and worse.", 3, 0x4005), {{PB_WeaponRec, Weapon(60, 40, 65, 30, 0, 75, 0x03, 2)}});
    Put(32, Item("wpn_dagger01", "Dagger", "A short double-edged blade.", 1, 0x4002), {{PB_WeaponRec, Weapon(20, 55, 40, 0, 60, 50, 0x01, 0)}});
    Put(82, Item("wpn_club01", "Club", "A knotted length of oak.", 3, 0x0010), {{PB_WeaponRec, Weapon(55, 40, 0, 55, 0, 80, 0x01, 1)}});
    Put(46, Item("wpn_hatchet01", "Hatchet", "A light axe with a short haft.", 2, 0x4003), {{PB_WeaponRec, Weapon(40, 45, 50, 20, 0, 70, 0x02, 2)}});
    TCWeapon Torch{};
    Torch.Weight = 30; Torch.Crush = 30; Torch.HitSound = 6;
    // A light and a weapon at once. The held-light block has an empty payload: its presence in the
    // chain and its bit in the class are all it adds.
    Put(31, Item("itm_torch01", "Torch", "Pitch-soaked rags on a stick.", 2, 0x0002),
        {{PB_HeldLight, {}}, {PB_WeaponRec, Payload(Torch)}});
    TCShield Shield{};
    Shield.SWeight = 40; Shield.SImpact = 60; Shield.SEncumb = 20; Shield.BattleRnk = 0x24;
    Put(80, Item("shd_round01", "Round shield", "Planks behind an iron boss.", 4, 0x4004), {{PB_ShieldRec, Payload(Shield)}});
    // No extra records, so the object is only its link and item blocks, like the ring and the key
    // further down.
    Put(268, Item("itm_letter01", "Letter", "A sealed letter addressed to you.", 1, 0), {});
    Put(141, Item("aprl_tunic01", "Tunic", "A linen tunic.", 2, 0x0008), {{PB_ApparelRec, Garment("aprl_tunic01", {8, 9, 12, 15}, 0x0700, 0x0707, 80, 2, 1)}});
    Put(142, Item("aprl_trousers01", "Trousers", "Woollen trousers.", 2, 0x0008),
        {{PB_ApparelRec, Garment("aprl_trousers01", {1, 2, 3, 5, 6}, 0x0700, 0x0707, 80, 2, 1)}});
    Put(143, Item("aprl_boots01", "Boots", "Leather boots.", 2, 0x000A), {{PB_ApparelRec, Garment("aprl_boots01", {4, 7}, 0x0700, 0x0303, 90, 3, 2)}});
    Put(144, Item("aprl_cap01", "Cap", "A felt cap.", 1, 0x0004), {{PB_ApparelRec, Garment("aprl_cap01", {10}, 0x0200, 0x0202, 60, 1, 1)}});
    Put(145, Item("aprl_gloves01", "Gloves", "Leather gloves.", 1, 0x0006), {{PB_ApparelRec, Garment("aprl_gloves01", {17, 18}, 0x0100, 0x0303, 70, 2, 2)}});
    // Shares part 9 with the tunic but on other bits, 0x030000 against the tunic's 0x0700 for use
    // and 0x0707 for cover, so the two do not overlap.
    Put(105, Item("aprl_vest01", "Vest", "A leather vest worn over the tunic.", 2, 0x000C),
        {{PB_ApparelRec, Garment("aprl_vest01", {9}, 0x030000, 0x030000, 90, 4, 2)}});
    // The development start's bag: a helmet and a breastplate (worn as the cap's and the vest's
    // garments), a ring, a healing potion whose description follows how much is left, and a key.
    auto Armour = [](const char* Garment, int Part, int64_t Use, uint32_t Arm, std::array<uint8_t, 4> Protect, uint8_t Cover,
                     uint8_t Encumb, uint8_t Rank) {
        // Returns the record and not its bytes, so a caller can still change it before Payload
        // copies it, as the breastplate does with its socket. Use fills both SlotUse and SlotCov.
        TCApparel A{};
        A.ModelName = StrToCStr(Garment);
        A.SlotUse[Part - 1] = A.SlotCov[Part - 1] = Use;
        A.SlotArm[Part - 1] = Arm;
        A.Impact = Protect[0]; A.Slash = Protect[1]; A.Crush = Protect[2]; A.Pierce = Protect[3];
        A.Cover = Cover; A.Encumb = Encumb; A.Sound = 2; A.BattleRnk = Rank;
        return A;
    };
    // The four protection values run impact 40, slash 60, crush 30, pierce 45; then come cover 60,
    // encumbrance 8 and rank 0x23.
    TCApparel Helmet = Armour("aprl_cap01", 10, 0x0200, 120, {40, 60, 30, 45}, 60, 8, 0x23);
    Put(601, Item("aprl_helm01", "Iron helmet", "A round iron cap with a nasal guard.", 3, 0x4019), {{PB_ApparelRec, Payload(Helmet)}});
    TCApparel Cuirass = Armour("aprl_vest01", 9, 0x030000, 150, {50, 70, 40, 55}, 80, 30, 0x45);
    Cuirass.Socket[0].Sckt = 0x80;   // one empty socket
    Put(602, Item("aprl_cuirass01", "Breastplate", "Hammered plates riveted to a leather jack.", 6, 0x8003),
        {{PB_ApparelRec, Payload(Cuirass)}});
    Put(603, Item("itm_ring01", "Silver ring", "A plain silver band set with a red stone.", 1, 0x8002), {});
    TCOperative Heal{};
    Heal.OpKind = 1;   // a usable item
    Heal.OpMode = 1;   // healing
    Put(604, Item("itm_potion01", "Healing draught", "A flask.@potn50:A stoppered flask of red healing draught. | @potn00:An empty flask that smells of herbs.", 1, 0x4004),
        {{PB_OperativeRec, Payload(Heal)}});
    Put(605, Item("itm_key01", "Iron key", "A heavy key with a square bow.", 1, 0x0006), {});
    // A pouch is a container carried in the bag: a double click opens it; a dagger lies inside.
    TContents Pouch;
    Pouch.Head.GridW = 40;
    Pouch.Head.GridH = 24;
    Pouch.Head.Capacity = 8;
    Pouch.Head.MaxSize = 3;
    // UID 32 is the dagger put above, in state 0; the UID has to name an object of this database.
    // 400 eightieths place it 5 GUI units along on both axes.
    Pouch.Items = {{32, 0, {400, 400}}};   // eightieths of a GUI unit
    // The contents hold a list of items, so ContentsPayload encodes them; copying the struct's
    // memory would store the vector's internals instead of its items.
    Put(606, Item("itm_pouch01", "Leather pouch", "A drawstring pouch of soft leather.", 2, 0x4003),
        {{PB_Contents, ContentsPayload(Pouch)}});
    // The arena's items: an object for every UID the character randomiser's tables name.
    for (const TSampleArenaItem& A : SampleArenaItems([&](uint32_t UID) { return DB.GetEntryUID(UID) >= 0; }))
        Put(A.UID, Item(A.Model.c_str(), A.Name.c_str(), "Gear of the arena's fighters.", A.Size, A.Value), {{A.Type, A.Record}});

    // Image and Objects are taken after the last Put, so an object added below this point would be
    // absent from both.
    TSampleObjectDB Out;
    Out.Image = DB.SaveToBytes();
    Out.Objects = DB.Entriesn();
    TDataStream S;
    Strings.SaveToStream(S);
    // Copied out because S owns its memory and is destroyed when the function returns.
    Out.Strings.assign(S.Memory(), S.Memory() + S.Size());
    return Out;
}
