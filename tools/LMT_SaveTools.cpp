// blkprint and the sample block file.
#include "tools/LMT_SaveTools.h"

#include <cstdio>

#include "game/data/QV_BlockFile.h"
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
