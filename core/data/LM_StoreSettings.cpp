#include "core/data/LM_StoreSettings.h"

#include "core/base/LM_HookOrder.h"
#include "core/state/LM_ProgramState.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"
#include "platform/LP_System.h"

#include <array>
#include <climits>

namespace {

TSettingsTree Settings;
std::string SettingsPath;                 // remembered by ReadSettingsFile
// What the file holds as far as this run knows (read, or last written); unknown while it is
// missing or could not be read. A save that would write the same bytes again writes nothing.
std::vector<uint8_t> OnDisk;
bool OnDiskKnown = false;
bool ShutdownHookInstalled = false;

uint32_t GetU32LE(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
void PutU32LE(uint8_t* P, uint32_t V) {
    for (int I = 0; I < 4; ++I) P[I] = uint8_t(V >> 8 * I);
}
void AppendU32LE(std::vector<uint8_t>& Out, uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> 8 * I));
}

// -- Walking chunks --

// The chunks matched along a path: Pos[k] is the offset of the chunk of level k.
struct TChunkMatch {
    size_t Levels = 0;
    std::array<size_t, MaxSettingDepth> Pos{};
};

// Walks sibling chunks from Pos until one has the ID; Pos is left at it. A chunk whose size is below
// a header or passes Limit ends the walk: inside a value's bytes, or in a damaged body, the walk
// finds nothing rather than reading outside the parent.
bool FindChunk(const std::vector<uint8_t>& B, uint32_t Id, size_t& Pos, size_t Limit) {
    while (Pos <= Limit && Limit - Pos >= ChunkHeaderSize) {
        const uint32_t Size = GetU32LE(&B[Pos + 4]);
        if (Size < ChunkHeaderSize || Size > Limit - Pos) return false;
        if (GetU32LE(&B[Pos]) == Id) return true;
        Pos += Size;
    }
    return false;
}

// Matches the path level by level from the top, descending into each matched chunk's body.
TChunkMatch FindChunkIL(const std::vector<uint8_t>& B, const TChunkIDList& Path) {
    TChunkMatch M;
    size_t Pos = 0, Limit = B.size();
    for (size_t K = 0; K < Path.size(); ++K) {
        if (!FindChunk(B, Path[K], Pos, Limit)) break;
        M.Pos[K] = Pos;
        M.Levels = K + 1;
        Limit = Pos + GetU32LE(&B[Pos + 4]);
        Pos += ChunkHeaderSize;
    }
    return M;
}

bool IsUsablePath(const TChunkIDList& Path) {
    if (Path.empty() || Path.size() > MaxSettingDepth) return false;
    for (uint32_t Id : Path)
        if (Id == 0) return false;   // 0 is never an ID: a file starting with it fails its check
    return true;
}

// "" when the top level is sound, else what is wrong at which offset.
std::string CheckTopLevel(const std::vector<uint8_t>& B) {
    size_t Pos = 0;
    while (Pos < B.size()) {
        const std::string At = "the chunk at offset " + std::to_string(Pos);
        if (B.size() - Pos < ChunkHeaderSize) return "the file ends inside the chunk header at offset " + std::to_string(Pos);
        const uint32_t Size = GetU32LE(&B[Pos + 4]);
        if (GetU32LE(&B[Pos]) == 0) return At + " has the ID 0";
        if (Size < ChunkHeaderSize) return At + " has the size " + std::to_string(Size);
        if (Size > B.size() - Pos) return At + " (size " + std::to_string(Size) + ") runs past the end of the file";
        Pos += Size;
    }
    return "";
}

// A whole file; false when it is missing (Missing set) or cannot be read.
bool ReadFileBytes(const std::string& Path, std::vector<uint8_t>& Bytes, bool& Missing) {
    TPlatReadResult R = PlatReadWholeFile(Path, Bytes);
    Missing = R == TPlatReadResult::Missing;
    return R == TPlatReadResult::Ok;
}

void SaveOnContextShutdown() {
    SaveSettingsFile();
}

}  // namespace

// -- The chunk tree ---------------------------------------------------------------------------

bool TSettingsTree::Load(std::vector<uint8_t> Bytes, std::string& Problem) {
    Problem = CheckTopLevel(Bytes);
    if (!Problem.empty()) {
        Block.clear();
        return false;
    }
    Block = std::move(Bytes);
    return true;
}

bool TSettingsTree::Get(const TChunkIDList& Path, std::vector<uint8_t>& Data) const {
    if (!IsUsablePath(Path)) return false;
    const TChunkMatch M = FindChunkIL(Block, Path);
    if (M.Levels != Path.size()) return false;
    const size_t P = M.Pos[M.Levels - 1];
    const size_t Size = GetU32LE(&Block[P + 4]);
    Data.assign(Block.begin() + std::ptrdiff_t(P + ChunkHeaderSize), Block.begin() + std::ptrdiff_t(P + Size));
    return true;
}

bool TSettingsTree::Store(const TChunkIDList& Path, std::span<const uint8_t> Data) {
    if (!IsUsablePath(Path)) return false;
    const size_t N = Path.size();
    const TChunkMatch M = FindChunkIL(Block, Path);
    const size_t Missing = N - M.Levels;
    // The chunks to write: headers of the missing levels, then the leaf header and the value.
    // Built before the block changes, so Data may even point into the block.
    const uint64_t LeafSize = uint64_t(Data.size()) + ChunkHeaderSize;
    const uint64_t NewBytes = Missing == 0 ? LeafSize : uint64_t(Missing - 1) * ChunkHeaderSize + LeafSize;
    if (NewBytes > UINT32_MAX) return false;
    std::vector<uint8_t> Part;
    Part.reserve(size_t(NewBytes));
    for (size_t I = M.Levels; I + 1 < N; ++I) {
        AppendU32LE(Part, Path[I]);
        AppendU32LE(Part, uint32_t((N - 1 - I) * ChunkHeaderSize + LeafSize));
    }
    AppendU32LE(Part, Path[N - 1]);
    AppendU32LE(Part, uint32_t(LeafSize));
    Part.insert(Part.end(), Data.begin(), Data.end());

    // Where the part goes, which bytes it replaces, and how much every enclosing chunk changes.
    size_t At, Replaced = 0;
    if (Missing == 0) {
        At = M.Pos[N - 1];
        Replaced = GetU32LE(&Block[At + 4]);
    } else {
        At = M.Levels == 0 ? Block.size() : M.Pos[M.Levels - 1] + GetU32LE(&Block[M.Pos[M.Levels - 1] + 4]);
    }
    const int64_t Delta = int64_t(Part.size()) - int64_t(Replaced);
    const size_t Enclosing = Missing == 0 ? N - 1 : M.Levels;
    for (size_t J = 0; J < Enclosing; ++J)
        if (int64_t(GetU32LE(&Block[M.Pos[J] + 4])) + Delta > int64_t(UINT32_MAX)) return false;

    for (size_t J = 0; J < Enclosing; ++J) {
        uint8_t* SizeCell = &Block[M.Pos[J] + 4];
        PutU32LE(SizeCell, uint32_t(int64_t(GetU32LE(SizeCell)) + Delta));
    }
    const auto First = Block.begin() + std::ptrdiff_t(At);
    Block.insert(Block.erase(First, First + std::ptrdiff_t(Replaced)), Part.begin(), Part.end());
    return true;
}

// -- The program's settings -------------------------------------------------------------------

std::string SettingsFilePath() { return ProjectState().UserDir + ProjectState().ProjectName + ".set"; }

void ReadSettingsFile(const std::string& Path) {
    SettingsPath = Path;
    Settings.Clear();
    OnDisk.clear();
    OnDiskKnown = false;
    std::vector<uint8_t> Bytes;
    bool Missing = false;
    if (!ReadFileBytes(Path, Bytes, Missing)) {
        if (!Missing) ReportMessage(MK_LogOnly, "Data integrity", "Could not read " + Path + ": " + PlatLastErrorText());
        return;
    }
    OnDisk = Bytes;
    OnDiskKnown = true;
    std::string Problem;
    if (Bytes.empty() || Settings.Load(Bytes, Problem)) return;
    ReportMessage(MK_Error, "Data integrity", "Set file integrity check failed: " + Path + ": " + Problem + ".");
}

bool GetStoredSetting(const TChunkIDList& Path, std::vector<uint8_t>& Data) { return Settings.Get(Path, Data); }

bool StoreSetting(const TChunkIDList& Path, std::span<const uint8_t> Data) { return Settings.Store(Path, Data); }

bool SaveSettingsFile() {
    if (Settings.Empty() || SettingsPath.empty()) return false;
    const std::vector<uint8_t>& B = Settings.Bytes();
    if (OnDiskKnown && B == OnDisk) return true;   // the file holds it already
    if (PlatWriteFileAtomic(SettingsPath, B.data(), B.size())) {
        OnDisk = B;
        OnDiskKnown = true;
        return true;
    }
    ReportMessage(MK_LogOnly, "Data integrity", "Could not write " + SettingsPath + ": " + PlatLastErrorText());
    return false;
}

void ClearSettings() {
    Settings.Clear();
    SettingsPath.clear();
    OnDisk.clear();
    OnDiskKnown = false;
}

// -- Module -----------------------------------------------------------------------------------

void InitialiseStoreSettings() {
    if (ShutdownHookInstalled) return;
    ShutdownHookInstalled = true;
    OnContextShutdown.Add(SaveOnContextShutdown, HookOrder::ShutdownSaveSettings);
}
