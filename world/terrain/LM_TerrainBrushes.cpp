// Terrain brushes: compiling a brush table and finding brushes by name.
#include "world/terrain/LM_TerrainBrushes.h"

#include <algorithm>

#include "core/base/LM_MessageSink.h"

namespace {
CStr LowerBrushName(const CStr& Name) {
    CStr L{};
    LowerCaseCStr(L, Name);
    return L;
}
// The one ordering behind both binary searches; insertion and lookup each pass a lower-cased name,
// so they agree on where it belongs.
bool BrushNameBefore(const TBrushEntry& E, const CStr& Name) { return CompareCStrDW(E.Name, Name) < 0; }
}  // namespace

TTerrainBrushMgr::TTerrainBrushMgr() { SetBrushes(TerrainMatSetState().CurBrushes()); }

void TTerrainBrushMgr::SetBrushes(std::span<const TTrnBrushDesc> Table) {
    // Sized in full before any address is taken: BEntry and Subs point into FBrush, so growing it
    // later would leave them dangling. For the same reason a brush obtained from GetBrush must not
    // be kept across a reload.
    FBrush.assign(Table.size(), TTrnBrush{});
    BEntry.clear();
    BEntry.reserve(Table.size());
    for (size_t I = 0; I < Table.size(); ++I) {
        const CStr Name = LowerBrushName(Table[I].Name);
        // An equal name goes before the one already there: the later row wins a lookup.
        const auto At = std::lower_bound(BEntry.begin(), BEntry.end(), Name, BrushNameBefore);
        BEntry.insert(At, TBrushEntry{Name, &FBrush[I]});
    }
    // A second pass, because a row may name one further down, as "Default" names "Slopes" in the
    // main table.
    for (size_t I = 0; I < Table.size(); ++I) {
        const TTrnBrushDesc& D = Table[I];
        TTrnBrush& B = FBrush[I];
        if (D.Param < 0) {
            B.MatIdx = D.MatIdx;
            continue;
        }
        // An input no sample has reads the unused slot, which is always 0.
        B.Param = D.Param < TerrainBrushInputs ? D.Param : TBI_Unused;
        B.Val0 = D.Val0;
        B.Val1 = D.Val1;
        const CStr* Subs[2] = {&D.Sub0, &D.Sub1};
        for (int32_t K = 0; K < 2; ++K) {
            B.Subs[size_t(K)] = GetBrush(*Subs[K]);
            if (B.Subs[size_t(K)]) continue;
            ReportMessage(MK_Error, "Terrain brush error", "Brush " + CStrToPChar(*Subs[K]) + " does not exist.");
            // Null again when the table has no "mat grass" either; the walk then drops that share
            // of the weight.
            B.Subs[size_t(K)] = GetBrush(StrToCStr("mat grass"));
        }
    }
}

const TTrnBrush* TTerrainBrushMgr::GetBrush(const CStr& Name) const {
    const CStr Key = LowerBrushName(Name);
    const auto At = std::lower_bound(BEntry.begin(), BEntry.end(), Key, BrushNameBefore);
    return At != BEntry.end() && SameCStr(At->Name, Key) ? At->Brush : nullptr;
}

// Rescales the bands as they stand, so calls add up until SetBrushes restores the table's values:
// Scale 2 and Offset 10 turn a band of -0.5 .. 0.75 into 9 .. 11.5, and a second such call into 28
// .. 33.
void TTerrainBrushMgr::SetElevVals(float Scale, float Offset) {
    for (TTrnBrush& B : FBrush)
        if (B.Param == TBI_Height) {
            B.Val0 = B.Val0 * Scale + Offset;
            B.Val1 = B.Val1 * Scale + Offset;
        }
}
