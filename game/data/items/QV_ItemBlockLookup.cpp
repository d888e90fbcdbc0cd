/*
 * Finds a property block of the item behind a body part: it copies the object's data into a
 * per-thread buffer and returns a span over the block's contents, without the block head. Any step
 * that fails gives an empty result.
 */
#include "game/data/items/QV_ItemBlockLookup.h"

#include <cstring>
#include <vector>

#include "game/data/objects/QV_ObjectDB2.h"
#include "scene/nodes/LM_SceneNodes.h"

TItemBlock LookUpItemBlock(const TMotilePart& Part, uint32_t Kind) {
    const T3DNode* Node = Part.CObj;
    if (!Node || !(Node->NodeFlag & NF_DBObject) || Node->FunctionID == 0) return {};
    thread_local std::vector<uint8_t> Data;
    if (!GetObjData(Node->FunctionID, Data)) return {};
    const int64_t At = FindPropBlock(Data, Kind);
    if (At < 0) return {};
    // The size sits 4 bytes into the block and counts the head too.
    uint32_t Size = 0;
    std::memcpy(&Size, Data.data() + At + 4, 4);
    // The database checked the chain as it read it; a block is still never read past its data.
    if (Size < PropBlockHead || uint64_t(At) + Size > Data.size()) return {};
    return {true, std::span<const uint8_t>(Data).subspan(size_t(At) + PropBlockHead, Size - PropBlockHead)};
}

void InstallItemBlockLookup() { SetItemBlockLookup(&LookUpItemBlock); }

void RemoveItemBlockLookup() {
    if (InstalledItemBlockLookup() == &LookUpItemBlock) SetItemBlockLookup(nullptr);
}
