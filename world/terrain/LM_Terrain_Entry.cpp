// The terrain entry reader: every count and size checked against the bytes that are there.
#include "world/terrain/LM_Terrain_Entry.h"

#include <bit>
#include <cstring>

#include "core/data/LM_LittleEndian.h"

namespace {

float EntryFloat(const uint8_t* P) { return std::bit_cast<float>(GetLE32(P)); }

CStr EntryName(const uint8_t* P) {
    CStr N{};
    std::memcpy(N.data(), P, N.size());
    return N;
}

// A block's brush sub-chunk: the count, then as many records as it says, all inside the payload.
bool ReadEntryBrushes(std::span<const uint8_t> Payload, TTerrainEntryBlock& B, std::string& Fault) {
    if (Payload.size() < 4) {
        Fault = "has brush layers without a count";
        return false;
    }
    const uint32_t M = GetLE32(Payload.data());
    if (uint64_t(M) * TrnEntryBrushRecord > Payload.size() - 4) {
        Fault = "has its brush layers cut short (" + std::to_string(M) + " layers need " +
                std::to_string(uint64_t(M) * TrnEntryBrushRecord + 4) + " bytes, the chunk holds " +
                std::to_string(Payload.size()) + ")";
        return false;
    }
    B.Brush.clear();   // a later layer chunk replaces an earlier one
    const uint8_t* P = Payload.data() + 4;
    for (uint32_t I = 0; I < M; ++I, P += TrnEntryBrushRecord) {
        auto L = std::make_shared<TBlockBrushData>();
        L->Name = EntryName(P);
        L->Mask.assign(P + 16, P + TrnEntryBrushRecord);
        B.Brush.push_back(std::move(L));
    }
    return true;
}

bool ReadEntryBlock(std::span<const uint8_t> Payload, TTerrainEntryBlock& B, std::string& Fault) {
    if (Payload.size() < TrnEntryBlockFixed) {
        Fault = "is cut short (" + std::to_string(Payload.size()) + " bytes, " +
                std::to_string(TrnEntryBlockFixed) + " needed)";
        return false;
    }
    const uint8_t* P = Payload.data();
    B.Reserved = GetLE32(P);
    B.MapCrd = {int32_t(GetLE32(P + 4)), int32_t(GetLE32(P + 8))};
    B.VegSeed = GetLE32(P + 12);
    B.Elev.resize(size_t(TrnElevCount));
    for (size_t I = 0; I < size_t(TrnElevCount); ++I) B.Elev[I] = EntryFloat(P + 16 + 4 * I);
    // Sub-chunks to the end of the block; one that runs past it ends them.
    size_t Pos = TrnEntryBlockFixed;
    while (Pos + TrnEntryChunkHeader < Payload.size()) {
        const uint32_t Id = GetLE32(P + Pos), Size = GetLE32(P + Pos + 4);
        Pos += TrnEntryChunkHeader;
        if (Size > Payload.size() - Pos) break;
        if (Id == TrnEntryBrushChunk && !ReadEntryBrushes(Payload.subspan(Pos, Size), B, Fault)) return false;
        Pos += Size;
    }
    return true;
}

}  // namespace

bool ReadTerrainEntry(std::span<const uint8_t> Bytes, const std::string& Name, TTerrainEntry& E, std::string& Error) {
    E = TTerrainEntry{};
    if (Bytes.size() < TrnEntryHeaderSize) {
        Error = Name + ": the terrain entry is cut short (" + std::to_string(Bytes.size()) + " bytes, the header needs " +
                std::to_string(TrnEntryHeaderSize) + ").";
        return false;
    }
    const uint8_t* P = Bytes.data();
    E.Reserved = {GetLE32(P), GetLE32(P + 4)};
    E.EnvType = EntryName(P + 8);
    E.WaterLevel = EntryFloat(P + 24);
    E.MapSize = {int32_t(GetLE32(P + 28)), int32_t(GetLE32(P + 32))};
    E.BlockCount = GetLE32(P + 36);
    // Chunks while at least 9 bytes remain. Blocks are made only for block chunks present, so a
    // count in the header that no data back cannot make the reader allocate anything.
    size_t Pos = TrnEntryHeaderSize;
    while (Pos + TrnEntryChunkHeader < Bytes.size()) {
        const uint32_t Id = GetLE32(P + Pos), Size = GetLE32(P + Pos + 4);
        Pos += TrnEntryChunkHeader;
        if (Size > Bytes.size() - Pos) {
            E.CutShort = true;
            break;
        }
        if (Id == TrnEntryBlockChunk) {
            if (E.Blocks.size() < E.BlockCount) {
                TTerrainEntryBlock B;
                std::string Fault;
                if (!ReadEntryBlock(Bytes.subspan(Pos, Size), B, Fault)) {
                    Error = Name + ": block " + std::to_string(E.Blocks.size()) + " of the terrain entry " + Fault + ".";
                    return false;
                }
                E.Blocks.push_back(std::move(B));
            } else {
                ++E.ExtraBlockChunks;
            }
        }
        Pos += Size;
    }
    return true;
}
