// The per-frame binder of generated programs: per frame, sector, shader and object it sets the
// words that select the permutation (LM_PrgState.h), fills the six light slots with the object's
// lights and sends the program parameters the programs read (LM_Renderer_Bind.cpp,
// LM_Renderer_BindObject.cpp). It chooses each shader's shadow samples through the shadow filter
// it is built on. Main thread only.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/maths/LM_Vectors.h"
#include "render/assembler/LM_PrgState.h"
#include "render/binder/LM_ShadowFilter.h"
#include "scene/world/LM_Lights.h"

#include <array>
#include <cstdint>

class T3DView;
class TGeometry;
class TSector;

// An ambient-occlusion map as the binding reads it: mode 2 is the ambient-light volume, any other
// the elevation map; the three texture-generation rows in the scene's frame.
struct TAOMapView {
    int32_t Mode = 1;
    std::array<TA4f, 3> TexGen{};
};

// The fixed-function light entries, which the engine's GL table does not carry: loaded with the
// builder, replaceable by tests and the benchmark (which count them).
struct TLightProcs {
    void (*Lightfv)(GLenum Light, GLenum Name, const GLfloat* Params) = nullptr;
    void (*Lightf)(GLenum Light, GLenum Name, GLfloat Param) = nullptr;
};
extern TLightProcs LightGL;

// A light's shadow map as the frame updates it and the binding binds it: the shadow-map units
// (shadows/) derive from it. A light whose map is of another kind casts no shadow in the programs.
class TRenderShadowMap : public TAbstractShadowMap {
public:
    // Draws the map again for the light's world-matrix row numbered by its PosAxis.
    virtual void Update(const TA3f& Row) {}
    // Binds the map on a texture unit for the shaded passes; true when it is bound (the light then
    // casts its shadow in the programs), false while the map holds no picture.
    virtual bool BindForShading(int32_t Unit) { return false; }
    // The range the receivers measure their distance to the light against, given the light's own:
    // a map that stores distances over a range of its own (the point lights' cube maps) gives it.
    virtual float ReceiverRange(float LightRange) const { return LightRange; }
    T3DView* View = nullptr;           // the view that asked for the update
};

// -- The binder --------------------------------------------------------------------------------------
class TPrgBinder : public TShadowFilter {
public:
    // Forgets what the driver holds: program parameters, light state and emission.
    void ForgetEnvCache();
    // Per frame: the ambient-occlusion map (null: none), the fog distances, the light slots
    // emptied.
    void BindAOMap(const TAOMapView* Map);
    void SetFogParam(float Start, float End);
    void ClearLightState();
    // Per sector: the eye (the camera's position in the scene) and the sector drawn (null: the
    // scene's own frame).
    void BindSector(TSector* Sector, const TA3f& Eye);
    // Per shader: the words, the shader's constants and its reflection map; returns 3 (both
    // program stages set up).
    uint32_t BindShader(TShader& Shader);
    // Per object: its lights into the six slots, its state bits and its constants.
    void BindObject(TGeometry& G, int32_t SubObject);
    void BindLights2(TGeometry& G);
    // The selection of the object just bound, for the shader manager.
    TProgramSelect BoundSelect() const;

    // Frame and binding state.
    uint32_t GEnvState = 0, GShdState = 0;
    TA2f FogDens{0, 1};
    TA4f FogParam{0, 0, 0, 0.33f};
    TA4f GEyeVec{}, CEyeVec{};
    TA4f CAmbLgt{}, CRefCol{}, EmisCol{};
    std::array<TA4f, 3> DAOMapTG{};
    const TAOMapView* DAOMap = nullptr;   // borrowed
    TSector* CSector = nullptr;           // borrowed
    TShader* CurShader = nullptr;         // borrowed
    float MSPassRemain = 0.5f;            // 0.5 outside supersampled frames
    float SdwDtl = 4;                     // the scene's shadow detail
    float DeltaScale = 1.0f;              // the scene's delta-animation scale

    // What the driver holds beyond the program parameters: the fixed-function light state per
    // slot, and the emission last loaded.
    struct TLightState {
        TA4f Diffuse{}, Specular{}, Position{};
        float Atten = 0;
        bool Known = false;
    };
    struct TEmission {
        TA4f Loaded{};
        bool Known = false;
    };

private:
    std::array<TLightState, MaxLightSlots> LightCache{};
    TEmission Emission;
};
