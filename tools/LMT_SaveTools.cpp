// blkprint and the sample block file.
#include "tools/LMT_SaveTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "game/data/QV_BlockFile.h"
#include "game/data/QV_Character.h"
#include "tools/LMT_ToolSupport.h"

namespace {

std::string Hex(uint32_t V) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "%08X", V);
    return Buf;
}

// A key as text: its characters up to the first zero, anything unprintable escaped.
std::string KeyText(const CStr& Key) { return "\"" + PrintableText(CStrToPChar(Key)) + "\""; }

void PrintIndex(const std::vector<TDataEntry>& Index, uint64_t FileSize, std::ostream& Out) {
    for (size_t I = 0; I < Index.size(); ++I) {
        const TDataEntry& E = Index[I];
        Out << I << "  pos " << E.Pos << "  size " << E.Siz << "  key " << KeyText(E.StrID);
        if (I > 0 && uint64_t(E.Pos) + E.Siz > FileSize) Out << "  (past the end of the file)";
        Out << '\n';
    }
}

}  // namespace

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
    const bool HasJournal = Size >= BlockJournalSize &&
                            ReadBlockJournal({Bytes.data() + Size - BlockJournalSize, BlockJournalSize}, Size, Journal);
    std::string Problem;
    const TBlockIndexKind Kind = ReadBlockIndex({Bytes.data(), size_t(std::min<uint64_t>(Size, BlockFileAlign))}, Size, Index, Problem);
    if (!HasJournal) {
        switch (Kind) {
        case TBlockIndexKind::Blank: Err << File << ": " << Size << " bytes, too short for a block file\n"; return 1;
        case TBlockIndexKind::Foreign: Err << File << ": not a block file (format " << Hex(Size >= 4 ? Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t(Bytes[3]) << 24 : 0) << ")\n"; return 1;
        case TBlockIndexKind::Damaged: Err << File << ": damaged index: " << Problem << '\n'; return 1;
        case TBlockIndexKind::Valid: break;
        }
    }
    Out << "format " << Hex(BlockFileID) << ", file " << Size << " bytes\n";
    if (HasJournal) {
        const bool Same = Kind == TBlockIndexKind::Valid && Index.size() == Journal.size() &&
                          std::equal(Index.begin(), Index.end(), Journal.begin(), [](const TDataEntry& A, const TDataEntry& B) {
                              return A.Pos == B.Pos && A.Siz == B.Siz && A.StrID == B.StrID;
                          });
        Out << "journal record at " << Size - BlockJournalSize
            << (Same ? ", the same as the index at offset 0\n" : ", differs from offset 0: a store was cut short, opening takes the journal's index\n");
        Index = Journal;
    } else {
        Out << "no journal record\n";
    }
    Out << "index " << Index.size() << " entries (entry 0 included, at most " << BlockFileMaxEntries << ")\n";
    PrintIndex(Index, Size, Out);
    return 0;
}

std::vector<uint8_t> SampleBlockFile(const std::string& Path) {
    {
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

std::string Ref(const TGameItemRef& R) { return Hex(R.iUID) + "/" + Hex(R.IState); }

}  // namespace

int RunChrPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.empty() || Args.size() > 2) {
        Err << "usage: chrprint file [offset]\n";
        return 2;
    }
    size_t Pos = 0;
    if (Args.size() == 2) {
        char* End = nullptr;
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
    const int Layout = TQVCharacter::Layout(Bytes, std::min(Pos, Bytes.size()));
    TQVCharacter C;
    const size_t Start = Pos;
    {
        TSinkToStream Sink(Err);
        if (!C.ReadData(Bytes, Pos, Args[0] + " at " + std::to_string(Start))) return 1;
    }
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
        if (S.SklLvl == 0 && S.TecDat[0] == 0) continue;
        Out << "skill " << I << "  points " << S.SklLvl << "  techniques";
        for (uint8_t T : S.TecDat) Out << ' ' << int(T);
        Out << '\n';
    }
    Out << "inventory " << C.Inventory.CItem.size() << '\n';
    for (const TCharItem& I : C.Inventory.CItem)
        Out << "  " << Hex(I.ItmUID) << " state " << Hex(I.ItmState) << " at " << I.ItmPos[0] << ',' << I.ItmPos[1] << '\n';
    Out << "loadouts " << C.Loadout.size() << '\n';
    for (const TCharacterLoadout& L : C.Loadout) {
        Out << "  flags " << Hex(L.Flags) << "  hands " << Ref(L.HandEq[0]) << ' ' << Ref(L.HandEq[1]) << "  worn";
        for (const TGameItemRef& R : L.Equip) Out << ' ' << Ref(R);
        Out << '\n';
    }
    return 0;
}
