// Cameras and the nodes that carry light: TLightSource (point, spot or sun light with colour,
// attenuation, shadows and flicker), TVoxelLight (an ambient light handed to the ambient-light
// system) and TLightAlias (a light's copy inside one sector, in that sector's frame: a light reaches
// every sector through one alias there). Also the propagation of aliases from sector to sector, the
// effect of a light on a geometry, the sorting of light lists and the global ambient light.
//
// Ownership: a sector owns the aliases in its Light list; a light source only borrows its aliases
// (Alias) and owns its shadow map. Light-list entries of geometry borrow aliases from their sector.
//
// Threads: main thread only (sector validation, content loading, the renderer's light binding).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/nodes/LM_SceneNodes.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

class TSector;
class TLightSource;
class TLightAlias;

// ====================================================================================================
// TCamera (kind 3)
// ====================================================================================================
class TCamera : public T3DNode {
public:
    TCamera();                         // FoV 70, ClipRng (100, 5000)
    // Points the camera's local z axis from the target to the camera (the camera looks down -z),
    // rows rebuilt around world up. A target straight above or below keeps a sound basis: the
    // basis then takes +z as its up row instead of dividing by zero.
    void LookAtTarget();

    float FoV = 70.0f;                 // degrees
    TA2f ClipRng{100.0f, 5000.0f};     // near and far clip distance
    P3DNode Target = nullptr;          // node looked at (borrowed)
    TA3f NavPos{};                     // navigation position of the camera controls
};

// ====================================================================================================
// Ambient lights
// ====================================================================================================
enum : uint32_t {
    ALF_Position = 1,                  // TAmbientLight.Flags: position changed
    ALF_Atten = 2,                     // attenuation changed
    ALF_Colour = 4,                    // colour changed
};

// The record handed to the ambient-light system through the scene's AddAmbientLight and
// RemAmbientLight.
struct TAmbientLight {
    uint32_t Flags = 0;
    TA3f Col{}, NewCol{};              // applied and requested colour
    TA3f Pos{}, NewPos{};
    int32_t Rds = 0, MWdt = 0;
    float Atten = 0;                   // attenuation distance
    std::vector<float> IMap, OMap;     // maps of the ambient system
    uint32_t Handle = 0;
};

class TVoxelLight : public T3DNode {
public:
    TVoxelLight();                     // kind $41, Colour (1, 1, 1), Multiplier 1
    void ObjectCompile() override;     // UpdateTerms
    void InstanceCompile() override;   // colour, multiplier, attenuation from the master

    void UpdateColour();               // record's NewCol from Colour and Multiplier
    void UpdateTerms();                // UpdateColour and the record's attenuation

    TA3f Colour{1, 1, 1};
    float Multiplier = 1.0f;
    TAmbientLight AmbLgt;
    float AttenDist = 0;
    float BaseMult = 1.0f;
};

// ====================================================================================================
// Shadow maps (made by the renderer through the scene's ShadowMapFactory)
// ====================================================================================================
class TAbstractShadowMap {
public:
    virtual ~TAbstractShadowMap() = default;
    TLightSource* Light = nullptr;     // borrowed: the light owns the map
    uint32_t ReqUpdate = 0;            // faces to render again; 63 = all six cube faces
    uint32_t VisBits = 0;              // where the light's visible receivers lie: one bit per cube
                                       // face they reach (the cube's order); a directional map's 1
    bool FreezeVol = false;
};

// ====================================================================================================
// TLightSource (kind 5)
// ====================================================================================================
enum : uint32_t {
    OF_LightOff = 0x2,                 // ObjFlag of lights: switched off
    OF_NoAmbientTerm = 0x10000,
    OF_NoSpecularTerm = 0x20000,
    OF_Attenuated = 0x40000,
    OF_CastShadows = 0x100000,         // set at creation
    OF_OrientMask = 0x300,             // orientation kind
    OF_ConeDown = 0x200,               // (ObjFlag & OF_OrientMask) = OF_ConeDown: cone pointing down
    OF_AliasMirrorMask = 0xFF0000,     // bits mirrored into the aliases

    LGF_ShadowDetailMask = 0x3,        // LgtFlags: shadow detail reduction
    LGF_NoAmbientPos = 0x10,           // no ambient-light position updates
    LGF_Flickers = 0x10000,
};

class TLightSource : public T3DNode {
public:
    TLightSource();                    // kind 5, OF_CastShadows, PosAxis 2
    ~TLightSource() override;

    void ObjectCompile() override;     // Multiplier := BaseMult, UpdateTerms
    void InstanceCompile() override;   // every light parameter from the master
    std::unique_ptr<T3DNode> CreateInstance() override;

    // -- Terms --
    void UpdateBaseColour();           // FDiffuse and FSpecular from Colour and Multiplier
    void UpdateColour();               // also MaxRGB, MaxInt, FAmbient and the ambient record
    void UpdateTerms();                // also attenuation factor and range (RExt)
    // -- Per frame --
    // Flicker: drifts AnimOfs in -1..1 and scales the brightness and the parent's glow. TimeDelta is
    // the scene's frame step in ms; the random numbers come from AnimSeed, so a flicker repeats.
    void ProcessAnim(bool UpdateAliases, float TimeDelta);
    void ProcessOff();                 // a switched-off light darkens its emissive parent and children
    // -- Aliases --
    void UpdateAliases();              // copy the light into every alias (changes made outside validation)
    void RemoveAlias(TLightAlias* A);  // A leaves the light and its sector (which then owns it no more)
    int32_t Aliases() const { return int32_t(Alias.size()); }

    TA4f FAmbient{0, 0, 0, 1}, FDiffuse{0, 0, 0, 1}, FSpecular{0, 0, 0, 1};
    float AttenFactor = 0;             // k; 0 = not attenuated
    TA3f MaxRGB{};                     // strongest colour given (the diffuse term)
    float MaxInt = 0;                  // luminance of MaxRGB
    uint32_t LgtFlags = 0;             // LGF_...
    TA3f Colour{1, 1, 1};
    float Ambient = 1.0f;
    float Multiplier = 1.0f;
    float AttenDist = 0;
    float AttenParam = 0;
    float ShadowSoften = 0.5f;
    float ShadowBlur = 0;
    float SpotCut = 0;
    float SpotSft = 1.0f;
    std::vector<TLightAlias*> Alias;   // borrowed: each sector owns its alias
    int32_t PosAxis = 2;               // light grid: 3 = flooded from the light's cell, else every cell
    int32_t SdwDtlReduce = 0;
    TAmbientLight AmbLgt;
    std::unique_ptr<TAbstractShadowMap> ShadowMap;
    float BaseMult = 1.0f;
    float AnimSpd = 0.5f, AnimStr = 0.1f, AnimEmi = 0.5f;
    float AnimOfs = 0, AnimDir = 0;
    bool CastShadows = false;
    uint32_t AnimSeed = 0x2545F491;    // state of the flicker's random numbers
};

// ====================================================================================================
// TLightAlias (kind $80)
// ====================================================================================================
struct TLgtOccluder {
    TLightListItem* LI = nullptr;
    TGeometry* Obj = nullptr;
};

struct TPropagation {
    TA4b ID{};
};

class TLightAlias : public T3DNode {
public:
    // Joins Master's alias list and lives in Sector (which takes ownership).
    TLightAlias(TLightSource* Master, TSector* Sector);
    ~TLightAlias() override;           // gives back its OpenGL light slot

    void UpdateFromMaster();           // the master's placement in this sector's frame, and its terms
    // The effect on a geometry into its light-list entry; true when lit now or lit before.
    bool EffectOnObj(TGeometry& G, TLightListItem& Entry);
    bool AttenUpdateEffect(TGeometry& G, TLightListItem& Entry);
    bool UnattenUpdateEffect(TGeometry& G, TLightListItem& Entry);
    void UpdateOccluder(TGeometry& G, TLightListItem& Entry) {}
    void RemoveOccluder(const TLightListItem& Entry);

    TLightSource* Master = nullptr;    // borrowed; null once the master let go
    uint32_t ValidateFlag = 0;         // 1 = changed since the sectors last looked at it
    TA3f MaxRGB{};
    float MaxInt = 0;
    float MinIntensity = 0.01f;
    int32_t Occluders = -1, OccludersA = -1;
    std::vector<TLgtOccluder> Occluder;
    int32_t Index = 0;
    int32_t GLIndex = -1;              // OpenGL light slot held; -1 = none
    int32_t Binding = -1;
    TA4f FAmbient{}, FDiffuse{}, FSpecular{};
    float AttenFactor = 0;
    float Multiplier = 1.0f;
    float ShadowSoften = 1.0f;
    TAbstractShadowMap* SdwMap = nullptr;   // the master's (borrowed)
    TA4x4f SdwMat = IdentityMat4x4;
    int32_t PosAxis = 2;
    P3DNode RootNode = nullptr;
    std::vector<TPropagation> IVol, OVol;
    bool Attenuated = false;           // which effect EffectOnObj runs
    uint32_t PropagateID = 0;          // frame of the last grid propagation that reached it
    bool CastShadows = false;
};

// -- Propagation --------------------------------------------------------------------------------
// The alias of A's light in Sector, made or refreshed when the light reaches it; null when it does
// not reach or the alias there is already current.
TLightAlias* PropagateAlias(TLightAlias& A, TSector& Sector);
// Spreads A's light depth first into every neighbour it reaches, each sector once per path.
void PropagateLight(TLightAlias& A);

// -- Light lists --------------------------------------------------------------------------------
void SortLightList(TGeometry& G);      // stable, by falling Int
// Squared distance from a sector-space point to G's oriented box; 0 inside.
float PointBoxDistSq(const TA3f& P, const TGeometry& G);

// -- The unit's state ------------------------------------------------------------------------------
// The global ambient light and the OpenGL light slots in one record: tests reset it with
// ResetLightsState(). Main thread.
struct TLightsState {
    TA3f AmbientColour{}, AmbientLevelColour{}, GlobalAmbient{};
    float AmbientLevel = 0, AmbientSqrtLevel = 0, AmbientScale = 1.0f;
    TA4f GLAmbient{};
    // OpenGL light slots GL_LIGHT0 .. +7: the alias bound to each, and whether it is enabled. Filled
    // by the renderer's fixed-function light binding; an alias that goes clears its slot.
    std::array<TLightAlias*, 8> GLLightOwner{};
    std::array<uint8_t, 8> GLLightEnabled{};
};
TLightsState& LightsState();
void ResetLightsState();

// -- Global ambient light -----------------------------------------------------------------------
void SetAmbientLight(const TA3f& Colour, float Level);
void SetAmbientScale(float Scale);
void SetGLAmbient(const TA4f& RGBA);   // also the GL light-model ambient when a context is current

// Frees the OpenGL light slot A holds (LightsState().GLLightOwner), disabling it.
void ReleaseGLLightSlot(TLightAlias& A);
