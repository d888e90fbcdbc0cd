// The surface inputs and lighting terms of generated fragment programs: view vector, normal (from
// the interpolated normal or a normal map in one of three formats), parallax, the ambient amount
// with its occlusion modes, and the ambient, diffuse, sub-surface, emission, specular and
// reflection terms. Every term ends in one AddTerm2.
#include "render/generator/LM_PrgGenerator.h"

#include <bit>

namespace {

const TPVAR Ambient = PVFile(RF_LightModelAmbient);
const TPVAR FragColour = PVFile(RF_FragColour);
const TPVAR Shininess = PVFile(RF_MatShininess);

// Both conditions matter: the flag alone doesn't guarantee that LgtAmt holds an operand, and
// callers multiply by LgtAmt as soon as this returns true.
bool Shadowed(const TPrgLight& G) { return (G.Flags & LF_Shadow) && !G.LgtAmt.IsNone(); }

}  // namespace

// -- Surface inputs --------------------------------------------------------------------------------

TPVAR TPrgGenerator::GetViewVector(char Tag) {
    // The result is also kept in Vwr, which DoDisplacement, Fresnel and ReflectedView read, so
    // this has to run before them.
    const TPVAR In = AddILrp(Tag);
    if (!(ShdState & SS_NormaliseView)) return Vwr = In;
    const TPVAR V = AddVctr();
    // The w of V is scratch for the squared length and then its reciprocal root. Only xyz is the
    // view vector.
    OP(OP_DP3, PVarSelW(V), In, In);
    OP(OP_RSQ, PVarSelW(V), PVarSelW(V));
    OP(OP_MUL, PVarSelXYZ(V), In, PVarSelW(V));
    return Vwr = V;
}

namespace {

// X / |X| into a new temporary.
TPVAR Normalised(TPrgGenerator& B, TPVAR X) {
    // For (0, 3, 4) the dot product is 25, its reciprocal root 0.2 and the result (0, 0.6, 0.8).
    // The w keeps that 0.2, so users of the result must read xyz only. X must not be of zero
    // length.
    const TPVAR T = B.AddVctr();
    B.OP(OP_DP3, PVarSelW(T), X, X);
    B.OP(OP_RSQ, PVarSelW(T), PVarSelW(T));
    B.OP(OP_MUL, PVarSelXYZ(T), X, PVarSelW(T));
    return T;
}

}  // namespace

// Returns the normal without storing it in Nrm. The map is sampled at the current TexCrd, so
// DoDisplacement has to come first if parallax is to move the normal as well. The two-channel
// formats rebuild z from unit length and so skip the renormalising that the three-channel one may
// need.
TPVAR TPrgGenerator::GetNormal(TPVAR Unit) {
    const bool Renormalise = (ShdState & SS_Renormalise) != 0;
    if (!(MatParam & MP_NormalMap) || Unit.IsNone()) {
        // The interpolated normal is fetched once; the sub-surface pass reuses it.
        if (!Nrm.IsNone()) return Nrm;
        const TPVAR In = AddILrp('N');
        return Renormalise ? Normalised(*this, In) : In;
    }
    const TPVAR T = AddVctr(), N = AddVctr();
    OP(SSBias ? OP_TXB : OP_TEX, T, TexCrd, Unit, PVFile(RF_Tex2D));
    const TPVAR One = AddCnst(1.0f);
    switch (ShdParam & SHP_NormalFormat) {
    case SHP_NormalAG:   // two channels, in alpha and green
        // The swizzle brings alpha to x and green to y, and the zero factors clear z, so the DP3
        // below sums just x² + y². Alpha 0.8 and green 0.5 give x = 0.6, y = 0, then 1 - 0.36 =
        // 0.64, reciprocal root 1.25 and z = 0.8. The saturation keeps the value under the root
        // from going negative.
        OP(OP_MAD, PVarSelXYZ(N), PVarSwzWYZX(T), AddCnst4({2, 2, 0, 0}), AddCnst4({-1, -1, 0, 0}));
        OP(OP_DP3_SAT, PVarSelW(N), N, N);
        OP(OP_SUB, PVarSelW(N), One, PVarSelW(N));
        OP(OP_RSQ, PVarSelW(N), PVarSelW(N));
        OP(OP_RCP, PVarSelZ(N), PVarSelW(N));
        break;
    case SHP_NormalRG:   // two channels, in red and green
        OP(OP_MAD, PVarSelXY(N), T, AddCnst(2.0f), Neg(One));
        // The fetched blue is squared into the sum, so z becomes sqrt(1 - x² - y² - b²). With blue
        // at zero this is the z of a unit normal.
        OP(OP_MUL, PVarSelW(N), PVarSelZ(T), PVarSelZ(T));
        OP(OP_MAD, PVarSelW(N), PVarSelX(N), PVarSelX(N), PVarSelW(N));
        OP(OP_MAD_SAT, PVarSelW(N), PVarSelY(N), PVarSelY(N), PVarSelW(N));
        OP(OP_SUB, PVarSelW(N), One, PVarSelW(N));
        OP(OP_RSQ, PVarSelW(N), PVarSelW(N));
        OP(OP_RCP, PVarSelZ(N), PVarSelW(N));
        break;
    default:   // three channels
        OP(OP_MAD, PVarSelXYZ(N), T, AddCnst(2.0f), Neg(One));
        if (Renormalise) return FinishNormal(Normalised(*this, N));
        break;
    }
    return FinishNormal(N);
}

// A normal read from a map, taken to world space: object-space maps through the object's rows,
// tangent-space maps through the tangent frame.
TPVAR TPrgGenerator::FinishNormal(TPVAR N) {
    if ((ShdState & SS_SpaceMask) == SS_ObjectSpace) {
        const TPVAR R = AddVctr();
        for (uint8_t I = 0; I < 3; ++I) OP(OP_DP3, PVarSel(R, uint8_t(1u << I)), N, PVEnv(uint8_t(13 + I)));
        return R;
    }
    // Needs both state bits and a tangent frame. If one is missing, the normal is returned as it
    // was read. TngMat[I] holds the I-th output component of all three axes, which is why one DP3
    // per row is enough.
    if ((ShdState & (SS_Tangents | SS_ObjectSpace)) == (SS_Tangents | SS_ObjectSpace) && !TngMat[0].IsNone()) {
        const TPVAR R = AddVctr();
        for (uint8_t I = 0; I < 3; ++I) OP(OP_DP3, PVarSel(R, uint8_t(1u << I)), N, TngMat[I]);
        return (ShdState & SS_Renormalise) ? Normalised(*this, R) : R;
    }
    return N;
}

// Shifts TexCrd along the view direction by the height in the map, so that later lookups use the
// shifted coordinate. Vwr must already be set. A height of 0.5 is neutral: with D.x = 0.05, a
// height of 0.7 moves x by 0.2 x 0.05 = 0.01.
void TPrgGenerator::DoDisplacement(TPVAR Unit) {
    const TPVAR D = AddVctr(), H = AddVctr(), C = AddVctr();
    const uint8_t Channel = Caps.LATC ? PC_Z : PC_X;
    const TPVAR Half = AddCnst(0.5f);
    OP(OP_MUL, PVarSelXY(D), Vwr, PVEnv(10));
    OP(OP_TEX, H, TexCrd, Unit, PVFile(RF_Tex2D));
    OP(OP_SUB, PVarSelW(H), PVarSel(H, Channel), Half);
    OP(OP_MAD, PVarSelXY(C), PVarSelW(H), D, TexCrd);
    // The count sits in the top bits of ShdParam, and zero leaves the single step above. Each
    // further step samples at the shifted coordinate and adds its offset to C, not to the original
    // TexCrd, so the offsets accumulate.
    const int32_t Refinements = int32_t((ShdParam & SHP_Refinements) >> 28);
    for (int32_t K = 0; K < Refinements; ++K) {
        OP(OP_TEX, H, C, Unit, PVFile(RF_Tex2D));
        OP(OP_SUB, PVarSelW(H), PVarSel(H, Channel), Half);
        OP(OP_MAD, PVarSelXY(C), PVarSelW(H), D, C);
    }
    TexCrd = C;
}

// The ambient amount, computed once per program by the ambient-occlusion mode; later calls scale
// Amount by it. Returns what multiplies the ambient term.
TPVAR TPrgGenerator::GetGlobalAmbient(TPVAR Amount) {
    // DAOAmt is the cache: the first call fills it and later calls take the branch below. RefScl
    // is set along the way for reflective materials, so the reflection terms depend on this having
    // run before them.
    const uint32_t Mode = CEnvState & CE_AOMask;
    const bool Reflect = (MatParam & MP_Reflection) != 0;
    const TPVAR One = AddCnst(1.0f);
    auto Scaled = [&](TPVAR By) {
        // With no Amount the shared operand itself is returned, which may be DAOAmt or the ambient
        // state. Callers must therefore write any change to a new temporary, as AddAmbient does.
        if (Amount.IsNone()) return By;
        const TPVAR A = AddVctr();
        OP(OP_MUL, A, Amount, By);
        return A;
    };
    if (!DAOAmt.IsNone()) {
        if (Mode == CE_AOMap || Mode == CE_AOVolume) {
            if (Mode == CE_AOMap && Reflect) RefScl = DAOAmt;
            return Scaled(DAOAmt);
        }
        if (FogMode() == CE_FogPlane) return Scaled(DAOAmt);
        // Reshapes the cached x as 1 - (1 - x)^e, with e in program.env[6].w. An x of 0.5 with e =
        // 2 gives 0.75; 0 and 1 stay as they are for a positive e.
        const TPVAR T = AddSclr();
        OP(OP_SUB, T, One, PVarSelX(DAOAmt));
        OP(OP_POW, T, T, PVarSelW(PVEnv(6)));
        OP(OP_SUB, T, One, T);
        return Scaled(T);
    }
    // Without a normal, the steps that use Ny fall back to constants, in the volume mode the same
    // ones that a Ny of zero would give.
    const TPVAR Ny = Nrm.IsNone() ? PV_None : PVarSelY(Nrm);
    if (Mode == CE_AOMap) {
        // Occlusion from the height map around the camera: surfaces well below the top are darker.
        const TPVAR H = AddVctr(), O = AddSclr();
        OP(OP_TEX, PVarSelX(H), DAOc, PVTexUnit(5), PVFile(RF_Tex2D));
        // The factor runs from 5 at or above the sampled height down to 1.5. At 0.01 below it is 5
        // x 0.9^6, about 2.66; at 0.02 below, 0.8^6 = 0.26 is already under the 0.3 floor.
        OP(OP_SUB_SAT, O, PVarSelZ(DAOc), PVarSelX(H));
        OP(OP_MUL_SAT, O, O, AddCnst(10.0f));
        OP(OP_SUB, O, One, O);
        OP(OP_POW, O, O, AddCnst(6.0f));
        OP(OP_MAX, O, O, AddCnst(0.3f));
        OP(OP_MUL, O, O, AddCnst(5.0f));
        DAOAmt = AddVctr();
        OP(OP_MUL, DAOAmt, Ambient, O);
        if (Reflect) RefScl = DAOAmt;
        return Scaled(DAOAmt);
    }
    if (Mode == CE_AOVolume) {
        const TPVAR T = AddVctr(), S = AddSclr();
        OP(OP_TEX, T, DAOc, PVTexUnit(5), PVFile(RF_Tex3D));
        // Brightens the volume sample with world height: a y of 0 leaves it alone and a y of 600
        // doubles it. All four components are scaled.
        OP(OP_MAD, S, PVarSelY(WPos), AddCnst(0.0016667f), One);
        OP(OP_MUL, T, T, S);
        OP(OP_MUL, PVarSelW(T), PVarSelW(T), AddCnst(0.1f));
        const TPVAR Eighteen = AddCnst(18.0f);
        // The cached amount leaves out the shaping by the normal that follows. Later calls thus
        // get this plain value, while the first call returns the directional one.
        DAOAmt = AddVctr();
        OP(OP_MAD, PVarSelXYZ(DAOAmt), Ambient, PVarSelW(T), T);
        OP(OP_MUL, PVarSelXYZ(DAOAmt), DAOAmt, Eighteen);
        if (Reflect) {
            RefScl = AddVctr();
            OP(OP_MAD, PVarSelXYZ(RefScl), Ambient, PVarSelW(T), T);
            OP(OP_MUL, PVarSelXYZ(RefScl), RefScl, Eighteen);
        }
        // Undoes the 0.1 from above, which was meant only for DAOAmt and RefScl.
        OP(OP_MUL, PVarSelW(T), PVarSelW(T), AddCnst(10.0f));
        if (Ny.IsNone())
            OP(OP_MOV, S, Eighteen);
        else
            OP(OP_MAD, S, Ny, AddCnst(9.0f), Eighteen);
        OP(OP_MUL, PVarSelXYZ(T), T, S);
        const TPVAR ThreeHalf = AddCnst(3.5f);
        if (Ny.IsNone())
            OP(OP_MOV, S, ThreeHalf);
        else
            OP(OP_MAD, S, Ny, ThreeHalf, ThreeHalf);
        // The weight of the ambient colour follows the normal (0 down, 7 up) the more T.w nears
        // one, and tends to 5.25 as it nears zero. T.w = 0.5 on an upward normal gives 6.125, and
        // the next line makes that 3.0625.
        OP(OP_LRP, S, PVarSelW(T), S, AddCnst(5.25f));
        OP(OP_MUL, PVarSelW(T), PVarSelW(T), S);
        const TPVAR A = AddVctr();
        if (Amount.IsNone()) {
            // Sky from above, the ground colour from below.
            if (Ny.IsNone())
                OP(OP_MOV, S, AddCnst(0.5f));
            else
                OP(OP_MAD, S, Ny, AddCnst(-0.5f), AddCnst(0.5f));
            // S is 0 for an upward normal, which leaves Ambient unchanged, and 1 for a downward
            // one, which tints it fully by program.env[12].
            OP(OP_LRP, PVarSelXYZ(A), S, PVEnv(12), One);
            OP(OP_MUL, PVarSelXYZ(A), A, Ambient);
            OP(OP_MAD, PVarSelXYZ(A), A, PVarSelW(T), T);
        } else {
            OP(OP_MAD, PVarSelXYZ(A), Ambient, PVarSelW(T), T);
        }
        return A;
    }
    DAOAmt = Ambient;
    if (Reflect) RefScl = Ambient;
    if (!Amount.IsNone()) return Scaled(Ambient);
    if (Ny.IsNone() || (MatParam & MP_FlatAmbient)) return Ambient;
    // More light from above than from below.
    const TPVAR S = AddSclr(), A = AddVctr();
    // The factor is 1.625 for an upward normal, 1.125 sideways and 0.625 down.
    OP(OP_MAD, S, Ny, AddCnst(0.5f), AddCnst(1.125f));
    OP(OP_MUL, PVarSelXYZ(A), Ambient, S);
    return A;
}

// -- Terms ---------------------------------------------------------------------------------------------

void TPrgGenerator::AddAmbient() {
    CurTerms &= ~MP_Ambient;
    TPVAR Av = GetGlobalAmbient(PV_None);
    if ((MatParam & MP_SubSurface) == MP_SubSurface) {
        const TPVAR T = AddVctr();
        OP(OP_MUL, PVarSelXYZ(T), Av, AddCnst(0.8f));
        Av = T;
    }
    // The last argument is true only if the program has no diffuse term, which would otherwise
    // take that role, and the material doesn't have an opacity map without a diffuse map.
    AddTerm2(FragColour, Av, !(AllTerms & MP_Diffuse) && (MatParam & (MP_OpacityMap | MP_DiffuseMap)) != MP_OpacityMap);
}

// Unlike AddAmbient, this also clears the bit in AllTerms, so later tests of that mask see no
// ambient term.
void TPrgGenerator::AddSSAmbient() {
    CurTerms &= ~MP_Ambient;
    AllTerms &= ~MP_Ambient;
    AddTerm2(FragColour, GetGlobalAmbient(PV_None), false);
}

// N.L of a light slot (wrapped: back faces get a fifth), shaped for sub-surface materials and
// shadowed.
TPVAR TPrgGenerator::DiffuseAmount(int32_t Slot, bool Several) {
    const TPrgLight& G = PLgt[size_t(Slot)];
    const TPVAR D = AddSclr();
    // MP_SubSurface is a mask of several bits that includes MP_WrapDiffuse. Wrapping applies when
    // that bit is set alone; the full mask takes the saturated path and the shaping further down.
    if ((MatParam & MP_SubSurface) == MP_WrapDiffuse) {
        OP(OP_DP3, D, Nrm, G.LgtVec);
        if (Several) {
            // With several lights a back face gets the full absolute value, not a fifth.
            OP(OP_ABS, D, D);
        } else {
            const TPVAR B = AddSclr();
            // B is the back-facing part. For N.L = -0.5, B is 0.5 and D becomes 0.5 - 0.8 x 0.5 =
            // 0.1; for N.L = 0.5, B is 0 and D stays 0.5.
            OP(OP_MOV_SAT, B, Neg(D));
            OP(OP_ABS, D, D);
            OP(OP_MAD, D, B, AddCnst(-0.8f), D);
        }
    } else {
        OP(OP_DP3_SAT, D, Nrm, G.LgtVec);
    }
    if ((MatParam & MP_SubSurface) == MP_SubSurface) {
        const TPVAR T = AddSclr();
        // Computes 0.35 D + 0.65 D², which keeps 0 and 1 and darkens the middle: 0.5 becomes
        // 0.3375.
        OP(OP_MUL, T, D, AddCnst(0.65f));
        OP(OP_MUL, T, T, D);
        OP(OP_MAD, D, D, AddCnst(0.35f), T);
    }
    if (Shadowed(G)) OP(OP_MUL, D, D, G.LgtAmt);
    return D;
}

void TPrgGenerator::AddDiffuse2() {
    CurTerms &= ~MP_Diffuse;
    MapTerms = 2;
    if (PLgts == 0) return;
    const bool Alpha = (MatParam & (MP_OpacityMap | MP_DiffuseMap)) != MP_OpacityMap;
    const bool Reflect = (MatParam & MP_Reflection) != 0;
    // Adds half of the diffuse light to RefScl, so reflections brighten where the surface is lit.
    // The base is what GetGlobalAmbient left, or one, so the ambient term should come before and
    // the reflection after. It writes a new temporary because RefScl may alias DAOAmt or the
    // ambient state.
    auto ReflectScale = [&](TPVAR Light, TPVAR D) {
        const TPVAR R = AddVctr();
        const TPVAR Base = RefScl.IsNone() ? AddCnst(1.0f) : RefScl;
        if (Light.IsNone()) {
            OP(OP_MAD, PVarSelXYZ(R), D, AddCnst(0.5f), Base);
        } else {
            const TPVAR H = AddSclr();
            OP(OP_MUL, H, D, AddCnst(0.5f));
            OP(OP_MAD, PVarSelXYZ(R), Light, H, Base);
        }
        RefScl = R;
    };
    if (PLgts == 1) {
        const TPVAR D = DiffuseAmount(0, false);
        if (Reflect) ReflectScale(PVLight(RF_LightDiffuse, 0), D);
        // The light product already contains the material's diffuse colour, whereas the reflection
        // scale above takes the light's colour alone.
        AddTerm2(PVLight(RF_LightProdDiffuse, 0), D, Alpha);
        return;
    }
    const TPVAR Acc = AddVctr();
    for (int32_t N = 0; N < PLgts; ++N) {
        const TPVAR D = DiffuseAmount(N, true);
        if (N == 0)
            OP(OP_MUL, PVarSelXYZ(Acc), PVLight(RF_LightDiffuse, uint8_t(N)), D);
        else
            OP(OP_MAD, PVarSelXYZ(Acc), PVLight(RF_LightDiffuse, uint8_t(N)), D, Acc);
    }
    // Has to precede the multiplication by the material's colour, so that the reflection scale
    // sees the light only.
    if (Reflect) ReflectScale(PV_None, Acc);
    OP(OP_MUL, PVarSelXYZ(Acc), Acc, PVFile(RF_MatDiffuse));
    AddTerm2(Acc, PV_None, Alpha);
}

// Calls Amount once per light, and each call emits its own instructions. The first light
// initialises Acc with a MUL. With no lights Acc would stay unwritten, so callers return early
// when PLgts is zero.
TPVAR TPrgGenerator::SumOverLights(uint8_t Field, const std::function<TPVAR(int32_t)>& Amount) {
    const TPVAR Acc = AddVctr();
    for (int32_t N = 0; N < PLgts; ++N) {
        const TPVAR A = Amount(N);
        if (N == 0)
            OP(OP_MUL, PVarSelXYZ(Acc), PVLight(Field, uint8_t(N)), A);
        else
            OP(OP_MAD, PVarSelXYZ(Acc), PVLight(Field, uint8_t(N)), A, Acc);
    }
    return Acc;
}

void TPrgGenerator::AddSSDiffuse2() {
    CurTerms &= ~MP_Diffuse;
    if (PLgts == 0) return;
    const TPVAR Emission = PVFile(RF_MatBackEmission);
    auto Amount = [&](int32_t N) {
        const TPVAR D = AddSclr();
        OP(OP_DP3, D, Nrm, PLgt[size_t(N)].LgtVec);
        // Lets light reach past the edge: N.L = 0 still gives 0.35² = 0.1225, and the amount ends
        // at about N.L = -0.54.
        OP(OP_MAD_SAT, D, D, AddCnst(0.65f), AddCnst(0.35f));
        OP(OP_MUL_SAT, D, D, D);
        if (Shadowed(PLgt[size_t(N)])) OP(OP_MUL, D, D, PLgt[size_t(N)].LgtAmt);
        return D;
    };
    if (PLgts == 1) {
        const TPVAR D = Amount(0), T = AddVctr();
        OP(OP_MUL, PVarSelXYZ(T), PVLight(RF_LightDiffuse, 0), Emission);
        AddTerm2(T, D, false);
        return;
    }
    AddTerm2(SumOverLights(RF_LightDiffuse, Amount), Emission, false);
}

void TPrgGenerator::AddEmission() {
    CurTerms &= ~MP_Emission;
    // Tests the material's bits, not CurTerms, so the choice doesn't depend on which terms were
    // already added. With no lit term, the vertex colour itself is the emission and also supplies
    // the alpha.
    if (MatParam & (MP_Ambient | MP_Diffuse | MP_Specular)) {
        AddTerm2(PVFile(RF_MatBackEmission), PV_None, false);
    } else {
        AlphaSrc = FragColour;
        AddTerm2(FragColour, PV_None, (MatParam & (MP_OpacityMap | MP_EmissionMap)) != MP_OpacityMap);
    }
}

// (sat(1 + k V.N))^e x scale + offset, from program.env[9].
TPVAR TPrgGenerator::Fresnel(float K) {
    // The exponent is in w, the scale in x and the offset in y. Vwr points towards the surface, so
    // V.N is -1 head on: with K = 1 the power term is 0 there and 1 at a grazing angle. K = 2
    // holds it at 0 until V.N rises above -0.5.
    const TPVAR Env = PVEnv(9), F = AddSclr();
    OP(OP_DP3, F, Vwr, Nrm);
    OP(OP_MAD_SAT, F, F, AddCnst(K), AddCnst(1.0f));
    OP(OP_POW, F, F, PVarSelW(Env));
    OP(OP_MAD, F, F, PVarSelX(Env), PVarSelY(Env));
    return F;
}

// The view vector mirrored about the normal (not normalised).
TPVAR TPrgGenerator::ReflectedView() {
    const TPVAR R = AddVctr();
    // With V = (0.6, -0.8, 0) and N = (0, 1, 0), w is -0.8, doubled to -1.6, and the result is
    // (0.6, 0.8, 0).
    OP(OP_DP3, PVarSelW(R), Vwr, Nrm);
    OP(OP_ADD, PVarSelW(R), PVarSelW(R), PVarSelW(R));
    OP(OP_MAD, PVarSelXYZ(R), Neg(Nrm), PVarSelW(R), Vwr);
    return R;
}

// The reflection map holds the upper hemisphere: a direction maps to (x, z) / sqrt(2 (y + 1)) + 0.5.
TPVAR TPrgGenerator::HemisphereLookup(TPVAR R) {
    const TPVAR Q = AddVctr(), T = AddVctr();
    OP(OP_ADD, PVarSelW(Q), PVarSelY(R), AddCnst(1.0f));
    OP(OP_RSQ, PVarSelW(Q), PVarSelW(Q));
    // The constant is 0.5 / sqrt(2), so the offset from the centre is half of (x, z) / sqrt(2 (y +
    // 1)). Straight up lands on (0.5, 0.5), the horizontal (1, 0, 0) on (0.854, 0.5), and
    // directions below the horizon lie further out, up to a radius of 0.5. R must be of unit
    // length.
    OP(OP_MUL, PVarSelW(Q), PVarSelW(Q), AddCnst(0.35355339f));
    OP(OP_MAD, PVarSelXY(Q), PVarSwzXZYW(R), PVarSelW(Q), AddCnst(0.5f));
    // The w of T stays unwritten, and AddReflection uses it as scratch.
    OP(OP_TEX, PVarSelXYZ(T), Q, PVTexUnit(4), PVFile(RF_Tex2D));
    return T;
}

void TPrgGenerator::AddSpecular_B() {
    CurTerms &= ~MP_Specular;
    if (PLgts == 0) return;
    const TPVAR R = Normalised(*this, ReflectedView());
    const TPVAR F = (MatParam & MP_Fresnel) ? Fresnel(2.0f) : PV_None;
    auto Amount = [&](int32_t N) {
        const TPVAR S = AddSclr();
        OP(OP_DP3_SAT, S, R, PLgt[size_t(N)].LgtVec);
        OP(OP_POW, S, S, Shininess);
        if (Shadowed(PLgt[size_t(N)])) OP(OP_MUL, S, S, PLgt[size_t(N)].LgtAmt);
        return S;
    };
    if (PLgts == 1) {
        const TPVAR S = Amount(0);
        // A single light folds the Fresnel factor into its scalar amount; with several it is
        // applied once, to the sum.
        if (!F.IsNone()) OP(OP_MUL, S, S, F);
        AddTerm2(PVLight(RF_LightProdSpecular, 0), S, false);
        return;
    }
    AddTerm2(SumOverLights(RF_LightProdSpecular, Amount), F, false);
}

// The reflection's Fresnel factor, none without MP_Fresnel; a material that fades its reflection
// (SHP_ReflectionFade) loses it where the normal turns down, by the normal's y plus one.
TPVAR TPrgGenerator::ReflectionFresnel() {
    TPVAR F;
    if (MatParam & MP_Fresnel) {
        F = Fresnel(1.0f);
        if (ShdParam & SHP_ReflectionFade) {
            const TPVAR T = AddSclr();
            // The factor is 1 for level and upward normals, 0.75 at y = -0.25 and 0 straight down.
            OP(OP_ADD_SAT, T, PVarSelY(Nrm), AddCnst(1.0f));
            OP(OP_MUL, F, F, T);
        }
    }
    return F;
}

namespace {

// True when exactly one of the four component bits is set and no higher bit is: 8 passes, while 0,
// 15 and 16 don't.
bool IsScalar(TPVAR V) { return std::popcount(unsigned(V.vComp() & 15)) == 1 && V.vComp() < 16; }

}  // namespace

void TPrgGenerator::AddReflection() {
    CurTerms &= ~MP_Reflection;
    TPVAR R = ReflectedView();
    const TPVAR F = ReflectionFresnel();
    R = Normalised(*this, R);
    const TPVAR T = HemisphereLookup(R);
    const TPVAR A = PVarSelW(FragColour);
    if (!F.IsNone()) {
        // Gathers the scalar factors in T.w, so that one multiplication below applies them to the
        // colour. A RefScl with more than one component can't go there and scales xyz directly.
        OP(OP_MUL, PVarSelW(T), F, A);
        if (!RefScl.IsNone() && IsScalar(RefScl))
            OP(OP_MUL, PVarSelW(T), PVarSelW(T), RefScl);
        else if (!RefScl.IsNone())
            OP(OP_MUL, PVarSelXYZ(T), T, RefScl);
        OP(OP_MUL, PVarSelXYZ(T), T, PVarSelW(T));
    } else {
        OP(OP_MUL, PVarSelXYZ(T), T, A);
        if (!RefScl.IsNone()) OP(OP_MUL, PVarSelXYZ(T), T, RefScl);
    }
    AddTerm2(T, PVEnv(8), false);
}

// The specular highlight of every light (its shadow applied), summed into Acc: R the reflected
// view, E the shininess.
void TPrgGenerator::AddSpecularLobes(TPVAR R, TPVAR E, TPVAR Acc) {
    for (int32_t N = 0; N < PLgts; ++N) {
        const TPrgLight& G = PLgt[size_t(N)];
        const TPVAR S = AddSclr();
        OP(OP_DP3_SAT, S, R, G.LgtVec);
        OP(OP_POW, S, S, E);
        if (Shadowed(G)) OP(OP_MUL, S, S, G.LgtAmt);
        if (N == 0)
            OP(OP_MUL, PVarSelXYZ(Acc), PVLight(RF_LightProdSpecular, uint8_t(N)), S);
        else
            OP(OP_MAD, PVarSelXYZ(Acc), PVLight(RF_LightProdSpecular, uint8_t(N)), S, Acc);
    }
}

// Two lobes across the surface's second tangent axis (brushed or hair-like highlights), summed into
// Acc like AddSpecularLobes.
void TPrgGenerator::AddTwoSpecularLobes(TPVAR R, TPVAR E, TPVAR Acc) {
    const TPVAR T = AddVctr();
    // Collects the y of each row, which is the frame's second axis. The caller checks that the
    // frame exists.
    for (uint8_t I = 0; I < 3; ++I) OP(OP_MOV, PVarSel(T, uint8_t(1u << I)), PVarSelY(TngMat[I]));
    const TPVAR X = AddVctr();
    OP(OP_XPD, PVarSelXYZ(X), R, T);
    const TPVAR B = Normalised(*this, X);
    const TPVAR M = TngMat[1];
    const TPVAR Spread = AddCnst(0.15f);
    const TPVAR E5 = AddSclr();
    OP(OP_ADD, E5, E, AddCnst(5.0f));
    for (int32_t N = 0; N < PLgts; ++N) {
        const TPrgLight& G = PLgt[size_t(N)];
        const TPVAR P = AddVctr();
        // Removes from the light vector its part along B, leaving it in the plane of R and the
        // second axis. Moving the light along B therefore doesn't dim the highlight through the
        // angle, which stretches it in that direction.
        OP(OP_DP3, PVarSelW(P), G.LgtVec, B);
        OP(OP_MAD, PVarSelXYZ(P), Neg(B), PVarSelW(P), G.LgtVec);
        const TPVAR H1 = AddVctr(), H2 = AddVctr();
        // The two lobes lean 0.15 to either side of P along M. They are normalised afterwards
        // because neither P nor the sum has unit length.
        OP(OP_MAD, PVarSelXYZ(H1), M, Spread, P);
        OP(OP_MAD, PVarSelXYZ(H2), Neg(M), Spread, P);
        const TPVAR N1 = Normalised(*this, H1), N2 = Normalised(*this, H2);
        const TPVAR S1 = AddSclr(), S2 = AddSclr();
        OP(OP_DP3_SAT, S1, R, N1);
        OP(OP_POW, S1, S1, E);
        OP(OP_DP3_SAT, S2, R, N2);
        OP(OP_POW, S2, S2, E5);
        if (Shadowed(G)) {
            OP(OP_MUL, S1, S1, G.LgtAmt);
            OP(OP_MUL, S2, S2, G.LgtAmt);
        }
        OP(OP_MUL, S2, S2, AddCnst(0.4f));
        if (N == 0)
            OP(OP_MUL, PVarSelXYZ(Acc), PVLight(RF_LightProdSpecular, uint8_t(N)), S1);
        else
            OP(OP_MAD, PVarSelXYZ(Acc), PVLight(RF_LightProdSpecular, uint8_t(N)), S1, Acc);
        // The second lobe is narrower (exponent E + 5), weighted by 0.4 and coloured by the light
        // alone, where the first uses the product with the material. It can use MAD even for light
        // 0, as the first lobe has just written Acc.
        OP(OP_MAD, PVarSelXYZ(Acc), PVLight(RF_LightSpecular, uint8_t(N)), S2, Acc);
    }
}

// The view's blurred frame, looked up a little off the pixel along the camera-space normal and
// added to the reflection Rf, weakened where the normal faces up.
void TPrgGenerator::AddScreenReflection(TPVAR Rf) {
    const TPVAR Q = AddVctr(), S = AddSclr();
    for (uint8_t I = 0; I < 3; ++I) OP(OP_DP3, PVarSel(Q, uint8_t(1u << I)), Nrm, PVEnv(uint8_t(31 + I)));
    // These steps reduce to Q.xy x 0.15 with the sign of Q.z. For Q = (0.6, 0, 0.8), x becomes
    // 0.96, S becomes 0.10606602 / sqrt(1.28) = 0.09375 and the offset is 0.09.
    OP(OP_ADD, S, PVarSelZ(Q), PVarSelZ(Q));
    OP(OP_MUL, PVarSelXY(Q), Q, S);
    OP(OP_MUL, S, S, PVarSelZ(Q));
    OP(OP_RSQ, S, S);
    OP(OP_MUL, S, S, AddCnst(0.10606602f));
    OP(OP_MUL, PVarSelXY(Q), Q, S);
    const TPVAR UV = AddVctr(), C = AddVctr(), W = AddSclr();
    const TPVAR Screen = PVEnv(34), FragPos = PVFile(RF_FragPosition);
    OP(OP_MUL, PVarSelXY(UV), Q, PVarSwzZWXY(Screen));
    // The w of the fragment position is the reciprocal of clip-space w, so the offset shrinks with
    // distance.
    OP(OP_MUL, PVarSelXY(UV), UV, PVarSelW(FragPos));
    OP(OP_MAD, PVarSelXY(UV), FragPos, Screen, UV);
    OP(OP_TEX, PVarSelXYZ(C), UV, PVTexUnit(12), PVFile(RF_Tex2D));
    OP(OP_MUL, PVarSelXYZ(C), C, C);
    // The weight is 0 for a normal pointing straight up and reaches 1 once it is level or turned
    // down.
    OP(OP_SUB_SAT, W, AddCnst(1.0f), PVarSelY(Nrm));
    OP(OP_MUL, W, W, PVarSelW(PVEnv(8)));
    OP(OP_MAD, PVarSelXYZ(Rf), C, W, Rf);
}

// Adds highlights and reflection as one term. Without lights only the reflection remains, and
// AddReflection handles it alone.
void TPrgGenerator::AddSpecRefl2() {
    CurTerms &= ~(MP_Specular | MP_Reflection);
    if (PLgts == 0) {
        AddReflection();
        return;
    }
    const TPVAR R = Normalised(*this, ReflectedView());
    const TPVAR F = ReflectionFresnel();
    const bool Blood = (ShdParam & SHP_DirtMode) == SHP_DirtBlood && !DrtMap.IsNone();
    TPVAR D;
    if (Blood) D = DirtColour();
    TPVAR E = Shininess;
    if (Blood) {
        // Wet blood is glossier.
        const TPVAR T = AddSclr(), X = AddSclr();
        OP(OP_MUL, T, PVarSelX(D), PVarSelX(D));
        // Pulls the exponent towards 40 by the square of D.x: at D.x = 0.5 a shininess of 20
        // becomes 25.
        OP(OP_LRP, X, T, AddCnst(40.0f), Shininess);
        E = X;
    }
    const TPVAR Acc = AddVctr();
    const bool TwoLobe = (ShdParam & SHP_TwoLobe) && !TngMat[0].IsNone();
    if (!TwoLobe)
        AddSpecularLobes(R, E, Acc);
    else
        AddTwoSpecularLobes(R, E, Acc);
    const TPVAR Rf = HemisphereLookup(R);
    // Scales only the hemisphere reflection. The screen reflection is added afterwards and so
    // isn't affected by RefScl.
    if (!RefScl.IsNone()) OP(OP_MUL, PVarSelXYZ(Rf), Rf, RefScl);
    if (ShdParam & SHP_ScreenReflection) AddScreenReflection(Rf);
    const TPVAR Result = AddVctr();
    TPVAR K = PVEnv(8);
    if (!F.IsNone()) {
        // With blood, F moves towards 0.3 by D.z and the vertex alpha isn't applied; otherwise the
        // alpha weakens F.
        if (Blood)
            OP(OP_LRP, F, PVarSelZ(D), AddCnst(0.3f), F);
        else
            OP(OP_MUL, F, F, PVarSelW(FragColour));
        if (Blood) {
            K = AddVctr();
            OP(OP_LRP, PVarSelXYZ(K), PVarSelX(D), AddCnst(0.3f), PVEnv(8));
        }
        OP(OP_MAD, PVarSelXYZ(Result), Rf, K, Acc);
        // Here F scales the highlights as well as the reflection.
        OP(OP_MUL, PVarSelXYZ(Result), Result, F);
    } else {
        // Without dirt, or with the fading dirt, the vertex alpha weakens the reflection.
        if ((ShdParam & SHP_DirtMode) <= SHP_DirtFade) OP(OP_MUL, PVarSelXYZ(Rf), Rf, PVarSelW(FragColour));
        if (Blood) {
            K = AddVctr();
            OP(OP_LRP, PVarSelXYZ(K), PVarSelX(D), AddCnst(0.1f), PVEnv(8));
        }
        OP(OP_MAD, PVarSelXYZ(Result), Rf, K, Acc);
        if ((ShdParam & SHP_DirtMode) == SHP_DirtFade) {
            const TPVAR A = AddSclr();
            // Scales the whole sum by alpha squared, on top of the alpha already in the
            // reflection. At alpha 0.5 the highlights keep a quarter and the reflection an eighth.
            OP(OP_MUL, A, PVarSelW(FragColour), PVarSelW(FragColour));
            OP(OP_MUL, PVarSelXYZ(Result), Result, A);
        }
    }
    // The combined term passes through AddTerm2 marked as specular. The mark is cleared afterwards
    // so that it doesn't carry over to the next term.
    ThisTerm = MP_Specular;
    AddTerm2(Result, PV_None, false);
    ThisTerm = 0;
}
