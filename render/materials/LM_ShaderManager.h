// The shader manager: the generated programs of one renderer. Shaders whose parameter words are
// equal share one program set; inside a set one vertex/fragment program pair exists per object
// and environment state actually met while drawing, generated the first time it is needed and
// used by every shader of the set from then on. The shader records made for generated programs
// carry ShaderManagerSetup and ShaderManagerRender, which bind through the program builder
// (LM_ShaderPrograms2.h) and select the permutation. Main thread only (programs need the context).
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/maths/LM_Vectors.h"

#include <cstdint>
#include <functional>
#include <vector>

class TGeometry;
class TTexture;
class TShaderFactory;
struct TManagedMaterial;
struct TMaterialPlugIn;

// -- Parameter words -------------------------------------------------------------------------------
// The two words that describe what a shader's programs compute: the material word (terms, maps,
// wrapped diffuse, fall-offs; MP_ bits of LM_ShaderPrograms2.h) and the shade word (map formats,
// alpha mode, dirt mode, sample quality, refinements; SHP_ bits). They are the shader's
// MatrlParams and ShadeParams; the material compiler fills them and the manager keys its program
// sets by them.
struct TShaderWords {
    uint32_t MatrlParams = 0;
    uint32_t ShadeParams = 0;

    // Low word the material word, high word the shade word.
    uint64_t Key() const { return uint64_t(ShadeParams) << 32 | MatrlParams; }
    static TShaderWords Of(const TShader& S) { return {S.MatrlParams, S.ShadeParams}; }
    bool operator==(const TShaderWords&) const = default;
};

// -- Program sets ------------------------------------------------------------------------------------
// One permutation: the object state, environment state and number of light slots it was made for,
// and its two programs.
struct TShadePrograms {
    uint32_t PShdState = 0, PEnvState = 0;
    int32_t PLights = 0;
    GLuint VPHandle = 0, FPHandle = 0;
};

struct TShadeProgramSet {
    TShaderWords Words;
    bool Used = false;                   // a free set is reused by the next new key
    std::vector<TShadePrograms> Prog;    // in the order generated
    int32_t RefCount = 0;
    int32_t Progs() const { return int32_t(Prog.size()) - 1; }   // last index; -1 none
};

class TShaderManager {
public:
    TShaderManager() = default;
    ~TShaderManager();                   // deletes every program (context current)
    TShaderManager(const TShaderManager&) = delete;
    TShaderManager& operator=(const TShaderManager&) = delete;

    // The set of these words with one reference more; a new set (in the first free slot, else
    // appended) with one reference when there is none.
    int32_t GetProgramSet(const TShaderWords& Words);
    // One reference less; at zero the set's programs are deleted and its slot is free. An index
    // that names no set in use is ignored.
    void DereferenceProgramSet(int32_t Set);
    // Deletes every program of every set and forgets the sets (shaders rebuilt, shutdown).
    void ClearAllPrograms();
    // Finds the permutation of the state the builder holds for the object just bound in set
    // CurPrgSet, generating it the first time, and binds its programs.
    void SelectPermutation();

    int32_t ProgramSets() const { return int32_t(ProgramSet.size()); }
    // Permutations generated since the manager was made.
    int32_t Generated() const { return GeneratedCount; }

    uint32_t ShdState = 0, EnvState = 0;   // the state of the last selection
    uint32_t ShadeQlt = 0;                 // the renderer's shading quality
    std::vector<TShadeProgramSet> ProgramSet;
    int32_t CurPrgSet = -1;                // the set of the shader being drawn
    bool LocalReflect = false;             // screen-space reflections allowed

private:
    int32_t GeneratedCount = 0;
};

// The unit's state in one record: tests reset it with ResetShaderManagerState(). Main thread.
struct TShaderManagerState {
    // The manager the setup and render procedures use; the renderer sets it before drawing.
    TShaderManager* CurShaderManager = nullptr;
    // The shared blood-spatter texture ("spatter01.lmi") that bleeding materials take as their dirt
    // map; supplied by whoever loads the resource package. Unset or null: such materials get none.
    TTexture* (*SpatterTexture)() = nullptr;
};
TShaderManagerState& ShaderManagerState();
void ResetShaderManagerState();

// The setup procedure of generated-program shaders: the shader's program set, then the
// builder's per-shader binding. Returns both program stages (3).
uint32_t ShaderManagerSetup(TShader& Shader);
// The per-object procedure: the builder's per-object binding, then the permutation.
void ShaderManagerRender(TGeometry* Geometry, int32_t SubObject);

// -- The shader compiler -------------------------------------------------------------------------------
// What the compiler reads of a compiled material; the materials unit fills it from its material
// and its revised words. Textures are borrowed; null where the material has no such map.
struct TShaderMaterial {
    uint32_t MatType = 0;                  // SpecialDarkening: drawn without programs
    TA4f Emission{}, Diffuse{}, Specular{}, Reflect{}, Transmit{};
    float Ambient = 0, Opacity = 1, Glossiness = 0, SpecLevel = 1;
    float RefFallOff = 0, RefFallExp = 0, TrnFallOff = 0, TrnFallExp = 0;
    uint32_t BlendMode = 0, MatParams = 0, MatParamsEx = 0, Requires = 0;
    uint32_t ShaderBuildParams2 = 0;       // the revised words; the compiler takes the terms it covers
    int32_t CvrdTerms = 0;                 // terms covered so far (-1 all)
    TTexture* DifTex = nullptr;
    TTexture* EmiTex = nullptr;
    TTexture* SpcTex = nullptr;
    TTexture* RefTex = nullptr;
    TTexture* NrmTex = nullptr;
    TTexture* TrnTex = nullptr;
    TTexture* DspTex = nullptr;
    TTexture* DrtTex = nullptr;
    float RefAmnt = 0;                     // the reflection map's amount (percent)
    float DspAmnt = 0;                     // the displacement map's amount
    uint32_t NrmFlags = 0;                 // the normal map's chunk flags (MTF_ObjectSpaceNormals: no tangents)
};
inline constexpr uint32_t SpecialDarkening = 0xAE01;

// Makes the renderer's shader record for (terms, blend mode); null when it makes none.
using TNewShader = std::function<TShader*(uint32_t Terms, uint32_t BlendMode)>;

// The shader plug-in's compiler: M becomes one shader drawn with generated programs (its words,
// colours, texture slots in the generator's unit order, and a reference to its program set in
// Manager). Nothing happens when M's revised words have no term or NewShader makes no shader.
// Returns the shader, or null.
TShader* CompileShaders(TShaderMaterial& M, const TNewShader& NewShader, TShaderManager& Manager);

// -- The shader plug-in ----------------------------------------------------------------------------
// The material plug-in that turns compiled materials into generated-program shaders: priority 0, no
// per-material data. Its CompileMaterial reads the record's normal-map chunks (LoadNormalMap, with
// the record's origin), its CompileShaders is CompileMaterialShaders on CurShaderManager (nothing
// without one: the material then gets the factory's fallback shader).
inline constexpr uint32_t ShaderPlugInID = 5;
TMaterialPlugIn ShaderPlugIn();
// Registers the plug-in when GL has both ARB program extensions and the list has no plug-in of
// its ID yet; true when it registered it now.
bool RegisterShaderPlugIn();
// Start-up: joins the context-ready list (once), which registers the plug-in (the first time a
// context has both program extensions) and supplies SpatterTexture. The end lets go of the spatter
// texture.
void InstallShaderManagerHooks();
void FinaliseShaderManager();

// The plug-in's shader compiler on a managed material: its colours, words, maps and amounts go to
// CompileShaders, which makes its shader through F.NewShader; the terms it covered (CvrdTerms) and
// its revised words lose what the shader took. Returns the shader, or null.
TShader* CompileMaterialShaders(TManagedMaterial& M, TShaderFactory& F, TShaderManager& Manager, uint32_t& CvrdTerms);

// The spatter texture as the shader plug-in supplies it: "spatter01.lmi" from the resource package,
// else from the texture libraries; loaded once (texture parameters 240 | 0x70000) and held until
// FinaliseShaderManager. Main thread.
TTexture* LoadSpatterTexture();
inline constexpr const char* SpatterTextureName = "spatter01.lmi";
