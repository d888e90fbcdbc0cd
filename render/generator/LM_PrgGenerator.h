// The program generators: the vertex and fragment programs of one permutation of the selecting
// words and light slots (LM_PrgState.h), emitted with the assembler's primitives. The vertex
// program (LM_ShaderGenVertex.cpp) and the fragment program (LM_ShaderGenFragment.cpp, its terms
// in LM_ShaderGenTerms.cpp) follow one plan of interpolants, so that the outputs of the one are the
// inputs of the other for every permutation. Main thread only.
#pragma once

#include "render/assembler/LM_PrgAssembler.h"
#include "render/assembler/LM_PrgState.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TPrgGenerator : public TPrgAssembler, public virtual TPrgState {
public:
    TPrgGenerator();

    // -- Words --
    // Takes the words and the lights' flags. Shadowed directional lights beyond the interpolants
    // left over are drawn unshadowed (their shadow bits are cleared here, in both programs' view).
    void Select(const TProgramSelect& S);
    // What the interpolants carry, in allocation order (one letter each), for the current words:
    // the vertex program writes and the fragment program reads exactly this list.
    std::string InterpolantPlan() const;
    // The material word with what cannot be drawn removed: diffuse and specular without a light.
    uint32_t EffectiveTerms() const;

    // -- Programs --
    // A new program, with the generators' cached operands back at their start.
    void NewProgram();
    // Generates the permutation of the current words and light slots into the op list (no text).
    void EmitVertexProgram();
    void EmitFragmentProgram();
    // The text of the program in the op list, with the header the current words ask for.
    using TPrgAssembler::WriteFragmentText;
    using TPrgAssembler::WriteVertexText;
    bool WriteVertexText();
    bool WriteFragmentText();
    // Liveness, allocation, text and upload of the program in the op list (TPrgAssembler).
    using TPrgAssembler::BuildFragmentProgram;
    using TPrgAssembler::BuildVertexProgram;
    bool BuildVertexProgram(GLuint& Handle);
    bool BuildFragmentProgram(GLuint& Handle);
    // Emit and build.
    bool GenerateVertexProgram(GLuint& Handle);
    bool GenerateFragmentProgram(GLuint& Handle);
    // Pieces that the terrain and grass generators use too: the light loop (light vectors and
    // amounts into PLgt) and the ambient amount (times Amount when given).
    void ProcessLights();
    TPVAR GetGlobalAmbient(TPVAR Amount);

    // Term bookkeeping of the fragment generator.
    TPVAR PrvTrm, PrvMod;
    uint32_t CurTerms = 0, AllTerms = 0, MapTerms = 0, ThisTerm = 0;
    TPVAR CurTex, DifMap;

    // Cached operands of the program being generated.
    TPVAR Vwr, Nrm, Sdw, SSNrm, TexCrd, RefScl, DAOAmt, FogAmt, WPos, DrtCol, DrtMap, DAOc, AlphaSrc, Bitngt,
        SdwCbC0, SdwCbC1, SdwRVB;
    std::array<TPVAR, 3> TngMat{};
    bool AlphaInTex = false, SSBias = false;
    // Texture units of the material's maps in this program (PV_None when absent).
    TPVAR EmiMapU, SpcMapU, NrmMapU, DspMapU;

private:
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
    TPVAR ReflectionFresnel();   // none without MP_Fresnel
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
    // The steps of AddSpecRefl2.
    void AddSpecularLobes(TPVAR R, TPVAR E, TPVAR Acc);
    void AddTwoSpecularLobes(TPVAR R, TPVAR E, TPVAR Acc);
    void AddScreenReflection(TPVAR Rf);
    TPVAR VtxBitangent();
    // The steps of EmitVertexProgram.
    void VtxToWorld(TPVAR O, TPVAR V, bool Homogeneous);   // the object-space V in the world (env 13-15)
    void EmitAnimatedPosition();
    void EmitVertexColour();
    void EmitTangentRows(bool World);
    void EmitViewVector(uint32_t E, bool World, bool Frame);
    // The steps of EmitFragmentProgram, in its order.
    void ResetFragmentState();
    void AssignMapUnits();
    void RebuildTangentFrame();
    void ViewAndDisplacement(uint32_t E, bool Frame);
    void AddSubSurfacePass();
    void AddDiffuseMapTerms();
    void AddEmissionMapTerms();
    void AddUnmodulatedTerms();
    void ApplyOpacityMapAlone();
    void AddRemainingSpecular();
    void AddSpecularTerms(uint32_t Terms);
    bool NeedsLightVectors(uint32_t Terms) const;
    bool NeedsNormal() const;

    int32_t Units = 0;   // texture units given to maps so far
};
