// A character's own materials: the skin texture job (the race's skin maps tinted by the record's
// tone, aged and decomposed, with the pattern offset, the beard and the physique's normal detail;
// the worn garments add their layers), the generated skin and hair materials, and the regeneration
// that only repaints.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "characters/body/QV_MotileBody.h"
#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_Textures.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/factory/QV_SkinColours.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "render/materials/LM_Materials.h"
#include "scene/animation/LM_Morphing.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

namespace {

constexpr uint32_t SkinMapParams = 0x133;
constexpr uint32_t DecompParams = 0x70133;
constexpr uint32_t BeardParams = 0x3F3;

CStr LmiName(const std::string& Base) { return StrToCStr(Base + ".lmi"); }

// The race's skin record: the names of its three maps, and whether the factory binds the job's
// outputs in their place. Races 5, 6 and 17 have none (their bodies keep the race's material).
struct TSkinRecordDesc {
    // When false, GenerateSkinMat returns null and ReplaceSkinMaterial leaves every slot as it is.
    bool Has;
    bool BindOutputs;
    const char* Dif[2];   // by sex: male, female
    const char* Spc[2];
    const char* Nrm;
};
// Only races 0 and 2 bind the job's outputs; the other listed races draw the maps named here. An
// unset race (negative CurRace) falls to the default, so callers need no range check of their own.
TSkinRecordDesc SkinRecordOf(int32_t Race) {
    switch (Race) {
        case 0: return {true, true, {"HumanDifM", "HumanDifF"}, {"HumanSpcM", "HumanSpcF"}, ""};
        case 1: return {true, false, {"SkelDif01.lmi", "SkelDif01.lmi"}, {"SkelDif01.lmi", "SkelDif01.lmi"}, "SkelNrm01.lmi"};
        case 2: return {true, true, {"AncientDifM", "AncientDifM"}, {"AncientSpcM", "AncientSpcM"}, ""};
        case 3: return {true, false, {"OgreBas01D.lmi", "OgreBas01D.lmi"}, {"OgreBas01S.lmi", "OgreBas01S.lmi"}, "OgreBas01N.lmi"};
        case 4: return {true, false, {"HrthOgAD.lmi", "HrthOgAD.lmi"}, {"HrthOgAS.lmi", "HrthOgAS.lmi"}, "HrthOgAN.lmi"};
        case 7: return {true, false, {"FlsHr01D.dds", "FlsHr01D.dds"}, {"FlsHr01S.dds", "FlsHr01S.dds"}, "FlsHr01N.dds"};
        case 16: return {true, false, {"HumanSpcM.lmi", "HumanSpcM.lmi"}, {"HumanSpcM.lmi", "HumanSpcM.lmi"}, "HumanNrmM.lmi"};
        default: return {false, false, {"", ""}, {"", ""}, ""};
    }
}

// The hair record's map names: "HarHPS1D", "HarHPS1S", "HarHPS1N", the sixth letter C for curly.
std::array<std::string, 3> HairMapNames(bool Curly) {
    std::array<std::string, 3> N{"HarHPS1D", "HarHPS1S", "HarHPS1N"};
    // Index 5 is the sixth letter: for curly hair "HarHPS1D" becomes "HarHPC1D".
    for (std::string& S : N) S[5] = Curly ? 'C' : 'S';
    return N;
}

TMaterial* AddHairMaterial(TMaterialManager3& M, const TA3f& Dif, const TA3f& Spc, bool Curly) {
    const std::array<std::string, 3> N = HairMapNames(Curly);
    TGenMatDesc D;
    D.Diffuse = Dif;
    D.Specular = Spc;
    D.Glossiness = 0.3f;
    D.SpecLevel = 0.5f;
    D.Names = {N[0].c_str(), N[1].c_str(), N[2].c_str()};
    D.TexParams = 0x30000;
    TManagedMaterial* Mat = M.AddMaterial(GeneratedMaterialRecord(D), StrToCStr("_HumanHair"), TRecordOrigin::RunTime);
    if (Mat) Mat->MatType = HairMatType;
    return Mat;
}

// Depth first, a node's own sub-objects before those of its children, skipping null entries. Do
// gets the sub-object itself, so it may swap the material in place, as ReplaceSkinMaterial does.
template <class F>
void ForEachMaterialSlot(T3DNode& N, F&& Do) {
    if (auto* G = dynamic_cast<TGeometry*>(&N))
        for (const SharedSubObject& S : G->SubObj)
            if (S) Do(*S);
    for (const auto& C : N.ChildList()) ForEachMaterialSlot(*C, Do);
}

// The walk has no early exit, so the !Found test is what keeps the first match rather than the
// last. No reference is added for the returned pointer.
TMaterial* FirstSkinMaterial(T3DNode& Root) {
    TMaterial* Found = nullptr;
    ForEachMaterialSlot(Root, [&](TSubObject& S) {
        if (!Found && S.Material)
            if (auto* M = dynamic_cast<TManagedMaterial*>(S.Material); M && M->MatType == SkinMatType) Found = M;
    });
    return Found;
}

// Looks at direct children only; a mesh without a geometry controller, such as a plain attachment,
// is passed over.
TMesh* SkinMeshOf(T3DNode& Root) {
    for (const auto& C : Root.ChildList())
        if (auto* M = dynamic_cast<TMesh*>(C.get()); M && M->GeomCtrl) return M;
    return nullptr;
}

}  // namespace

// Packed holds three 8-bit colour parameters, lowest byte first; the top byte is ignored.
// 0x00FF8000 gives 0, 128/255 (about 0.502) and 1.
TMaterial* MakeHairMaterial(uint32_t Packed, TMaterialManager3* Materials, bool Curly) {
    if (!Materials) return nullptr;
    TA3f D{}, S{};
    HairColourFromParams((Packed & 255) / 255.0f, ((Packed >> 8) & 255) / 255.0f, ((Packed >> 16) & 255) / 255.0f, D, S);
    return AddHairMaterial(*Materials, D, S, Curly);
}

TMaterialManager3* TCharacterFactory::TargetMaterials(TScene* Scene) const {
    if (!Scene) return nullptr;
    // A MaterialsOf callback, when set, takes precedence over the scene's own manager.
    return MaterialsOf ? MaterialsOf(*Scene) : SceneMaterials(*Scene);
}

// -- The race's skin maps ------------------------------------------------------------------------------

void TCharacterFactory::LoadSkinMaps(TRaceModel& M, const std::string& Prefix) {
    TDataLibrary* Res = Src.Resource;
    if (!Res) return;
    // If both flags are set, two sets win. Set 0 is the male one and set 1 the female one,
    // matching the low bit of Profession that ConfigureBaseNormalMaps uses as its index.
    auto Sets = (M.Flags & RF_TwoSkinSets) ? 2 : (M.Flags & RF_OneSkinSet) ? 1 : 0;
    for (int32_t Set = 0; Set < Sets; ++Set) {
        const char Sex = Set ? 'f' : 'm';
        M.DifMap[size_t(Set)] = LoadPackageTexDeferred(LmiName(Prefix + "dif" + Sex), Res, nullptr, SkinMapParams);
        M.SpcMap[size_t(Set)] = LoadPackageTexDeferred(LmiName(Prefix + "spc" + Sex), Res, nullptr, SkinMapParams);
        // Slot 0 is the base normal map, 1 to 4 are the physique details weighted by morph
        // targets, and 5 is age and decomposition; ConfigureBaseNormalMaps relies on this order.
        // The fourth female map, for example, is Prefix + "nrmf3.lmi".
        for (int32_t I = 0; I < 6; ++I)
            M.NrmMap[size_t(Set)][size_t(I)] =
                TryLoadPackageTexDeferred(LmiName(Prefix + "nrm" + Sex + char('0' + I)), Res, nullptr, SkinMapParams);
    }
    // Age and decomposition look the same on both sexes.
    if (Sets == 2) M.NrmMap[1][5] = M.NrmMap[0][5];
    if (M.Flags & RF_Beard) {
        M.Beard = TryLoadPackageTexDeferred(LmiName("bearda01"), Res, nullptr, BeardParams);
        M.BeardN = TryLoadPackageTexDeferred(LmiName("beard01n"), Res, nullptr, SkinMapParams);
    }
    // Shared by all races, so it is loaded only while still empty; after a failed try the next
    // race loaded tries again.
    if (!SkinDecompTex) SkinDecompTex = TryLoadPackageTexDeferred(LmiName("skindecomp"), Res, nullptr, DecompParams);
}

// -- The job -------------------------------------------------------------------------------------------

void TCharacterFactory::InitialiseProcTexQueue(TScene* Scene) {
    // The generator is made once and kept, so its UID, material manager and texture size are set
    // again on each call, before the textures are initialised from them.
    if (!ProcMapGen) ProcMapGen = std::make_unique<TProcMatGenerator>(Src.Apparel);
    TProcMatGenerator& G = *ProcMapGen;
    G.MatUID = CharUID;
    G.Materials = TargetMaterials(Scene);
    G.TexRes = IniState().TextureDetail >= 3 ? 1024 : 512;
    G.InitProcTextures();
}

bool TCharacterFactory::GenerateModelMaterials(TScene& Scene, T3DNode& Top, uint32_t UID, const TProcItemMats& Params) {
    // Uses a generator of its own, so that making an item's materials does not overwrite the UID,
    // manager and size set for the character's skin job in ProcMapGen.
    if (!ItemMatGen) ItemMatGen = std::make_unique<TProcMatGenerator>(Src.Apparel);
    TProcMatGenerator& G = *ItemMatGen;
    G.Materials = TargetMaterials(&Scene);
    G.MatUID = UID;
    G.TexRes = 512;
    return G.GenerateItemMats({&Top}, UID, Params);
}

void TCharacterFactory::InitialiseProcTexQueueR(TMesh& Skin, TScene* Scene) {
    if (!ProcMapGen) ProcMapGen = std::make_unique<TProcMatGenerator>(Src.Apparel);
    TProcMatGenerator& G = *ProcMapGen;
    // Gives back the references taken by the previous arming, before the slots are filled from
    // this skin's materials.
    for (TMaterial*& M : G.CProcMat)
        if (M) ReleaseMaterial(M);
    // The outputs must be empty before the loop: a skin material supplies them only while PDifMap
    // is unset, so a left-over texture would keep the job painting into the wrong one.
    G.PDifMap.Reset();
    G.PSpcMap.Reset();
    G.PNrmMap.Reset();
    G.Materials = TargetMaterials(Scene);
    G.TexRes = IniState().TextureDetail >= 3 ? 1024 : 512;
    G.MatUID = CharUID;
    // The outputs the skin draws: those of its garment materials, else of its skin material (a
    // character without garments has only that one).
    for (const SharedSubObject& S : Skin.SubObj) {
        auto* M = S ? dynamic_cast<TManagedMaterial*>(S->Material) : nullptr;
        if (!M) continue;
        const bool Item = IsProcMatName(M->Name);
        if (!Item && M->MatType != SkinMatType) continue;
        // A garment material replaces whatever was taken before it, while a skin material only
        // fills a gap. The result therefore does not depend on whether the skin or the garment
        // comes first in SubObj.
        if (!G.PDifMap || Item) {
            G.PDifMap = M->DifMap.Tex;
            G.PSpcMap = M->SpcMap.Tex;
            G.PNrmMap = M->NrmMap.Tex;
        }
        if (Item) {
            // The tenth character of the name tells the shading: ProcMatShadingBase + 1 selects
            // slot 1, anything else slot 0. The first material of each shading is kept, with a
            // reference of its own that the next arming releases.
            const int32_t Shading = uint8_t(M->Name[9]) == ProcMatShadingBase + 1 ? 1 : 0;
            if (!G.CProcMat[size_t(Shading)]) {
                AddMaterialRef(M);
                G.CProcMat[size_t(Shading)] = M;
            }
        }
    }
    // An output no material draws (a renderer without normal maps loads none) is made anew.
    for (TTextureRef* Out : {&G.PDifMap, &G.PSpcMap, &G.PNrmMap})
        if (!*Out) *Out = NewCharTexOutput();
    G.InitProcTexQI();
}

void TCharacterFactory::ConfigureBaseNormalMaps() {
    // This only fills the job; QueueSkinJob submits it. The morph amounts are read below, so
    // ConfigureMorphs has to run first for the normal detail to match the record.
    if (!ProcMapGen || !ProcMapGen->ProcTexQI || !CharDesc || CurRace < 0) return;
    TCharTexQueueItem& J = *ProcMapGen->ProcTexQI;
    TQVCharacter& C = *CharDesc;
    const TRaceModel& R = Race[size_t(CurRace)];
    // The low bit of Profession picks the set only where the race has two; with a single set an
    // odd value would otherwise index the unloaded one.
    const size_t Set = (RaceFlags & RF_TwoSkinSets) ? (C.Profession & 1) : 0;
    if (RaceFlags & (RF_TwoSkinSets | RF_OneSkinSet)) {
        J.DifBas = R.DifMap[Set];
        J.SpcBas = R.SpcMap[Set];
        J.NrmBas = R.NrmMap[Set][0];
    } else {
        J.DifBas = J.SpcBas = J.NrmBas = nullptr;
    }
    // The tone: linear from the pad, a little less red, to sRGB, brightened.
    const float X = C.SkinCol[0] / 65535.0f, Y = C.SkinCol[1] / 65535.0f;
    TA3f Lin = SkinToneColour(X, Y);
    Lin[0] *= 0.95f;
    TA3f Tone{};
    LinearToSRGBCol3fTo(Tone, Lin);
    // The result may pass 1 and is not clamped here: 0.8 becomes 1.12.
    for (float& V : Tone) V *= 1.4f;
    const float K = X - Y;
    float B = 0;
    // The job item is reused between repaints, so the overlay is cleared first; otherwise a
    // character that is no longer aged would keep it.
    J.DifOvr = nullptr;
    if ((RaceFlags & RF_AgeTint) && (C.Decomp > 0 || C.Age > 0)) {
        // B is the strength of the dead look. The fourth root makes slight decay show early:
        // Decomp 0.0625 at Age 0 already gives 0.5. Age alone reaches 0.2 at most for Age up to 1,
        // and with both at 1 the sum is 0.8 + 0.2 = 1. The max keeps pow from returning NaN for a
        // negative Decomp.
        B = std::pow(std::max(C.Decomp, 0.0f), 0.25f) * (1 - 0.2f * C.Age) + 0.2f * C.Age;
        const TA3f Dead{0.55f, 0.5f, 0.45f}, Pale{0.604f, 0.82f, 1.0f};
        // Three steps, each scaled by B: towards the dead tone, towards grey, then the pale cast.
        // At B = 1 a red of 1 first drops to 1 - 0.45 * 0.75 = 0.6625; the last step multiplies
        // red by 0.604 and green by 0.82 and leaves blue alone.
        for (size_t I = 0; I < 3; ++I) Tone[I] += (Dead[I] - Tone[I]) * 0.75f * B;
        Tone = TowardLuma(Tone, 0.5f * B);
        for (size_t I = 0; I < 3; ++I) Tone[I] *= 1 + (Pale[I] - 1) * B;
        J.DifOvr = SkinDecompTex;
    }
    // The fourth component carries the ageing strength, varied by the tone pad: B = 0.5 with K = 1
    // gives 0.625. It is 0 for a character that is neither aged nor decayed.
    J.DifTint = {Tone[0], Tone[1], Tone[2], B * (0.25f * K + 1)};
    // The skin pattern's offset: the same record always gets the same one.
    if (C.RNGSeed == 0) {
        std::random_device Dev;
        // Zero means no seed has been drawn yet. The draw gives 1 to 0x7FFFFFFE, so it cannot
        // produce zero again, and it is written to the record so later repaints keep the pattern.
        C.RNGSeed = 1 + Dev() % 0x7FFFFFFEu;
    }
    std::mt19937 Rng(C.RNGSeed);
    // Keeping 24 bits lets the float hold the value exactly, so each number stays below 1 and the
    // offsets lie from -0.5 up to, but not including, 0.5.
    const float R1 = float(Rng() >> 8) / 16777216.0f, R2 = float(Rng() >> 8) / 16777216.0f;
    J.TexOfs = {R1 - 0.5f, R2 - 0.5f};
    // Bits 20 to 23 hold the beard style, 0 meaning none. A Profession of 0x00300001 has style 3
    // but an odd low bit, so it gets no beard.
    const uint32_t BeardStyle = (C.Profession >> 20) & 15;
    if ((RaceFlags & RF_Beard) && !(C.Profession & 1) && BeardStyle) {
        J.Beard = R.Beard;
        // Writes HairColour, which the next statement reads, so it must come first.
        GetBeardColour();
        // Halfway from the hair colour to a grey of 0.3: 0.9 becomes 0.6 and 0.1 becomes 0.2.
        J.BeardCol = {HairColour[0] + (0.3f - HairColour[0]) * 0.5f, HairColour[1] + (0.3f - HairColour[1]) * 0.5f,
                      HairColour[2] + (0.3f - HairColour[2]) * 0.5f, 1};
    } else {
        J.Beard = J.BeardN = nullptr;
    }
    // Cleared before the early return, so without a morph controller no detail from an earlier
    // repaint remains.
    for (TCharTexNrmAdd& A : J.NrmAdd) A = {};
    if (!MorphCtrl) return;
    // A target the controller does not have counts as 0, which adds no detail.
    auto Target = [&](size_t T) { return T < MorphCtrl->Morph.size() ? MorphCtrl->Morph[T].Amount : 0.0f; };
    size_t N = 0;
    for (size_t Jx = 0; Jx < 4; ++Jx) {
        // The physique targets are 0 to 3 for the first set and 6 to 9 for the second. N advances
        // only for layers that are used, so the entries stay packed from the front, five at most.
        const float M = Target(6 * Set + Jx);
        if (M > 0.01f && R.NrmMap[Set][1 + Jx]) J.NrmAdd[N++] = {M, R.NrmMap[Set][1 + Jx]};
    }
    const float Aged = Target(4);
    // Decomposition counts double and adds to age: 0.3 aged with Decomp 0.5 gives a weight of 1.3.
    if ((Aged > 0.01f || C.Decomp > 0) && R.NrmMap[Set][5]) J.NrmAdd[N++] = {Aged + 2 * C.Decomp, R.NrmMap[Set][5]};
}

bool TCharacterFactory::QueueSkinJob() { return ProcMapGen && ProcMapGen->QueueJob(); }

void TCharacterFactory::RepaintSkin() {
    // The job must be filled before it is queued, or the old settings would be painted.
    ConfigureBaseNormalMaps();
    QueueSkinJob();
}

// -- Materials -----------------------------------------------------------------------------------------

TMaterial* TCharacterFactory::GenerateSkinMat() {
    const TSkinRecordDesc D = SkinRecordOf(CurRace);
    TMaterialManager3* Mgr = ProcMapGen ? ProcMapGen->Materials : nullptr;
    // The manager comes from the skin job, so one of the InitialiseProcTexQueue calls must have
    // run before a material can be made.
    if (!D.Has || !Mgr || !CharDesc) return nullptr;
    const size_t Sex = CharDesc->Profession & 1;
    std::array<uint32_t, 3> Handles{};
    // The record refers to the outputs by handle, so they are registered just for the compile
    // below and unregistered after it. Races that do not bind them keep zero handles.
    if (D.BindOutputs && ProcMapGen)
        Handles = {RegisterMatTexture(ProcMapGen->PDifMap), RegisterMatTexture(ProcMapGen->PSpcMap), RegisterMatTexture(ProcMapGen->PNrmMap)};
    TGenMatDesc G;
    G.Specular = {0.5f, 0.5f, 0.5f};
    G.Glossiness = 0.25f;
    G.Names = {D.Dif[Sex], D.Spc[Sex], D.Nrm};
    G.Handles = Handles;
    const std::vector<uint8_t> Rec = GeneratedMaterialRecord(G);
    // An existing material is recompiled in place, so the slots that already point at it need no
    // reassigning. A new one is added only when there is none.
    if (auto* M = dynamic_cast<TManagedMaterial*>(GenSkinMat)) {
        M->Compile(Rec, TRecordOrigin::RunTime);
    } else if (TManagedMaterial* New = Mgr->AddMaterial(Rec, StrToCStr("_HumanSkin"), TRecordOrigin::RunTime)) {
        GenSkinMat = New;
    }
    for (uint32_t H : Handles) UnregisterMatTexture(H);
    // The tag is how FirstSkinMaterial and InitialiseProcTexQueueR find this material again when
    // the character is regenerated.
    if (auto* M = dynamic_cast<TManagedMaterial*>(GenSkinMat)) M->MatType = SkinMatType;
    return GenSkinMat;
}

void TCharacterFactory::GetBeardColour() {
    if (!CharDesc) return;
    TA3f S{};
    // The beard uses the hair's own parameters; only the diffuse colour is kept, in HairColour,
    // and the specular result is dropped.
    HairColourFromParams(CharDesc->HairCol[0] / 255.0f, CharDesc->HairCol[1] / 255.0f, CharDesc->HairCol[2] / 255.0f, HairColour, S);
}

TMaterial* TCharacterFactory::GenerateHairMat() {
    if (!CharDesc) return nullptr;
    TA3f S{};
    HairColourFromParams(CharDesc->HairCol[0] / 255.0f, CharDesc->HairCol[1] / 255.0f, CharDesc->HairCol[2] / 255.0f, HairColour, S);
    TMaterialManager3* Mgr = TargetMaterials(TgtScene);
    // Bit 16 of Profession selects the curly maps. Without a manager HairMat becomes null, though
    // HairColour has still been updated.
    HairMat = Mgr ? AddHairMaterial(*Mgr, HairColour, S, (CharDesc->Profession & 0x10000) != 0) : nullptr;
    return HairMat;
}

void TCharacterFactory::ReplaceSkinMaterial(T3DNode& Node) {
    // Does nothing for races that keep their own material.
    if (!SkinMat || !SkinRecordOf(CurRace).Has) return;
    ForEachMaterialSlot(Node, [&](TSubObject& S) {
        if (S.Material != SkinMat) return;
        // The generated material is made at the first matching slot, so a tree without SkinMat
        // creates none. If making it fails, the slot keeps what it had.
        if (!GenSkinMat && !GenerateSkinMat()) return;
        // Each slot holds its own reference: one is taken on the new material and the old one is
        // released while the slot still points at it.
        AddMaterialRef(GenSkinMat);
        ReleaseMaterial(S.Material);
        S.Material = GenSkinMat;
    });
}

void TCharacterFactory::SetBloodColour() {
    const float D = CharDesc ? std::clamp(CharDesc->Decomp, 0.0f, 1.0f) : 0;
    // Blends from fresh to decayed blood by Decomp: at 0.5 it is 0.40, 0.045, 0.03 with 0.45 as
    // the fourth component.
    const TA4f Blood{0.45f + (0.35f - 0.45f) * D, 0.03f + (0.06f - 0.03f) * D, 0.02f + (0.04f - 0.02f) * D, 0.5f + (0.4f - 0.5f) * D};
    if (auto* M = dynamic_cast<TManagedMaterial*>(GenSkinMat)) M->BloodCol = Blood;
    if (!ProcMapGen) return;
    // Only materials that exist by now are coloured, so this has to run after the garment
    // materials are built. Slot 0 follows the decay; slot 1 has a fixed colour.
    for (size_t I = 0; I < 2; ++I)
        if (auto* M = dynamic_cast<TManagedMaterial*>(ProcMapGen->CProcMat[I])) {
            M->MatParamsEx |= MPX_DirtBlood;
            M->BloodCol = I == 0 ? Blood : TA4f{0.3f, 0.04f, 0.06f, 1.0f};
        }
}

// -- Garment layers -------------------------------------------------------------------------------------

TProcItemMats TCharacterFactory::WorkRecord(const TLoadedItem& Item) const {
    TProcItemMats W = Item.iData.ProcMats;
    // The base garment every character wears ages with its wearer.
    if (Item.ItmUID == 8 && CharDesc) W.Wear = W.Dirt = uint8_t(std::lround(std::clamp(CharDesc->Decomp, 0.0f, 1.0f) * 255));
    return W;
}

void TCharacterFactory::AddTextureLayers(const TLoadedItem& Item, const std::vector<T3DNode*>& Roots) {
    // An item for which the generator finds no map name adds no layer, and its nodes keep their
    // materials.
    if (!ProcMapGen || !ProcMapGen->GetItemMapName(Roots)) return;
    const TProcItemMats W = WorkRecord(Item);
    // The shade type is set before the nodes are reassigned and the layer built, so that both
    // steps work with this item's type.
    ProcMapGen->SetShadeType(W.ShdType);
    for (T3DNode* R : Roots)
        if (R) ProcMapGen->ReassignProcMat(*R);
    ProcMapGen->BuildProcMats(W, Item.ItmUID);
}

void TCharacterFactory::RearmSkinJob(T3DNode& Root) {
    TgtScene = Root.Sector ? Root.Sector->Scene : nullptr;
    // Reads the outputs and materials off the old skin, so it must run before that skin is
    // removed. A character without one gets a fresh job.
    if (TMesh* Old = SkinMeshOf(Root)) InitialiseProcTexQueueR(*Old, TgtScene);
    else InitialiseProcTexQueue(TgtScene);
    // Adopting the material already on the character makes GenerateSkinMat recompile it instead of
    // adding another; when none is found, the next call makes one.
    GenSkinMat = FirstSkinMaterial(Root);
}

// -- Repainting only ------------------------------------------------------------------------------------

bool TCharacterFactory::RegenCharacterTex(T3DNode& Root) {
    auto* Body = dynamic_cast<TMotileDynamics*>(Root.PhysObj.get());
    TMesh* Skin = SkinMeshOf(Root);
    // All checks come before anything is changed, so a false return leaves the character as it
    // was.
    if (!Body || !Skin || !CharDesc || CurRace < 0) return false;
    // Also guarantees that ProcMapGen exists, which the loop below uses without a test.
    RearmSkinJob(Root);
    Motile = Body;
    ConfigureMorphs(Root, false);
    // The equipment is sorted in a copy, so the order in the character's record stays as it is.
    TQVCharacter Worn;
    Worn.Equip = CharDesc->Equip;
    SortWornItems(Worn);
    for (const TGameItemRef& E : Worn.Equip) {
        TCApparel A{};
        if (!GetObjRecord(E.iUID, PB_ApparelRec, A)) continue;
        // Garments are matched by model name among those already loaded; one that is not in the
        // cache is skipped, since this path loads no models.
        const auto Cached = std::find_if(ItemCache.begin(), ItemCache.end(), [&](const TLoadedItem& I) { return I.MdlName == A.ModelName; });
        if (Cached == ItemCache.end() || !ProcMapGen->GetItemMapName(Cached->Nodes)) continue;
        TLoadedItem Item;
        Item.iData = A;
        Item.ItmUID = E.iUID;
        const TProcItemMats W = WorkRecord(Item);
        ProcMapGen->SetShadeType(W.ShdType);
        // Unlike AddTextureLayers, no node is reassigned: the skin stays in place and only its
        // textures are painted again.
        ProcMapGen->BuildProcMats(W, E.iUID);
    }
    SetBloodColour();
    // Comes last because it queues the job, after the garment layers have been added.
    RepaintSkin();
    Root.StoreValidateID(1);
    return true;
}
