// The program assembler: GPU programs in the ARB assembly languages, assembled in memory as a list
// of operations over symbolic operands, then given real temporaries, written as text and handed to
// the driver. It knows operands, operations and registers only; what a program computes is the
// generators' business (LM_PrgGenerator.h), and the terrain, sky, rain, grass and
// procedural-texture programs are assembled with the same primitives.
//
// Every limit of one program (operations, virtual and real temporaries, constant lanes,
// interpolants, index values, text size) is checked: the first breach marks the program failed,
// later primitives do nothing, and the Build call reports it and uploads a fallback program. A
// text the driver refuses is reported by the driver check of LM_HWPrograms and also replaced by
// the fallback, so a permutation never draws wrongly without a message. Main thread only.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Vectors.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// -- Operands ------------------------------------------------------------------------------------
// One 32-bit word: byte 0 the register index, byte 1 the component code (0 none, 1-15 a component
// set, bit 1 = x, 2 = y, 4 = z, 8 = w; 16-20 a full swizzle), byte 2 the register file, byte 3 bits
// 0-1 the index format, bit 31 negate. 0 means "no operand".
inline constexpr uint32_t PV_IndexBits = 0xFF, PV_CompBits = 0xFF00, PV_NegateBit = 0x80000000u;
// File and index format, and what they hold for a virtual temporary.
inline constexpr uint32_t PV_VTempMask = 0x03FF0000u, PV_VTempWord = 0x01000000u;
struct TPVAR {
    uint32_t Bits = 0;

    uint8_t vIndx() const { return uint8_t(Bits); }
    uint8_t vComp() const { return uint8_t(Bits >> 8); }
    uint8_t vType() const { return uint8_t(Bits >> 16); }
    uint8_t vFlag() const { return uint8_t(Bits >> 24); }
    bool Negated() const { return (Bits & PV_NegateBit) != 0; }
    bool IsNone() const { return Bits == 0; }
    // A virtual temporary (file 0, index format 1), negated or not.
    bool IsVTemp() const { return (Bits & PV_VTempMask) == PV_VTempWord; }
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
constexpr TPVAR PVarSel(TPVAR V, uint8_t Comp) { return TPVAR{(V.Bits & ~PV_CompBits) | uint32_t(Comp) << 8}; }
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
constexpr TPVAR Neg(TPVAR V) { return TPVAR{V.Bits ^ PV_NegateBit}; }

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

// -- Limits --------------------------------------------------------------------------------------
inline constexpr int32_t MaxPrgOps = 1024;
inline constexpr int32_t MaxVTemps = 127;      // indices 0-126
inline constexpr int32_t MaxRTemps = 32;
inline constexpr int32_t MaxCnstLanes = 128;
inline constexpr int32_t MaxInterpolants = 8;  // texture-coordinate sets of the driver
inline constexpr int32_t MaxIndexValue = 99;
inline constexpr int32_t ProgDataSize = 163684;
// The bits of +infinity: a constant lane that holds no constant, free for a later scalar.
inline constexpr uint32_t CnstFillBits = 0x7F800000u;

// -- The assembler ---------------------------------------------------------------------------------
class TPrgAssembler {
public:
    TPrgAssembler();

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
    // Writes the text (header lines, then the body) into ProgData; false when it did not fit. A
    // vertex program whose positions the fixed transform makes is position-invariant; a fragment
    // program is an NV_gpu_program4 one for the hardware shadow cube, and takes the fixed
    // function's linear fog when asked. Any hardware-compared 2-D lookup adds the shadow option.
    bool WriteVertexText(bool PositionInvariant);
    bool WriteFragmentText(bool NVProgram4, bool LinearFog);
    std::string_view Text() const { return {ProgData.data(), size_t(Pos)}; }
    // Liveness, allocation, text and upload. Handle receives the program (the old one is
    // deleted); on any failure the failure is reported and Handle gets the fallback program.
    // True when the generated program itself was uploaded.
    bool BuildVertexProgram(GLuint& Handle, bool PositionInvariant);
    bool BuildFragmentProgram(GLuint& Handle, bool NVProgram4, bool LinearFog);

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

private:
    bool WriteBody();
    void Put(std::string_view S);
    void PutOperand(TPVAR V, bool Source, bool ScalarSource);
    uint32_t DestMask(const TPrgOp& O) const;
    bool Upload(GLuint& Handle, bool Vertex, bool Generated);

    std::string FailText;
};
