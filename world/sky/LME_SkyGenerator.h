// The procedural sky of a scene environment. When the environment's sky is switched on it makes a
// TSkyGenerator through SkyGeneratorFactory (installed by InitialiseSkyGenerator). Whenever the
// environment moves the sun it calls Update, which paints the whole upper sky (colour gradient, sun
// glow and four cloud layers) into the square texture SkyTex through a frame buffer object; every
// frame its DrawEnv calls Render, which draws stars, moon and sun sprites, then the huge display
// dome textured with SkyTex and a fog-coloured cap under the horizon. The sky picture changes only
// in Update, so between sun steps a frame costs the sprites, the dome and the cap.
//
// The clouds are by far the dearest part of the picture (tens of thousands of overlapping
// particles), so they are painted apart, into a pair of cloud pictures of half SkyTex's edge: the
// clouds' colour as blended over black with the sky's alpha (how much they hide the stars, moon and
// sun), and how much of the sky shows through them. The sky's colours are drawn with the cloud
// picture laid over them in the same pass, which gives what blending every particle straight over
// the colours gives. SkyTex is painted at the size asked for (PaintSize). The cloud picture
// is painted again only when something it shows has changed (the sun's place, the cloud colours,
// the layers), and then into a second pair, a budget of particles an Update (and a frame without
// an Update, until it is done): the sky keeps the finished picture meanwhile, so a moving sun
// lights the clouds some twenty Updates late rather than every Update costing the whole picture.
// Only the first picture of a generator is painted in one go. SkyTex itself is painted again only
// in the disc's triangles whose vertex colours changed, unless something else it shows changed.
//
// Shared by every generator of the context (TSkyGenState): the painted discs (kept while a
// generator lives), the sky frame buffer (counted by its users), the dome and cap, the sprite and
// cloud textures, the programs. They go with the context (ReleaseSkyResources, a context-shutdown
// entry), and a later generator makes them again.
//
// Ownership: the environment owns its generator; the generator owns its sky texture, its cloud
// layers and, unless another holder shares it, its reflection map. Main thread only (GL context).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_TextureRef.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/sky/LME_CloudLayers.h"

class TSkyGenerator : public TAbstractSkyGenerator {
public:
    // Create: the shared resources joined (or made), SkyTex of Resolution square (at most the GL
    // limit), the reflection map, then the cloud layers for the environment's cloudiness.
    TSkyGenerator(int32_t Resolution, TSceneEnvironment& Environment);
    ~TSkyGenerator() override;   // Destroy: the layers, SkyTex, the reflection map, the shares
    TSkyGenerator(const TSkyGenerator&) = delete;
    TSkyGenerator& operator=(const TSkyGenerator&) = delete;

    // -- The two virtual operations --
    void Update() override;      // paints SkyTex (and the reflection map) for SunDir and SkyEnvP
    void Render() override;      // the sky of the current frame (after the opaque geometry)

    // -- Steps --
    // Rebuilds layers 1, 2, 4 and 5 for Cloudyness (set it first). Update calls it too once
    // Cloudyness has moved by CloudRebuildStep since the last build: a storm changes it every frame,
    // and a rebuild every frame would cost a frame's time and make the clouds jump each time.
    void GenerateClouds();
    static constexpr float CloudRebuildStep = 0.1f;
    void ColourSky();            // the painted disc's vertex colours
    void UpdateRefMap();         // the brightness-weighted sky into the reflection map

    // -- Fields --
    float Desaturation = 0;      // always 0; no result depends on it
    TA4f SunPos{};               // the sun on the painted disc: x, z in disc units, y = -500
    int32_t resolution = 0;      // the size asked for (at most the GL limit); SkyTex is PaintSize
    float CloudsBuiltFor = 0;    // the cloudiness the layers were last built for
    std::array<TCloudLayer, 7> CloudLayer;   // 1, 2, 4 and 5 are built
    const TSkyEnvParams* Params = nullptr;   // the environment's SkyEnvP, re-pointed by Update
    TTextureRef RefMap;          // the reflection map: Update paints it while another holder shares it
    TSceneEnvironment* SceneEnv = nullptr;   // borrowed: the environment owns us
    float ClrScl = 1;            // colour scale of the cloud passes

    // What the last Render drew (sprites, for the checks of what the sky shows).
    struct TRenderCounts {
        int32_t Stars = 0;
        bool Moon = false, Sun = false, Dome = false;
    } LastRender;

    // SkyTex's edge: the resolution asked for. At half of it the sky straight overhead, where the
    // dome stretches the picture most, shows as blocks a player sees. The cloud pictures are soft
    // and are laid over it filtered: they take half of it (CloudSize), a quarter of the painting.
    int32_t PaintSize() const { return std::max(1, resolution); }
    // The cloud pictures' edge (half PaintSize once they are made); the cost of particles painted an
    // Update at most, in texels with a particle's own cost counted as 64 more (a particle at least;
    // the first picture all at once); the pictures finished and the Updates or frames the last one
    // took.
    int32_t CloudSize = 0;
    double CloudBudget = 1.2e6;
    int32_t CloudPaints = 0;
    int32_t LastPaintSteps = 0;
    // SkyTex is painted again only where its picture changes: when nothing but some of the disc's
    // vertex colours differ from those it was painted with (a sun a step on moves the glow by a
    // level here and there), only the triangles touching them are drawn again, which gives the
    // pixels painting it whole gives (a triangle's pixels depend on its own corners only). With
    // RepaintWhole every Update paints it whole. LastSkyTriangles: the triangles the last
    // painting drew (0: the picture kept as it was).
    // A fog colour moved by a level changes only the corners outside the disc: they alone are
    // painted again (LastSkyCorners).
    bool RepaintWhole = false;
    int32_t LastSkyTriangles = 0;
    bool LastSkyCorners = false;

private:
    // What the cloud picture shows: the sun's place over the disc, the cloud colours at the colour
    // scale, and the layers (which are built, and how often they were: the last two values).
    struct TCloudInputs {
        std::array<float, 20> Values{};
        bool operator==(const TCloudInputs&) const = default;
        bool SameLayers(const TCloudInputs& O) const { return Values[18] == O.Values[18] && Values[19] == O.Values[19]; }
    };
    // Where painting the layers stands: the step (layers 5, 1, 4, 2; 4 when done) and the quad.
    struct TCloudCursor {
        int32_t Step = 0, Quad = 0;
    };
    struct TCloudPicture {
        TTextureRef Colour;      // the clouds over black; alpha: how much they hide what lies behind the sky
        TTextureRef Cover;       // how much of the sky's colour shows through the clouds (rgb)
    };
    // What SkyTex's picture holds besides the disc's vertex colours and the corners' colour: the
    // noise, the cloud picture laid over it and the target. Another value: painted whole.
    struct TSkyPictureKey {
        int32_t Noise = 0;                 // the noise picture's version (0: no noise)
        bool Layered = false, LinearRGB = false;
        int32_t CloudPicture = -1;   // the finished cloud pictures before it (-1: none laid over)
        int32_t Front = 0;
        GLuint Target = 0;
        int32_t Size = 0;
        bool operator==(const TSkyPictureKey&) const = default;
    };
    TCloudInputs CloudInputs() const;
    void PaintSky();             // Update's painting, from SunPos and Params
    // The disc's vertex colours for Params and SunPos into the disc, and the triangles of SkyTex to
    // draw again (all of them, some, or none) for a picture of Key.
    // Corners: the corners outside the disc take another colour (Clear, as the texture holds it).
    const std::vector<uint16_t>& SkyTrianglesToPaint(const TSkyPictureKey& Key, const std::array<uint8_t, 4>& Clear, bool& Whole, bool& Corners);
    // Those triangles into SkyTex (bound for drawing): the colours under the cloud picture (Over),
    // or, without cloud pictures, the particles straight over them; cleared first when Whole.
    void PaintSkyTriangles(const std::vector<uint16_t>& Triangles, bool Whole, bool Corners, const TSkyPictureKey& Key, GLuint Over);
    bool MakeCloudTargets();
    void PaintCloudSlice(double Budget);   // the next particles into the picture being painted
    // Draws the layers' particles from the cursor on, until Budget texels are spent (true when
    // all are drawn), lit by P and the sun at Sun.
    bool DrawCloudLayers(TCloudCursor& Cursor, double Budget, const TSkyEnvParams& P, const TA4f& Sun);
    void DrawStars(const TA4x3f& Cam);
    void DrawMoonAndSun(const TA4x3f& Cam);
    void DrawDomeAndCap(const TA4x3f& Cam);
    TTextureRef OwnSkyTex;       // SkyTex points at it
    std::unique_ptr<TFrameBuffer> CloudBuffer;
    std::array<TCloudPicture, 2> Cloud;
    int32_t Front = 0;           // the finished picture the sky shows
    bool HaveFront = false;
    TCloudInputs FrontFor;
    bool Painting = false;       // the other picture is being painted, for:
    TCloudInputs PaintingFor;
    TSkyEnvParams PaintParams;
    TA4f PaintSun{};
    TCloudCursor PaintCursor;
    int32_t PaintSteps = 0;      // the Updates or frames it has taken so far
    bool UpdatedSinceRender = false;
    std::vector<TA3f> DiscPositions;       // the painted disc's vertices (a copy of the shared disc's)
    std::vector<TA4b> DiscColours;         // the vertex colours of this Update
    std::vector<TA4b> PaintedColours;      // those SkyTex was painted with (empty: not painted yet)
    TSkyPictureKey PaintedKey;
    std::array<uint8_t, 4> PaintedClear{};
    std::vector<TA3f> CornerTriangles;     // the square outside the disc's rim
    std::vector<uint16_t> SomeTriangles;   // the triangles drawn again this Update
    GLuint CloudFragmentProgram = 0;   // while the clouds go into their pictures
};

// The sky factory SkyGeneratorFactory points at while the unit runs.
std::unique_ptr<TAbstractSkyGenerator> CreateSkyGenerator(TSceneEnvironment& Env, int32_t TexSize);

// -- Shared state ------------------------------------------------------------------------------------
struct TSkyGenState {
    std::unique_ptr<TGLGeometry> ColourDisc, RefDisc;   // the painted disc and the reflection disc
    std::vector<uint16_t> DiscTriangles;                // the painted disc's strips as triangles, corners in the strips' order
    std::vector<uint8_t> NoiseBytes;                    // what NoiseTex holds
    int32_t NoiseVersion = 0;                           // counts the pictures NoiseTex held
    int32_t DiscUsers = 0;
    std::unique_ptr<TFrameBuffer> SkyBuffer;            // RefCount: users beyond the first
    std::unique_ptr<TFrameBuffer> RefBuffer;
    std::vector<TA3f> NoiseTable;
    TTextureRef NoiseTex;
    GLuint CloudProgram = 0, LumProgram = 0;
    GLuint CloudTargetProgram = 0;                      // a particle into both cloud targets
    std::array<GLuint, 2> SkyOverProgram{};             // the sky's colours under the cloud picture, without and with noise
    std::unique_ptr<TGLGeometry> Dome, Cap;
    bool ResourcesLoaded = false;
    TTextureRef Sun, Moon, Stars, Mask;
    std::array<TTextureRef, 4> Cloud;                   // the particles of layers 5, 1, 2 and 4
    bool StarsChosen = false;                           // the star sprites and magnitude range
    std::array<uint8_t, 350> StarSprite{};
    float Brightest = 0, Faintest = 0;
    bool ShutdownHooked = false;
    bool SizeReduceLogged = false;                      // a sky too large for the driver, said once a context
};
TSkyGenState& SkyGenState();

// Loads the sprite and cloud textures, fills the random vector table and makes the cloud program
// (once per context).
void LoadSkyResources();
// The context-shutdown entry: frees the dome, the cap, the textures and the programs.
void ReleaseSkyResources();

// -- Module ----------------------------------------------------------------------------------------
void InitialiseSkyGenerator();   // SkyGeneratorFactory := CreateSkyGenerator unless one is set; joins the shutdown list
void FinaliseSkyGenerator();
