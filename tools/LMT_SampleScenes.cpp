// The sample content: boxes and a lamp put into a scene and written by the content writer.
#include "tools/LMT_SampleScenes.h"
#include "tools/LMT_SampleFire.h"

#include <cstring>
#include <numeric>

#include "core/gl/LM_Shaders.h"
#include "physics/bodies/LM_Dynamics.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/bodies/LM_Dynamics_Tools.h"
#include "physics/effects/LM_Fire.h"
#include "physics/soft/LM_Particles.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"

namespace {

// The six faces of a unit box: outward normal axis and sign, and the two in-face axes chosen so
// that corners (0,0) (1,0) (1,1) (0,1) run counter-clockwise seen from outside.
struct TBoxFace {
    TA3f N, U, V;
};
constexpr TBoxFace BoxFaces[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
};

}  // namespace

TVertexData PositionMappedStream(uint32_t DatFlg, const void* Items, int32_t Count, size_t Size) {
    TVertexData S;
    S.DatFlg = DatFlg;
    S.MapFlg = VM_PositionMap;
    S.Allocate(Count);
    std::memcpy(S.Data.get(), Items, size_t(Count) * Size);
    return S;
}

std::vector<uint8_t> WriteSampleScene(TScene& Scene) {
    // The writer collects the scene's content lists, which AppendContent fills.
    std::vector<P3DNode> Top;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.AssignMemBlock(TMemoryBlock());
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}

std::unique_ptr<TLightSource> MakePointLight(const char* Name, TA3f At, TA3f Colour, float Range) {
    auto L = std::make_unique<TLightSource>();
    L->Name = StrToCStr(Name);
    L->ObjFlag = (L->ObjFlag & ~uint32_t(OF_OrientMask)) | OF_LightNotSpot;
    L->LclMat[3] = At;
    L->Colour = Colour;
    L->Multiplier = 1;
    L->AttenDist = Range;
    return L;
}


std::unique_ptr<TMesh> MakeBoxMesh(const char* Name, TA3f H, TA3f At, TMaterial* Material) {
    std::vector<TA3f> Pos;
    std::vector<TA2f> Tex;
    std::vector<TA3i> Tri;
    for (const TBoxFace& F : BoxFaces) {
        const int32_t First = int32_t(Pos.size());
        for (const TA2f C : {TA2f{0, 0}, TA2f{1, 0}, TA2f{1, 1}, TA2f{0, 1}}) {
            TA3f P{};
            for (size_t K = 0; K < 3; ++K)
                P[K] = (F.N[K] + F.U[K] * (2 * C[0] - 1) + F.V[K] * (2 * C[1] - 1)) * H[K];
            Pos.push_back(P);
            Tex.push_back(C);
        }
        Tri.push_back({First, First + 1, First + 2});
        Tri.push_back({First, First + 2, First + 3});
    }
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->LclMat[3] = At;
    const int32_t N = int32_t(Pos.size());
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({PositionMappedStream(VD_FormF3 | VD_Positions, Pos),
                      PositionMappedStream(VD_FormF2 | VD_TexMapping, Tex)});
    M->VrtDats = 1;
    M->CmpVrts = N;
    M->FcInd.Assign(std::move(Tri));
    M->Faces = 11;
    AddWholeMeshPart(*M, Material);
    M->UpdateBounds();
    return M;
}

void AddWholeMeshPart(TMesh& M, TMaterial* Material) {
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = {0, M.Faces};
    Sub->VRng = {0, M.CmpVrts - 1};
    Sub->Material = Material;
    AddMaterialRef(Material);
    M.SubObj.push_back(Sub);
}

TSampleMaterials::TSampleMaterials() {
    for (const char* N : {"uwa_wall01", "+uwa_floor01", "wood01", "metal01", "torch01", "cloth01", "leather01", "skin_human", "hair01"}) {
        Mat.push_back(std::make_unique<TMaterial>());
        Mat.back()->Name = StrToCStr(N);
    }
}
TSampleMaterials::~TSampleMaterials() = default;

TMaterial* TSampleMaterials::Get(const char* Name) {
    for (auto& M : Mat)
        if (M->Name == StrToCStr(Name)) return M.get();
    return nullptr;
}

std::vector<uint8_t> SampleRoomContent() {
    TSampleMaterials Mats;
    std::vector<uint8_t> Bytes;
    {
        // 800 x 800 floor, walls 280 high and 10 thick around it; the box stands on the floor.
        TScene Scene;
        Scene.AddChild(MakeBoxMesh("floor", {400, 5, 400}, {0, -5, 0}, Mats.Get("+uwa_floor01")));
        Scene.AddChild(MakeBoxMesh("wall_n", {410, 140, 5}, {0, 140, 405}, Mats.Get("uwa_wall01")));
        Scene.AddChild(MakeBoxMesh("wall_s", {410, 140, 5}, {0, 140, -405}, Mats.Get("uwa_wall01")));
        Scene.AddChild(MakeBoxMesh("wall_e", {5, 140, 400}, {405, 140, 0}, Mats.Get("uwa_wall01")));
        Scene.AddChild(MakeBoxMesh("wall_w", {5, 140, 400}, {-405, 140, 0}, Mats.Get("uwa_wall01")));
        Scene.AddChild(MakeBoxMesh("box", {50, 50, 50}, {100, 50, 50}, Mats.Get("wood01")));
        Scene.AddChild(MakePointLight("light", {0, 220, 0}, {1, 0.9f, 0.75f}, 900));
        Bytes = WriteSampleScene(Scene);
    }
    return Bytes;
}

std::vector<TSampleLibObject> SampleLibraryObjects() {
    TSampleMaterials Mats;
    std::vector<TSampleLibObject> Objects;
    {
        TScene Scene;
        Scene.AddChild(MakeBoxMesh("crate", {30, 30, 30}, {0, 30, 0}, Mats.Get("wood01")));
        Objects.push_back({"crate", WriteSampleScene(Scene)});
    }
    {
        // A post with a flame light above it: the light is the post's child.
        TScene Scene;
        P3DNode Post = Scene.AddChild(MakeBoxMesh("lantern", {4, 60, 4}, {0, 60, 0}, Mats.Get("metal01")));
        Post->AddChild(MakePointLight("flame", {0, 70, 0}, {1, 0.6f, 0.3f}, 300));
        Objects.push_back({"lantern", WriteSampleScene(Scene)});
    }
    return Objects;
}

namespace {

// A held item's rigid body on its top node (the mesh of half extents Half about At; grip at the
// origin): its tetrahedron inside the box, and spheres along a long item's length or over a flat
// one (the shield's disc, the letter's sheet). A character's hand takes it by this body.
void AttachItemBody(T3DNode& Node, const TA3f& Half, const TA3f& At) {
    auto B = std::make_unique<TTetraRBD>();
    B->IDPoint = MotilePartTetra(Half, At, false);
    B->IMass = 2;
    B->Friction = 0.6f;
    const PTetraRBD Body = TTetraRBD::Attach(&Node, std::move(B));
    std::vector<TSphere> Spheres;
    if (Half[1] >= Half[0]) {
        for (float Y = At[1] - Half[1]; Y <= At[1] + Half[1]; Y += 6) Spheres.push_back({{At[0], Y, At[2]}, 2});
    } else {
        for (float X = -Half[0]; X <= Half[0]; X += 10)
            for (float Z = -Half[2]; Z <= Half[2]; Z += 10)
                if (X * X + Z * Z <= Half[0] * Half[0] || Half[0] < 20) Spheres.push_back({{At[0] + X, At[1], At[2] + Z}, Half[1] + 1});
    }
    Body->SetColSpheres(Spheres);
}

// The physics chunks of an item model: its torch flame's fire, its rigid body.
void WriteItemPhysicsChunk(TLMCExporter& Writer, T3DNode& Node) {
    if (auto* Sys = dynamic_cast<TParticleSystem*>(Node.PhysObj.get()); Sys && Sys->SystemID == CID_Fire)
        WriteFireChunk(Writer, Node);
    else if (dynamic_cast<TTetraRBD*>(Node.PhysObj.get()))
        WriteRigidBodyChunk(Writer, Node);
}

std::vector<uint8_t> WriteItemModel(TScene& Scene) {
    std::vector<P3DNode> Top;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.WritePhysicsChunk = WriteItemPhysicsChunk;
    X.AssignMemBlock(TMemoryBlock());
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}

// Items a hand holds: weapons, shields and the small things carried (names "wpn_", "shd_", "itm_").
bool HeldItem(const char* Name) {
    return std::strncmp(Name, "wpn_", 4) == 0 || std::strncmp(Name, "shd_", 4) == 0 || std::strncmp(Name, "itm_", 4) == 0;
}

}  // namespace

std::vector<TSampleLibObject> SampleItemModels() {
    TSampleMaterials Mats;
    struct TShape {
        const char* Name;
        TA3f Half, At;
        const char* Material;
    };
    const TShape Shapes[] = {
        {"wpn_sword01", {2.25f, 50, 0.4f}, {0, 38, 0}, "metal01"},
        {"shd_round01", {30, 1.5f, 30}, {0, 0, 0}, "wood01"},
        {"itm_torch01", {2.2f, 30, 2.2f}, {0, 5, 0}, "wood01"},
        {"itm_letter01", {10, 0.25f, 14}, {0, 0, 0}, "wood01"},
        // The further weapons: grip at the origin, tips at their weapon lengths.
        {"wpn_mace01", {3, 39, 3}, {0, 19, 0}, "metal01"},
        {"wpn_axe01", {2, 45, 2}, {0, 25, 0}, "wood01"},
        {"wpn_dagger01", {1.6f, 23.5f, 0.4f}, {0, 11.5f, 0}, "metal01"},
        {"wpn_club01", {2.8f, 45, 2.8f}, {0, 25, 0}, "wood01"},
        {"wpn_hatchet01", {1.8f, 35, 1.8f}, {0, 20, 0}, "wood01"},
        // Garments as they lie in the world or a chest: folded, a few centimetres thick.
        {"aprl_base01", {12, 1, 10}, {0, 1, 0}, "cloth01"},
        {"aprl_tunic01", {22, 2.5f, 18}, {0, 2.5f, 0}, "cloth01"},
        {"aprl_trousers01", {18, 2.5f, 22}, {0, 2.5f, 0}, "cloth01"},
        {"aprl_boots01", {9, 14, 14}, {0, 14, 0}, "leather01"},
        {"aprl_cap01", {10, 5, 10}, {0, 5, 0}, "cloth01"},
        {"aprl_gloves01", {8, 1.5f, 12}, {0, 1.5f, 0}, "leather01"},
        {"aprl_vest01", {20, 2, 16}, {0, 2, 0}, "leather01"},
        // The bag's further items: a helmet and a breastplate as they lie in a chest, a ring, a
        // potion and a key; their further parts are the details below.
        {"aprl_helm01", {11, 7, 12}, {0, 7, 0}, "metal01"},
        {"aprl_cuirass01", {20, 24, 10}, {0, 24, 0}, "metal01"},
        {"itm_ring01", {6, 1.2f, 1.2f}, {0, -5, 0}, "metal01"},
        {"itm_potion01", {5, 7, 5}, {0, 7, 0}, "cloth01"},
        {"itm_key01", {0.8f, 8, 0.5f}, {0, 8, 0}, "metal01"},
        {"itm_pouch01", {8, 7, 6}, {0, 7, 0}, "leather01"},
    };
    // Further parts of a model: boxes on its top mesh, placed from the top mesh's centre.
    struct TDetail {
        const char* Model;
        const char* Name;
        TA3f Half, At;
        const char* Material;
    };
    const TDetail Details[] = {
        {"aprl_helm01", "brim", {12.5f, 1, 13.5f}, {0, -6, 0}, "metal01"},
        {"aprl_helm01", "nasal", {1, 5, 0.6f}, {0, -8, 12.5f}, "metal01"},
        {"aprl_cuirass01", "shoulder_l", {7, 3, 10.5f}, {-16, 21, 0}, "leather01"},
        {"aprl_cuirass01", "shoulder_r", {7, 3, 10.5f}, {16, 21, 0}, "leather01"},
        {"aprl_cuirass01", "belt", {21, 2.5f, 11}, {0, -20, 0}, "leather01"},
        {"itm_ring01", "side_l", {1.2f, 5, 1.2f}, {-5, 5, 0}, "metal01"},
        {"itm_ring01", "side_r", {1.2f, 5, 1.2f}, {5, 5, 0}, "metal01"},
        {"itm_ring01", "top", {6, 1.2f, 1.2f}, {0, 10, 0}, "metal01"},
        {"itm_ring01", "gem", {2.2f, 2.2f, 2.2f}, {0, 12.5f, 0}, "torch01"},
        {"itm_potion01", "neck", {2, 3, 2}, {0, 9, 0}, "cloth01"},
        {"itm_potion01", "cork", {2.4f, 1.2f, 2.4f}, {0, 12.5f, 0}, "wood01"},
        {"itm_key01", "bow", {3, 3, 0.5f}, {0, 11, 0}, "metal01"},
        {"itm_key01", "bit", {2, 1, 0.5f}, {2, -6, 0}, "metal01"},
        {"itm_key01", "ward", {1.5f, 0.8f, 0.5f}, {1.5f, -3.5f, 0}, "metal01"},
        {"itm_pouch01", "neck", {4, 2.5f, 3.5f}, {0, 9, 0}, "leather01"},
        {"itm_pouch01", "string", {5, 0.6f, 4.2f}, {0, 8, 0}, "cloth01"},
    };
    std::vector<TSampleLibObject> Models;
    for (const TShape& S : Shapes) {
        TScene Scene;
        P3DNode Mesh = Scene.AddChild(MakeBoxMesh(S.Name, S.Half, S.At, Mats.Get(S.Material)));
        if (std::strcmp(S.Name, "itm_torch01") == 0) AddTorchFlame(*Mesh, S.At[1] + S.Half[1]);   // burning at the head
        for (const TDetail& D : Details)
            if (std::strcmp(D.Model, S.Name) == 0) Mesh->AddChild(MakeBoxMesh(D.Name, D.Half, D.At, Mats.Get(D.Material)));
        if (HeldItem(S.Name)) {
            AttachItemBody(*Mesh, S.Half, S.At);
            Models.push_back({S.Name, WriteItemModel(Scene)});
            continue;
        }
        Models.push_back({S.Name, WriteSampleScene(Scene)});
    }
    return Models;
}
