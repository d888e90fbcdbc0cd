// Geometry nodes: TGeometry, the drawable node (meshes derive from it), its renderable parts
// (TSubObject, one per material range), its light list, and the two controller bases that change
// it each frame: TVertexController (morphs) and TGeomController (skins).
//
// Ownership: parts are shared objects. A master holds its parts; an instance either holds the very
// same part objects (the default) or, with OF_OwnPartCopies, parts of its own that share the master
// part's wire-frame list and primitive list. A part (and each list) is freed when the last holder
// lets go, so an instance never frees what its master allocated, whichever of the two goes first,
// and a master handing its role to an instance hands its parts over with it. Each part holds one
// reference on its material and releases it when freed. A geometry owns its vertex controllers and
// its geometry controller; light-list entries borrow the sector's light aliases.
//
// Threads: main thread (compile, release and drawing touch GL objects).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_Shaders.h"
#include "scene/nodes/LM_SceneNodes.h"

class TGeometry;
class TLightAlias;

// -- ObjFlag bits of geometry (with those of T3DNode) ---------------------------------------------
enum : uint32_t {
    OF_ReceivesAO = 0x1000,         // darkened by the renderer's ambient-occlusion map
    OF_OwnPartCopies = 0x4000,      // each instance gets its own copies of the master's parts
    OF_DeltaFormat = 0x8000,        // parts get the vertex-format bit $40 (deltas)
    OF_CastsShadows = 0x10000,      // set by compile: some part's material casts shadows
    OF_Lit = 0x20000,               // set by compile: MaxLitOut is not zero
    OF_InLightLists = 0x30000,      // both: takes part in the sector's light lists
    OF_NoTraversal = 0x40000,       // kept out of the material traversal lists
    OF_NoShadowNoLight = 0x80000,   // compile leaves OF_CastsShadows and OF_Lit off
    OF_FadeModeShift = 28,          // bits 28-30: fade mode (2: MaxFade 1.0, 3: MaxFade 0.45)
    OF_FadeModeMask = 0x70000000,
    OF_FadeWithParent = 0x80000000, // fade with the parent geometry; dropped when the parent is not
};

enum : uint32_t {
    SOF_GlowScaled = 0x10,          // SOFlags: the part's emission is scaled by EmisScale (0: no glow)
    SOF_Opaque = 0x80000,           // SOFlags: the material's BlendMode is 0
    GS_FadeOut = 1,                 // GeomState: fading out
};

// ====================================================================================================
// TSubObject: one renderable part, the vertex store and primitive list of one material range.
// ====================================================================================================
class TSubObject : public TGLGeometry {
public:
    TSubObject();                      // last face -1, static-draw buffers, back faces culled
    ~TSubObject() override;            // releases the material; the vertex store goes with the base

    std::function<void()> RenderProc;  // draws the part; by default this part's own Render
    TA2i FRng{0, -1};                  // first and last face in the mesh
    TA2i VRng{};                       // first and last vertex
    int32_t IndxSz = 0;                // index size in bytes
    uint32_t VBMode = 0x88E4;          // GL buffer usage (GL_STATIC_DRAW)
    uint32_t VrtxReqs = 0;             // vertex data the material needs (TMaterial::Requires bits)
    TMaterial* Material = nullptr;     // one reference held (released by the destructor)
    // Wire-frame edges as a primitive list: made for the master's part, shared with its copies.
    std::shared_ptr<TPrimitiveList> WireMem;
    std::vector<TA3f> VrtDelta;        // per-vertex deltas (morphs, skins); empty = none
    std::vector<TA4f> VTangent;        // per-vertex tangents; empty = none
    uint32_t SOFlags = 0;              // SOF_...
    float EmisScale = 1.0f;
    bool BackCulled = true;
    bool CastShadow = false;
    bool ShadowAlpha = false;          // shadows use the material's alpha
};
using SharedSubObject = std::shared_ptr<TSubObject>;

// -- Material references ---------------------------------------------------------------------------
// The material manager (a higher layer) installs its release: drop one reference, and at zero move
// the material to the manager's removed list under MaterialLock. Unset (no manager, tests), the
// count is only lowered; below zero "Negative material reference count." is reported.
extern void (*ReleaseMaterialProc)(TMaterial* Material);
void ReleaseMaterial(TMaterial*& Material);    // through ReleaseMaterialProc; Material := null
void AddMaterialRef(TMaterial* Material);      // a new part takes the material; null is ignored

// One light alias of the sector and its effect on a geometry; the entries form a chain by falling Int.
struct TLightListItem {
    float Int = 0;                     // effect of the light on this geometry
    int32_t Prv = -1, Nxt = -1;        // neighbours in the chain; -1 = none
    uint32_t SdwVis = 0;               // shadow visibility bits of the geometry for that light
    TLightAlias* Lgt = nullptr;        // borrowed from the sector
};

// ====================================================================================================
// Controllers (morphs and skins derive from these)
// ====================================================================================================
class TVertexController {
public:
    virtual ~TVertexController() = default;
    // Binds to Owner; false tells the geometry to drop the controller. [Owner := owner, true]
    virtual bool VCCompile(TGeometry& NewOwner);
    // Runs each frame while the owner is visible; true when vertices changed.
    virtual bool VCUpdate() = 0;
    virtual void VCInitVBs() {}        // prepares vertex buffers after a successful compile
    virtual std::unique_ptr<TVertexController> CreateInstance() = 0;   // for an instance

    TGeometry* Owner = nullptr;        // borrowed: the owner holds us
};

class TGeomController {
public:
    virtual ~TGeomController() = default;
    virtual std::unique_ptr<TGeomController> CreateInstance(TGeometry& Node) = 0;
    virtual std::unique_ptr<TGeomController> CreateCopy(TGeometry& Node) = 0;
    virtual void ShiftCoords(const TA3f& Shift) {}   // the node moved to another sector
};

// ====================================================================================================
// TGeometry
// ====================================================================================================
class TGeometry : public T3DNode {
public:
    TGeometry();                       // kind 9, no parts, random RngSeed
    ~TGeometry() override;

    // -- Compile, release and instancing (T3DNode overrides) --
    void ObjectCompile() override;     // vertex formats, shadow and lit bits, fade, OnCompile
    void ReleaseCompiled() override;   // parts free their vertex stores and wire data
    void InstanceDisable() override;   // lets go of the master's parts and its own copies
    void InstanceCompile() override;   // shares or copies the master's parts, makes controllers
    std::unique_ptr<T3DNode> CreateInstance() override;   // CustomInstancing, or a TGeometry

    void CopyMstrSubObjs();            // this instance gets parts of its own (OF_OwnPartCopies)
    void InstanceVControllers();       // vertex controllers made from the master's

    // -- Drawing (GL context current) --
    void Render(int32_t Part);         // GLMat pushed unless OF_SectorSpace, then the part's RenderProc
    void InstRender(int32_t Part);     // GLMat pushed, the part's primitive list from client memory

    // -- Parts --
    std::vector<SharedSubObject> SubObj;
    int32_t SubObjs() const { return int32_t(SubObj.size()) - 1; }   // last index; -1 = none
    int32_t OpqSubObjs = -1;           // opaque-part index; instances copy their master's
    // -- Lighting --
    int32_t FirstLgt = -1;             // head of the light chain in LgtLst; -1 = empty
    std::vector<TLightListItem> LgtLst;   // one per light alias of the sector
    TA3f MaxLitOut{};                  // per channel the strongest LitRGBOut of the parts' materials
    uint32_t GeomFlag = 0;             // bits 16-19: shadow-bias step
    // -- Controllers --
    std::vector<std::unique_ptr<TVertexController>> VController;
    int32_t VControllers() const { return int32_t(VController.size()) - 1; }
    std::unique_ptr<TGeomController> GeomCtrl;
    // -- Shadows and fading --
    float SdwOffset = 0;
    float SdwBias = 1.0f;              // 1 - 0.01 x (GeomFlag bits 16-19) after compile
    float MaxFade = 1.0f;              // the fade level reached when fading out (1 = fully gone)
    float Fade = 0;                    // current fade level; 0 = normal
    uint32_t GeomState = 0;            // GS_...
    uint32_t RngSeed = 0;              // drawn at creation
    float EmisScale = 1.0f;
    std::function<void(TGeometry&)> OnCompile;   // end of ObjectCompile
    // When set, makes the instance instead of the default TGeometry.
    std::function<std::unique_ptr<T3DNode>(TGeometry&)> CustomInstancing;
    P3DNode ShadowExclude = nullptr;   // borrowed, for the shadow code

private:
    void CompilePart(TSubObject& Part);
    void ApplyFadeMode();
    TGeometry* MasterGeometry() const; // InstanceOf as geometry; null when it is not one
};
