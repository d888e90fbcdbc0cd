// The ambient light volume of game scenes (the renderer's AOMapMode 2): a coarse RGB light volume
// over the scene's grid level, kept on the CPU. Every level cell is cut into GSubs x GSubs columns
// of Dpt slices. The volume starts from a base ambient colour masked by the level's walls; every
// scene light and voxel light adds a soft glow diffused through a 2-D wall mask (so it flows
// around walls and through doorways, never through a closed wall) and spread vertically with a
// Gaussian. Each frame a 128 x 128 x Dpt window around the camera target is packed into bytes
// and streamed into a 3-D texture through two alternating pixel-unpack buffers, so the texture
// shows the window packed one update earlier; TexGen always matches the window the texture holds.
// Levels with a precomputed occlusion volume (a package entry named after the level with the
// extension ".lva") multiply the light by it. Outdoor levels (UseHeightField) add a fourth channel,
// the openness of each cell under the terrain and casters above it, from an elevation map of
// their own centred on the origin.
//
// Main thread only, with the context current for Initialise, Update, Bind and the destructor.
#pragma once

#include "render/shadows/LM_AOMap.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TDataLibrary;
class TLightSource;
struct TAmbientLight;

// TAmbientLight.Flags beside the scene's ALF_ bits: apply the pending change without movement.
inline constexpr uint32_t ALF_Force = 8;

inline constexpr int32_t AmbWindow = 128;          // texels per side of the uploaded window
inline constexpr float AmbLightScale = 0.05f;      // a light's colour in the volume per unit of output
inline constexpr float AmbMoveThreshold = 0.1f;    // a light moved less on every axis keeps its glow

// -- The occlusion volume file ------------------------------------------------------------------
// Little-endian: 16 header bytes (not read), X0, X1, Y0, Y1 (signed 32-bit: the box of columns
// and rows it covers, ends exclusive), then Dpt x (Y1 - Y0) x (X1 - X0) bytes, slice by slice, row
// by row. Each byte b is an occlusion of b / 255.
inline constexpr size_t LvaHeaderBytes = 32;

// Reads an occlusion volume entry into Occ (Wdt x Hgt x Dpt floats, slice-major like the light
// volume; cells outside the file's box keep their values). Refused, with Occ unchanged and Problem
// set: an entry shorter than its header, a box that is empty or reaches outside the volume, or
// fewer occlusion bytes than the box needs.
bool ReadAmbientOccVolume(std::span<const uint8_t> Bytes, int32_t Wdt, int32_t Hgt, int32_t Dpt,
                          std::vector<float>& Occ, std::string& Problem);
// The package entry of a level's occlusion volume: the name lower-cased with its extension
// replaced by ".lva".
std::string AmbientOccEntryName(std::string_view LevelName);

// -- The volume -----------------------------------------------------------------------------------
class TISAmbientMap : public TGlobalAOMap {
public:
    TISAmbientMap();                   // GSubs 20, Dpt 8, Mode 2
    ~TISAmbientMap() override;         // leaves the scene's hooks and lights; frees the GL objects
    TISAmbientMap(const TISAmbientMap&) = delete;
    TISAmbientMap& operator=(const TISAmbientMap&) = delete;

    // Buffers, the scene's light hooks, every light of the scene and every voxel light. Needs
    // Scene; makes the texture and the pixel buffers when GL is up (without, the CPU side works).
    void Initialise() override;
    // After a level's content is loaded: buffers again when FullReset, the maps rebuilt, the
    // occlusion volume forgotten.
    void Reset() override;
    // Lights that changed, then the window around the camera target packed and uploaded.
    void Update() override;
    void Bind(int32_t Unit) override;

    // -- Lights --
    uint32_t AddAmbLgt(TAmbientLight& L);          // its handle (slot + 1)
    void RemoveAmbLgt(TAmbientLight& L);
    void SceneAddLight(TLightSource& L);
    void SceneRemLight(TLightSource& L);
    void SceneChanged() { HeightFieldValid = false; }

    // -- CPU steps (public for the tests; Update and Reset run them) --
    void PrepareMaps();                // wall mask, then the base ambient masked by it
    void BuildWallMask();
    void UpdateLights();               // rebuilds after a structure change, else re-applies moved lights
    void UpdateWindow();               // matrices and packing of this frame's window
    // The light volume cell (x, y, slice); index (s x Hgt + y) x Wdt + x.
    TA3f& Cell(int32_t X, int32_t Y, int32_t S) { return GLMap[(size_t(S) * size_t(Hgt) + size_t(Y)) * size_t(Wdt) + size_t(X)]; }
    float Mask(int32_t X, int32_t Y) const {
        return X < 0 || Y < 0 || X >= Wdt || Y >= Hgt ? 0.0f : WMask[size_t(Y) * size_t(Wdt) + size_t(X)];
    }
    // The occlusion volume of a level (its ".lva" entry in Lib); nothing without one. A refused
    // entry is reported with its name and leaves the map without occlusion. True when one was read.
    bool LoadOcclusion(TDataLibrary& Lib, std::string_view LevelName);
    // The openness channel from an elevation map's read-back (MemBuf, its TexGen recomputed here):
    // its image laid over the middle of the volume, one texel per column. Columns it does not
    // cover keep their openness. Nothing without a read-back of the map's quarter size.
    void InjectHeightField(TElevAOMap& Elev);

    // -- State (read freely; set GSubs, Dpt, BaseAmbient before Initialise or Reset) --
    int32_t GSubs = 20;
    int32_t Dpt = 8;
    int32_t Wdt = 0, Hgt = 0;
    float wres = 30;                   // cell size in world units: 600 / GSubs
    TA3f GridOfs{};                    // cell coordinates of the world origin
    TA3f BaseAmbient{0.01f, 0.012f, 0.016f};
    std::vector<float> WMask, AmbMsk;  // Wdt x Hgt
    std::vector<TA3f> GLMap;           // Wdt x Hgt x Dpt
    std::vector<float> OccMap;         // Wdt x Hgt x Dpt, 0 .. 1
    bool UseOccMap = false;
    bool UseHeightField = false;       // outdoor levels: the fourth channel; a change reallocates
    bool HeightFieldValid = false;
    int32_t Components = 3;            // texel bytes: RGB, or RGB and openness with the height field
    std::vector<uint8_t> EnvAmb;       // Wdt x Hgt x Dpt openness (0 .. 255) with the height field
    std::unique_ptr<TElevAOMap> ElevAOMap;   // the height field's source, made on first use
    bool FullReset = false;
    std::vector<TAmbientLight*> ALgt;  // borrowed; null slots are free
    int32_t FirstFreeLgt = 0;

    // The window: this frame's clamped target and the origin (cells) of what was packed, and the
    // origin of what the texture holds (TexGen follows it). Origins may lie outside the volume:
    // cells there pack as black.
    TA3f NextPos{};
    TA2i PackedOrigin{INT32_MIN, INT32_MIN};
    TA2i TexOrigin{INT32_MIN, INT32_MIN};
    std::vector<uint8_t> FTMap;        // Dpt x 128 x 128 x Components bytes
    uint64_t VolumeVersion = 0;        // counts changes of GLMap, OccMap and EnvAmb
    uint64_t PackedVersion = UINT64_MAX;
    int32_t Packs = 0, Uploads = 0;    // windows packed and textures uploaded, for tests
    TA4x4f VwrMat{}, PrjMat{};
    GLuint AmbTex = 0;
    GLuint TexPBO1 = 0, TexPBO2 = 0;   // PBO1 is filled this update, PBO2 is uploaded from
    bool PBO2Pending = false;          // PBO2 holds a window the texture does not
    TA2i PBO2Origin{INT32_MIN, INT32_MIN};

private:
    void AllocateBuffers();
    void ProcessLight(TAmbientLight& L);
    void Deposit(const TAmbientLight& L, float Sign);
    // The light's glow worked out again at its radius and added; a light whose radius reaches no
    // cell beyond its own drops its map instead.
    void Relight(TAmbientLight& L);
    bool LightCell(const TAmbientLight& L, float& GX, float& GY, float& GZ, int32_t& IX, int32_t& IY) const;
    void PackWindow(const TA2i& Origin);
    void Upload(bool Packed);   // the pending buffer into the texture, a new window into a buffer
    void ComputeTexGen();
    // The texture and staging image were made for another texel size or number of slices.
    bool NeedsAllocation() const { return (Components == 4) != UseHeightField || AllocDpt != std::max(Dpt, 1); }
    int32_t AllocDpt = 0;
    GLenum TexelFormat() const { return Components == 4 ? GLenum(GL_RGBA) : GLenum(GL_RGB); }
    bool Ready = false;                // Initialise ran
    bool HooksInstalled = false;

public:
    int32_t BoundUnit = -1;            // the unit the texture was last bound on
};

// The level loaders' call: the level's occlusion volume from the resource package, made into the
// scene's renderer's map (mode 2, created when the renderer has none). Nothing without an entry.
void LoadAmbientOccVolume(TScene& Scene, std::string_view LevelName);
