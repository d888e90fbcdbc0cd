// Generated vertex programs, and the plan of interpolants that a vertex program and the fragment
// program drawn with it share. Both generators ask the same predicates below, so their outputs
// and inputs agree in count and order for every permutation.
#include "render/generator/LM_PrgGenerator.h"

#include <algorithm>


// -- Programs ------------------------------------------------------------------------------------------

TPrgGenerator::TPrgGenerator() { NewProgram(); }

void TPrgGenerator::NewProgram() {
    TPrgAssembler::NewProgram();
    TexCrd = PVIndexed(RF_FragTexCoord, 0);
    RefScl = SdwCbC0 = SdwCbC1 = SdwRVB = Vwr = Bitngt = PV_None;
}

// A program whose positions the fixed transform makes keeps them invariant; the shadow-cube
// hardware path needs the NV program language; linear fog, unless the ambient-light volume shades
// it in the program, is the fixed function's.
bool TPrgGenerator::WriteVertexText() { return WriteVertexText(!(ShdState & SS_Animated)); }

bool TPrgGenerator::WriteFragmentText() {
    return WriteFragmentText((CEnvState & CE_ShadowBits) && Caps.HardwareShadowCube,
                             (CEnvState & (CE_FogMode | CE_AOVolume)) == CE_FogLinear);
}

bool TPrgGenerator::BuildVertexProgram(GLuint& Handle) { return BuildVertexProgram(Handle, !(ShdState & SS_Animated)); }

bool TPrgGenerator::BuildFragmentProgram(GLuint& Handle) {
    return BuildFragmentProgram(Handle, (CEnvState & CE_ShadowBits) && Caps.HardwareShadowCube,
                                (CEnvState & (CE_FogMode | CE_AOVolume)) == CE_FogLinear);
}

// -- The shared plan -------------------------------------------------------------------------------

void TPrgGenerator::Select(const TProgramSelect& S) {
    MatParam = S.MatParam;
    ShdParam = S.ShdParam;
    ShdState = S.ShdState;
    CEnvState = S.CEnvState & ~CE_ShadowBits;
    PLgts = std::clamp(S.Lights, 0, MaxLightSlots);
    for (int32_t N = 0; N < int32_t(PLgt.size()); ++N) {
        PLgt[size_t(N)].Flags = N < PLgts ? S.LightFlags[size_t(N)] & (LF_KindMask | LF_Shadow) : 0;
        PLgt[size_t(N)].LgtVec = PLgt[size_t(N)].LgtAmt = PV_None;
    }
    // Each shadowed directional light takes an interpolant for its shadow coordinates; those
    // beyond what the driver's eight leave over are drawn unshadowed rather than not at all.
    const std::string Plan = InterpolantPlan();
    const int32_t Budget = MaxInterpolants - int32_t(Plan.size() - size_t(std::count(Plan.begin(), Plan.end(), 'S')));
    int32_t Used = 0;
    for (int32_t N = 0; N < PLgts; ++N) {
        uint32_t& F = PLgt[size_t(N)].Flags;
        if ((F & LF_Shadow) && !(F & LF_KindMask) && NeedsLightVectors(EffectiveTerms()) && ++Used > Budget)
            F &= ~LF_Shadow;
        CEnvState |= (F & (LF_KindMask | LF_Shadow)) << (4 * N);
    }
}

uint32_t TPrgGenerator::EffectiveTerms() const {
    return PLgts == 0 ? MatParam & ~(MP_Diffuse | MP_Specular) : MatParam;
}

// Light vectors are needed by every term that reads them: diffuse and specular.
bool TPrgGenerator::NeedsLightVectors(uint32_t Terms) const {
    return PLgts > 0 && (Terms & (MP_Diffuse | MP_Specular)) != 0;
}

bool TPrgGenerator::NeedsNormal() const {
    return (EffectiveTerms() & MP_NeedsNormal) != 0 || (ShdParam & SHP_AmbientNormal) != 0;
}

// T texture coordinates, A ambient-occlusion coordinates, P world position, S shadow coordinates
// of one directional light, R a tangent-frame row, D tangent-space view vector, V view vector,
// N normal.
std::string TPrgGenerator::InterpolantPlan() const {
    const uint32_t E = EffectiveTerms();
    std::string Plan;
    if (MatParam & MP_AnyMap) Plan += 'T';
    if (CEnvState & CE_AOMask) Plan += 'A';
    Plan += 'P';
    if (NeedsLightVectors(E))
        for (int32_t N = 0; N < PLgts; ++N)
            if ((PLgt[size_t(N)].Flags & LF_Shadow) && !(PLgt[size_t(N)].Flags & LF_KindMask)) Plan += 'S';
    const bool Frame = NeedsNormal() && (ShdState & SS_Tangents);
    if (Frame) Plan += "RR";
    if (E & MP_DisplacementMap) {
        Plan += 'D';
        if ((E & MP_ViewTerms) && !Frame) Plan += 'V';
    } else if (E & MP_ViewTerms) {
        Plan += 'V';
    }
    if (NeedsNormal() && !(MatParam & MP_NormalMap)) Plan += 'N';
    return Plan;
}

// -- Vertex program --------------------------------------------------------------------------------

TPVAR TPrgGenerator::VtxBitangent() {
    if (Bitngt.IsNone()) {
        Bitngt = AddVctr();
        OP(OP_XPD, PVarSelXYZ(Bitngt), PVFile(RF_VtxNormal), PVIndexed(RF_VtxAttrib, 6));
        OP(OP_MUL, PVarSelXYZ(Bitngt), Bitngt, PVarSelW(PVIndexed(RF_VtxAttrib, 6)));
    }
    return Bitngt;
}

void TPrgGenerator::VtxToWorld(TPVAR O, TPVAR V, bool Homogeneous) {
    for (uint8_t R = 0; R < 3; ++R)
        OP(Homogeneous ? OP_DPH : OP_DP3, PVarSel(O, uint8_t(1u << R)), V, PVEnv(uint8_t(13 + R)));
}

// Animated positions: the delta scaled by the object's factor, through the full transform.
void TPrgGenerator::EmitAnimatedPosition() {
    const TPVAR T = AddVctr();
    OP(OP_MAD, PVarSelXYZ(T), PVIndexed(RF_VtxAttrib, 7), PVarSelW(PVEnv(3)), PVFile(RF_VtxPosition));
    for (uint8_t R = 0; R < 4; ++R)
        OP(OP_DPH, PVarSel(PVFile(RF_ResPosition), uint8_t(1u << R)), T, PVIndexed(RF_MVPRow, R));
}

// The vertex colour: the ambient colour (times the vertex colours when the material uses them),
// the vertex colour of an unlit material, or only its alpha.
void TPrgGenerator::EmitVertexColour() {
    if (MatParam & MP_Ambient) {
        const TPVAR C = PVarSelXYZ(PVFile(RF_ResColour));
        if (ShdParam & SHP_VertexColours)
            OP(OP_MUL, C, PVEnv(5), PVFile(RF_VtxColour));
        else
            OP(OP_MOV, C, PVEnv(5));
        OP(OP_MOV, PVarSelW(PVFile(RF_ResColour)), PVarSelW(PVFile(RF_VtxColour)));
    } else if (!(MatParam & (MP_Ambient | MP_Diffuse | MP_Specular))) {
        OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_VtxColour));
    } else {
        // Lit without an ambient term: the fragment program still reads the vertex alpha (the
        // reflection's strength, the dirt amount).
        OP(OP_MOV, PVarSelW(PVFile(RF_ResColour)), PVarSelW(PVFile(RF_VtxColour)));
    }
}

// The first and third rows of the world-space matrix whose columns are tangent, bitangent and
// normal; the fragment program rebuilds the middle row.
void TPrgGenerator::EmitTangentRows(bool World) {
    const TPVAR Normal = PVFile(RF_VtxNormal), Tangent = PVIndexed(RF_VtxAttrib, 6);
    const TPVAR B = VtxBitangent();
    const TPVAR O1 = AddOLrp('R'), O2 = AddOLrp('R');
    const TPVAR Rows[2] = {O1, O2};
    if (World) {
        const TPVAR N = AddVctr();
        OP(OP_MUL, PVarSelXYZ(N), Normal, PVarSelW(PVEnv(5)));
        const uint8_t Comp[2] = {PC_X, PC_Z};
        for (int32_t I = 0; I < 2; ++I) {
            OP(OP_MOV, PVarSelX(Rows[I]), PVarSel(Tangent, Comp[I]));
            OP(OP_MOV, PVarSelY(Rows[I]), PVarSel(B, Comp[I]));
            OP(OP_MOV, PVarSelZ(Rows[I]), PVarSel(N, Comp[I]));
        }
        OP(OP_MUL, PVarSelW(O1), PVarSelW(Tangent), PVarSelW(PVEnv(5)));
    } else {
        const uint8_t Env[2] = {13, 15};
        for (int32_t I = 0; I < 2; ++I) {
            OP(OP_DP3, PVarSelX(Rows[I]), Tangent, PVEnv(Env[I]));
            OP(OP_DP3, PVarSelY(Rows[I]), B, PVEnv(Env[I]));
            OP(OP_DP3, PVarSelZ(Rows[I]), Normal, PVEnv(Env[I]));
        }
        OP(OP_MOV, PVarSelW(O1), PVarSelW(Tangent));
    }
}

// From the eye to the vertex, in the object's space: the linear fog's distance, the view vector in
// the tangent frame for displacement ('D') and in the world ('V') for the terms that read it.
void TPrgGenerator::EmitViewVector(uint32_t E, bool World, bool Frame) {
    const bool FogDistance = FogMode() == CE_FogLinear;
    if (!(E & (MP_ViewTerms | MP_DisplacementMap)) && !FogDistance) return;
    const TPVAR Pos = PVFile(RF_VtxPosition), Normal = PVFile(RF_VtxNormal), Tangent = PVIndexed(RF_VtxAttrib, 6);
    const TPVAR V = AddVctr();
    OP(OP_SUB, PVarSelXYZ(V), Pos, PVEnv(3));
    if (!(ShdState & SS_NormaliseView) || FogDistance) {
        OP(OP_DP3, PVarSelW(V), V, V);
        OP(OP_RSQ, PVarSelW(V), PVarSelW(V));
        if (!(ShdState & SS_NormaliseView)) OP(OP_MUL, PVarSelXYZ(V), V, PVarSelW(V));
        if (FogDistance) OP(OP_RCP, PVarSelX(PVFile(RF_ResFogCoord)), PVarSelW(V));
    }
    bool Plain = (E & MP_ViewTerms) != 0;
    if (E & MP_DisplacementMap) {
        const TPVAR B = VtxBitangent();
        const TPVAR O = AddOLrp('D');
        OP(OP_DP3, PVarSelX(O), Tangent, V);
        OP(OP_DP3, PVarSelY(O), B, V);
        OP(OP_DP3, PVarSelZ(O), Normal, V);
        Plain = Plain && !Frame;
    }
    if (Plain) {
        const TPVAR O = AddOLrp('V');
        if (World)
            OP(OP_MOV, PVarSelXYZ(O), V);
        else
            VtxToWorld(O, V, false);
    }
}

void TPrgGenerator::EmitVertexProgram() {
    NewProgram();
    const uint32_t E = EffectiveTerms();
    const bool World = (ShdState & SS_WorldSpace) == SS_WorldSpace;
    const bool Frame = NeedsNormal() && (ShdState & SS_Tangents);
    const TPVAR Pos = PVFile(RF_VtxPosition), Normal = PVFile(RF_VtxNormal);

    if (ShdState & SS_Animated) EmitAnimatedPosition();
    if (MatParam & MP_AnyMap) OP(OP_MOV, AddOLrp('T'), PVIndexed(RF_VtxTexCoord, 0));
    if (CEnvState & CE_AOMask) {
        const TPVAR O = AddOLrp('A');
        for (uint8_t R = 0; R < 3; ++R) OP(OP_DPH, PVarSel(O, uint8_t(1u << R)), Pos, PVEnv(uint8_t(10 + R)));
    }
    EmitVertexColour();
    {
        const TPVAR O = AddOLrp('P');
        if (World)
            OP(OP_MOV, PVarSelXYZ(O), Pos);
        else
            VtxToWorld(O, Pos, true);
    }
    // The shadow map coordinates of each shadowed directional light.
    if (NeedsLightVectors(E))
        for (int32_t N = 0; N < PLgts; ++N) {
            const uint32_t F = PLgt[size_t(N)].Flags;
            if (!(F & LF_Shadow) || (F & LF_KindMask)) continue;
            const TPVAR O = AddOLrp('S');
            for (uint8_t R = 0; R < 3; ++R) OP(OP_DPH, PVarSel(O, uint8_t(1u << R)), Pos, PVEnv(uint8_t(6 + R)));
        }
    if (Frame) EmitTangentRows(World);
    EmitViewVector(E, World, Frame);
    if (FogMode() == CE_FogPlane) OP(OP_DPH, PVarSelX(PVFile(RF_ResFogCoord)), Pos, PVEnv(16));
    if (NeedsNormal() && !(MatParam & MP_NormalMap)) {
        const TPVAR O = AddOLrp('N');
        if (World)
            OP(OP_MUL, PVarSelXYZ(O), Normal, PVarSelW(PVEnv(5)));
        else
            VtxToWorld(O, Normal, false);
    }
}

bool TPrgGenerator::GenerateVertexProgram(GLuint& Handle) {
    EmitVertexProgram();
    return BuildVertexProgram(Handle);
}
