// The program builder without a driver: the constant pool, operand text, the limits, liveness and
// register allocation (including a seeded random-program check that no two live values ever share
// a component of one register), and the text writer.
#include "render/binder/LM_ShaderPrograms2.h"

#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

namespace {

// The text of a fragment program built from the builder's current operations.
std::string FinishFragment(TShadePrgBuilder& B) {
    // The order is fixed: allocation needs the lives that liveness computes, and the writer prints
    // the registers that allocation chose. AllocateTemps rewrites the operands in place, so a
    // second call on the same operations, as in the header tests, relies on a program without
    // temporaries. A failed write is reported and the test goes on.
    B.ComputeLiveness();
    B.AllocateTemps();
    EXPECT_TRUE(B.WriteFragmentText()) << B.FailReason();
    return std::string(B.Text());
}

// Follows the pool lane by lane. Scalars fill free lanes, a vector starts at a multiple of four,
// and the lanes skipped for it stay open to later scalars.
TEST(ShadePrgBuilder, ConstantPoolPacksScalarsAndAlignsVectors) {
    TShadePrgBuilder B;
    const TPVAR Half = B.AddCnst(0.5f);
    EXPECT_EQ(B.AddCnst(0.5f), Half) << "equal scalars are stored once";
    EXPECT_EQ(Half, MakePVar(RF_Const, 0, IF_Append, PC_X));

    B.NewProgram();
    EXPECT_EQ(B.AddCnst(1.0f), MakePVar(RF_Const, 0, IF_Append, PC_X));
    EXPECT_EQ(B.AddCnst(2.0f), MakePVar(RF_Const, 0, IF_Append, PC_Y));
    // Two lanes are taken, so the vector cannot start at lane 2 and still fit one register. Lanes
    // 2 and 3 are filled, the vector takes lanes 4 to 7, and Cnsts becomes 8.
    EXPECT_EQ(B.AddCnst4({4, 5, 6, 7}), MakePVar(RF_Const, 1, IF_Append));
    EXPECT_EQ(B.Cnsts, 8);
    // 0x7F800000 is the bit pattern of positive infinity in a 32-bit float. It marks a lane as
    // filled but free, which a plain 0.0 could not do without being mistaken for a real constant.
    EXPECT_EQ(std::bit_cast<uint32_t>(B.Cnst[2]), 0x7F800000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(B.Cnst[3]), 0x7F800000u);
    // The last fill lane seen takes the next new scalar.
    EXPECT_EQ(B.AddCnst(3.0f), MakePVar(RF_Const, 0, IF_Append, PC_W));
    // Looking for an equal value comes before taking a free lane: z is still open here, yet 2.0 is
    // found again in y.
    EXPECT_EQ(B.AddCnst(2.0f), MakePVar(RF_Const, 0, IF_Append, PC_Y));
    EXPECT_EQ(B.AddCnst(-0.01f), MakePVar(RF_Const, 0, IF_Append, PC_Z));
    // With no fill lane left a scalar starts a new vector whose other lanes are filled.
    EXPECT_EQ(B.AddCnst(0.25f), MakePVar(RF_Const, 2, IF_Append, PC_X));
    // The count ends just behind the new scalar: eight lanes plus one, although the rest of c2 is
    // filled too.
    EXPECT_EQ(B.Cnsts, 9);

    // Only c1 is read, but the text must declare all three vectors. The fill lanes of c2 have to
    // come out as 0.0, not as their infinity marker.
    B.OP(OP_MOV, PVFile(RF_ResColour), PVarSelX(MakePVar(RF_Const, 1, IF_Append)));
    const std::string Text = FinishFragment(B);
    EXPECT_NE(Text.find("PARAM c0 = {1.0,2.0,-0.01,3.0};\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("PARAM c1 = {4.0,5.0,6.0,7.0};\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("PARAM c2 = {0.25,0.0,0.0,0.0};\r\n"), std::string::npos) << Text;
}

TEST(ShadePrgBuilder, OperandsPrintByTheirFormat) {
    // A plain operand prints its name alone, with shininess as the exception: it is a single
    // number, so its name carries .x although no component was selected.
    const struct {
        TPVAR V;
        const char* Text;
    } Cases[] = {
        {PVLight(RF_LightDiffuse, 2), "state.light[2].diffuse"},
        {PVLight(RF_LightProdSpecular, 5), "state.lightprod[5].specular"},
        {PVEnv(16), "program.env[16]"},
        {PVarSelW(PVEnv(3)), "program.env[3].w"},
        {PVIndexed(RF_ResTexCoord, 7), "result.texcoord[7]"},
        {PVarSelW(PVFile(RF_FragColour)), "fragment.color.w"},
        {PVFile(RF_MatShininess), "state.material.shininess.x"},
    };
    // Each operand is printed once as a source and once as a destination. Some of these pairs
    // would be no legal program; the writer only formats, and no driver reads the text here.
    for (const auto& C : Cases) {
        TShadePrgBuilder B;
        B.OP(OP_MOV, PVFile(RF_ResColour), C.V);
        B.OP(OP_MOV, C.V, PVFile(RF_FragColour));
        const std::string Text = FinishFragment(B);
        EXPECT_NE(Text.find(std::string("MOV result.color,") + C.Text + ";"), std::string::npos) << Text;
        EXPECT_NE(Text.find(std::string("MOV ") + C.Text + ",fragment.color;"), std::string::npos) << Text;
    }
}

TEST(ShadePrgBuilder, SourcesAreWrittenWithOneOrFourLettersAndNegation) {
    TShadePrgBuilder B;
    const TPVAR T = B.AddVctr();
    // Writes all four components first, because liveness fails a program that reads a temporary
    // nothing has written.
    B.OP(OP_MOV, T, PVFile(RF_FragColour));
    // Sets of two or three select per lane and fill the other lanes; scalar operations take one
    // component.
    B.OP(OP_MUL, PVarSelXY(T), PVarSelXY(T), Neg(PVarSelXY(PVEnv(10))));
    // The lanes outside the set repeat a neighbouring selected letter: xy becomes xyyy, xyz
    // becomes xyzz, and zw becomes zzzw, since its unused lanes come first.
    B.OP(OP_MOV, PVarSelZW(T), PVarSelZW(PVEnv(11)));
    B.OP(OP_ADD, PVarSelXYZ(T), PVarSelXYZ(T), PVarSwzWYZX(T));
    // A scalar operation accepts a single component, so of the set xyz only the first letter is
    // written.
    B.OP(OP_RSQ, PVarSelW(T), PVarSelXYZ(T));
    // Reads the whole of T at the end, so its w stays live and is not dropped from the masks
    // above.
    B.OP(OP_MOV, PVFile(RF_ResColour), T);
    const std::string Text = FinishFragment(B);
    EXPECT_NE(Text.find("MUL r0.xy,r0.xyyy,-program.env[10].xyyy;"), std::string::npos) << Text;
    EXPECT_NE(Text.find("MOV r0.zw,program.env[11].zzzw;"), std::string::npos) << Text;
    EXPECT_NE(Text.find("ADD r0.xyz,r0.xyzz,r0.wyzx;"), std::string::npos) << Text;
    EXPECT_NE(Text.find("RSQ r0.w,r0.x;"), std::string::npos) << Text;
    EXPECT_EQ(Neg(Neg(T)), T);
    EXPECT_TRUE(Neg(T).Negated());
    EXPECT_TRUE(Neg(T).IsVTemp()) << "negation does not hide a temporary";
}

TEST(ShadePrgBuilder, ScalarIsTheVectorsW) {
    TShadePrgBuilder B;
    // NewProgram restarts the numbering, so this vector and the scalar below get the same index
    // and can be compared directly. The scalar is no separate kind of temporary, just the w of
    // one.
    const TPVAR V = B.AddVctr();
    B.NewProgram();
    EXPECT_EQ(B.AddSclr(), PVarSelW(V));
    EXPECT_TRUE(V.IsVTemp());
    EXPECT_FALSE(PVEnv(0).IsVTemp());
    // The register file alone does not make a virtual temporary; with the format IF_None, RF_Temp
    // 0 is not one.
    EXPECT_FALSE(MakePVar(RF_Temp, 0, IF_None).IsVTemp());
}

// Each case goes one step past a limit and expects a recorded reason while the counts stay in
// bounds. The constants all differ, since equal ones would be stored once and never reach the
// limit.
TEST(ShadePrgBuilder, EveryLimitFailsTheProgramInsteadOfOverflowing) {
    const struct {
        const char* Name;
        // A plain function pointer, which only lambdas without captures convert to; a new case
        // must work on the builder it is given.
        void (*Exceed)(TShadePrgBuilder&);
        const char* Reason;
    } Cases[] = {
        {"operations", [](TShadePrgBuilder& B) { for (int I = 0; I <= MaxPrgOps; ++I) B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_FragColour)); }, "1024 operations"},
        {"temporaries", [](TShadePrgBuilder& B) { for (int I = 0; I <= MaxVTemps; ++I) B.AddVctr(); }, "127 temporaries"},
        {"scalar constants", [](TShadePrgBuilder& B) { for (int I = 0; I <= MaxCnstLanes; ++I) B.AddCnst(float(I)); }, "128 constant lanes"},
        {"vector constants", [](TShadePrgBuilder& B) { for (int I = 0; I <= MaxCnstLanes / 4; ++I) B.AddCnst4({float(I), 0, 0, 0}); }, "128 constant lanes"},
        {"inputs", [](TShadePrgBuilder& B) { for (int I = 0; I <= MaxInterpolants; ++I) B.AddILrp(); }, "8 interpolants"},
        {"outputs", [](TShadePrgBuilder& B) { for (int I = 0; I <= MaxInterpolants; ++I) B.AddOLrp(); }, "8 interpolants"},
        {"real temporaries", [](TShadePrgBuilder& B) {
             // 33 values all live at once.
             std::vector<TPVAR> T;
             // All 33 values are written before the first is read, so their lives overlap in every
             // component and no two can share one of the 32 registers.
             for (int I = 0; I < 33; ++I) {
                 T.push_back(B.AddVctr());
                 B.OP(OP_MOV, T.back(), PVFile(RF_FragColour));
             }
             for (const TPVAR& V : T) B.OP(OP_ADD, PVFile(RF_ResColour), V, V);
             // This limit shows only when registers are handed out, so the case runs both passes
             // itself. The other limits are met while the program is being put together.
             B.ComputeLiveness();
             B.AllocateTemps();
         }, "32 real temporaries"},
    };
    for (const auto& C : Cases) {
        TShadePrgBuilder B;
        C.Exceed(B);
        EXPECT_TRUE(B.Failed()) << C.Name;
        EXPECT_NE(B.FailReason().find(C.Reason), std::string::npos) << C.Name << ": " << B.FailReason();
        EXPECT_LE(B.OpNum, MaxPrgOps);
        // VTemps is the highest index in use, not a count: 127 temporaries end at index 126.
        EXPECT_LE(B.VTemps, MaxVTemps - 1);
        EXPECT_LE(B.Cnsts, MaxCnstLanes);
        B.NewProgram();
        EXPECT_FALSE(B.Failed()) << "a new program starts clean";
    }
    // A read without any write is found by the liveness pass, before registers are handed out.
    TShadePrgBuilder B;
    const TPVAR Never = B.AddVctr();
    B.OP(OP_MOV, PVFile(RF_ResColour), Never);
    B.ComputeLiveness();
    EXPECT_NE(B.FailReason().find("never written"), std::string::npos) << B.FailReason();
}

TEST(ShadePrgBuilder, AllocationSharesRegistersWhereLivesAllow) {
    {   // A scalar and an xyz vector live together share one register.
        // V holds only xyz and a scalar lives in w, so both fit r0 although they are live
        // together. RTemps is the highest register number, so 0 means one register.
        TShadePrgBuilder B;
        const TPVAR V = B.AddVctr(), S = B.AddSclr();
        B.OP(OP_MOV, PVarSelXYZ(V), PVFile(RF_FragColour));
        B.OP(OP_DP3, S, V, V);
        B.OP(OP_MUL, PVarSelXYZ(PVFile(RF_ResColour)), V, S);
        const std::string Text = FinishFragment(B);
        EXPECT_EQ(B.RTemps, 0) << Text;
        EXPECT_NE(Text.find("TEMP r0;\r\n"), std::string::npos) << Text;
        EXPECT_NE(Text.find("DP3 r0.w,r0,r0;"), std::string::npos) << Text;
    }
    {   // A value read for the last time by the operation that defines another gives it its register.
        TShadePrgBuilder B;
        const TPVAR A = B.AddVctr(), C = B.AddVctr();
        B.OP(OP_MOV, A, PVFile(RF_FragColour));
        // The operation reads its sources before it writes its result, so C may take over the
        // register that A leaves here. Only xyz of C is read later, which is why the mask printed
        // below is .xyz.
        B.OP(OP_MUL, C, A, PVEnv(1));
        B.OP(OP_MOV, PVarSelXYZ(PVFile(RF_ResColour)), C);
        const std::string Text = FinishFragment(B);
        EXPECT_EQ(B.RTemps, 0) << Text;
        EXPECT_NE(Text.find("MUL r0.xyz,r0,program.env[1];"), std::string::npos) << Text;
    }
    {   // Values live at the same time never share.
        TShadePrgBuilder B;
        const TPVAR A = B.AddVctr(), C = B.AddVctr();
        B.OP(OP_MOV, A, PVFile(RF_FragColour));
        B.OP(OP_MOV, C, PVEnv(1));
        // Reads both values after both were written, so they overlap in all four components and
        // the second needs r1.
        B.OP(OP_ADD, PVFile(RF_ResColour), A, C);
        const std::string Text = FinishFragment(B);
        EXPECT_EQ(B.RTemps, 1) << Text;
        EXPECT_NE(Text.find("ADD result.color,r0,r1;"), std::string::npos) << Text;
    }
    {   // Neither temporaries nor constants: no TEMP or PARAM line.
        TShadePrgBuilder B;
        B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_FragColour));
        const std::string Text = FinishFragment(B);
        EXPECT_EQ(Text, "!!ARBfp1.0\r\nOPTION ARB_precision_hint_fastest;\r\nMOV result.color,fragment.color;END");
    }
}

TEST(ShadePrgBuilder, DeadWIsDroppedFromTheMask) {
    TShadePrgBuilder B;
    const TPVAR T = B.AddVctr();
    B.OP(OP_TEX, T, PVIndexed(RF_FragTexCoord, 0), PVTexUnit(0), PVFile(RF_Tex2D));
    // T is named whole, but the result takes only xyz, so the lookup's w is never read and leaves
    // its mask.
    B.OP(OP_MUL, PVarSelXYZ(PVFile(RF_ResColour)), T, PVFile(RF_FragColour));
    const std::string Text = FinishFragment(B);
    EXPECT_NE(Text.find("TEX r0.xyz,fragment.texcoord[0],texture[0],2D;"), std::string::npos) << Text;
}

TEST(ShadePrgBuilder, HeaderOptionsFollowTheWords) {
    TShadePrgBuilder B;
    B.CEnvState = CE_FogLinear;
    B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_FragColour));
    std::string Text = FinishFragment(B);
    EXPECT_NE(Text.find("OPTION ARB_fog_linear;\r\n"), std::string::npos);
    EXPECT_EQ(Text.find("ARB_fragment_program_shadow"), std::string::npos);

    // A hardware-compared lookup gets the shadow option whichever slot it serves.
    B.NewProgram();
    B.CEnvState = 0x8000 | CE_FogLinear | CE_AOVolume;   // only slot 2 casts a shadow
    const TPVAR T = B.AddVctr();
    B.OP(OP_TEX, T, PVIndexed(RF_FragTexCoord, 0), PVTexUnit(8), PVFile(RF_Shadow2D));
    B.OP(OP_MOV, PVFile(RF_ResColour), T);
    Text = FinishFragment(B);
    EXPECT_NE(Text.find("OPTION ARB_fragment_program_shadow;\r\n"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("ARB_fog_linear"), std::string::npos) << "the volume's fog is blended by the program";

    // The NV header only for a shadowed slot on the hardware shadow-cube path.
    B.NewProgram();
    // 0x800 is the shadow flag of slot 0. The same operations are written three times with only
    // the words changed: the flag alone keeps the ARB header, flag and capability together give
    // the NV one, and the capability alone gives ARB again.
    B.CEnvState = 0x800;
    B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_FragColour));
    EXPECT_EQ(FinishFragment(B).rfind("!!ARBfp1.0\r\n", 0), 0u);
    B.Caps.HardwareShadowCube = true;
    EXPECT_EQ(FinishFragment(B).rfind("!!NVfp4.0\r\n", 0), 0u);
    B.CEnvState = 0;
    EXPECT_EQ(FinishFragment(B).rfind("!!ARBfp1.0\r\n", 0), 0u);
    B.Caps.HardwareShadowCube = false;

    B.NewProgram();
    // Without SS_Animated the vertex stands where the fixed transform puts it, so the option
    // supplies the position and the program writes none.
    B.ShdState = 0;
    B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_VtxColour));
    B.ComputeLiveness();
    B.AllocateTemps();
    ASSERT_TRUE(B.WriteVertexText());
    EXPECT_EQ(B.Text(), "!!ARBvp1.0\r\nOPTION ARB_position_invariant;\r\nMOV result.color,vertex.color;END");
    // An animated program computes its own position, and ARB_position_invariant forbids writing
    // result.position, so the option has to go. The text is simply written again; the operations
    // and registers are unchanged.
    B.ShdState = SS_Animated;
    ASSERT_TRUE(B.WriteVertexText());
    EXPECT_EQ(B.Text().find("position_invariant"), std::string::npos);
}

// -- Seeded random programs ------------------------------------------------------------------------
// Programs of random operations over values written before they are read: after allocation, no two
// values placed in one register may hold the same component over overlapping lives. The lives are
// computed here independently, component by component, from the operations before rewriting.

struct TValue {
    // The operand as the builder returned it: a whole vector, or the w of a temporary for a
    // scalar.
    TPVAR V;
    uint32_t Written = 0;   // components written so far
};

// The components that operation O reads from source S, where Index counts the sources from 1. The
// mask has bits 1, 2, 4 and 8 for x, y, z and w. It is worked out apart from the builder's own
// liveness, so that a mistake there is not repeated in the check.
uint32_t ReadsOf(const TPrgOp& O, TPVAR S, int32_t Index) {
    const uint8_t C = S.vComp();
    // Tested before any selection: a 2D lookup reads just x and y of its coordinate, and its other
    // two operands are a unit and a target.
    if (O.Op == OP_TEX) return Index == 1 ? 3u : 0u;
    // Below 16 the value is a set of components; from 16 on it is a reordering, counted as reading
    // all four.
    if (C) return C >= 16 ? 15u : C;
    if (O.Op == OP_DP3 || O.Op == OP_XPD) return 7;
    if (O.Op == OP_DP4) return 15;
    // What remains works lane by lane, so an unselected source is read only where the result is
    // written: a destination of xyz gives 7, and an unmasked one gives 15.
    const uint8_t D = O.Dst.vComp();
    return D == 0 || D >= 16 ? 15u : D;
}

TEST(ShadePrgBuilder, SeededRandomProgramsNeverShareLiveComponents) {
    // A fixed seed makes a failing round repeatable. Plain remainders are used because the results
    // of the standard distributions differ between libraries.
    std::mt19937 Rng(20261214);
    int32_t Programs = 0, Shared = 0;
    for (int32_t Round = 0; Round < 400; ++Round) {
        TShadePrgBuilder B;
        std::vector<TValue> Values;
        const int32_t Ops = 20 + int32_t(Rng() % 200);
        // Picks a random value whose xyz are all written, and its w too if asked; scalars, with
        // Written 8, never qualify. It returns null if there is none. The pointer leads into
        // Values, so it must be used before the next push_back.
        auto Pick = [&](bool NeedW) -> TValue* {
            std::vector<TValue*> Ok;
            for (auto& V : Values)
                if ((V.Written & 7) == 7 && (!NeedW || (V.Written & 8))) Ok.push_back(&V);
            return Ok.empty() ? nullptr : Ok[Rng() % Ok.size()];
        };
        for (int32_t J = 0; J < Ops && !B.Failed(); ++J) {
            const uint32_t Kind = Rng() % 10;
            // Each kind has its share of the ten draws, and a draw that finds no fitting value is
            // skipped, so a program may have fewer operations than Ops. With fewer than two values
            // a new one is forced.
            if (Kind < 3 || Values.size() < 2) {   // a new value, as vector or scalar
                // VTemps + 1 is the number of values so far. Stopping at 30 keeps the program
                // within the 32 real registers even if nothing were shared, so a failed allocation
                // is an error and not bad luck.
                if (B.VTemps + 1 >= 30) continue;
                const bool Scalar = Rng() % 3 == 0;
                TValue N{Scalar ? B.AddSclr() : B.AddVctr(), 0};
                if (Scalar) {
                    TValue* S = Pick(false);
                    if (S) B.OP(OP_DP3, N.V, S->V, S->V);
                    else B.OP(OP_MOV, N.V, PVarSelX(PVFile(RF_FragColour)));
                    N.Written = 8;
                } else if (Rng() % 2) {
                    B.OP(OP_TEX, N.V, PVIndexed(RF_FragTexCoord, 0), PVTexUnit(0), PVFile(RF_Tex2D));
                    N.Written = 15;
                } else {
                    B.OP(OP_MOV, PVarSelXYZ(N.V), PVFile(RF_FragColour));
                    N.Written = 7;
                }
                // Added only after its first operation, so Pick cannot offer a value as the source
                // of its own first write.
                Values.push_back(N);
            } else if (Kind < 6) {   // update part of a value from others
                TValue& D = Values[Rng() % Values.size()];
                if ((D.Written & 7) != 7) continue;
                TValue* S = Pick(false);
                if (!S) continue;
                // D is both read and written, which stretches its life across this operation; that
                // is why its xyz had to be written already.
                B.OP(OP_MAD, PVarSelXYZ(D.V), S->V, PVEnv(1), PVarSelXYZ(D.V));
            } else if (Kind == 6 && Rng() % 2) {   // a w written that may never be read
                TValue& D = Values[Rng() % Values.size()];
                if (D.Written != 7 && D.Written != 15) continue;
                // Written stays as it was, so a value at 7 is still passed over when a w is asked
                // for, and this write may turn out dead.
                B.OP(OP_MOV, PVarSelW(D.V), PVarSelY(PVFile(RF_FragColour)));
            } else if (Kind < 8) {   // a scalar combined into a vector
                // Also reached by the half of kind 6 that failed the coin toss above. The scalar
                // is read from w and multiplies all three lanes, so the two values must be live
                // together.
                TValue* V = Pick(false);
                std::vector<TValue*> Sc;
                for (auto& X : Values)
                    if (X.Written == 8) Sc.push_back(&X);
                if (!V || Sc.empty()) continue;
                B.OP(OP_MUL, PVarSelXYZ(V->V), V->V, Sc[Rng() % Sc.size()]->V);
            } else {   // read into the output
                TValue* V = Pick(Rng() % 2 == 0);
                if (!V) continue;
                B.OP(OP_ADD, PVFile(RF_ResColour), V->V, PVFile(RF_FragColour));
            }
        }
        // Every value is read once more at the end in a random order, so lives interleave.
        std::shuffle(Values.begin(), Values.end(), Rng);
        // Scalars are all read here, but about one vector in four is left out and its life ends at
        // an earlier operation, which varies the overlaps.
        for (auto& V : Values)
            if (V.Written == 8)
                B.OP(OP_ADD, PVarSelW(PVFile(RF_ResColour)), V.V, PVFile(RF_FragColour));
            else if (Rng() % 4)
                B.OP(OP_ADD, PVFile(RF_ResColour), PVarSelXYZ(V.V), PVFile(RF_FragColour));
        ASSERT_FALSE(B.Failed()) << B.FailReason();

        // Copied before allocation replaces the virtual temporaries with real registers in OpBuf;
        // afterwards the operands no longer tell which value they meant.
        const std::vector<TPrgOp> Virtual(B.OpBuf.begin(), B.OpBuf.begin() + B.OpNum);
        B.ComputeLiveness();
        B.AllocateTemps();
        ASSERT_FALSE(B.Failed()) << B.FailReason();
        ++Programs;

        // Lives per value and component: first write to last read (from the final masks).
        const int32_t N = B.VTemps + 1;
        // -1 stands for a component that was never written or never read. The lives are kept per
        // component because sharing a register is allowed when the components differ.
        std::vector<std::array<int32_t, 4>> First(size_t(N), {-1, -1, -1, -1}), Last(size_t(N), {-1, -1, -1, -1});
        for (int32_t J = 0; J < int32_t(Virtual.size()); ++J) {
            const TPrgOp& O = Virtual[size_t(J)];
            const TPVAR Srcs[3] = {O.Src1, O.Src2, O.Src3};
            for (int32_t I = 0; I < 3; ++I) {
                if (!Srcs[I].IsVTemp()) continue;
                const uint32_t R = ReadsOf(O, Srcs[I], I + 1);
                for (int32_t C = 0; C < 4; ++C)
                    if (R & (1u << C)) Last[Srcs[I].vIndx()][size_t(C)] = J;
            }
            if (O.Dst.IsVTemp()) {
                // A write holds the component too, even one never read afterwards.
                const uint8_t M = B.OpBuf[size_t(J)].Dst.vComp();
                const uint32_t W = M == 0 || M >= 16 ? 15u : M;
                for (int32_t C = 0; C < 4; ++C) {
                    if (!(W & (1u << C))) continue;
                    if (First[O.Dst.vIndx()][size_t(C)] < 0) First[O.Dst.vIndx()][size_t(C)] = J;
                    Last[O.Dst.vIndx()][size_t(C)] = std::max(Last[O.Dst.vIndx()][size_t(C)], J);
                }
            }
        }
        for (int32_t A = 0; A < N; ++A)
            for (int32_t Bv = A + 1; Bv < N; ++Bv) {
                if (B.VTemp[size_t(A)].RReg != B.VTemp[size_t(Bv)].RReg) continue;
                ++Shared;
                for (int32_t C = 0; C < 4; ++C) {
                    const int32_t FA = First[size_t(A)][size_t(C)], FB = First[size_t(Bv)][size_t(C)];
                    // A component nobody wrote holds no value, so it cannot clash.
                    if (FA < 0 || FB < 0) continue;
                    const int32_t LA = std::max(FA, Last[size_t(A)][size_t(C)]), LB = std::max(FB, Last[size_t(Bv)][size_t(C)]);
                    // Lives may touch at one operation, as sources are read before the result is
                    // written: [2,5] and [5,9] may share a component, while [2,6] and [5,9] may
                    // not.
                    ASSERT_TRUE(LA <= FB || LB <= FA)
                        << "round " << Round << ": values " << A << " and " << Bv << " share r"
                        << B.VTemp[size_t(A)].RReg << " component " << C << " over [" << FA << "," << LA << "] and ["
                        << FB << "," << LB << "]";
                }
            }
    }
    EXPECT_EQ(Programs, 400);
    // Keeps the check from passing emptily: an allocator that gave each value its own register
    // would never clash, but would also leave Shared at 0.
    EXPECT_GT(Shared, 1000) << "the programs make the allocator share registers";
}

int32_t EarlierReady = 0, LaterShutdown = 0;
// Starts as true, so the test cannot pass unless the shutdown entry has run and seen the builder
// gone.
bool BuilderAtLaterShutdown = true;

void EarlierReadyEntry() { ++EarlierReady; }
// An entry after the builder's in the shutdown list (the GUI's, the textures'): the builder is gone.
void LaterShutdownEntry() {
    ++LaterShutdown;
    BuilderAtLaterShutdown = ShadePrgBuilder != nullptr;
}

TEST(ShadePrgBuilder, TheBuilderLivesFromContextReadyToContextShutdown) {
    // Both entries join before the builder's, yet the shutdown one must run after it: the
    // HookOrder value decides the place in the list, not the order of joining.
    OnContextReady.Add(EarlierReadyEntry, HookOrder::ReadyGUI);
    OnContextShutdown.Add(LaterShutdownEntry, HookOrder::ShutdownGUI);
    InstallShadePrgBuilderHooks();
    const int32_t Ready = OnContextReady.Events(), Shutdown = OnContextShutdown.Events();
    InstallShadePrgBuilderHooks();   // once only: the entries are not joined twice
    EXPECT_EQ(OnContextReady.Events(), Ready);
    EXPECT_EQ(OnContextShutdown.Events(), Shutdown);
    // Installing the hooks creates nothing; the builder appears only when the ready list is
    // executed.
    EXPECT_EQ(ShadePrgBuilder, nullptr);
    OnContextReady.Execute();
    EXPECT_EQ(EarlierReady, 1) << "the other entries of the list are still called";
    ASSERT_NE(ShadePrgBuilder, nullptr);
    EXPECT_EQ(ShadePrgBuilder->ShadowQuality, 1);
    OnContextShutdown.Execute();
    EXPECT_EQ(LaterShutdown, 1);
    EXPECT_FALSE(BuilderAtLaterShutdown) << "the builder went before the entries after it";
    EXPECT_EQ(ShadePrgBuilder, nullptr);
    // The hook lists outlive this test, so its own entries are taken out again.
    OnContextReady.Remove(EarlierReadyEntry);
    OnContextShutdown.Remove(LaterShutdownEntry);
}

}  // namespace
