// The block file: index reading, journal records, the platform file layer and the store.
#include "game/data/world/QV_BlockFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_PathParts.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"
#include "platform/LP_System.h"

namespace {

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
    bool IsFile(const std::string& Path) override { return PlatIsFile(Path); }
    bool CanRead(const std::string& Path) override {
        const int Fd = PlatOpenRead(Path);
        if (Fd < 0) return false;
        PlatClose(Fd);
        return true;
    }
    // Sorted, so a folder lists the same way on every file system.
    std::vector<std::string> FileNames(const std::string& Folder) override {
        std::vector<std::string> Names;
        std::error_code Ec;
        for (std::filesystem::directory_iterator It(Folder.empty() ? "." : Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
            std::error_code TypeEc;
            if (It->is_directory(TypeEc)) continue;
            Names.push_back(It->path().filename().string());
        }
        std::sort(Names.begin(), Names.end());
        return Names;
    }
};

}  // namespace

// -- Reading an index -----------------------------------------------------------------------------

TBlockIndexKind ReadBlockIndex(std::span<const uint8_t> Head, uint64_t FileSize, std::vector<TDataEntry>& Index,
                               std::string& Problem) {
    if (FileSize <= BlockFileHeaderSize || Head.size() < BlockFileHeaderSize) return TBlockIndexKind::Blank;
    if (GetLE32(Head.data()) != BlockFileID) return TBlockIndexKind::Foreign;
    const int32_t N = int32_t(GetLE32(Head.data() + 4));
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
        Out[I].Pos = GetLE32(P);
        Out[I].Siz = GetLE32(P + 4);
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

std::vector<TEntryPastEnd> LeaveOutEntriesPastEnd(std::vector<TDataEntry>& Index, uint64_t FileSize) {
    std::vector<TEntryPastEnd> Lines;
    const auto Named = [](const TDataEntry& E) {
        return "\"" + PrintableText(CStrToPChar(E.StrID)) + "\" (" + std::to_string(E.Siz) + " bytes at " + std::to_string(E.Pos) + ")";
    };
    std::vector<TDataEntry> Kept;
    Kept.reserve(Index.size());
    for (size_t I = 0; I < Index.size(); ++I) {
        TDataEntry E = Index[I];
        if (I > 0 && E.Siz > 0 && EndOf(E) > FileSize) {
            Lines.push_back({"entry " + Named(E) + " lies past the file's end and is left out", true});
            continue;
        }
        // A store puts an empty entry at most at the start of the block after the data before it.
        if (I > 0 && E.Siz == 0 && E.Pos > RoundUp(FileSize)) {
            const uint32_t Back = uint32_t(std::max<uint64_t>(BlockFileAlign, Kept.size() > 1 ? EndOf(Kept.back()) : 0));
            Lines.push_back({"empty entry " + Named(E) + " lies past the file's end and is moved to " + std::to_string(Back), false});
            E.Pos = Back;
        }
        Kept.push_back(E);
    }
    Index = std::move(Kept);
    return Lines;
}

std::vector<uint8_t> BlockIndexImage(const std::vector<TDataEntry>& Index) {
    std::vector<uint8_t> Out(BlockFileAlign, 0);
    PutLE32(Out.data(), BlockFileID);
    PutLE32(Out.data() + 4, uint32_t(Index.size()));
    for (size_t I = 0; I < Index.size() && I < size_t(BlockFileMaxEntries); ++I) {
        uint8_t* P = Out.data() + BlockFileHeaderSize + I * sizeof(TDataEntry);
        PutLE32(P, Index[I].Pos);
        PutLE32(P + 4, Index[I].Siz);
        std::memcpy(P + 8, Index[I].StrID.data(), CStrSize);
    }
    return Out;
}

std::vector<uint8_t> BlockJournalRecord(const std::vector<TDataEntry>& Index, uint64_t At) {
    std::vector<uint8_t> Out = BlockIndexImage(Index);
    Out.resize(BlockJournalSize, 0);
    uint8_t* T = Out.data() + BlockFileAlign;
    PutLE64(T, BlockJournalMagic);
    PutLE64(T + 8, At);
    PutLE32(T + 16, Checksum({Out.data(), BlockFileAlign}));
    PutLE32(T + 20, uint32_t(Index.size()));
    return Out;
}

bool ReadBlockJournal(std::span<const uint8_t> Tail, uint64_t FileSize, std::vector<TDataEntry>& Index) {
    if (Tail.size() != BlockJournalSize || FileSize < BlockFileAlign + BlockJournalSize) return false;
    const uint8_t* T = Tail.data() + BlockFileAlign;
    if (GetLE64(T) != BlockJournalMagic || GetLE64(T + 8) != FileSize - BlockJournalSize) return false;
    if (GetLE32(T + 16) != Checksum(Tail.first(BlockFileAlign))) return false;
    std::string Problem;
    std::vector<TDataEntry> Out;
    if (ReadBlockIndex(Tail.first(BlockFileAlign), FileSize, Out, Problem) != TBlockIndexKind::Valid) return false;
    if (Out.size() != GetLE32(T + 20)) return false;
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

void TLargeDataManager::SetIO(TBlockFileIO& NewIO) {
    CloseFile();
    IO = &NewIO;
}

bool TLargeDataManager::Fail(const std::string& What) {
    ReportIO(What + " " + FileName);
    // What reached the disk is uncertain after a failed write: the next use reopens the file,
    // which finds whichever complete index (old or new) the disk holds.
    CloseFile();
    return false;
}

bool TLargeDataManager::ReadDiskIndex(int Handle, TDiskIndex& Out, std::string& Problem) {
    Out = {};
    Problem.clear();
    if (!IO->Size(Handle, Out.Size)) return false;
    std::vector<uint8_t> Head(size_t(std::min<uint64_t>(Out.Size, BlockFileAlign)));
    if (!Head.empty() && !IO->ReadAt(Handle, Head.data(), Head.size(), 0)) return false;
    // A journal record at the end outranks offset 0: it is written first, and offset 0 may have
    // been cut short while being overwritten. A tail that cannot be read is no answer: taking
    // offset 0 then could miss a newer index and let a store write over its data.
    if (Out.Size >= BlockFileAlign + BlockJournalSize) {
        std::vector<uint8_t> Tail(BlockJournalSize);
        if (!IO->ReadAt(Handle, Tail.data(), Tail.size(), Out.Size - BlockJournalSize)) return false;
        if (ReadBlockJournal(Tail, Out.Size, Out.Index)) {
            Out.Ours = true;
            const std::vector<uint8_t> Image = BlockIndexImage(Out.Index);
            Out.Repair = Head.size() != Image.size() || !std::equal(Image.begin(), Image.end(), Head.begin());
            return true;
        }
    }
    switch (ReadBlockIndex(Head, Out.Size, Out.Index, Problem)) {
    case TBlockIndexKind::Blank:
    case TBlockIndexKind::Foreign:
        Out.Index = {BlankEntry()};
        return true;
    case TBlockIndexKind::Damaged:
        return false;
    case TBlockIndexKind::Valid:
        Out.Ours = true;
        Out.LeftOut = LeaveOutEntriesPastEnd(Out.Index, Out.Size);
        return true;
    }
    return false;
}

bool TLargeDataManager::OpenFile() {
    CloseFile();
    Block = {BlankEntry()};
    Blocks = 1;
    FileHeader = {BlockFileID, 1};
    Fresh = true;

    const int Handle = IO->Open(FileName, true);
    if (Handle < 0) {
        ReportIO("Failed to create package file. " + FileName + ": " + PlatLastErrorText());
        return false;
    }
    TDiskIndex Disk;
    std::string Problem;
    if (!ReadDiskIndex(Handle, Disk, Problem)) {
        IO->Close(Handle);
        ReportIO(Problem.empty() ? "Failed to read save file " + FileName : "Damaged save file " + FileName + ": " + Problem + ".");
        return false;
    }
    if (Disk.Repair) {
        const std::vector<uint8_t> Image = BlockIndexImage(Disk.Index);
        if (!IO->WriteAt(Handle, Image.data(), Image.size(), 0) || !IO->Sync(Handle)) {
            IO->Close(Handle);
            ReportIO("Failed to repair the index of save file " + FileName);
            return false;
        }
    }
    // Said once, at the opening: the next store commits the index without them. A moved empty
    // entry loses nothing and goes to the log only.
    for (const TEntryPastEnd& Line : Disk.LeftOut)
        ReportMessage(Line.Lost ? MK_Error : MK_LogOnly, "IO Error", "Damaged save file " + FileName + ": " + Line.Text + ".");
    Fresh = !Disk.Ours;
    Block = std::move(Disk.Index);
    Blocks = int32_t(Block.size());
    FileHeader = {BlockFileID, Blocks};
    FileSize = Disk.Size;
    Fd = Handle;
    return true;
}

void TLargeDataManager::CloseFile() {
    if (Fd >= 0) IO->Close(Fd);
    Fd = -1;
}

bool TLargeDataManager::ClearFile() {
    CloseFile();
    Block = {BlankEntry()};
    Blocks = 1;
    Fresh = true;
    if (!IO->Remove(FileName)) {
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
    if (Fresh) return WriteWholeSet({BlankEntry()}, {});
    return CommitSet({BlankEntry()}, {});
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
    // An empty entry reads as empty: its position may lie at or past the end of the file (the
    // first store of a set writes no bytes for it there), and there is nothing to read.
    if (Block[A].Siz == 0) {
        Bytes.clear();
        return true;
    }
    // Data the file does not hold is refused before anything is allocated for it.
    if (EndOf(Block[A]) > FileSize) return ReadFailed(Key);
    Bytes.resize(Block[A].Siz);
    if (!IO->ReadAt(Fd, Bytes.data(), Bytes.size(), Block[A].Pos)) return ReadFailed(Key);
    return true;
}

bool TLargeDataManager::GetData(const CStr& Key, TMemoryBlock& Out) {
    const int32_t A = Find(Key);
    if (A < 0) return false;
    if (Fd < 0) return false;
    if (Block[A].Siz == 0) return Out.Resize(0);
    if (EndOf(Block[A]) > FileSize) return ReadFailed(Key);
    if (!Out.Resize(Block[A].Siz)) return false;
    if (!IO->ReadAt(Fd, Out.Memory(), Block[A].Siz, Block[A].Pos)) return ReadFailed(Key);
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
    const TEntryWrite One{Key, Bytes};
    return SetDataSet({&One, 1});
}

bool TLargeDataManager::RemoveData(const CStr& Key) { return SetDataSet({}, {&Key, 1}); }

bool TLargeDataManager::WriteWholeSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data) {
    std::vector<uint8_t> Image = BlockIndexImage(NewIndex);
    for (const TPlacedData& D : Data) {
        if (D.Bytes.empty()) continue;
        if (Image.size() < D.Pos + D.Bytes.size()) Image.resize(size_t(D.Pos + D.Bytes.size()), 0);
        std::copy(D.Bytes.begin(), D.Bytes.end(), Image.begin() + ptrdiff_t(D.Pos));
    }
    // The replacement is all or nothing; a layer that reports a failure after the rename is
    // answered by what the disk holds.
    if (!IO->ReplaceWhole(FileName, Image)) return Settle("Failed to write to save file", NewIndex);
    // The rename left the open handle on the file that was replaced.
    CloseFile();
    Fresh = false;
    FileSize = Image.size();
    Block = std::move(NewIndex);
    Blocks = int32_t(Block.size());
    FileHeader = {BlockFileID, Blocks};
    const int Handle = IO->Open(FileName, false);
    if (Handle < 0) {
        // The new file is in place; the next use opens it again.
        ReportMessage(MK_LogOnly, "IO Error", "Failed to reopen save file " + FileName + " after storing into it.");
        return true;
    }
    Fd = Handle;
    return true;
}

bool TLargeDataManager::CommitSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data) {
    // The journal record goes behind everything either index points at, and ends the file: as
    // far back as that allows, over free bytes only (an earlier record there repeats the index
    // already at offset 0).
    uint64_t LiveEnd = BlockFileAlign;
    for (size_t I = 1; I < Block.size(); ++I) LiveEnd = std::max(LiveEnd, EndOf(Block[I]));
    for (size_t I = 1; I < NewIndex.size(); ++I) LiveEnd = std::max(LiveEnd, EndOf(NewIndex[I]));
    const uint64_t At = std::max(LiveEnd, FileSize > BlockJournalSize ? FileSize - BlockJournalSize : 0);

    // Data goes to free space only: a failure up to its flush leaves the old index in charge.
    for (const TPlacedData& D : Data)
        if (!D.Bytes.empty() && !IO->WriteAt(Fd, D.Bytes.data(), D.Bytes.size(), D.Pos)) return Fail("Failed to write to save file");
    if (!IO->Sync(Fd)) return Fail("Failed to write to save file");
    // From the journal record on, a failed call may have left the new index on the disk.
    const std::vector<uint8_t> Record = BlockJournalRecord(NewIndex, At);
    if (!IO->WriteAt(Fd, Record.data(), Record.size(), At) || !IO->Sync(Fd)) return Settle("Failed to write to save file", NewIndex);
    const std::vector<uint8_t> Image = BlockIndexImage(NewIndex);
    if (!IO->WriteAt(Fd, Image.data(), Image.size(), 0) || !IO->Sync(Fd)) return Settle("Failed to write to save file", NewIndex);

    FileSize = std::max(FileSize, At + BlockJournalSize);
    Block = std::move(NewIndex);
    Blocks = int32_t(Block.size());
    FileHeader = {BlockFileID, Blocks};
    return true;
}

bool TLargeDataManager::Settle(const std::string& What, const std::vector<TDataEntry>& NewIndex) {
    CloseFile();
    // The index a later opening takes, read without writing anything.
    TDiskIndex Disk;
    std::string Problem;
    bool Known = false;
    if (const int Handle = IO->Open(FileName, false); Handle >= 0) {
        Known = ReadDiskIndex(Handle, Disk, Problem);
        IO->Close(Handle);
    }
    if (!Known || !Disk.Ours || Disk.Index != NewIndex) {
        ReportIO(What + " " + FileName + (Known ? "" : "; the file cannot be read back to tell whether it holds the store"));
        return false;
    }
    ReportMessage(MK_LogOnly, "IO Error", What + " " + FileName + " after the store reached the disk: the store is kept.");
    // Open again: that puts the index back at offset 0 when only the journal record holds it. A
    // failure there is reported and leaves the store closed; the next use opens it again.
    OpenFile();
    return true;
}

bool TLargeDataManager::SetDataSet(std::span<const TEntryWrite> Writes, std::span<const CStr> Removes) {
    if (Fd < 0 && !OpenFile()) return false;
    const auto Quoted = [](const CStr& K) { return "\"" + PrintableText(CStrToPChar(K)) + "\""; };
    const std::string NotMade = Writes.size() == 1 && Removes.empty()   ? Quoted(Writes[0].Key) + " was not stored"
                                : Writes.empty() && Removes.size() == 1 ? Quoted(Removes[0]) + " was not removed"
                                                                        : "the save was not stored";
    for (size_t I = 0; I < Writes.size(); ++I) {
        bool Twice = std::find(Removes.begin(), Removes.end(), Writes[I].Key) != Removes.end();
        for (size_t J = 0; J < I; ++J) Twice |= Writes[J].Key == Writes[I].Key;
        if (Twice) {
            ReportIO("Save file " + FileName + ": " + Quoted(Writes[I].Key) + " given twice in one store.");
            return false;
        }
    }
    const auto Named = [&](const CStr& K) {
        for (const TEntryWrite& W : Writes)
            if (W.Key == K) return true;
        return std::find(Removes.begin(), Removes.end(), K) != Removes.end();
    };
    if (Writes.empty()) {
        bool Any = false;
        for (size_t I = 1; I < Block.size(); ++I) Any |= Named(Block[I].StrID);
        if (!Any) return true;   // nothing stored, nothing there to remove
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
            ReportIO("Save file " + FileName + " would grow past 4 GiB; " + NotMade + ".");
            return false;
        }
        Work.insert(Work.begin() + B, TDataEntry{uint32_t(Pos), uint32_t(W.Bytes.size()), W.Key});
        Placed.insert(Placed.begin() + B, true);
        Data.push_back({Pos, W.Bytes});
    }
    // Every old copy of a key stored or removed leaves the new index.
    std::vector<TDataEntry> NewIndex;
    for (size_t I = 0; I < Work.size(); ++I)
        if (I == 0 || Placed[I] || !Named(Work[I].StrID)) NewIndex.push_back(Work[I]);
    if (NewIndex.size() > size_t(BlockFileMaxEntries)) {
        ReportIO("Too many entries in save file " + FileName + ": " + std::to_string(BlockFileMaxEntries - 1) + " fit, " + NotMade + ".");
        return false;
    }
    if (Fresh) return WriteWholeSet(std::move(NewIndex), Data);
    return CommitSet(std::move(NewIndex), Data);
}

bool TLargeDataManager::MakeCheckpoint() {
    std::vector<uint8_t> Bytes;
    const std::string Copy = ReplaceFileExt(FileName, ".lcp");
    if (!IO->ReadWhole(FileName, Bytes)) {
        ReportIO("Failed to read save file " + FileName);
        return false;
    }
    if (!IO->ReplaceWhole(Copy, Bytes)) {
        ReportIO("Failed to write checkpoint file " + Copy);
        return false;
    }
    return true;
}

bool TLargeDataManager::CopyCheckpoint() {
    std::vector<uint8_t> Bytes;
    const std::string Copy = ReplaceFileExt(FileName, ".lcp");
    const std::string Target = ReplaceFileExt(FileName, ".lsv");
    if (!IO->ReadWhole(Copy, Bytes)) {
        ReportIO("Failed to read checkpoint file " + Copy);
        return false;
    }
    if (!IO->ReplaceWhole(Target, Bytes)) {
        ReportIO("Failed to write save file " + Target);
        return false;
    }
    // A handle on the file just replaced would write into the old copy, which no name reaches any
    // more: the next use opens the restored file.
    if (Target == FileName) CloseFile();
    return true;
}

bool CheckSaveFile(const std::string& FileName, uint32_t, TBlockFileIO& IO) { return IO.CanRead(FileName); }
