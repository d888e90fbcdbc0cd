// Small scenes of generated spheres and quads drawn through the renderer on the real driver, for the
// render-to-image tests: a scene made with rendering (so it has its TRenderer), a material manager
// on its lists whose materials are compiled from run-time records (an emissive opaque colour, a
// blended colour of a given opacity, an alpha-tested cut-out through a map of the test's own), meshes
// with positions, normals and texture coordinates appended as content (which compiles their GL data
// and builds the shaders), and a 3D view on the scene. The image, pixel-format and texture units
// must have started and the render modules (LM_RenderFixture.h) with them. Main thread only.
#pragma once

#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "render/renderer/LM_3DView.h"
#include "render/materials/LM_Materials.h"
#include "render/assembler/LM_PrgState.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

// A material as the test wants it drawn.
struct TImageMaterial {
    TA3f Emission{1, 1, 1};      // the colour: emitted (and the diffuse colour), so it glows as given
    float Opacity = 1;
    // The blend word in the low bits: BF_Off (one, zero) opaque, 0x203 blended by source alpha,
    // BM_AlphaTest a cut-out. A word of 0 is (zero, zero): it draws black.
    uint32_t BlendMode = BF_Off;
    uint32_t MapHandle = 0;      // a registered diffuse map (RegisterMatTexture); 0 none
};

// Mesh data in one map: each compact vertex has its own position, normal and (u, v).
struct TImageMeshData {
    std::vector<TA3f> Pos, Nrm;
    std::vector<TA2f> UV;
    std::vector<TA3i> Tri;   // counter-clockwise seen from the front
};

// A sphere of Radius around the origin: Rings bands from pole to pole, Segments around; u runs
// around, v from pole to pole.
inline TImageMeshData SphereData(float Radius, int32_t Rings, int32_t Segments) {
    TImageMeshData D;
    const float Pi = 3.14159265f;
    for (int32_t R = 0; R <= Rings; ++R) {
        const float Th = Pi * float(R) / float(Rings);
        for (int32_t S = 0; S <= Segments; ++S) {
            const float Ph = 2 * Pi * float(S) / float(Segments);
            const TA3f N{std::sin(Th) * std::cos(Ph), std::cos(Th), -std::sin(Th) * std::sin(Ph)};
            D.Nrm.push_back(N);
            D.Pos.push_back({N[0] * Radius, N[1] * Radius, N[2] * Radius});
            D.UV.push_back({float(S) / float(Segments), float(R) / float(Rings)});
        }
    }
    const int32_t Row = Segments + 1;
    for (int32_t R = 0; R < Rings; ++R)
        for (int32_t S = 0; S < Segments; ++S) {
            const int32_t A = R * Row + S, B = A + Row;
            if (R > 0) D.Tri.push_back({A, B, A + 1});
            if (R < Rings - 1) D.Tri.push_back({A + 1, B, B + 1});
        }
    return D;
}

// A square of side 2 Half in the z = 0 plane facing +z, (u, v) = (0, 0) .. (Repeat, Repeat).
inline TImageMeshData QuadData(float Half, float Repeat = 1) {
    TImageMeshData D;
    D.Pos = {{-Half, -Half, 0}, {Half, -Half, 0}, {Half, Half, 0}, {-Half, Half, 0}};
    D.Nrm.assign(4, TA3f{0, 0, 1});
    D.UV = {{0, 0}, {Repeat, 0}, {Repeat, Repeat}, {0, Repeat}};
    D.Tri = {{0, 1, 2}, {0, 2, 3}};
    return D;
}

template <class T>
TVertexData ImageMeshStream(uint32_t DatFlg, const std::vector<T>& Items) {
    TVertexData S;
    S.DatFlg = DatFlg;
    S.MapFlg = VM_PositionMap;
    S.Allocate(int32_t(Items.size()));
    std::memcpy(S.Data.get(), Items.data(), Items.size() * sizeof(T));
    return S;
}

// A mesh of D at At with one part of Material (one reference taken).
inline std::unique_ptr<TMesh> MakeImageMesh(const char* Name, const TImageMeshData& D, const TA3f& At, TMaterial* Material) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->LclMat[3] = At;
    const int32_t N = int32_t(D.Pos.size());
    std::vector<int32_t> Identity(size_t(N), 0);
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({ImageMeshStream(VD_FormF3 | VD_Positions, D.Pos), ImageMeshStream(VD_FormF3 | VD_Normals, D.Nrm),
                      ImageMeshStream(VD_FormF2 | VD_TexMapping, D.UV)});
    M->VrtDats = 2;
    M->CmpVrts = N;
    M->FcInd.Assign(D.Tri);
    M->Faces = int32_t(D.Tri.size()) - 1;
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = {0, M->Faces};
    Sub->VRng = {0, N - 1};
    Sub->Material = Material;
    AddMaterialRef(Material);
    M->SubObj.push_back(Sub);
    M->UpdateBounds();
    return M;
}

// An RGBA8 map of Size x Size whose alpha is Alpha(x, y) and colour white, uploaded now with
// trilinear filtering; the caller keeps the reference.
template <class TAlpha>
TTextureRef MakeAlphaMap(const char* Name, int32_t Size, TAlpha&& Alpha) {
    PLMImage Img = CreateImageBlock(Size, Size, 0, PF_RGBA8);
    for (int32_t Y = 0; Y < Size; ++Y)
        for (int32_t X = 0; X < Size; ++X) {
            uint8_t* P = Img->Data + size_t(Y * Size + X) * 4;
            P[0] = P[1] = P[2] = 255;
            P[3] = Alpha(X, Y);
        }
    return AddTexImage(TextureManager.get(), *Img, StrToCStr(Name), TP_FilterBits);
}

class TImageScene {
public:
    TImageScene() : Manager(std::make_unique<TMaterialManager3>()), Scene(std::make_unique<TScene>(true)) {
        Manager->AttachScene(Scene->Mat);
        if (!Scene->Renderer.empty()) Renderer = dynamic_cast<TRenderer*>(Scene->Renderer[0].get());
        if (Renderer) Renderer->Materials = Manager.get();
    }
    // As the sample room: the view first, the manager off the scene's lists before the scene goes,
    // the materials last, and the map handles after them.
    ~TImageScene() {
        View.reset();
        Manager->AttachScene(Parked);
        Scene.reset();
        Manager.reset();
        for (uint32_t H : Handles) UnregisterMatTexture(H);
    }

    TManagedMaterial* AddMaterial(const char* Name, const TImageMaterial& Want) {
        TMaterialRecord R;
        TMatRecordHead& H = R.Head;
        H.Emission = {Want.Emission[0], Want.Emission[1], Want.Emission[2], 1};
        H.Diffuse = {Want.Emission[0], Want.Emission[1], Want.Emission[2], 1};
        H.Specular = {0, 0, 0, 1};
        H.Opacity = Want.Opacity;
        H.BlendMode = Want.BlendMode;
        // Emission beside a term that needs light: the program takes the material's emission colour
        // (alone it would take the vertex colour); ambient 0 adds nothing.
        H.MatParams = MP_Ambient | MP_Diffuse | MP_Emission;
        H.Ambient = 0;
        H.TexParams = 0x30000;
        H.Requires = 0x13;
        H.PluginBits = 1;
        H.PPDenst = 1;
        if (Want.MapHandle) {
            TMapChunk C = MakeMapChunk(MCT_Diffuse, "", 1, MTF_DirectTexture);
            C.TexHandle = Want.MapHandle;
            R.Maps.push_back(C);
        }
        return Manager->AddMaterial(BuildMaterialRecord(R), StrToCStr(Name), TRecordOrigin::RunTime);
    }
    // A map the scene's materials may name by the handle returned; the scene lets go of it at its end.
    uint32_t AddMap(const TTextureRef& Map) {
        Handles.push_back(RegisterMatTexture(Map));
        return Handles.back();
    }
    TMesh* Add(std::unique_ptr<TMesh> M) {
        auto* Node = static_cast<TMesh*>(Scene->AddChild(std::move(M)));
        Node->Updatematrices();
        Top.push_back(Node);
        return Node;
    }
    // A white point light at Pos reaching Range units.
    TLightSource* AddLight(const TA3f& Pos, float Range = 2000) {
        auto L = std::make_unique<TLightSource>();
        L->Name = StrToCStr("lamp");
        L->ObjFlag = (L->ObjFlag & ~uint32_t(OF_OrientMask)) | OF_LightNotSpot;
        L->LclMat[3] = Pos;
        L->Colour = {1, 1, 1};
        L->Multiplier = 1;
        L->AttenDist = Range;
        auto* Node = static_cast<TLightSource*>(Scene->AddChild(std::move(L)));
        Node->Updatematrices();
        Top.push_back(Node);
        return Node;
    }
    // Appends what was added (compiling the meshes and building the new materials' shaders) and
    // sets up a view of Width x Height looking from Eye at Target.
    void Finish(const TA3f& Eye, const TA3f& Target, int32_t Width, int32_t Height) {
        Scene->AppendContent(Top);
        FlushTexUploads();
        View = std::make_unique<T3DView>();
        View->SetScene(Scene.get());
        View->SetViewSize(Width, Height);
        View->OwnTgt->LclMat[3] = Target;
        View->OwnTgt->Updatematrices();
        View->Camera->LclMat[3] = Eye;
        View->Camera->Updatematrices();
        View->Camera->LookAtTarget();
        View->Camera->ValidateID = 0;
        bool Done = true;
        Scene->Validate(Done);
    }

    TSceneMaterials Parked;
    std::unique_ptr<TMaterialManager3> Manager;
    std::unique_ptr<TScene> Scene;
    std::unique_ptr<T3DView> View;
    TRenderer* Renderer = nullptr;
    std::vector<P3DNode> Top;
    std::vector<uint32_t> Handles;
};
