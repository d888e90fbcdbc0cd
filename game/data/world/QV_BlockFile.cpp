// The block file: index reading, journal records, the platform file layer and the store.
#include "game/data/world/QV_BlockFile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_PathParts.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"
#include "platform/LP_System.h"

namespace {

uint32_t Get32(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }
uint64_t Get64(const uint8_t* P) { return uint64_t(Get32(P)) | uint64_t(Get32(P + 4)) << 32; }
void Put32(uint8_t* P, uint32_t V) {
    P[0] = uint8_t(V); P[1] = uint8_t(V >> 8); P[2] = uint8_t(V >> 16); P[3] = uint8_t(V >> 24);
}
void Put64(uint8_t* P, uint64_t V) { Put32(P, uint32_t(V)); Put32(P + 4, uint32_t(V >> 32)); }

uint64_t RoundUp(uint64_t X) { return (X + BlockFileAlign - 1) / BlockFileAlign * BlockFileAlign; }
uint64_t EndOf(const TDataEntry& E) { return uint64_t(E.Pos) + E.Siz; }

// CRC-32 (the zlib polynomial): a torn or stale journal record must not pass for a sound one.
uint32_t Checksum(std::span<const uint8_t> Bytes) {
    static const auto Table = [] {
        std::array<uint32_t, 256> T{};
        for (uint32_t N = 0; N < 256; ++N) {
            uint32_t C = N;
            for (int K = 0; K < 8; ++K) C = C & 1 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
            T[N] = C;
        }
        return T;
    }();
    uint32_t C = 0xFFFFFFFFu;
    for (uint8_t B : Bytes) C = Table[(C ^ B) & 0xFF] ^ (C >> 8);
    return C ^ 0xFFFFFFFFu;
}

void ReportIO(const std::string& Text) { ReportMessage(MK_Error, "IO Error", Text); }

class TPlatformIO final : public TBlockFileIO {
public:
    int Open(const std::string& Path, bool Create) override { return PlatOpenReadWrite(Path, Create); }
    void Close(int Fd) override { PlatClose(Fd); }
    bool Size(int Fd, uint64_t& Size) override { return PlatFileSize(Fd, Size); }
    bool ReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset) override { return PlatReadAt(Fd, Buf, Count, Offset); }
    bool WriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset) override {
        return PlatWriteAt(Fd, Buf, Count, Offset);
    }
    bool Sync(int Fd) override { return PlatSyncFile(Fd); }
    bool ReplaceWhole(const std::string& Path, std::span<const uint8_t> Bytes) override {
        return PlatWriteFileAtomic(Path, Bytes.data(), Bytes.size());
    }
    bool ReadWhole(const std::string& Path, std::vector<uint8_t>& Bytes) override {
        return PlatReadWholeFile(Path, Bytes) == TPlatReadResult::Ok;
    }
    bool Remove(const std::string& Path) override { return PlatRemoveFile(Path); }
};

}  // namespace

// -- Reading an index -----------------------------------------------------------------------------

TBlockIndexKind ReadBlockIndex(std::span<const uint8_t> Head, uint64_t FileSize, std::vector<TDataEntry>& Index,
                               std::string& Problem) {
    if (FileSize <= BlockFileHeaderSize || Head.size() < BlockFileHeaderSize) return TBlockIndexKind::Blank;
    if (Get32(Head.data()) != BlockFileID) return TBlockIndexKind::Foreign;
    const int32_t N = int32_t(Get32(Head.data() + 4));
    if (N < 1 || N > BlockFileMaxEntries) {
        Problem = "its index claims " + std::to_string(N) + " entries (1 to " + std::to_string(BlockFileMaxEntries) + " fit)";
        return TBlockIndexKind::Damaged;
    }
    const size_t Bytes = BlockFileHeaderSize + size_t(N) * sizeof(TDataEntry);
    if (Head.size() < Bytes || FileSize < Bytes) {
        Problem = "the file ends inside its index";
        return TBlockIndexKind::Damaged;
    }
    std::vector<TDataEntry> Out(static_cast<size_t>(N));
    for (int32_t I = 0; I < N; ++I) {
        const uint8_t* P = Head.data() + BlockFileHeaderSize + size_t(I) * sizeof(TDataEntry);
        Out[I].Pos = Get32(P);
        Out[I].Siz = Get32(P + 4);
        std::memcpy(Out[I].StrID.data(), P + 8, CStrSize);
    }
    if (Out[0].Pos != 0 || Out[0].Siz == 0 || Out[0].Siz > BlockFileAlign) {
        Problem = "its first index entry does not describe the index area";
        return TBlockIndexKind::Damaged;
    }
    for (int32_t I = 1; I < N; ++I) {
        const uint64_t Floor = I == 1 ? BlockFileAlign : EndOf(Out[I - 1]);
        if (Out[I].Pos < Floor) {
            Problem = "entry " + std::to_string(I) + " overlaps " + (I == 1 ? std::string("the index") : "the entry before it");
            return TBlockIndexKind::Damaged;
        }
        if (EndOf(Out[I]) > UINT32_MAX) {
            Problem = "entry " + std::to_string(I) + " reaches past 4 GiB";
            return TBlockIndexKind::Damaged;
        }
    }
    Index = std::move(Out);
    return TBlockIndexKind::Valid;
}

std::vector<uint8_t> BlockIndexImage(const std::vector<TDataEntry>& Index) {
    std::vector<uint8_t> Out(BlockFileAlign, 0);
    Put32(Out.data(), BlockFileID);
    Put32(Out.data() + 4, uint32_t(Index.size()));
    for (size_t I = 0; I < Index.size() && I < size_t(BlockFileMaxEntries); ++I) {
        uint8_t* P = Out.data() + BlockFileHeaderSize + I * sizeof(TDataEntry);
        Put32(P, Index[I].Pos);
        Put32(P + 4, Index[I].Siz);
        std::memcpy(P + 8, Index[I].StrID.data(), CStrSize);
    }
    return Out;
}

std::vector<uint8_t> BlockJournalRecord(const std::vector<TDataEntry>& Index, uint64_t At) {
    std::vector<uint8_t> Out = BlockIndexImage(Index);
    Out.resize(BlockJournalSize, 0);
    uint8_t* T = Out.data() + BlockFileAlign;
    Put64(T, BlockJournalMagic);
    Put64(T + 8, At);
    Put32(T + 16, Checksum({Out.data(), BlockFileAlign}));
    Put32(T + 20, uint32_t(Index.size()));
    return Out;
}

bool ReadBlockJournal(std::span<const uint8_t> Tail, uint64_t FileSize, std::vector<TDataEntry>& Index) {
    if (Tail.size() != BlockJournalSize || FileSize < BlockFileAlign + BlockJournalSize) return false;
    const uint8_t* T = Tail.data() + BlockFileAlign;
    if (Get64(T) != BlockJournalMagic || Get64(T + 8) != FileSize - BlockJournalSize) return false;
    if (Get32(T + 16) != Checksum(Tail.first(BlockFileAlign))) return false;
    std::string Problem;
    std::vector<TDataEntry> Out;
    if (ReadBlockIndex(Tail.first(BlockFileAlign), FileSize, Out, Problem) != TBlockIndexKind::Valid) return false;
    if (Out.size() != Get32(T + 20)) return false;
    // The record lies behind every entry it names: data the index points at can never have been
    // written over it.
    for (const TDataEntry& E : Out)
        if (EndOf(E) > FileSize - BlockJournalSize) return false;
    Index = std::move(Out);
    return true;
}

TBlockFileIO& PlatformBlockFileIO() {
    static TPlatformIO IO;
    return IO;
}

// -- The store ------------------------------------------------------------------------------------

bool TLargeDataManager::Fail(const std::string& What) {
    ReportIO(What + " " + FileName);
    // What reached the disk is uncertain after a failed write: the next use reopens the file,
    // which finds whichever complete index (old or new) the disk holds.
    CloseFile();
    return false;
}

bool TLargeDataManager::OpenFile() {
    CloseFile();
    Block = {BlankEntry()};
    Blocks = 1;
    FileHeader = {BlockFileID, 1};
    Fresh = true;

    int Handle = IO.Open(FileName, true);
    if (Handle < 0) {
        ReportIO("Failed to create package file. " + FileName + ": " + PlatLastErrorText());
        return false;
    }
    uint64_t Size = 0;
    if (!IO.Size(Handle, Size)) {
        IO.Close(Handle);
        ReportIO("Failed to read save file " + FileName);
        return false;
    }
    std::vector<uint8_t> Head(size_t(std::min<uint64_t>(Size, BlockFileAlign)));
    if (!Head.empty() && !IO.ReadAt(Handle, Head.data(), Head.size(), 0)) {
        IO.Close(Handle);
        ReportIO("Failed to read save file " + FileName);
        return false;
    }
    // A journal record at the end outranks offset 0: it is written first, and offset 0 may have
    // been cut short while being overwritten.
    std::vector<TDataEntry> Index;
    bool Journal = false;
    if (Size >= BlockFileAlign + BlockJournalSize) {
        std::vector<uint8_t> Tail(BlockJournalSize);
        if (IO.ReadAt(Handle, Tail.data(), Tail.size(), Size - BlockJournalSize) && ReadBlockJournal(Tail, Size, Index)) {
            Journal = true;
            std::vector<uint8_t> Image = BlockIndexImage(Index);
            if (Head.size() != Image.size() || !std::equal(Image.begin(), Image.end(), Head.begin())) {
                if (!IO.WriteAt(Handle, Image.data(), Image.size(), 0) || !IO.Sync(Handle)) {
                    IO.Close(Handle);
                    ReportIO("Failed to repair the index of save file " + FileName);
                    return false;
                }
            }
        }
    }
    if (!Journal) {
        std::string Problem;
        switch (ReadBlockIndex(Head, Size, Index, Problem)) {
        case TBlockIndexKind::Blank:
        case TBlockIndexKind::Foreign:
            Index = {BlankEntry()};
            break;
        case TBlockIndexKind::Damaged:
            IO.Close(Handle);
            ReportIO("Damaged save file " + FileName + ": " + Problem + ".");
            return false;
        case TBlockIndexKind::Valid:
            Journal = true;   // ours, from offset 0
            break;
        }
    }
    Fresh = !Journal;
    Block = std::move(Index);
    Blocks = int32_t(Block.size());
    FileHeader = {BlockFileID, Blocks};
    FileSize = Size;
    Fd = Handle;
    return true;
}

void TLargeDataManager::CloseFile() {
    if (Fd >= 0) IO.Close(Fd);
    Fd = -1;
}

bool TLargeDataManager::ClearFile() {
    CloseFile();
    Block = {BlankEntry()};
    Blocks = 1;
    Fresh = true;
    if (!IO.Remove(FileName)) {
        ReportIO("Failed to delete save file " + FileName);
        return false;
    }
    return true;
}

bool TLargeDataManager::InitialiseBlank() {
    if (Fd < 0) {
        Block = {BlankEntry()};
        Blocks = 1;
        return true;
    }
    if (Fresh) return WriteWhole({BlankEntry()}, 0, {});
    return Commit({BlankEntry()}, 0, {});
}

int32_t TLargeDataManager::Find(const CStr& Key) const {
    for (size_t I = 1; I < Block.size(); ++I)
        if (Block[I].StrID == Key) return int32_t(I);
    return -1;
}

bool TLargeDataManager::ReadFailed(const CStr& Key) {
    ReportIO("Failed to read entry \"" + PrintableText(CStrToPChar(Key)) + "\" of save file " + FileName);
    return false;
}

bool TLargeDataManager::DataExists(const CStr& Key) const { return Find(Key) >= 0; }

bool TLargeDataManager::GetData(const CStr& Key, std::vector<uint8_t>& Bytes) {
    const int32_t A = Find(Key);
    if (A < 0) return false;
    if (Fd < 0) return false;
    // Data the file does not hold is refused before anything is allocated for it.
    if (EndOf(Block[A]) > FileSize) return ReadFailed(Key);
    Bytes.resize(Block[A].Siz);
    if (Bytes.empty()) return true;
    if (!IO.ReadAt(Fd, Bytes.data(), Bytes.size(), Block[A].Pos)) {
        return ReadFailed(Key);
    }
    return true;
}

bool TLargeDataManager::GetData(const CStr& Key, TMemoryBlock& Out) {
    const int32_t A = Find(Key);
    if (A < 0) return false;
    if (Fd < 0) return false;
    if (EndOf(Block[A]) > FileSize) return ReadFailed(Key);
    if (!Out.Resize(Block[A].Siz)) return false;
    if (Block[A].Siz == 0) return true;
    if (!IO.ReadAt(Fd, Out.Memory(), Block[A].Siz, Block[A].Pos)) {
        return ReadFailed(Key);
    }
    return true;
}

int32_t TLargeDataManager::FindSpace(uint32_t Size) const {
    int32_t Answer = int32_t(Block.size());
    for (size_t I = 0; I + 1 < Block.size(); ++I) {
        // Signed: an index written by another program need not keep its entries a whole block apart.
        const int64_t Gap = int64_t(Block[I + 1].Pos) - int64_t(RoundUp(std::max<uint64_t>(EndOf(Block[I]), 1)));
        if (Gap > int64_t(Size)) Answer = int32_t(I + 1);
    }
    return Answer;
}

bool TLargeDataManager::SetData(const CStr& Key, const TMemoryBlock& Data) {
    return SetData(Key, std::span<const uint8_t>(Data.Memory(), Data.Size()));
}

bool TLargeDataManager::SetData(const CStr& Key, std::span<const uint8_t> Bytes) {
    if (Fd < 0 && !OpenFile()) return false;
    const int32_t A = Find(Key);
    if (A < 0 && Blocks >= BlockFileMaxEntries) {
        ReportIO("Too many entries in save file " + FileName + ": " + std::to_string(BlockFileMaxEntries - 1) +
                 " fit, \"" + PrintableText(CStrToPChar(Key)) + "\" was not stored.");
        return false;
    }
    // The new data goes where the current index shows free space (the old copy of the entry still
    // counted as used), so nothing the current index points at is written over.
    const int32_t B = FindSpace(uint32_t(Bytes.size()));
    const uint64_t Pos = RoundUp(std::max<uint64_t>(EndOf(Block[B - 1]), 1));
    if (Pos + Bytes.size() > UINT32_MAX) {
        ReportIO("Save file " + FileName + " would grow past 4 GiB; \"" + PrintableText(CStrToPChar(Key)) + "\" was not stored.");
        return false;
    }
    const TDataEntry Entry{uint32_t(Pos), uint32_t(Bytes.size()), Key};
    std::vector<TDataEntry> NewIndex = Block;
    NewIndex.insert(NewIndex.begin() + B, Entry);
    if (A >= 0) NewIndex.erase(NewIndex.begin() + (A < B ? A : A + 1));
    if (Fresh) return WriteWhole(std::move(NewIndex), Entry.Pos, Bytes);
    return Commit(std::move(NewIndex), Entry.Pos, Bytes);
}

bool TLargeDataManager::RemoveData(const CStr& Key) {
    if (Fd < 0 && !OpenFile()) return false;
    const int32_t A = Find(Key);
    if (A < 0) return true;
    std::vector<TDataEntry> NewIndex = Block;
    NewIndex.erase(NewIndex.begin() + A);
    return Commit(std::move(NewIndex), 0, {});
}

bool TLargeDataManager::WriteWhole(std::vector<TDataEntry> NewIndex, uint64_t DataPos, std::span<const uint8_t> Bytes) {
    const TPlacedData One{DataPos, Bytes};
    return WriteWholeSet(std::move(NewIndex), {&One, 1});
}

bool TLargeDataManager::WriteWholeSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data) {
    std::vector<uint8_t> Image = BlockIndexImage(NewIndex);
    for (const TPlacedData& D : Data) {
        if (D.Bytes.empty()) continue;
        if (Image.size() < D.Pos + D.Bytes.size()) Image.resize(size_t(D.Pos + D.Bytes.size()), 0);
        std::copy(D.Bytes.begin(), D.Bytes.end(), Image.begin() + ptrdiff_t(D.Pos));
    }
    if (!IO.ReplaceWhole(FileName, Image)) return Fail("Failed to write to save file");
    // The rename left the open handle on the file that was replaced.
    CloseFile();
    const int Handle = IO.Open(FileName, false);
    if (Handle < 0) return Fail("Failed to reopen save file");
    Fd = Handle;
    Fresh = false;
    FileSize = Image.size();
    Block = std::move(NewIndex);
    Blocks = int32_t(Block.size());
    FileHeader = {BlockFileID, Blocks};
    return true;
}

bool TLargeDataManager::Commit(std::vector<TDataEntry> NewIndex, uint64_t DataPos, std::span<const uint8_t> Bytes) {
    const TPlacedData One{DataPos, Bytes};
    return CommitSet(std::move(NewIndex), {&One, 1});
}

bool TLargeDataManager::CommitSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data) {
    // The journal record goes behind everything either index points at, and ends the file: as
    // far back as that allows, over free bytes only (an earlier record there repeats the index
    // already at offset 0).
    uint64_t LiveEnd = BlockFileAlign;
    for (size_t I = 1; I < Block.size(); ++I) LiveEnd = std::max(LiveEnd, EndOf(Block[I]));
    for (size_t I = 1; I < NewIndex.size(); ++I) LiveEnd = std::max(LiveEnd, EndOf(NewIndex[I]));
    const uint64_t At = std::max(LiveEnd, FileSize > BlockJournalSize ? FileSize - BlockJournalSize : 0);

    for (const TPlacedData& D : Data)
        if (!D.Bytes.empty() && !IO.WriteAt(Fd, D.Bytes.data(), D.Bytes.size(), D.Pos)) return Fail("Failed to write to save file");
    if (!IO.Sync(Fd)) return Fail("Failed to write to save file");
    const std::vector<uint8_t> Record = BlockJournalRecord(NewIndex, At);
    if (!IO.WriteAt(Fd, Record.data(), Record.size(), At) || !IO.Sync(Fd)) return Fail("Failed to write to save file");
    const std::vector<uint8_t> Image = BlockIndexImage(NewIndex);
    if (!IO.WriteAt(Fd, Image.data(), Image.size(), 0) || !IO.Sync(Fd)) return Fail("Failed to write to save file");

    FileSize = std::max(FileSize, At + BlockJournalSize);
    Block = std::move(NewIndex);
    Blocks = int32_t(Block.size());
    FileHeader = {BlockFileID, Blocks};
    return true;
}

bool TLargeDataManager::SetDataSet(std::span<const TEntryWrite> Writes) {
    if (Fd < 0 && !OpenFile()) return false;
    int32_t Added = 0;
    for (size_t I = 0; I < Writes.size(); ++I) {
        for (size_t J = 0; J < I; ++J)
            if (Writes[J].Key == Writes[I].Key) {
                ReportIO("Save file " + FileName + ": \"" + PrintableText(CStrToPChar(Writes[I].Key)) + "\" given twice in one store.");
                return false;
            }
        if (Find(Writes[I].Key) < 0) ++Added;
    }
    if (Blocks + Added > BlockFileMaxEntries) {
        ReportIO("Too many entries in save file " + FileName + ": " + std::to_string(BlockFileMaxEntries - 1) +
                 " fit, the save was not stored.");
        return false;
    }
    // Each new copy is placed in space free under the current index and every copy placed before
    // it: old copies stay counted as used until the one index commit, so a cut before it leaves
    // them whole.
    std::vector<TDataEntry> Work = Block;
    std::vector<bool> Placed(Work.size(), false);
    std::vector<TPlacedData> Data;
    for (const TEntryWrite& W : Writes) {
        int32_t B = int32_t(Work.size());
        for (size_t I = 0; I + 1 < Work.size(); ++I) {
            const int64_t Gap = int64_t(Work[I + 1].Pos) - int64_t(RoundUp(std::max<uint64_t>(EndOf(Work[I]), 1)));
            if (Gap > int64_t(W.Bytes.size())) B = int32_t(I + 1);
        }
        const uint64_t Pos = RoundUp(std::max<uint64_t>(EndOf(Work[B - 1]), 1));
        if (Pos + W.Bytes.size() > UINT32_MAX) {
            ReportIO("Save file " + FileName + " would grow past 4 GiB; the save was not stored.");
            return false;
        }
        Work.insert(Work.begin() + B, TDataEntry{uint32_t(Pos), uint32_t(W.Bytes.size()), W.Key});
        Placed.insert(Placed.begin() + B, true);
        Data.push_back({Pos, W.Bytes});
    }
    // The old copies of replaced entries leave the new index.
    std::vector<TDataEntry> NewIndex;
    for (size_t I = 0; I < Work.size(); ++I) {
        bool Replaced = false;
        if (I > 0 && !Placed[I])
            for (const TEntryWrite& W : Writes) Replaced |= W.Key == Work[I].StrID;
        if (!Replaced) NewIndex.push_back(Work[I]);
    }
    if (Fresh) return WriteWholeSet(std::move(NewIndex), Data);
    return CommitSet(std::move(NewIndex), Data);
}

bool TLargeDataManager::MakeCheckpoint() {
    std::vector<uint8_t> Bytes;
    const std::string Copy = ReplaceFileExt(FileName, ".lcp");
    if (!IO.ReadWhole(FileName, Bytes)) {
        ReportIO("Failed to read save file " + FileName);
        return false;
    }
    if (!IO.ReplaceWhole(Copy, Bytes)) {
        ReportIO("Failed to write checkpoint file " + Copy);
        return false;
    }
    return true;
}

bool TLargeDataManager::CopyCheckpoint() {
    std::vector<uint8_t> Bytes;
    const std::string Copy = ReplaceFileExt(FileName, ".lcp");
    const std::string Target = ReplaceFileExt(FileName, ".lsv");
    if (!IO.ReadWhole(Copy, Bytes)) {
        ReportIO("Failed to read checkpoint file " + Copy);
        return false;
    }
    if (!IO.ReplaceWhole(Target, Bytes)) {
        ReportIO("Failed to write save file " + Target);
        return false;
    }
    // A handle on the file just replaced would write into the old copy, which no name reaches any
    // more: the next use opens the restored file.
    if (Target == FileName) CloseFile();
    return true;
}

bool CheckSaveFile(const std::string& FileName, uint32_t) {
    const int Fd = PlatOpenRead(FileName);
    if (Fd < 0) return false;
    PlatClose(Fd);
    return true;
}
