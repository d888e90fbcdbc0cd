// Program sets by parameter words, and permutations generated on first use.
#include "render/materials/LM_ShaderManager.h"

#include "core/gl/LM_HWPrograms.h"
#include "render/binder/LM_ShaderPrograms2.h"

namespace {
constinit TShaderManagerState ShaderManagerStateRec;
}
TShaderManagerState& ShaderManagerState() { return ShaderManagerStateRec; }
void ResetShaderManagerState() { ShaderManagerStateRec = TShaderManagerState{}; }

namespace {

void DeletePrograms(TShadeProgramSet& S) {
    for (TShadePrograms& P : S.Prog) {
        if (P.VPHandle) DeleteVertexProgram(P.VPHandle);
        if (P.FPHandle) DeleteFragmentProgram(P.FPHandle);
    }
    S.Prog.clear();
    S.Prog.shrink_to_fit();
}

}  // namespace

TShaderManager::~TShaderManager() {
    ClearAllPrograms();
    if (ShaderManagerState().CurShaderManager == this) ShaderManagerState().CurShaderManager = nullptr;
}

int32_t TShaderManager::GetProgramSet(const TShaderWords& Words) {
    int32_t Free = -1;
    for (int32_t I = 0; I < ProgramSets(); ++I) {
        TShadeProgramSet& S = ProgramSet[size_t(I)];
        if (S.Used && S.Words == Words) {
            ++S.RefCount;
            return I;
        }
        if (!S.Used && Free < 0) Free = I;
    }
    if (Free < 0) {
        Free = ProgramSets();
        ProgramSet.emplace_back();
    }
    TShadeProgramSet& S = ProgramSet[size_t(Free)];
    S.Words = Words;
    S.Used = true;
    S.Prog.clear();
    S.RefCount = 1;
    return Free;
}

void TShaderManager::DereferenceProgramSet(int32_t Set) {
    if (Set < 0 || Set >= ProgramSets() || !ProgramSet[size_t(Set)].Used) return;
    TShadeProgramSet& S = ProgramSet[size_t(Set)];
    if (--S.RefCount > 0) return;
    DeletePrograms(S);
    S.Used = false;
    S.Words = {};
    S.RefCount = 0;
    if (CurPrgSet == Set) CurPrgSet = -1;
}

void TShaderManager::ClearAllPrograms() {
    for (TShadeProgramSet& S : ProgramSet) DeletePrograms(S);
    ProgramSet.clear();
    CurPrgSet = -1;
}

void TShaderManager::SelectPermutation() {
    TShadePrgBuilder* B = ShadePrgBuilder.get();
    if (!B || CurPrgSet < 0 || CurPrgSet >= ProgramSets() || !ProgramSet[size_t(CurPrgSet)].Used) return;
    // The selection settles which shadows fit the interpolants, so the key is taken after it.
    B->Select(B->BoundSelect());
    ShdState = B->ShdState;
    EnvState = B->CEnvState;
    TShadeProgramSet& S = ProgramSet[size_t(CurPrgSet)];
    // The number of lights is part of the key: unshadowed directional lights add no bit to the
    // environment word, yet each adds a pass through the light loop.
    TShadePrograms* Found = nullptr;
    for (TShadePrograms& P : S.Prog)
        if (P.PShdState == ShdState && P.PEnvState == EnvState && P.PLights == B->PLgts) {
            Found = &P;
            break;
        }
    if (!Found) {
        TShadePrograms P;
        P.PShdState = ShdState;
        P.PEnvState = EnvState;
        P.PLights = B->PLgts;
        // A permutation the builder cannot make is reported once and keeps its fallback programs.
        B->GenerateVertexProgram(P.VPHandle);
        B->GenerateFragmentProgram(P.FPHandle);
        S.Prog.push_back(P);
        ++GeneratedCount;
        Found = &S.Prog.back();
    }
    BindVertexProgram(Found->VPHandle);
    BindFragmentProgram(Found->FPHandle);
}

uint32_t ShaderManagerSetup(TShader& Shader) {
    if (ShaderManagerState().CurShaderManager) ShaderManagerState().CurShaderManager->CurPrgSet = int32_t(Shader.ProgIndx) - 1;
    if (!ShadePrgBuilder) return 0;
    return ShadePrgBuilder->BindShader(Shader);
}

void ShaderManagerRender(TGeometry* Geometry, int32_t SubObject) {
    if (!ShadePrgBuilder || !Geometry) return;
    ShadePrgBuilder->BindObject(*Geometry, SubObject);
    if (ShaderManagerState().CurShaderManager) ShaderManagerState().CurShaderManager->SelectPermutation();
}
