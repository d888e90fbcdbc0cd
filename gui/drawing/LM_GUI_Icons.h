// Icon atlases: a TIconManager packs many small square pictures (item icons, portraits, the GUI's
// glyphs) into one atlas image and one private texture, and draws any of them as a textured quad
// of the GUI draw list, plainly or with a highlight. Added images are resampled to the icon size
// and converted to the atlas's pixel format; a full atlas doubles its smaller side. The handle of
// an icon is its cell index + 1 (0 = none); owners may record a source handle per cell to find an
// icon again.
//
// Cell k lies at pixel (k mod IconsX * IconSize, k div IconsX * IconSize) of the atlas. Image rows
// count from the bottom, as GL samples them: cell row 0 is at the atlas's bottom edge and a cell's
// picture keeps its own orientation.
//
// The GUI's two managers, LargeIcons and SmallIcons, are made by InitialiseGUI and refilled by
// SetGUIScale at every size change: SmallIcons takes the twelve GUI glyphs first, so they hold
// handles 1 to 12 (GlyphClose .. GlyphCheck) whatever the rebuild hooks add after them.
// Main thread only.
#pragma once

#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/maths/LM_Vectors.h"

#include <cstdint>
#include <memory>
#include <vector>

class TIconManager {
public:
    TIconManager() = default;
    TIconManager(const TIconManager&) = delete;
    TIconManager& operator=(const TIconManager&) = delete;
    // Clear, then the texture is released.
    virtual ~TIconManager();

    // No cells, the atlas freed (size 0). The texture stays until the next upload.
    virtual void Clear();
    // The icon's quad of IconSize pixels with its top-left corner at (X, Y), in GUIColour, with
    // BlendFunc. Handles outside the atlas draw nothing. Uploads pending changes first.
    virtual void DrawIcon(int32_t Handle, float X, float Y);
    // When the atlas changed: the texture is made (TexFilter | TP_LinearData) or its pixels
    // replaced. Without a GL context nothing is uploaded and the change stays pending.
    virtual void ValidateTexture();
    // The icon in the skin's text colour 7, then four additive copies shifted one pixel left,
    // right, down and up in accent colour 0: a glow. Both alphas times Opacity.
    virtual void DrawHighlightIcon(int32_t Handle, int32_t X, int32_t Y, float Opacity);
    // A dark outline (black, alpha o * o div 256 for the GUI opacity byte o, at the four one-pixel
    // offsets), then the icon in (o, o, o, o).
    virtual void DrawHighlightIcon2(int32_t Handle, int32_t X, int32_t Y);

    // Image (not changed) resampled to IconSize square when it is another size and converted to
    // PixelFormat, pasted into the first free cell; the atlas grows when none is free. The cell
    // records SrcHandle. The new handle, or 0 when the image cannot be resampled or converted
    // (nothing is added).
    int32_t AddIcon(const TLMImage& Image, int32_t SrcHandle);
    // The image prepared as AddIcon does, pasted over the icon Handle; Handle, or 0 on failure
    // (also for a handle outside the atlas). The cell keeps its source handle.
    int32_t ReplaceIcon(const TLMImage& Image, int32_t Handle);
    // The cell becomes free (its pixels stay until it is reused). Other handles are ignored.
    void FreeIcon(int32_t Handle);
    // The handle of the first cell recording SrcHandle (SrcHandle >= 0), or -1.
    int32_t GetIconIndex(int32_t SrcHandle) const;
    // Alpha / 255 of the icon's pixel at column X (0 at the left) and row Y (1 at the bottom row up
    // to IconSize at the top), for atlases of four-byte pixels; 0 for anything else, a handle
    // outside the atlas or a pixel outside the cell.
    float GetIconAlpha(int32_t Handle, int32_t X, int32_t Y) const;

    int32_t AtlasWidth() const { return Img ? Img->Size[0] : 0; }
    int32_t AtlasHeight() const { return Img ? Img->Size[1] : 0; }
    int32_t CellCount() const { return int32_t(IconUse.size()); }
    const TLMImage* Atlas() const { return Img.Get(); }
    GLuint TextureName() const { return Tex ? Tex->glName : 0; }
    // The texture goes (the context is ending); the next ValidateTexture makes it again.
    void ReleaseTex();

    bool TextureInvalid = false;
    std::vector<int32_t> IconUse;   // per cell in row order: the owner's source handle, -1 when free
    int32_t IconsX = 0, IconsY = 0;
    int32_t IconSize = 32;
    uint32_t PixelFormat = PF_RGBA8;
    uint32_t TexFilter = 3;
    void* Owner = nullptr;          // for the owner's use
    uint16_t BlendFunc = 0x203;

protected:
    // The image as a cell takes it: IconSize square, in PixelFormat. nullptr when it cannot be.
    PLMImage Prepare(const TLMImage& Image) const;
    // A new cell (the atlas grows by doubling); its index.
    int32_t NewCell();
    // The icon's quad, in C with Blend; false for a handle outside the atlas.
    bool Quad(int32_t Handle, float X, float Y, const TA4b& C, uint16_t Blend);

    PLMImage Img;             // the atlas; nullptr while empty
    TTextureRef Tex;          // private, made on the first upload
};

// The smallest power of two from 1 to 65536 that is >= N (65536 for anything larger).
int32_t NextPow2(int32_t N);

// -- The GUI's managers ---------------------------------------------------------------------------

extern std::unique_ptr<TIconManager> LargeIcons;   // LUMA8, LargeIconSize
extern std::unique_ptr<TIconManager> SmallIcons;   // ALPHA8, SmallIconSize: the glyphs first

// Handles of the glyphs in SmallIcons (0 until they are built), in one record: tests reset it
// with ResetGlyphState(). Main thread.
struct TGlyphState {
    int32_t GlyphClose = 0, GlyphHide = 0, GlyphMaximise = 0, GlyphRestore = 0, GlyphRight = 0, GlyphLeft = 0,
        GlyphUp = 0, GlyphDown = 0, GlyphCollapse = 0, GlyphExpand = 0, GlyphDropBar = 0, GlyphCheck = 0;
};
TGlyphState& GlyphState();
void ResetGlyphState();

// Makes both managers (once).
void InitialiseGUIIcons();
void FinaliseGUIIcons();
// Both managers cleared and sized for the current GUI unit, the glyphs added to SmallIcons, then
// IconRebuildHook, then both textures uploaded (large first).
void RebuildGUIIcons();
// The context goes: the textures go with it; the next upload makes them again.
void ReleaseGUIIconTextures();

// -- Glyphs ---------------------------------------------------------------------------------------

// Most glyphs fit a box of n = (3u - 3) or 1 pixels whose top-left corner is 2 pixels into the image.
inline int32_t GUIGlyphBox(int32_t U) { return (3 * U - 3) | 1; }
inline constexpr int32_t GUIGlyphCount = 12;
// Glyph 0 (close) .. 11 (check mark), in the order of their handles, drawn for unit U into an
// ALPHA8 image (cleared first): strokes 255, softened edges 112 to 240, dim parts 128 to 144.
void DrawGUIGlyph(int32_t Glyph, TLMImage& Image, int32_t U);
// Adds the twelve glyphs to SmallIcons at the current unit and stores their handles.
void BuildGUIGlyphs();
// A glyph of SmallIcons with its box centred in the rectangle (L, T)-(R, B): in GUIColour, or
// highlighted (the skin's glow, full strength) for a hovered or pressed button.
void DrawGUIGlyphIn(int32_t Handle, int32_t L, int32_t T, int32_t R, int32_t B, bool Highlight);
