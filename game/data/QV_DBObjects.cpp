// Database objects in scenes.
#include "game/data/QV_DBObjects.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"
#include "game/data/QV_ObjectDB2.h"
#include "scene/LM_Scenes.h"

namespace {

// Turns an object-database entry into scene nodes. GetDBObj resolves a scoped UID to a database
// and a UID within it, copies the entry's property blocks and picks a path by block type. A model
// block leads to the objects package and a content reader, an operative block without a model
// gives a bare box, and anything else gives null. The byte reads here serve Payload, which cuts
// one block's data out of the copied chain.
uint32_t Get32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

// The payload of the first block of Type in a checked chain; empty span when none.
bool Payload(const std::vector<uint8_t>& Data, uint32_t Type, std::span<const uint8_t>& Out) {
    int64_t At = FindPropBlock(Data, Type);
    if (At < 0) return false;
    // The stored size counts the block's own head, so the head is skipped in front and taken off
    // the length.
    Out = std::span<const uint8_t>(Data).subspan(size_t(At) + PropBlockHead, Get32(Data.data() + At + 4) - PropBlockHead);
    return true;
}

CStr NameAt(std::span<const uint8_t> P) {
    CStr N{};
    std::memcpy(&N, P.data(), sizeof N);
    return N;
}

}  // namespace

void FlagLibObjChildren(T3DNode& Node) {
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList()) {
        C->NodeFlag |= NF_DBChild;
        FlagLibObjChildren(*C);
    }
}

TDBObjManager::TDBObjManager(TScene& Owner, TDataLibrary* Objects) : Owner(Owner), Objects(Objects) {}

PNode TDBObjManager::GetDBObj(uint32_t ScopedUID, uint32_t State) {
    uint32_t UID;
    TObjectDB& DB = ObjectDBOf(ScopedUID, UID);
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if (UID == 0 || !DB.CopyObjData(UID, Data, &Cls)) return nullptr;
    std::span<const uint8_t> P;
    if (Payload(Data, PB_Model, P)) {
        // The record is checked for its size before any of it is read.
        if (P.size() < ModelBlockSize || !Objects) return nullptr;
        static_assert(sizeof(CStr) == 16);
        CStr Model = NameAt(P);
        std::string Entry = CStrToPChar(Model);
        for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
        TMemoryBlock Block(MB_Heap);
        if (!Objects->GetEntryData_N(StrToCStr(Entry), Block)) return nullptr;
        TLMCReader Reader;
        Reader.FileName = Objects->Source + ": " + Entry;
        Reader.AssignMemBlock(TMemoryBlock::View(Block.Memory(), Block.Size()));
        std::vector<PNode> Nodes;
        Reader.ReadIntoScene(Owner, Nodes);
        if (Nodes.empty() || !Nodes[0]) return nullptr;
        // Only the first node is handed out; others in the vector are destroyed with it.
        PNode Obj = std::move(Nodes[0]);
        Obj->NodeState = State;
        // Operative wins when both bits are set; with neither, the class the node came with stays.
        if (Cls & GC_Operative) Obj->GameClass = GC_Operative;
        else if (Cls & GC_Door) Obj->GameClass = GC_Door;
        Obj->Name = StrToCStr(Entry);
        Obj->NodeFlag |= NF_DBObject;
        Obj->FunctionID = ScopedUID;
        FlagLibObjChildren(*Obj);
        return Obj;
    }
    if (FindPropBlock(Data, PB_Operative) >= 0) {
        PNode Box = std::make_unique<T3DNode>();
        Box->CBExt = {50, 50, 50};
        // 7500 is 3 * 50 * 50, so the radius is the length of (50, 50, 50), about 86.6.
        Box->RExt = std::sqrt(7500.0f);
        if (Payload(Data, PB_ObjectName, P) && P.size() >= sizeof(CStr)) Box->Name = NameAt(P);
        Box->NodeFlag |= NF_DBObject;
        Box->FunctionID = ScopedUID;
        Box->NodeState = State;
        Box->GameClass = GC_Operative;
        return Box;
    }
    return nullptr;
}
