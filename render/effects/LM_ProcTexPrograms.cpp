#include "render/effects/LM_ProcTexPrograms.h"

#include <algorithm>
#include <cmath>

namespace {

// -- Program texts ---------------------------------------------------------------------------------
// RCP and POW are scalar in the assembly language, so per-component reciprocals and powers take
// one instruction a channel. LRP t, b, a is lerp(a, b, t).

#define PTP_HEAD_NICEST "!!ARBfp1.0\nOPTION ARB_precision_hint_nicest;\n"
#define PTP_HEAD_FASTEST "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\n"
#define PTP_TC "fragment.texcoord[0]"

const char* const OverlayText =
    PTP_HEAD_NICEST
    "PARAM p0 = program.env[0];\n"
    "PARAM k = {1, 0.5, -2, 0};\n"
    "TEMP b, o, t;\n"
    "TEX b, " PTP_TC ", texture[0], 2D;\n"
    "MUL b, b, fragment.color;\n"                 // B = base x tint
    "ADD t, " PTP_TC ", p0;\n"
    "TEX o, t, texture[1], 2D;\n"
    "LRP o, p0.w, o, k.y;\n"                      // O = lerp(0.5, overlay, strength)
    "SUB b, k.x, b;\n"
    "SUB o, k.x, o;\n"
    "MUL t, b, o;\n"
    "MAD t, t, k.z, k.x;\n"                       // 1 - 2 (1 - B) (1 - O)
    "MAD o.x, p0.w, k.y, k.x;\n"                  // 1 + 0.5 strength
    "MUL result.color.xyz, t, o.x;\n"
    "MOV result.color.w, k.x;\n"
    "END";

const char* const BeardText =
    PTP_HEAD_NICEST
    "PARAM k = {0.5, 1, 3, 0.1};\n"
    "PARAM k2 = {1.5, 0, 0, 0};\n"
    "TEMP s, q, t, c;\n"
    "TEX s, " PTP_TC ", texture[0], 2D;\n"
    "MOV t, " PTP_TC ";\n"
    "MOV t.w, k.z;\n"
    "TXB q, t, texture[0], 2D;\n"                 // the coverage softened by a bias of 3 levels
    "MUL s.w, s.w, s.w;\n"                        // a = alpha squared
    "MUL t.x, s.w, s.w;\n"
    "MAD t.x, t.x, k.x, k.y;\n"
    "MAD t.x, q.w, -k.x, t.x;\n"
    "MUL t.x, t.x, t.x;\n"                        // t = (0.5 a^2 + 1 - 0.5 q)^2
    "LRP c.xyz, t.x, fragment.color, k.w;\n"
    "MUL result.color.xyz, c, t.x;\n"
    "MUL result.color.w, s.w, k2.x;\n"
    "END";

const char* const BeardSpecularText =
    PTP_HEAD_NICEST
    "TEMP s;\n"
    "TEX s, " PTP_TC ", texture[0], 2D;\n"
    "MOV result.color.xyz, fragment.color;\n"
    "MUL result.color.w, s.w, fragment.color.w;\n"
    "END";

const char* const BeardNormalText =
    PTP_HEAD_FASTEST
    "TEMP n, b;\n"
    "TEX n, " PTP_TC ", texture[0], 2D;\n"
    "TEX b, " PTP_TC ", texture[1], 2D;\n"
    "MOV result.color.xyz, n;\n"
    "MOV result.color.w, b.w;\n"
    "END";

const char* const NormalCopyText =
    PTP_HEAD_FASTEST
    "TEX result.color, " PTP_TC ", texture[0], 2D;\n"
    "END";

// n = n(base) + sum w_i (n(map_i) - n(base)), n(t) = 2 t - 1; stored as n / 2 + 1/2.
#define PTP_BLEND_HEAD                      \
    PTP_HEAD_FASTEST                        \
    "PARAM w0 = program.env[0];\n"          \
    "PARAM w1 = program.env[1];\n"          \
    "PARAM k = {2, -1, 0.5, 1};\n"          \
    "TEMP b, m, n;\n"                       \
    "TEX b, " PTP_TC ", texture[0], 2D;\n"  \
    "MAD b, b, k.x, k.y;\n"                 \
    "MOV n, b;\n"
#define PTP_BLEND_MAP(U, W)                          \
    "TEX m, " PTP_TC ", texture[" #U "], 2D;\n"      \
    "MAD m, m, k.x, k.y;\n"                          \
    "SUB m, m, b;\n"                                 \
    "MAD n, m, " W ", n;\n"
#define PTP_BLEND_TAIL             \
    "MAD result.color.xyz, n, k.z, k.z;\n" \
    "MOV result.color.w, k.w;\n"   \
    "END"

const char* const NormalBlendText[5] = {
    PTP_BLEND_HEAD PTP_BLEND_MAP(1, "w0.x") PTP_BLEND_TAIL,
    PTP_BLEND_HEAD PTP_BLEND_MAP(1, "w0.x") PTP_BLEND_MAP(2, "w0.y") PTP_BLEND_TAIL,
    PTP_BLEND_HEAD PTP_BLEND_MAP(1, "w0.x") PTP_BLEND_MAP(2, "w0.y") PTP_BLEND_MAP(3, "w0.z") PTP_BLEND_TAIL,
    PTP_BLEND_HEAD PTP_BLEND_MAP(1, "w0.x") PTP_BLEND_MAP(2, "w0.y") PTP_BLEND_MAP(3, "w0.z")
        PTP_BLEND_MAP(4, "w0.w") PTP_BLEND_TAIL,
    PTP_BLEND_HEAD PTP_BLEND_MAP(1, "w0.x") PTP_BLEND_MAP(2, "w0.y") PTP_BLEND_MAP(3, "w0.z")
        PTP_BLEND_MAP(4, "w0.w") PTP_BLEND_MAP(5, "w1.x") PTP_BLEND_TAIL,
};

// The item layers' common start: b (unit 0, red), the mask (unit 1), the detail D (unit 2, detail
// lookup through env2), A3 and A4 (units 3 and 4, offset lookup through env2).
#define PTP_LAYER_HEAD                              \
    PTP_HEAD_NICEST                                 \
    "PARAM p0 = program.env[0];\n"                  \
    "PARAM p1 = program.env[1];\n"                  \
    "PARAM p2 = program.env[2];\n"                  \
    "TEMP b, m, d, a3, a4, t, x, y, r;\n"           \
    "TEX b, " PTP_TC ", texture[0], 2D;\n"          \
    "TEX m, " PTP_TC ", texture[1], 2D;\n"          \
    "MAD t, " PTP_TC ", p2.w, p2;\n"                \
    "TEX d, t, texture[2], 2D;\n"                   \
    "ADD t, " PTP_TC ", p2;\n"                      \
    "TEX a3, t, texture[3], 2D;\n"                  \
    "TEX a4, t, texture[4], 2D;\n"
// x := burn(x, y) per component (y is left holding reciprocals).
#define PTP_BURN(X, Y)                   \
    "RCP r.x, " Y ".x;\n"                \
    "RCP r.y, " Y ".y;\n"                \
    "RCP r.z, " Y ".z;\n"                \
    "SUB " X ".xyz, k.x, " X ";\n"       \
    "MAD " X ".xyz, -" X ", r, k.x;\n"
#define PTP_LAYER_TAIL "MOV result.color.w, m.x;\nEND"

const char* const Diffuse0Text =
    PTP_LAYER_HEAD
    "PARAM k = {1, 0.5, 0.7, 5};\n"
    "PARAM k2 = {0.6, 0, 0, 0};\n"
    "MUL y.x, b.x, b.x;\n"
    "MUL y.x, y.x, y.x;\n"
    "MUL y.x, y.x, k.w;\n"
    "MUL_SAT y.x, y.x, p0.y;\n"                   // k = sat(5 b^4 env0.y)
    "LRP x.xyz, y.x, p1.w, p1;\n"
    "MAD y.y, b.x, k.y, k.z;\n"
    "MUL x.xyz, x, y.y;\n"                        // T = lerp(c, g, k) (0.5 b + 0.7)
    "LRP d.xyz, p0.z, d, k.y;\n"                  // D' = lerp(0.5, D, env0.z)
    PTP_BURN("x", "d")
    "MUL x.xyz, x, p1;\n"                         // X = burn(T, D') c
    "SUB y.x, k2.x, a4.x;\n"
    "ABS y.x, y.x;\n"
    "MUL_SAT y.x, y.x, p0.w;\n"                   // h = sat(|0.6 - A4.r| env0.w)
    "LRP result.color.xyz, y.x, a4, x;\n"
    PTP_LAYER_TAIL;

const char* const Diffuse1Text =
    PTP_LAYER_HEAD
    "PARAM k = {1, 0.5, 0.7, 0.3};\n"
    "PARAM k2 = {0.6, 0.9, 0.1, 1.1};\n"
    "PARAM k3 = {-0.2, 0, 0, 0};\n"
    "MAD d.xyz, d, k2.y, k2.z;\n"                 // D1 = 0.9 D + 0.1
    "MUL y.x, b.x, k2.w;\n"
    "MUL y.x, y.x, y.x;\n"
    "MUL y.x, y.x, p0.z;\n"                       // k = (1.1 b)^2 env0.z
    "LRP x.xyz, y.x, p1.w, p1;\n"
    "MAD y.y, b.x, k.w, k.z;\n"
    "MUL x.xyz, x, y.y;\n"                        // T = lerp(c, g, k) (0.3 b + 0.7)
    "LRP d.xyz, p0.x, d, k.y;\n"                  // D' = lerp(0.5, D1, env0.x)
    PTP_BURN("x", "d")
    "MUL y.x, b.x, b.x;\n"
    "SUB y.y, k.x, a3.w;\n"
    "MAD y.z, p0.y, k3.x, k.x;\n"
    "MAD_SAT y.x, -y.y, y.z, y.x;\n"
    "MUL y.x, y.x, p0.y;\n"                       // e = sat(b^2 - (1 - A3.a)(1 - 0.2 env0.y)) env0.y
    "SUB y.w, k.x, y.x;\n"
    "MUL x.xyz, x, y.w;\n"
    "LRP x.xyz, y.x, a3, x;\n"                    // X = lerp(X (1 - e), A3, e)
    "SUB y.x, k2.x, a4.x;\n"
    "ABS y.x, y.x;\n"
    "MUL y.x, y.x, p0.w;\n"                       // h = |0.6 - A4.r| env0.w
    "LRP result.color.xyz, y.x, a4, x;\n"
    PTP_LAYER_TAIL;

const char* const Diffuse2Text =
    PTP_LAYER_HEAD
    "PARAM k = {1, 0.6, 0.8, 2};\n"
    "MUL x.xyz, d, b.x;\n"
    "MUL x.xyz, x, k.w;\n"                        // G = 2 b D
    "POW y.x, a3.x, k.y;\n"
    "POW y.y, a3.y, k.y;\n"
    "POW y.z, a3.z, k.y;\n"
    "LRP y.xyz, p0.z, y, k.z;\n"                  // A' = lerp(0.8, A3^0.6, env0.z)
    PTP_BURN("x", "y")
    "LRP y.w, p0.z, a3.z, k.z;\n"                 // w = lerp(0.8, A3.b, env0.z)
    "LRP t.xyz, y.w, p1, p1.w;\n"
    "MUL result.color.xyz, x, t;\n"               // X lerp(g, c, w)
    PTP_LAYER_TAIL;

const char* const Specular01Text =
    PTP_LAYER_HEAD
    "PARAM k = {1, 0.5, -0.4, 0};\n"
    "MUL x.x, b.x, d.x;\n"
    "MUL x.xyz, p1, x.x;\n"                       // X = b D.r c
    "MUL y.x, b.x, b.x;\n"
    "SUB y.y, k.x, a3.w;\n"
    "MAD_SAT y.x, y.y, k.z, y.x;\n"
    "MUL y.x, y.x, p0.y;\n"                       // e = sat(b^2 - 0.4 (1 - A3.a)) env0.y
    "SUB y.x, k.x, y.x;\n"
    "MUL y.x, y.x, y.x;\n"
    "MUL x.xyz, x, y.x;\n"                        // X (1 - e)^2
    "SUB y.xyz, k.y, a4;\n"
    "ABS y.xyz, y;\n"
    "MAD y.xyz, -y, p0.w, k.x;\n"
    "MUL result.color.xyz, x, y;\n"               // X (1 - env0.w |0.5 - A4|)
    PTP_LAYER_TAIL;

const char* const Specular2Text =
    PTP_LAYER_HEAD
    "PARAM k = {1, 4, 2.7, 0.2};\n"
    "TEMP q, a;\n"
    "MUL_SAT q.x, b.x, k.y;\n"
    "MUL q.x, q.x, q.x;\n"                        // q = sat(4 b)^2
    "MUL y.x, b.x, q.x;\n"
    "LRP y.x, p0.z, y.x, b.x;\n"
    "MUL x.xyz, d, y.x;\n"
    "MUL x.xyz, x, p0.w;\n"                       // G = lerp(b, b q, z) D env0.w
    "LRP a.xyz, p0.z, a3, a3.z;\n"
    "ADD_SAT a.xyz, a, a;\n"
    "LRP a.xyz, p0.z, a, p0.y;\n"
    "MUL a.xyz, a, q.x;\n"                        // A = lerp(env0.y, sat(2 lerp(A3.b, A3, z)), z) q
    PTP_BURN("x", "a")
    "MUL y.xyz, x, k.z;\n"
    "MUL y.xyz, y, y;\n"
    "MUL y.xyz, y, y;\n"
    "LRP y.xyz, p0.z, y, k.x;\n"
    "MUL x.xyz, x, y;\n"                          // X lerp(1, (2.7 X)^4, z)
    "LRP y.x, p0.z, a3.z, k.x;\n"
    "MUL x.xyz, x, y.x;\n"                        // X lerp(1, A3.b, z)
    "MUL y.x, a3.z, a3.z;\n"
    "LRP y.x, p0.z, y.x, k.w;\n"                  // w = lerp(0.2, A3.b^2, z)
    "LRP t.xyz, y.x, p1, p1.w;\n"
    "MUL result.color.xyz, x, t;\n"
    PTP_LAYER_TAIL;

const char* const LayerNormalText =
    PTP_HEAD_FASTEST
    "PARAM p0 = program.env[0];\n"
    "PARAM k = {2, -1, 0.5, 0};\n"
    "TEMP n, m, d, t;\n"
    "TEX n, " PTP_TC ", texture[0], 2D;\n"
    "TEX m, " PTP_TC ", texture[1], 2D;\n"
    "MAD t, " PTP_TC ", p0.w, p0;\n"
    "TEX d, t, texture[2], 2D;\n"
    "MAD n, n, k.x, k.y;\n"
    "MAD d, d, k.x, k.y;\n"
    "ADD n, n, d;\n"
    "MAD result.color.xyz, n, k.z, k.z;\n"
    "MOV result.color.w, m.x;\n"
    "END";

struct TProgramRow {
    const char* Name;
    const char* Text;
};

const TProgramRow ProgramRows[PTP_Count] = {
    {"overlay", OverlayText},
    {"beard", BeardText},
    {"beard specular", BeardSpecularText},
    {"beard normal", BeardNormalText},
    {"normal copy", NormalCopyText},
    {"normal blend 1", NormalBlendText[0]},
    {"normal blend 2", NormalBlendText[1]},
    {"normal blend 3", NormalBlendText[2]},
    {"normal blend 4", NormalBlendText[3]},
    {"normal blend 5", NormalBlendText[4]},
    {"diffuse 0", Diffuse0Text},
    {"diffuse 1", Diffuse1Text},
    {"diffuse 2", Diffuse2Text},
    {"specular 0/1", Specular01Text},
    {"specular 2", Specular2Text},
    {"layer normal", LayerNormalText},
};

// -- Parameter helpers -----------------------------------------------------------------------------

float Clamp01(float X) { return X >= 0 ? (X <= 1 ? X : 1) : 0; }   // NaN gives 0
TA4f WithW(const TA3f& C, float W) { return {C[0], C[1], C[2], W}; }

// The layer's colour clamped to 0 .. 1 and its largest component m.
TA3f LayerColour(const TProcLayerInput& In, float& M) {
    const TA3f C = {Clamp01(In.Colour[0]), Clamp01(In.Colour[1]), Clamp01(In.Colour[2])};
    M = std::max({C[0], C[1], C[2]});
    return C;
}

}  // namespace

const char* ProcTexProgramText(TProcTexProgram Program) {
    return Program >= 0 && Program < PTP_Count ? ProgramRows[Program].Text : "";
}

const char* ProcTexProgramName(TProcTexProgram Program) {
    return Program >= 0 && Program < PTP_Count ? ProgramRows[Program].Name : "";
}

TProcTexProgram NormalBlendProgram(int32_t Count) {
    if (Count <= 0) return PTP_NormalCopy;
    return TProcTexProgram(PTP_NormalBlend1 + std::min(Count, 5) - 1);
}

TProcLayerParams DiffuseLayerParams(const TProcLayerInput& In) {
    TProcLayerParams P;
    float M;
    TA3f C = LayerColour(In, M);
    const float U = In.U, V = In.V;
    if (In.Kind == 0 || In.Kind == 1) {
        LerpVec3(C, {1, 1, 1}, 0.55f);
        TA3f Tint;
        MulVec3(C, LerpVec3To(Tint, {1, 1, 1}, {0.5f, 0.45f, 0.35f}, 0.1f * V));
    }
    float G = 0;
    switch (In.Kind) {
    case 0:
        P.Program = PTP_Diffuse0;
        DesaturateCol3f(ScaleVec3(C, 1 - 0.05f * M), 0.3f * M * M);
        G = 0.35f * LumaCol3f(C) + 0.5f;
        P.Env0 = {0, (M + 1) * U * 1.1f + 0.5f, std::sqrt(M), 0};
        break;
    case 1: {
        P.Program = PTP_Diffuse1;
        DesaturateCol3f(C, 0.3f * M * M);
        G = 0.5f * LumaCol3f(C) + 0.4f;
        const float UU = (M + 1) * U * 1.75f;
        P.Env0 = {0.5f * std::sqrt(M) + 0.5f * U, UU, 0.75f * UU + 0.5f, 0};
        break;
    }
    case 2: {
        P.Program = PTP_Diffuse2;
        const float J = U * In.F9;
        DesaturateCol3f(C, -U);
        LerpVec3(C, {0.5f, 0.5f, 0.5f}, 0.5f * J * J);
        ScaleVec3(C, 0.3f * U * U + 0.7f);
        G = 0.5f * LumaCol3f(C) + 0.5f;
        P.Env0 = {0, 0, J, 0};
        break;
    }
    default:
        P.Draw = false;   // no diffuse program for this kind
        return P;
    }
    P.Env0[3] = (M + 1) * V * 1.5f;
    P.Env1 = WithW(C, G);
    return P;
}

TProcLayerParams SpecularLayerParams(const TProcLayerInput& In) {
    TProcLayerParams P;
    float M;
    const TA3f C = LayerColour(In, M);
    const float U = In.U, S = In.Value;
    P.Env0 = {0, (M + 1) * U, 0, 3 * In.V};
    if (In.Kind == 2) {
        P.Program = PTP_Specular2;
        const float SS = S > 1e-8f ? S : 0;
        TA3f Cs = C;
        DesaturateCol3f(Cs, 0.5f * U - 1.5f);
        // desaturate keeps the luminance, so it is the colour's own: 0 only for black, which has
        // no hue to normalise; it stands for a neutral colour of the target luminance.
        const float L = LumaCol3f(Cs);
        if (L > 1e-6f)
            ScaleVec3(Cs, 1.5f / L);
        else
            Cs = {1.5f, 1.5f, 1.5f};
        ScaleVec3(Cs, (1.8f - 0.8f * U * U * U * U) * SS);
        P.Env1 = WithW(Cs, LumaCol3f(Cs));
        P.Env0[2] = U * U * In.F9;
        P.Env0[1] = std::max(0.95f - U, 0.8f);
        P.Env0[3] = (0.95f - P.Env0[1]) * 2.75f + 0.9f;
        return P;
    }
    P.Program = PTP_Specular01;
    const float Strength = (6 - U) * 0.25f * S;
    TA3f Colour;
    if (In.Kind == 1) {
        ScaleVec3To(Colour, {0.75f, 0.75f, 0.75f}, Strength);
    } else {
        TA3f Bright;
        ScaleVec3To(Bright, C, 1.5f / (0.6f * M + 0.4f));   // m >= 0: the divisor is at least 0.4
        ScaleVec3(LerpVec3To(Colour, Bright, {0.75f, 0.75f, 0.75f}, In.F10), Strength);
    }
    P.Env1 = WithW(Colour, 0);
    return P;
}

TA2f ProcItemOffset(uint32_t Seed) {
    TA2f Offset{};
    for (float& O : Offset) {
        Seed = Seed * 134775813u + 1u;                             // the program-wide sequence's step
        const float R = float(Seed >> 8) * (1.0f / 16777216.0f);   // and its fraction
        O = std::round((R - 0.5f) * 128) / 128;
    }
    return Offset;
}
