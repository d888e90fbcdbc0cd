// Textures: one OpenGL texture per TTexture, shared by name through the texture manager, loaded
// from files, the project's texture packages or the resource package, and uploaded with their mip
// levels. This unit owns:
//   - TTexture, its reference count and the handle that holds it (TTextureRef, LM_TextureRef.h):
//     code holds a texture only through a handle and never counts by hand; the engine's one
//     TTextureManager (TextureManager), a
//     name-sorted table of shared textures plus the long-name table of StrToTexName;
//   - the texture-format table (TexFormats) that maps pixel formats to GL formats, with the hook
//     through which the byte-reversed and block-compressed rows are added when a context starts;
//   - the upload (level skipping for the detail setting and the size limit, mip chains, CPU mip
//     generation through MipMapHook, cube maps face by face);
//   - the upload queue for textures decoded on other threads and the queue of textures whose last
//     reference went on another thread; both are worked off on the main thread by FlushTexUploads;
//   - the texture-unit cache that keeps redundant bind, enable and environment calls from GL;
//   - PlaceholderImage, the 1 x 1 magenta picture a texture shows when its image is missing.
//
// Threads:
//   - Any thread: GetTexture, AddTexture, StrToTexName, ReleaseTexture, LoadTexImage, the deferred
//     loaders (they decode without locks and lock only to register a name or queue an upload), and
//     copying and dropping texture handles.
//   - Main thread with the context current: everything that calls GL (texture units, BindTexImage,
//     the immediate loaders, FlushTexUploads) and the module functions.
//   - A texture whose last reference goes on another thread is taken out of the name table at once;
//     its GL name is deleted, and the object freed, at the next FlushTexUploads on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/LM_DataSource.h"
#include "core/data/LM_FilePaths.h"
#include "core/data/LM_DataManager.h"
#include "core/images/LM_Images.h"
#include "core/gl/LM_OpenGL.h"
#include "core/names/LM_Events.h"
#include "core/gl/LM_TextureRef.h"
#include "core/names/LM_Names.h"

// -- Parameter bits (TTexture::Params) ---------------------------------------------------------------
// Bits 0-18 come from the loader's caller; at upload the image's ImgFlgs bits 19-31 are OR-ed in.
inline constexpr uint32_t TP_AnisoReduce = 0x00000003;   // anisotropy 2^(level - r); none for r = 3 or r >= level
inline constexpr uint32_t TP_MinLinear = 0x00000010;
inline constexpr uint32_t TP_MagLinear = 0x00000020;
inline constexpr uint32_t TP_MipMap = 0x00000040;        // only when the quality's filter mask has it too
inline constexpr uint32_t TP_MipLinear = 0x00000080;
inline constexpr uint32_t TP_FilterBits = 0x000000F0;    // the bits the filter mask governs
inline constexpr uint32_t TP_LinearData = 0x00000100;    // never the sRGB internal format
inline constexpr uint32_t TP_NoLODBias = 0x00000200;
inline constexpr uint32_t TP_RepeatS = 0x00010000;       // otherwise clamped
inline constexpr uint32_t TP_RepeatT = 0x00020000;
inline constexpr uint32_t TP_RepeatR = 0x00040000;
inline constexpr uint32_t TP_ImageBits = 0xFFF80000;     // taken from the image's ImgFlgs
inline constexpr uint32_t TP_DetailShift = 22;           // bits 22-23: detail class 0-3
inline constexpr uint32_t TP_ShapeShift = 28;            // bits 28-30: 1 1-D, 2 2-D, 3 3-D, 4 cube map

// -- The texture-format table ------------------------------------------------------------------------

struct TOGLTexFormat {
    uint32_t PxlFmt = 0;   // pixel-format code (LMP_PixelFormats)
    GLenum FmtInt = 0;     // internal format for linear data
    GLenum FmtIntS = 0;    // sRGB internal format (the same as FmtInt where there is none)
    GLenum SrcFmt = 0;     // source format of an uncompressed upload
    GLenum SrcRep = 0;     // source type; compressed rows hold their internal format here
};

// Each entry appends rows for the formats a unit provides, in the order of HookOrder's
// TexFormats priorities (the module start joins the block-compressed rows, then the byte-reversed
// rows: the table ends block rows, BGR rows).
extern THookList<void(std::vector<TOGLTexFormat>& Rows)> TexFormatHook;

// TexFormats := the five own rows (RGB8, RGBA8, LUM8, ALPHA8, LUMA8), then TexFormatHook.
void BuildTexFormats();
// For a code with PF_SameBytes set and the block bit clear: the first row equal under
// PF_FamilyMask; otherwise the first row with exactly that code. -1 when none.
int32_t FindTexFormat(uint32_t Code);
// The rows the module's hooks append, for the capability flags given.
std::vector<TOGLTexFormat> BlockTexFormatRows(bool HasS3TC, bool HasLATC, bool HasRGTC);
std::vector<TOGLTexFormat> BGRTexFormatRows();   // BGR8, BGRA8, ZYX8, ZYXV8 (needs OpenGL 1.2)

// -- Textures ----------------------------------------------------------------------------------------

class TTextureManager;
class TTexture;
using PTexture = TTexture*;

// One GL texture. Made and freed only by this unit: a texture lives while its RefCount is above
// 0, and every reference is held by a TTextureRef. Fields other than RefCount are written by the
// loader that made the texture and by uploads on the main thread.
class TTexture {
public:
    TTexture() = default;
    TTexture(const TTexture&) = delete;
    TTexture& operator=(const TTexture&) = delete;

    // Uploads Image (not released) as this texture's levels: merges the image's flags into Params,
    // turns mip-mapping off for a compressed image without a mip chain (reported), converts to the
    // standard format when no GL format fits, skips top levels for the detail setting and the
    // size limit, and generates missing levels through MipMapHook. Cube maps go up face by face.
    // Main thread, context current.
    void BindTexImage(const TLMImage& Image);

    CStr Name{};                               // lower-case; empty for most private textures
    uint32_t Params = 0;
    TLMImage Image{};                          // header of the image last bound or queued; Data is nullptr
    GLenum glMode = 0;                         // target; 0 while unknown
    int32_t glFormat = -1;                     // row of TexFormats; -1 when none
    std::atomic<uint32_t> RefCount{0};         // for registered textures changed under the manager's lock
    std::atomic<TTextureManager*> Manager{nullptr};   // borrowed; nullptr for a private texture
    GLuint glName = 0;                         // 0 until the first upload; main thread only
};

// -- Texture units (main thread, context current) -------------------------------------------------------

inline constexpr int32_t TexUnitCount = 16;   // units the cache tracks; others are refused

// glActiveTextureARB only when Unit differs from the cached active unit.
void SetActiveTexUnit(int32_t Unit);
// Binds Texture (nullptr: disables the unit's target) with environment byte Env on Unit. Nothing
// is sent when the unit already holds this texture under the same GL name, except a changed Env.
// Unless Params has TP_NoLODBias, the texture gets the LOD bias in force (TexLODBias).
void BindTexture(int32_t Unit, PTexture Texture, uint8_t Env);
// The same for a raw GL texture name of target 2-D or 3-D (frame-buffer colour, volume noise).
void BindGLTex2D(int32_t Unit, GLuint Name, uint8_t Env);
void BindGLTex3D(int32_t Unit, GLuint Name, uint8_t Env);
// Env bits 0-3: 0 GL_MODULATE, 1 GL_REPLACE, 3 GL_COMBINE with GL_COMBINE_RGB = GL_ADD,
// 4 GL_BLEND, others no environment call; bit 4: coordinate generation in S and T.
void SetTexEnvMode(int32_t Unit, uint8_t Env);
// Applied to the texture bound on the active unit (nothing when the unit holds none).
void SetTexWrap(uint32_t Params);         // S, T; R only for a 3-D texture
void SetTexFilter(uint32_t Params);       // min/mag from TP_MinLinear, TP_MagLinear, TP_MipMap, TP_MipLinear
void SetTexAnisotropy(uint32_t Params);   // only with GL_EXT_texture_filter_anisotropic
// TexLODBias := the quality's base bias x (Level - 1 when above 1, else Level) / 3.
void SetSupersampleLODBias(int32_t Level);
// The smallest power of two >= N, but not above MaxTextureSize (when that is known).
int32_t ClampPow2TexSize(int32_t N);
// Forgets what the units hold (a new context starts with nothing bound).
void ResetTexUnitCache();

// -- The manager -----------------------------------------------------------------------------------

// A long name and the 16-byte name StrToTexName made for it.
struct TCStrConv {
    CStr cstr{};
    std::string str;
};

// Shared textures by lower-case 16-byte name, sorted by CompareCStrDW. Any thread.
class TTextureManager {
public:
    TTextureManager() = default;
    // Textures still referenced leave the table as private textures: they stay valid for their
    // holders and are freed when their last handle goes.
    ~TTextureManager();
    TTextureManager(const TTextureManager&) = delete;
    TTextureManager& operator=(const TTextureManager&) = delete;

    // Found: Texture holds it (one reference more), true. Otherwise false, Texture empty. What
    // Texture held before is dropped either way.
    bool GetTexture(const CStr& Name, TTextureRef& Texture);
    // Found: Texture holds that texture, false. Otherwise a new texture registered under the name,
    // true. Either way Texture holds one reference more.
    bool AddTexture(const CStr& Name, TTextureRef& Texture);
    // Takes Texture out of the table when it is the one registered under its name.
    void RemoveTexture(PTexture Texture);
    // Texts of up to 16 characters are the name (zero-padded). Longer texts get their first 13
    // characters, the byte 8 and two digits from "01": the same text always gets the same name
    // within this manager, different texts with the same start count up.
    void StrToTexName(std::string_view Text, CStr& Name);

    int32_t Count() const;   // registered textures
    int32_t LongNames() const;

private:
    friend void ReleaseTexture(PTexture& Texture);
    // Index where Name is or belongs; Found says which. TablesMtx held.
    size_t FindLocked(const CStr& Name, bool& Found) const;
    void RemoveLocked(PTexture Texture);

    mutable std::mutex TablesMtx;   // guards Texture, CnvSt and the RefCount of every texture in Texture
    std::vector<PTexture> Texture;  // each texture keeps itself alive through its count
    std::vector<TCStrConv> CnvSt;
};

// -- Loaders ---------------------------------------------------------------------------------------
// Each returns a handle holding one reference to the texture. A nullptr Manager makes a private
// texture (count 1, no name registered). A name already registered is returned as it is, without
// reading the source. A missing image gives PlaceholderImage, except for the Try forms, which give
// nullptr and make no texture. Immediate loaders upload at once (main thread); deferred loaders
// decode on the calling thread and queue the upload for FlushTexUploads.

// Name: the base name of a file source, else the source's 16-byte name. Image: LoadImageSource.
TTextureRef LoadTexture(TTextureManager* Manager, const TDataSource& Source, uint32_t Params);
// Name: the 16-byte name, or a path-kind text (longer than 16 characters through StrToTexName);
// other name kinds give nullptr. Image: LoadTexImage.
TTextureRef LoadTextureFromLibs(TTextureManager* Manager, const TDataSource& Source, uint32_t Params);
// Named as LoadTexture; image from LoadTexImage; queued. Any thread.
TTextureRef LoadTextureDeferred(TTextureManager* Manager, const TDataSource& Source, uint32_t Params);
// An entry of Package (ImageFromMemBlock), queued. Any thread.
TTextureRef LoadPackageTexDeferred(const CStr& Name, TDataLibrary* Package, TTextureManager* Manager,
                                   uint32_t Params);
TTextureRef TryLoadPackageTexDeferred(const CStr& Name, TDataLibrary* Package, TTextureManager* Manager,
                                      uint32_t Params);
// Image is uploaded at once and stays the caller's.
TTextureRef AddTexImage(TTextureManager* Manager, const TLMImage& Image, const CStr& Name, uint32_t Params);
// Takes Image over; it is released after its queued upload. An existing name is reported
// ("Added texture already exists.") and Image released at once. Any thread.
TTextureRef AddTextureDeferred(TTextureManager* Manager, PLMImage Image, const CStr& Name, uint32_t Params);
// An entry of ResourcePackage, uploaded at once.
TTextureRef LoadResourceTexture(const CStr& Name, TTextureManager* Manager, uint32_t Params);
TTextureRef TryLoadResourceTexture(const CStr& Name, TTextureManager* Manager, uint32_t Params);

// With DS_TextureLibs: the lower-case base name in each of TextureLibraries in order; the first
// library that has it ends the search (FFmt 0: native image; otherwise the reader FileFormats
// registers under that index). Then, when nothing was loaded and DS_File is set: the file, or the
// same name in TextureSearchPaths, read by its extension (an unknown one is reported, caption
// "File format error"). True when Image was produced (what it held is released). Any thread.
bool LoadTexImage(PLMImage& Image, const TDataSource& Source);

// -- References and the main-thread queues -------------------------------------------------------------

// Nothing for nullptr. One reference less; the last one frees the texture: on the main thread at
// once (its GL name deleted, the units that hold it cleared, a queued upload dropped), on another
// thread its queued upload is dropped at once and the rest waits for FlushTexUploads. Texture
// becomes nullptr. Any thread. The handle's drop: TTextureRef calls it, nothing else does.
void ReleaseTexture(PTexture& Texture);
// Frees the textures released on other threads, then uploads the queued images in order and
// releases them. Called by the frame step (the host's FlushTextureUploads) and by game code that queued
// textures it needs now. Main thread, context current.
void FlushTexUploads();
int32_t PendingTexUploads();   // queued uploads
int32_t PendingTexFrees();     // textures waiting for the main thread to free them

// -- Module state ----------------------------------------------------------------------------------

// The engine's manager: made by InitialiseTextures and destroyed by FinaliseTextures, nowhere else.
extern std::unique_ptr<TTextureManager> TextureManager;
// 1 x 1 RGB8 (255, 0, 255), 2-D, repeating in S, T and R. Borrowed storage: never released.
extern TLMImage PlaceholderImage;
extern TSharedFilePaths TextureSearchPaths;   // where file sources are looked for after their own folder

// The format table and the driver's limits, in one record: tests reset it with
// ResetTextureState(). Main thread.
struct TTextureState {
    std::vector<TOGLTexFormat> TexFormats;   // rebuilt when a context starts; read by uploads
    int32_t MaxTextureSize = 0;                // GL_MAX_TEXTURE_SIZE at context start; 0 = not known
    int32_t MaxTextureUnits = 1;               // units the driver has; 1 without multitexturing
    GLenum TexClampMode = GL_CLAMP_TO_EDGE;    // GL_CLAMP_TO_EDGE with OpenGL 1.2, else GL_CLAMP
};
TTextureState& TextureState();
void ResetTextureState();   // the start-up values (tests)

// -- Module start and end --------------------------------------------------------------------------

// Makes TextureManager and the raw-texture marker; installs the format-table hooks and the context
// start and shutdown entries; while the unit runs the engine's host flushes the uploads each frame
// (TEngineHost). At context start the format table, the
// limits and the clamp mode are read (after the GL context unit's start); at context shutdown
// every GL name is deleted while the context is still current (the GL context unit releases the
// context after the whole shutdown list). Repeated calls do nothing.
void InitialiseTextures();
bool TextureUnitStarted();   // between InitialiseTextures and FinaliseTextures
// Unhooks, frees the waiting textures and queued images, destroys TextureManager, and empties
// TexFormats and TextureSearchPaths.
void FinaliseTextures();
