// Feeds bytes to the content reader as a content file held in memory, with every hook a game sets:
// library and database objects (each with a part the child transforms can find), a rigid-body
// reader, a character reader and materials. The nodes read are linked and freed, so a handle, a
// count or a size the reader trusts shows up as an overread, a leak, a loop or a huge allocation.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/LM_MessageSink.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

void ReadBody(OwnedNode& Node, TLMCReader& R, uint32_t End) { (void)R.ReadTetraRBD(End); }

OwnedNode ObjectWithPart(const CStr& Name) {
    auto Obj = std::make_unique<T3DNode>();
    Obj->Name = Name;
    auto Part = std::make_unique<T3DNode>();
    Part->Name = StrToCStr("Lid");
    Obj->AddChild(std::move(Part));
    return Obj;
}

// Set up once, before the first input: libFuzzer's own start-up hook, not a static
// initialiser, which could run before the engine's own globals are constructed.
void StartUp() {
    MessageSink = Quiet;
    InitialiseSceneNodes();
    RegisterExtNodeChunk(CID_RigidBody, ReadBody);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 24) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    TScene Scene;
    TLMCReader R;
    R.FileName = "fuzz.lmc";
    R.GetLibObj = [](const CStr& Name) { return ObjectWithPart(Name); };
    R.GetDBObj = [](uint32_t, uint32_t) { return ObjectWithPart(StrToCStr("Gate")); };
    R.ReadCharacter = [](TLMCReader& Rd, uint32_t End) -> OwnedNode {
        (void)Rd.U32();
        (void)Rd.ReadCharacterParams(End);
        return std::make_unique<T3DNode>();
    };
    R.ReadExtraChunks = [](uint32_t Id, TLMCReader& Rd) {
        if (Id == CID_SaveGameExtra) (void)Rd.ReadSaveGameExtra();
    };
    R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Size)));
    std::vector<OwnedNode> Nodes;
    R.ReadIntoScene(Scene, Nodes);
    for (OwnedNode& N : Nodes) Scene.AddChild(std::move(N));
    TLMCReader Db;
    Db.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Size)));
    Db.AcquireLocalDB();
    return 0;
}
