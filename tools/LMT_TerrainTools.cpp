// Terrain entries: writer, sample terrain and lmtprint.
#include "tools/LMT_TerrainTools.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_MemoryBlock.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// The float's bit pattern goes through the integer writer, so the bytes come out little-endian on
// any host and the value is not rounded.
void AppendEntryFloat(std::vector<uint8_t>& Out, float V) { AppendLE32(Out, std::bit_cast<uint32_t>(V)); }

// No length or terminator is added: the name takes exactly as many bytes as the CStr holds, which
// the fixed brush record size relies on.
void AppendEntryName(std::vector<uint8_t>& Out, const CStr& Name) { Out.insert(Out.end(), Name.begin(), Name.end()); }

// Sample terrain shape, in raw elevation units (x ElevScl 2 = world units): rolling hills rising
// to the north-east, a bowl in the south-west quarter that holds the lake.
constexpr float SampleWaterLevel = 40.0f;   // world units
// Grid indices, not world units. The bowl reaches 2 x 45 = 90 cells from here, so it runs off the
// grid past row 0 and column 0.
constexpr int32_t LakeRow = 70, LakeCol = 70;
constexpr float LakeRadius = 45.0f;

float SampleElevation(int32_t Row, int32_t Col) {
    const float R = float(Row), C = float(Col);
    float E = 35.0f + 0.25f * (R + C) + 22.0f * std::sin(C * 0.045f) * std::cos(R * 0.038f) +
              9.0f * std::sin(C * 0.13f + R * 0.07f);
    const float D = std::hypot(R - float(LakeRow), C - float(LakeCol));
    if (D < 2.0f * LakeRadius) {
        // A smooth bowl: 25 raw units below the water level at its middle, back to the hills at
        // twice its radius.
        const float T = D / (2.0f * LakeRadius);
        // Smoothstep: 0 at the middle, 1 at the rim and flat at both ends, so the bowl meets the
        // hills without a crease. At D = 45, T and Blend are both 0.5, halfway between floor and
        // hill.
        const float Blend = T * T * (3.0f - 2.0f * T);
        // The water level is halved to bring it to raw units: the floor is 40 / 2 - 25 = -5 raw,
        // or -10 in world units.
        E = (SampleWaterLevel / 2.0f - 25.0f) * (1.0f - Blend) + E * Blend;
    }
    return E;
}

std::vector<uint8_t> PaintMask(float (*Weight)(int32_t R, int32_t C)) {
    std::vector<uint8_t> M(TrnEntryMaskBytes);
    for (int32_t R = 0; R < TrnVBWdt; ++R)
        for (int32_t C = 0; C < TrnVBWdt; ++C)
            M[size_t(R) * TrnVBWdt + size_t(C)] = uint8_t(std::lrint(std::clamp(Weight(R, C), 0.0f, 1.0f) * 255.0f));
    return M;
}

std::shared_ptr<TBlockBrushData> SampleLayer(const char* Name, float (*Weight)(int32_t R, int32_t C)) {
    auto L = std::make_shared<TBlockBrushData>();
    L->Name = StrToCStr(Name);
    L->Mask = PaintMask(Weight);
    return L;
}

// Rocks where the hills are high, meadow grass in a band across the middle, a beach ring round
// the lake's shore.
float RocksWeight(int32_t R, int32_t C) { return (SampleElevation(R + 1, C + 1) - 110.0f) / 25.0f; }
// The band's centre line is R = 90 + C / 2, where the weight peaks at 0.8, and it fades to nothing
// 30 rows to either side. At C = 100, row 140 gives 0.8 and row 155 gives 0.4.
float MeadowWeight(int32_t R, int32_t C) {
    const float D = std::fabs(float(R) - float(C) * 0.5f - 90.0f);
    return (1.0f - D / 30.0f) * 0.8f;
}
// Full weight lies 1.45 x 45 = 65.25 cells from the lake's centre and falls to zero 14 cells
// nearer or farther. The + 1 measures from the same elevation point that RocksWeight samples for
// this mask cell.
float ShoreWeight(int32_t R, int32_t C) {
    const float D = std::hypot(float(R + 1 - LakeRow), float(C + 1 - LakeCol));
    return 1.0f - std::fabs(D - 1.45f * LakeRadius) / 14.0f;
}

std::string FloatText(float V) {
    char Buf[32];
    std::snprintf(Buf, sizeof Buf, "%.2f", double(V));
    return Buf;
}

}  // namespace

std::vector<uint8_t> WriteTerrainEntry(const TTerrainEntry& E) {
    std::vector<uint8_t> Out;
    AppendLE32(Out, E.Reserved[0]);
    AppendLE32(Out, E.Reserved[1]);
    AppendEntryName(Out, E.EnvType);
    AppendEntryFloat(Out, E.WaterLevel);
    AppendLE32(Out, uint32_t(E.MapSize[0]));
    AppendLE32(Out, uint32_t(E.MapSize[1]));
    AppendLE32(Out, E.BlockCount);
    for (const TTerrainEntryBlock& B : E.Blocks) {
        // The block is built apart because its byte size has to precede it in Out.
        std::vector<uint8_t> Body;
        AppendLE32(Body, B.Reserved);
        AppendLE32(Body, uint32_t(B.MapCrd[0]));
        AppendLE32(Body, uint32_t(B.MapCrd[1]));
        AppendLE32(Body, B.VegSeed);
        // Exactly TrnElevCount heights are written: a short list is filled up with zeros and a
        // longer one is cut.
        for (size_t I = 0; I < size_t(TrnElevCount); ++I) AppendEntryFloat(Body, I < B.Elev.size() ? B.Elev[I] : 0.0f);
        // A block without layers gets no brush chunk at all, rather than one with a count of zero.
        if (!B.Brush.empty()) {
            AppendLE32(Body, TrnEntryBrushChunk);
            // The size counts the 4-byte layer count and the records, but not the chunk's own tag
            // and size fields.
            AppendLE32(Body, uint32_t(4 + B.Brush.size() * TrnEntryBrushRecord));
            AppendLE32(Body, uint32_t(B.Brush.size()));
            for (const auto& L : B.Brush) {
                AppendEntryName(Body, L->Name);
                std::vector<uint8_t> Mask = L->Mask;
                // Padded or cut on a copy, so every record keeps the length declared above and the
                // caller's layer stays unchanged.
                Mask.resize(TrnEntryMaskBytes, 0);
                Body.insert(Body.end(), Mask.begin(), Mask.end());
            }
        }
        AppendLE32(Out, TrnEntryBlockChunk);
        AppendLE32(Out, uint32_t(Body.size()));
        Out.insert(Out.end(), Body.begin(), Body.end());
    }
    return Out;
}

TTerrainEntry SampleOutdoorTerrain() {
    TTerrainEntry E;
    E.EnvType = StrToCStr("seaside");
    E.WaterLevel = SampleWaterLevel;
    E.MapSize = {1, 1};
    // Has to agree with the single block pushed below, since the writer stores this number without
    // checking it against Blocks.
    E.BlockCount = 1;
    TTerrainEntryBlock B;
    B.VegSeed = 4051;
    B.Elev.resize(size_t(TrnElevCount));
    for (int32_t R = 0; R < TrnRowSize; ++R)
        for (int32_t C = 0; C < TrnRowSize; ++C) B.Elev[size_t(R) * TrnRowSize + size_t(C)] = SampleElevation(R, C);
    B.Brush = {SampleLayer("Rocks", RocksWeight), SampleLayer("Grass Mix1", MeadowWeight),
               SampleLayer("Beach Flat", ShoreWeight)};
    E.Blocks.push_back(std::move(B));
    return E;
}

void PrintTerrainEntry(const TTerrainEntry& E, std::ostream& Out) {
    Out << "environment " << CStrToPChar(E.EnvType) << "\n";
    Out << "water level " << FloatText(E.WaterLevel) << "\n";
    Out << "map " << E.MapSize[0] << " x " << E.MapSize[1] << " blocks\n";
    Out << "block count " << E.BlockCount << ", " << E.Blocks.size() << " present\n";
    for (size_t I = 0; I < E.Blocks.size(); ++I) {
        const TTerrainEntryBlock& B = E.Blocks[I];
        // Both iterators are dereferenced below, so a block needs at least one elevation.
        const auto [Lo, Hi] = std::minmax_element(B.Elev.begin(), B.Elev.end());
        Out << "block " << I << ": map (" << B.MapCrd[0] << ", " << B.MapCrd[1] << "), grass seed " << B.VegSeed
            << ", elevation " << FloatText(*Lo) << " .. " << FloatText(*Hi) << ", " << B.Brush.size() << " brush layers\n";
        for (const auto& L : B.Brush) {
            size_t Painted = 0;
            double Sum = 0;
            for (uint8_t V : L->Mask) {
                // Counts any non-zero weight, however faint; the mean below also takes in the
                // unpainted samples, so a mask half at 255 and half at 0 prints 0.50.
                Painted += V != 0;
                Sum += V;
            }
            Out << "  layer \"" << CStrToPChar(L->Name) << "\": " << Painted << " samples painted, mean weight "
                << FloatText(float(Sum / double(L->Mask.size()) / 255.0)) << "\n";
        }
    }
    if (E.ExtraBlockChunks > 0) Out << "block chunks beyond the count: " << E.ExtraBlockChunks << " (ignored)\n";
    if (E.CutShort) Out << "a chunk runs past the end of the entry: reading ended there\n";
}

int RunLmtPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1 && Args.size() != 2) {
        Err << "usage: lmtprint file.lmt | lmtprint package.lpk entry\n";
        return 2;
    }
    // Set up before the package is opened, so that messages reported while reading reach Err; the
    // previous sink returns on every exit path.
    TSinkToStream Sink(Err);
    std::vector<uint8_t> Bytes;
    std::string Name = Args[0];
    if (Args.size() == 1) {
        if (!ReadHostFile(Args[0], Bytes)) {
            Err << "lmtprint: cannot read " << Args[0] << '\n';
            return 1;
        }
    } else {
        TPackageLibrary Lib;
        Lib.SetSource(Args[0]);
        TMemoryBlock Block(MB_Heap);
        // Update has to succeed before the entry is looked up; either failure gives the same
        // message and exit code 1.
        if (!Lib.Update() || !Lib.GetEntryData_N(StrToCStr(Args[1]), Block)) {
            Err << "lmtprint: " << Args[0] << " holds no entry " << Args[1] << '\n';
            return 1;
        }
        // Copied out because Block and Lib end with this branch, while the bytes are parsed after
        // it.
        Bytes.assign(Block.Memory(), Block.Memory() + Block.Size());
        Name = Args[0] + " " + Args[1];
    }
    TTerrainEntry E;
    std::string Error;
    // Both sources meet here. Nothing has gone to Out yet, so a refused entry leaves it empty.
    if (!ReadTerrainEntry(Bytes, Name, E, Error)) {
        Err << "lmtprint: " << Error << '\n';
        return 1;
    }
    PrintTerrainEntry(E, Out);
    return 0;
}
