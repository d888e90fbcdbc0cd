#include "physics/effects/LM_Fire.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/data/LM_Inifile.h"
#include "core/names/LM_Names.h"
#include "render/materials/LM_Materials.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

namespace {

// A game scene (one the simulation steps) carries this bit in its NodeFlag; fires placed by content
// come alive only there.
constexpr uint32_t GameSceneFlag = NF_Dynamic;
// The light's ObjFlag bits: not a spot, attenuated, casting shadows.
constexpr uint32_t FireLightObjFlags = uint32_t(OF_LightNotSpot) | OF_Attenuated | OF_CastShadows;
// A fire's main system is tested against bodies, which take its damage per particle hit.
constexpr uint32_t BodyTested = PCF_RBDCollisions;
// The parent's first part stops glowing by itself.
constexpr uint32_t NoSelfGlow = SOF_GlowScaled;   // with EmisScale 0

// -- Colour cycles: the count n in byte 0 of the first four, then the colours R, G, B, A. Entries
// past the listed ones read as transparent black. Converted in place once per run when drawing is
// not linear-RGB.

// clang-format off
uint8_t ColL[] = {6, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 16,  16, 2, 0, 32,  48, 15, 0, 64,  80, 42, 4, 80,  125, 60, 6, 80,  120, 75, 32, 64,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0};
uint8_t ColMd[] = {9, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 48,  48, 12, 1, 80,  90, 30, 3, 64,  128, 85, 20, 64,  170, 110, 30, 64,
    192, 147, 47, 32,  64, 23, 5, 32,  0, 0, 0, 0,  0, 0, 0, 0};
uint8_t ColMm[] = {9, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 8,  12, 2, 0, 16,  24, 5, 0, 32,  48, 20, 0, 80,  155, 85, 8, 80,
    180, 100, 24, 64,  255, 160, 94, 64,  128, 65, 32, 32,  0, 0, 0, 0,  0, 0, 0, 0};
uint8_t ColS[] = {9, 0, 0, 0,
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 48,  48, 12, 3, 80,  90, 30, 7, 64,  170, 120, 60, 64,  255, 160, 94, 64,
    192, 127, 67, 32,  64, 23, 5, 32,  0, 0, 0, 0,  0, 0, 0, 0};
uint8_t ColB1[] = {2, 0, 0, 0,
    0, 0, 0, 0,  200, 140, 40, 0,  0, 0, 0, 0};
uint8_t ColB2[] = {2, 0, 0, 0,
    0, 0, 0, 0,  255, 140, 60, 0,  0, 0, 0, 0,  0, 0, 0, 0};
// clang-format on

bool ColoursConverted = false;

void ConvertList(uint8_t* List) {
    const int32_t N = List[0];
    for (int32_t I = 0; I < N; ++I) {
        uint8_t* C = List + 4 + 4 * I;
        const TA3f Lin{C[0] / 255.0f, C[1] / 255.0f, C[2] / 255.0f};
        TA3f S;
        LinearToSRGBCol3fTo(S, Lin);
        DesaturateCol3f(S, 0.35f);
        for (int32_t K = 0; K < 3; ++K)
            C[K] = uint8_t(std::clamp(std::lround(S[size_t(K)] * 0.45f * 255.0f), 0L, 255L));
    }
}

struct TFireRow {
    int32_t SpawnRate;
    float Lifetime, BaseSize, BaseVelocity, Drag, Growth, Spread, Gravity, Converge;
    uint32_t Options;
    uint8_t* Colours;
    float LgtMul, LgtRange, LgtFlicker;
    TA3f LgtColour;
    const char* Sound;
    float SoundGain;
    int32_t SpawnMax;
    float Damage;
};

// Options of the rows: large main: streaks, atlas, colour mode 3, random life, spray; medium main:
// streaks, atlas, colour mode 2, spray; M main: growing quads, atlas, colour mode 3, spray; the
// glows: growing quads, atlas, colour mode 2; small: growing quads, the sound's gain following the
// source's speed, fast turnover, distance decay from the start, atlas, colour mode 3, spray.
constexpr uint32_t LargeMainOptions = PO_RenderMode(PRM_Streaks) | PO_RandomAtlas | PO_ColourMode(3) | PO_RandomLife | PO_Spray;
constexpr uint32_t MediumMainOptions = PO_RenderMode(PRM_Streaks) | PO_RandomAtlas | PO_ColourMode(2) | PO_Spray;
constexpr uint32_t MMainOptions = PO_RenderMode(PRM_Growing) | PO_RandomAtlas | PO_ColourMode(3) | PO_Spray;
constexpr uint32_t GlowOptions = PO_RenderMode(PRM_Growing) | PO_RandomAtlas | PO_ColourMode(2);
constexpr uint32_t SmallOptions = PO_RenderMode(PRM_Growing) | PO_SoundBySpeed | PO_FastTurnover | PO_Linked | PO_RandomAtlas |
                                  PO_ColourMode(3) | PO_Spray;

// clang-format off
const TFireRow LargeMain {80, 0.6f, 50, 0, 0.5f, 0.2f, 45, -1.5f, 0.0005f, LargeMainOptions, ColL, 12, 8000, 1, {1, 0.75f, 0.45f}, "FireL01", 0.6f, 0, 1};
const TFireRow LargeBase {100, 0.5f, 25, 0, 0.5f, 1, 50, -0.33f, 0, GlowOptions, ColB1, 29, 8000, 1, {1, 0.68f, 0.45f}, "", 0, 0, 0};
const TFireRow MediumMain{70, 0.6f, 40, 0, 0, 0.75f, 30, -1.5f, 0.0002f, MediumMainOptions, ColMd, 12, 2000, 1, {1, 0.7f, 0.45f}, "FireS02", 0.1f, 0, 1};
const TFireRow MediumBase{140, 0.5f, 25, 0, 0.5f, 1, 50, -0.33f, 0, GlowOptions, ColB1, 29, 8000, 1, {1, 0.68f, 0.45f}, "", 0, 0, 0};
const TFireRow MMain     {110, 0.8f, 18, 10, 0, 2, 15, -0.4f, 0.0005f, MMainOptions, ColMm, 16, 2000, 1, {1, 0.75f, 0.45f}, "FireS01", 0.5f, 0, 0.2f};
const TFireRow MBase     {200, 0.5f, 20, 0, 0.5f, 1, 130, -0.05f, 0.001f, GlowOptions, ColB2, 0, 0, 0, {0, 0, 0}, "", 0, 0, 0};
const TFireRow Small     {700, 1.2f, 10, 0, 0, 2, 35, -1, 0.0007f, SmallOptions, ColS, 22, 1600, 1, {1, 0.7f, 0.45f}, "FireS02", 0, 500, 0};
// clang-format on

const TFireRow& Row(TFireKind Kind, bool Base) {
    switch (Kind) {
        case TFireKind::Large: return Base ? LargeBase : LargeMain;
        case TFireKind::Medium: return Base ? MediumBase : MediumMain;
        case TFireKind::M: return Base ? MBase : MMain;
        case TFireKind::Small: break;
    }
    return Small;
}

// What differs between the four classes once the descriptors are chosen.
struct TFireShape {
    int32_t Ring;                 // emitter ring factor k; 0 = one emitter
    const char* MainName;
    float MainScale, MainSoft;    // SystemScale and PrtclSoft of the main system, times s
    bool OneShot, Instancing;
    float BaseScaleFactor;        // the glow's descriptor scale, times s; 0 = no glow
    float BaseY;                  // the glow's height, times s
    uint32_t BaseFlags;
    bool BaseOneShot;
    TA3f LightColour;
    float AttenDist;              // 0 = the scaled range
    float Ambient;
    TA3f LightAt;
};

// clang-format off
const TFireShape LargeShape {4, "_FireL", 2, 4, true, false, 1, -40, NF_NotInstanced, true, {1, 0.71f, 0.43f}, 1500, 0.75f, {0, 40, 0}};
const TFireShape MediumShape{4, "_FireL", 1, 1, false, true, 1, -20, FireChildFlags, false, {1, 0.71f, 0.43f}, 2000, 1, {0, 50, 0}};
const TFireShape MShape     {5, "_FireM", 1, 2, false, false, 0.5f, -15, FireChildFlags, false, {1, 0.73f, 0.4f}, 0, 1, {0, 40, 0}};
const TFireShape SmallShape {0, "_Fire", 1, 1, false, true, 0, 0, 0, false, {1, 0.71f, 0.43f}, 0, 1, {0, 5, 0}};
// clang-format on

const TFireShape& Shape(TFireKind Kind) {
    switch (Kind) {
        case TFireKind::Large: return LargeShape;
        case TFireKind::Medium: return MediumShape;
        case TFireKind::M: return MShape;
        case TFireKind::Small: break;
    }
    return SmallShape;
}

// A geometry carrying a new system configured from D: one emitter, or a ring of Round(sqrt(s) k)
// emitters 40 s about the node (a single one for fires below 0.21).
std::unique_ptr<TGeometry> NewFireGeometry(const TParticleSysDescriptor& D, TMaterialManager3* Materials, int32_t K,
                                           float S, const char* Name) {
    auto Sys = std::make_unique<TParticleSystem>();
    if (K > 1) {
        if (S < 0.21f) Sys->GenEmitters(1, 0);
        else Sys->GenEmitters(int32_t(std::lround(std::sqrt(S) * float(K))), 40 * S);
    }
    const bool Small = K == 0;
    const std::vector<uint8_t> Rec = FirePrtRecord(Small ? 2 : 1);
    return NewParticleGeometry(std::move(Sys), D, EffectMaterial(Materials, Small ? FirePrtMaterial2 : FirePrtMaterial1, Rec),
                               Name);
}

} // namespace

// -- Materials and data ----------------------------------------------------------------------------

std::vector<uint8_t> FirePrtRecord(int32_t Which) {
    TMaterialRecord R;
    R.Head.Emission = {1, 0.75f, 0.5f, 1};
    R.Head.Opacity = 1;
    R.Head.BlendMode = Which == 2 ? 0x163 : 0x123;
    R.Head.MatParams = 0x480008;
    R.Head.MatParamsEx = 4;
    R.Head.TexParams = 0xF0;
    R.Head.Requires = 0x111;
    R.Head.PluginBits = 1;
    TMapChunk M = MakeMapChunk(MCT_Emission, Which == 2 ? "fireprt02" : "fireprt01");
    M.Colour = {0.2f, 0.212f, 0.267f, 1.0f};
    R.Maps.push_back(M);
    return BuildMaterialRecord(R);
}

TFireClass FireClass(float Size) {
    if (Size > 1) return {TFireKind::Large, Size / 2};
    if (Size >= 0.5f) return {TFireKind::Medium, Size};
    if (Size <= 0.35f) return {TFireKind::Small, Size};
    return {TFireKind::M, Size};
}

TParticleSysDescriptor FireDescriptor(TFireKind Kind, bool Base) {
    const TFireRow& R = Row(Kind, Base);
    TParticleSysDescriptor D;
    D.SpawnRate = R.SpawnRate;
    D.Lifetime = R.Lifetime;
    D.BaseSize = R.BaseSize;
    D.BaseVelocity = R.BaseVelocity;
    D.Drag = R.Drag;
    D.Growth = R.Growth;
    D.Spread = R.Spread;
    D.Gravity = R.Gravity;
    D.Converge = R.Converge;
    D.Options = R.Options;
    D.ColCycle = R.Colours;
    D.LgtCol = {R.LgtColour[0], R.LgtColour[1], R.LgtColour[2], R.LgtMul, R.LgtRange, R.LgtFlicker};
    D.Sound = R.Sound;
    D.SoundGain = R.SoundGain;
    D.SpawnMax = R.SpawnMax;
    D.Damage = R.Damage;
    return D;
}

PColourCycle FireColours(TFireKind Kind, bool Base) { return Row(Kind, Base).Colours; }

TParticleSysDescriptor ScaleFireDesc(TParticleSysDescriptor D, float S) {
    D.BaseSize *= 0.5f + 0.5f * S;
    D.BaseVelocity *= S * S;
    D.SoundGain *= S;
    const float C = 0.9f * S * S + 0.1f * S;
    D.SpawnRate = int32_t(std::lround(float(D.SpawnRate) * C));
    D.Spread *= S * S + 0.5f * S;
    D.Gravity *= S;
    const float R = std::sqrt(S);
    D.LgtCol[3] *= R;
    D.LgtCol[4] *= R;
    D.SpawnMax = int32_t(std::lround(float(D.SpawnMax) * C));
    return D;
}

void ConvertFireColoursOnce(bool LinearRGB) {
    if (ColoursConverted) return;
    ColoursConverted = true;
    if (LinearRGB) return;
    // B2 stays as it is: the M fire's glow is dim enough either way.
    for (uint8_t* L : {ColS, ColL, ColMd, ColMm, ColB1}) ConvertList(L);
}

// -- Builders --------------------------------------------------------------------------------------

std::unique_ptr<TGeometry> CreateFire(const TA3f& Pos, TScene& Scene, float Size) {
    return CreateFire(Pos, SceneMaterials(Scene), Size);
}

std::unique_ptr<TGeometry> CreateFire(const TA3f& Pos, TMaterialManager3* Materials, float Size) {
    ConvertFireColoursOnce(IniState().LinearRGB);
    const TFireClass C = FireClass(Size);
    const float S = C.S;
    const TFireShape& Sh = Shape(C.Kind);
    const TParticleSysDescriptor MainD = ScaleFireDesc(FireDescriptor(C.Kind, false), S);
    std::unique_ptr<TGeometry> G = NewFireGeometry(MainD, Materials, Sh.Ring, S, Sh.MainName);
    TParticleSystem* Main = NodeParticles(G.get());
    Main->SystemScale = Sh.MainScale * S;
    Main->PrtclSoft = Sh.MainSoft * S;
    Main->PCFlags |= BodyTested;
    Main->SystemID = CID_Fire;
    if (Sh.OneShot) Main->Options |= PO_OneShot;
    if (Sh.Instancing) G->CustomInstancing = FireCustomInstancing;
    G->LclMat[3] = Pos;

    if (Sh.BaseScaleFactor > 0) {
        const TParticleSysDescriptor BaseD = ScaleFireDesc(FireDescriptor(C.Kind, true), Sh.BaseScaleFactor * S);
        std::unique_ptr<TGeometry> B = NewFireGeometry(BaseD, Materials, Sh.Ring, S, "_FireBase");
        TParticleSystem* Base = NodeParticles(B.get());
        Base->SystemScale = 2 * S;
        Base->PrtclSoft = 4 * S;
        Base->SystemID = 0;
        Base->PCFlags &= ~BodyTested;
        if (Sh.BaseOneShot) Base->Options |= PO_OneShot;
        B->NodeFlag |= Sh.BaseFlags;
        B->LclMat[3] = {0, Sh.BaseY * S, 0};
        G->AddChild(std::move(B));
    }

    auto L = std::make_unique<TLightSource>();
    StrToCStr("_FireLgt", L->Name);
    L->Colour = Sh.LightColour;
    L->PosAxis = 3;
    L->NodeFlag |= FireChildFlags;
    L->ObjFlag |= FireLightObjFlags;
    L->CastShadows = true;
    L->ShadowSoften = 2;
    const float Range = MainD.LgtCol[4];
    L->AttenDist = Sh.AttenDist > 0 ? Sh.AttenDist : (C.Kind == TFireKind::Small && S > 0.2f ? Range * 1.25f : Range);
    L->Ambient = Sh.Ambient;
    L->LclMat[3] = Sh.LightAt;
    const bool Large = C.Kind == TFireKind::Large;
    // The large fire's light starts dark and stays uncompiled: the burst's system drives it from
    // its first step.
    L->BaseMult = Large ? 0 : MainD.LgtCol[3];
    L->Multiplier = L->BaseMult;
    TLightSource* Light = static_cast<TLightSource*>(G->AddChild(std::move(L)));
    if (!Large) {
        Light->Compile();
        Light->Multiplier = 0.01f;
        Light->UpdateColour();
    }
    Main->AttachLight(Light);
    return G;
}

TGeometry* AddFire(const TA3f& Pos, TScene& Scene, float Size, T3DNode* Parent) {
    std::unique_ptr<TGeometry> G = CreateFire(Pos, Scene, Size);
    const P3DNode N = Parent ? Parent->AddChild(std::move(G)) : Scene.AddChild(std::move(G));
    N->Updatematrices();
    Scene.AppendContent(std::span<const P3DNode>(&N, 1));
    return static_cast<TGeometry*>(N);
}

float FireNodeSize(const T3DNode* Node) {
    const TParticleSystem* P = NodeParticles(Node);
    if (!P || P->SystemID != CID_Fire) return 0;
    // The large fire's system is at twice its scale, and its size is twice that scale.
    return P->SystemScale;
}

std::unique_ptr<T3DNode> FireCustomInstancing(TGeometry& Node) {
    TScene* Scene = nullptr;
    for (T3DNode* P = Node.Parent; P; P = P->Parent)
        if ((Scene = dynamic_cast<TScene*>(P))) break;
    const TParticleSystem* Sys = NodeParticles(&Node);
    const float Size = Sys ? Sys->SystemScale : 0.3f;
    std::unique_ptr<TGeometry> G = CreateFire(Node.LclMat[3], Scene ? SceneMaterials(*Scene) : nullptr, Size);
    G->NodeFlag = (G->NodeFlag & ~uint32_t(NF_InstanceCopyMask)) | (Node.NodeFlag & NF_InstanceCopyMask);
    return G;
}

// -- Content ---------------------------------------------------------------------------------------

void ReadFireChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t) {
    if (Reader.NoNodeChunks || !Node) return;
    // While a node's sub-chunks are read its handle field holds its parent's handle.
    const int32_t ParentHandle = Node->ObjHandle;
    P3DNode Parent = ParentHandle > 0 && size_t(ParentHandle) <= Reader.ImpNode.size()
                         ? Reader.ImpNode[size_t(ParentHandle) - 1]
                         : nullptr;
    if (Parent && IsGeometryFlag(Parent->NodeFlag))
        if (auto* G = dynamic_cast<TGeometry*>(Parent)) {
            if (!G->SubObj.empty() && G->SubObj[0]) {
                G->SubObj[0]->SOFlags |= NoSelfGlow;
                G->SubObj[0]->EmisScale = 0;
            }
            G->EmisScale = 0;
        }
    if (!Reader.TgtScene || !(Reader.TgtScene->NodeFlag & GameSceneFlag)) return;   // an editor's scene keeps the node
    const float Size = Reader.F32();
    // A fire's ring of emitters and its particle budget grow with its size (the budget with its
    // square), so a size far beyond any fire a level holds (a record's fire is at most 10) would
    // take the reader minutes or all memory: such a file is refused like a size of 0.
    if (!std::isfinite(Size) || Size <= 0 || Size > MaxFireChunkSize)
        Reader.Refuse("a fire of size " + std::to_string(Size));
    std::unique_ptr<TGeometry> F = CreateFire(Node->LclMat[3], *Reader.TgtScene, Size);
    F->ObjHandle = Node->ObjHandle;
    Node = std::move(F);
}

void WriteFireChunk(TLMCExporter& Writer, T3DNode& Node) {
    const float Size = FireNodeSize(&Node);
    if (Size <= 0) return;
    Writer.StartChunk(CID_Fire);
    Writer.Write(&Size, sizeof(Size));
    Writer.EndChunk();
}

void InitialiseFire() {
    if (FindExtNodeChunk(CID_Fire) != ReadFireChunk) RegisterExtNodeChunk(CID_Fire, ReadFireChunk);
}

void FinaliseFire() {
    if (FindExtNodeChunk(CID_Fire) == ReadFireChunk) UnregisterExtNodeChunk(CID_Fire);
}
