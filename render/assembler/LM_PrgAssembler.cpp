// The program assembler's primitives, liveness, register allocation, text and upload.
#include "render/assembler/LM_PrgAssembler.h"

#include "core/gl/LM_HWPrograms.h"
#include "core/names/LM_NumberText.h"
#include "core/base/LM_MessageSink.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

const TPrgOpInfo PrgOpInfo[OP_Count] = {
    {"MOV ", 2, 0, false},       {"ADD ", 3, 0, false},       {"ADD_SAT ", 3, 0, false},
    {"SUB ", 3, 0, false},       {"SUB_SAT ", 3, 0, false},   {"MUL ", 3, 0, false},
    {"MUL_SAT ", 3, 0, false},   {"MAD ", 4, 0, false},       {"MAD_SAT ", 4, 0, false},
    {"DP3 ", 3, PC_XYZ << 8, false}, {"DP3_SAT ", 3, PC_XYZ << 8, false}, {"DPH ", 3, PC_All << 8, false},
    // XPD reads xyz whatever it writes (the w it writes is undefined).
    {"XPD ", 3, PC_XYZ << 8, false}, {"RSQ ", 2, 0, true},    {"RCP ", 2, 0, true},
    {"POW ", 3, 0, true},        {"FRC ", 2, 0, false},       {"SCS ", 2, 0, true},
    {"SGE ", 3, 0, false},       {"TEX ", 4, 0, false},       {"LRP ", 4, 0, false},
    {"KIL ", 1, 0, false},       {"POW_SAT ", 3, 0, true},
    // DP4 reads all four components whatever it writes.
    {"DP4 ", 3, PC_All << 8, false}, {"MAX ", 3, 0, false},   {"ABS ", 2, 0, false},
    {"EX2_SAT ", 2, 0, true},    {"TXB ", 4, PC_All << 8, false}, {"SIN ", 2, 0, true},
    {"LG2 ", 2, 0, true},        {"MIN ", 3, 0, false},       {"MOV_SAT ", 2, 0, false},
};

const TRegFileInfo RegFileInfo[RF_Count] = {
    {"r", 0}, {"c", 0}, {"program.env", 0}, {"result.texcoord", 0}, {"fragment.texcoord", 0},
    {"texture", 0}, {"vertex.attrib", 0}, {"vertex.position", 0}, {"vertex.normal", 0},
    {"vertex.texcoord", 0}, {"vertex.color", 0}, {"vertex.color.secondary", 0}, {"result.color", 0},
    {"result.color.secondary", 0}, {"result.fogcoord", 0}, {"fragment.color", 0},
    {"fragment.color.secondary", 0}, {"fragment.position", 0}, {"fragment.fogcoord", 0}, {"2D", 0},
    {"SHADOW2D", 0}, {"state.lightprod[0].diffuse", 16}, {"state.lightprod[0].specular", 16},
    {"state.material.shininess.x", 0}, {"state.lightmodel.scenecolor", 0}, {"state.material.back.emission", 0},
    {"state.lightmodel.ambient", 0}, {"state.material.diffuse", 0}, {"state.fog.color", 0},
    {"state.matrix.mvp.row", 0}, {"state.matrix.modelview.row", 0}, {"CUBE", 0}, {"SHADOWCUBE", 0},
    {"state.light[0].diffuse", 12}, {"state.light[0].specular", 12}, {"3D", 0}, {"result.position", 0},
};

const char* const CompText[21] = {
    "",    ".x",  ".y",  ".xy",  ".z",  ".xz",  ".yz",  ".xyz",  ".w",    ".xw",   ".yw",
    ".xyw", ".zw", ".xzw", ".yzw", "",    ".xywz", ".xzyw", ".wyzx", ".zwxy", ".xwyz",
};

namespace {

bool IsFill(float X) { return std::bit_cast<uint32_t>(X) == CnstFillBits; }

// Components a code names: a set as it is, a full swizzle all four.
uint32_t CompSet(uint8_t Comp) { return Comp >= 16 ? 15u : Comp; }

const char* const FallbackVertex =
    "!!ARBvp1.0\r\nOPTION ARB_position_invariant;\r\nMOV result.color, vertex.color;END";
const char* const FallbackFragment = "!!ARBfp1.0\r\nMOV result.color, fragment.color;END";

}  // namespace

// -- Primitives --------------------------------------------------------------------------------------

TPrgAssembler::TPrgAssembler() : ProgData(size_t(ProgDataSize)) { NewProgram(); }

void TPrgAssembler::NewProgram() {
    Cnsts = 0;
    VTemps = -1;
    RTemps = -1;
    OpNum = 0;
    ILrps = 0;
    OLrps = 0;
    Pos = 0;
    FailText.clear();
    LrpTags.clear();
}

void TPrgAssembler::Fail(const std::string& Why) {
    if (FailText.empty()) FailText = Why;
}

TPVAR TPrgAssembler::AddVctr() {
    if (VTemps + 1 >= MaxVTemps) {
        Fail("more than " + std::to_string(MaxVTemps) + " temporaries");
        return MakePVar(RF_Temp, 0, IF_Append);
    }
    ++VTemps;
    VTemp[size_t(VTemps)] = TVTemp{};
    return MakePVar(RF_Temp, uint8_t(VTemps), IF_Append);
}

TPVAR TPrgAssembler::AddSclr() { return PVarSelW(AddVctr()); }

TPVAR TPrgAssembler::AddCnst4(const TA4f& V) {
    const int32_t A = (Cnsts + 3) & ~3;
    if (A + 4 > MaxCnstLanes) {
        Fail("more than " + std::to_string(MaxCnstLanes) + " constant lanes");
        return MakePVar(RF_Const, 0, IF_Append);
    }
    for (int32_t I = Cnsts; I < A; ++I) Cnst[size_t(I)] = std::bit_cast<float>(CnstFillBits);
    for (int32_t I = 0; I < 4; ++I) Cnst[size_t(A + I)] = V[size_t(I)];
    Cnsts = A + 4;
    return MakePVar(RF_Const, uint8_t(A / 4), IF_Append);
}

TPVAR TPrgAssembler::AddCnst(float X) {
    int32_t Lane = -1, FillLane = -1;
    for (int32_t I = 0; I < Cnsts && Lane < 0; ++I) {
        // Compared by bits, so that 0.0 and -0.0 stay apart and the fill marker never matches.
        if (!IsFill(Cnst[size_t(I)]) && std::bit_cast<uint32_t>(Cnst[size_t(I)]) == std::bit_cast<uint32_t>(X))
            Lane = I;
        else if (IsFill(Cnst[size_t(I)]))
            FillLane = I;
    }
    if (Lane < 0 && FillLane >= 0) {
        Lane = FillLane;
        Cnst[size_t(Lane)] = X;
    } else if (Lane < 0) {
        if (Cnsts >= MaxCnstLanes) {
            Fail("more than " + std::to_string(MaxCnstLanes) + " constant lanes");
            return MakePVar(RF_Const, 0, IF_Append, PC_X);
        }
        Lane = Cnsts++;
        Cnst[size_t(Lane)] = X;
        for (int32_t I = Cnsts; I < ((Cnsts + 3) & ~3); ++I) Cnst[size_t(I)] = std::bit_cast<float>(CnstFillBits);
    }
    return MakePVar(RF_Const, uint8_t(Lane / 4), IF_Append, uint8_t(1u << (Lane % 4)));
}

TPVAR TPrgAssembler::AddILrp(char Tag) {
    if (ILrps >= MaxInterpolants) {
        Fail("more than " + std::to_string(MaxInterpolants) + " interpolants");
        return PVIndexed(RF_FragTexCoord, 0);
    }
    LrpTags += Tag;
    return PVIndexed(RF_FragTexCoord, uint8_t(ILrps++));
}

TPVAR TPrgAssembler::AddOLrp(char Tag) {
    if (OLrps >= MaxInterpolants) {
        Fail("more than " + std::to_string(MaxInterpolants) + " interpolants");
        return PVIndexed(RF_ResTexCoord, 0);
    }
    LrpTags += Tag;
    return PVIndexed(RF_ResTexCoord, uint8_t(OLrps++));
}

void TPrgAssembler::OP(int32_t Op, TPVAR Dst, TPVAR Src1, TPVAR Src2, TPVAR Src3) {
    if (Failed()) return;
    if (Op < 0 || Op >= OP_Count) {
        Fail("unknown operation " + std::to_string(Op));
        return;
    }
    if (OpNum >= MaxPrgOps) {
        Fail("more than " + std::to_string(MaxPrgOps) + " operations");
        return;
    }
    // Scalar operations need one component on every source; take the first one named.
    if (PrgOpInfo[Op].Scalar) {
        for (TPVAR* S : {&Src1, &Src2}) {
            // The shininess operand's text already names its component.
            if (S->IsNone() || S->vType() == RF_MatShininess) continue;
            const uint32_t Set = CompSet(S->vComp());
            if (std::popcount(Set) != 1) *S = PVarSel(*S, uint8_t(Set == 0 ? 1u : (Set & (0u - Set))));
        }
    }
    OpBuf[size_t(OpNum++)] = TPrgOp{Op, Dst, Src1, Src2, Src3};
}

// -- Liveness ------------------------------------------------------------------------------------------

uint32_t TPrgAssembler::DestMask(const TPrgOp& O) const {
    const uint8_t C = O.Dst.vComp();
    return (C == 0 || C >= 16) ? 15u : C;
}

namespace {

void RecordRead(TVTemp& T, uint32_t Set, int32_t J) {
    if (Set & 7) T.RdXYZ = J;
    if (Set & 8) T.RdW = J;
}

// The components an operation reads from its source number I (1-3), for a temporary source.
uint32_t SourceReads(const TPrgOp& O, int32_t I, uint32_t DstMask) {
    const TPVAR S = I == 1 ? O.Src1 : I == 2 ? O.Src2 : O.Src3;
    if (O.Op == OP_TEX || O.Op == OP_TXB) {
        if (I != 1) return 0;
        if (S.vComp()) return CompSet(S.vComp());
        if (O.Op == OP_TXB) return 15;
        switch (O.Src3.vType()) {
        case RF_Tex2D: return 3;
        case RF_ShadowCube: return 15;
        default: return 7;   // SHADOW2D, CUBE and 3D read three coordinates
        }
    }
    if (S.vComp()) return CompSet(S.vComp());
    // DPH takes xyz of its first source and all four of its second.
    if (O.Op == OP_DPH && I == 1) return 7;
    if (PrgOpInfo[O.Op].ReadMask) return PrgOpInfo[O.Op].ReadMask >> 8;
    return DstMask;
}

}  // namespace

void TPrgAssembler::ComputeLiveness() {
    for (int32_t V = 0; V <= VTemps; ++V) VTemp[size_t(V)] = TVTemp{};
    for (int32_t J = 0; J < OpNum && !Failed(); ++J) {
        const TPrgOp& O = OpBuf[size_t(J)];
        const uint32_t C = DestMask(O);
        if (O.Op == OP_KIL) {
            if (O.Dst.IsVTemp()) RecordRead(VTemp[O.Dst.vIndx()], CompSet(O.Dst.vComp()) ? CompSet(O.Dst.vComp()) : 15, J);
            continue;
        }
        const int32_t Count = PrgOpInfo[O.Op].Operands;
        for (int32_t I = 1; I < Count; ++I) {
            const TPVAR S = I == 1 ? O.Src1 : I == 2 ? O.Src2 : O.Src3;
            if (!S.IsVTemp()) continue;
            TVTemp& T = VTemp[S.vIndx()];
            if (S.vIndx() > VTemps || (T.WrXYZ < 0 && T.WrW < 0)) {
                Fail("operation " + std::to_string(J) + " reads a temporary that was never written");
                return;
            }
            RecordRead(T, SourceReads(O, I, C), J);
        }
        if (O.Dst.IsVTemp()) {
            TVTemp& T = VTemp[O.Dst.vIndx()];
            if ((C & 7) && T.WrXYZ < 0) T.WrXYZ = J;
            if ((C & 8) && T.WrW < 0) T.WrW = J;
            if (C & 7) T.LastWrXYZ = J;
            if (C & 8) T.LastWrW = J;
        }
    }
}

// -- Register allocation -----------------------------------------------------------------------------
// A real register holds every virtual temporary placed in it; a virtual occupies the xyz and the w
// of its register each from its first write to its last read. A new value may join a register when
// neither of the pairs it uses overlaps the same pair of any occupant; the operation that reads an
// occupant for the last time may write the new value (sources are read before the destination is
// written). Among the registers it may join it takes the one whose occupants end closest before
// it starts, so that registers fill densely; a new register is opened only when none fits.

namespace {

struct TSpan {
    int32_t First = -1, Last = -1;
    bool Used() const { return First >= 0; }
};

TSpan PairSpan(const TVTemp& T, int32_t Pair) {
    const int32_t Wr = Pair == 0 ? T.WrXYZ : T.WrW, Rd = Pair == 0 ? T.RdXYZ : T.RdW;
    const int32_t LastWr = Pair == 0 ? T.LastWrXYZ : T.LastWrW;
    if (Wr < 0) return {};
    return {Wr, std::max({Wr, Rd, LastWr})};
}

bool Overlap(TSpan A, TSpan B) { return !(A.Last <= B.First || B.Last <= A.First); }

}  // namespace

void TPrgAssembler::AllocateTemps() {
    RTemps = -1;
    for (auto& R : RTemp) {
        R.Occupants.clear();
        R.DeadEnd = {-1, -1};
    }
    for (int32_t J = 0; J < OpNum && !Failed(); ++J) {
        TPrgOp& O = OpBuf[size_t(J)];
        if (O.Op != OP_KIL && O.Dst.IsVTemp() && VTemp[O.Dst.vIndx()].RReg < 0) {
            TVTemp& E = VTemp[O.Dst.vIndx()];
            // A w that this operation alone writes and nothing reads is not written at all, unless
            // it is all the operation writes.
            const uint32_t C = DestMask(O);
            if (E.WrW == J && E.WrW > E.RdW && E.LastWrW == J && (C & 7)) {
                O.Dst = PVarSel(O.Dst, uint8_t(C & 7));
                E.WrW = E.RdW = E.LastWrW = -1;
            }
            const TSpan Mine[2] = {PairSpan(E, 0), PairSpan(E, 1)};
            int32_t Best = -1, BestScore = -1;
            for (int32_t K = 0; K <= RTemps; ++K) {
                TRTemp& Reg = RTemp[size_t(K)];
                // Occupants dead by now cannot meet this value or any later one: only where
                // their lives ended still counts, for the fit.
                std::erase_if(Reg.Occupants, [&](int32_t V) {
                    const TSpan A = PairSpan(VTemp[size_t(V)], 0), B = PairSpan(VTemp[size_t(V)], 1);
                    if ((A.Used() && A.Last > J) || (B.Used() && B.Last > J)) return false;
                    for (int32_t P = 0; P < 2; ++P)
                        if ((P == 0 ? A : B).Used()) Reg.DeadEnd[size_t(P)] = std::max(Reg.DeadEnd[size_t(P)], (P == 0 ? A : B).Last);
                    return true;
                });
                int32_t Score = 0;
                for (int32_t P = 0; P < 2 && Score >= 0; ++P) {
                    if (!Mine[P].Used()) continue;
                    int32_t Fit = Reg.DeadEnd[size_t(P)] >= 0 ? std::max(2, 100 - (Mine[P].First - Reg.DeadEnd[size_t(P)])) : 0;
                    for (int32_t V : Reg.Occupants) {
                        const TSpan Theirs = PairSpan(VTemp[size_t(V)], P);
                        if (!Theirs.Used()) continue;
                        if (Overlap(Mine[P], Theirs)) {
                            Score = -1;
                            break;
                        }
                        const int32_t Gap = Theirs.Last <= Mine[P].First ? Mine[P].First - Theirs.Last
                                                                        : Theirs.First - Mine[P].Last;
                        Fit = std::max(Fit, std::max(2, 100 - Gap));
                    }
                    if (Score >= 0) Score += Fit;
                }
                if (Score > BestScore) {
                    BestScore = Score;
                    Best = K;
                }
            }
            if (Best < 0) {
                if (RTemps + 1 >= MaxRTemps) {
                    Fail("more than " + std::to_string(MaxRTemps) + " real temporaries");
                    return;
                }
                Best = ++RTemps;
            }
            RTemp[size_t(Best)].Occupants.push_back(O.Dst.vIndx());
            E.RReg = Best;
        }
        // Rewrite every temporary operand to its real register.
        for (TPVAR* S : {&O.Dst, &O.Src1, &O.Src2, &O.Src3}) {
            if (!S->IsVTemp()) continue;
            const int32_t R = VTemp[S->vIndx()].RReg;
            if (R < 0) {
                Fail("operation " + std::to_string(J) + " reads a temporary before it is written");
                return;
            }
            S->Bits = (S->Bits & ~PV_IndexBits) | uint32_t(R);
        }
    }
}

// -- Text ----------------------------------------------------------------------------------------------

void TPrgAssembler::Put(std::string_view S) {
    if (Pos + int32_t(S.size()) > ProgDataSize) {
        Fail("program text longer than " + std::to_string(ProgDataSize) + " bytes");
        return;
    }
    std::memcpy(ProgData.data() + Pos, S.data(), S.size());
    Pos += int32_t(S.size());
}

void TPrgAssembler::PutOperand(TPVAR V, bool Source, bool ScalarSource) {
    if (V.Negated()) Put("-");
    if (V.vType() >= RF_Count) {
        Fail("unknown register file " + std::to_string(V.vType()));
        return;
    }
    const TRegFileInfo& F = RegFileInfo[V.vType()];
    switch (V.vFlag() & 3) {
    case IF_Append:
        Put(F.Text);
        Put(std::to_string(V.vIndx()));
        break;
    case IF_Bracket:
        Put(F.Text);
        Put("[");
        Put(std::to_string(V.vIndx()));
        Put("]");
        break;
    case IF_Digit: {
        std::string T = F.Text;
        if (V.vIndx() > 9) Fail("light number " + std::to_string(V.vIndx()) + " cannot be named");
        T[size_t(F.Digit)] = char('0' + V.vIndx() % 10);
        Put(T);
        break;
    }
    default: Put(F.Text); break;
    }
    const uint8_t C = V.vComp();
    if (C == 0 || C == 15) return;
    if (!Source || C >= 16) {
        Put(CompText[C]);
        return;
    }
    // The driver takes source selections of one or four letters only. A set of two or three is a
    // selection per lane, as on a destination: each lane in the set reads its own component, the
    // other lanes (which the destination does not write) repeat a member (.zw as .zzzw).
    char Buf[5] = {'.', 0, 0, 0, 0};
    if (std::popcount(uint32_t(C)) == 1 || ScalarSource) {
        Buf[1] = "xyzw"[std::countr_zero(uint32_t(C))];
        Put(std::string_view(Buf, 2));
        return;
    }
    char Fill = "xyzw"[std::countr_zero(uint32_t(C))];
    for (int32_t B = 0; B < 4; ++B) {
        if (C & (1u << B)) Fill = "xyzw"[B];
        Buf[1 + B] = Fill;
    }
    Put(std::string_view(Buf, 5));
}

bool TPrgAssembler::WriteBody() {
    for (int32_t I = 0; I < Cnsts; I += 4) {
        std::string Line = "PARAM c" + std::to_string(I / 4) + " = {";
        for (int32_t L = 0; L < 4; ++L) {
            const float X = Cnst[size_t(I + L)];
            Line += IsFill(X) || !std::isfinite(X) ? std::string("0.0") : FloatToAnsi(X, 7, false);
            Line += L < 3 ? "," : "};\r\n";
        }
        Put(Line);
    }
    if (RTemps >= 0) {
        std::string Line = "TEMP ";
        for (int32_t R = 0; R <= RTemps; ++R) {
            Line += 'r';
            Line += std::to_string(R);
            Line += R < RTemps ? "," : ";\r\n";
        }
        Put(Line);
    }
    for (int32_t J = 0; J < OpNum && !Failed(); ++J) {
        const TPrgOp& O = OpBuf[size_t(J)];
        const TPrgOpInfo& Info = PrgOpInfo[O.Op];
        Put(Info.Name);
        PutOperand(O.Dst, O.Op == OP_KIL, false);
        const TPVAR Src[3] = {O.Src1, O.Src2, O.Src3};
        for (int32_t I = 1; I < Info.Operands; ++I) {
            Put(",");
            PutOperand(Src[I - 1], true, Info.Scalar);
        }
        Put(";");
    }
    Put("END");
    return !Failed();
}

bool TPrgAssembler::WriteVertexText(bool PositionInvariant) {
    Pos = 0;
    Put("!!ARBvp1.0\r\n");
    if (PositionInvariant) Put("OPTION ARB_position_invariant;\r\n");
    return WriteBody();
}

bool TPrgAssembler::WriteFragmentText(bool NVProgram4, bool LinearFog) {
    Pos = 0;
    const bool Cube = NVProgram4;
    Put(Cube ? "!!NVfp4.0\r\n" : "!!ARBfp1.0\r\n");
    Put("OPTION ARB_precision_hint_fastest;\r\n");
    if (LinearFog) Put("OPTION ARB_fog_linear;\r\n");
    // Any hardware-compared lookup needs the option, whichever light slot it belongs to.
    bool Shadow2D = false;
    for (int32_t J = 0; J < OpNum; ++J)
        if ((OpBuf[size_t(J)].Op == OP_TEX || OpBuf[size_t(J)].Op == OP_TXB) && OpBuf[size_t(J)].Src3.vType() == RF_Shadow2D)
            Shadow2D = true;
    if (Shadow2D && !Cube) Put("OPTION ARB_fragment_program_shadow;\r\n");
    return WriteBody();
}

// -- Upload ----------------------------------------------------------------------------------------

bool TPrgAssembler::Upload(GLuint& Handle, bool Vertex, bool Generated) {
    const char* Kind = Vertex ? "Vertex program" : "Fragment program";
    if (Handle) Vertex ? DeleteVertexProgram(Handle) : DeleteFragmentProgram(Handle);
    if (Generated) {
        Handle = Vertex ? CreateVertexProgram(Text()) : CreateFragmentProgram(Text());
        if (Handle) return true;
        // The driver's refusal has been reported with its position and text.
    } else {
        ReportMessage(MK_Error, "Error", std::string(Kind) + " not generated: " + FailText + ".");
    }
    Handle = Vertex ? CreateVertexProgram(FallbackVertex) : CreateFragmentProgram(FallbackFragment);
    return false;
}

bool TPrgAssembler::BuildVertexProgram(GLuint& Handle, bool PositionInvariant) {
    ComputeLiveness();
    AllocateTemps();
    const bool Ok = !Failed() && WriteVertexText(PositionInvariant);
    return Upload(Handle, true, Ok);
}

bool TPrgAssembler::BuildFragmentProgram(GLuint& Handle, bool NVProgram4, bool LinearFog) {
    ComputeLiveness();
    AllocateTemps();
    const bool Ok = !Failed() && WriteFragmentText(NVProgram4, LinearFog);
    return Upload(Handle, false, Ok);
}
