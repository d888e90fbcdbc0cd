// Map discovery: per level, a bit grid of the cells the player has seen, earning experience for
// each new one, and the story save's payload that keeps the grids (chunk $100 of the player entry).
//
// A grid holds h rows of (w + 31) div 32 words; the cell in column x and row z is bit x mod 32 of
// word x div 32 of row z. Older saves stored rows of w div 32 words (none for a level narrower
// than 32 cells, too few for any width not a multiple of 32: the columns past the last whole word
// had no bits, and marking them wrote into the next row or past the grid). The payload now starts
// with a tag that names the whole-row layout; a payload without it is the old layout, read into
// whole rows with the columns it never held unseen.
//
// Payload, current:  u32 tag $D15C0002; u32 Things; Things x u32; u32 Maps; per map: 16-byte name,
//                    i32 w, i32 h, h x ((w + 31) div 32) x u32.
// Payload, old:      u32 Things; Things x u32; u32 Maps; per map: 16-byte name, i32 w, i32 h,
//                    h x (w div 32) x u32.
// (An old payload cannot start with the tag: that many things would need some 14 GB.)
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"
#include "game/data/characters/QV_Character.h"

class TGridEnvManager;

constexpr uint32_t CID_Experiences = 0x100;
constexpr uint32_t DiscoveryPayloadTag = 0xD15C0002;
constexpr int32_t MaxDiscoveryExtent = 4096;     // cells; a level grid is far smaller
constexpr uint32_t DiscoveryCellExp = 10;        // experience for each newly seen cell
constexpr float DiscoveryCellSize = 600;         // world units per grid cell

struct TMapDiscovery {
    CStr MapName{};
    int32_t W = 0, H = 0;                 // the level grid's extent in cells
    std::vector<uint32_t> CellDat;        // H rows of RowWords() words

    int32_t RowWords() const { return (W + 31) / 32; }
    // Zeroed bits for a W x H grid.
    void Resize(int32_t Width, int32_t Height);
    bool Inside(int32_t X, int32_t Z) const { return X >= 0 && Z >= 0 && X < W && Z < H; }
    bool Seen(int32_t X, int32_t Z) const;   // false outside the grid
    void Mark(int32_t X, int32_t Z);         // nothing outside the grid
    bool operator==(const TMapDiscovery&) const = default;
};

struct TPlayerExperiences {
    std::vector<uint32_t> Thing;          // written empty; kept as read
    std::vector<TMapDiscovery> Map;
    int32_t Current = -1;                 // the grid of the level the player is in; -1 none
    bool operator==(const TPlayerExperiences&) const = default;
};

// Things and maps emptied (a new game or a load starts).
void ClearExperiences(TPlayerExperiences& E);
void WriteExperiences(const TPlayerExperiences& E, std::vector<uint8_t>& Out);
// Reads either layout. Every count and extent is checked against the bytes of the payload and
// MaxDiscoveryExtent: refused (false, Problem names the record and field), E unchanged. A map
// record whose name starts with a zero byte ends the list there, reported (kind 4, "Save data
// recovery", "Unable to retrieve player discovery data."): the maps before it are kept (true).
bool ReadExperiences(std::span<const uint8_t> Payload, TPlayerExperiences& E, std::string& Problem);

// What a level sounds like, chosen by the ninth character of its name (its number's second digit).
struct TLevelAmbience {
    std::string_view Music;               // the track
    float Volume = 0;
    std::string_view AmbientSet;          // the ambient sound set; empty for none
    bool LongFog = false;                 // the indoor preset's long fog rather than the short one
};
TLevelAmbience LevelAmbience(std::string_view LevelName);
// The level's grid (found by name, else appended zeroed with the given extent) becomes the
// current one. A level entered again with another extent keeps its record, resized, and what was
// seen inside both extents.
TMapDiscovery& EnterMapDiscovery(TPlayerExperiences& E, const CStr& LevelName, int32_t Width, int32_t Height);

// The level's grid as discovery sees it; the game scene's grid manager answers.
class TDiscoveryGrid {
public:
    virtual ~TDiscoveryGrid() = default;
    virtual bool CellPresent(int32_t X, int32_t Z) const = 0;       // cell bit $80000
    virtual bool CellInRoom(int32_t X, int32_t Z) const = 0;        // part of a room
    virtual bool CellVisible(int32_t X, int32_t Z) const = 0;       // seen from the player
};
// The game scene's level as discovery sees it: present cells from the level grid's codes, rooms and
// the rooms in sight from its grid manager: in the player's navigation mode, where roofs hide the
// rooms the player is not in, the shown rooms (roof off); otherwise every room drawn. Borrows the manager, whose sector
// holds the grid.
class TLevelDiscoveryGrid : public TDiscoveryGrid {
public:
    explicit TLevelDiscoveryGrid(const TGridEnvManager& Manager) : Manager(Manager) {}
    bool CellPresent(int32_t X, int32_t Z) const override;
    bool CellInRoom(int32_t X, int32_t Z) const override;
    bool CellVisible(int32_t X, int32_t Z) const override;
    // The grid's extent in cells, for EnterMapDiscovery; (0, 0) without a grid.
    TA2i Extent() const;

private:
    int32_t CellIndex(int32_t X, int32_t Z) const;   // -1 outside the grid
    const TGridEnvManager& Manager;
};

// The cells newly seen from world position (Px, Pz) in the current grid: the cell under the player
// is (floor(Px / 600) + w div 2, floor(Pz / 600) + h div 2); it must be inside the grid and in a
// room. Every cell of the 5 x 5 around it (inside the one-cell border) that is present, visible
// and not yet marked is marked and earns 10 experience (Experience and the pending amount). The
// number of cells marked.
int DiscoverCells(TPlayerExperiences& E, const TDiscoveryGrid& Grid, float Px, float Pz, TQVCharacter& Player);
