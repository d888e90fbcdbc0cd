// The tile-set registry.
#include "world/grid/LME_GridSets.h"

#include <cstring>

namespace {
template <class TSet>
int32_t FindOrAdd(std::vector<std::unique_ptr<TSet>>& Sets, const CStr& Name, CStr TSet::*Field) {
    // Sets are only appended, so an index handed out earlier still names the same set.
    for (size_t I = 0; I < Sets.size(); ++I)
        if (CompareCStrNoCase(Sets[I].get()->*Field, Name) == 0) return int32_t(I);
    auto S = std::make_unique<TSet>();
    S.get()->*Field = Name;
    Sets.push_back(std::move(S));
    return int32_t(Sets.size() - 1);
}

bool NamedTerrain(const CStr& Name) { return CStrToPChar(Name) == "Terrain"; }
}  // namespace

int32_t TGridSetRegistry::AddWallSet(const CStr& Name) { return FindOrAdd(WallGSet, Name, &TGEWallSet::WSName); }
int32_t TGridSetRegistry::AddFloorSet(const CStr& Name) { return FindOrAdd(FloorGSet, Name, &TGEFloorSet::FSName); }

CStr TGridSetRegistry::GetWallSetName(int32_t Index) const {
    const TGEWallSet* S = WallSet(Index);
    return S ? S->WSName : CStr{};
}

CStr TGridSetRegistry::GetFloorSetName(int32_t Index) const {
    const TGEFloorSet* S = FloorSet(Index);
    return S ? S->FSName : CStr{};
}

void TGridSetRegistry::LoadGridEnvSets(const TTileSetLoader& Loader) {
    // Indices, not iterators: a loader may register further sets (their fall-backs).
    for (size_t I = 0; I < WallGSet.size(); ++I) {
        // The vector holds pointers, so this reference stays valid when the loader registers
        // another set and the vector grows.
        TGEWallSet& S = *WallGSet[I];
        if (S.TSFlags & TS_Loaded) continue;
        // Marked before the call: a loader that re-enters this function skips the set, and a load
        // that yields nothing is not tried again.
        S.TSFlags |= TS_Loaded;
        if (Loader.LoadWallSet) Loader.LoadWallSet(S);
    }
    // Running after the walls, this loop also completes floor sets a wall loader registered; a
    // wall set registered by a floor loader waits for the next call.
    for (size_t I = 0; I < FloorGSet.size(); ++I) {
        TGEFloorSet& S = *FloorGSet[I];
        if (S.TSFlags & TS_Loaded) continue;
        if (NamedTerrain(S.FSName)) {
            S.TSFlags |= TS_Terrain | TS_Loaded;
            continue;
        }
        S.TSFlags |= TS_Loaded;
        if (Loader.LoadFloorSet) Loader.LoadFloorSet(S);
    }
}

void TResolvedSets::Configure(const TGridSetRegistry& Registry, const TLevelSets& Level) {
    CurWS.assign(Level.WallSet.size(), nullptr);
    for (size_t I = 0; I < CurWS.size(); ++I) CurWS[I] = Registry.WallSet(Level.WallSet[I]);
    CurFS.assign(Level.FloorSet.size(), nullptr);
    for (size_t I = 0; I < CurFS.size(); ++I) CurFS[I] = Registry.FloorSet(Level.FloorSet[I]);
}

int32_t SpecialTileSlot(const TGEWallSet& Set, uint32_t Kind, uint32_t Variant) {
    int32_t Slot = -1;
    uint32_t Seen = 0;
    // With kind 1 in slots 2, 5 and 7, variant 1 breaks at slot 5, while variant 6 runs to the end
    // and keeps 7. Empty gap slots have Flags 0, so they never match kinds 1 to 5.
    for (int32_t I = 0; I < Set.FlTil.count(); ++I)
        if ((Set.FlTil.El[size_t(I)].Flags & 0x70000) == Kind << 16) {
            Slot = I;
            if (Seen++ == Variant) break;
        }
    return Slot < 0 ? 0 : Slot;
}
