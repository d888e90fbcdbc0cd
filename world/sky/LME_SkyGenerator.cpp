// The sky generator's life, its shared resources and Update: the sky picture painted into SkyTex.
#include "world/sky/LME_SkyGenerator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/LM_HookOrder.h"
#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataSource.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/state/LM_ProgramState.h"
#include "platform/LP_Time.h"
#include "render/renderer/LM_Renderer.h"
#include "world/sky/LME_SkyGL.h"
#include "world/sky/LME_SkyGeometry.h"

namespace {

constexpr int32_t ShutdownSkyGenerator = HookOrder::ShutdownProcTextures + 5;
constexpr uint32_t SkyTexParams = 0x33, CloudTexParams = 0x30, NoiseTexParams = 0x70003;
constexpr uint16_t SkyBlendAlpha = 0x203;   // source alpha, one minus source alpha
constexpr float SkyPlaneDist = 500;         // the painted disc's distance from the sky camera
constexpr float CloudLift = 150;            // the clouds' base lies on the disc's plane

// The painted disc's layout and the reflection disc's.
constexpr int32_t ColourDiscSegments = 128, ColourDiscRings = 64, RefDiscSegments = 64, RefDiscRings = 32;

// Lit cloud particles: light from the sun's place over the disc (local 0), its colour and
// exponent (local 1); faded towards the picture's edge and into the fog colour away from the sun.
constexpr const char* CloudProgramText =
    "!!ARBvp1.0\n"
    "OPTION ARB_position_invariant;\n"
    "PARAM Sun = program.local[0];\n"
    "PARAM Glow = program.local[1];\n"
    "PARAM Dif = state.lightprod[0].diffuse;\n"
    "PARAM Amb = state.lightmodel.ambient;\n"
    "PARAM Mat = state.material.diffuse;\n"
    "PARAM Fog = state.fog.color;\n"
    "PARAM K = {0.5, -0.2, 0.4, 1.07};\n"
    "PARAM E = {6, 0.8, 0, 1};\n"
    "TEMP L, V, T, A, C;\n"
    "SUB L, Sun, vertex.position;\n"
    "DP3 T.x, L, L;\n"
    "RSQ T.x, T.x;\n"
    "MUL L.xyz, L, T.x;\n"
    "DP3 T.x, vertex.position, vertex.position;\n"
    "RSQ T.x, T.x;\n"
    "MUL V.xyz, vertex.position, T.x;\n"
    "DP3 T.x, L, vertex.normal;\n"
    "MAD A.x, T.x, K.x, K.x;\n"
    "MAD A.x, vertex.normal.y, K.y, A.x;\n"
    "DP3 T.y, L, V;\n"
    "MAX T.y, T.y, E.z;\n"
    "POW T.y, T.y, Glow.w;\n"
    "ADD T.z, A.x, K.z;\n"
    "MUL A.y, T.y, T.z;\n"                    // s
    "MAD C, A.x, Dif, Amb;\n"
    "ADD T.w, V.y, K.w;\n"
    "POW T.w, T.w, E.x;\n"
    "SUB C.w, Mat.w, T.w;\n"
    "SUB T.x, A.y, V.y;\n"
    "MAX T.x, T.x, E.z;\n"
    "POW A.z, T.x, E.y;\n"                    // h
    "SUB T, C, Fog;\n"
    "MAD C.xyz, T, A.z, Fog;\n"
    "MAD result.color.xyz, Glow, A.y, C;\n"
    "MOV result.color.w, C.w;\n"
    "MOV result.texcoord[0], vertex.texcoord[0];\n"
    "END\n";

// The reflection pass: the sky's texel weighted by half its luminance.
constexpr const char* LumProgramText =
    "!!ARBfp1.0\n"
    "PARAM W = {0.299, 0.587, 0.114, 0.5};\n"
    "TEMP T, L;\n"
    "TEX T, fragment.texcoord[0], texture[0], 2D;\n"
    "DP3 L.x, T, W;\n"
    "MUL L.x, L.x, W.w;\n"
    "MUL result.color, T, L.x;\n"
    "END\n";

// A cloud particle into both cloud targets, with the blending of its layer: into the first its
// colour (over black, so the target holds the clouds' colour already weighted by their cover) and
// its alpha by the layer's rule; into the second black, so that target keeps the share of the
// white it was cleared to that the particles let through. The particle pictures are alpha only,
// their colour the vertex colour, as the fixed pipeline modulates them.
constexpr const char* CloudTargetProgramText =
    "!!ARBfp1.0\n"
    "OPTION ARB_draw_buffers;\n"
    "PARAM Z = {0, 0, 0, 0};\n"
    "TEMP T;\n"
    "TEX T, fragment.texcoord[0], texture[0], 2D;\n"
    "MOV result.color[0].xyz, fragment.color;\n"
    "MUL result.color[0].w, fragment.color.w, T.w;\n"
    "MOV result.color[1].xyz, Z;\n"
    "MUL result.color[1].w, fragment.color.w, T.w;\n"
    "END\n";

// The sky's colours (vertex colours, with the noise picture on unit 0 when NOISE) under the cloud
// picture: units 1 and 2 hold the two cloud targets, read where this fragment lies (local 0: one
// over the target's size). Colour: clouds + sky x what shows through; alpha: the clouds'.
std::string SkyOverProgramText(bool Noise) {
    std::string T = "!!ARBfp1.0\n"
                    "PARAM Scale = program.local[0];\n"
                    "TEMP UV, C, S, K;\n"
                    "MUL UV, fragment.position, Scale;\n"
                    "TEX C, UV, texture[1], 2D;\n"
                    "TEX S, UV, texture[2], 2D;\n";
    if (Noise) T += "TEX K, fragment.texcoord[0], texture[0], 2D;\n"
                    "MUL K, fragment.color, K;\n";
    else T += "MOV K, fragment.color;\n";
    T += "MAD result.color.xyz, K, S, C;\n"
         "MOV result.color.w, C.w;\n"
         "END\n";
    return T;
}

TTextureRef LoadSkyTexture(const char* Name, uint32_t Params) {
    if (!TextureManager) return {};
    return LoadTextureFromLibs(TextureManager.get(), MakeNameSource(StrToCStr(Name), DS_TextureLibs), Params);
}

// A texture of Size square with RGBA storage and no pixels, for drawing into; sRGB storage when
// the colours are linear, unless Raw (a picture only the sky's own passes read).
TTextureRef MakeTargetTexture(int32_t Size, bool Raw = false) {
    TLMImage Header;
    Header.Size[0] = Header.Size[1] = Size;
    Header.PixelFormat = PF_RGBA8;
    Header.ImgFlgs = 0x22000000;
    TTextureRef Tex = AddTexImage(nullptr, Header, CStr{}, SkyTexParams);
    if (!Tex || !Tex->glName || !GL.TexImage2D) return Tex;
    BindTexture(0, Tex.Get(), 0);
    const GLint Internal = IniState().LinearRGB && !Raw ? GLint(GL_SRGB8_ALPHA8_EXT) : GLint(GL_RGBA8);
    GL.TexImage2D(GL_TEXTURE_2D, 0, Internal, Size, Size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (Raw && GL.TexParameteri) {
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    BindTexture(0, nullptr, 0);
    return Tex;
}

void AttachColour(GLuint Tex, GLenum Attachment = GL_COLOR_ATTACHMENT0_EXT) {
    if (!GL.FramebufferTexture2DEXT) return;
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, Attachment, GL_TEXTURE_2D, Tex, 0);
    if (Tex && GL.DrawBuffer) GL.DrawBuffer(Attachment);
}

// The shading records of the passes; unlit and two-sided unless set otherwise.
TShader SkyRecord(TTexture* Tex, uint16_t Blend, uint32_t Arrays) {
    TShader S;
    S.EmisT = {1, 1, 1, 1};
    S.DiffT = {1, 1, 1, 1};
    S.ShadeParams = SP_TwoSided;
    S.BlendFunc = Blend;
    S.ShdrVBFrmt = uint16_t(Arrays);
    S.Tex0 = Tex;
    S.MatrlParams = MTP_NoReflectionMap;
    return S;
}

void MakeNoiseTexture(float Noise) {
    TSkyGenState& St = SkyGenState();
    std::vector<uint8_t> Bytes = SkyNoiseBytes(St.NoiseTable, Noise);
    if (St.NoiseTex && Bytes == St.NoiseBytes) return;   // the sun's steps move the amount, seldom its bytes
    St.NoiseBytes = Bytes;
    ++St.NoiseVersion;
    if (!St.NoiseTex) {
        TLMImage Img;
        Img.Data = Bytes.data();
        Img.Size[0] = Img.Size[1] = SkyNoiseSize;
        Img.PixelFormat = PF_RGB8;
        Img.ImgFlgs = 0x20070000;
        Img.StrFlgs = 8192;
        Img.ImgMemSz = int32_t(Bytes.size());
        St.NoiseTex = AddTexImage(nullptr, Img, CStr{}, NoiseTexParams);
        return;
    }
    BindTexture(0, St.NoiseTex.Get(), 0);
    GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(GL_RGB8), SkyNoiseSize, SkyNoiseSize, 0, GL_RGB, GL_UNSIGNED_BYTE, Bytes.data());
    BindTexture(0, nullptr, 0);
}

float SkyDesaturate(float V, float Luma, float X) { return V * (1 - X) + X * Luma; }

// Quads First .. First + Count - 1 of a layer's billboards (four vertices and two triangles each,
// as the layer built them), from the geometry's vertex store with the arrays the applied record
// selects.
void DrawCloudQuads(TGLGeometry& G, int32_t First, int32_t Count) {
    static std::vector<uint32_t> Indices;
    const size_t Need = size_t(First + Count) * 6;
    for (uint32_t Q = uint32_t(Indices.size() / 6); Indices.size() < Need; ++Q)
        for (const uint32_t K : {0u, 1u, 2u, 2u, 1u, 3u}) Indices.push_back(4 * Q + K);
    const uint32_t Word = GetClientArrayFlags();
    if (GLContextState().GLCaps.HasVBO) {
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, G.VBOName);
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    GL.TexCoordPointer(2, GL_FLOAT, G.VBStride, G.TCrdBase[0]);
    if ((Word & CA_Normals) && G.NrmlBase) GL.NormalPointer(GL_FLOAT, G.VBStride, G.NrmlBase);
    GL.VertexPointer(3, GL_FLOAT, G.VBStride, G.VrtxBase);
    GL.DrawElements(GL_TRIANGLES, GLsizei(6 * Count), GL_UNSIGNED_INT, Indices.data() + size_t(First) * 6);
    if (GLContextState().GLCaps.HasVBO) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

// Triangles of the painted disc (corner indices) with its positions and vertex colours.
void DrawDiscTriangles(TGLGeometry& G, const std::vector<uint16_t>& Indices) {
    if (Indices.empty() || !GL.DrawElements || !GL.ColorPointer) return;
    if (GLContextState().GLCaps.HasVBO) {
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, G.VBOName);
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    SetColourArray(true);
    GL.ColorPointer(4, GL_UNSIGNED_BYTE, G.VBStride, G.ColrBase);
    GL.VertexPointer(3, GL_FLOAT, G.VBStride, G.VrtxBase);
    GL.DrawElements(GL_TRIANGLES, GLsizei(Indices.size()), GL_UNSIGNED_SHORT, Indices.data());
    if (GLContextState().GLCaps.HasVBO) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

}  // namespace

TSkyGenState& SkyGenState() {
    static TSkyGenState S;
    return S;
}

// ==================================================================================================
// Life
// ==================================================================================================

TSkyGenerator::TSkyGenerator(int32_t Resolution, TSceneEnvironment& Environment) {
    TSkyGenState& St = SkyGenState();
    SceneEnv = &Environment;
    Cloudyness = Environment.Clouds;
    if (!St.Dome) {
        St.Dome = std::make_unique<TGLGeometry>();
        BuildSkyDome(*St.Dome, 18, 12, 0.5f, 0.5f, SkyDomeRadius);
        St.Cap = std::make_unique<TGLGeometry>();
        BuildSkyCap(*St.Cap, 18, SkyDomeRadius);
    }
    const int32_t Max = TextureState().MaxTextureSize;
    resolution = Max > 0 ? std::min(Resolution, Max) : Resolution;
    if (resolution < Resolution && !St.SizeReduceLogged) {
        St.SizeReduceLogged = true;
        ReportMessage(MK_LogOnly, "Sky", "The driver takes textures of at most " + std::to_string(Max) + " texels a side: the sky is painted at that size instead of " +
                                             std::to_string(Resolution) + ".");
    }
    OwnSkyTex = MakeTargetTexture(PaintSize());
    SkyTex = OwnSkyTex.Get();
    Env = &Environment;
    // No scene shares a reflection map with the sky yet: the generator's own, painted only while
    // another holder shares it (a renderer that takes it for its reflections).
    {
        TLMImage Header;
        Header.Size[0] = Header.Size[1] = 1;
        Header.PixelFormat = PF_RGB8;
        const int32_t Q = IniState().ShadingQuality;
        RefMap = AddTexImage(nullptr, Header, CStr{}, Q >= 5 ? 0xF0u : Q == 4 ? 0xF3u : 0x73u);
    }
    if (St.SkyBuffer) {
        ++St.SkyBuffer->RefCount;
    } else {
        St.SkyBuffer = std::make_unique<TFrameBuffer>();
        St.SkyBuffer->SetSize(PaintSize(), PaintSize());
        const uint32_t Before = FrameBufferState().BoundFBO;
        if (St.SkyBuffer->CreateFBO()) {
            GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, St.SkyBuffer->Handle);
            GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
            GL.ReadBuffer(0);
            GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, Before);
        }
    }
    if (St.DiscUsers == 0) {
        St.ColourDisc = std::make_unique<TGLGeometry>();
        BuildSkyDisc(*St.ColourDisc, ColourDiscSegments, ColourDiscRings, VF_Colour, 1, 1, SkyDiscRadius);
        St.RefDisc = std::make_unique<TGLGeometry>();
        BuildSkyDisc(*St.RefDisc, RefDiscSegments, RefDiscRings, VF_TexCoord0, 1, 1, SkyDiscRadius);
        St.DiscTriangles = PolarStripTriangles(ColourDiscSegments, ColourDiscRings);
    }
    ++St.DiscUsers;
    GenerateClouds();
}

TSkyGenerator::~TSkyGenerator() {
    TSkyGenState& St = SkyGenState();
    for (TCloudLayer& L : CloudLayer) FreeCloudLayer(L);
    SkyTex = nullptr;
    OwnSkyTex.Reset();
    Cloud = {};
    if (CloudBuffer && !MainState().GLRunning) CloudBuffer->Handle = 0;   // its name went with the context
    CloudBuffer.reset();
    RefMap.Reset();
    if (St.SkyBuffer && --St.SkyBuffer->RefCount < 0) {
        if (!MainState().GLRunning) St.SkyBuffer->Handle = 0;   // its name went with the context
        St.SkyBuffer.reset();
    }
    if (St.DiscUsers > 0 && --St.DiscUsers == 0) {
        St.ColourDisc.reset();
        St.RefDisc.reset();
        St.DiscTriangles.clear();
    }
}

std::unique_ptr<TAbstractSkyGenerator> CreateSkyGenerator(TSceneEnvironment& Env, int32_t TexSize) {
    return std::make_unique<TSkyGenerator>(TexSize, Env);
}

void TSkyGenerator::GenerateClouds() {
    SetViewRandomSeed(PlatTickMs());
    for (const int32_t I : CloudLayerIndices) BuildCloudLayer(CloudLayer[size_t(I)], *CloudLayerSet(I), Cloudyness);
    CloudsBuiltFor = Cloudyness;
}

// ==================================================================================================
// Shared resources
// ==================================================================================================

void LoadSkyResources() {
    TSkyGenState& St = SkyGenState();
    if (St.ResourcesLoaded) return;
    St.ResourcesLoaded = true;
    St.NoiseTable = MakeSkyNoiseTable();
    St.Sun = LoadSkyTexture("SkySun01_lmi", SkyTexParams);
    St.Moon = LoadSkyTexture("SkyMon01_lmi", SkyTexParams);
    St.Stars = LoadSkyTexture("SkyStr01_lmi", SkyTexParams);
    static constexpr const char* CloudNames[4] = {"CldPrt01_lmi", "CldPrt02_lmi", "CldPrt03_lmi", "CldPrt05_lmi"};
    for (size_t I = 0; I < 4; ++I) St.Cloud[I] = LoadSkyTexture(CloudNames[I], CloudTexParams);
    St.CloudProgram = CreateVertexProgram(CloudProgramText);
    St.CloudTargetProgram = CreateFragmentProgram(CloudTargetProgramText);
    for (size_t I = 0; I < 2; ++I) St.SkyOverProgram[I] = CreateFragmentProgram(SkyOverProgramText(I == 1));
}

void ReleaseSkyResources() {
    TSkyGenState& St = SkyGenState();
    const bool Live = MainState().GLRunning;
    St.Dome.reset();
    St.Cap.reset();
    St.Mask.Reset();
    St.Sun.Reset();
    St.Moon.Reset();
    St.Stars.Reset();
    for (TTextureRef& T : St.Cloud) T.Reset();
    St.NoiseTex.Reset();
    St.NoiseBytes.clear();
    if (Live) {
        DeleteVertexProgram(St.CloudProgram);
        DeleteFragmentProgram(St.LumProgram);
        DeleteFragmentProgram(St.CloudTargetProgram);
        for (GLuint P : St.SkyOverProgram) DeleteFragmentProgram(P);
    }
    St.CloudProgram = St.LumProgram = St.CloudTargetProgram = 0;
    St.SkyOverProgram = {};
    if (St.RefBuffer && !Live) St.RefBuffer->Handle = 0;
    St.RefBuffer.reset();
    St.ResourcesLoaded = false;
    St.SizeReduceLogged = false;   // a new context may have another limit
}

void InitialiseSkyGenerator() {
    // A factory set before (a test's stand-in) stays.
    if (!SkyGeneratorFactory) SkyGeneratorFactory = CreateSkyGenerator;
    TSkyGenState& St = SkyGenState();
    if (!St.ShutdownHooked) {
        OnContextShutdown.Add(ReleaseSkyResources, ShutdownSkyGenerator);
        St.ShutdownHooked = true;
    }
}

void FinaliseSkyGenerator() {
    if (SkyGeneratorFactory == CreateSkyGenerator) SkyGeneratorFactory = nullptr;
    TSkyGenState& St = SkyGenState();
    if (St.ShutdownHooked) {
        OnContextShutdown.Remove(ReleaseSkyResources);
        St.ShutdownHooked = false;
    }
    ReleaseSkyResources();
}

// ==================================================================================================
// Update
// ==================================================================================================

void TSkyGenerator::ColourSky() {
    TSkyGenState& St = SkyGenState();
    if (!St.ColourDisc || !Params) return;
    TGLGeometry& G = *St.ColourDisc;
    if (DiscPositions.size() != size_t(std::max(G.VBCount, 0))) DiscPositions = VertexPositions(G);
    DiscColours.resize(DiscPositions.size());
    ::ColourSky(*Params, SunPos, DiscPositions, DiscColours, St.NoiseTable);
    void* Mapped = G.MapVertexMem(GL_READ_WRITE_ARB);
    auto* Col = reinterpret_cast<TA4b*>(TGLGeometry::StreamAddress(G.ColrBase, Mapped));
    if (Col) std::copy(DiscColours.begin(), DiscColours.end(), Col);
    if (Mapped) G.UnMapVertexMem();
}

const std::vector<uint16_t>& TSkyGenerator::SkyTrianglesToPaint(const TSkyPictureKey& Key, const std::array<uint8_t, 4>& Clear, bool& Whole,
                                                                bool& Corners) {
    const std::vector<uint16_t>& All = SkyGenState().DiscTriangles;
    SomeTriangles.clear();
    Whole = RepaintWhole || !Key.Layered || !(Key == PaintedKey) || PaintedColours.size() != DiscColours.size();
    Corners = !Whole && Clear != PaintedClear;
    PaintedKey = Key;
    PaintedClear = Clear;
    if (Whole) {
        PaintedColours = DiscColours;
        return All;
    }
    std::vector<uint8_t> Changed(DiscColours.size());
    bool Any = false;
    for (size_t V = 0; V < DiscColours.size(); ++V) {
        Changed[V] = DiscColours[V] != PaintedColours[V];
        Any |= Changed[V] != 0;
    }
    if (!Any) return SomeTriangles;
    for (size_t T = 0; T + 2 < All.size(); T += 3)
        if (Changed[All[T]] || Changed[All[T + 1]] || Changed[All[T + 2]]) SomeTriangles.insert(SomeTriangles.end(), All.begin() + ptrdiff_t(T), All.begin() + ptrdiff_t(T + 3));
    PaintedColours = DiscColours;
    return SomeTriangles;
}

void TSkyGenerator::Update() {
    TSkyGenState& St = SkyGenState();
    if (!St.ResourcesLoaded) LoadSkyResources();
    if (!GL.GetString || !St.SkyBuffer || !St.SkyBuffer->Handle || !SkyTex || !SceneEnv) return;
    Params = &SceneEnv->SkyEnvP;
    if (std::fabs(Cloudyness - CloudsBuiltFor) >= CloudRebuildStep) GenerateClouds();
    TA3f D{SunDir[0], SunDir[1] + 0.05f, SunDir[2]};
    const float Len = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    if (Len > 0) D = {D[0] / Len, D[1] / Len, D[2] / Len};
    const TA3f OnDisc = SkyDiscSunPos(D);
    SunPos = {OnDisc[0] * SkyDiscRadius, -SkyPlaneDist, OnDisc[2] * SkyDiscRadius, 0};
    PaintSky();
    UpdatedSinceRender = true;
}

void TSkyGenerator::PaintSky() {
    TSkyGenState& St = SkyGenState();
    TSkyGL& X = SkyGL();
    const TSkyEnvParams& P = *Params;
    // The keyframes' colours are sRGB already: they go into the sRGB texture unconverted.
    GLint SRGBWrites = 0;
    if (IniState().LinearRGB) {
        GL.GetIntegerv(SkyGL_FramebufferSRGB, &SRGBWrites);
        GL.Disable(SkyGL_FramebufferSRGB);
    }
    ColourSky();
    const bool Noisy = P.Noise > 1;
    // The dither's amount in twentieths: the sun's steps move it a little every time, and a new noise
    // picture shows over the whole sky.
    if (Noisy) MakeNoiseTexture(std::round(P.Noise * 20) / 20);

    // The sky camera: at the origin looking along -y, a 36-unit square at distance 10.
    TA4x4f Frustum;
    FrustumMat4x4(Frustum, -18, 18, -18, 18, 10, 2000);
    GL.MatrixMode(GL_PROJECTION);
    if (X.PushMatrix) X.PushMatrix();
    GL.LoadMatrixf(&Frustum[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    static constexpr TA4x4f SwapYZ = {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}};
    PushLoadMatrix(SwapYZ);
    SkyFogOff();
    GLint DepthWasOn = 0;   // Update may come outside a frame (a sun set by game code)
    GL.GetIntegerv(GL_DEPTH_TEST, &DepthWasOn);
    GL.Disable(GL_DEPTH_TEST);
    TA4x4f Down = IdentityMat4x4;
    Down[3][1] = -SkyPlaneDist;
    PushMultMatrix(Down);

    ClrScl = 1;
    const bool Layered = MakeCloudTargets();
    if (Layered) {
        const TCloudInputs Inputs = CloudInputs();
        // New layers make a picture half painted with the old ones worthless.
        if (Painting && !Inputs.SameLayers(PaintingFor)) Painting = false;
        if (!Painting && !(HaveFront && Inputs == FrontFor)) {
            Painting = true;
            PaintingFor = Inputs;
            PaintParams = P;
            PaintSun = SunPos;
            PaintCursor = {};
            PaintSteps = 0;
        }
        if (Painting) PaintCloudSlice(HaveFront ? CloudBudget : 1.0e300);
    }

    const int32_t Size = PaintSize();
    const GLuint Over = Layered && HaveFront ? St.SkyOverProgram[Noisy && St.NoiseTex ? 1 : 0] : 0;
    TSkyPictureKey Key;
    std::array<uint8_t, 4> Clear{};
    for (size_t C = 0; C < 3; ++C) Clear[C] = uint8_t(std::lround(std::clamp((P.FogCol[C] + P.FogLit[C]) * 0.5f, 0.0f, 1.0f) * 255));
    Key.Noise = Noisy && St.NoiseTex ? St.NoiseVersion : 0;
    Key.Layered = Layered;
    Key.LinearRGB = IniState().LinearRGB;
    Key.CloudPicture = Over ? CloudPaints : -1;
    Key.Front = Front;
    Key.Target = SkyTex->glName;
    Key.Size = Size;
    bool WholeSky = true, Corners = false;
    const std::vector<uint16_t>& Triangles = SkyTrianglesToPaint(Key, Clear, WholeSky, Corners);
    LastSkyTriangles = int32_t(Triangles.size() / 3);
    LastSkyCorners = WholeSky || Corners;
    TFrameBuffer& Buf = *St.SkyBuffer;
    Buf.SetSize(Size, Size);
    Buf.Bind();
    if (!Triangles.empty() || Corners) PaintSkyTriangles(Triangles, WholeSky, Corners, Key, Over);
    SkyFogOff();
    ResetSkyBlend();
    BindVertexProgram(0);
    SetLighting(false);

    AttachColour(0);
    if (RefMap && RefMap->RefCount.load() > 1) UpdateRefMap();
    Buf.UnBind();
    PopMatrix();
    PopMatrix();
    GL.MatrixMode(GL_PROJECTION);
    if (X.PopMatrix) X.PopMatrix();
    GL.MatrixMode(GL_MODELVIEW);
    if (DepthWasOn) GL.Enable(GL_DEPTH_TEST);
    if (SRGBWrites) GL.Enable(SkyGL_FramebufferSRGB);
}

void TSkyGenerator::PaintSkyTriangles(const std::vector<uint16_t>& Triangles, bool Whole, bool Corners, const TSkyPictureKey& Key, GLuint Over) {
    TSkyGenState& St = SkyGenState();
    const int32_t Size = Key.Size;
    const bool Noisy = Key.Noise > 0;
    AttachColour(SkyTex->glName);
    // In the texture's own levels, so that a fog colour moved by less than a level leaves the
    // picture as it is.
    const std::array<uint8_t, 4>& Clear = PaintedClear;
    if (Whole) {
        GL.ClearColor(float(Clear[0]) / 255, float(Clear[1]) / 255, float(Clear[2]) / 255, float(Clear[3]) / 255);
        GL.Clear(GL_COLOR_BUFFER_BIT);
    }
    TShader Colours = SkyRecord(nullptr, BF_Off, CA_Colours);
    ApplyShader(Colours);
    if (Corners) {
        // The clear colour drawn over the corners alone: the same levels a clear writes.
        if (CornerTriangles.empty()) {
            std::vector<TA3f> Rim;
            for (int32_t I = 0; I < ColourDiscSegments; ++I) Rim.push_back(DiscPositions[size_t(1 + I * ColourDiscRings + ColourDiscRings - 1)]);
            CornerTriangles = SkyDiscCorners(Rim, SkyDiscRadius);
        }
        const std::vector<TA4b> Flat(CornerTriangles.size(), TA4b{Clear[0], Clear[1], Clear[2], Clear[3]});
        const std::vector<TA2f> NoUV(CornerTriangles.size());
        DrawSkyTriangles(CornerTriangles, NoUV, Flat);
        ApplyShader(Colours);
    }
    if (Noisy) {
        BindTexture(0, St.NoiseTex.Get(), 0);
        const GLfloat PlaneS[4] = {128.0f / float(Size), 0, 0, 0}, PlaneT[4] = {0, 0, 128.0f / float(Size), 0};
        GL.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GLint(SkyGL_EyeLinear));
        GL.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GLint(SkyGL_EyeLinear));
        GL.TexGenfv(GL_S, SkyGL_EyePlane, PlaneS);
        GL.TexGenfv(GL_T, SkyGL_EyePlane, PlaneT);
        GL.Enable(GL_TEXTURE_GEN_S);
        GL.Enable(GL_TEXTURE_GEN_T);
    }
    if (Over) {
        BindTexture(1, Cloud[size_t(Front)].Colour.Get(), 0);
        BindTexture(2, Cloud[size_t(Front)].Cover.Get(), 0);
        BindFragmentProgram(Over);
        const GLfloat Scale[4] = {1.0f / float(Size), 1.0f / float(Size), 0, 0};
        GL.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, Scale);
    }
    if (St.ColourDisc) DrawDiscTriangles(*St.ColourDisc, Triangles);
    if (Over) {
        BindFragmentProgram(0);
        BindTexture(2, nullptr, 0);
        BindTexture(1, nullptr, 0);
    }
    if (Noisy) {
        SetTexEnvMode(0, 0);   // unit 0's texture generation off (the unit made active first)
        BindTexture(0, nullptr, 0);
    }
    // Without the cloud pictures (a driver without what they need) the particles go straight over
    // the colours.
    if (!Key.Layered) {
        TCloudCursor All;
        DrawCloudLayers(All, 1.0e300, *Params, SunPos);
    }
}

TSkyGenerator::TCloudInputs TSkyGenerator::CloudInputs() const {
    const TSkyEnvParams& P = *Params;
    TCloudInputs In;
    size_t N = 0;
    auto Put = [&](float V) { In.Values[N++] = V; };
    Put(SunPos[0]);
    Put(SunPos[2]);
    for (size_t I = 0; I < 3; ++I) Put(P.CldAmb[I] * ClrScl), Put(P.CldLit[I] * ClrScl), Put(P.CldLgt[I] * ClrScl), Put(P.CldHaz[I] * ClrScl);
    Put(P.CldAmb[3]);
    Put(P.CldLgt[3]);
    float Built = 0, Builds = 0;
    for (const TCloudLayer& L : CloudLayer) Built = 2 * Built + (L.Built ? 1 : 0), Builds += float(L.Builds);
    if (Built == 0) In.Values = {};   // no clouds: the same empty picture wherever the sun stands
    In.Values[18] = Built;
    In.Values[19] = Builds;
    return In;
}

bool TSkyGenerator::MakeCloudTargets() {
    TSkyGenState& St = SkyGenState();
    if (!St.CloudTargetProgram || !St.SkyOverProgram[0] || !St.SkyOverProgram[1] || !GL.DrawBuffers || !GL.DrawElements ||
        !GL.ProgramLocalParameter4fvARB || !GL.CheckFramebufferStatusEXT)
        return false;
    if (CloudBuffer) return CloudBuffer->Handle != 0;   // made before, or tried and given up
    CloudSize = std::max(1, PaintSize() / 2);
    CloudBuffer = std::make_unique<TFrameBuffer>();
    if (!CloudBuffer->CreateFBO()) return false;
    CloudBuffer->SetSize(CloudSize, CloudSize);
    bool Complete = true;
    for (TCloudPicture& C : Cloud) {
        C.Colour = MakeTargetTexture(CloudSize, true);
        C.Cover = MakeTargetTexture(CloudSize, true);
        if (!C.Colour || !C.Colour->glName || !C.Cover || !C.Cover->glName) Complete = false;
    }
    if (Complete) {
        CloudBuffer->Bind();
        AttachColour(Cloud[0].Colour->glName);
        AttachColour(Cloud[0].Cover->glName, SkyGL_ColourAttachment1);
        Complete = GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
        AttachColour(0, SkyGL_ColourAttachment1);
        AttachColour(0);
        CloudBuffer->UnBind();
    }
    if (!Complete) {
        ReportMessage(MK_LogOnly, "Sky", "The driver cannot draw into the cloud pictures: the clouds are painted straight over the sky.");
        Cloud = {};
        CloudBuffer = std::make_unique<TFrameBuffer>();   // without an object: given up for this generator
    }
    return Complete;
}

void TSkyGenerator::PaintCloudSlice(double Budget) {
    TSkyGenState& St = SkyGenState();
    const TCloudPicture& To = Cloud[size_t(1 - Front)];
    TFrameBuffer& Buf = *CloudBuffer;
    Buf.Bind();
    AttachColour(To.Colour->glName);
    AttachColour(To.Cover->glName, SkyGL_ColourAttachment1);
    if (PaintCursor.Step == 0 && PaintCursor.Quad == 0) {
        // The colours start black and clear, what shows through starts white.
        GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        GL.ClearColor(0, 0, 0, 0);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        GL.DrawBuffer(SkyGL_ColourAttachment1);
        GL.ClearColor(1, 1, 1, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
    }
    static constexpr GLenum Both[2] = {GL_COLOR_ATTACHMENT0_EXT, SkyGL_ColourAttachment1};
    GL.DrawBuffers(2, Both);
    CloudFragmentProgram = St.CloudTargetProgram;
    const bool Done = DrawCloudLayers(PaintCursor, Budget, PaintParams, PaintSun);
    CloudFragmentProgram = 0;
    ++PaintSteps;
    BindFragmentProgram(0);
    SkyFogOff();
    ResetSkyBlend();
    BindVertexProgram(0);
    SetLighting(false);
    AttachColour(0, SkyGL_ColourAttachment1);
    AttachColour(0);
    Buf.UnBind();
    if (!Done) return;
    Front = 1 - Front;
    HaveFront = true;
    FrontFor = PaintingFor;
    Painting = false;
    ++CloudPaints;
    LastPaintSteps = PaintSteps;
}

bool TSkyGenerator::DrawCloudLayers(TCloudCursor& Cursor, double Budget, const TSkyEnvParams& P, const TA4f& Sun) {
    TSkyGenState& St = SkyGenState();
    TSkyGL& X = SkyGL();
    TA4x4f Lift = IdentityMat4x4;
    Lift[3][1] = CloudLift;
    PushMultMatrix(Lift);
    TA3f K;
    for (size_t I = 0; I < 3; ++I) K[I] = ((P.CldAmb[I] + P.CldLit[I]) * 0.5f + P.CldHaz[I]) * 0.5f * 1.5f;
    auto Blend = [&X](GLenum SrcA, GLenum DstA) {
        if (X.BlendFuncSeparate) X.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, SrcA, DstA);
    };
    const GLfloat LightCol[4] = {P.CldLit[0] * ClrScl, P.CldLit[1] * ClrScl, P.CldLit[2] * ClrScl, 1};
    const GLfloat FogCol[4] = {P.CldHaz[0] * ClrScl, P.CldHaz[1] * ClrScl, P.CldHaz[2] * ClrScl, 1};
    const GLfloat Local0[4] = {3 * Sun[0], -450, 3 * Sun[2], 1};
    const GLfloat Local1[4] = {P.CldLgt[0] * ClrScl, P.CldLgt[1] * ClrScl, P.CldLgt[2] * ClrScl, P.CldLgt[3]};
    const TA4f M{P.CldAmb[0] * ClrScl, P.CldAmb[1] * ClrScl, P.CldAmb[2] * ClrScl, P.CldAmb[3]};
    // A particle's cost for the budget: its texels in the picture being painted (its quad's
    // square; stretched ones three times wider) and as much again as 64 texels for the particle
    // itself (its vertices and triangles), which is what the software driver spends on it.
    const double TexelsPerUnit = double(std::max(CloudSize, 1)) / (2 * SkyDiscRadius);
    // Layers 5 and 1 flat, one colour each; then 4 and 2 lit by the sun over the disc through the
    // cloud program. The picture (CldPrt01, 02, 05, 03) of each.
    static constexpr std::array<std::pair<int32_t, size_t>, 4> Steps = {{{5, 0}, {1, 1}, {4, 3}, {2, 2}}};
    for (; Cursor.Step < int32_t(Steps.size()); ++Cursor.Step, Cursor.Quad = 0) {
        const auto [Layer, Tex] = Steps[size_t(Cursor.Step)];
        TCloudLayer& L = CloudLayer[size_t(Layer)];
        if (!L.Built || !L.Geom || L.PrtCnt <= Cursor.Quad) continue;
        if (Budget <= 0) break;
        if (Layer == 5 || Layer == 1) {
            TShader S = SkyRecord(St.Cloud[Tex].Get(), SkyBlendAlpha, 0x100);
            S.EmisT = {K[0], K[1], K[2], 0.1f};
            ApplyShader(S);
            // Layer 1 keeps the blending layer 5 left, when there is one.
            if (Layer == 5 || CloudLayer[5].Built) Blend(GL_SRC_ALPHA, SkyGL_One);
        } else {
            TShader S = SkyRecord(St.Cloud[Tex].Get(), SkyBlendAlpha, 0x100 | CA_Normals);
            S.ShadeParams = SP_TwoSided | 1;
            S.DiffT = Layer == 2 ? TA4f{1, 1, 1, 0.5f} : TA4f{1.1f, 1.1f, 1.1f, 0.125f};
            S.AmbnA = 1;
            ApplyShader(S);
            LoadRendererGL();
            if (RendererGL.Fogfv) RendererGL.Fogfv(SkyGL_FogColour, FogCol);
            if (X.Lightfv) X.Lightfv(GL_LIGHT0, GL_DIFFUSE, LightCol);
            GL.Enable(GL_LIGHT0);
            BindVertexProgram(St.CloudProgram);
            if (St.CloudProgram && GL.ProgramLocalParameter4fvARB) {
                GL.ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, Local0);
                GL.ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 1, Local1);
            }
            TA4f Amb;
            if (Layer == 4) {
                const TA3f V{M[0] * M[3], M[1] * M[3], M[2] * M[3]};
                const float Luma = 0.299f * V[0] + 0.587f * V[1] + 0.114f * V[2], Xd = M[3] - 1;
                Amb = {SkyDesaturate(V[0], Luma, Xd), SkyDesaturate(V[1], Luma, Xd), SkyDesaturate(V[2], Luma, Xd), 0};
                Blend(GL_SRC_ALPHA, SkyGL_One);
            } else {
                Amb = M;
                Blend(SkyGL_One, GL_ONE_MINUS_SRC_ALPHA);
            }
            GL.LightModelfv(GL_LIGHT_MODEL_AMBIENT, Amb.data());
        }
        if (CloudFragmentProgram) BindFragmentProgram(CloudFragmentProgram);
        const TCloudLayerParams& LP = *L.Params;
        const double Edge = 32.0 * double(LP.Prt_Size) * TexelsPerUnit;
        const double PerQuad = 64 + Edge * Edge * (LP.Stretch ? 3 : 1);
        const int32_t Left = L.PrtCnt - Cursor.Quad;
        const int32_t Count = int32_t(std::clamp(std::floor(Budget / PerQuad), 1.0, double(Left)));
        DrawCloudQuads(*L.Geom, Cursor.Quad, Count);
        Budget -= PerQuad * Count;
        if (Count < Left) {
            Cursor.Quad += Count;
            break;
        }
    }
    PopMatrix();
    return Cursor.Step >= int32_t(Steps.size());
}

void TSkyGenerator::UpdateRefMap() {
    TSkyGenState& St = SkyGenState();
    if (!RefMap || !St.RefDisc) return;
    const int32_t Size = std::min(2048, resolution);
    // The map gets its storage the first time the sky is painted into it.
    if (!RefMap->glName || RefMap->Image.Size[0] != Size) {
        TLMImage Header;
        Header.Size[0] = Header.Size[1] = Size;
        Header.PixelFormat = PF_RGB8;
        RefMap->BindTexImage(Header);
        BindTexture(0, RefMap.Get(), 0);
        for (int32_t L = 0, S = Size; S >= 1; ++L, S /= 2)
            GL.TexImage2D(GL_TEXTURE_2D, L, GLint(GL_RGB8), S, S, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        BindTexture(0, nullptr, 0);
    }
    if (!St.RefBuffer) {
        St.RefBuffer = std::make_unique<TFrameBuffer>();
        if (!St.RefBuffer->CreateFBO()) return;
    }
    if (!St.LumProgram) St.LumProgram = CreateFragmentProgram(LumProgramText);
    if (!St.Mask) {
        const std::string Path = MainState().ExeDir + "EnvMsk01.lmi";
        St.Mask = TextureManager ? LoadTexture(TextureManager.get(), MakePathSource(Path, DS_File), SkyTexParams) : TTextureRef{};
    }
    TFrameBuffer& Buf = *St.RefBuffer;
    Buf.SetSize(Size, Size);
    Buf.Bind();
    AttachColour(RefMap->glName);
    GL.ReadBuffer(0);
    TA4x4f Scale = IdentityMat4x4;
    Scale[0][0] = Scale[1][1] = Scale[2][2] = 0.7f;
    PushMultMatrix(Scale);
    TShader Sky = SkyRecord(SkyTex, BF_Off, 0x100);
    ApplyShader(Sky);
    BindFragmentProgram(St.LumProgram);
    St.RefDisc->Render();
    BindFragmentProgram(0);
    const TSkyEnvParams& P = *Params;
    TShader Mask = SkyRecord(St.Mask.Get(), 0x103, 0x100);   // one, one minus source alpha
    Mask.EmisT = {P.AmbLgt[0], P.AmbLgt[1], P.AmbLgt[2], 1};
    ApplyShader(Mask);
    static constexpr std::array<TA3f, 6> Quad = {{{-390, SkyPlaneDist, -390}, {390, SkyPlaneDist, -390}, {390, SkyPlaneDist, 390},
                                                  {-390, SkyPlaneDist, -390}, {390, SkyPlaneDist, 390}, {-390, SkyPlaneDist, 390}}};
    static constexpr std::array<TA2f, 6> QuadUV = {{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}};
    DrawSkyTriangles(Quad, QuadUV, {});
    PopMatrix();
    AttachColour(0);
    Buf.UnBind();
    BindTexture(0, RefMap.Get(), 0);
    if (GL.GenerateMipmapEXT) GL.GenerateMipmapEXT(GL_TEXTURE_2D);
    BindTexture(0, nullptr, 0);
    ResetSkyBlend();
}
