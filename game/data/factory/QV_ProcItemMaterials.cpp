// The item material generator: the variant tables, the generated materials' template and names,
// and the layers of an item added to a texture job.
#include "game/data/factory/QV_ProcItemMaterials.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_Textures.h"
#include "game/data/factory/QV_SkinColours.h"
#include "render/materials/LM_Materials.h"
#include "scene/nodes/LM_SceneNodes.h"

namespace {

// Base is the stem of the variant's texture names: ApparelVariant adds "d", "s" or "n", so
// "cltha01" leads to "cltha01d.lmi". F9 and F10 are copied unchanged into the loaded record.
struct TVariantDesc {
    const char* Base;
    float F9, F10;
};
// The outer index is the layer kind and the inner one the variant, and items store both as
// numbers, so reordering entries changes how existing items look. A row may hold at most five
// entries, the width of TVariantStore::V.
const std::array<std::vector<TVariantDesc>, ProcMatKinds> VariantTable{{
    {{"cltha01", 0, 1.0f}, {"cltha02", 0, 0.4f}, {"clthv01", 0, 0.1f}, {"clthp01", 0, 1.0f}, {"clthp02", 0, 1.0f}},
    {{"lthra01", 0, 1.0f}, {"lthra02", 0, 1.0f}, {"lthrs01", 0, 1.0f}},
    {{"mstla01", 1.0f, 0}, {"mchna01", 0.7f, 0}, {"mlmlr01", 0.7f, 0}, {"mdeca01", 0.7f, 0}},
}};

// Loaded on first use, kept for the program's life (or until the context goes).
struct TLoadedVariant {
    bool Loaded = false;
    TProcMaterialRec Rec;
};
struct TVariantStore {
    std::mutex Mtx;   // the records are handed out by pointer: they never move
    std::array<std::array<TLoadedVariant, 5>, ProcMatKinds> V{};
};
TVariantStore& Variants() {
    static TVariantStore S;
    return S;
}

constexpr uint32_t LayerTexParams = 0x70133;
constexpr uint32_t ItemMapParams = 0x133;

CStr EntryName(const std::string& Base) { return StrToCStr(Base + ".lmi"); }

// The two built-in templates: a skin-like and a metal-like shading, each with a diffuse, a specular
// and a normal slot bound to the outputs, and its reflection map.
std::vector<uint8_t> ProcMatRecord(int32_t Shading, const std::array<uint32_t, 3>& Handles) {
    // The diffuse and specular colours keep their white defaults; the three maps come in by
    // handle, so no names are set.
    TGenMatDesc D;
    D.Glossiness = Shading ? 0.5f : 0.2f;
    D.SpecLevel = Shading ? 0.8f : 0.3f;
    D.Handles = Handles;
    D.Reflection = Shading ? "MtlRf01R.lmi" : "SknRf01R.lmi";
    return GeneratedMaterialRecord(D);
}

}  // namespace

std::vector<uint8_t> GeneratedMaterialRecord(const TGenMatDesc& D) {
    TMaterialRecord R;
    TMatRecordHead& H = R.Head;
    H.Diffuse = {D.Diffuse[0], D.Diffuse[1], D.Diffuse[2], 1};
    H.Specular = {D.Specular[0], D.Specular[1], D.Specular[2], 1};
    H.Ambient = 0.5f;
    H.Opacity = 1;
    H.Glossiness = D.Glossiness;
    H.SpecLevel = D.SpecLevel;
    H.BlendMode = BF_Off;
    H.MatParams = MP_Ambient | MP_Diffuse | MP_Specular;
    H.TexParams = D.TexParams;
    H.TrnFallExp = 2;
    H.Requires = 0x1 | RQ_Normals | RQ_TexMapping;   // bit 0: positions
    H.PluginBits = 1;
    H.PPDenst = 1;
    std::memcpy(H.SoundPrefix.data(), "fls", 3);   // cloth and flesh sound alike
    const uint32_t Types[3] = {MCT_Diffuse, MCT_Specular, MCT_Normal};
    for (size_t I = 0; I < 3; ++I) {
        // A handle takes precedence over a name, and its chunk carries an empty name. A slot with
        // neither is skipped, so it adds no map and, for the normal slot, no need for tangents.
        if (D.Handles[I]) {
            R.Maps.push_back(MakeMapChunk(Types[I], "", 1, MTF_DirectTexture));
            R.Maps.back().TexHandle = D.Handles[I];
        } else if (D.Names[I] && *D.Names[I]) {
            R.Maps.push_back(MakeMapChunk(Types[I], D.Names[I]));
        } else {
            continue;
        }
        // A normal map is drawn along the surface's tangents.
        if (Types[I] == MCT_Normal) H.Requires |= RQ_Tangents;
    }
    if (D.Reflection) R.Maps.push_back(MakeMapChunk(MCT_Reflection, D.Reflection, 0.2f));
    return BuildMaterialRecord(R);
}

// An unknown kind has zero variants, which lets ApparelVariant reject a bad kind and a bad variant
// with one test before it indexes the tables. Kind 1 has 3, so variants 0 to 2 pass.
int32_t ProcMatVariants(int32_t Kind) { return Kind >= 0 && Kind < ProcMatKinds ? int32_t(VariantTable[size_t(Kind)].size()) : 0; }

const TProcMaterialRec* ApparelVariant(int32_t Kind, int32_t Variant, TDataLibrary* Apparel) {
    if (Variant < 0 || Variant >= ProcMatVariants(Kind)) return nullptr;
    TVariantStore& S = Variants();
    std::scoped_lock Lock(S.Mtx);
    TLoadedVariant& L = S.V[size_t(Kind)][size_t(Variant)];
    // Without a package the caller still gets a non-null record, but an empty one. It stays
    // unloaded, so a later call with a package fills it.
    if (!L.Loaded && Apparel) {
        const TVariantDesc& D = VariantTable[size_t(Kind)][size_t(Variant)];
        const std::string Base = D.Base;
        L.Rec.Tex[0] = LoadPackageTexDeferred(EntryName(Base + "d"), Apparel, nullptr, LayerTexParams);
        L.Rec.Tex[1] = TryLoadPackageTexDeferred(EntryName(Base + "s"), Apparel, nullptr, LayerTexParams);
        L.Rec.Tex[2] = LoadPackageTexDeferred(EntryName(Base + "n"), Apparel, nullptr, LayerTexParams);
        // Cloth and leather share one damage texture, metal has its own, and the dirt texture
        // below is common to all kinds.
        L.Rec.Tex[3] = LoadPackageTexDeferred(EntryName(Kind == 2 ? "mtldmg1" : "lthrdmg1"), Apparel, nullptr, LayerTexParams);
        L.Rec.Tex[4] = LoadPackageTexDeferred(EntryName("drtapr01"), Apparel, nullptr, LayerTexParams);
        L.Rec.F9 = D.F9;
        L.Rec.F10 = D.F10;
        // Set last, so that a load that throws leaves the variant unloaded and the next call tries
        // again.
        L.Loaded = true;
    }
    return &L.Rec;
}

void ReleaseApparelVariants() {
    TVariantStore& S = Variants();
    std::scoped_lock Lock(S.Mtx);
    // The records are reset in place, so pointers handed out earlier still point at a record, but
    // one without textures until it is loaded again.
    for (auto& Kind : S.V)
        for (TLoadedVariant& L : Kind) L = TLoadedVariant{};
}

// Builds a tag byte, eight hex digits and a shading byte. UID 0x1A2B with shading 1 gives the tag,
// "00001a2b" and the byte 31; the rest stays zero. The digits are padded to eight so that the
// shading byte keeps its place.
CStr ProcMatName(uint32_t UID, int32_t Shading) {
    CStr N{};
    char Hex[9];
    std::snprintf(Hex, sizeof Hex, "%08x", UID);
    N[0] = char(ProcMatNameTag);
    for (size_t I = 0; I < 8; ++I) N[1 + I] = Hex[I];
    N[9] = char(ProcMatShadingBase + Shading);
    return N;
}

// The cast matters where char is signed: the tag 0xA9 would then read as -87 and never equal 169.
bool IsProcMatName(const CStr& Name) { return uint8_t(Name[0]) == ProcMatNameTag; }

// ==================================================================================================

TProcMatGenerator::TProcMatGenerator(TDataLibrary* A) : TexRes(DetailRes()), Apparel(A) {}

TProcMatGenerator::~TProcMatGenerator() {
    for (TMaterial*& M : CProcMat)
        if (M) ReleaseMaterial(M);
}

int32_t TProcMatGenerator::DetailRes() { return IniState().TextureDetail >= 3 ? 1024 : 512; }

// The generator gives up its references on the old materials because they draw the old outputs.
// Parts still using them hold references of their own and keep their look.
void TProcMatGenerator::InitProcTextures() {
    for (TMaterial*& M : CProcMat)
        if (M) ReleaseMaterial(M);
    PDifMap = NewCharTexOutput();
    PSpcMap = NewCharTexOutput();
    PNrmMap = NewCharTexOutput();
    InitProcTexQI();
}

// Replaces any job not yet queued. The output textures must exist already, since the job copies
// its references to them here.
void TProcMatGenerator::InitProcTexQI() {
    ProcTexQI = std::make_unique<TCharTexQueueItem>();
    ProcTexQI->TexRes = TexRes;
    ProcTexQI->DifMap = PDifMap;
    ProcTexQI->SpcMap = PSpcMap;
    ProcTexQI->NrmMap = PNrmMap;
}

bool TProcMatGenerator::GetItemMapName(const std::vector<T3DNode*>& Nodes) {
    std::string Found;
    // A std::function lets the lambda call itself. Its true result ends the whole search, so the
    // first placeholder found names the maps for all nodes.
    std::function<bool(T3DNode&)> Walk = [&](T3DNode& N) {
        if (auto* G = dynamic_cast<TGeometry*>(&N))
            for (const SharedSubObject& S : G->SubObj)
                if (S && S->Material && S->Material->Name[0] == '&') {
                    // Characters 2..11 (1-based): the ten after "&" and the character that follows it.
                    for (size_t I = 1; I < 11 && S->Material->Name[I]; ++I)
                        Found += char(std::tolower(static_cast<unsigned char>(S->Material->Name[I])));
                    return true;
                }
        for (const auto& C : N.ChildList())
            if (Walk(*C)) return true;
        return false;
    };
    for (T3DNode* N : Nodes)
        if (N && Walk(*N)) {
            // The member is written on success alone, so a failed search leaves the previous map
            // name standing.
            ItmMapName = Found;
            return true;
        }
    return false;
}

// The result is indexed by placeholder kind: 0x10 gives {0, 1}, so just the second kind gets
// shading 1.
void TProcMatGenerator::SetShadeType(uint8_t ShdType) { MShdTyp = {ShdType & 1, (ShdType >> 4) & 1}; }

TMaterial* TProcMatGenerator::GetProcMat(int32_t Shading) {
    Shading = Shading ? 1 : 0;
    if (TMaterial* M = CProcMat[size_t(Shading)]) {
        AddMaterialRef(M);
        return M;
    }
    if (!Materials) return nullptr;
    // The outputs are named in the record by handle, for the compilation only: the material holds
    // its own references from then on.
    const std::array<uint32_t, 3> Handles{RegisterMatTexture(PDifMap), RegisterMatTexture(PSpcMap), RegisterMatTexture(PNrmMap)};
    // MatUID goes into the name at creation, so it has to be set before the first request for a
    // shading.
    TManagedMaterial* M = Materials->AddMaterial(ProcMatRecord(Shading, Handles), ProcMatName(MatUID, Shading), TRecordOrigin::RunTime);
    // The handles are given back whether or not the material was made, so a failure leaves no
    // table entries behind.
    for (uint32_t H : Handles) UnregisterMatTexture(H);
    if (!M) return nullptr;
    // The generator's own reference, then the caller's.
    M->RefCount = 1;
    CProcMat[size_t(Shading)] = M;
    AddMaterialRef(M);
    return M;
}

void TProcMatGenerator::ReassignProcMat(T3DNode& Node) {
    if (auto* G = dynamic_cast<TGeometry*>(&Node))
        for (const SharedSubObject& S : G->SubObj) {
            // Generated names start with the tag byte instead of "&", so a second walk over the
            // same tree leaves finished parts alone.
            if (!S || !S->Material || S->Material->Name[0] != '&') continue;
            const bool Kind2 = S->Material->Name[11] == '1';
            // GetProcMat has already taken a reference for this part, so the pointer can be stored
            // as it is. On null the placeholder keeps its material.
            TMaterial* New = GetProcMat(MShdTyp[Kind2 ? 1 : 0]);
            if (!New) continue;
            ReleaseMaterial(S->Material);
            S->Material = New;
        }
    for (const auto& C : Node.ChildList()) ReassignProcMat(*C);
}

// GetItemMapName has to come first, as all the item's texture names are built from ItmMapName. A
// call after QueueJob starts another job on the same outputs, and several calls before it gather
// several items in one job.
void TProcMatGenerator::BuildProcMats(const TProcItemMats& Params, uint32_t UID) {
    if (!ProcTexQI) InitProcTexQI();
    TCharTexItemRec& Item = ProcTexQI->Item.emplace_back();
    Item.Seed = UID;
    // Bytes become fractions: a wear of 51 gives 0.2.
    Item.U = Params.Wear / 255.0f;
    Item.V = Params.Dirt / 255.0f;
    if (!Apparel) return;
    Item.Tex[0] = LoadPackageTexDeferred(EntryName(ItmMapName + "d"), Apparel, nullptr, ItemMapParams);
    Item.Tex[2] = LoadPackageTexDeferred(EntryName(ItmMapName + "n"), Apparel, nullptr, ItemMapParams);
    // Masks are numbered without gaps: the first one missing ends the list, so with m1 and m3 but
    // no m2 the item gets one layer.
    for (int32_t I = 0; I < 4; ++I) {
        const uint8_t* L = Params.Mats[size_t(I)];
        TTextureRef Mask = TryLoadPackageTexDeferred(EntryName(ItmMapName + "m" + char('1' + I)), Apparel, nullptr, ItemMapParams);
        if (!Mask) break;
        const TProcMaterialRec* V = ApparelVariant(L[0], L[1], Apparel);
        if (!V) break;
        TCharTexLayer& Layer = Item.Layer.emplace_back();
        Layer.Mask = std::move(Mask);
        // The record is copied, so the layer does not depend on the store, which
        // ReleaseApparelVariants may reset before the job is drawn.
        Layer.Material = *V;
        Layer.Kind = L[0];
        const TA3f C = ItemPaletteColour(L[2]);
        Layer.Colour = {C[0], C[1], C[2], 0};
        // The root lifts low values: a stored 64 gives about 0.5 instead of 0.25, while 0 and 255
        // stay 0 and 1.
        Layer.Value = std::sqrt(L[3] / 255.0f);
    }
}

bool TProcMatGenerator::QueueJob() {
    // Fails when no job was started or the last one has been handed over already.
    if (!ProcTexQI) return false;
    return QueueCharTexItem(std::move(ProcTexQI));
}

bool TProcMatGenerator::GenerateItemMats(const std::vector<T3DNode*>& Nodes, uint32_t UID, const TProcItemMats& Params) {
    // Tested before anything is replaced, so models without placeholders leave the current
    // outputs, job and materials untouched.
    if (!GetItemMapName(Nodes)) return false;
    InitProcTextures();
    BuildProcMats(Params, UID);
    QueueJob();
    // Must precede the walk below, which picks each placeholder's material from MShdTyp.
    SetShadeType(Params.ShdType);
    for (T3DNode* N : Nodes)
        if (N) ReassignProcMat(*N);
    return true;
}
