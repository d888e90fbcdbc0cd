// The sample room drawn through the renderer on the real driver: mkdata's Resource.lpk in a temp
// folder, its t_scene.lmc read into a scene made with rendering (so the scene's renderer factory
// gives it a TRenderer), materials from a material manager attached to the scene, a 3D view on the
// scene, and a colour-and-depth frame-buffer object of the view's size to draw into and read back.
// Main thread only; the context must be current.
#pragma once

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Textures.h"
#include "render/renderer/LM_3DView.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_SampleMaterials.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A colour texture and a depth render buffer of W x H on a frame-buffer object, made current as the
// engine's frame buffer (so the renderer's scissors and the view's frame copy address it).
struct TSceneTarget {
    GLuint Colour = 0, Depth = 0;
    std::unique_ptr<TFrameBuffer> Buffer;
    int32_t W = 0, H = 0;
    bool Make(int32_t Width, int32_t Height) {
        W = Width;
        H = Height;
        GL.GenTextures(1, &Colour);
        GL.BindTexture(GL_TEXTURE_2D, Colour);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        GL.BindTexture(GL_TEXTURE_2D, 0);
        ResetTexUnitCache();
        GL.GenRenderbuffersEXT(1, &Depth);
        GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, Depth);
        GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, 0x81A6 /*GL_DEPTH_COMPONENT24*/, W, H);
        Buffer = std::make_unique<TFrameBuffer>();
        if (!Buffer->CreateFBO()) return false;
        Buffer->SetSize(W, H);
        Buffer->Bind();
        GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Colour, 0);
        GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, 0x8D00 /*GL_DEPTH_ATTACHMENT_EXT*/, GL_RENDERBUFFER_EXT, Depth);
        return GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GLenum(0x8CD5);
    }
    void Release() {
        Buffer.reset();   // the screen's buffer is current again
        if (Depth) GL.DeleteRenderbuffersEXT(1, &Depth);
        if (Colour) GL.DeleteTextures(1, &Colour);
        Depth = Colour = 0;
    }
    // RGBA bytes, rows from the top of the picture down (as the view's pixels run).
    std::vector<uint8_t> Read() const {
        std::vector<uint8_t> Up(size_t(W * H * 4)), Down(Up.size());
        GL.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Up.data());
        for (int32_t Y = 0; Y < H; ++Y)
            std::copy_n(&Up[size_t((H - 1 - Y) * W * 4)], W * 4, &Down[size_t(Y * W * 4)]);
        return Down;
    }
};

// Writes RGBA rows as a binary PPM (for looking at the picture).
inline bool WritePPM(const std::string& Path, const std::vector<uint8_t>& Rgba, int32_t W, int32_t H) {
    FILE* F = std::fopen(Path.c_str(), "wb");
    if (!F) return false;
    std::fprintf(F, "P6\n%d %d\n255\n", W, H);
    for (size_t I = 0; I < Rgba.size(); I += 4) std::fwrite(&Rgba[I], 1, 3, F);
    return std::fclose(F) == 0;
}

// The room: read from the package mkdata writes, its materials from the sample material library
// with their textures. The image, pixel-format and texture units must have started; the room
// closes the libraries it opened.
class TSampleRoom {
public:
    TSampleRoom() : Manager(std::make_unique<TMaterialManager3>()), Scene(std::make_unique<TScene>(true)) {}
    // The view leaves the scene first; the manager is moved off the scene's lists before the scene
    // goes (its parts let go of their materials as it does), and frees the materials last.
    ~TSampleRoom() {
        View.reset();
        Manager->AttachScene(Parked);
        Scene.reset();
        Manager.reset();
        ProjectManager.reset();
        TextureLibraries.clear();
    }

    // Writes the package, reads the room, appends it (which compiles the geometry and builds the
    // shaders) and sets up the view looking from Eye at Target at Width x Height.
    void Load(const TA3f& Eye, const TA3f& Target, int32_t Width, int32_t Height) {
        // The sample materials as the game opens them: the project's material library and the
        // texture library that mkdata writes.
        ASSERT_NO_FATAL_FAILURE(OpenSampleMaterials(Temp));
        Manager->AttachScene(Scene->Mat);
        ASSERT_EQ(Scene->Renderer.size(), 1u) << "the scene's renderer factory made its renderer";
        Renderer = dynamic_cast<TRenderer*>(Scene->Renderer[0].get());
        ASSERT_NE(Renderer, nullptr);
        Renderer->Materials = Manager.get();

        TPackageLibrary Resource;
        Resource.SetSource(Temp.File("Resource.lpk"));
        ASSERT_TRUE(Resource.Update());
        TMemoryBlock Block;
        ASSERT_TRUE(Resource.GetEntryData_N(StrToCStr("t_scene.lmc"), Block));
        TLMCReader R;
        R.FileName = "t_scene.lmc";
        R.GetMaterial = [this](const CStr& N) -> TMaterial* { return Manager->GetMaterial(N); };
        R.AssignMemBlock(TMemoryBlock::View(Block.Memory(), uint32_t(Block.Size())));
        std::vector<OwnedNode> Nodes;
        ASSERT_TRUE(R.ReadIntoScene(*Scene, Nodes)) << R.LastError;
        std::vector<P3DNode> Top;
        for (OwnedNode& N : Nodes) Top.push_back(Scene->AddChild(std::move(N)));
        for (P3DNode N : Top) N->Updatematrices();
        Scene->AppendContent(Top);
        FlushTexUploads();   // the maps were loaded deferred
        for (P3DNode N : Top)
            if (auto* M = dynamic_cast<TMesh*>(N)) Meshes.push_back(M);
            else if (auto* L = dynamic_cast<TLightSource*>(N)) Light = L;

        View = std::make_unique<T3DView>();
        View->SetScene(Scene.get());
        View->SetViewSize(Width, Height);
        Look(Eye, Target);
    }
    // As Load, with the scene's content made by Build (given the sample materials) instead of the
    // package's room.
    void LoadBuilt(const std::function<std::vector<OwnedNode>(TMaterialManager3&)>& Build, const TA3f& Eye,
                   const TA3f& Target, int32_t Width, int32_t Height) {
        ASSERT_NO_FATAL_FAILURE(OpenSampleMaterials(Temp));
        Manager->AttachScene(Scene->Mat);
        ASSERT_EQ(Scene->Renderer.size(), 1u) << "the scene's renderer factory made its renderer";
        Renderer = dynamic_cast<TRenderer*>(Scene->Renderer[0].get());
        ASSERT_NE(Renderer, nullptr);
        Renderer->Materials = Manager.get();
        std::vector<P3DNode> Top;
        for (OwnedNode& N : Build(*Manager)) Top.push_back(Scene->AddChild(std::move(N)));
        for (P3DNode N : Top) N->Updatematrices();
        Scene->AppendContent(Top);
        FlushTexUploads();
        for (P3DNode N : Top)
            if (auto* M = dynamic_cast<TMesh*>(N)) Meshes.push_back(M);
            else if (auto* L = dynamic_cast<TLightSource*>(N)) Light = L;
        View = std::make_unique<T3DView>();
        View->SetScene(Scene.get());
        View->SetViewSize(Width, Height);
        Look(Eye, Target);
    }
    // Places the camera and runs the scene's validation, as the frame does before drawing.
    void Look(const TA3f& Eye, const TA3f& Target) {
        View->OwnTgt->LclMat[3] = Target;
        View->OwnTgt->Updatematrices();
        View->Camera->LclMat[3] = Eye;
        View->Camera->Updatematrices();
        View->Camera->LookAtTarget();
        View->Camera->ValidateID = 0;
        Validate();
    }
    void Validate() {
        bool Done = true;
        Scene->Validate(Done);
    }
    // The world-space box of a mesh (its corners through its world matrix).
    static std::array<TA3f, 2> Box(const TMesh& M) {
        TA3f Lo{1e9f, 1e9f, 1e9f}, Hi{-1e9f, -1e9f, -1e9f};
        for (int32_t I = 0; I < M.CmpVrts; ++I) {
            TA3f P;
            TransformVec3(P, M.VrtDat[0].As<TA3f>()[I], M.WrlMat);
            for (size_t K = 0; K < 3; ++K) {
                Lo[K] = std::min(Lo[K], P[K]);
                Hi[K] = std::max(Hi[K], P[K]);
            }
        }
        return {Lo, Hi};
    }

    TTempDir Temp{"lm_renderer_room"};
    TSceneMaterials Parked;                    // the manager's lists while the scene goes
    std::unique_ptr<TMaterialManager3> Manager;
    std::unique_ptr<TScene> Scene;
    std::unique_ptr<T3DView> View;
    TRenderer* Renderer = nullptr;
    std::vector<TMesh*> Meshes;
    TLightSource* Light = nullptr;
};
