// Content files for the tests, the fuzz seeds and the benchmark: a little-endian byte builder with
// nested chunks, the reading of a block into a scene, the writing of a scene, and seeded random
// scenes (hierarchy, meshes with several streams and parts, lights, cameras, voxel lights, key
// frames, instance groups, materials).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/gl/LM_Shaders.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

// Bytes in file order; chunk sizes patched by End.
struct TBytes {
    std::vector<uint8_t> B;
    // Positions in B of the size words still to be patched, innermost chunk last, so Begin and End
    // must pair up and End needs a chunk that is open.
    std::vector<size_t> Open;
    // Shifting puts the low byte first whatever the host's byte order: 0x1234 gives 34 12.
    TBytes& U16(uint16_t V) {
        B.push_back(uint8_t(V));
        B.push_back(uint8_t(V >> 8));
        return *this;
    }
    TBytes& U32(uint32_t V) {
        for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I)));
        return *this;
    }
    TBytes& F32(float V) { return U32(std::bit_cast<uint32_t>(V)); }
    // The field is 16 bytes wide and padded with zeros. A name of 16 or more characters fills it
    // and leaves no terminator.
    TBytes& Name(const char* N) {
        char C[16] = {};
        std::memcpy(C, N, std::min<size_t>(std::strlen(N), 16));
        B.insert(B.end(), C, C + 16);
        return *this;
    }
    TBytes& V3(float X, float Y, float Z) { return F32(X).F32(Y).F32(Z); }
    // Three identity axes, then the translation: twelve floats, 48 bytes.
    TBytes& Mat(float X = 0, float Y = 0, float Z = 0) { return V3(1, 0, 0).V3(0, 1, 0).V3(0, 0, 1).V3(X, Y, Z); }
    // The zero holds the place of the size until End knows it; its position is remembered, not a
    // pointer, because B may reallocate as it grows.
    TBytes& Begin(uint32_t Id) {
        U32(Id);
        Open.push_back(B.size());
        return U32(0);
    }
    // The size leaves out the id and the size word but includes nested chunks whole. With two
    // words inside a chunk that starts the buffer, At is 4 and B holds 16 bytes, so 16 - 4 - 4 = 8
    // is stored.
    TBytes& End() {
        const size_t At = Open.back();
        Open.pop_back();
        const uint32_t Size = uint32_t(B.size() - At - 4);
        std::memcpy(B.data() + At, &Size, 4);
        return *this;
    }
    // A node chunk's header.
    TBytes& Header(const char* N, uint32_t NodeFlag, uint32_t ObjFlag, uint32_t Master, uint32_t Parent,
                   float X = 0, float Y = 0, float Z = 0, float RExt = 0) {
        // The header takes 112 bytes. Counted from the chunk's id, eight bytes earlier, Master
        // falls at offset 32 and Parent at 36.
        Name(N).U32(NodeFlag).U32(ObjFlag).U32(Master).U32(Parent).Mat(X, Y, Z);
        return V3(0, 0, 0).V3(0, 0, 0).F32(RExt).U32(0);
    }
};

// Reads Bytes into Scene: the top-level nodes become its children and are appended.
inline bool ReadInto(const std::vector<uint8_t>& Bytes, TScene& Scene, TLMCReader& R, std::vector<P3DNode>* Top = nullptr) {
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    const bool Ok = R.ReadIntoScene(Scene, Nodes);
    std::vector<P3DNode> Added;
    // Nodes handed back by a failed read are added too, so a test can look at what was kept; only
    // the return value tells of the failure.
    for (OwnedNode& N : Nodes) Added.push_back(Scene.AddChild(std::move(N)));
    Scene.AppendContent(Added);
    if (Top) *Top = Added;
    return Ok;
}

// The bytes are copied out of X's memory, so the result does not depend on what X does later.
inline std::vector<uint8_t> WriteOut(TSector& S, TLMCExporter& X) {
    X.AssignMemBlock(TMemoryBlock());
    X.WriteSector(S);
    return {X.Memory(), X.Memory() + X.Size()};
}

// Materials that sub-objects use; kept by the test for as long as its scenes live.
struct TMaterialTable {
    // Held by pointer so that each material keeps its address while the vector grows; sub-objects
    // store these raw pointers.
    std::vector<std::unique_ptr<TMaterial>> Mat;
    TMaterialTable() {
        for (const char* N : {"Stone", "Wood", "Iron", "Cloth"}) {
            Mat.push_back(std::make_unique<TMaterial>());
            Mat.back()->Name = StrToCStr(N);
        }
    }
    TMaterial* Find(const CStr& Name) const {
        for (const auto& M : Mat)
            if (M->Name == Name) return M.get();
        return nullptr;
    }
    void Hook(TLMCReader& R) const {
        // The hook captures this table's address, so the table must outlive the reader's use of
        // it. An unknown name gives null.
        R.GetMaterial = [this](const CStr& N) { return Find(N); };
    }
};

// -- Random scenes --------------------------------------------------------------------------------
struct TRandomScene {
    // Every random choice draws from this one generator, so a seed repeats its scene only while
    // the order and number of draws stay the same. The distributions may give other values with
    // another standard library.
    std::mt19937 Rng;
    const TMaterialTable& Mats;
    int32_t Vertices = 24;            // upper bound of a mesh's positions
    int32_t Faces = 40;
    // Nodes placed by Fill, oldest first, owned by their scene. They serve as possible parents,
    // camera targets and instance masters, and are not cleared between calls, so they must stay
    // alive while Fill is used.
    std::vector<P3DNode> Made;

    TRandomScene(uint32_t Seed, const TMaterialTable& M) : Rng(Seed), Mats(M) {}

    // Both ends are included, so Int(0, 3) == 0 holds one time in four.
    int32_t Int(int32_t Lo, int32_t Hi) { return std::uniform_int_distribution<int32_t>(Lo, Hi)(Rng); }
    float Real(float Lo = -100, float Hi = 100) { return std::uniform_real_distribution<float>(Lo, Hi)(Rng); }
    // Braces evaluate left to right, which fixes the order of the three draws.
    TA3f Vec() { return {Real(), Real(), Real()}; }

    void Place(T3DNode& N, const char* Kind) {
        // The node is not in Made yet, so its number is the count of nodes before it: a light made
        // fourth is Light3.
        std::string Name = std::string(Kind) + std::to_string(Made.size());
        N.Name = StrToCStr(Name);
        N.LclMat[3] = Vec();
        N.RNGSeed = uint32_t(Rng());
        N.CBExt = {Real(0, 5), Real(0, 5), Real(0, 5)};
        N.RExt = Real(0, 10);
    }

    // Fills N entries with random bytes, then redraws the types for which arbitrary bits would not
    // do.
    template <class T>
    TVertexData Stream(uint32_t DatFlg, uint32_t MapFlg, int32_t N) {
        TVertexData S;
        S.DatFlg = DatFlg;
        S.MapFlg = MapFlg;
        S.Allocate(N);
        auto* B = reinterpret_cast<uint8_t*>(S.Data.get());
        for (size_t I = 0; I < size_t(N) * sizeof(T); ++I) B[I] = uint8_t(Rng());
        // Random bits could give NaN weights and huge indices, so the indices are kept within 0 to
        // 17 and the weights within 0 to 1. The four weights need not add up to 1.
        if constexpr (std::is_same_v<T, TSkinWgt>)
            for (int32_t I = 0; I < N; ++I)
                for (int32_t K = 0; K < 4; ++K) {
                    S.As<TSkinWgt>()[I].mi[size_t(K)] = Int(0, 17);
                    S.As<TSkinWgt>()[I].mw[size_t(K)] = Real(0, 1);
                }
        // Random bits may form NaN, which never compares equal to itself; real numbers keep
        // comparisons meaningful.
        if constexpr (std::is_same_v<T, TA3f> || std::is_same_v<T, TA2f>)
            for (float& F : std::span(reinterpret_cast<float*>(B), size_t(N) * sizeof(T) / 4)) F = Real();
        return S;
    }

    // Faces index compact vertices, and each map turns a compact vertex into an entry of its
    // streams. Index ranges therefore follow Cmp for faces, but NV or NT for map entries.
    std::unique_ptr<TMesh> Mesh() {
        auto M = std::make_unique<TMesh>();
        M->ObjFlag = uint32_t(OF_NoGLGeometry) | (Int(0, 1) ? uint32_t(OF_CollisionMesh) : 0u);
        const int32_t NV = Int(3, Vertices), NF = Int(1, Faces), Cmp = NV + Int(0, 4);
        std::vector<TVertexData> Dat{Stream<TA3f>(VD_FormF3 | VD_Positions, VM_PositionMap, NV)};
        std::vector<TVertexMapping> Map(1);
        Map[0].Flags = VM_PositionMap;
        // Entries are drawn with repetition, so some positions are shared by several compact
        // vertices and others may go unused.
        for (int32_t I = 0; I < Cmp; ++I) Map[0].SrcInd.push_back(Int(0, NV - 1));
        if (Int(0, 1)) {   // texture mapping through a map of its own
            const int32_t NT = Int(1, 12);
            Dat.push_back(Stream<TA2f>(VD_FormF2 | VD_TexMapping, VD_TexMapping, NT));
            TVertexMapping T{VD_TexMapping, {}};
            // This map also needs Cmp entries, one per compact vertex, though its values stay
            // below NT.
            for (int32_t I = 0; I < Cmp; ++I) T.SrcInd.push_back(Int(0, NT - 1));
            Map.push_back(std::move(T));
        }
        if (Int(0, 1)) Dat.push_back(Stream<TA4b>(VD_FormB4 | VD_Colours, VM_PositionMap, NV));
        if (Int(0, 2) == 0) Dat.push_back(Stream<TSkinWgt>(VD_FormA4 | VD_SkinWeights, VM_PositionMap, NV));
        M->VrtDat.Assign(std::move(Dat));
        // VrtDats, VrtMaps and Faces hold the last index, not the count: two streams give 1.
        M->VrtDats = M->VrtDat.Items().size() - 1;
        M->VrtMap.Assign(std::move(Map));
        M->VrtMaps = M->VrtMap.Items().size() - 1;
        M->CmpVrts = Cmp;
        std::vector<TA3i> F(static_cast<size_t>(NF));
        for (TA3i& T : F) T = {Int(0, Cmp - 1), Int(0, Cmp - 1), Int(0, Cmp - 1)};
        M->FcInd.Assign(std::move(F));
        M->Faces = NF - 1;
        // Ranges include both ends. With 10 faces, a Split of 3 gives 0 to 3 and 4 to 9; a Split
        // of 9 makes the second range 10 to 9, which is skipped, leaving one sub-object.
        const int32_t Split = Int(0, NF - 1);
        for (TA2i R : {TA2i{0, Split}, TA2i{Split + 1, NF - 1}}) {
            if (R[0] > R[1]) continue;
            auto S = std::make_shared<TSubObject>();
            S->FRng = R;
            S->VRng = {0, Cmp - 1};
            // One sub-object in four goes without a material. The others take a reference along
            // with the raw pointer.
            if (Int(0, 3)) {
                S->Material = Mats.Mat[size_t(Int(0, 3))].get();
                AddMaterialRef(S->Material);
            }
            M->SubObj.push_back(S);
        }
        if (Int(0, 1)) {
            std::vector<uint8_t> Fl(static_cast<size_t>(NF));
            for (uint8_t& V : Fl) V = uint8_t(Int(0, 7));
            M->FcFlag.Assign(std::move(Fl));
        }
        if (Int(0, 1)) {
            std::vector<uint32_t> G(static_cast<size_t>(NF));
            for (uint32_t& V : G) V = uint32_t(Int(0, 3));
            M->SmoothGrp.Assign(std::move(G));
        }
        if (Int(0, 3) == 0) {
            const int32_t NVox = Int(1, 6);
            std::vector<TA3f> V(static_cast<size_t>(NVox));
            for (TA3f& P : V) P = Vec();
            M->LVoxel.Assign(std::move(V));
            // A plain count, unlike Faces; GVoxel is given the same length as LVoxel.
            M->Voxels = NVox;
            M->GVoxel.assign(size_t(NVox), TA2w{});
            M->PathWgt = Int(-5, 5);
            M->GeomFlag |= GF_HasVoxels;
        }
        if (Int(0, 4) == 0) {
            auto B = std::make_shared<TMorphBlock>();
            TBytes Chunk;
            // A chunk with a payload of two random words, 16 bytes in all with its id and size.
            Chunk.Begin(CID_Morph).U32(uint32_t(Rng())).U32(uint32_t(Rng())).End();
            *B = Chunk.B;
            M->MorphData = B;
        }
        Place(*M, "Mesh");
        return M;
    }

    std::unique_ptr<T3DNode> Node() {
        std::unique_ptr<T3DNode> N;
        // Two cases in six make a mesh; 5 falls to the default, a plain node.
        switch (Int(0, 5)) {
            case 0:
            case 1: N = Mesh(); break;
            case 2: {
                auto L = std::make_unique<TLightSource>();
                L->ObjFlag = uint32_t(OF_CastShadows) | (Int(0, 1) ? uint32_t(OF_ConeDown) : uint32_t(OF_LightNotSpot));
                L->LgtFlags = Int(0, 1) ? uint32_t(LGF_Flickers) : 0u;
                L->Colour = {Real(0, 1), Real(0, 1), Real(0, 1)};
                L->BaseMult = Real(0, 3);
                L->AttenDist = Real(0, 2000);
                L->SpotCut = Real(0, 1);
                L->AnimStr = Real(0, 1);
                Place(*L, "Light");
                N = std::move(L);
                break;
            }
            case 3: {
                auto C = std::make_unique<TCamera>();
                C->FoV = Real(30, 90);
                // Targets come from nodes already placed, so a camera never looks at itself and
                // the first node made never has a target.
                if (!Made.empty() && Int(0, 1)) C->Target = Made[size_t(Int(0, int32_t(Made.size()) - 1))];
                Place(*C, "Camera");
                N = std::move(C);
                break;
            }
            case 4: {
                auto V = std::make_unique<TVoxelLight>();
                V->Colour = {Real(0, 1), Real(0, 1), Real(0, 1)};
                V->Multiplier = V->BaseMult = Real(0, 2);
                V->AttenDist = Real(0, 100);
                Place(*V, "Voxel");
                N = std::move(V);
                break;
            }
            default:
                N = std::make_unique<T3DNode>();
                Place(*N, "Node");
                break;
        }
        if (Int(0, 3) == 0) {
            auto K = std::make_unique<TKFCCatRom3f>();
            K->PlayBackMode = uint32_t(Int(1, 3));
            K->Length = Real(0, 10);
            float T = 0;
            for (int32_t I = Int(0, 5); I > 0; --I) K->KF.push_back({T += Real(0, 1), Vec()});
            // Points into the node itself; moving the unique_ptr later leaves the node where it
            // is, so the pointer stays valid.
            K->Res = &N->LclMat[3];
            N->KFController.push_back(std::move(K));
        }
        return N;
    }

    // Count nodes in a random hierarchy under Scene, a few of them instances of a mesh.
    void Fill(TScene& Scene, int32_t Count) {
        for (int32_t I = 0; I < Count; ++I) {
            std::unique_ptr<T3DNode> N;
            TMesh* Master = nullptr;
            // The scan runs to the end, so the latest mesh that is its own master wins; instances
            // are passed over.
            for (P3DNode P : Made)
                if (auto* M = dynamic_cast<TMesh*>(P); M && M->InstanceOf == M) Master = M;
            // Without a master the second test is not reached and no number is drawn.
            if (Master && Int(0, 5) == 0) {
                N = Master->CreateInstance();
                N->LclMat[3] = Vec();
            } else {
                N = Node();
            }
            // The first node goes under Scene, later ones one time in three. Otherwise the parent
            // is an earlier node, and as the new one joins Made only afterwards, no loop can
            // arise.
            P3DNode Parent = Made.empty() || Int(0, 2) == 0 ? static_cast<P3DNode>(&Scene) : Made[size_t(Int(0, int32_t(Made.size()) - 1))];
            Made.push_back(Parent->AddChild(std::move(N)));
        }
        // Only direct children of Scene are listed; deeper nodes hang below them.
        std::vector<P3DNode> Top;
        for (const auto& C : Scene.ChildList()) Top.push_back(C.get());
        Scene.AppendContent(Top);
    }
};
