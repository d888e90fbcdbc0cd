// Meshes drawn by a real OpenGL context (under Xvfb, Mesa's software renderer): a mesh built in code
// with three coloured quads in parts of 4-, 1- and 2-byte indices is compiled and drawn through
// vertex-buffer objects (with inline indices and with index buffers) and through client arrays; the
// read-back frames are the same pixel for pixel and cover exactly the pixels each quad should.
// Without a display the test skips.
#include "scene/meshes/LM_Mesh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gl/LM_FrameBuffer.h"
#include "support/LM_RealGL.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const RenderEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

constexpr int32_t Size = 64;   // the frame: Size x Size pixels, (0, 0) bottom left

struct TQuad {
    int32_t X0, Y0, X1, Y1;    // covers the pixels X0 <= x < X1, Y0 <= y < Y1
    TA4b Colour;
    int32_t Vertices;          // of its part: 4 used at the end, the rest never drawn
};
// 65540 vertices need 4-byte indices, 4 need 1 byte, 300 need 2.
const TQuad Quads[3] = {
    {16, 16, 48, 40, {255, 0, 0, 255}, 65540},
    {4, 44, 20, 60, {0, 255, 0, 255}, 4},
    {28, 44, 60, 60, {0, 0, 255, 255}, 300},
};

// One position per compact vertex (map 0 and the colour map both the identity), two faces per part.
std::unique_ptr<TMesh> BuildQuads(TMaterial& Mat, GLenum Usage) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr("Quads");
    M->ObjFlag &= ~OF_CornerMaps;
    std::vector<TA3f> Pos;
    std::vector<TA4b> Col;
    std::vector<TA3i> Tri;
    for (const TQuad& Q : Quads) {
        const int32_t First = int32_t(Pos.size());
        Pos.resize(Pos.size() + size_t(Q.Vertices), TA3f{});
        Col.resize(Pos.size(), TA4b{});
        const int32_t C = int32_t(Pos.size()) - 4;   // the quad's corners, counter-clockwise
        const float X0 = float(Q.X0), Y0 = float(Q.Y0), X1 = float(Q.X1), Y1 = float(Q.Y1);
        Pos[size_t(C)] = {X0, Y0, 0};
        Pos[size_t(C + 1)] = {X1, Y0, 0};
        Pos[size_t(C + 2)] = {X1, Y1, 0};
        Pos[size_t(C + 3)] = {X0, Y1, 0};
        for (int32_t K = 0; K < 4; ++K) Col[size_t(C + K)] = Q.Colour;
        const int32_t F = int32_t(Tri.size());
        Tri.push_back({C, C + 1, C + 2});
        Tri.push_back({C, C + 2, C + 3});
        auto S = std::make_shared<TSubObject>();
        S->FRng = {F, F + 1};
        S->VRng = {First, int32_t(Pos.size()) - 1};
        S->VBMode = Usage;
        S->Material = &Mat;
        AddMaterialRef(&Mat);
        M->SubObj.push_back(S);
    }
    const int32_t N = int32_t(Pos.size());
    std::vector<int32_t> Identity(size_t(N), 0);
    for (int32_t I = 0; I < N; ++I) Identity[size_t(I)] = I;
    M->VrtMap.Assign({{VM_PositionMap, Identity}, {3, Identity}});
    M->VrtMaps = 1;
    TVertexData P, C;
    P.DatFlg = VD_FormF3 | VD_Positions;
    P.MapFlg = VM_PositionMap;
    P.Allocate(N);
    std::copy(Pos.begin(), Pos.end(), P.As<TA3f>());
    C.DatFlg = VD_FormB4 | VD_Colours;
    C.VMap = 1;
    C.MapFlg = 3;
    C.Allocate(N);
    std::copy(Col.begin(), Col.end(), C.As<TA4b>());
    M->VrtDat.Assign({P, C});
    M->VrtDats = 1;
    M->CmpVrts = N;
    M->FcInd.Assign(Tri);
    M->Faces = int32_t(Tri.size()) - 1;
    return M;
}

class MeshRender : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 640, 480, 0x1 | CMW_Centre));
        ResetClientArrayCache();
        ResetFixedFunctionCache();
        MakeTarget();
    }
    void TearDown() override {
        if (Started && GL.DeleteFramebuffersEXT && Fbo) {
            GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            GL.DeleteFramebuffersEXT(1, &Fbo);
            GL.DeleteRenderbuffersEXT(1, &Colour);
        }
        TRealGLTest::TearDown();
        ResetMeshState();
    }

    // An off-screen colour target, so nothing of the window system can touch the pixels.
    void MakeTarget() {
        ASSERT_TRUE(GLContextState().GLCaps.HasFBO);
        GL.GenFramebuffersEXT(1, &Fbo);
        GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, Fbo);
        GL.GenRenderbuffersEXT(1, &Colour);
        GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, Colour);
        GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, Size, Size);
        GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, Colour);
        ASSERT_EQ(GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
        GL.Viewport(0, 0, Size, Size);
        GL.Disable(GL_SCISSOR_TEST);
        GL.Disable(GL_DEPTH_TEST);
        GL.Disable(GL_CULL_FACE);
        SetLighting(false);
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadIdentity();
        GL.Ortho(0, Size, 0, Size, -1, 1);
        GL.MatrixMode(GL_MODELVIEW);
        ResetMatrixStack();
    }

    // Black frame, every part of the mesh drawn with its colour array, the frame read back (RGBA).
    std::vector<uint8_t> Draw(TMesh& M) {
        GL.ClearColor(0, 0, 0, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        SetClientArrays(CA_Colours);
        for (int32_t I = 0; I <= M.SubObjs(); ++I) M.Render(I);
        SetClientArrays(0);
        std::vector<uint8_t> Px(size_t(Size * Size * 4));
        GL.ReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        return Px;
    }

    GLuint Fbo = 0, Colour = 0;
};

TA4b Expected(int32_t X, int32_t Y) {
    for (const TQuad& Q : Quads)
        if (X >= Q.X0 && X < Q.X1 && Y >= Q.Y0 && Y < Q.Y1) return Q.Colour;
    return {0, 0, 0, 255};
}

int32_t WrongPixels(const std::vector<uint8_t>& Px) {
    int32_t Wrong = 0;
    for (int32_t Y = 0; Y < Size; ++Y)
        for (int32_t X = 0; X < Size; ++X) {
            const TA4b Want = Expected(X, Y);
            const uint8_t* P = &Px[size_t((Y * Size + X) * 4)];
            if (P[0] != Want[0] || P[1] != Want[1] || P[2] != Want[2]) ++Wrong;
        }
    return Wrong;
}

TEST_F(MeshRender, BufferObjectsAndClientArraysDrawTheSamePixelsAndCoverEachQuadExactly) {
    TMaterial Mat;
    Mat.Requires = RQ_Colours;
    ASSERT_TRUE(GLContextState().GLCaps.HasVBO);

    auto InBuffers = BuildQuads(Mat, GL_STATIC_DRAW_ARB);
    InBuffers->Compile();
    MeshState().UseMeshIndexBuffers = true;
    auto WithIndexBuffers = BuildQuads(Mat, GL_STATIC_DRAW_ARB);
    WithIndexBuffers->Compile();
    MeshState().UseMeshIndexBuffers = false;
    auto InClientMemory = BuildQuads(Mat, 0);
    InClientMemory->Compile();

    const int32_t Widths[3] = {4, 1, 2};
    for (int32_t I = 0; I < 3; ++I) {
        EXPECT_EQ(InBuffers->SubObj[size_t(I)]->IndxSz, Widths[I]);
        EXPECT_NE(InBuffers->SubObj[size_t(I)]->VBOName, 0u);
        EXPECT_EQ(InBuffers->SubObj[size_t(I)]->PrimList->IndexBuffer, 0u);
        EXPECT_NE(WithIndexBuffers->SubObj[size_t(I)]->PrimList->IndexBuffer, 0u);
        EXPECT_EQ(InClientMemory->SubObj[size_t(I)]->VBOName, 0u);
    }

    const std::vector<uint8_t> A = Draw(*InBuffers), B = Draw(*WithIndexBuffers), C = Draw(*InClientMemory);
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_EQ(WrongPixels(A), 0);
    EXPECT_TRUE(A == B) << "index buffers draw other pixels than inline indices";
    EXPECT_TRUE(A == C) << "client arrays draw other pixels than buffer objects";
    const std::vector<std::string> Errors = CaughtErrors();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

}  // namespace
