// The factory's sample data: the base body, garments and hair, written by the content writer.
#include "tools/LMT_SampleCharacters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>

#include "characters/body/QV_HumanoidBody.h"
#include "core/images/LME_Image_Noise.h"
#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "characters/body/QV_MotileChunks.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ContentFormat.h"
#include "physics/soft/LM_Cloth.h"
#include "scene/animation/LM_Morphing.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "render/materials/LM_Materials.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_SampleApparel.h"
#include "tools/LMT_SampleScenes.h"

namespace {

constexpr int32_t BodyPartHeadOfSample = 10;   // the head in the humanoid's table

std::vector<uint8_t> Write(TScene& Scene, bool Bodies) {
    std::vector<P3DNode> Top;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.AssignMemBlock(TMemoryBlock());
    if (Bodies) X.WritePhysicsChunk = WriteBodyChunk;
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}

void EachMesh(T3DNode& N, const std::function<void(TMesh&)>& F) {
    if (auto* M = dynamic_cast<TMesh*>(&N)) F(*M);
    for (const auto& C : N.ChildList()) EachMesh(*C, F);
}

// The humanoid's part meshes by handle (row h - 1), in the tree MakeHumanoidBody built.
std::array<TMesh*, MotileHandles> PartMeshes(TMesh& Root) {
    AssignHumanoidHandles(Root);
    std::array<TMesh*, MotileHandles> Parts{};
    EachMesh(Root, [&](TMesh& M) {
        if (M.ObjHandle >= 1 && M.ObjHandle <= MotileHandles) Parts[size_t(M.ObjHandle - 1)] = &M;
    });
    return Parts;
}

// A mesh of one sub-object in Material from positions, normals and mapping over the triangles.
std::unique_ptr<TMesh> MeshFrom(const char* Name, const std::vector<TA3f>& Pos, const std::vector<TA3f>& Nrm,
                                const std::vector<TA2f>& Tex, std::vector<TA3i> Tri, TMaterial* Material) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    const int32_t N = int32_t(Pos.size());
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({PositionMappedStream(VD_FormF3 | VD_Positions, Pos),
                      PositionMappedStream(VD_FormF3 | VD_Normals, Nrm),
                      PositionMappedStream(VD_FormF2 | VD_TexMapping, Tex)});
    M->VrtDats = 2;
    M->CmpVrts = N;
    M->Faces = int32_t(Tri.size()) - 1;
    M->FcInd.Assign(std::move(Tri));
    AddWholeMeshPart(*M, Material);
    M->UpdateBounds();
    return M;
}

// Part's shape pushed out along its normals by By, as a garment piece named Name.
std::unique_ptr<TMesh> Pushed(const TMesh& Part, float By, const char* Name, TMaterial* Material) {
    const TVertexData& P = Part.VrtDat[0];
    const TVertexData& N = Part.VrtDat[1];
    const TVertexData& T = Part.VrtDat[2];
    std::vector<TA3f> Pos(P.As<const TA3f>(), P.As<const TA3f>() + P.Entries);
    std::vector<TA3f> Nrm(N.As<const TA3f>(), N.As<const TA3f>() + N.Entries);
    std::vector<TA2f> Tex(T.As<const TA2f>(), T.As<const TA2f>() + T.Entries);
    for (size_t I = 0; I < Pos.size() && I < Nrm.size(); ++I) MAddVec3(Pos[I], Nrm[I], By);
    std::vector<TA3i> Tri(Part.FcInd.begin(), Part.FcInd.end());
    auto M = MeshFrom(Name, Pos, Nrm, Tex, std::move(Tri), Material);
    M->ObjFlag |= OF_SkinPart;   // a piece takes part in skinning
    return M;
}

// The mesh's texture mapping (the humanoid's cylinder about each part's own y axis: u around it,
// v = y / 100) fitted into the atlas cell of body part Part: u across the cell, v by the part's own
// height, each inside a margin so the cell's neighbours never bleed in.
void MapIntoAtlasCell(TMesh& M, int32_t Part, bool Garment) {
    TVertexData& T = M.VrtDat[2];
    TA2f* Tex = T.As<TA2f>();
    if (T.Entries <= 0) return;
    float Lo = Tex[0][1], Hi = Tex[0][1];
    for (int32_t I = 0; I < T.Entries; ++I) {
        Lo = std::min(Lo, Tex[I][1]);
        Hi = std::max(Hi, Tex[I][1]);
    }
    const std::array<float, 2> Cell = AtlasCell(Part, Garment);
    constexpr float Margin = AtlasCellSize / 16, Inner = AtlasCellSize - 2 * Margin;
    for (int32_t I = 0; I < T.Entries; ++I) {
        const float U = std::clamp(Tex[I][0], 0.0f, 1.0f), V = Hi > Lo ? (Tex[I][1] - Lo) / (Hi - Lo) : 0.5f;
        Tex[I] = {Cell[0] + Margin + U * Inner, Cell[1] + Margin + V * Inner};
    }
}

struct TPiece {
    int32_t Part;
    int32_t Cover;     // the coverage digits: regions other items must cover for this piece
    const char* Text;
};
struct TGarment {
    const char* Model;
    const char* Material;   // unless SampleApparel gives it dyed layers (and a placeholder)
    float Push;
    std::vector<TPiece> Pieces;   // a piece is put below the piece of its parent part when there is one
};

// Layers lie further out the further out they are worn, so no garment shows through another.
const TGarment Garments[] = {
    {"aprl_base01", "cloth01", 0.6f, {{1, 0, "loin"}}},
    {"aprl_tunic01", "cloth01", 1.2f, {{8, 0, "tunic"}, {9, 0, "tunic"}, {9, 3, "tunicin"}, {12, 0, "tunic"}, {15, 0, "tunic"}}},
    {"aprl_trousers01", "cloth01", 1.2f, {{1, 0, "trous"}, {2, 0, "trous"}, {3, 0, "trous"}, {5, 0, "trous"}, {6, 0, "trous"}}},
    {"aprl_boots01", "leather01", 1.8f, {{4, 0, "boot"}, {7, 0, "boot"}}},
    {"aprl_cap01", "cloth01", 1.2f, {{10, 0, "cap"}}},
    {"aprl_gloves01", "leather01", 1.0f, {{17, 0, "glove"}, {18, 0, "glove"}}},
    {"aprl_vest01", "leather01", 2.4f, {{9, 0, "vest"}}},
};

std::string PieceName(const TPiece& P) {
    char Digits[5];
    std::snprintf(Digits, sizeof Digits, "%02d%02d", int(P.Part), int(P.Cover));
    return std::string(Digits) + P.Text;
}

}  // namespace

std::vector<uint8_t> HumanBaseContent() {
    TSampleMaterials Mats;
    TScene Scene;
    std::unique_ptr<TMesh> Body = MakeHumanoidBody();
    // Each part's skin in its own cell of the atlas the character's textures are painted in.
    const std::array<TMesh*, MotileHandles> Parts = PartMeshes(*Body);
    for (int32_t P = 1; P <= MotileHandles; ++P) MapIntoAtlasCell(*Parts[size_t(P - 1)], P, false);
    EachMesh(*Body, [&](TMesh& M) {
        for (const SharedSubObject& S : M.SubObj) {
            ReleaseMaterial(S->Material);
            S->Material = Mats.Get("skin_human");
            AddMaterialRef(S->Material);
        }
        M.ObjFlag &= ~uint32_t(OF_SkinPart);
        // The tetrahedron as authored: the factory makes it a quarter larger about the mesh's
        // centre, which gives the test body's.
        if (auto* B = dynamic_cast<TTetraRBD*>(M.PhysObj.get()))
            for (size_t I = 0; I < 4; ++I)
                for (size_t K = 0; K < 3; ++K) B->IDPoint[I][K] = M.LCnt[K] + (B->IDPoint[I][K] - M.LCnt[K]) / 1.25f;
        M.ObjHandle = 0;
    });
    Scene.AddChild(std::move(Body));
    return Write(Scene, true);
}

TA3f HumanMorphDelta(int32_t T, int32_t Part, const TA3f& P, const TA3f& N) {
    auto Out = [&](float By) { return TA3f{N[0] * By, N[1] * By, N[2] * By}; };
    const bool Torso = Part == 1 || Part == 8 || Part == 9;
    const bool Limb = !Torso && Part != BodyPartHeadOfSample;
    const float F = T >= 6 && T <= 9 ? 0.8f : 1.0f;   // the female physiques: the male ones, finer
    switch (T >= 6 && T <= 9 ? T - 6 : T) {
        case 0: return Out(F * (Part == 9 || Limb ? 2.0f : 0.5f));        // broad: chest and limbs
        case 1: return Out(F * (Part == 8 || Part == 1 ? 4.0f : 1.0f));   // heavy: belly and hips
        case 2: return Out(-F * 1.0f);                                    // lean
        case 3: return Out(F * (Limb ? -1.5f : -0.5f));                   // thin: limbs
        case 4: return {0, Part >= 9 && Part != 10 ? -1.5f : 0.0f, Part == 10 ? 1.5f : 0.0f};   // age: stooped
        case 5: return Out(Part == 1 ? 2.0f : Part == 9 ? 1.5f : 0.0f);   // the female base shape
        case 10: return {0, P[1] * 0.05f, 0};                             // height: 5 % taller
        default: return {0, 0, 0};
    }
}

std::vector<uint8_t> HumanMorphContent() {
    std::unique_ptr<TMesh> Body = MakeHumanoidBody();
    const std::array<TMesh*, MotileHandles> Parts = PartMeshes(*Body);
    Body->Updatematrices();
    // The parts joined in the bind (world space), each vertex remembering its part.
    std::vector<TA3f> Pos, Nrm;
    std::vector<TA2f> Tex;
    std::vector<TA3i> Tri;
    std::vector<int32_t> PartOf;
    for (int32_t H = 1; H <= MotileHandles; ++H) {
        const TMesh& M = *Parts[size_t(H - 1)];
        const TVertexData& P = M.VrtDat[0];
        const TVertexData& N = M.VrtDat[1];
        const TVertexData& T = M.VrtDat[2];
        const int32_t First = int32_t(Pos.size());
        for (int32_t I = 0; I < P.Entries; ++I) {
            TA3f W;
            TransformVec3(W, P.As<const TA3f>()[I], M.WrlMat);
            Pos.push_back(W);
            Nrm.push_back(N.As<const TA3f>()[I]);   // the bind has no rotations
            Tex.push_back(T.As<const TA2f>()[I]);
            PartOf.push_back(H);
        }
        for (const TA3i& F : M.FcInd) Tri.push_back({F[0] + First, F[1] + First, F[2] + First});
    }
    constexpr int32_t Targets = 11;
    const uint32_t V = uint32_t(Pos.size());
    auto Block = std::make_shared<TMorphBlock>();
    auto Put32 = [&](uint32_t X) {
        for (int K = 0; K < 4; ++K) Block->push_back(uint8_t(X >> (8 * K)));
    };
    auto PutVec = [&](const TA3f& X) {
        for (float F : X) {
            uint32_t U;
            std::memcpy(&U, &F, 4);
            Put32(U);
        }
    };
    Put32(MorphTag);
    Put32(0);   // the size, filled in below
    Put32(0);   // no pivots
    for (const TA3f& P : Pos) PutVec(P);
    Put32(Targets);
    for (int32_t T = 0; T < Targets; ++T)
        for (uint32_t I = 0; I < V; ++I) PutVec(HumanMorphDelta(T, PartOf[I], Pos[I], Nrm[I]));
    const uint32_t After = uint32_t(Block->size() - 8);
    std::memcpy(Block->data() + 4, &After, 4);
    TSampleMaterials Mats;
    auto Base = MeshFrom("humanmorph", Pos, Nrm, Tex, std::move(Tri), Mats.Get("skin_human"));
    Base->ObjFlag &= ~uint32_t(OF_CollisionMesh);
    Base->MorphData = Block;
    TScene Scene;
    Scene.AddChild(std::move(Base));
    return Write(Scene, false);
}

std::vector<TSampleLibObject> SampleGarmentModels() {
    std::unique_ptr<TMesh> Body = MakeHumanoidBody();
    const std::array<TMesh*, MotileHandles> Parts = PartMeshes(*Body);
    std::vector<TSampleLibObject> Out;
    for (const TGarment& G : Garments) {
        // A garment with dyed layers is drawn with their generated material, which its placeholder
        // stands for; the others with their finished material.
        TMaterial Material;
        const TSampleApparel* Layers = SampleApparelOf(G.Model);
        Material.Name = StrToCStr(Layers ? SamplePlaceholderName(*Layers).c_str() : G.Material);
        TScene Scene;
        auto Top = std::make_unique<T3DNode>();
        Top->Name = StrToCStr(G.Model);
        std::array<T3DNode*, MotileHandles + 1> Placed{};
        for (const TPiece& P : G.Pieces) {
            const std::string Name = PieceName(P);
            auto Piece = Pushed(*Parts[size_t(P.Part - 1)], G.Push, Name.c_str(), &Material);
            MapIntoAtlasCell(*Piece, P.Part, true);
            // In the bind the piece sits where its part does (the factory places it on the body anyway).
            Piece->LclMat[3] = Parts[size_t(P.Part - 1)]->WrlMat[3];
            const int32_t Parent = HumanoidParts[size_t(P.Part - 1)].Parent;
            T3DNode* Under = Parent > 0 && Placed[size_t(Parent)] ? Placed[size_t(Parent)] : Top.get();
            if (Under != Top.get()) SubVec3(Piece->LclMat[3], Parts[size_t(Parent - 1)]->WrlMat[3]);
            T3DNode* Raw = Under->AddChild(std::move(Piece));
            if (!Placed[size_t(P.Part)]) Placed[size_t(P.Part)] = Raw;
        }
        Scene.AddChild(std::move(Top));
        Out.push_back({G.Model, Write(Scene, false)});
    }
    return Out;
}

std::vector<TSampleLibObject> SampleHairModels() {
    TSampleMaterials Mats;
    std::vector<TSampleLibObject> Out;
    // Three styles: a short crop, a fuller one and a loose one whose hair is cloth, caps of an
    // ellipsoid over the head's crown (the head's frame: its ellipsoid is centred at (0, 11, 2) with
    // radii (8.5, 12, 10)). The loose hair is held by its crown (the faces of the first rings pin
    // their points to the head) and falls free below.
    const struct {
        const char* Name;
        TA3f Radii;
        float Down;   // how far down the back of the head the hair reaches, as a cosine
        bool Cloth;
    } Styles[] = {{"hair01", {9.6f, 13.0f, 11.2f}, -0.1f, false},
                  {"hair02", {10.6f, 14.0f, 12.4f}, -0.45f, false},
                  {"hair03", {10.2f, 13.6f, 11.8f}, -0.35f, true}};
    constexpr int32_t PinnedRings = 3;
    constexpr uint32_t PinnedGroup = 0x40000000;   // the cloth's smoothing group of faces held rigidly
    for (const auto& St : Styles) {
        constexpr int32_t Rings = 8, Segs = 16;
        constexpr float Pi = 3.14159265f;
        const TA3f C{0, 12, 1.5f};
        std::vector<TA3f> Pos, Nrm;
        std::vector<TA2f> Tex;
        std::vector<TA3i> Tri;
        Pos.push_back({C[0], C[1] + St.Radii[1], C[2]});
        Nrm.push_back({0, 1, 0});
        Tex.push_back({0.5f, 1});
        const float Last = std::acos(St.Down);
        for (int32_t I = 1; I <= Rings; ++I) {
            const float T = Last * float(I) / float(Rings);
            for (int32_t J = 0; J < Segs; ++J) {
                const float P = 2 * Pi * float(J) / float(Segs);
                const TA3f D{std::sin(T) * std::cos(P), std::cos(T), std::sin(T) * std::sin(P)};
                Pos.push_back({C[0] + St.Radii[0] * D[0], C[1] + St.Radii[1] * D[1], C[2] + St.Radii[2] * D[2]});
                Nrm.push_back(D);
                Tex.push_back({float(J) / float(Segs), 1 - float(I) / float(Rings)});
            }
        }
        auto At = [&](int32_t Ring, int32_t Seg) { return 1 + (Ring - 1) * Segs + (Seg % Segs); };
        // The cloth's constraints run along the visible edges: the rings and the meridians, not
        // the quads' diagonals.
        std::vector<uint8_t> Edges;
        std::vector<uint32_t> Groups;
        for (int32_t J = 0; J < Segs; ++J) {
            Tri.push_back({0, At(1, J + 1), At(1, J)});
            Edges.push_back(7);
            Groups.push_back(PinnedGroup);
        }
        for (int32_t I = 1; I < Rings; ++I)
            for (int32_t J = 0; J < Segs; ++J) {
                Tri.push_back({At(I, J), At(I, J + 1), At(I + 1, J + 1)});
                Tri.push_back({At(I, J), At(I + 1, J + 1), At(I + 1, J)});
                Edges.insert(Edges.end(), {6, 3});
                Groups.insert(Groups.end(), 2, I < PinnedRings ? PinnedGroup : 0u);
            }
        TScene Scene;
        auto Hair = MeshFrom(St.Name, Pos, Nrm, Tex, std::move(Tri), Mats.Get("hair01"));
        Hair->ObjFlag &= ~uint32_t(OF_CollisionMesh);
        if (St.Cloth) {
            Hair->FcFlag.Assign(Edges);
            Hair->SmoothGrp.Assign(Groups);
            TVCCloth::Attach(*Hair);
            // Its rest shape is in the head's frame, not the sector's.
            Hair->ObjFlag &= ~uint32_t(OF_SectorSpace);
        }
        Scene.AddChild(std::move(Hair));
        Out.push_back({St.Name, Write(Scene, false)});
    }
    return Out;
}

// ==================================================================================================
// The garments' generated materials
// ==================================================================================================

namespace {

// An image file of S x S in Format, every texel from Fill, with its mip chain.
std::vector<uint8_t> ApparelImage(int32_t S, uint32_t Format, const std::function<void(int32_t X, int32_t Y, uint8_t* P)>& Fill) {
    uint32_t Flags = IF_MipChain | IF_RepeatS | IF_RepeatT;
    if (Format == PF_XYZ8) Flags |= IF_Renormalise;
    PLMImage Img = CreateImage(S, S, Flags, Format);
    const size_t Bpp = size_t(PixelFormatBytes(Format));
    for (int32_t Y = 0; Y < S; ++Y)
        for (int32_t X = 0; X < S; ++X) Fill(X, Y, Img->Data + (size_t(Y) * size_t(S) + size_t(X)) * Bpp);
    TMipLevelRec Rec;
    Rec.Level = 1;
    GenerateMipLevels(*Img, 1, 99, Rec, [&Img](const uint8_t* Bytes, TMipLevelRec& L) {
        const TImageLevel Level = GetImageLevel(*Img, L.Level);
        std::memcpy(Img->Data + Level.Offset, Bytes, size_t(Level.Bytes));
    });
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

// Noise 0..1 of S x S from the engine's generator, the same for the same name.
std::vector<float> ApparelNoise(int32_t S, const std::string& Name) {
    uint32_t Seed = 2166136261u;
    for (unsigned char C : Name) Seed = (Seed ^ C) * 16777619u;
    PLMImage Noise = CreateImage(S, S, 0, PF_LUM8);
    GenerateNoiseImage(*Noise, std::max(1, int32_t(std::log2(double(S))) - 2), Seed);
    std::vector<float> Out(size_t(S) * size_t(S));
    for (size_t I = 0; I < Out.size(); ++I) Out[I] = Noise->Data[I] / 255.0f;
    return Out;
}

uint8_t ToByte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); }

// A grey texture: Base plus Amount of noise (grey, so a layer's colour alone gives its hue).
std::vector<uint8_t> GreyNoise(int32_t S, const std::string& Name, float Base, float Amount, bool Alpha) {
    const std::vector<float> N = ApparelNoise(S, Name);
    return ApparelImage(S, Alpha ? PF_RGBA8 : PF_RGB8, [&](int32_t X, int32_t Y, uint8_t* P) {
        const float V = N[size_t(Y) * size_t(S) + size_t(X)];
        P[0] = P[1] = P[2] = ToByte(Base + Amount * (V - 0.5f));
        if (Alpha) P[3] = ToByte(V > 0.6f ? 1.0f : 0.0f);
    });
}

// A normal map of gentle bumps from the noise, or flat.
std::vector<uint8_t> NoiseNormals(int32_t S, const std::string& Name, float Depth) {
    const std::vector<float> N = ApparelNoise(S, Name);
    auto At = [&](int32_t X, int32_t Y) { return N[size_t((Y + S) % S) * size_t(S) + size_t((X + S) % S)]; };
    return ApparelImage(S, PF_XYZ8, [&](int32_t X, int32_t Y, uint8_t* P) {
        const float Nx = -(At(X + 1, Y) - At(X - 1, Y)) * Depth, Ny = -(At(X, Y + 1) - At(X, Y - 1)) * Depth;
        const float L = std::sqrt(Nx * Nx + Ny * Ny + 1);
        P[0] = ToByte(Nx / L * 0.5f + 0.5f);
        P[1] = ToByte(Ny / L * 0.5f + 0.5f);
        P[2] = ToByte(1 / L * 0.5f + 0.5f);
    });
}

// The parts a garment model has pieces for (bit p - 1).
uint32_t GarmentParts(const char* Model) {
    uint32_t Mask = 0;
    for (const TGarment& G : Garments)
        if (std::strcmp(G.Model, Model) == 0)
            for (const TPiece& P : G.Pieces) Mask |= 1u << (P.Part - 1);
    return Mask;
}

// A mask: red 1 where the texel lies in the garment cell of one of Parts and In says so for its
// place within the cell (0..1 across and up), else 0.
std::vector<uint8_t> CellMask(int32_t S, uint32_t Parts, const std::function<bool(float U, float V)>& In) {
    return ApparelImage(S, PF_RGB8, [&](int32_t X, int32_t Y, uint8_t* P) {
        const float U = (float(X) + 0.5f) / float(S), V = (float(Y) + 0.5f) / float(S);
        bool On = false;
        for (int32_t Part = 1; Part <= MotileHandles && !On; ++Part) {
            if (!(Parts & (1u << (Part - 1)))) continue;
            const std::array<float, 2> C = AtlasCell(Part, true);
            const float Cu = (U - C[0]) / AtlasCellSize, Cv = (V - C[1]) / AtlasCellSize;
            On = Cu >= 0 && Cu < 1 && Cv >= 0 && Cv < 1 && In(Cu, Cv);
        }
        P[0] = On ? 255 : 0;
        P[1] = P[2] = 0;
    });
}

}  // namespace

std::vector<TSampleLibObject> SampleApparelTextures(bool Tiny) {
    std::vector<TSampleLibObject> Out;
    const int32_t Map = Tiny ? 64 : 256, Detail = Tiny ? 32 : 128;
    auto Add = [&Out](const std::string& Name, std::vector<uint8_t> Bytes) { Out.push_back({Name + ".lmi", std::move(Bytes)}); };
    for (const TSampleApparel& A : SampleApparel) {
        const std::string M = A.MapName;
        // The item's own maps: its shading (red) a middle grey, where the layers keep their
        // colours (a light one greys them, as wear does), its surface flat.
        Add(M + "d", GreyNoise(Map, M + "d", 0.45f, 0.1f, false));
        Add(M + "n", NoiseNormals(Map, M + "n", 0));
        const uint32_t Parts = GarmentParts(A.Model);
        Add(M + "m1", CellMask(Map, Parts, [](float, float) { return true; }));
        if (A.Layers < 2) continue;
        if (A.Mask2 == TSampleMask2::Hem) {
            Add(M + "m2", CellMask(Map, Parts, [](float, float V) { return V < 0.2f; }));
        } else if (A.Mask2 == TSampleMask2::Belt) {
            Add(M + "m2", CellMask(Map, 1u, [](float, float V) { return V >= 0.8f; }));
        }
    }
    // The layers' detail: for each kind the variant the samples use, grey with the kind's grain,
    // its shine map and its normal map; the cloth's and leather's wear (damage) map and the dirt
    // map every layer shares.
    for (const char* V : SampleLayerVariants) {
        const std::string B = V;
        Add(B + "d", GreyNoise(Detail, B + "d", 0.75f, 0.3f, false));
        Add(B + "s", GreyNoise(Detail, B + "s", 0.5f, 0.4f, false));
        Add(B + "n", NoiseNormals(Detail, B + "n", 3.0f));
    }
    Add("lthrdmg1", GreyNoise(Detail, "lthrdmg1", 0.4f, 0.4f, true));
    Add("drtapr01", GreyNoise(Detail, "drtapr01", 0.35f, 0.3f, true));
    return Out;
}

std::vector<TSampleLibObject> SampleApparelMaterials() {
    std::vector<TSampleLibObject> Out;
    for (const TSampleApparel& A : SampleApparel) {
        // Drawn as plain cloth or leather where the generated material is not made (an item
        // shown without its layers' textures).
        const bool Leather = A.Layer[0].Kind == 1;
        TMaterialRecord R;
        TMatRecordHead& H = R.Head;
        H.Diffuse = {1, 1, 1, 1};
        H.Specular = {1, 1, 1, 1};
        H.Emission = {0, 0, 0, 1};
        H.Ambient = 0.5f;
        H.Opacity = 1;
        H.Glossiness = Leather ? 0.25f : 0.05f;
        H.SpecLevel = Leather ? 0.3f : 0.05f;
        H.BlendMode = BF_Off;
        H.MatParams = MP_Ambient | MP_Diffuse | MP_Specular;
        H.TexParams = 0x30000;
        H.TrnFallExp = 2;
        H.Requires = 0x13;
        H.PluginBits = 1;
        H.PPDenst = 1;
        std::memcpy(H.SoundPrefix.data(), "fls", 3);
        R.Maps.push_back(MakeMapChunk(MCT_Diffuse, Leather ? "leather01d" : "cloth01d"));
        Out.push_back({SamplePlaceholderName(A), BuildMaterialRecord(R)});
    }
    return Out;
}
