// Textures: the format table, the texture-unit cache, the upload, the manager, the loaders and the
// main-thread queues.
#include "core/gl/LM_Textures.h"

#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/gl/LM_GLContext.h"
#include "core/data/LM_DataFiles.h"
#include "core/data/LM_FileNames.h"
#include "core/data/LM_Inifile.h"
#include "core/base/LM_HookOrder.h"
#include "core/base/LM_Assert.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"
#include "core/data/LM_ProjectEditor.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

namespace {
constinit TTextureState TextureStateRec;
}
TTextureState& TextureState() { return TextureStateRec; }
void ResetTextureState() { TextureStateRec = TTextureState{}; }
THookList<void(std::vector<TOGLTexFormat>&)> TexFormatHook;
std::unique_ptr<TTextureManager> TextureManager;
TSharedFilePaths TextureSearchPaths;

namespace {

uint8_t PlaceholderPixel[3] = {255, 0, 255};

}  // namespace

TLMImage PlaceholderImage{.Data = PlaceholderPixel,
                          .Size = {1, 1, 1},
                          .PixelFormat = PF_RGB8,
                          .ImgFlgs = 0x20070000,
                          .RefCount = 0,
                          .StrFlgs = SF_Borrowed,
                          .ImgMemSz = 3,
                          .CodedSz = 0};

namespace {

// -- Module state ----------------------------------------------------------------------------------

// What one texture unit holds. A texture is identified by its object and the GL name it had when
// bound, so a texture that got its name after it was bound, and a second raw GL name bound after a
// first, are both really bound.
struct TTexUnit {
    PTexture Tex = nullptr;
    GLuint Name = 0;
    GLenum Target = 0;   // the enabled target; 0 = none
    uint8_t Env = 0;
};
std::array<TTexUnit, TexUnitCount> TexUnits;   // main thread
int32_t ActiveTexUnit = 0;
// Recorded by the units for raw GL names, so the next BindTexture of a real texture rebinds.
TTexture RawTextureMarker;
// Every texture that holds a GL name (main thread): the context shutdown deletes them all, the
// private ones included.
std::unordered_set<PTexture> GLNamedTextures;

struct TTexBindItem {
    PTexture Tex;
    PLMImage Img;   // dropped after the upload (PlaceholderImage is borrowed: never freed)
};
std::mutex TexQueuesMtx;                     // guards TexUploadQueue and TexFreeQueue
std::vector<TTexBindItem> TexUploadQueue;    // in the order queued
std::vector<PTexture> TexFreeQueue;          // released for the last time on another thread

bool Initialised = false;

constexpr int32_t AllLevels = 64;   // "no last level": generators stop at 1 x 1 long before

// -- Small helpers ---------------------------------------------------------------------------------

CStr LowerName(const CStr& Name) {
    CStr Lower;
    LowerCaseCStr(Lower, Name);
    return Lower;
}

void ReleaseQueuedImage(PLMImage& Image) { Image = nullptr; }

// Takes Tex's queued upload out of TexUploadQueue. TexQueuesMtx held.
void DropQueuedUploadLocked(PTexture Tex) {
    auto It = std::remove_if(TexUploadQueue.begin(), TexUploadQueue.end(), [Tex](TTexBindItem& Item) {
        if (Item.Tex != Tex) return false;
        ReleaseQueuedImage(Item.Img);
        return true;
    });
    TexUploadQueue.erase(It, TexUploadQueue.end());
}

void DeleteGLName(PTexture Tex) {
    if (!Tex->glName) return;
    // Without a GL table the context is gone, and its names with it.
    if (GL.DeleteTextures) GL.DeleteTextures(1, &Tex->glName);
    Tex->glName = 0;
    GLNamedTextures.erase(Tex);
}

// Main thread: the units let go of the texture, its GL name and queued upload go, then the object.
void FreeTexture(PTexture Tex) {
    for (int32_t Unit = 0; Unit < TexUnitCount; ++Unit) {
        if (TexUnits[Unit].Tex != Tex) continue;
        if (GL.Disable) {
            BindTexture(Unit, nullptr, 0);
        } else {
            TexUnits[Unit] = TTexUnit{};
        }
    }
    DeleteGLName(Tex);
    {
        std::scoped_lock Lock(TexQueuesMtx);
        DropQueuedUploadLocked(Tex);
    }
    if (TTextureManager* Manager = Tex->Manager.load()) Manager->RemoveTexture(Tex);
    delete Tex;   // the one place textures are freed; NewTexture is where they are made
}

// A new texture with one reference for its creator.
PTexture NewTexture(const CStr& Name, TTextureManager* Manager) {
    auto* Tex = new TTexture;
    LowerCaseCStr(Tex->Name, Name);
    Tex->Manager = Manager;
    Tex->RefCount = 1;
    return Tex;
}

}  // namespace

// The one door through which this unit hands out the references it takes.
struct TTextureMaker {
    static TTextureRef Adopt(PTexture Tex) { return TTextureRef(Tex); }
};

namespace {

// True when Tex is new and the caller sets it up; false for a texture registered before.
bool AcquireTexture(TTextureManager* Manager, const CStr& Name, TTextureRef& Tex) {
    if (Manager) return Manager->AddTexture(Name, Tex);
    Tex = TTextureMaker::Adopt(NewTexture(Name, nullptr));
    return true;
}

}  // namespace

// -- The texture-format table ------------------------------------------------------------------------

std::vector<TOGLTexFormat> BlockTexFormatRows(bool HasS3TC, bool HasLATC, bool HasRGTC) {
    std::vector<TOGLTexFormat> Rows;
    for (const TBlockTexFormat& B : ListBlockTexFormats(HasS3TC, HasLATC, HasRGTC))
        Rows.push_back({B.PxlFmt, B.FmtInt, B.FmtIntS, B.SrcFmt, B.SrcRep});
    return Rows;
}

std::vector<TOGLTexFormat> BGRTexFormatRows() {
    return {
        {PF_BGR8, GL_RGB8, GL_SRGB8_EXT, GL_BGR, GL_UNSIGNED_BYTE},
        {PF_BGRA8, GL_RGBA8, GL_SRGB8_ALPHA8_EXT, GL_BGRA, GL_UNSIGNED_BYTE},
        {PF_ZYX8, GL_RGB8, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE},
        {PF_ZYXV8, GL_RGBA8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    };
}

namespace {

void AppendRows(std::vector<TOGLTexFormat>& Rows, const std::vector<TOGLTexFormat>& More) {
    Rows.insert(Rows.end(), More.begin(), More.end());
}

void BlockFormatsHook(std::vector<TOGLTexFormat>& Rows) {
    AppendRows(Rows, BlockTexFormatRows(GLContextState().GLCaps.HasS3TC, GLContextState().GLCaps.HasLATC, GLContextState().GLCaps.HasRGTC));
}

// GL_BGR is OpenGL 1.2.
void BGRFormatsHook(std::vector<TOGLTexFormat>& Rows) {
    if (GLContextState().GLCaps.HasGL12) AppendRows(Rows, BGRTexFormatRows());
}

}  // namespace

void BuildTexFormats() {
    TextureState().TexFormats = {
        {PF_RGB8, GL_RGB8, GL_SRGB8_EXT, GL_RGB, GL_UNSIGNED_BYTE},
        {PF_RGBA8, GL_RGBA8, GL_SRGB8_ALPHA8_EXT, GL_RGBA, GL_UNSIGNED_BYTE},
        {PF_LUM8, GL_LUMINANCE8, GL_SLUMINANCE8_EXT, GL_LUMINANCE, GL_UNSIGNED_BYTE},
        {PF_ALPHA8, GL_ALPHA8, GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE},
        {PF_LUMA8, GL_LUMINANCE8_ALPHA8, GL_SLUMINANCE8_ALPHA8_EXT, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    };
    TexFormatHook.Execute(TextureState().TexFormats);
}

int32_t FindTexFormat(uint32_t Code) {
    const bool ByFamily = (Code & PF_SameBytes) && !(Code & PF_BlockCompressed);
    for (size_t I = 0; I < TextureState().TexFormats.size(); ++I) {
        const uint32_t Row = TextureState().TexFormats[I].PxlFmt;
        if (ByFamily ? SamePixelFamily(Row, Code) : Row == Code) return int32_t(I);
    }
    return -1;
}

// -- Texture units -------------------------------------------------------------------------------------

namespace {

bool ValidUnit(int32_t Unit) { return Unit >= 0 && Unit < TexUnitCount; }

void BindUnit(int32_t Unit, PTexture Tex, GLuint Name, GLenum Target, bool LODBias, uint8_t Env) {
    LM_ASSERT(ValidUnit(Unit), "texture unit outside the cache");
    TTexUnit& U = TexUnits[Unit];
    if (U.Tex == Tex && U.Name == Name) {
        if (Tex && Env != U.Env) SetTexEnvMode(Unit, Env);
        return;
    }
    SetActiveTexUnit(Unit);
    if (Tex && Name) {
        if (U.Target != Target) {
            if (U.Target) GL.Disable(U.Target);
            GL.Enable(Target);
            U.Target = Target;
        }
        GL.BindTexture(Target, Name);
        if (Env != U.Env) SetTexEnvMode(Unit, Env);
        if (LODBias) GL.TexParameterf(Target, GL_TEXTURE_LOD_BIAS, GLContextState().TexLODBias);
    } else if (U.Target) {
        GL.Disable(U.Target);
        U.Target = 0;
    }
    U.Tex = Tex;
    U.Name = Name;
}

// The target of the texture on the active unit; 0 when it holds none.
GLenum BoundTarget() {
    const TTexUnit& U = TexUnits[ActiveTexUnit];
    return U.Name ? U.Target : 0;
}

}  // namespace

void SetActiveTexUnit(int32_t Unit) {
    if (!ValidUnit(Unit) || Unit == ActiveTexUnit) return;
    if (auto Activate = GL.ActiveTextureARB ? GL.ActiveTextureARB : GL.ActiveTexture) Activate(GL_TEXTURE0 + Unit);
    ActiveTexUnit = Unit;
}

void BindTexture(int32_t Unit, PTexture Texture, uint8_t Env) {
    if (!Texture) {
        BindUnit(Unit, nullptr, 0, 0, false, Env);
        return;
    }
    BindUnit(Unit, Texture, Texture->glName, Texture->glMode, !(Texture->Params & TP_NoLODBias), Env);
}

void BindGLTex2D(int32_t Unit, GLuint Name, uint8_t Env) {
    BindUnit(Unit, &RawTextureMarker, Name, GL_TEXTURE_2D, true, Env);
}

void BindGLTex3D(int32_t Unit, GLuint Name, uint8_t Env) {
    BindUnit(Unit, &RawTextureMarker, Name, GL_TEXTURE_3D, true, Env);
}

void SetTexEnvMode(int32_t Unit, uint8_t Env) {
    if (!ValidUnit(Unit)) return;
    SetActiveTexUnit(Unit);
    auto Switch = (Env & 0x10) ? GL.Enable : GL.Disable;
    Switch(GL_TEXTURE_GEN_S);
    Switch(GL_TEXTURE_GEN_T);
    switch (Env & 0x0F) {
    case 0: GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE); break;
    case 1: GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE); break;
    case 3:
        GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        GL.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_ADD);
        break;
    case 4: GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND); break;
    default: break;   // 2 and the rest: the environment is someone else's (programs)
    }
    TexUnits[Unit].Env = Env;
}

void SetTexWrap(uint32_t Params) {
    const GLenum Target = BoundTarget();
    if (!Target) return;
    auto Mode = [](bool Repeat) { return GLint(Repeat ? GL_REPEAT : TextureState().TexClampMode); };
    GL.TexParameteri(Target, GL_TEXTURE_WRAP_S, Mode(Params & TP_RepeatS));
    GL.TexParameteri(Target, GL_TEXTURE_WRAP_T, Mode(Params & TP_RepeatT));
    if (Target == GL_TEXTURE_3D) GL.TexParameteri(Target, GL_TEXTURE_WRAP_R, Mode(Params & TP_RepeatR));
}

void SetTexFilter(uint32_t Params) {
    const GLenum Target = BoundTarget();
    if (!Target) return;
    GLint Min;
    if (Params & TP_MipMap) {
        Min = GLint(GL_NEAREST_MIPMAP_NEAREST) + ((Params & TP_MinLinear) ? 1 : 0) + ((Params & TP_MipLinear) ? 2 : 0);
    } else {
        Min = GLint((Params & TP_MinLinear) ? GL_LINEAR : GL_NEAREST);
    }
    GL.TexParameteri(Target, GL_TEXTURE_MIN_FILTER, Min);
    GL.TexParameteri(Target, GL_TEXTURE_MAG_FILTER, GLint((Params & TP_MagLinear) ? GL_LINEAR : GL_NEAREST));
}

void SetTexAnisotropy(uint32_t Params) {
    const GLenum Target = BoundTarget();
    if (!Target || !GLContextState().GLCaps.HasAnisotropic) return;
    const int32_t Reduce = int32_t(Params & TP_AnisoReduce);
    const int32_t Level = std::clamp(GLContextState().TexAnisotropyLevel, 0, 4);
    const float Amount = (Reduce == 3 || Reduce >= Level) ? 1.0f : float(1 << (Level - Reduce));
    GL.TexParameterf(Target, GL_TEXTURE_MAX_ANISOTROPY_EXT, Amount);
}

void SetSupersampleLODBias(int32_t Level) {
    GLContextState().TexLODBias = GLContextState().TexBaseLODBias * float(Level > 1 ? Level - 1 : Level) / 3.0f;
}

int32_t ClampPow2TexSize(int32_t N) {
    int32_t P = 1;
    while (P < N && P < (1 << 30)) P <<= 1;
    return TextureState().MaxTextureSize > 0 ? std::min(P, TextureState().MaxTextureSize) : P;
}

void ResetTexUnitCache() {
    TexUnits.fill(TTexUnit{});
    // The cache now counts unit 0 as active, so the driver's active unit must be 0 too: a unit
    // left active by a pass (a shadow map bound on unit 6) would otherwise take the next bind
    // meant for unit 0, and unit 0 would keep texturing draws with what it held.
    if (auto Activate = GL.ActiveTextureARB ? GL.ActiveTextureARB : GL.ActiveTexture) Activate(GL_TEXTURE0);
    ActiveTexUnit = 0;
}

// -- The upload ----------------------------------------------------------------------------------------

namespace {

// What every level call of one upload shares.
struct TUploadRec {
    GLenum Mode = 0;     // the texture's target
    GLenum Target = 0;   // of the level calls: Mode, or one cube face
    GLint Internal = 0;
    const TOGLTexFormat* Row = nullptr;
    uint32_t Format = 0;
    bool Compressed = false;
    int32_t TopLevel = -1;   // the highest GL level sent
};

void UploadLevel(TUploadRec& U, int32_t Level, int32_t W, int32_t H, int64_t Bytes, const uint8_t* Data) {
    // Image depth is always 1 (it is no part of any size rule), so a 3-D texture is one slice.
    switch (U.Mode) {
    case GL_TEXTURE_1D: GL.TexImage1D(U.Target, Level, U.Internal, W, 0, U.Row->SrcFmt, U.Row->SrcRep, Data); break;
    case GL_TEXTURE_3D:
        if (U.Compressed) {
            if (GL.CompressedTexImage3D)
                GL.CompressedTexImage3D(U.Target, Level, GLenum(U.Internal), W, H, 1, 0, GLsizei(Bytes), Data);
        } else if (GL.TexImage3D) {
            GL.TexImage3D(U.Target, Level, U.Internal, W, H, 1, 0, U.Row->SrcFmt, U.Row->SrcRep, Data);
        }
        break;
    default:
        if (U.Compressed) {
            if (GL.CompressedTexImage2D)
                GL.CompressedTexImage2D(U.Target, Level, GLenum(U.Internal), W, H, 0, GLsizei(Bytes), Data);
        } else {
            GL.TexImage2D(U.Target, Level, U.Internal, W, H, 0, U.Row->SrcFmt, U.Row->SrcRep, Data);
        }
    }
    U.TopLevel = std::max(U.TopLevel, Level);
}

// Levels of a full chain down to 1 x 1 (the size rule of images: while w + h > 2, halve).
int32_t FullLevelCount(int32_t W, int32_t H) {
    int32_t N = 1;
    while (W + H > 2) {
        W = std::max(1, W / 2);
        H = std::max(1, H / 2);
        ++N;
    }
    return N;
}

// Top levels not sent: the detail class against the detail setting, then the size limit. Never
// every level: a texture with none would sample black.
int32_t TopLevelsToSkip(int32_t W, int32_t H, uint32_t Params) {
    int32_t S = std::max(0, int32_t((Params >> TP_DetailShift) & 3) - IniState().TextureDetail + 1);
    if (TextureState().MaxTextureSize > 0) {
        while ((W >> S) > TextureState().MaxTextureSize) ++S;
        while ((H >> S) > TextureState().MaxTextureSize) ++S;
    }
    return std::min(S, FullLevelCount(W, H) - 1);
}

// A face with its stored chain: level i goes up as GL level i - Skip, up to level Last.
void UploadChain(TUploadRec& U, const TLMImage& Face, int32_t Skip, int32_t Last) {
    int32_t W = Face.Size[0], H = Face.Size[1];
    int64_t Offset = 0;
    for (int32_t I = 0;; ++I) {
        const int64_t Bytes = CalcLevelSize(W, H, U.Format);
        if (Offset + Bytes > Face.ImgMemSz) break;   // never read past the face
        if (I >= Skip) UploadLevel(U, I - Skip, W, H, Bytes, Face.Data + Offset);
        if (W + H < 3 || I >= Last) break;
        Offset += Bytes;
        W = std::max(1, W / 2);
        H = std::max(1, H / 2);
    }
}

// One face (or the only image): its levels, skipped, generated or taken from its chain.
void UploadFace(TUploadRec& U, const TLMImage& Face, uint32_t Params) {
    const int32_t W = Face.Size[0], H = Face.Size[1];
    if (!Face.Data) {
        UploadLevel(U, 0, W, H, CalcLevelSize(W, H, U.Format), nullptr);   // storage only
        return;
    }
    int32_t Skip = TopLevelsToSkip(W, H, Params);
    const int32_t Last = (Params & GLContextState().TexFilterMask & TP_MipMap) ? AllLevels : Skip;
    if (Face.ImgFlgs & IF_MipChain) {
        UploadChain(U, Face, Skip, Last);
        return;
    }
    int32_t Base = 0;
    if (Skip == 0) {
        UploadLevel(U, 0, W, H, CalcLevelSize(W, H, U.Format), Face.Data);
        Base = Skip = 1;
    } else if (U.Compressed) {
        // Blocks cannot be filtered on the CPU: the whole image stays level 0.
        UploadLevel(U, 0, W, H, CalcLevelSize(W, H, U.Format), Face.Data);
        return;
    }
    if (Skip > Last || !MipMapHook) return;
    TMipLevelRec Rec;
    Rec.Level = Base;
    MipMapHook(Face, Skip, Last, Rec, [&U](const uint8_t* Bytes, TMipLevelRec& Level) {
        UploadLevel(U, Level.Level, Level.Width, Level.Height, Level.MemSz, Bytes);
    });
}

GLenum ShapeTarget(uint32_t Params, const TLMImage& Image) {
    switch ((Params >> TP_ShapeShift) & 7) {
    case 1: return IsBlockFormat(Image.PixelFormat) ? GL_TEXTURE_2D : GL_TEXTURE_1D;   // no compressed 1-D in GL
    case 3: return GL_TEXTURE_3D;
    case 4: return ImageFaces(Image) == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;      // six faces, or it is not one
    default: return GL_TEXTURE_2D;
    }
}

std::string TexName(const TTexture& Tex) { return CStrToPChar(Tex.Name); }

}  // namespace

void TTexture::BindTexImage(const TLMImage& Src) {
    LM_ASSERT(IsMainThread(), "BindTexImage: GL uploads belong to the main thread");
    if (!GL.GenTextures) return;   // no context: nothing can hold the texture
    Image = Src;
    Image.Data = nullptr;          // the pixels stay with their owner
    Params |= Src.ImgFlgs & TP_ImageBits;
    const bool Linear =
        (Params & TP_LinearData) || ((Src.PixelFormat & PF_Value) && !(Src.PixelFormat & PF_BlockCompressed));
    if (IsBlockFormat(Src.PixelFormat) && !(Src.ImgFlgs & IF_MipChain) && (Params & GLContextState().TexFilterMask & TP_MipMap)) {
        ReportMessage(MK_GLError, "BindTexImage", TexName(*this) + ": missing mipmaps on compressed texture.");
        Params &= ~(TP_MipMap | TP_MipLinear);
    }
    PLMImage Converted = nullptr;
    const TLMImage* Img = &Src;
    glFormat = FindTexFormat(Src.PixelFormat);
    if (glFormat < 0) {
        if (Src.Data && CopyImage(Src, Converted, true) && ConvertImageFormat(Converted, 0))
            glFormat = FindTexFormat(Converted->PixelFormat);
        if (glFormat < 0) {
            ReportMessage(MK_GLError, "", "Failed to find compatible texture format: " + TexName(*this));
            return;
        }
        Img = Converted.Get();
    }

    const GLenum Mode = ShapeTarget(Params, *Img);
    if (glName && Mode != glMode) DeleteGLName(this);   // a GL name keeps the target it was first bound to
    glMode = Mode;
    if (!glName) {
        GL.GenTextures(1, &glName);
        GLNamedTextures.insert(this);
    }
    BindTexture(0, this, 0);
    SetTexWrap(Params);
    SetTexFilter(Params & (GLContextState().TexFilterMask | ~TP_FilterBits));
    SetTexAnisotropy(Params);

    TUploadRec U;
    U.Mode = glMode;
    U.Row = &TextureState().TexFormats[size_t(glFormat)];
    U.Format = Img->PixelFormat;
    U.Compressed = IsBlockFormat(U.Format);
    U.Internal = GLint((IniState().LinearRGB && !Linear) ? U.Row->FmtIntS : U.Row->FmtInt);
    if (glMode == GL_TEXTURE_CUBE_MAP) {
        for (int32_t Face = 0; Face < 6; ++Face) {
            TLMImage View = *Img;   // one face as a plain 2-D image, for the level loop and the generator
            View.ImgFlgs = (View.ImgFlgs & ~IF_ShapeMask) | (2u << TP_ShapeShift);
            if (Img->Data) View.Data = Img->Data + int64_t(Face) * Img->ImgMemSz;
            U.Target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(Face);
            UploadFace(U, View, Params);
        }
    } else {
        U.Target = glMode;
        UploadFace(U, *Img, Params);
    }
    // Levels that stop early (a generator that could not filter this format) must not leave a
    // mip-mapped texture incomplete: GL would sample it as black.
    if (U.TopLevel >= 0 && GLContextState().GLCaps.HasGL12) GL.TexParameteri(glMode, GL_TEXTURE_MAX_LEVEL, U.TopLevel);
}

// -- The manager -----------------------------------------------------------------------------------

TTextureManager::~TTextureManager() {
    std::scoped_lock Lock(TablesMtx);
    for (PTexture Tex : Texture) Tex->Manager = nullptr;
    Texture.clear();
    CnvSt.clear();
}

size_t TTextureManager::FindLocked(const CStr& Name, bool& Found) const {
    auto It = std::lower_bound(Texture.begin(), Texture.end(), Name,
                               [](PTexture Tex, const CStr& N) { return CompareCStrDW(Tex->Name, N) < 0; });
    Found = It != Texture.end() && SameCStr((*It)->Name, Name);
    return size_t(It - Texture.begin());
}

void TTextureManager::RemoveLocked(PTexture Tex) {
    bool Found;
    const size_t At = FindLocked(Tex->Name, Found);
    if (Found && Texture[At] == Tex) Texture.erase(Texture.begin() + ptrdiff_t(At));
    Tex->Manager = nullptr;
}

bool TTextureManager::GetTexture(const CStr& Name, TTextureRef& Tex) {
    const CStr Lower = LowerName(Name);
    PTexture Got = nullptr;
    {
        std::scoped_lock Lock(TablesMtx);
        bool Found;
        const size_t At = FindLocked(Lower, Found);
        if (Found) Got = Texture[At];
        if (Got) ++Got->RefCount;
    }
    // Outside the lock: what Tex held may be this manager's, and its release takes the lock.
    Tex = TTextureMaker::Adopt(Got);
    return Got != nullptr;
}

bool TTextureManager::AddTexture(const CStr& Name, TTextureRef& Tex) {
    const CStr Lower = LowerName(Name);
    PTexture Got;
    bool Found;
    {
        std::scoped_lock Lock(TablesMtx);
        const size_t At = FindLocked(Lower, Found);
        if (Found) {
            Got = Texture[At];
            ++Got->RefCount;
        } else {
            Got = NewTexture(Lower, this);
            Texture.insert(Texture.begin() + ptrdiff_t(At), Got);
        }
    }
    Tex = TTextureMaker::Adopt(Got);
    return !Found;
}

void TTextureManager::RemoveTexture(PTexture Tex) {
    if (!Tex) return;
    std::scoped_lock Lock(TablesMtx);
    RemoveLocked(Tex);
}

void TTextureManager::StrToTexName(std::string_view Text, CStr& Name) {
    Name.fill(0);
    if (Text.size() <= size_t(CStrSize)) {
        std::copy(Text.begin(), Text.end(), Name.begin());
        return;
    }
    std::copy_n(Text.begin(), 13, Name.begin());
    Name[13] = 8;
    Name[14] = '0';
    Name[15] = '1';
    std::scoped_lock Lock(TablesMtx);
    for (const TCStrConv& Conv : CnvSt) {
        if (Conv.cstr != Name) continue;
        if (Conv.str == Text) return;
        if (Name[15] == '9') {
            Name[15] = '0';
            ++Name[14];
        } else {
            ++Name[15];
        }
    }
    CnvSt.push_back({Name, std::string(Text)});
}

int32_t TTextureManager::Count() const {
    std::scoped_lock Lock(TablesMtx);
    return int32_t(Texture.size());
}

int32_t TTextureManager::LongNames() const {
    std::scoped_lock Lock(TablesMtx);
    return int32_t(CnvSt.size());
}

// -- References and the main-thread queues -------------------------------------------------------------

void ReleaseTexture(PTexture& Texture) {
    if (!Texture) return;
    PTexture Tex = std::exchange(Texture, nullptr);
    bool Last;
    if (TTextureManager* Manager = Tex->Manager.load()) {
        // Under the table lock, so no GetTexture can pick the texture up as its count reaches 0.
        std::scoped_lock Lock(Manager->TablesMtx);
        LM_ASSERT(Tex->RefCount > 0, "ReleaseTexture: more releases than references");
        Last = --Tex->RefCount == 0;
        if (Last) Manager->RemoveLocked(Tex);
    } else {
        Last = Tex->RefCount.fetch_sub(1) == 1;
    }
    if (!Last) return;
    if (IsMainThread()) {
        FreeTexture(Tex);
        return;
    }
    // GL names are deleted, and the unit cache changed, on the main thread only.
    std::scoped_lock Lock(TexQueuesMtx);
    DropQueuedUploadLocked(Tex);
    TexFreeQueue.push_back(Tex);
}

TTextureRef::TTextureRef(const TTextureRef& Other) : Tex(Other.Tex) {
    // The other handle keeps the count above 0, so no release can free the texture meanwhile.
    if (Tex) Tex->RefCount.fetch_add(1);
}

void TTextureRef::Reset() { ReleaseTexture(Tex); }

namespace {

void QueueUpload(PTexture Tex, PLMImage Img, uint32_t Params) {
    Tex->glMode = GL_TEXTURE_2D;
    Tex->Params = Params;
    Tex->Image = *Img;   // the size is known before the upload
    Tex->Image.Data = nullptr;
    std::scoped_lock Lock(TexQueuesMtx);
    TexUploadQueue.push_back({Tex, std::move(Img)});
}

TTextureRef UploadNow(TTextureRef Tex, PLMImage Img, uint32_t Params) {
    Tex->Params = Params;
    Tex->BindTexImage(Img ? *Img : PlaceholderImage);
    return Tex;
}

// Every GL object of the unit goes while the context is still current; the texture objects stay
// valid for their holders (they are re-uploaded by no one: the context is ending).
void ReleaseAllGLNames() {
    std::vector<PTexture> Frees;
    std::vector<TTexBindItem> Uploads;
    {
        std::scoped_lock Lock(TexQueuesMtx);
        Frees.swap(TexFreeQueue);
        Uploads.swap(TexUploadQueue);
    }
    for (PTexture Tex : Frees) FreeTexture(Tex);
    for (TTexBindItem& Item : Uploads) ReleaseQueuedImage(Item.Img);
    for (PTexture Tex : GLNamedTextures) {
        if (GL.DeleteTextures) GL.DeleteTextures(1, &Tex->glName);
        Tex->glName = 0;
    }
    GLNamedTextures.clear();
    ResetTexUnitCache();
}

}  // namespace

void FlushTexUploads() {
    std::vector<PTexture> Frees;
    std::vector<TTexBindItem> Uploads;
    {
        std::scoped_lock Lock(TexQueuesMtx);
        Frees.swap(TexFreeQueue);
        // Without a context the uploads wait for one.
        if (GL.GenTextures) Uploads.swap(TexUploadQueue);
    }
    for (PTexture Tex : Frees) FreeTexture(Tex);
    // Outside the lock, so loaders are not held up by uploads. A texture released meanwhile on
    // another thread goes to TexFreeQueue and stays valid until the next flush.
    for (TTexBindItem& Item : Uploads) {
        Item.Tex->BindTexImage(*Item.Img);
        ReleaseQueuedImage(Item.Img);
    }
}

int32_t PendingTexUploads() {
    std::scoped_lock Lock(TexQueuesMtx);
    return int32_t(TexUploadQueue.size());
}

int32_t PendingTexFrees() {
    std::scoped_lock Lock(TexQueuesMtx);
    return int32_t(TexFreeQueue.size());
}

// -- Loaders ---------------------------------------------------------------------------------------

namespace {

// A file source is named by its base name, any other by its 16-byte name.
CStr SourceTexName(const TDataSource& Source) {
    CStr Name{};
    if (Source.SrcType & DS_File) {
        GetDataSourceBaseName(Source, Name);
    } else {
        Name = Source.Name;
    }
    return Name;
}

bool LoadFromTextureLibs(PLMImage& Image, const TDataSource& Source) {
    CStr Base{};
    GetDataSourceBaseName(Source, Base);
    const CStr Name = LowerName(Base);
    for (const auto& Lib : TextureLibraries) {
        const int32_t Index = Lib ? Lib->GetEntry(Name) : -1;
        if (Index < 0) continue;
        // The first library that has the name ends the search, whether its entry reads or not.
        TMemoryBlock Block;
        if (!Lib->GetEntryData(Index, Block)) return false;
        return ReadImageBlock(Image, Block, int32_t(Lib->Entry[size_t(Index)].FFmt), CStrToPChar(Name));
    }
    return false;
}

bool LoadFromFile(PLMImage& Image, const TDataSource& Source) {
    TMemoryBlock Block;
    if (!ReadDataSourceFile(Source, Block) && !ReadSearchPathFile(Source, Block, TextureSearchPaths)) return false;
    const std::string Name = GetDataSourceName(Source);
    CStr Ext;
    ExtractExtCStr(Name, Ext);
    const int32_t Index = FileFormats.FindFormat(Ext);
    if (Index < 0) {
        ReportMessage(MK_GLError, "File format error", "Unrecognised file extension: " + CStrToPChar(Ext));
        return false;
    }
    return ReadImageBlock(Image, Block, Index, Name);
}

// The entry Name of Package as an image; nullptr when it is missing or unreadable.
PLMImage PackageImage(TDataLibrary* Package, int32_t Index, const CStr& Name) {
    PLMImage Image = nullptr;
    if (!Package || Index < 0) return nullptr;
    TMemoryBlock Block;
    if (Package->GetEntryData(Index, Block)) ImageFromMemBlock(Image, Block, CStrToPChar(Name));
    return Image;
}

// The shared path of the package loaders: Try forms give nullptr, and make no texture, for a
// missing entry; an existing name is returned as it is either way.
TTextureRef PackageTexture(const CStr& Name, TDataLibrary* Package, TTextureManager* Manager, uint32_t Params,
                           bool Try, bool Deferred) {
    const CStr Lower = LowerName(Name);
    const int32_t Index = Package ? Package->GetEntry(Lower) : -1;
    TTextureRef Tex;
    if (Try && Index < 0) {
        if (Manager) Manager->GetTexture(Lower, Tex);
        return Tex;
    }
    if (!AcquireTexture(Manager, Lower, Tex)) return Tex;
    PLMImage Image = PackageImage(Package, Index, Lower);
    if (!Deferred) return UploadNow(std::move(Tex), std::move(Image), Params);
    QueueUpload(Tex.Get(), Image ? std::move(Image) : PLMImage(&PlaceholderImage), Params);
    return Tex;
}

}  // namespace

bool LoadTexImage(PLMImage& Image, const TDataSource& Source) {
    bool Loaded = false;
    if (Source.SrcType & DS_TextureLibs) Loaded = LoadFromTextureLibs(Image, Source);
    if (!Loaded && (Source.SrcType & DS_File)) Loaded = LoadFromFile(Image, Source);
    return Loaded;
}

TTextureRef LoadTexture(TTextureManager* Manager, const TDataSource& Source, uint32_t Params) {
    TTextureRef Tex;
    if (!AcquireTexture(Manager, SourceTexName(Source), Tex)) return Tex;
    PLMImage Image = nullptr;
    LoadImageSource(Image, Source);
    return UploadNow(std::move(Tex), std::move(Image), Params);
}

TTextureRef LoadTextureFromLibs(TTextureManager* Manager, const TDataSource& Source, uint32_t Params) {
    CStr Name{};
    switch (Source.SrcType & DS_NameMask) {
    case DS_NameCStr: Name = Source.Name; break;
    case DS_NamePath: {
        const std::string_view Text(Source.Path);
        if (Manager && Text.size() > size_t(CStrSize)) {
            Manager->StrToTexName(Text, Name);
        } else {
            StrToCStr(Text, Name);   // a private texture's name is only for messages
        }
        break;
    }
    default: return nullptr;
    }
    TTextureRef Tex;
    if (!AcquireTexture(Manager, Name, Tex)) return Tex;
    PLMImage Image = nullptr;
    LoadTexImage(Image, Source);
    return UploadNow(std::move(Tex), std::move(Image), Params);
}

TTextureRef LoadTextureDeferred(TTextureManager* Manager, const TDataSource& Source, uint32_t Params) {
    TTextureRef Tex;
    if (!AcquireTexture(Manager, SourceTexName(Source), Tex)) return Tex;
    PLMImage Image = nullptr;
    LoadTexImage(Image, Source);
    QueueUpload(Tex.Get(), Image ? std::move(Image) : PLMImage(&PlaceholderImage), Params);
    return Tex;
}

TTextureRef LoadPackageTexDeferred(const CStr& Name, TDataLibrary* Package, TTextureManager* Manager,
                                   uint32_t Params) {
    return PackageTexture(Name, Package, Manager, Params, false, true);
}

TTextureRef TryLoadPackageTexDeferred(const CStr& Name, TDataLibrary* Package, TTextureManager* Manager,
                                      uint32_t Params) {
    return PackageTexture(Name, Package, Manager, Params, true, true);
}

TTextureRef AddTexImage(TTextureManager* Manager, const TLMImage& Image, const CStr& Name, uint32_t Params) {
    TTextureRef Tex;
    if (!AcquireTexture(Manager, Name, Tex)) return Tex;
    Tex->Params = Params;
    Tex->BindTexImage(Image);
    return Tex;
}

TTextureRef AddTextureDeferred(TTextureManager* Manager, PLMImage Image, const CStr& Name, uint32_t Params) {
    TTextureRef Tex;
    if (!AcquireTexture(Manager, Name, Tex)) {
        ReportMessage(MK_GLError, "Texture management", "Added texture already exists.");
        return Tex;
    }
    QueueUpload(Tex.Get(), Image ? std::move(Image) : PLMImage(&PlaceholderImage), Params);
    return Tex;
}

TTextureRef LoadResourceTexture(const CStr& Name, TTextureManager* Manager, uint32_t Params) {
    return PackageTexture(Name, ResourcePackage.get(), Manager, Params, false, false);
}

TTextureRef TryLoadResourceTexture(const CStr& Name, TTextureManager* Manager, uint32_t Params) {
    return PackageTexture(Name, ResourcePackage.get(), Manager, Params, true, false);
}

// -- Module start and end --------------------------------------------------------------------------

namespace {

void TexturesGLStarted() {
    // GLStart applied the quality row after the context unit lowered it for a software renderer.
    if (GLContextState().SoftwareRenderer) {
        GLContextState().TexFilterMask = 3;
        IniState().TextureDetail = 1;
        GLContextState().TexAnisotropyLevel = 0;
    }
    BuildTexFormats();
    if (GL.GetIntegerv) {
        GLint Size = 0, Units = 1;
        GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &Size);
        if (GLContextState().GLCaps.HasMultitexture) GL.GetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS_ARB, &Units);
        TextureState().MaxTextureSize = std::max(Size, 0);
        TextureState().MaxTextureUnits = std::max(Units, 1);
        ReportMessage(MK_LogOnly, "System", "Max texture units: " + std::to_string(TextureState().MaxTextureUnits));
    }
    TextureState().TexClampMode = GLContextState().GLCaps.HasGL12 ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    ResetTexUnitCache();
}

// Last in the shutdown list: the entries before it release their textures first.
void TexturesContextShutdown() {
    ReleaseAllGLNames();
}

}  // namespace

bool TextureUnitStarted() { return Initialised; }

void InitialiseTextures() {
    if (Initialised) return;
    Initialised = true;
    TextureManager = std::make_unique<TTextureManager>();
    RawTextureMarker.glMode = GL_TEXTURE_2D;
    TexFormatHook.Add(BlockFormatsHook, HookOrder::TexFormatsBlock);
    TexFormatHook.Add(BGRFormatsHook, HookOrder::TexFormatsBGR);
    OnGLStarted.Add(TexturesGLStarted, HookOrder::GLStartedTextures);
    OnContextShutdown.Add(TexturesContextShutdown, HookOrder::ShutdownTextures);
}

void FinaliseTextures() {
    if (!Initialised) return;
    Initialised = false;
    OnContextShutdown.Remove(TexturesContextShutdown);
    OnGLStarted.Remove(TexturesGLStarted);
    TexFormatHook.Remove(BGRFormatsHook);
    TexFormatHook.Remove(BlockFormatsHook);
    ReleaseAllGLNames();
    TextureManager.reset();
    TextureState().TexFormats.clear();
    TextureSearchPaths.Clear();
    TextureState().MaxTextureSize = 0;
    TextureState().MaxTextureUnits = 1;
}
