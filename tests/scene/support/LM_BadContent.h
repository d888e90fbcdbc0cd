// Content files the content writer makes from small scenes, then spoilt in one word each: a header
// cut inside its version word, and node handles that name no node, a node itself, a loop of
// parents, a master of another class or a camera target beyond the table. Shared by the reader's
// tests and the inspection tool's, which must both refuse every one. Also a file of two nodes
// chunks, each from a scene of its own (the second chunk starts a node table of its own).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

struct TBadContent {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::string Why;                  // in the reader's message
    std::vector<std::string> Kept;    // top-level nodes handed back, in order
};

namespace badcontent {

// Runs Make with the node tables set up (the tool tests have no environment doing it).
template <class F>
auto WithNodeTables(F Make) {
    const bool Own = !WorldSector;
    if (Own) InitialiseSceneNodes();
    auto Result = Make();
    if (Own) FinaliseSceneNodes();
    return Result;
}

inline P3DNode Add(T3DNode& Under, std::unique_ptr<T3DNode> N, const char* Name) {
    N->Name = StrToCStr(Name);
    return Under.AddChild(std::move(N));
}

// The written file of Scene's content.
inline std::vector<uint8_t> Written(TScene& Scene) {
    std::vector<P3DNode> Top;
    for (const auto& N : Scene.ChildList()) Top.push_back(N.get());
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.AssignMemBlock(TMemoryBlock());
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}

// Offset of each node chunk of the file, in table order.
inline std::vector<uint32_t> NodeChunkOffsets(const std::vector<uint8_t>& Bytes) {
    std::vector<uint32_t> At;
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    uint32_t Container = 0;
    R.OnChunk = [&](uint32_t Id, uint32_t Offset, uint32_t, int32_t Depth) {
        if (Depth == 1) Container = Id;
        if (Depth == 2 && Container == CID_Nodes) At.push_back(Offset);
    };
    TScene Scene;
    std::vector<OwnedNode> Nodes;
    R.ReadIntoScene(Scene, Nodes);
    return At;
}

}  // namespace badcontent

// Root (Arm below it), Cam looking at Root, Mast and Copy, an instance of Mast: handles 1 to 5 in
// that order.
inline std::vector<uint8_t> GoodHandlesFile() {
    return badcontent::WithNodeTables([] {
        using namespace badcontent;
        TScene Scene;
        const P3DNode Root = Add(Scene, std::make_unique<T3DNode>(), "Root");
        Add(*Root, std::make_unique<T3DNode>(), "Arm");
        auto* Cam = static_cast<TCamera*>(Add(Scene, std::make_unique<TCamera>(), "Cam"));
        Cam->Target = Root;
        const P3DNode Mast = Add(Scene, std::make_unique<T3DNode>(), "Mast");
        Add(Scene, Mast->CreateInstance(), "Copy");
        return Written(Scene);
    });
}

inline std::vector<TBadContent> BadContentFiles() {
    const std::vector<uint8_t> Good = GoodHandlesFile();
    const std::vector<uint32_t> At = badcontent::NodeChunkOffsets(Good);
    // Words of a node chunk: its header's master and parent handles, and a camera's target after
    // the header.
    enum : uint32_t { Master = 32, Parent = 36, Target = 120 };
    struct TSpoil {
        const char* Name;
        uint32_t Handle;              // 1 .. 5, whose word is spoilt
        uint32_t Word;
        uint32_t Value;
        const char* Why;
        std::vector<std::string> Kept;
    };
    const TSpoil Spoils[] = {
        {"parent handle naming no node", 2, Parent, 99, "node 2 (Arm): parent handle 99 names no node", {"Root"}},
        {"node its own parent", 2, Parent, 2, "node 2 (Arm): it is its own parent", {"Root"}},
        {"loop of parents", 1, Parent, 2, "node 1 (Root): its parent is its own descendant", {}},
        {"master naming no node", 5, Master, 9, "node 5 (Copy): instance master 9 names no node", {"Root", "Cam", "Mast"}},
        {"node its own master", 5, Master, 5, "node 5 (Copy): it is its own instance master", {"Root", "Cam", "Mast"}},
        {"master of another class", 5, Master, 3, "node 5 (Copy): instance master 3 is no master of its kind",
         {"Root", "Cam", "Mast"}},
        {"camera target beyond the table", 3, Target, 6, "node 3 (Cam): camera target 6 names no node", {"Root"}},
    };
    std::vector<TBadContent> Files;
    for (uint32_t Cut : {2u, 3u})
        Files.push_back({Cut == 2 ? "file ending before the version word" : "file cut inside the version word",
                         {Good.begin(), Good.begin() + Cut}, "Invalid LMC header.", {}});
    for (const TSpoil& S : Spoils) {
        std::vector<uint8_t> B = Good;
        if (At.size() == 5) std::memcpy(B.data() + At[S.Handle - 1] + S.Word, &S.Value, 4);
        Files.push_back({S.Name, std::move(B), S.Why, S.Kept});
    }
    return Files;
}

// Two nodes chunks, each written from a scene of its own: Lamp (a light) in the first; Post, Cam
// and Copy (an instance of Post) in the second.
inline std::vector<uint8_t> TwoNodeChunksFile() {
    return badcontent::WithNodeTables([] {
        using namespace badcontent;
        TScene First, Second;
        Add(First, std::make_unique<TLightSource>(), "Lamp");
        const P3DNode Post = Add(Second, std::make_unique<T3DNode>(), "Post");
        Add(Second, std::make_unique<TCamera>(), "Cam");
        Add(Second, Post->CreateInstance(), "Copy");
        std::vector<uint8_t> B = Written(First);
        const std::vector<uint8_t> More = Written(Second);
        B.insert(B.end(), More.begin() + LMC_HeaderSize, More.end());
        return B;
    });
}
