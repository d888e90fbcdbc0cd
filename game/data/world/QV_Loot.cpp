// Loot generation from loot tables.
#include "game/data/world/QV_Loot.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/LM_LittleEndian.h"
#include "core/maths/LM_Random.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/items/QV_ItemQuality.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

// Fills the containers of an object database from loot tables and settles the quality of placed
// apparel. GenerateLoot seeds the random numbers, grades the apparel, gathers the container slots
// per table, gives the slots rows and then writes the objects into the containers. TDraw picks
// rows against the copy counts that GenerateLoot raises as rows are given. For a level, a
// TFirstLevelRead must be alive both when PrepareLevelLoot hooks the reader and when the hook
// runs; the shared pass state keeps the generation to one run.
constexpr uint8_t RowFlagMain = 0x02, RowFlagColours = 0x80;
// Draws before one is given up though some row looked acceptable: rows that may be taken but
// almost never are (a weight-0 row behind others, a heavy damping) must not hold the level's load.
constexpr int DrawAttempts = 10000;

// Names its place by UID and index rather than by pointer, since the contents are read from the
// database again when the slot is written.
struct TSlot {
    uint32_t Container = 0;   // entry UID of the container
    size_t Item = 0;          // index in its contents
    int Row = -1;             // the row given; -1 empty
};
struct TTableGen {
    uint32_t TUID = 0;
    std::vector<TSlot> Slots;
};

bool PayloadOf(const std::vector<uint8_t>& Data, uint32_t Type, size_t& At, size_t& Size) {
    const int64_t H = FindPropBlock(Data, Type);
    if (H < 0) return false;
    At = size_t(H) + PropBlockHead;
    Size = GetLE32(Data.data() + H + 4) - PropBlockHead;
    return true;
}

bool EntryData(TObjectDB& DB, uint32_t UID, std::vector<uint8_t>& Data) {
    return DB.CopyObjData(UID, Data) && CheckPropChain(Data);
}

class TDraw {
public:
    // Keeps references, so the table and the counts must outlive this object. The caller raises
    // the counts, as a drawn row may still fail to get a slot.
    TDraw(const TLootTable& Table, std::vector<int>& Count) : Rows(Table.Rows), Count(Count) {}

    // A row of the kind (main draw rows or filling rows) that can still be accepted.
    bool AnyAcceptable(bool Main) const {
        for (size_t R = 0; R < Rows.size(); ++R)
            if (Kind(R) == Main && Acceptable(R)) return true;
        return false;
    }
    // Draws a row of the kind by weight and applies the copy limit and the damping; -1 rejected.
    int Draw(bool Main) const {
        int Weight = 0;
        for (size_t R = 0; R < Rows.size(); ++R)
            if (Kind(R) == Main) Weight += Rows[R].RowWeight;
        const int H = RandomI(Weight);
        int Sum = 0;
        for (size_t R = 0; R < Rows.size(); ++R) {
            if (Kind(R) != Main) continue;
            // The running sum picks the row: weights 3 and 5 give sums 3 and 8, so H = 3 takes the
            // first row and H = 4 the second.
            Sum += Rows[R].RowWeight;
            if (Sum < H) continue;
            const TCLootRow& Row = Rows[R];
            // A picked row that is at its limit ends the draw instead of passing the pick to the
            // next row; the caller draws again.
            if (Row.RowMax > 0 && Count[R] >= Row.RowMax) return -1;
            // Copies already given lower the chance: RowDamp 100 is a factor of 0.5, leaving 0.5
            // after one copy and 0.25 after two.
            if (Row.RowDamp > 0 && Count[R] > 0 && RandomF() > std::pow(1.0 - 0.005 * Row.RowDamp, Count[R])) return -1;
            return int(R);
        }
        return -1;
    }

private:
    bool Kind(size_t R) const { return (Rows[R].RowFlags & RowFlagMain) != 0; }
    bool Acceptable(size_t R) const {
        const TCLootRow& Row = Rows[R];
        if (Row.RowMax > 0 && Count[R] >= Row.RowMax) return false;
        // Excludes a row only when no chance is left, such as RowDamp 200 after one copy. A tiny
        // chance still counts as acceptable, which is why the callers also limit their attempts.
        if (Row.RowDamp > 0 && Count[R] > 0 && std::pow(1.0 - 0.005 * Row.RowDamp, Count[R]) <= 0.0) return false;
        return true;
    }
    const std::vector<TCLootRow>& Rows;
    std::vector<int>& Count;
};

// The grade a row's quality byte gives a drawn object of apparel type Type, stored and applied.
void GradeClone(uint32_t UID, uint8_t RowQuality) {
    TCApparel A{};
    if (!GetObjRecord(UID, PB_ApparelRec, A) || A.AprlType == 0) return;
    const uint8_t Grade = (RowQuality & QualityRandomBit) ? RollApparelQuality(RowQuality, A.AprlType) : RowQuality;
    if (Grade != 0 && ApplyQualityToInstance(UID, Grade)) return;
    // No grade to apply (or an object outside the scene): the byte is stored as it is.
    std::vector<uint8_t> Data;
    uint32_t Entry = 0;
    TObjectDB& DB = ObjectDBOf(UID, Entry);
    size_t At = 0, Size = 0;
    if (!EntryData(DB, Entry, Data) || !PayloadOf(Data, PB_ApparelRec, At, Size) || Size < sizeof(TCApparel)) return;
    Data[At + offsetof(TCApparel, Quality)] = Grade;
    DB.SetEntryData(DB.GetEntryUID(Entry), Data);
}

void Recolour(uint32_t UID) {
    uint32_t Entry = 0;
    TObjectDB& DB = ObjectDBOf(UID, Entry);
    std::vector<uint8_t> Data;
    size_t At = 0, Size = 0;
    if (!EntryData(DB, Entry, Data) || !PayloadOf(Data, PB_ApparelRec, At, Size) || Size < sizeof(TCApparel)) return;
    TCApparel A;
    std::memcpy(&A, Data.data() + At, sizeof A);
    TOutfitScheme Scheme = RandomiseItemColourScheme(true);
    RecolourApparel(A, Scheme);
    std::memcpy(Data.data() + At, &A, sizeof A);
    DB.SetEntryData(DB.GetEntryUID(Entry), Data);
}

}  // namespace

void GenerateLoot(TObjectDB& DB, uint32_t LootSeed) {
    SetRandomSeed(LootSeed);

    // Quality of placed apparel.
    for (int32_t H = 0; H < DB.Entriesn(); ++H) {
        const TObjDBEntry E = DB.EntryAt(H);
        if (!(E.ObjCls & PB_ApparelRec) || E.Size == 0) continue;
        std::vector<uint8_t> Data;
        size_t At = 0, Size = 0;
        if (!DB.CopyEntryData(H, Data) || !CheckPropChain(Data) || !PayloadOf(Data, PB_ApparelRec, At, Size) || Size < sizeof(TCApparel)) continue;
        TCApparel A;
        std::memcpy(&A, Data.data() + At, sizeof A);
        if (A.AprlType == 0) continue;
        uint8_t Grade = A.Quality;
        if (Grade & QualityRandomBit) {
            Grade = RollApparelQuality(A.Quality, A.AprlType);
            Data[At + offsetof(TCApparel, Quality)] = Grade;
            // Stored before the grade is applied: ApplyQualityToInstance gets the UID, not this
            // buffer, and writing Data afterwards would put the old values back over its result.
            DB.SetEntryData(H, Data);
        }
        if (Grade != 0) ApplyQualityToInstance(DB.Scope | E.UID, Grade);
    }

    // Slots: container items naming a loot table of this database, gathered per table in the order met.
    std::vector<TTableGen> Tables;
    for (int32_t H = 0; H < DB.Entriesn(); ++H) {
        const TObjDBEntry E = DB.EntryAt(H);
        if (!(E.ObjCls & PB_Contents) || E.Size == 0) continue;
        std::vector<uint8_t> Data;
        size_t At = 0, Size = 0;
        TContents C;
        std::string Problem;
        if (!DB.CopyEntryData(H, Data) || !CheckPropChain(Data) || !PayloadOf(Data, PB_Contents, At, Size) ||
            !ReadContents({Data.data() + At, Size}, C, Problem))
            continue;
        for (size_t I = 0; I < C.Items.size(); ++I) {
            const uint32_t U = C.Items[I].ItmUID;
            if (!(U & LootSlotBit)) continue;
            const int32_t T = DB.GetEntryUID(U & ObjDBMaxUID);
            if (T < 0 || !(DB.EntryAt(T).ObjCls & PB_LootTable)) continue;
            // Looked up afresh for each slot, because push_back may move the tables and leave an
            // older pointer dangling.
            TTableGen* G = nullptr;
            for (TTableGen& Existing : Tables)
                if (Existing.TUID == (U & ObjDBMaxUID)) G = &Existing;
            if (!G) {
                Tables.push_back({U & ObjDBMaxUID, {}});
                G = &Tables.back();
            }
            G->Slots.push_back({E.UID, I, -1});
        }
    }

    for (TTableGen& G : Tables) {
        std::vector<uint8_t> Data;
        size_t At = 0, Size = 0;
        TLootTable Table;
        std::string Problem;
        if (!EntryData(DB, G.TUID, Data) || !PayloadOf(Data, PB_LootTable, At, Size) || !ReadLootTable({Data.data() + At, Size}, Table, Problem))
            continue;
        const int Slots = int(G.Slots.size());
        int Remaining = Slots;
        // One count per table over all its slots, so a copy limit holds for the containers of the
        // database together, not for each one.
        std::vector<int> Count(Table.Rows.size(), 0);
        TDraw Draw(Table, Count);
        // Tries at random first, then takes the first empty slot in order, so a nearly full table
        // still ends. It gives -1 only when no slot is empty, which the sure copies rule out by
        // testing Remaining.
        auto EmptySlot = [&] {
            for (int Try = 0; Try < DrawAttempts; ++Try) {
                const int S = RandomI(Slots);
                if (G.Slots[size_t(S)].Row < 0) return S;
            }
            for (int S = 0; S < Slots; ++S)
                if (G.Slots[size_t(S)].Row < 0) return S;
            return -1;
        };

        // Sure copies.
        for (size_t R = 0; R < Table.Rows.size() && Remaining > 0; ++R)
            for (int K = 0; K < Table.Rows[R].RowSure && Remaining > 0; ++K) {
                G.Slots[size_t(EmptySlot())].Row = int(R);
                // Sure copies are not held to RowMax but count towards it: with RowSure 2 and
                // RowMax 2, both are given here and later draws of the row are rejected.
                ++Count[R];
                --Remaining;
            }

        // Main draws over the flagged rows.
        int Flagged = 0;
        for (const TCLootRow& Row : Table.Rows) Flagged += (Row.RowFlags & RowFlagMain) != 0;
        int N = RandomI(int(Table.Head.MaxDraws) - int(Table.Head.MinDraws) + 1) + Table.Head.MinDraws;
        // MinDraws 2 and MaxDraws 5 ask for 2 to 5 draws; with 3 slots empty and 2 flagged rows,
        // no more than 2 are made.
        N = std::min({N, Remaining, Flagged});
        for (int K = 0; K < N; ++K) {
            bool Given = false;
            for (int Try = 0; Try < DrawAttempts && !Given && Draw.AnyAcceptable(true); ++Try) {
                const int R = Draw.Draw(true);
                if (R < 0) continue;
                const int S = RandomI(Slots);
                // A taken slot costs one try and the row is drawn afresh, so Count rises only for
                // a row that found a place.
                if (G.Slots[size_t(S)].Row >= 0) continue;
                G.Slots[size_t(S)].Row = R;
                ++Count[size_t(R)];
                --Remaining;
                Given = true;
            }
            if (!Given) break;
        }

        // The rest from the unflagged rows, slot by slot.
        for (TSlot& S : G.Slots) {
            if (S.Row >= 0) continue;
            for (int Try = 0; Try < DrawAttempts && Draw.AnyAcceptable(false); ++Try) {
                const int R = Draw.Draw(false);
                if (R < 0) continue;
                S.Row = R;
                ++Count[size_t(R)];
                break;
            }
        }

        // Writing the slots.
        for (const TSlot& S : G.Slots) {
            // No row was acceptable or drawn in time, so the container's item is left as it was.
            if (S.Row < 0) continue;
            const TCLootRow& Row = Table.Rows[size_t(S.Row)];
            uint32_t UID = 0, State = StateActiveHand;
            // A row with UID 0 stands for nothing found: the slot is still written, with UID 0,
            // and ends empty.
            if (Row.RowUID != 0) {
                UID = CloneObject(Row.RowUID);
                // The quality byte goes into the top byte of the state: 0x83 becomes 0x83000000.
                State = uint32_t(Row.RowQuality) << 24;
                if (UID != 0 && ObjHasProp(UID, PB_ApparelRec)) {
                    if (Row.RowFlags & RowFlagColours) Recolour(UID);
                    GradeClone(UID, Row.RowQuality);
                }
            }
            std::vector<uint8_t> Box;
            size_t CAt = 0, CSize = 0;
            // Read anew for each slot, because an earlier slot may have rewritten the same
            // container.
            if (!EntryData(DB, S.Container, Box) || !PayloadOf(Box, PB_Contents, CAt, CSize)) continue;
            const size_t ItemAt = CAt + sizeof(TCContentsHead) + S.Item * sizeof(TQVContainerItem);
            // The item records follow the contents head, so item 2 starts two records after it.
            // The 8 bytes written, UID then state, must end within the block.
            if (ItemAt + 8 > CAt + CSize) continue;
            std::memcpy(Box.data() + ItemAt, &UID, 4);
            std::memcpy(Box.data() + ItemAt + 4, &State, 4);
            DB.SetEntryData(DB.GetEntryUID(S.Container), Box);
        }
    }
}

// -- A level's first read -------------------------------------------------------------------------

namespace {

struct TLevelLootPass {
    bool Armed = false;
    bool Ran = false;
    uint32_t Seed = 0;
};
TLevelLootPass& LevelLoot() {
    static TLevelLootPass Pass;
    return Pass;
}

}  // namespace

// Arms the pass for this object's lifetime. The state is shared, so a second object would replace
// the first one's seed, and destroying either disarms the pass.
TFirstLevelRead::TFirstLevelRead(uint32_t LootSeed) { LevelLoot() = {true, false, LootSeed}; }
TFirstLevelRead::~TFirstLevelRead() { LevelLoot() = {}; }
bool TFirstLevelRead::Generated() const { return LevelLoot().Ran; }

void PrepareLevelLoot(TLMCReader& Reader) {
    if (!LevelLoot().Armed || LevelLoot().Ran) return;
    Reader.ProcessDBObjects = [] {
        TLevelLootPass& Pass = LevelLoot();
        // Tested again because the reader calls this later, when the pass may have been disarmed
        // or have run. Ran is set before generating, so a repeated call does nothing.
        if (!Pass.Armed || Pass.Ran) return;
        Pass.Ran = true;
        GenerateLoot(SceneObjectDB(), Pass.Seed);
    };
}
