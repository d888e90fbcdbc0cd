// Generated fragment programs: the layout (texture units, inputs in the plan's order, the light
// loop, the tangent frame), the modulation groups and the accumulation of terms with the alpha
// modes, the dirt blend and the fog blend. The terms themselves are in LM_ShaderGenTerms.cpp.
#include "render/generator/LM_PrgGenerator.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace {

const TPVAR ResColour = PVFile(RF_ResColour);
const TPVAR ResXYZ = PVarSelXYZ(ResColour);
const TPVAR ResW = PVarSelW(ResColour);

}  // namespace

// -- Lights ----------------------------------------------------------------------------------------

void TPrgGenerator::InitialisePCF() {
    if (!SdwRVB.IsNone()) return;
    const float Fill = std::bit_cast<float>(CnstFillBits);   // a lane a later scalar may take
    SdwCbC0 = AddCnst4({1215.6312f, 2459.4111f, Fill, 1.0f / float(SdwSmps)});
    SdwCbC1 = AddCnst4({2.93475f, 2.4603226f, 0.0f, -std::numbers::pi_v<float>});
    // A per-pixel pseudo-random angle, turned into its cosine and sine.
    const TPVAR R = AddVctr();
    OP(OP_MUL, PVarSelXY(R), PVFile(RF_FragPosition), SdwCbC0);
    OP(OP_FRC, PVarSelXY(R), R);
    OP(OP_MAD, PVarSelZ(R), PVarSelX(R), PVarSelX(SdwCbC1), PVarSelW(SdwCbC1));
    OP(OP_MAD, PVarSelZ(R), PVarSelY(R), PVarSelY(SdwCbC1), PVarSelZ(R));
    OP(OP_SCS, PVarSelXY(R), PVarSelZ(R));
    SdwRVB = R;
}

// The mean of the filter's lookups of one directional light's map around the shadow coordinates.
TPVAR TPrgGenerator::GetShadowAmnt(TPVAR C, int32_t Slot) {
    InitialisePCF();
    const TPVAR S = PVarSelY(PVEnv(uint8_t(Slot)));
    const TPVAR U = AddVctr(), V = AddVctr(), P = AddVctr(), A = AddVctr();
    OP(OP_MUL, PVarSelXY(U), SdwRVB, S);
    OP(OP_MOV, PVarSelZ(U), PVarSelZ(SdwCbC1));
    OP(OP_MUL, PVarSelX(V), PVarSelY(SdwRVB), S);
    OP(OP_MUL, PVarSelY(V), PVarSelX(SdwRVB), Neg(S));
    OP(OP_MOV, PVarSelZ(V), PVarSelZ(SdwCbC1));
    OP(OP_MOV, PVarSelZ(P), PVarSelZ(C));
    const TPVAR Unit = PVTexUnit(uint8_t(6 + Slot));
    for (int32_t K = 0; K < SdwSmps; ++K) {
        const TPVAR Offset = PVEnv(uint8_t(22 + K));
        OP(OP_DP3, PVarSelX(P), V, Offset);
        OP(OP_DP3, PVarSelY(P), U, Offset);
        OP(OP_ADD, PVarSelXY(P), PVarSelXY(C), P);
        const TPVAR To = K == 0 ? PVarSelX(A) : PVarSelY(A);
        if (Caps.ShadowExt) {
            OP(OP_TEX, To, P, Unit, PVFile(RF_Shadow2D));
        } else {
            OP(OP_TEX, To, P, Unit, PVFile(RF_Tex2D));
            OP(OP_SGE, To, To, PVarSelZ(P));
        }
        if (K > 0) OP(OP_ADD, PVarSelX(A), PVarSelX(A), PVarSelY(A));
    }
    OP(OP_MUL, PVarSelX(A), PVarSelX(A), PVarSelW(SdwCbC0));
    Sdw = PVarSelX(A);
    return Sdw;
}

// The filtered cube-map shadow of a positional light times its attenuation and spot cone.
TPVAR TPrgGenerator::GetShadowAmntCube(int32_t Slot) {
    InitialisePCF();
    const TPVAR L = PLgt[size_t(Slot)].LgtVec;
    const TPVAR Env = PVEnv(uint8_t(Slot)), S = PVarSelY(Env);
    const TPVAR E1 = AddVctr(), E2 = AddVctr(), Q = AddVctr(), A = AddVctr();
    OP(OP_MUL, PVarSelX(E1), PVarSelY(SdwRVB), S);
    OP(OP_MOV, PVarSelY(E1), PVarSelZ(SdwCbC1));
    OP(OP_MUL, PVarSelZ(E1), PVarSelX(SdwRVB), Neg(S));
    OP(OP_MOV, PVarSelW(E1), Neg(PVarSelX(L)));
    OP(OP_MUL, PVarSelX(E2), PVarSelX(SdwRVB), S);
    OP(OP_MOV, PVarSelY(E2), PVarSelZ(SdwCbC1));
    OP(OP_MUL, PVarSelZ(E2), PVarSelY(SdwRVB), S);
    OP(OP_MOV, PVarSelW(E2), Neg(PVarSelZ(L)));
    const TPVAR Unit = PVTexUnit(uint8_t(6 + Slot));
    const bool Hardware = Caps.HardwareShadowCube;
    if (Hardware) OP(OP_MOV, PVarSelW(Q), PVarSelW(L));
    for (int32_t K = 0; K < SdwSmps; ++K) {
        const TPVAR Offset = PVEnv(uint8_t(22 + K));
        OP(OP_DPH, PVarSelX(Q), Offset, E1);
        OP(OP_MAD, PVarSelY(Q), PVarSelY(Offset), S, Neg(PVarSelY(L)));
        OP(OP_DPH, PVarSelZ(Q), Offset, E2);
        const TPVAR To = K == 0 ? PVarSelX(A) : PVarSelY(A);
        if (Hardware) {
            OP(OP_TEX, To, Q, Unit, PVFile(RF_ShadowCube));
        } else {
            OP(OP_TEX, To, Q, Unit, PVFile(RF_TexCube));
            OP(OP_SGE, To, To, PVarSelW(L));
        }
        if (K > 0) OP(OP_ADD, PVarSelX(A), PVarSelX(A), PVarSelY(A));
    }
    OP(OP_MUL, PVarSelX(A), PVarSelX(A), PVarSelW(SdwCbC0));
    // Attenuation 1 / ((d k)^4 + 1), then the spot cone around the downward direction.
    const TPVAR T = PVarSelY(A), Cone = PVarSelZ(A), D = PVarSelW(A);
    OP(OP_MUL, T, PVarSelW(L), PVarSelX(Env));
    OP(OP_MUL, T, T, T);
    OP(OP_MAD, T, T, T, AddCnst(1.0f));
    OP(OP_RCP, T, T);
    // A cut of -1 leaves no cone (1 + cut = 0), and the power of a zero base is not defined in
    // the program language: both are kept off zero, so such a light gives 0 (or 1 with
    // exponent 0, the non-spot case) instead of a colour that is not a number.
    const TPVAR Tiny = AddCnst(1.0e-6f);
    OP(OP_ADD_SAT, Cone, PVarSelY(L), PVarSelZ(Env));
    OP(OP_ADD_SAT, D, AddCnst(1.0f), PVarSelZ(Env));
    OP(OP_MAX, D, D, Tiny);
    OP(OP_RCP, D, D);
    OP(OP_MUL, Cone, Cone, D);
    OP(OP_MAX, Cone, Cone, Tiny);
    OP(OP_POW, Cone, Cone, PVarSelW(Env));
    OP(OP_MUL, PVarSelX(A), PVarSelX(A), T);
    OP(OP_MUL, PVarSelX(A), PVarSelX(A), Cone);
    return PVarSelX(A);
}

void TPrgGenerator::ProcessLights() {
    for (int32_t N = 0; N < PLgts; ++N) {
        TPrgLight& G = PLgt[size_t(N)];
        const TPVAR Pos = PVEnv(uint8_t(16 + N));
        if (G.Flags & LF_KindMask) {
            const TPVAR L = AddVctr();
            OP(OP_SUB, PVarSelXYZ(L), Pos, WPos);
            OP(OP_DP3, PVarSelW(L), L, L);
            OP(OP_RSQ, PVarSelW(L), PVarSelW(L));
            OP(OP_MUL, PVarSelXYZ(L), L, PVarSelW(L));
            OP(OP_RCP, PVarSelW(L), PVarSelW(L));
            OP(OP_MUL, PVarSelW(L), PVarSelW(L), PVarSelW(Pos));
            G.LgtVec = L;
            if (G.Flags & LF_Shadow) {
                G.LgtAmt = GetShadowAmntCube(N);
            } else {
                // Attenuation 1 / ((d k)^4 + 1), kept apart from the distance.
                const TPVAR A = AddSclr();
                OP(OP_MUL, A, PVarSelW(L), PVarSelY(PVEnv(uint8_t(N))));
                OP(OP_MUL, A, A, A);
                OP(OP_MAD, A, A, A, AddCnst(1.0f));
                OP(OP_RCP, A, A);
                G.LgtAmt = A;
            }
        } else {
            G.LgtVec = Pos;
            G.LgtAmt = (G.Flags & LF_Shadow) ? GetShadowAmnt(AddILrp('S'), N) : PV_None;
        }
    }
}

// -- Accumulating terms ----------------------------------------------------------------------------

void TPrgGenerator::NewModulation(TPVAR Tex) {
    CurTex = Tex;
    CurTerms = 0;
    PrvTrm = PV_None;
    AlphaInTex = false;
}

// The dirt colour: the dirt map tiled over the surface, shaped by the vertex colour's alpha (1 is
// clean) according to the dirt mode.
TPVAR TPrgGenerator::DirtColour() {
    if (!DrtCol.IsNone()) return DrtCol;
    const TPVAR D = AddVctr();
    const TPVAR A = PVarSelW(PVFile(RF_FragColour));
    OP(OP_MUL, PVarSelXY(D), TexCrd, PVarSwzZWXY(PVEnv(10)));
    OP(OP_TEX, D, D, DrtMap, PVFile(RF_Tex2D));
    const uint32_t Mode = ShdParam & SHP_DirtMode;
    const TPVAR One = AddCnst(1.0f);
    if (Mode == SHP_DirtBlood) {
        OP(OP_MOV, PVarSelY(D), PVarSelX(D));
        OP(OP_SUB_SAT, PVarSelX(D), PVarSelX(D), A);
        OP(OP_MOV, PVarSelW(D), A);
        OP(OP_POW_SAT, PVarSelX(D), PVarSelX(D), PVarSelW(D));
        OP(OP_MUL, PVarSelY(D), PVarSelY(D), PVarSelX(D));
        OP(OP_MUL, PVarSelY(D), PVarSelY(D), PVarSelX(D));
        OP(OP_MUL, PVarSelZ(D), PVarSelX(D), AddCnst(0.5f));
    } else if (Mode == SHP_DirtFade) {
        OP(OP_SUB, PVarSelW(D), One, A);
        OP(OP_MUL, PVarSelW(D), PVarSelW(D), PVarSelW(D));
        OP(OP_SUB, PVarSelW(D), One, PVarSelW(D));
    } else {
        const TPVAR E = AddCnst(Mode == SHP_DirtMultiply ? 1.0f : 0.5f);
        OP(OP_MUL, PVarSelW(D), A, A);
        OP(OP_LRP, PVarSelXYZ(D), PVarSelW(D), E, D);
    }
    DrtCol = D;
    return D;
}

void TPrgGenerator::ApplyAlpha2(TPVAR R, TPVAR Alpha) {
    const bool Opacity = (MatParam & MP_OpacityMap) != 0;
    TPVAR Opc;
    if (Opacity) {
        // The opacity is the alpha of the group's own texture when it carries it, else of the
        // diffuse unit's map (which holds the opacity map when there is no diffuse map).
        if (!CurTex.IsNone() && !CurTex.IsVTemp() && AlphaInTex) {
            const TPVAR M = AddVctr();
            OP(OP_TEX, M, TexCrd, CurTex, PVFile(RF_Tex2D));
            CurTex = M;
        }
        if (CurTex.IsVTemp() && AlphaInTex) {
            Opc = PVarSelW(CurTex);
        } else {
            // Without a diffuse map the emission map carries the opacity.
            const TPVAR M = AddVctr();
            OP(OP_TEX, M, TexCrd, DifMap.IsNone() ? EmiMapU : DifMap, PVFile(RF_Tex2D));
            Opc = PVarSelW(M);
        }
    }
    TPVAR F;
    if (MatParam & MP_TransFallOff) {
        const TPVAR Env = PVEnv(7);
        F = AddSclr();
        OP(OP_DP3, F, Vwr, Nrm);
        OP(OP_ABS, F, F);
        OP(OP_MAD, F, F, PVarSelX(Env), PVarSelY(Env));
        OP(OP_POW, F, F, PVarSelZ(Env));
        OP(OP_MUL, F, F, PVarSelW(Env));
    }
    const TPVAR AW = PVarSelW(Alpha);
    auto PlusF = [&](TPVAR To, TPVAR X) {
        if (F.IsNone())
            OP(OP_MOV, To, X);
        else
            OP(OP_ADD, To, X, F);
    };
    switch (ShdParam & SHP_AlphaMode) {
    case SHP_AlphaPremultiplied:
        if (!Opacity) {
            PlusF(ResW, AW);
        } else if (LinearFogInAOVolume(CEnvState)) {
            FogAmt = AddSclr();
            OP(OP_MUL, FogAmt, AW, Opc);
            if (!F.IsNone()) OP(OP_ADD, FogAmt, FogAmt, F);
            OP(OP_MOV, ResW, FogAmt);
        } else if (F.IsNone()) {
            OP(OP_MUL, ResW, AW, Opc);
        } else {
            OP(OP_MAD, ResW, AW, Opc, F);
        }
        break;
    case SHP_AlphaSource:
        if (Opacity) {
            if (F.IsNone()) {
                OP(OP_MUL, ResW, AW, Opc);
            } else {
                const TPVAR T = AddSclr();
                OP(OP_ADD, T, AW, F);
                OP(OP_MUL, ResW, T, Opc);
            }
        } else {
            PlusF(ResW, AW);
        }
        break;
    case SHP_AlphaMultiply: {
        // Towards white as the alpha falls: r = a p + (1 - a).
        const TPVAR P = !PrvMod.IsNone() && PrvMod.IsVTemp() ? PrvMod : !PrvTrm.IsNone() ? PrvTrm : R;
        const TPVAR T = AddSclr();
        OP(OP_SUB, T, AddCnst(1.0f), AW);
        OP(OP_MAD, PVarSelXYZ(R), P, AW, T);
        break;
    }
    default: break;
    }
}

// Adds one term: T (xyz) times the amount A (when given) joins the running sum of the current
// group; the group's last term multiplies the sum by the group's texture and adds it to the
// program's running sum, or writes the output when it is the program's last.
void TPrgGenerator::AddTerm2(TPVAR T, TPVAR A, bool Alpha) {
    if (!(ShdParam & SHP_AlphaMode)) Alpha = false;
    const bool ToTemp = AllTerms != 0 || FogMode() == CE_FogPlane || LinearFogInAOVolume(CEnvState);
    // The white-fade alpha mode writes the term itself: a colour that is not a temporary is copied.
    if (Alpha && (ShdParam & SHP_AlphaMode) == SHP_AlphaMultiply && !T.IsVTemp()) {
        const TPVAR C = AddVctr();
        OP(OP_MOV, PVarSelXYZ(C), T);
        T = C;
    }
    if (CurTerms != 0) {
        if (!PrvTrm.IsNone()) {
            if (A.IsNone())
                OP(OP_ADD, PVarSelXYZ(PrvTrm), T, PrvTrm);
            else
                OP(OP_MAD, PVarSelXYZ(PrvTrm), T, A, PrvTrm);
        } else {
            PrvTrm = AddVctr();
            if (A.IsNone())
                OP(OP_MOV, PVarSelXYZ(PrvTrm), T);
            else
                OP(OP_MUL, PVarSelXYZ(PrvTrm), T, A);
        }
        if (Alpha) ApplyAlpha2(PrvTrm, AlphaSrc);
        return;
    }
    if (!CurTex.IsNone()) {
        TPVAR M = CurTex;
        if (!M.IsVTemp()) {
            M = AddVctr();
            OP(OP_TEX, AlphaInTex ? M : PVarSelXYZ(M), TexCrd, CurTex, PVFile(RF_Tex2D));
        }
        MapTerms = 0;
        if (MatParam & MP_DirtMap) {
            const TPVAR D = DirtColour();
            const uint32_t Mode = ShdParam & SHP_DirtMode;
            const TPVAR One = AddCnst(1.0f);
            if (Mode == SHP_DirtBlood) {
                if (ThisTerm & MP_Specular) {
                    OP(OP_LRP, PVarSelXYZ(M), PVarSelY(D), PVarSelW(PVEnv(11)), M);
                } else {
                    const TPVAR U = AddVctr();
                    OP(OP_MAD, PVarSelW(U), PVarSelX(D), AddCnst(-0.3f), One);
                    OP(OP_MUL, PVarSelXYZ(U), PVEnv(11), PVarSelW(U));
                    OP(OP_SUB, PVarSelW(U), One, PVarSelX(D));
                    OP(OP_ADD_SAT, PVarSelXYZ(U), U, PVarSelW(U));
                    OP(OP_MUL, PVarSelXYZ(M), M, U);
                }
            } else if (Mode == SHP_DirtMultiply) {
                OP(OP_MUL, PVarSelXYZ(M), M, D);
            } else if (Mode == SHP_DirtFade) {
                OP(OP_LRP, PVarSelXYZ(M), PVarSelW(D), M, D);
            } else {
                // m (1 + (1 - m)(2D - 1)): darkens or brightens by the dirt around 0.5.
                const TPVAR T1 = AddVctr(), U = AddVctr();
                OP(OP_SUB, PVarSelXYZ(T1), One, M);
                OP(OP_SUB, PVarSelXYZ(U), D, One);
                OP(OP_MAD, PVarSelXYZ(U), U, T1, One);
                OP(OP_MUL, PVarSelXYZ(U), U, M);
                OP(OP_MUL, PVarSelXYZ(T1), T1, M);
                OP(OP_MAD, PVarSelXYZ(M), T1, D, U);
            }
        }
        CurTex = M;
        const bool Mad = !PrvMod.IsNone();
        if (!Mad) PrvMod = !PrvTrm.IsNone() ? PrvTrm : M;
        const TPVAR Out = ToTemp ? PVarSelXYZ(PrvMod) : ResXYZ;
        auto AlphaOut = [&] {
            if (Alpha)
                ApplyAlpha2(M, AlphaSrc);
            else if (AllTerms == 0)
                OP(OP_MOV, ResW, PVarSelW(AlphaSrc));
        };
        if (!PrvTrm.IsNone()) {
            if (A.IsNone())
                OP(OP_ADD, PVarSelXYZ(PrvTrm), T, PrvTrm);
            else
                OP(OP_MAD, PVarSelXYZ(PrvTrm), T, A, PrvTrm);
            AlphaOut();
            if (Mad)
                OP(OP_MAD, Out, M, PrvTrm, PrvMod);
            else
                OP(OP_MUL, Out, M, PrvTrm);
        } else if (!A.IsNone()) {
            OP(OP_MUL, PVarSelXYZ(M), T, M);
            AlphaOut();
            if (Mad)
                OP(OP_MAD, Out, M, A, PrvMod);
            else
                OP(OP_MUL, Out, M, A);
        } else if (Alpha) {
            OP(OP_MUL, PVarSelXYZ(M), T, M);
            ApplyAlpha2(M, AlphaSrc);
            if (Mad)
                OP(OP_ADD, Out, M, PrvMod);
            else
                OP(OP_MOV, Out, M);
        } else {
            if (Mad)
                OP(OP_MAD, Out, M, T, PrvMod);
            else
                OP(OP_MUL, Out, M, T);
        }
        if (!ToTemp) PrvMod = ResColour;
    } else {
        if (!PrvMod.IsNone()) {
            if (Alpha) ApplyAlpha2(T, AlphaSrc);
            const TPVAR Out = ToTemp ? PVarSelXYZ(PrvMod) : ResXYZ;
            if (A.IsNone())
                OP(OP_ADD, Out, T, PrvMod);
            else
                OP(OP_MAD, Out, T, A, PrvMod);
            if (!ToTemp) PrvMod = ResColour;
        } else {
            // The alpha is applied before the new sum exists, so that it never reads it unwritten.
            const TPVAR Sum = ToTemp ? AddVctr() : ResColour;
            if (Alpha) ApplyAlpha2(T, AlphaSrc);
            PrvMod = Sum;
            if (A.IsNone())
                OP(OP_MOV, PVarSelXYZ(PrvMod), T);
            else
                OP(OP_MUL, PVarSelXYZ(PrvMod), T, A);
        }
    }
    if (AllTerms == 0 && (FogMode() == CE_FogPlane || (LinearFogInAOVolume(CEnvState) && (MatParam & MP_Ambient))))
        FogBlend();
}

// The end of the program's colour: blended towards the fog colour (fog from a plane, or linear
// fog under the ambient-light volume, which the fixed fog stage cannot shade).
void TPrgGenerator::FogBlend() {
    if (!PrvMod.IsVTemp()) return;
    const TPVAR F = AddSclr(), G = AddVctr();
    const TPVAR One = AddCnst(1.0f), FogColour = PVFile(RF_FogColour);
    const bool AO = (CEnvState & CE_AOMask) == CE_AOMap;
    if (FogMode() == CE_FogPlane) {
        OP(OP_MUL, F, PVarSelX(PVFile(RF_FragFogCoord)), AddCnst(-0.0288539f));
        OP(OP_EX2_SAT, F, F);
        if ((CEnvState & LF_Shadow) && !Sdw.IsNone()) {
            // Light slot 0's shadow darkens the fog too.
            const TPVAR S = AddSclr(), T = AddSclr();
            OP(OP_MAD, S, Sdw, AddCnst(0.5f), AddCnst(0.5f));
            OP(OP_SUB, T, One, F);
            OP(OP_MAD, S, F, S, T);
            OP(OP_SUB, T, One, S);
            OP(OP_MAD, F, S, F, T);
            if (AO) OP(OP_MUL, S, S, PVarSelX(GetGlobalAmbient(PV_None)));
            OP(OP_MUL, PVarSelXYZ(G), FogColour, S);
        } else if (AO) {
            OP(OP_MUL, PVarSelXYZ(G), FogColour, GetGlobalAmbient(PV_None));
        } else {
            OP(OP_MOV, PVarSelXYZ(G), FogColour);
        }
    } else {
        const TPVAR Env = PVEnv(6);
        OP(OP_MAD_SAT, F, PVarSelX(PVFile(RF_FragFogCoord)), PVarSelX(Env), PVarSelY(Env));
        if (DAOAmt.IsNone()) GetGlobalAmbient(PV_None);
        OP(OP_MUL, PVarSelXYZ(G), FogColour, DAOAmt);
        if (!FogAmt.IsNone()) OP(OP_MUL, PVarSelXYZ(G), G, FogAmt);
    }
    OP(OP_LRP, ResXYZ, F, PrvMod, G);
    PrvMod = ResColour;
}

// -- The program -------------------------------------------------------------------------------------

// The generator's state for a new fragment program.
void TPrgGenerator::ResetFragmentState() {
    NewProgram();
    AlphaSrc = PVFile(RF_MatDiffuse);
    DAOAmt = FogAmt = DrtCol = Nrm = Sdw = SSNrm = DAOc = WPos = PV_None;
    PrvTrm = PrvMod = CurTex = PV_None;
    CurTerms = AllTerms = MapTerms = ThisTerm = 0;
    AlphaInTex = SSBias = false;
    TngMat = {};
    SdwSmps = int32_t((ShdState & SS_ShadowSamples) >> 24) + 1;
    for (auto& G : PLgt) G.LgtVec = G.LgtAmt = PV_None;
}

// Texture units in order: diffuse (or the opacity map alone), emission, specular, normal,
// displacement, dirt.
void TPrgGenerator::AssignMapUnits() {
    Units = 0;
    auto Unit = [&](bool Has) {
        if (!Has) return PV_None;
        if (Units >= 4) Fail("more than four texture maps");
        return PVTexUnit(uint8_t(Units++));
    };
    DifMap = Unit((MatParam & MP_DiffuseMap) || (MatParam & (MP_OpacityMap | MP_EmissionMap)) == MP_OpacityMap);
    EmiMapU = Unit(MatParam & MP_EmissionMap);
    SpcMapU = Unit(MatParam & MP_SpecularMap);
    NrmMapU = Unit(MatParam & MP_NormalMap);
    DspMapU = Unit(MatParam & MP_DisplacementMap);
    DrtMap = Unit(MatParam & MP_DirtMap);
}

// The interpolated tangent frame: the first and third rows, the middle one rebuilt as their cross
// product times the handedness in the first row's w.
void TPrgGenerator::RebuildTangentFrame() {
    const TPVAR R0 = AddILrp('R'), R2 = AddILrp('R'), R1 = AddVctr();
    OP(OP_XPD, PVarSelXYZ(R1), R2, R0);
    OP(OP_MUL, PVarSelXYZ(R1), R1, PVarSelW(R0));
    TngMat = {R0, R1, R2};
}

// The view vector, and the displacement that shifts the texture coordinates along it.
void TPrgGenerator::ViewAndDisplacement(uint32_t E, bool Frame) {
    Vwr = PV_None;
    if (E & MP_DisplacementMap) {
        const TPVAR V = GetViewVector('D');
        DoDisplacement(DspMapU);
        if (E & MP_ViewTerms) {
            if (Frame) {
                Vwr = AddVctr();
                for (int32_t R = 0; R < 3; ++R) OP(OP_DP3, PVarSel(Vwr, uint8_t(1u << R)), TngMat[size_t(R)], V);
            } else {
                GetViewVector('V');
            }
        }
    } else if (E & MP_ViewTerms) {
        GetViewVector('V');
    }
}

// The sub-surface pass: the same terms from a blurred normal and diffuse map, accumulated before
// the ordinary ones.
void TPrgGenerator::AddSubSurfacePass() {
    const TPVAR SavedTex = TexCrd;
    if (!TexCrd.IsNone()) {
        // Coordinates with a level-of-detail bias of 2 in w.
        const TPVAR T = AddVctr();
        OP(OP_MOV, PVarSelXY(T), TexCrd);
        OP(OP_MOV, PVarSelZW(T), AddCnst(2.0f));
        TexCrd = T;
    }
    SSNrm = Nrm;
    if (!NrmMapU.IsNone()) {
        SSBias = true;
        Nrm = GetNormal(NrmMapU);
        SSBias = false;
    }
    TPVAR T = PV_None;
    if (!DifMap.IsNone()) {
        T = AddVctr();
        OP(OP_TXB, T, TexCrd, DifMap, PVFile(RF_Tex2D));
    }
    NewModulation(T);
    CurTerms = AllTerms & (MP_Ambient | MP_Diffuse);
    const bool HadEmission = (AllTerms & MP_Emission) != 0;
    AllTerms |= MP_Emission;
    if (CurTerms & MP_Ambient) AddSSAmbient();
    if (CurTerms & MP_Diffuse) AddSSDiffuse2();
    if (!HadEmission) AllTerms &= ~MP_Emission;
    Nrm = SSNrm;
    TexCrd = SavedTex;
}

// The specular and reflection terms of Terms: both in one term, or either alone.
void TPrgGenerator::AddSpecularTerms(uint32_t Terms) {
    if ((Terms & (MP_Specular | MP_Reflection)) == (MP_Specular | MP_Reflection))
        AddSpecRefl2();
    else if (Terms & MP_Specular)
        AddSpecular_B();
    else if (Terms & MP_Reflection)
        AddReflection();
}

// The terms the diffuse map modulates (with the specular ones when it carries them), or, with the
// opacity map alone, the mark that the opacity is still to be applied.
void TPrgGenerator::AddDiffuseMapTerms() {
    if (MatParam & MP_DiffuseMap) {
        NewModulation(DifMap);
        AlphaInTex = (MatParam & MP_OpacityMap) != 0;
        CurTerms = AllTerms & (MP_Ambient | MP_Diffuse);
        if (ShdParam & SHP_DiffuseMapOnSpecular) CurTerms = AllTerms & (MP_Ambient | MP_Diffuse | MP_Specular | MP_Reflection);
        AllTerms &= ~CurTerms;
        const uint32_t Terms = CurTerms;
        if (Terms & MP_Ambient) AddAmbient();
        if (Terms & MP_Diffuse) AddDiffuse2();
        if (Terms & MP_Emission) AddEmission();
        AddSpecularTerms(Terms);
    } else if ((MatParam & (MP_OpacityMap | MP_EmissionMap)) == MP_OpacityMap) {
        AllTerms |= MP_OpacityMap;
    }
}

// The emission the emission map modulates.
void TPrgGenerator::AddEmissionMapTerms() {
    if (!(MatParam & MP_EmissionMap)) return;
    NewModulation(EmiMapU);
    AlphaInTex = (MatParam & MP_OpacityMap) != 0;
    CurTerms = AllTerms & MP_Emission;
    AllTerms &= ~CurTerms;
    if (CurTerms & MP_Emission) AddEmission();
}

// The ambient, diffuse and emission terms no map modulates.
void TPrgGenerator::AddUnmodulatedTerms() {
    NewModulation(PV_None);
    for (const uint32_t Bit : {MP_Ambient, MP_Diffuse, MP_Emission}) {
        if (!(AllTerms & Bit)) continue;
        AllTerms &= ~Bit;
        if (Bit == MP_Ambient) AddAmbient();
        if (Bit == MP_Diffuse) AddDiffuse2();
        if (Bit == MP_Emission) AddEmission();
    }
}

// An opacity map without a diffuse or emission map: its alpha applied to what is summed so far.
void TPrgGenerator::ApplyOpacityMapAlone() {
    if ((MatParam & (MP_OpacityMap | MP_DiffuseMap | MP_EmissionMap)) != MP_OpacityMap) return;
    AllTerms &= ~MP_OpacityMap;
    const TPVAR S = AddVctr();
    OP(OP_TEX, S, TexCrd, DifMap, PVFile(RF_Tex2D));
    if (AllTerms != 0 && !PrvMod.IsNone()) {
        OP(OP_MUL, PVarSelXYZ(PrvMod), PrvMod, PVarSelW(S));
        OP(OP_MUL, ResW, PVarSelW(S), PVarSelW(AlphaSrc));
    } else if (AllTerms != 0) {
        // Only specular terms follow: they add to nothing but keep the map's opacity.
        OP(OP_MUL, ResW, PVarSelW(S), PVarSelW(AlphaSrc));
    } else {
        OP(OP_MUL, ResXYZ, PrvMod.IsNone() ? PVFile(RF_FragColour) : PrvMod, PVarSelW(S));
        OP(OP_MUL, ResW, PVarSelW(S), PVarSelW(AlphaSrc));
        PrvMod = ResColour;
    }
}

// The specular and reflection terms left: modulated by the specular map, or by nothing.
void TPrgGenerator::AddRemainingSpecular() {
    if (MatParam & MP_SpecularMap) {
        NewModulation(SpcMapU);
        CurTerms = AllTerms & (MP_Specular | MP_Reflection);
        AllTerms &= ~CurTerms;
        AddSpecularTerms(CurTerms);
    } else {
        NewModulation(PV_None);
        const uint32_t Terms = AllTerms & (MP_Specular | MP_Reflection);
        AllTerms &= ~Terms;
        AddSpecularTerms(Terms);
    }
}

void TPrgGenerator::EmitFragmentProgram() {
    ResetFragmentState();
    AssignMapUnits();
    if (MatParam & MP_AnyMap) TexCrd = AddILrp('T');

    if ((ShdParam & SHP_AlphaTest) && !DifMap.IsNone()) {
        const TPVAR S = AddSclr();
        OP(OP_TEX, S, TexCrd, DifMap, PVFile(RF_Tex2D));
        OP(OP_SUB, S, S, AddCnst(0.5f));
        OP(OP_KIL, S);
    }
    if (CEnvState & CE_AOMask) DAOc = AddILrp('A');
    WPos = AddILrp('P');
    const uint32_t E = EffectiveTerms();
    if (NeedsLightVectors(E)) ProcessLights();
    const bool Frame = NeedsNormal() && (ShdState & SS_Tangents);
    if (Frame) RebuildTangentFrame();
    ViewAndDisplacement(E, Frame);
    if (NeedsNormal()) Nrm = GetNormal(NrmMapU);

    AllTerms = E & MP_Terms;
    PrvMod = PV_None;
    if ((MatParam & MP_SubSurface) == MP_SubSurface && (AllTerms & (MP_Ambient | MP_Diffuse))) AddSubSurfacePass();
    AddDiffuseMapTerms();
    AddEmissionMapTerms();
    AddUnmodulatedTerms();
    ApplyOpacityMapAlone();
    AddRemainingSpecular();
    FinishColourOutput();
}

// Every program writes all four components of the colour exactly as its terms say; where no term
// wrote them (no terms at all, or the sum left in a temporary), the sum or the vertex colour and the
// material's alpha are written so that nothing undefined reaches the frame.
void TPrgGenerator::FinishColourOutput() {
    uint32_t Written = 0;
    for (int32_t J = 0; J < OpNum; ++J) {
        const TPVAR D = OpBuf[size_t(J)].Dst;
        if (D.vType() == RF_ResColour && OpBuf[size_t(J)].Op != OP_KIL)
            Written |= D.vComp() == 0 || D.vComp() >= 16 ? 15u : D.vComp();
    }
    if ((Written & 7) != 7)
        OP(OP_MOV, ResXYZ, PrvMod.IsVTemp() ? PrvMod : PVFile(RF_FragColour));
    if (!(Written & 8)) OP(OP_MOV, ResW, PVarSelW(AlphaSrc));
}

bool TPrgGenerator::GenerateFragmentProgram(GLuint& Handle) {
    EmitFragmentProgram();
    return BuildFragmentProgram(Handle);
}
