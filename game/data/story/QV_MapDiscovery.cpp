// Discovery grids, their payload in either layout, the level's ambience and the cells seen.
#include "game/data/story/QV_MapDiscovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "game/data/story/QV_Experience.h"
#include "game/data/story/QV_StoryBytes.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"
#include "world/grid/LME_GridCells.h"
#include "world/rooms/LME_GridEnvs.h"

// -- The grid ---------------------------------------------------------------------------------------

void TMapDiscovery::Resize(int32_t Width, int32_t Height) {
    W = Width;
    H = Height;
    // RowWords() is computed from W, so the extent has to be set first. A width of 40 takes two
    // words per row. Bits held before are dropped; a caller that wants them must move them out
    // beforehand, as EnterMapDiscovery does.
    CellDat.assign(size_t(RowWords()) * size_t(H), 0);
}

bool TMapDiscovery::Seen(int32_t X, int32_t Z) const {
    if (!Inside(X, Z)) return false;
    // In a grid 100 wide a row has 4 words, so cell (40, 3) is bit 8 of word 3 * 4 + 1 = 13.
    return (CellDat[size_t(Z) * size_t(RowWords()) + size_t(X / 32)] >> (X % 32)) & 1;
}

void TMapDiscovery::Mark(int32_t X, int32_t Z) {
    if (!Inside(X, Z)) return;
    CellDat[size_t(Z) * size_t(RowWords()) + size_t(X / 32)] |= 1u << (X % 32);
}

void ClearExperiences(TPlayerExperiences& E) { E = TPlayerExperiences{}; }

// -- The payload ------------------------------------------------------------------------------------

void WriteExperiences(const TPlayerExperiences& E, std::vector<uint8_t>& Out) {
    AppendLE32(Out, DiscoveryPayloadTag);
    AppendLE32(Out, uint32_t(E.Thing.size()));
    for (uint32_t T : E.Thing) AppendLE32(Out, T);
    AppendLE32(Out, uint32_t(E.Map.size()));
    for (const TMapDiscovery& M : E.Map) {
        // The name goes out at its full fixed size without a length, which is why the reader takes
        // exactly CStrSize bytes. Current is not part of the payload.
        Out.insert(Out.end(), M.MapName.begin(), M.MapName.end());
        AppendLE32(Out, uint32_t(M.W));
        AppendLE32(Out, uint32_t(M.H));
        for (uint32_t Word : M.CellDat) AppendLE32(Out, Word);
    }
}

bool ReadExperiences(std::span<const uint8_t> Payload, TPlayerExperiences& E, std::string& Problem) {
    TByteCursor In{Payload};
    const bool Whole = Payload.size() >= 4 && GetLE32(Payload.data()) == DiscoveryPayloadTag;
    if (Whole) In.Pos = 4;
    TPlayerExperiences R;
    uint32_t N = 0;
    // Checked before the resize, so a damaged count cannot ask for a huge allocation. It also
    // covers the reads below, whose results are therefore not tested.
    if (!In.Count(N, 4)) {
        Problem = "the experience data claims " + std::to_string(N) + " things in " + std::to_string(In.Left()) + " bytes";
        return false;
    }
    R.Thing.resize(N);
    for (uint32_t& T : R.Thing) In.U32(T);
    // A map record is at least its name and extent.
    if (!In.Count(N, CStrSize + 8)) {
        Problem = "the experience data claims " + std::to_string(N) + " maps in " + std::to_string(In.Left()) + " bytes";
        return false;
    }
    for (uint32_t I = 0; I < N; ++I) {
        TMapDiscovery M;
        std::span<const uint8_t> Name;
        if (!In.Take(CStrSize, Name)) {
            Problem = "map " + std::to_string(I + 1) + " of " + std::to_string(N) + ": its name passes the end of the chunk";
            return false;
        }
        if (Name[0] == 0) {
            ReportMessage(MK_Error, "Save data recovery", "Unable to retrieve player discovery data.");
            // Leaves the loop without failing: the maps read so far still replace those in E, and
            // the bytes after this name are not read.
            break;
        }
        std::memcpy(M.MapName.data(), Name.data(), CStrSize);
        const std::string Which = "map " + std::to_string(I + 1) + " (" + CStrToPChar(M.MapName) + ")";
        int32_t W = 0, H = 0;
        if (!In.I32(W) || !In.I32(H)) {
            Problem = Which + ": its extent passes the end of the chunk";
            return false;
        }
        // Has to precede Resize, which allocates from these values. The largest accepted grid,
        // 4096 x 4096, takes 128 words in each of 4096 rows, or 2 MiB.
        if (W < 0 || H < 0 || W > MaxDiscoveryExtent || H > MaxDiscoveryExtent) {
            Problem = Which + ": an extent of " + std::to_string(W) + " x " + std::to_string(H) + " cells";
            return false;
        }
        M.Resize(W, H);
        // Rows as stored: whole words in this layout, the older layout's w div 32.
        const size_t Stored = Whole ? size_t(M.RowWords()) : size_t(W / 32);
        // Multiplied in 64 bits and compared before any row is read, so the reads below need no
        // test of their own.
        if (uint64_t(Stored) * size_t(H) * 4 > In.Left()) {
            Problem = Which + ": its " + std::to_string(W) + " x " + std::to_string(H) + " grid needs " +
                      std::to_string(uint64_t(Stored) * size_t(H) * 4) + " bytes, " + std::to_string(In.Left()) + " are left";
            return false;
        }
        // The source advances by Stored words per row, the target by RowWords(). For an old grid
        // 40 wide these are 1 and 2, and columns 32 to 39 keep the zeros from Resize.
        for (int32_t Z = 0; Z < H; ++Z)
            for (size_t K = 0; K < Stored; ++K) In.U32(M.CellDat[size_t(Z) * size_t(M.RowWords()) + K]);
        // A width of 40 leaves 8 columns in the last word, hence the mask 0xFF. A multiple of 32
        // has no partial word, and index W / 32 would then fall outside the row.
        if (W % 32) {
            // Bits past the last column mean nothing; a damaged file may have set them.
            for (int32_t Z = 0; Z < H; ++Z) M.CellDat[size_t(Z) * size_t(M.RowWords()) + size_t(W / 32)] &= (1u << (W % 32)) - 1;
        }
        R.Map.push_back(std::move(M));
    }
    // R still has Current at -1, so after a load EnterMapDiscovery must select a grid before
    // DiscoverCells marks anything.
    E = std::move(R);
    return true;
}

// -- Entering a level -------------------------------------------------------------------------------

TLevelAmbience LevelAmbience(std::string_view LevelName) {
    // A name of eight characters or fewer yields 0 and so takes the default ambience at the end.
    const char Digit = LevelName.size() > 8 ? LevelName[8] : 0;
    if (Digit == '4') return {"Msc_UWB2_Amb", 0.15f, "AmbUWBA", false};
    if (Digit == '6') return {"Msc_UWB5_Amb", 0.25f, "", true};
    return {"Msc_UW01Amb", 0.3f, "", false};
}

TMapDiscovery& EnterMapDiscovery(TPlayerExperiences& E, const CStr& LevelName, int32_t Width, int32_t Height) {
    // The same limit ReadExperiences enforces, so a grid made here is not refused for its extent
    // when the save is read. A negative extent becomes an empty grid.
    Width = std::clamp(Width, 0, MaxDiscoveryExtent);
    Height = std::clamp(Height, 0, MaxDiscoveryExtent);
    for (size_t I = 0; I < E.Map.size(); ++I) {
        TMapDiscovery& M = E.Map[I];
        if (M.MapName != LevelName) continue;
        if (M.W != Width || M.H != Height) {
            // The old bits are moved out because Resize clears them. They are carried over cell by
            // cell, not word by word, since the new width may put a different number of words in a
            // row.
            TMapDiscovery Old = std::move(M);
            M.MapName = LevelName;
            M.Resize(Width, Height);
            for (int32_t Z = 0; Z < std::min(Old.H, Height); ++Z)
                for (int32_t X = 0; X < std::min(Old.W, Width); ++X)
                    if (Old.Seen(X, Z)) M.Mark(X, Z);
        }
        // Kept as an index because a later push_back may move the vector's elements. The returned
        // reference has no such protection and should not be held across another call.
        E.Current = int32_t(I);
        return M;
    }
    TMapDiscovery M;
    M.MapName = LevelName;
    M.Resize(Width, Height);
    E.Map.push_back(std::move(M));
    E.Current = int32_t(E.Map.size() - 1);
    return E.Map.back();
}

// -- The level's grid -------------------------------------------------------------------------------

TA2i TLevelDiscoveryGrid::Extent() const { return Manager.Sector ? Manager.Sector->GridExt : TA2i{0, 0}; }

int32_t TLevelDiscoveryGrid::CellIndex(int32_t X, int32_t Z) const {
    const TA2i E = Extent();
    if (X < 0 || Z < 0 || X >= E[0] || Z >= E[1]) return -1;
    return Z * E[0] + X;
}

bool TLevelDiscoveryGrid::CellPresent(int32_t X, int32_t Z) const {
    const int32_t C = CellIndex(X, Z);
    // A cell index of 0 or more implies that Manager.Sector is set, because Extent() is (0, 0)
    // without one and CellIndex then gives -1. The order of these tests is what guards the
    // dereference.
    return C >= 0 && size_t(C) < Manager.Sector->WGrid.size() && (Manager.Sector->WGrid[size_t(C)] & CW_Present);
}

bool TLevelDiscoveryGrid::CellInRoom(int32_t X, int32_t Z) const {
    const int32_t C = CellIndex(X, Z);
    return C >= 0 && Manager.RoomOfCell(C) > 0;
}

bool TLevelDiscoveryGrid::CellVisible(int32_t X, int32_t Z) const {
    const int32_t C = CellIndex(X, Z);
    if (C < 0) return false;
    if (Manager.CellVisible(C) != 0) return true;   // its room's roof is off
    // Out of the player's navigation mode no roof hides a room: every room drawn is in sight.
    const auto* Scene = dynamic_cast<const TScene*>(Manager.Sector);
    const bool Roofed = Scene && PlayerNavMode != 0 && Scene->NavMode == PlayerNavMode;
    const int32_t R = Manager.RoomOfCell(C);
    // RoomOfCell counts rooms from 1, with 0 or less meaning no room, while RoomVisible takes an
    // index from 0.
    return !Roofed && R > 0 && Manager.RoomVisible(R - 1);
}

// -- Seeing cells -----------------------------------------------------------------------------------

int DiscoverCells(TPlayerExperiences& E, const TDiscoveryGrid& Grid, float Px, float Pz, TQVCharacter& Player) {
    if (E.Current < 0 || size_t(E.Current) >= E.Map.size()) return 0;
    TMapDiscovery& M = E.Map[size_t(E.Current)];
    // Rejected early because NaN would pass the range test below, where every comparison with it
    // is false, and then reach the integer conversion.
    if (!std::isfinite(Px) || !std::isfinite(Pz)) return 0;
    // World zero lies at the middle of the grid. Floor, unlike truncation, keeps the cells on
    // either side of zero apart: at Px -650 in a grid 40 wide, -2 + 20 gives column 18.
    const double Fx = std::floor(double(Px) / DiscoveryCellSize) + M.W / 2;
    const double Fz = std::floor(double(Pz) / DiscoveryCellSize) + M.H / 2;
    // Tested while still in double, since converting a value beyond the range of int32_t is
    // undefined.
    if (Fx < 0 || Fz < 0 || Fx >= M.W || Fz >= M.H) return 0;
    const int32_t X = int32_t(Fx), Z = int32_t(Fz);
    if (!Grid.CellInRoom(X, Z)) return 0;
    int Marked = 0;
    // For a player in column 1 the span is 1 to 3 rather than -1 to 3. A grid under three cells in
    // either direction has no inner cells, so nothing is marked.
    for (int32_t Cz = std::max(Z - 2, 1); Cz <= std::min(Z + 2, M.H - 2); ++Cz)
        for (int32_t Cx = std::max(X - 2, 1); Cx <= std::min(X + 2, M.W - 2); ++Cx) {
            // The Seen test is what makes a cell pay only once, however often the player returns.
            // A cell that is still hidden stays unmarked and can be earned on a later call.
            if (M.Seen(Cx, Cz) || !Grid.CellPresent(Cx, Cz) || !Grid.CellVisible(Cx, Cz)) continue;
            M.Mark(Cx, Cz);
            GainExperience(Player, DiscoveryCellExp);
            ++Marked;
        }
    return Marked;
}
