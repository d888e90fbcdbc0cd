// Global ambient-occlusion maps: what darkens the ambient light of surfaces that lie under or beside
// higher geometry. TGlobalAOMap is what the renderer's maps share (the renderer makes one lazily
// through CreateAOMapProc by its AOMapMode: 1 the elevation map here, 2 the ambient light volume).
// TElevAOMap is a top-down depth image of the scene around the camera target (the height of the
// highest caster per texel), blurred by a generated Gaussian program into half- and quarter-size
// textures. The quarter-size result is
// bound with an eye-linear coordinate matrix (TexGen), and the generated shaders compare a point's
// height with the blurred height above it.
//
// The renderer, every frame: SetView (or ClearView), then Update while its AOUpdate is set, and
// Bind on unit 5 for the shaded passes. The map owns its frame buffers, textures and program.
// Main thread only, with the context current.
#pragma once

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/maths/LM_Vectors.h"
#include "render/renderer/LM_Renderer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// -- The interface -------------------------------------------------------------------------------
// The renderer's map interface (LM_Renderer.h: Initialise, Reset, Update, Bind, the view it sets)
// with what every global map shares: the coordinate matrix the shaders read it through.
class TGlobalAOMap : public TRendererAOMap {
public:
    // The mode and the S, T and R rows of TexGen, as the program binding reads them.
    const TAOMapView* BindingView() const override { return &Binding; }

    TA4x4f TexGen{};                 // rows S, T, R, Q: world point to map coordinates and depth
    uint32_t Mode = 0;

protected:
    void PublishTexGen() {
        Binding.Mode = int32_t(Mode);
        for (size_t I = 0; I < 3; ++I) Binding.TexGen[I] = TexGen[I];
    }

private:
    TAOMapView Binding;
};

// The map of a mode for the renderer's CreateAOMapProc: mode 1 the elevation map, mode 2 the
// ambient-light volume (LM_AmbientVolume.h); null for any other.
std::unique_ptr<TRendererAOMap> CreateGlobalAOMap(uint32_t Mode);

// -- Blur kernel and program -----------------------------------------------------------------------
// Gaussian weights for radius R (R - 1 tap pairs; R below 1 counts as 1): sigma = 0.5 R under six
// pairs, else 0.4 R, normalised so the symmetric kernel of 2 (R - 1) + 1 taps sums to 1.
std::vector<float> AOBlurWeights(int32_t Radius);
// The luminance blur program for radius R; tap offsets are program locals 0 .. R - 2.
std::string AOBlurProgramText(int32_t Radius);

// -- The elevation map ---------------------------------------------------------------------------
inline constexpr float AOUnitsPerTexel = 15;
inline constexpr float AOMaxHeight = 1700;   // heights 0 .. 1700 are kept; the rest is clipped
inline constexpr int32_t AOSnapTexels = 4;   // the map follows the target in steps this wide

class TElevAOMap : public TGlobalAOMap {
public:
    TElevAOMap() { Mode = 1; }
    ~TElevAOMap() override;          // frame buffers, program, textures, MemBuf
    TElevAOMap(const TElevAOMap&) = delete;
    TElevAOMap& operator=(const TElevAOMap&) = delete;

    void Initialise() override;      // the blur program (radius 7), both frame buffers, the textures
    // Reset keeps the interface's: nothing to forget, the map is redrawn every update.
    void Update() override;
    // Tex2 on Unit as a raw 2-D texture, that unit made active, TexGen recomputed.
    void Bind(int32_t Unit) override;

    // The matrices for a target: the snapped top-down view and the orthographic projection.
    void UpdateMatrices(const TA3f& Target);
    // TexGen from VwrMat and PrjMat (the ambient volume calls it after its own updates).
    void UpdateProjection();
    static GLuint BuildBlurProgram(int32_t Radius);

    // Called after the scene's casters, inside the elevation pass (terrain draws itself there):
    // the renderer passes on the scene's procedure.
    std::function<void()> OnRenderAmbOcc;

    // -- State (read freely) --
    TA2i Size{512, 512};             // texels; set before Initialise
    TFrameBuffer Buffer;             // full size; depth attachment Tex0
    TFrameBuffer Buffer2;            // half size; both blur passes
    GLuint Tex0 = 0;                 // full-size depth (the raw elevation)
    GLuint Tex1 = 0;                 // half-size luminance (horizontal pass)
    GLuint Tex2 = 0;                 // quarter-size luminance (vertical pass; the one shading reads)
    TA4x4f VwrMat{};                 // top-down view: world (x, y, z) to (x, z, y), snapped
    TA4x4f PrjMat{};                 // depth 1 - height / 1700
    GLuint FilterFP = 0;
    GLuint AlphaCutFP = 0;           // draws alpha-tested casters (opacity above 0.95 only)
    int32_t BlurRd = 6;              // tap pairs
    int32_t BoundUnit = -1;          // the unit Tex2 was last bound on
    std::vector<uint8_t> MemBuf;     // quarter-size result, row by row from the map's -z edge
    bool CPUOutput = false;          // read the result back into MemBuf after each update (set before Initialise)

private:
    TShader AlphaShader;             // the opacity map and its coordinates, for alpha-tested casters
    void RenderElevation();
    void DrawSceneCasters();
    void Blur();
    bool Ready = false;
};
