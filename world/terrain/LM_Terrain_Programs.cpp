// The terrain programs' shared pieces.
#include "world/terrain/LM_Terrain_Programs.h"


// Each DPH takes the position with w as 1 and writes one component, so R = 0, 1, 2 fill x, y, z
// from vertex parameters 10 to 12. The fragment program's parameter 11 belongs to a separate set.
void EmitTerrainAOCoords(TShadePrgBuilder& B, const TPVAR& Pos) {
    if (!(B.CEnvState & CE_AOMask)) return;
    const TPVAR O = B.AddOLrp('A');
    for (uint8_t R = 0; R < 3; ++R) B.OP(OP_DPH, PVarSel(O, uint8_t(1u << R)), Pos, PVEnv(uint8_t(10 + R)));
}

void EmitTerrainShadowCoords(TShadePrgBuilder& B, const TPVAR& Pos) {
    for (int32_t N = 0; N < B.PLgts; ++N) {
        const uint32_t F = B.PLgt[size_t(N)].Flags;
        // Any bit in LF_KindMask marks a light other than a point light, which gets no interpolant
        // here.
        if (!(F & LF_Shadow) || (F & LF_KindMask)) continue;
        const TPVAR O = B.AddOLrp('S');
        for (uint8_t R = 0; R < 3; ++R) B.OP(OP_DPH, PVarSel(O, uint8_t(1u << R)), Pos, PVEnv(uint8_t(6 + R)));
    }
}

// V runs from the eye to the vertex. Its w holds the squared length, then the reciprocal length:
// an offset of (3, 0, 4) gives 25, then 0.2, the unit vector (0.6, 0, 0.8), and a fog distance of
// 1 / 0.2 = 5.
void EmitTerrainViewVector(TShadePrgBuilder& B, const TPVAR& Pos) {
    const TPVAR V = B.AddVctr();
    B.OP(OP_SUB, PVarSelXYZ(V), Pos, PVEnv(3));
    B.OP(OP_DP3, PVarSelW(V), V, V);
    B.OP(OP_RSQ, PVarSelW(V), PVarSelW(V));
    B.OP(OP_MUL, PVarSelXYZ(B.AddOLrp('V')), V, PVarSelW(V));
    if ((B.CEnvState & CE_FogMode) == CE_FogLinear) B.OP(OP_RCP, PVarSelX(PVFile(RF_ResFogCoord)), PVarSelW(V));
}

void BeginTerrainFragmentProgram(TShadePrgBuilder& B) {
    B.NewProgram();
    // Later pieces test these with IsNone to choose what to emit, so a register left from the
    // previous program would be read without having been written in this one.
    B.DAOAmt = B.FogAmt = B.Nrm = B.Sdw = B.DAOc = B.WPos = B.RefScl = PV_None;
    for (auto& G : B.PLgt) G.LgtVec = G.LgtAmt = PV_None;
    B.SdwSmps = int32_t((B.ShdState & SS_ShadowSamples) >> 24) + 1;
}

void EmitTerrainDiffuseLights(TShadePrgBuilder& B, const TPVAR& N, const TPVAR& D) {
    // Adds to D, so the caller must have written D beforehand, as the ground program does with its
    // ambient term.
    for (int32_t L = 0; L < B.PLgts; ++L) {
        const TPrgLight& G = B.PLgt[size_t(L)];
        const TPVAR Amt = B.AddSclr();
        B.OP(OP_DP3_SAT, Amt, N, G.LgtVec);
        if (!G.LgtAmt.IsNone()) B.OP(OP_MUL, Amt, Amt, G.LgtAmt);
        if (B.PLgts == 1) {
            B.OP(OP_MAD, PVarSelXYZ(D), PVLight(RF_LightProdDiffuse, uint8_t(L)), Amt, D);
        } else {
            const TPVAR LD = B.AddVctr();
            B.OP(OP_MUL, PVarSelXYZ(LD), PVLight(RF_LightDiffuse, uint8_t(L)), PVFile(RF_MatDiffuse));
            B.OP(OP_MAD, PVarSelXYZ(D), LD, Amt, D);
        }
    }
}

void EmitTerrainFogResult(TShadePrgBuilder& B, const TPVAR& C, const TPVAR& Cover) {
    const TPVAR Res = PVFile(RF_ResColour);
    // Fog in the program: linear fog that the fixed pipeline does not apply.
    if ((B.CEnvState & 0x23) != 0x21) {
        B.OP(OP_MOV, PVarSelXYZ(Res), C);
        return;
    }
    const TPVAR Fg = B.AddSclr(), FC = B.AddVctr();
    // The factor is 1 where there is no fog and falls to 0 in full fog: at 0.25 the final blend
    // takes a quarter of C and three quarters of the fog colour.
    B.OP(OP_MAD_SAT, Fg, PVarSelX(PVFile(RF_FragFogCoord)), PVarSelX(PVEnv(6)), PVarSelY(PVEnv(6)));
    if (B.DAOAmt.IsNone()) B.OP(OP_MOV, PVarSelXYZ(FC), PVFile(RF_FogColour));
    else B.OP(OP_MUL, PVarSelXYZ(FC), PVFile(RF_FogColour), B.DAOAmt);
    if (!B.FogAmt.IsNone()) B.OP(OP_MUL, PVarSelXYZ(FC), FC, B.FogAmt);
    if (!Cover.IsNone()) B.OP(OP_MUL, PVarSelXYZ(FC), FC, Cover);
    B.OP(OP_LRP, PVarSelXYZ(Res), Fg, C, FC);
}
