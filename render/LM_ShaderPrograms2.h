// The program builder: GPU programs in the ARB assembly languages, assembled in memory as a list of
// operations over symbolic operands, then given real temporaries, written as text and handed to the
// driver. The renderer's generated vertex and fragment programs (LM_ShaderGen*.cpp) and the
// terrain, sky, rain, grass and procedural-texture programs are all built here. The builder also
// binds them: per frame, sector, shader and object it holds the words that select a permutation,
// fills the six light slots and sends the program parameters (LM_Renderer_Bind*.cpp), and it
// chooses the shadow filter's sample pattern (LM_ShaderGenShadows.cpp).
//
// There is one builder in the process (ShadePrgBuilder), created when the GL context is ready and
// used on the main thread only.
//
// Every limit of one program (operations, virtual and real temporaries, constant lanes,
// interpolants, index values, text size) is checked: the first breach marks the program failed,
// later primitives do nothing, and the Build call reports it and uploads a fallback program. A
// text the driver refuses is reported by the driver check of LM_HWPrograms and also replaced by
// the fallback, so a permutation never draws wrongly without a message.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/maths/LM_Vectors.h"

#include <functional>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TAbstractShadowMap;
class TGeometry;
class TSector;

// -- Operands ------------------------------------------------------------------------------------
// One 32-bit word: byte 0 the register index, byte 1 the component code (0 none, 1-15 a component
// set, bit 1 = x, 2 = y, 4 = z, 8 = w; 16-20 a full swizzle), byte 2 the register file, byte 3 bits
// 0-1 the index format, bit 31 negate. 0 means "no operand".
struct TPVAR {
    uint32_t Bits = 0;

    uint8_t vIndx() const { return uint8_t(Bits); }
    uint8_t vComp() const { return uint8_t(Bits >> 8); }
    uint8_t vType() const { return uint8_t(Bits >> 16); }
    uint8_t vFlag() const { return uint8_t(Bits >> 24); }
    bool Negated() const { return (Bits & 0x80000000u) != 0; }
    bool IsNone() const { return Bits == 0; }
    // A virtual temporary (file 0, index format 1), negated or not.
    bool IsVTemp() const { return (Bits & 0x03FF0000u) == 0x01000000u; }
    bool operator==(const TPVAR&) const = default;
};

// Register files (the row of the table of texts). Rows 19, 20, 31, 32, 35 are texture targets.
enum : uint8_t {
    RF_Temp = 0, RF_Const, RF_Env, RF_ResTexCoord, RF_FragTexCoord, RF_Texture, RF_VtxAttrib,
    RF_VtxPosition, RF_VtxNormal, RF_VtxTexCoord, RF_VtxColour, RF_VtxColour2, RF_ResColour,
    RF_ResColour2, RF_ResFogCoord, RF_FragColour, RF_FragColour2, RF_FragPosition, RF_FragFogCoord,
    RF_Tex2D, RF_Shadow2D, RF_LightProdDiffuse, RF_LightProdSpecular, RF_MatShininess, RF_SceneColour,
    RF_MatBackEmission, RF_LightModelAmbient, RF_MatDiffuse, RF_FogColour, RF_MVPRow, RF_ModelViewRow,
    RF_TexCube, RF_ShadowCube, RF_LightDiffuse, RF_LightSpecular, RF_Tex3D, RF_ResPosition,
    RF_Count
};
// Index formats.
enum : uint8_t { IF_None = 0, IF_Append = 1, IF_Bracket = 2, IF_Digit = 3 };
// Component codes.
enum : uint8_t {
    PC_X = 1, PC_Y = 2, PC_XY = 3, PC_Z = 4, PC_XZ = 5, PC_YZ = 6, PC_XYZ = 7, PC_W = 8, PC_ZW = 12,
    PC_All = 15, PC_XYWZ = 16, PC_XZYW = 17, PC_WYZX = 18, PC_ZWXY = 19, PC_XWYZ = 20,
};

constexpr TPVAR MakePVar(uint8_t File, uint8_t Index, uint8_t Format, uint8_t Comp = 0) {
    return TPVAR{uint32_t(Index) | uint32_t(Comp) << 8 | uint32_t(File) << 16 | uint32_t(Format) << 24};
}
inline constexpr TPVAR PV_None{};
// Frequently used operands.
constexpr TPVAR PVEnv(uint8_t N) { return MakePVar(RF_Env, N, IF_Bracket); }
constexpr TPVAR PVTexUnit(uint8_t N) { return MakePVar(RF_Texture, N, IF_Bracket); }
constexpr TPVAR PVFile(uint8_t File) { return MakePVar(File, 0, IF_None); }
constexpr TPVAR PVIndexed(uint8_t File, uint8_t N) { return MakePVar(File, N, IF_Bracket); }
constexpr TPVAR PVLight(uint8_t File, uint8_t N) { return MakePVar(File, N, IF_Digit); }

// The operand with its component code replaced (applied to operands without a suffix).
constexpr TPVAR PVarSel(TPVAR V, uint8_t Comp) { return TPVAR{(V.Bits & ~0xFF00u) | uint32_t(Comp) << 8}; }
constexpr TPVAR PVarSelX(TPVAR V) { return PVarSel(V, PC_X); }
constexpr TPVAR PVarSelY(TPVAR V) { return PVarSel(V, PC_Y); }
constexpr TPVAR PVarSelZ(TPVAR V) { return PVarSel(V, PC_Z); }
constexpr TPVAR PVarSelW(TPVAR V) { return PVarSel(V, PC_W); }
constexpr TPVAR PVarSelXY(TPVAR V) { return PVarSel(V, PC_XY); }
constexpr TPVAR PVarSelYZ(TPVAR V) { return PVarSel(V, PC_YZ); }
constexpr TPVAR PVarSelZW(TPVAR V) { return PVarSel(V, PC_ZW); }
constexpr TPVAR PVarSelXYZ(TPVAR V) { return PVarSel(V, PC_XYZ); }
constexpr TPVAR PVarSwzXYWZ(TPVAR V) { return PVarSel(V, PC_XYWZ); }
constexpr TPVAR PVarSwzXZYW(TPVAR V) { return PVarSel(V, PC_XZYW); }
constexpr TPVAR PVarSwzWYZX(TPVAR V) { return PVarSel(V, PC_WYZX); }
constexpr TPVAR PVarSwzZWXY(TPVAR V) { return PVarSel(V, PC_ZWXY); }
constexpr TPVAR PVarSwzXWYZ(TPVAR V) { return PVarSel(V, PC_XWYZ); }
// ORs N into the word: a register index, or a component code when N is shifted left by 8.
constexpr TPVAR PVarWithIndex(TPVAR V, uint32_t N) { return TPVAR{V.Bits | N}; }
constexpr TPVAR Neg(TPVAR V) { return TPVAR{V.Bits ^ 0x80000000u}; }

// -- Vocabulary ----------------------------------------------------------------------------------
enum TPrgOpcode : int32_t {
    OP_MOV, OP_ADD, OP_ADD_SAT, OP_SUB, OP_SUB_SAT, OP_MUL, OP_MUL_SAT, OP_MAD, OP_MAD_SAT, OP_DP3,
    OP_DP3_SAT, OP_DPH, OP_XPD, OP_RSQ, OP_RCP, OP_POW, OP_FRC, OP_SCS, OP_SGE, OP_TEX, OP_LRP, OP_KIL,
    OP_POW_SAT, OP_DP4, OP_MAX, OP_ABS, OP_EX2_SAT, OP_TXB, OP_SIN, OP_LG2, OP_MIN, OP_MOV_SAT,
    OP_Count
};
struct TPrgOpInfo {
    const char* Name;
    int32_t Operands;     // including the destination
    uint32_t ReadMask;    // components read from every temporary source (vComp position); 0 = the
                          // destination's
    bool Scalar;          // the sources are scalars: always written with one component
};
extern const TPrgOpInfo PrgOpInfo[OP_Count];
struct TRegFileInfo {
    const char* Text;
    int32_t Digit;        // index format 3: position of the digit replaced by the index
};
extern const TRegFileInfo RegFileInfo[RF_Count];
// The component code's text (".x", ".xywz", "" for 0 and 15) as written on a destination.
extern const char* const CompText[21];

// -- Records -------------------------------------------------------------------------------------
struct TPrgOp {
    int32_t Op = 0;
    TPVAR Dst, Src1, Src2, Src3;
};
// Live range of a virtual temporary: first write and last read of its xyz and of its w (-1 none),
// the real temporary it was given (-1 none), and the last write of each pair, so that a write
// after the last read still holds the register.
struct TVTemp {
    int32_t WrXYZ = -1, RdXYZ = -1, WrW = -1, RdW = -1;
    int32_t RReg = -1;
    int32_t LastWrXYZ = -1, LastWrW = -1;
};
// A real temporary: the virtual temporaries placed in it that are still live at the operation
// being allocated, and where the lives of the others ended (per pair: xyz, w; -1 none).
struct TRTemp {
    std::vector<int32_t> Occupants;
    std::array<int32_t, 2> DeadEnd{-1, -1};
};
struct TPrgLight {
    const void* Light = nullptr;   // the light alias bound to the slot (borrowed); null when free
    uint32_t Flags = 0;            // bits 8-9 kind (0 directional), 0x800 casts a shadow
    TPVAR LgtVec, LgtAmt;          // fragment-program operands of the light vector and amount
};

// -- Limits --------------------------------------------------------------------------------------
inline constexpr int32_t MaxPrgOps = 1024;
inline constexpr int32_t MaxVTemps = 127;      // indices 0-126
inline constexpr int32_t MaxRTemps = 32;
inline constexpr int32_t MaxCnstLanes = 128;
inline constexpr int32_t MaxInterpolants = 8;  // texture-coordinate sets of the driver
inline constexpr int32_t MaxIndexValue = 99;
inline constexpr int32_t ProgDataSize = 163684;
inline constexpr int32_t MaxLightSlots = 6;
inline constexpr int32_t MaxEnvParams = 64;    // program.env entries the binding sets

// -- Selecting words -------------------------------------------------------------------------------
// Material-parameter word (the shader's MatrlParams).
enum : uint32_t {
    MP_Ambient = 0x1, MP_Diffuse = 0x2, MP_Specular = 0x4, MP_Emission = 0x8, MP_Terms = 0x10000F,
    MP_WrapDiffuse = 0x100, MP_SubSurface = 0x300, MP_TransFallOff = 0x800, MP_Fresnel = 0x4000,
    MP_DiffuseMap = 0x20000, MP_SpecularMap = 0x40000, MP_EmissionMap = 0x80000, MP_Reflection = 0x100000,
    MP_NormalMap = 0x200000, MP_OpacityMap = 0x400000, MP_DisplacementMap = 0x800000,
    MP_TransmissionMap = 0x4000000, MP_DirtMap = 0x8000000, MP_AnyMap = 0x0FEF0000,
    MP_NeedsNormal = 0x100806,
};
// Shade-parameter word (the shader's ShadeParams).
enum : uint32_t {
    SHP_DiffuseMapOnSpecular = 0x1, SHP_DirtMode = 0x70, SHP_TwoLobe = 0x80, SHP_AmbientNormal = 0x200,
    SHP_VertexColours = 0x400, SHP_AlphaMode = 0x7000, SHP_AlphaTest = 0x8000, SHP_NormalFormat = 0x70000,
    SHP_ReflectionFade = 0x80000, SHP_SampleQuality = 0x3000000, SHP_Refinements = 0x30000000,
    SHP_ScreenReflection = 0x40000000,
};
// Object state word.
enum : uint32_t {
    SS_SpaceMask = 0x70000, SS_Tangents = 0x20000, SS_ObjectSpace = 0x40000, SS_WorldSpace = 0x50000,
    SS_Animated = 0x100000, SS_Renormalise = 0x200000, SS_NormaliseView = 0x400000,
    SS_HighQuality = 0x800000, SS_ShadowSamples = 0xF000000, SS_Refinements = 0x30000000,
};
// Environment word: fog mode, ambient occlusion, four bits per light slot from bit 8.
enum : uint32_t {
    CE_FogMode = 0x3, CE_FogLinear = 1, CE_FogPlane = 3, CE_AOMap = 0x10, CE_AOVolume = 0x20, CE_AOMask = 0x30,
    CE_ShadowBits = 0x88888800,
};
inline constexpr uint32_t LF_KindMask = 0x300, LF_Shadow = 0x800;

// What selects one program permutation: the four words and the light slots' flags. The shader
// manager fills it from the shader, the object's lights and the frame; tests and the benchmark
// fill it directly.
struct TProgramSelect {
    uint32_t MatParam = 0, ShdParam = 0, ShdState = 0, CEnvState = 0;
    int32_t Lights = 0;                            // slots in use, 0-6
    std::array<uint32_t, MaxLightSlots> LightFlags{};
};
// The driver features the text depends on.
struct TProgramCaps {
    bool ShadowExt = false;        // ARB_fragment_program_shadow: SHADOW2D compares in hardware
    bool HardwareShadowCube = false;   // "!!NVfp4.0" with SHADOWCUBE
    bool LATC = false;             // the displacement height is in z
};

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
// Binds a light's shadow map on a texture unit; true when it is bound (the light then casts its
// shadow in the programs). The shadow maps install it; unset, no light casts a shadow.
extern bool (*ShadowMapBinder)(TAbstractShadowMap& Map, int32_t Unit);

// -- The builder -----------------------------------------------------------------------------------
class TShadePrgBuilder {
public:
    TShadePrgBuilder();

    // -- Primitives --
    void NewProgram();
    TPVAR AddVctr();
    TPVAR AddSclr();   // a scalar lives in w, so it can share a register with an xyz vector
    TPVAR AddCnst4(const TA4f& V);
    TPVAR AddCnst(float X);
    // Interpolants; the tag names what one carries (LrpTags collects them in order, so that a
    // vertex program's outputs can be compared with its fragment program's inputs).
    TPVAR AddILrp(char Tag = '?');
    TPVAR AddOLrp(char Tag = '?');
    // Appends one operation; a negated source is passed as Neg(operand). Sources of scalar
    // operations are narrowed to one component (x when none is given).
    void OP(int32_t Op, TPVAR Dst, TPVAR Src1 = PV_None, TPVAR Src2 = PV_None, TPVAR Src3 = PV_None);
    // Marks the program failed (first reason kept); later primitives do nothing.
    void Fail(const std::string& Why);
    bool Failed() const { return !FailText.empty(); }
    const std::string& FailReason() const { return FailText; }

    // -- Finishing --
    void ComputeLiveness();
    void AllocateTemps();
    // Writes the text (header lines, then the body) into ProgData; false when it did not fit.
    bool WriteVertexText();
    bool WriteFragmentText();
    std::string_view Text() const { return {ProgData.data(), size_t(Pos)}; }
    // Liveness, allocation, text and upload. Handle receives the program (the old one is
    // deleted); on any failure the failure is reported and Handle gets the fallback program.
    // True when the generated program itself was uploaded.
    bool BuildVertexProgram(GLuint& Handle);
    bool BuildFragmentProgram(GLuint& Handle);

    // -- Generators --
    // Takes the words and the lights' flags. Shadowed directional lights beyond the interpolants
    // left over are drawn unshadowed (their shadow bits are cleared here, in both programs' view).
    void Select(const TProgramSelect& S);
    // Generates the permutation of the current words and light slots into the op list (no text).
    void EmitVertexProgram();
    void EmitFragmentProgram();
    bool GenerateVertexProgram(GLuint& Handle);
    bool GenerateFragmentProgram(GLuint& Handle);
    // What the interpolants carry, in allocation order (one letter each), for the current words:
    // the vertex program writes and the fragment program reads exactly this list.
    std::string InterpolantPlan() const;
    // The material word with what cannot be drawn removed: diffuse and specular without a light.
    uint32_t EffectiveTerms() const;
    // Pieces that the terrain and grass generators use too: the light loop (light vectors and
    // amounts into PLgt) and the ambient amount (times Amount when given).
    void ProcessLights();
    TPVAR GetGlobalAmbient(TPVAR Amount);

    // -- Shadow filter (LM_ShaderGenShadows.cpp) --
    // Once per frame: the quality (1-6; 0 and below give 1, above 6 gives 6) and the softening
    // radius; the next SetShadowSamples uploads its pattern whatever it was before.
    void SetShadowFilter(int32_t Quality, float Soften);
    // The sample count for a shader's sample quality Q (0-3) at the frame's quality (and
    // supersample mode): into ShdState bits 24-27, and the offsets into program.env[22 + k] when
    // the count changed.
    void SetShadowSamples(int32_t Q);

    // -- Binding (LM_Renderer_Bind*.cpp) --
    // Program parameters go through a copy of what the driver holds, so a value already there
    // costs no call; the copy starts empty with each builder (each context).
    void SetEnvVP(int32_t Index, const TA4f& V);
    void SetEnvFP(int32_t Index, const TA4f& V);
    const TA4f& EnvFP(int32_t Index) const { return EnvCache[1][size_t(Index)]; }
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

    // -- Program state --
    int32_t Pos = 0;
    int32_t OpNum = 0;
    std::array<TPrgOp, MaxPrgOps> OpBuf{};
    int32_t VTemps = -1;
    std::array<TVTemp, MaxVTemps> VTemp{};
    int32_t RTemps = -1;
    std::array<TRTemp, MaxRTemps> RTemp{};
    std::vector<char> ProgData;
    int32_t Cnsts = 0;
    std::array<float, MaxCnstLanes> Cnst{};
    int32_t ILrps = 0, OLrps = 0;
    std::string LrpTags;

    // Term bookkeeping of the fragment generator.
    TPVAR PrvTrm, PrvMod;
    uint32_t CurTerms = 0, AllTerms = 0, MapTerms = 0, ThisTerm = 0;
    TPVAR CurTex, DifMap;

    // Selecting words and frame state.
    uint32_t MatParam = 0, ShdParam = 0, ShdState = 0, CEnvState = 0;
    uint32_t GEnvState = 0, GShdState = 0;
    int32_t ShadowQuality = 1;
    int32_t SdwSmps = -1;
    float SdwSoften = 0;
    // Multi-pass supersampling of the current view: mode 0 (off) or 1-4, and the pass drawn.
    int32_t MSRenderMode = 0, MSPass = 0;
    TProgramCaps Caps;

    // Cached operands of the program being generated.
    TPVAR Vwr, Nrm, Sdw, SSNrm, TexCrd, RefScl, DAOAmt, FogAmt, WPos, DrtCol, DrtMap, DAOc, AlphaSrc, Bitngt,
        SdwCbC0, SdwCbC1, SdwRVB;
    std::array<TPVAR, 3> TngMat{};
    bool AlphaInTex = false, SSBias = false;
    // Texture units of the material's maps in this program (PV_None when absent).
    TPVAR EmiMapU, SpcMapU, NrmMapU, DspMapU;

    int32_t PLgts = 0;
    std::array<TPrgLight, 8> PLgt{};

private:
    bool WriteBody();
    void Put(std::string_view S);
    void PutOperand(TPVAR V, bool Source, bool ScalarSource);
    uint32_t DestMask(const TPrgOp& O) const;
    bool Upload(GLuint& Handle, bool Vertex, bool Generated);

    // Fragment generation pieces.
    TPVAR GetShadowAmnt(TPVAR Coords, int32_t Slot);
    TPVAR GetShadowAmntCube(int32_t Slot);
    void InitialisePCF();
    void NewModulation(TPVAR Tex);
    void AddTerm2(TPVAR Term, TPVAR Amount, bool Alpha);
    void ApplyAlpha2(TPVAR R, TPVAR Alpha);
    void FogBlend();
    TPVAR DirtColour();
    TPVAR GetViewVector(char Tag);
    void FinishColourOutput();
    TPVAR GetNormal(TPVAR Unit);
    TPVAR FinishNormal(TPVAR N);
    TPVAR DiffuseAmount(int32_t Slot, bool Several);
    void DoDisplacement(TPVAR Unit);
    TPVAR Fresnel(float K);
    TPVAR ReflectedView();
    TPVAR HemisphereLookup(TPVAR R);
    // A new vector: the sum over the lights of light field Field (xyz) times Amount(light).
    TPVAR SumOverLights(uint8_t Field, const std::function<TPVAR(int32_t)>& Amount);
    void AddAmbient();
    void AddSSAmbient();
    void AddDiffuse2();
    void AddSSDiffuse2();
    void AddEmission();
    void AddSpecular_B();
    void AddReflection();
    void AddSpecRefl2();
    TPVAR VtxBitangent();
    int32_t FogMode() const { return int32_t(CEnvState & CE_FogMode); }
    bool NeedsLightVectors(uint32_t Terms) const;
    bool NeedsNormal() const;

    std::string FailText;
    int32_t Units = 0;   // texture units given to maps so far

    // What the driver holds: program.env of the vertex [0] and fragment [1] programs, valid
    // where the bit is set; the fixed-function light state per slot, and the emission last loaded.
    std::array<std::array<TA4f, MaxEnvParams>, 2> EnvCache{};
    std::array<std::array<bool, MaxEnvParams>, 2> EnvKnown{};
    struct TLightState {
        TA4f Diffuse{}, Specular{}, Position{};
        float Atten = 0;
        bool Known = false;
    };
    std::array<TLightState, MaxLightSlots> LightCache{};
    TA4f EmisLoaded{};
    bool EmisKnown = false;
};

// -- Shadow sample patterns -------------------------------------------------------------------------
// {samples, first point} of each sample set, and the quality table: row = frame quality 1-6
// (row 0 unused), column = the shader's sample quality 0-3, value = sample-set index.
struct TSampleSet {
    int32_t Samples, First;
};
extern const std::array<TSampleSet, 8> ShadowSampleSets;
extern const std::array<std::array<int32_t, 4>, 7> ShadowQualitySets;
// The 123 points of the sample sets, spread over the unit ball; point 0 is the centre.
const std::array<TA3f, 123>& ShadowSamplePoints();
// The points of supersample mode M (1-4): 10 P points for P = 2, 3, 4, 8 passes.
const std::vector<TA3f>& SupersampleShadowPoints(int32_t M);

// The process's builder: made when the GL context is ready, gone at shutdown. Null before.
extern std::unique_ptr<TShadePrgBuilder> ShadePrgBuilder;
// Creates the builder (with the driver's capabilities) when there is none.
void InitialiseShadePrgBuilder();
void FinaliseShadePrgBuilder();
// Joins the two to the context-ready and context-shutdown lists (once); start-up calls it.
void InstallShadePrgBuilderHooks();
