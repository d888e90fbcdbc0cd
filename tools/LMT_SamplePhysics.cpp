// The sample physics scene (see the header).
#include "tools/LMT_SamplePhysics.h"

#include <cmath>
#include <memory>
#include <numeric>

#include "core/names/LM_Names.h"
#include "physics/bodies/LM_Dynamics.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/effects/LM_Fire.h"
#include "physics/soft/LM_Cloth.h"
#include "physics/soft/LM_Particles.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_SampleFire.h"
#include "tools/LMT_SampleScenes.h"

namespace {

// A pin or limit link of Body: its point Local (its own frame) held to Remote (its parent's frame)
// within Dst.
void AddPhysicsLink(TTetraRBD& Body, const TA3f& Local, const TA3f& Remote, float Dst) {
    TRBLink L;
    L.LCs = {Local[0], Local[1], Local[2], 0};
    L.RCs = {Remote[0], Remote[1], Remote[2], 0};
    L.Dst = Dst;
    L.Str = 1;
    Body.Link.push_back(L);
}

// The collision spheres of a box of half side H: the corners and the face centres, radius R, inside
// the box and touching its faces.
std::vector<TSphere> BoxCornerSpheres(const TA3f& H, float R) {
    std::vector<TSphere> S;
    const TA3f C{H[0] - R, H[1] - R, H[2] - R};
    for (int I = 0; I < 8; ++I) S.push_back({{I & 1 ? C[0] : -C[0], I & 2 ? C[1] : -C[1], I & 4 ? C[2] : -C[2]}, R});
    for (size_t A = 0; A < 3; ++A)
        for (float Sg : {-1.0f, 1.0f}) {
            TA3f P{};
            P[A] = Sg * C[A];
            S.push_back({P, R});
        }
    return S;
}

// A box body on Node (a box mesh of half extents H about its origin), its tetrahedron inside the box.
TTetraRBD& AttachBoxBody(T3DNode& Node, const TA3f& H, float SphereRds) {
    auto B = std::make_unique<TTetraRBD>();
    const TA3f T{H[0] * 0.8f, H[1] * 0.8f, H[2] * 0.8f};
    B->IDPoint = {{{T[0], T[1], T[2]}, {-T[0], -T[1], T[2]}, {-T[0], T[1], -T[2]}, {T[0], -T[1], -T[2]}}};
    B->IMass = 1;
    B->Friction = 0.75f;
    const PTetraRBD Body = TTetraRBD::Attach(&Node, std::move(B));
    const std::vector<TSphere> Spheres = BoxCornerSpheres(H, SphereRds);
    Body->SetColSpheres(Spheres);
    return *Body;
}

// The banner: a grid of Cols x Rows points hanging from its top row (pinned) in the x-y plane,
// each cell two triangles whose shared diagonal is no visible edge, so the cloth's constraints run
// along its rows and columns.
std::unique_ptr<TMesh> MakeBannerMesh(TMaterial* Material) {
    constexpr int32_t Cols = 9, Rows = 13;
    constexpr uint32_t PinnedGroup = 0x40000000;   // the faces along the top row hold it rigidly
    std::vector<TA3f> Pos, Nrm;
    std::vector<TA2f> Tex;
    for (int32_t Y = 0; Y < Rows; ++Y)
        for (int32_t X = 0; X < Cols; ++X) {
            Pos.push_back({SampleBannerWidth * float(X) / float(Cols - 1), -SampleBannerHeight * float(Y) / float(Rows - 1), 0});
            Nrm.push_back({0, 0, 1});
            Tex.push_back({float(X) / float(Cols - 1), float(Y) / float(Rows - 1)});
        }
    std::vector<TA3i> Tri;
    std::vector<uint8_t> Flags;
    std::vector<uint32_t> Groups;
    for (int32_t Y = 0; Y + 1 < Rows; ++Y)
        for (int32_t X = 0; X + 1 < Cols; ++X) {
            const int32_t A = Y * Cols + X, B = A + 1, C = A + Cols, D = C + 1;
            Tri.push_back({A, C, D});   // A-C and C-D visible
            Tri.push_back({A, D, B});   // D-B and B-A visible
            Flags.push_back(6);
            Flags.push_back(3);
            Groups.insert(Groups.end(), 2, Y == 0 ? PinnedGroup : 0u);
        }
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr("banner");
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->LclMat[3] = SampleBannerAt;
    const int32_t N = int32_t(Pos.size());
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({PositionMappedStream(VD_FormF3 | VD_Positions, Pos), PositionMappedStream(VD_FormF3 | VD_Normals, Nrm),
                      PositionMappedStream(VD_FormF2 | VD_TexMapping, Tex)});
    M->VrtDats = 2;
    M->CmpVrts = N;
    M->Faces = int32_t(Tri.size()) - 1;
    M->FcInd.Assign(std::move(Tri));
    M->FcFlag.Assign(Flags);
    M->SmoothGrp.Assign(Groups);
    AddWholeMeshPart(*M, Material);
    M->UpdateBounds();
    return M;
}

// The physics chunk of each kind of node the scene has: fires their fire chunk, rigid bodies
// theirs (the cloth's chunk is the writer's own).
void WriteSamplePhysicsChunk(TLMCExporter& Writer, T3DNode& Node) {
    if (auto* Sys = dynamic_cast<TParticleSystem*>(Node.PhysObj.get()); Sys && Sys->SystemID == CID_Fire)
        WriteFireChunk(Writer, Node);
    else
        WriteRigidBodyChunk(Writer, Node);
}

}  // namespace

std::vector<uint8_t> SamplePhysicsContent() {
    TSampleMaterials Mats;
    TScene Scene;
    // The floor: drawn, and a collision mesh the bodies land on.
    {
        auto Floor = MakeBoxMesh("floor", {500, 10, 500}, {0, -10, 0}, Mats.Get("+uwa_floor01"));
        Floor->ObjFlag |= OF_CollisionMesh;
        Scene.AddChild(std::move(Floor));
    }
    // The stack: boxes one on another, the lowest on the floor.
    for (int32_t I = 0; I < SampleStackBoxes; ++I) {
        const std::string Name = "stack" + std::to_string(I + 1);
        const TA3f H{SampleStackHalf, SampleStackHalf, SampleStackHalf};
        TA3f At = SampleStackAt;
        At[1] += 2 * SampleStackHalf * float(I);
        P3DNode Box = Scene.AddChild(MakeBoxMesh(Name.c_str(), H, At, Mats.Get("wood01")));
        AttachBoxBody(*Box, H, 5);
    }
    // The door: a post with a leaf 100 wide and 200 high hanging from it toward -x, its far edge
    // free to swing 0.8 rad either side of shut.
    {
        P3DNode Post = Scene.AddChild(MakeBoxMesh("door", {5, 105, 5}, {250, 105, -150}, Mats.Get("wood01")));
        const TA3f H{50, 100, 4};
        auto Leaf = MakeBoxMesh("leaf", H, {-55, 0, 0}, Mats.Get("wood01"));
        // The leaf's mesh about its own middle, its node at the middle of the leaf: the hinge
        // links are held at the post's side of the leaf.
        TTetraRBD& B = AttachBoxBody(*Leaf, H, 4);
        AddPhysicsLink(B, {50, -100, 0}, {-5, -100, 0}, 0);
        AddPhysicsLink(B, {50, 100, 0}, {-5, 100, 0}, 0);
        AddPhysicsLink(B, {-50, 0, 0}, {-5 - 100 * std::cos(0.8f), 0, 100 * std::sin(0.8f)}, 2 * 100 * std::sin(0.4f));
        Post->AddChild(std::move(Leaf));
    }
    // The lever: a handle on an axis along x at its foot, tilting up to 0.6 rad either way.
    {
        P3DNode Base = Scene.AddChild(MakeBoxMesh("lever", {15, 5, 15}, {100, 5, 150}, Mats.Get("metal01")));
        const TA3f H{3, 30, 3};
        auto Handle = MakeBoxMesh("handle", H, {0, 35, 0}, Mats.Get("metal01"));
        TTetraRBD& B = AttachBoxBody(*Handle, H, 3);
        AddPhysicsLink(B, {-10, -30, 0}, {-10, 5, 0}, 0);
        AddPhysicsLink(B, {10, -30, 0}, {10, 5, 0}, 0);
        AddPhysicsLink(B, {0, 30, 0}, {0, 65, 0}, 2 * 60 * std::sin(0.3f));
        Base->AddChild(std::move(Handle));
    }
    // The fire: burning on top of a brazier post.
    {
        P3DNode Post = Scene.AddChild(MakeBoxMesh("brazier", {15, 30, 15}, {-50, 30, 200}, Mats.Get("metal01")));
        auto Flame = std::make_unique<T3DNode>();
        Flame->Name = StrToCStr("fire");
        Flame->LclMat[3] = {0, 30, 0};
        auto Sys = std::make_unique<TParticleSystem>();
        Sys->SetObject(Flame.get());
        Sys->SystemID = CID_Fire;
        Sys->SystemScale = TorchFlameSize;
        Flame->PhysObj = std::move(Sys);
        Post->AddChild(std::move(Flame));
    }
    // The banner on its pole.
    {
        TA3f PoleAt = SampleBannerAt;
        PoleAt[1] = (SampleBannerAt[1] + 10) / 2;
        Scene.AddChild(MakeBoxMesh("pole", {3, (SampleBannerAt[1] + 10) / 2, 3}, {PoleAt[0] - 5, PoleAt[1], PoleAt[2]}, Mats.Get("wood01")));
        P3DNode Banner = Scene.AddChild(MakeBannerMesh(Mats.Get("cloth01")));
        TVCCloth::Attach(static_cast<TMesh&>(*Banner));
    }
    // A lamp high over the middle: the scene is seen beyond the fire's glow.
    Scene.AddChild(MakePointLight("lamp", {0, 500, 0}, {1, 0.95f, 0.85f}, 1500));
    std::vector<P3DNode> Top;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    for (P3DNode N : Top) N->Updatematrices();
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.WritePhysicsChunk = WriteSamplePhysicsChunk;
    X.AssignMemBlock(TMemoryBlock());
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}
