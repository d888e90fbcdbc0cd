// The renderer's shader lists: the factory's choice of list, the revised material parameters, the
// builds and rebuilds of a scene's materials, their ordering and the removal of materials. The
// frame itself is in LM_Renderer_Frame.cpp.
#include "render/renderer/LM_Renderer.h"

#include <algorithm>
#include <exception>

#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "render/binder/LM_ShaderPrograms2.h"

// Null until some other code assigns it, so a caller has to test it before calling through it.
std::unique_ptr<TRendererAOMap> (*CreateAOMapProc)(uint32_t Mode) = nullptr;

// ==================================================================================================
// Lists
// ==================================================================================================

int32_t ChooseShaderList(uint32_t BlendMode, bool Covered) {
    // The flags are tested before the low four bits, so a word with either flag set is placed
    // whatever its mode is. Covered makes no difference to an additive word.
    if (BlendMode & BM_AdditiveList) return SL_OpqAdd;
    if (BlendMode & BM_CutOutMap) return Covered ? SL_OpqAdd : SL_OpqCov;
    const uint32_t Mode = BlendMode & 0xF;
    if (Mode == 0) return Covered ? SL_OpqAdd : SL_OpqBas;
    // Modes 1 to 4 are blended. A word with no flag and a mode of 5 to 15 belongs to no list and
    // gives -1, which NewShader turns into a refusal.
    if (Mode <= 4) return Covered ? SL_BlnAdd : SL_BlnBas;
    return -1;
}

// Shaders that share a program set follow each other, so the program stays bound between them. The
// first shader stays first; after each shader comes the next one (in list order) of its set, and
// when its set is used up the last shader not yet taken.
void GroupByProgram(TShaderList& List) {
    const size_t N = List.Shdr.size();
    if (N < 2) return;
    std::vector<TShader> Out;
    Out.reserve(N);
    std::vector<uint8_t> Taken(N, 0);
    size_t Last = 0;
    Out.push_back(List.Shdr[0]);
    Taken[0] = true;
    for (size_t K = 1; K < N; ++K) {
        // N stands for "none found". With program sets 1, 2, 1, 3 the order becomes 1, 1, 3, 2:
        // the second 1 follows the first, then the search from the end takes 3 before 2.
        size_t Next = N;
        for (size_t I = 0; I < N; ++I)
            if (!Taken[I] && List.Shdr[I].ProgIndx == List.Shdr[Last].ProgIndx) {
                Next = I;
                break;
            }
        // K is still below N, so at least one shader is untaken and this backward search always
        // finds an index.
        if (Next == N)
            for (size_t I = N; I-- > 0;)
                if (!Taken[I]) {
                    Next = I;
                    break;
                }
        Taken[Next] = true;
        Out.push_back(List.Shdr[Next]);
        Last = Next;
    }
    List.Shdr = std::move(Out);
}

// Blended shaders by blend key (bits 4-7 of the blend word), the more opaque first among equal
// keys, list order among equal opacities: a stable sort on (key, falling alpha).
void SortBlended(TShaderList& List) {
    std::stable_sort(List.Shdr.begin(), List.Shdr.end(), [](const TShader& A, const TShader& B) {
        // Only bits 4-7 count: words 0x15 and 0x1A share key 1 and are then ordered by DiffT[3],
        // while 0x21 comes after both.
        const uint32_t KA = (A.BlendFunc >> 4) & 0xF, KB = (B.BlendFunc >> 4) & 0xF;
        if (KA != KB) return KA < KB;
        return A.DiffT[3] > B.DiffT[3];
    });
}

// ==================================================================================================
// The factory
// ==================================================================================================

bool TRendererShaderFactory::NewShader(uint32_t /*Terms*/, uint32_t BlendMode, TShader*& Shader) {
    Shader = nullptr;
    const bool Covered = Material && Material->CvrdTerms != 0;
    const int32_t L = ChooseShaderList(BlendMode, Covered);
    // A refusal leaves Shader null and adds nothing to the lists.
    if (L < 0 || !Owner) return false;
    TShaderList& List = Owner->ShaderSet[L];
    List.Shdr.emplace_back();
    TShader& S = List.Shdr.back();
    S = TShader{};
    S.hMat = MatHandle;
    // Zero means no program set; other values are the set's index plus one, as RemoveMaterials
    // reads them.
    S.ProgIndx = 0;
    // The pointer goes into the list's vector, so it holds only until that list next grows or is
    // reordered. The shader must be filled in before another is requested.
    Shader = &S;
    return true;
}

// Bits are only ever cleared, never added. With AmbOccMode on, one fixed mask applies and the
// quality and GI tests are not reached. Otherwise the masks add up: at ShadeQuality 3 with GIMode
// on, 0x00A00006 loses 0x00800000 and 0x6, leaving 0x00200000.
uint32_t TRendererShaderFactory::ReviseMatParams(uint32_t Params) {
    if (!Owner) return Params;
    if (Owner->AmbOccMode) return Params & ~uint32_t(0xE | 0x300 | 0x1F0000 | 0xF800000);
    uint32_t P = Params;
    if (Owner->ShadeQuality < 3) P &= ~uint32_t(0x00200000);
    if (Owner->ShadeQuality < 4) P &= ~uint32_t(0x00800000);
    if (Owner->GIMode) P &= ~uint32_t(0x6);
    return P;
}

// ==================================================================================================
// TRenderer: life
// ==================================================================================================

TRenderer::TRenderer() {
    AOUpdate = true;
    ClearBits = DefaultClearBits;
    ShdrFactory = std::make_unique<TRendererShaderFactory>();
    ShdrFactory->Owner = this;
    ProgManager = std::make_unique<TShaderManager>();
    // The factory borrows the manager through a plain pointer, so the manager has to exist by now
    // and outlive the factory.
    ShdrFactory->ProgManager = ProgManager.get();
    ShadeQuality = IniState().ShadingQuality;
    ShadowQual = IniState().ShadowQuality;
    ProgManager->ShadeQlt = uint32_t(ShadeQuality);
}

TRenderer::~TRenderer() {
    AOMap.reset();
    OnChangeQualitySettings.Clear();
    ShdrFactory.reset();
    for (TShaderList& L : ShaderSet.List) L.Shdr.clear();
    // This comparison has to come before the reset below: afterwards get() returns null, the match
    // would fail and the global would keep pointing at a destroyed manager.
    if (ShaderManagerState().CurShaderManager == ProgManager.get()) ShaderManagerState().CurShaderManager = nullptr;
    ProgManager.reset();
}

void TRenderer::SetLocalReflect(bool On) {
    FLocalReflect = On;
    ProgManager->LocalReflect = On;
}

// ==================================================================================================
// Building shaders
// ==================================================================================================

// The shader plug-in builds through the current manager: this renderer's while its materials are
// compiled.
void TRenderer::CompileMaterial(TManagedMaterial* M, int32_t Handle) {
    // Set before the null test, so a null material also clears the one left from the previous
    // call. NewShader reads it to decide whether the shader is covered.
    ShdrFactory->Material = M;
    if (!M) return;
    ShdrFactory->MatHandle = uint16_t(Handle);
    TShaderManager* const Previous = ShaderManagerState().CurShaderManager;
    ShaderManagerState().CurShaderManager = ProgManager.get();
    try {
        M->CompileShadersn(*ShdrFactory);
    } catch (...) {
        // The previous manager is put back on failure too, since the callers catch standard
        // exceptions and carry on with the next material.
        ShaderManagerState().CurShaderManager = Previous;
        throw;
    }
    ShaderManagerState().CurShaderManager = Previous;
}

void TRenderer::RebuildShaders() {
    // The shaders go before the programs because their ProgIndx values refer to sets that
    // ClearAllPrograms discards. No set is dereferenced one by one here.
    for (TShaderList& L : ShaderSet.List) L.Shdr.clear();
    ProgManager->ClearAllPrograms();
    ProgManager->ShadeQlt = uint32_t(ShadeQuality);
    if (SceneEnv && SceneEnv->FogMode != 0) ProgManager->EnvState |= 0x1;
    else ProgManager->EnvState &= ~0x1u;
    if (Materials) {
        const int32_t N = Materials->Materials();
        for (int32_t I = 0; I < N; ++I) {
            try {
                // The material's index serves as its handle. An empty slot yields no shaders, and
                // a material that fails is reported without stopping the others.
                CompileMaterial(Materials->MaterialAt(I), I);
            } catch (const std::exception&) {
                ReportMessage(MK_Error, "Error", "Error building new shaders.");
            }
        }
    }
    ShdrFactory->Material = nullptr;
    if (AmbOccMode) SetAOShaderAmbient();
    OrderLists();
}

void TRenderer::BuildNewShaders2(std::span<TMaterial* const> New) {
    for (TMaterial* Entry : New) {
        // The cast also gives null for a null entry, which is therefore reported and skipped as
        // well.
        auto* M = dynamic_cast<TManagedMaterial*>(Entry);
        if (!M) {
            ReportMessage(MK_Error, "Error", "Attempt to compile a removed material");
            continue;
        }
        try {
            CompileMaterial(M, M->Handle & 0xFFFF);
        } catch (const std::exception&) {
            ReportMessage(MK_Error, "Error", "Error building new shaders.");
        }
    }
    ShdrFactory->Material = nullptr;
    // New shaders were appended at the ends of the existing lists, so the whole lists are ordered
    // again, not just the additions.
    OrderLists();
}

void TRenderer::OrderLists() {
    GroupByProgram(ShaderSet[SL_OpqBas]);
    SortBlended(ShaderSet[SL_BlnBas]);
}

void TRenderer::SetAOShaderAmbient() {
    for (TShader& S : ShaderSet[SL_OpqBas].Shdr) {
        S.DiffT = {0.75f, 0.75f, 0.75f, 1.0f};
        S.AmbnA = 1.0f;
    }
    for (const int32_t L : {int32_t(SL_BlnBas), int32_t(SL_OpqCov)})
        for (TShader& S : ShaderSet[L].Shdr) {
            // Alpha is kept, unlike in the opaque list above, because SortBlended orders by it
            // afterwards.
            S.DiffT = {0.5f, 0.5f, 0.5f, S.DiffT[3]};
            S.AmbnA = 1.0f;
        }
}

// Order is not kept: a removed shader's place goes to the list's last one, which is examined next.
void TRenderer::RemoveMaterials(std::span<TMaterial* const> Gone) {
    std::vector<int32_t> Handles;
    for (const TMaterial* M : Gone)
        if (M) Handles.push_back(M->Handle);
    if (Handles.empty()) return;
    for (const int32_t L : {SL_OpqBas, SL_OpqCov, SL_OpqAdd, SL_OpqLit, SL_BlnBas, SL_BlnAdd}) {
        std::vector<TShader>& Shdr = ShaderSet[L].Shdr;
        for (size_t I = 0; I < Shdr.size();) {
            if (std::find(Handles.begin(), Handles.end(), Shdr[I].hMat) == Handles.end()) {
                ++I;
                continue;
            }
            // The index is one-based, so ProgIndx 5 releases set 4. This must happen before the
            // entry is overwritten by the last one.
            if (Shdr[I].ProgIndx != 0) ProgManager->DereferenceProgramSet(int32_t(Shdr[I].ProgIndx) - 1);
            // When the shader is itself the last, there is nothing to move and it is simply
            // popped.
            if (I + 1 < Shdr.size()) Shdr[I] = Shdr.back();
            Shdr.pop_back();
        }
    }
}

void TRenderer::UpdateMaterialTextures(const TManagedMaterial& M) {
    for (TShader& S : ShaderSet[SL_OpqBas].Shdr) {
        if (S.hMat != M.Handle) continue;
        TTexture** Slot[4] = {&S.Tex0, &S.Tex1, &S.Tex2, &S.Tex3};
        size_t Next = 0;
        // Maps that are present fill the slots without gaps: with a diffuse and a normal map but
        // no specular one, the normal map lands in Tex1. Only the first shader found for the
        // material is updated.
        for (const TMatTexture* Map : {&M.DifMap, &M.SpcMap, &M.NrmMap})
            if (Map->Tex && Next < 4) *Slot[Next++] = Map->Tex.Get();
        return;
    }
}

// ==================================================================================================
// The scene's factory
// ==================================================================================================

std::unique_ptr<TAbstractRenderer> CreateSceneRenderer() { return std::make_unique<TRenderer>(); }
