// The generator's life and the passes that composite one job: diffuse base, beard and item layers
// into DifMap; specular base, beard and item layers into SpcMap; normal base, additive maps, beard
// and item layers into NrmMap. Every pass draws the unit square (0 .. 1)^2 over its target with an
// orthographic projection; the face area is the square (0 .. 0.25)^2. Main thread only.
#include "render/effects/LM_ProcObjTextures.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "render/effects/LM_PostEffects.h"
#include "render/effects/LM_ProcTexPrograms.h"

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

enum : GLenum {
    GL_RG_ = 0x8227,
    GL_RG8_ = 0x822B,
    GL_COLOR_CLEAR_VALUE_ = 0x0C22,
};

constexpr uint16_t BlendAlpha = 0x203;       // source alpha, one minus source alpha
constexpr int32_t FallbackMaxSize = 4096;    // the size limit while the driver's is not known

// The generator's GL objects: the frame buffer (made by InitCharTexGenerator when the context
// runs, else by the first job) and the programs (made by the first job); they go with the context
// or with FinaliseCharTexGenerator, whichever comes first.
struct TGenerator {
    std::unique_ptr<TFrameBuffer> Buffer;
    std::array<GLuint, PTP_Count> Program{};
    bool ProgramsMade = false;
    bool ShutdownHooked = false;
    bool Draining = false;   // between InitCharTexGenerator and FinaliseCharTexGenerator: each frame drains the queue
    TShader Plain;   // unlit, two-sided, unblended, no programs, units 0-4 empty
};

TGenerator& Gen() {
    static TGenerator G;
    return G;
}

void MakePrograms() {
    TGenerator& G = Gen();
    if (G.ProgramsMade) return;
    G.ProgramsMade = true;
    for (int32_t I = 0; I < PTP_Count; ++I) G.Program[size_t(I)] = CreateFragmentProgram(ProcTexProgramText(TProcTexProgram(I)));
}

void UseProgram(TProcTexProgram P) {
    const GLuint Id = Gen().Program[size_t(P)];
    // The driver reported the refusal when the program was made; a layer drawn without it would
    // paint the wrong colours, so the job stops here.
    if (!Id) throw std::runtime_error(std::string("the driver refused the program \"") + ProcTexProgramName(P) + "\"");
    BindFragmentProgram(Id);
}

void SetEnv(GLuint Index, const TA4f& V) { GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, Index, V.data()); }
void SetColour(const TA4f& C) { GL.Color4fv(C.data()); }
void FullQuad() { DrawTexturedQuad(0, 0, 1, 1, 0, 0, 1, 1); }
void FaceQuad() { DrawTexturedQuad(0, 0, 0.25f, 0.25f, 0, 0, 1, 1); }
void Bind(int32_t Unit, const TTextureRef& Tex) { BindTexture(Unit, Tex.Get(), 0); }
float Snap(float X, float Steps) { return std::round(X * Steps) / Steps; }

void ClearTo(float R, float G, float B, float A) {
    GL.ClearColor(R, G, B, A);
    GL.Clear(GL_COLOR_BUFFER_BIT);
}

// How often a detail texture repeats across the map: 1024 / its width; once when its width is
// not known (no image yet), rather than a division by zero.
float DetailRepeat(const TTextureRef& Tex) {
    return Tex && Tex->Image.Size[0] > 0 ? 1024.0f / float(Tex->Image.Size[0]) : 1.0f;
}

int32_t MaxOutputSize() {
    const int32_t Max = TextureState().MaxTextureSize;
    return Max > 0 ? Max : FallbackMaxSize;
}

// -- Outputs ---------------------------------------------------------------------------------------

// Gives Tex a GL texture of Res x Res (RGB, sRGB with LinearRGB, or two-channel normal) when it has
// none or one of another size, with clamped edges and the generator's filtering. A texture of the
// right size keeps its GL texture from the last job.
void PrepareOutput(TTexture& Tex, int32_t Res, bool Normal) {
    if (Tex.glName && Tex.glMode == GL_TEXTURE_2D && Tex.Image.Size[0] == Res && Tex.Image.Size[1] == Res) return;
    // The texture unit names it (or keeps its name) and keeps its books, and sets the wrap,
    // filters and anisotropy; the exact storage format follows.
    TLMImage Header;
    Header.Size[0] = Header.Size[1] = Res;
    Header.PixelFormat = PF_RGB8;
    Tex.Params = (CharTexOutputsMipMapped() ? TP_FilterBits : TP_MinLinear | TP_MagLinear) | (Normal ? TP_LinearData : 0);
    Tex.BindTexImage(Header);
    if (!Tex.glName) throw std::runtime_error("no GL texture could be made for an output");
    const GLint Internal = Normal ? GLint(GL_RG8_) : IniState().LinearRGB ? GLint(GL_SRGB8_EXT) : GLint(GL_RGB8);
    BindTexture(0, &Tex, 0);
    GL.TexImage2D(GL_TEXTURE_2D, 0, Internal, Res, Res, 0, Normal ? GLenum(GL_RG_) : GLenum(GL_RGB), GL_UNSIGNED_BYTE,
                  nullptr);
    // The upload capped the levels at the one it sent; generated levels go beyond it.
    if (CharTexOutputsMipMapped() && GLContextState().GLCaps.HasGL12) GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
    BindTexture(0, nullptr, 0);   // never sampled while it is the target
}

void Attach(const TTextureRef& Tex) {
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Tex ? Tex->glName : 0, 0);
    if (!Tex) return;
    GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    GL.ReadBuffer(GL_NONE_);
    if (GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
        throw std::runtime_error("the driver cannot render into an output of this format");
}

void GenerateMips(const TTextureRef& Tex) {
    if (!Tex || !CharTexOutputsMipMapped() || !GL.GenerateMipmapEXT) return;
    BindTexture(0, Tex.Get(), 0);
    GL.GenerateMipmapEXT(GL_TEXTURE_2D);
    BindTexture(0, nullptr, 0);
}

// -- The state of one job --------------------------------------------------------------------------

// Binds the generator's buffer at the job's size with the (0 .. 1)^2 projection and a plain state,
// and puts everything back when the job ends, also when a pass throws.
class TJobScope {
public:
    explicit TJobScope(int32_t Res) {
        TFrameBuffer& B = *Gen().Buffer;
        GL.GetFloatv(GL_COLOR_CLEAR_VALUE_, ClearWas.data());
        GLint SRGB = 0;
        GL.GetIntegerv(GL_FRAMEBUFFER_SRGB_, &SRGB);
        SRGBWas = SRGB != 0;
        B.SetSize(Res, Res);
        B.Bind();
        Matrices.Set(1, 1);
        GL.Disable(GL_DEPTH_TEST);
        ApplyShader(Gen().Plain);
    }
    ~TJobScope() {
        if (GL.FramebufferTexture2DEXT)
            GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
        BindFragmentProgram(0);
        SetBlendFunc(BF_Off);
        for (int32_t Unit = 0; Unit <= CharTexNrmAddCount; ++Unit) BindTexture(Unit, nullptr, 0);
        SetSRGBWrites(SRGBWas);
        GL.ClearColor(ClearWas[0], ClearWas[1], ClearWas[2], ClearWas[3]);
        GL.Enable(GL_DEPTH_TEST);
        Matrices.Restore();
        Gen().Buffer->UnBind();
    }
    TJobScope(const TJobScope&) = delete;
    TJobScope& operator=(const TJobScope&) = delete;

    static void SetSRGBWrites(bool On) {
        if (On) GL.Enable(GL_FRAMEBUFFER_SRGB_);
        else GL.Disable(GL_FRAMEBUFFER_SRGB_);
    }

private:
    TPassMatrices Matrices;
    std::array<float, 4> ClearWas{};
    bool SRGBWas = false;
};

// -- Item layers ----------------------------------------------------------------------------------

enum class TPass { Diffuse, Specular };

TProcLayerInput LayerInput(const TCharTexItemRec& Item, const TCharTexLayer& L) {
    return {L.Kind, L.Colour, L.Value, Item.U, Item.V, L.Material.F9, L.Material.F10};
}

void DrawColourLayers(const TCharTexQueueItem& Job, TPass Pass) {
    for (const TCharTexItemRec& Item : Job.Item) {
        const TA2f Ofs = ProcItemOffset(Item.Seed);
        Bind(0, Item.Tex[0]);
        for (const TCharTexLayer& L : Item.Layer) {
            const TProcLayerParams P =
                Pass == TPass::Diffuse ? DiffuseLayerParams(LayerInput(Item, L)) : SpecularLayerParams(LayerInput(Item, L));
            if (!P.Draw) continue;
            const TProcMaterialRec& M = L.Material;
            const TTextureRef& Detail = Pass == TPass::Diffuse || !M.Tex[1] ? M.Tex[0] : M.Tex[1];
            Bind(1, L.Mask);
            Bind(2, Detail);
            Bind(3, M.Tex[3]);
            Bind(4, M.Tex[4]);
            SetColour({1, 1, 1, 1});
            UseProgram(P.Program);
            SetEnv(0, P.Env0);
            SetEnv(1, P.Env1);
            SetEnv(2, {Ofs[0], Ofs[1], 0, DetailRepeat(Detail)});
            FullQuad();
        }
    }
}

// -- The passes -----------------------------------------------------------------------------------

void DrawDiffuse(const TCharTexQueueItem& Job) {
    if (Job.DifBas) {
        Bind(0, Job.DifBas);
        if (Job.DifOvr) {
            Bind(1, Job.DifOvr);
            SetEnv(0, {Snap(Job.TexOfs[0], 512), Snap(Job.TexOfs[1], 512), 0, Job.DifTint[3]});
            UseProgram(PTP_Overlay);
        } else {
            BindFragmentProgram(0);   // the texture times the tint
        }
        SetColour({Job.DifTint[0], Job.DifTint[1], Job.DifTint[2], 1});
        FullQuad();
        Bind(1, nullptr);
        SetBlendFunc(BlendAlpha);
        if (Job.Beard) {
            Bind(0, Job.Beard);
            SetColour({Job.BeardCol[0], Job.BeardCol[1], Job.BeardCol[2], 1});
            UseProgram(PTP_Beard);
            FaceQuad();
        }
    } else {
        ClearTo(0, 0, 0, 1);
        SetBlendFunc(BlendAlpha);
    }
    DrawColourLayers(Job, TPass::Diffuse);
}

void DrawSpecular(const TCharTexQueueItem& Job) {
    for (int32_t Unit = 1; Unit <= 4; ++Unit) BindTexture(Unit, nullptr, 0);
    if (Job.SpcBas) {
        // The base covers the map: unblended, so an alpha in it cannot let the new texture's
        // undefined contents through.
        SetBlendFunc(BF_Off);
        Bind(0, Job.SpcBas);
        BindFragmentProgram(0);
        SetColour({0.6f, 0.6f, 0.6f, 1});
        FullQuad();
        SetBlendFunc(BlendAlpha);
        if (Job.Beard) {
            Bind(0, Job.Beard);
            SetColour({0, 0, 0, 0.5f});
            UseProgram(PTP_BeardSpecular);
            FaceQuad();
        }
    } else {
        ClearTo(0, 0, 0, 1);
        SetBlendFunc(BlendAlpha);
    }
    SetColour({1, 1, 1, 1});
    DrawColourLayers(Job, TPass::Specular);
}

// Whether the job can be drawn at all; the frame buffer (when the generator started before the
// context) and the programs are made with the first one.
void CheckJob(const TCharTexQueueItem& Job) {
    if (Gen().Buffer && !Gen().Buffer->Handle && MainState().GLRunning) Gen().Buffer->CreateFBO();
    if (!Gen().Buffer || !Gen().Buffer->Handle || !GL.FramebufferTexture2DEXT || !GL.ProgramEnvParameter4fvARB)
        throw std::runtime_error("the generator has no frame buffer (no context, or frame-buffer objects are missing)");
    if (Job.TexRes < 1 || Job.TexRes > MaxOutputSize())
        throw std::runtime_error("output size " + std::to_string(Job.TexRes) + " is outside 1 .. " +
                                 std::to_string(MaxOutputSize()));
    MakePrograms();
}

}  // namespace

// -- Life ------------------------------------------------------------------------------------------

bool CharTexOutputsMipMapped() {
    return !IniState().NoProcMips && (GLContextState().TexFilterMask & TP_MipMap) != 0;
}

namespace {

// The programs and the frame buffer, deleted on the live context, or only forgotten when it has
// gone (its names went with it).
void FreeGeneratorGL() {
    TGenerator& G = Gen();
    const bool Live = MainState().GLRunning;
    for (GLuint& Id : G.Program) {
        if (Live) DeleteFragmentProgram(Id);
        Id = 0;
    }
    G.ProgramsMade = false;
    if (G.Buffer && !Live) G.Buffer->Handle = 0;
    G.Buffer.reset();
}

}  // namespace

bool CharTexQueueDrained() { return Gen().Draining; }

void TRenderHost::PreFrame() {
    if (CharTexQueueDrained()) ProcessCharTexQueue();
}

void InitCharTexGenerator() {
    TGenerator& G = Gen();
    CharTexQueue().Open();
    if (!G.Buffer) G.Buffer = std::make_unique<TFrameBuffer>();
    if (MainState().GLRunning) G.Buffer->CreateFBO();
    G.Plain.EmisT = {1, 1, 1, 1};
    G.Plain.BlendFunc = BF_Off;
    G.Plain.ShadeParams = SP_TwoSided;
    G.Draining = true;
    if (!G.ShutdownHooked) {
        OnContextShutdown.Add(FreeGeneratorGL, HookOrder::ShutdownProcTextures);
        G.ShutdownHooked = true;
    }
}

void FinaliseCharTexGenerator() {
    TGenerator& G = Gen();
    G.Draining = false;
    CharTexQueue().Close();
    if (G.ShutdownHooked) {
        OnContextShutdown.Remove(FreeGeneratorGL);
        G.ShutdownHooked = false;
    }
    FreeGeneratorGL();
}

TTextureRef NewCharTexOutput() {
    TLMImage Header;
    Header.Size[0] = Header.Size[1] = 1;
    Header.PixelFormat = PF_RGB8;
    return AddTexImage(nullptr, Header, CStr{}, TP_MinLinear | TP_MagLinear);
}

// -- A job -----------------------------------------------------------------------------------------

void ProcessCharTexJob(TCharTexQueueItem& Job) {
    CheckJob(Job);
    {
        TJobScope Scope(Job.TexRes);
        if (IniState().LinearRGB) TJobScope::SetSRGBWrites(true);
        if (Job.DifMap) {
            PrepareOutput(*Job.DifMap, Job.TexRes, false);
            Attach(Job.DifMap);
            DrawDiffuse(Job);
        }
        if (Job.SpcMap) {
            PrepareOutput(*Job.SpcMap, Job.TexRes, false);
            Attach(Job.SpcMap);
            DrawSpecular(Job);
        }
        Attach(nullptr);
        GenerateMips(Job.DifMap);
        GenerateMips(Job.SpcMap);
    }   // the scope restores the sRGB switch as it found it
    BuildNormalMap(Job);
}

void BuildNormalMap(TCharTexQueueItem& Job) {
    CheckJob(Job);
    if (!Job.NrmMap) return;
    TJobScope Scope(Job.TexRes);
    TJobScope::SetSRGBWrites(false);   // normals are data, never sRGB-encoded
    PrepareOutput(*Job.NrmMap, Job.TexRes, true);
    Attach(Job.NrmMap);
    SetBlendFunc(BF_Off);
    if (Job.NrmBas) {
        Bind(0, Job.NrmBas);
        std::array<float, CharTexNrmAddCount> W{};
        int32_t Count = 0;
        for (; Count < CharTexNrmAddCount && Job.NrmAdd[size_t(Count)].Weight > 0; ++Count) {
            W[size_t(Count)] = Job.NrmAdd[size_t(Count)].Weight;
            Bind(1 + Count, Job.NrmAdd[size_t(Count)].Map);
        }
        UseProgram(NormalBlendProgram(Count));
        SetEnv(0, {W[0], W[1], W[2], W[3]});
        SetEnv(1, {W[4], 0, 0, 0});
        SetColour({1, 1, 1, 1});
        FullQuad();
        SetBlendFunc(BlendAlpha);
        if (Job.BeardN) {
            Bind(0, Job.BeardN);
            Bind(1, Job.Beard);
            UseProgram(PTP_BeardNormal);
            FaceQuad();
        }
    } else {
        ClearTo(0.5f, 0.5f, 0, 0);   // a flat normal
        SetBlendFunc(BlendAlpha);
    }
    for (const TCharTexItemRec& Item : Job.Item) {
        const TA2f Ofs = ProcItemOffset(Item.Seed);
        Bind(0, Item.Tex[2]);
        for (const TCharTexLayer& L : Item.Layer) {
            Bind(1, L.Mask);
            Bind(2, L.Material.Tex[2]);
            SetColour({1, 1, 1, 1});
            UseProgram(PTP_LayerNormal);
            SetEnv(0, {Ofs[0], Ofs[1], 0, DetailRepeat(L.Material.Tex[2])});
            FullQuad();
        }
    }
    Attach(nullptr);
    GenerateMips(Job.NrmMap);
}
