#include "render/shadows/LM_AmbientVolume.h"

#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "core/names/LM_Names.h"
#include "core/base/LM_MessageSink.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/effects/LM_PostEffects.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

constexpr GLenum PixelUnpackBuffer = 0x88EC;   // GL_PIXEL_UNPACK_BUFFER
constexpr uint32_t WG_RoomCell = 0x80000;
constexpr uint32_t ALF_Pending = ALF_Position | ALF_Atten;
constexpr uint32_t ALF_Applied = ALF_Position | ALF_Atten | ALF_Colour | ALF_Force;
// A light's square grows with its range; beyond this many cells it would reach past any window
// and its diffusion would only cost time (a content file's range is not trusted to be sane).
constexpr int32_t MaxLightRadius = 128;
constexpr int32_t Half = AmbWindow / 2;
// 16 M cells of 12 bytes: about 200 MB, far above any level the builder makes.
constexpr uint64_t MaxVolumeCells = uint64_t(1) << 24;

int32_t RoundI(float V) { return int32_t(std::nearbyint(V)); }

int32_t RadiusOf(float Atten, float Wres) {
    const float R = Atten / Wres / 1.5f;
    if (!(R >= 0)) return 0;   // negative or not a number
    return R >= float(MaxLightRadius) ? MaxLightRadius : RoundI(R);
}

int32_t ReadI32(const uint8_t* P) {
    return int32_t(uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24);
}

// An opening of an edge line: offsets Lo .. Hi along the edge from the block origin, on the edge
// line and (Lines 2) the line inside it. Lines 0: no opening (a closed wall, or no wall at all,
// which the interior fill covers).
struct TOpening {
    int32_t Lo = 0, Hi = -1, Lines = 0;
};
enum TEdge { E_LowY, E_LowX, E_HighY, E_HighX };

TOpening EdgeOpening(uint32_t Code, uint32_t Variant, TEdge Edge, int32_t S) {
    // Codes 1 and 2 open toward one end; which end turns over between the edges so that a wall
    // shared by two cells has its opening in one place seen from either side.
    const bool TowardHigh = Edge == E_LowY || Edge == E_HighX;
    switch (Code) {
    case 1: return TowardHigh ? TOpening{6, S - 1, 1} : TOpening{0, S - 7, 1};
    case 2: return TowardHigh ? TOpening{0, S - 7, 1} : TOpening{6, S - 1, 1};
    case 3:
    case 11: return {6, S - 7, Edge == E_HighY ? 2 : 1};
    case 7:
        if (Variant == 1) return {5, S - 6, Edge == E_HighY || Edge == E_HighX ? 2 : 1};
        return {};
    default: return {};
    }
}

void SceneChangedProc(void* Obj, void*) { static_cast<TISAmbientMap*>(Obj)->SceneChanged(); }

// The lights changed what the scene looks like: the task being run (or the active one) draws again.
void RequestAmbientRedraw() {
    if (TGUITask* T = GUIState().CurrentTask ? GUIState().CurrentTask : GUIState().ActiveTask) T->Invalidate(7);
}

}  // namespace

// -- The occlusion volume file ----------------------------------------------------------------------

std::string AmbientOccEntryName(std::string_view LevelName) {
    std::string N(LevelName);
    const size_t Slash = N.find_last_of("/\\");
    const size_t Dot = N.find_last_of('.');
    if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash)) N.resize(Dot);
    N += ".lva";
    for (char& C : N) C = char(std::tolower(static_cast<unsigned char>(C)));
    return N;
}

bool ReadAmbientOccVolume(std::span<const uint8_t> Bytes, int32_t Wdt, int32_t Hgt, int32_t Dpt,
                          std::vector<float>& Occ, std::string& Problem) {
    if (Bytes.size() < LvaHeaderBytes) {
        Problem = "the entry is " + std::to_string(Bytes.size()) + " bytes, shorter than its " +
                  std::to_string(LvaHeaderBytes) + "-byte header";
        return false;
    }
    if (Wdt < 1 || Hgt < 1 || Dpt < 1) {
        Problem = "the scene has no light volume to lay it over";
        return false;
    }
    const int32_t X0 = ReadI32(&Bytes[16]), X1 = ReadI32(&Bytes[20]);
    const int32_t Y0 = ReadI32(&Bytes[24]), Y1 = ReadI32(&Bytes[28]);
    if (X0 < 0 || X0 >= X1 || X1 > Wdt || Y0 < 0 || Y0 >= Y1 || Y1 > Hgt) {
        Problem = "its box, columns " + std::to_string(X0) + " to " + std::to_string(X1) + " and rows " +
                  std::to_string(Y0) + " to " + std::to_string(Y1) + ", is empty or reaches outside the volume of " +
                  std::to_string(Wdt) + " x " + std::to_string(Hgt) + " cells";
        return false;
    }
    const size_t W = size_t(X1 - X0), H = size_t(Y1 - Y0);
    const size_t Need = size_t(Dpt) * H * W;
    if (Bytes.size() - LvaHeaderBytes < Need) {
        Problem = "it holds " + std::to_string(Bytes.size() - LvaHeaderBytes) + " occlusion bytes where its box of " +
                  std::to_string(W) + " x " + std::to_string(H) + " cells and " + std::to_string(Dpt) +
                  " slices needs " + std::to_string(Need);
        return false;
    }
    // Cells the box leaves out are not occluded.
    const size_t Cells = size_t(Wdt) * size_t(Hgt) * size_t(Dpt);
    if (Occ.size() != Cells) Occ.assign(Cells, 1.0f);
    const uint8_t* Src = Bytes.data() + LvaHeaderBytes;
    for (size_t S = 0; S < size_t(Dpt); ++S)
        for (size_t Y = 0; Y < H; ++Y) {
            float* Row = &Occ[(S * size_t(Hgt) + size_t(Y0) + Y) * size_t(Wdt) + size_t(X0)];
            const uint8_t* In = Src + W * (Y + H * S);
            for (size_t X = 0; X < W; ++X) Row[X] = float(In[X]) / 255.0f;
        }
    return true;
}

// -- Life ---------------------------------------------------------------------------------------------

TISAmbientMap::TISAmbientMap() { Mode = 2; }

TISAmbientMap::~TISAmbientMap() {
    // The renderer goes before the scene's lights and hooks: they forget the map here, so a light
    // removed later never reaches it.
    for (TAmbientLight* L : ALgt)
        if (L) L->Handle = 0;
    if (Scene && HooksInstalled) {
        Scene->AddAmbientLight = nullptr;
        Scene->RemAmbientLight = nullptr;
        Scene->OnAddLight = nullptr;
        Scene->OnRemoveLight = nullptr;
        Scene->OnSceneChanged.Remove({&SceneChangedProc, this});
    }
    DeleteEffectTexture(AmbTex, BoundUnit);
    for (GLuint* B : {&TexPBO1, &TexPBO2})
        if (*B && GL.DeleteBuffersARB) GL.DeleteBuffersARB(1, B);
}

void TISAmbientMap::AllocateBuffers() {
    GSubs = std::max(GSubs, 1);
    Dpt = std::max(Dpt, 1);
    wres = 600.0f / float(GSubs);
    Components = UseHeightField ? 4 : 3;
    AllocDpt = Dpt;
    if (!UseHeightField) {
        ElevAOMap.reset();
        EnvAmb = {};
    }
    HeightFieldValid = false;
    const size_t Bytes = size_t(Dpt) * AmbWindow * AmbWindow * size_t(Components);
    FTMap.assign(Bytes, 0);
    PackedOrigin = TexOrigin = PBO2Origin = {INT32_MIN, INT32_MIN};
    PBO2Pending = false;
    if (!GL.TexImage3D || !GL.TexSubImage3D || !GL.GenBuffersARB || !GL.BindBufferARB || !GL.BufferDataARB) return;
    if (!AmbTex) GL.GenTextures(1, &AmbTex);
    BindGLTex3D(AOMapUnit, AmbTex, 2);
    BoundUnit = AOMapUnit;
    GL.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GL.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GLint Alignment = 4;
    GL.GetIntegerv(GL_UNPACK_ALIGNMENT, &Alignment);
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool Linear = IniState().LinearRGB;
    const GLint Internal = Components == 4 ? GLint(Linear ? GLenum(GL_SRGB8_ALPHA8_EXT) : GLenum(GL_RGBA8))
                                           : GLint(Linear ? GLenum(GL_SRGB8_EXT) : GLenum(GL_RGB8));
    GL.TexImage3D(GL_TEXTURE_3D, 0, Internal, AmbWindow, AmbWindow, Dpt, 0, TexelFormat(), GL_UNSIGNED_BYTE, FTMap.data());
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, Alignment);
    for (GLuint* B : {&TexPBO1, &TexPBO2}) {
        if (!*B) GL.GenBuffersARB(1, B);
        GL.BindBufferARB(PixelUnpackBuffer, *B);
        GL.BufferDataARB(PixelUnpackBuffer, GLsizeiptr(Bytes), nullptr, GL_DYNAMIC_DRAW_ARB);
    }
    GL.BindBufferARB(PixelUnpackBuffer, 0);
}

void TISAmbientMap::Initialise() {
    if (Ready) return;
    Ready = true;
    AllocateBuffers();
    if (Scene) {
        Scene->AddAmbientLight = [this](TAmbientLight& L) { AddAmbLgt(L); };
        Scene->RemAmbientLight = [this](TAmbientLight& L) { RemoveAmbLgt(L); };
        Scene->OnAddLight = [this](TLightSource& L) { SceneAddLight(L); };
        Scene->OnRemoveLight = [this](TLightSource& L) { SceneRemLight(L); };
        Scene->OnSceneChanged.Add({&SceneChangedProc, this}, 1);
        HooksInstalled = true;
    }
    PrepareMaps();
    if (!Scene) return;
    for (TLightSource* L : Scene->SceneLight)
        if (L) SceneAddLight(*L);
    for (TSector* S : Scene->SSector) {
        if (!S) continue;
        for (TVoxelLight* V : S->VoxLgt)
            if (V && V->Sector == S) AddAmbLgt(V->AmbLgt);
    }
}

void TISAmbientMap::Reset() {
    if (FullReset || NeedsAllocation()) {
        AllocateBuffers();
        FullReset = false;
    }
    // The lights stay registered: their glow goes back in, or a later removal would take away
    // light the fresh volume never held.
    PrepareMaps();
    for (TAmbientLight* L : ALgt) {
        if (!L) continue;
        // The preset may have changed the cell size: a light keeps its range in world units.
        L->Rds = RadiusOf(L->Atten, wres);
        Relight(*L);
    }
    UseOccMap = false;
    HeightFieldValid = false;
    ++VolumeVersion;
}

// -- Masks --------------------------------------------------------------------------------------------

void TISAmbientMap::BuildWallMask() {
    GSubs = std::max(GSubs, 1);
    Dpt = std::max(Dpt, 1);
    wres = 600.0f / float(GSubs);
    const int32_t GW = Scene ? std::max(Scene->GridExt[0], 0) : 0;
    const int32_t GH = Scene ? std::max(Scene->GridExt[1], 0) : 0;
    const int32_t S = GSubs;
    GridOfs = {float(GW) / 2 * float(S), float(GH) / 2 * float(S), 0};
    Wdt = GW * S;
    Hgt = GH * S;
    if (uint64_t(Wdt) * uint64_t(Hgt) * uint64_t(Dpt) > MaxVolumeCells) {
        // A grid this large (the content file's extent) would take gigabytes: the level keeps its
        // flat ambient light instead.
        ReportMessage(MK_Warning, "Data error",
                      "The level grid of " + std::to_string(GW) + " x " + std::to_string(GH) +
                          " cells is too large for the ambient light volume; the level has none.");
        Wdt = Hgt = 0;
    }
    const size_t Cells = size_t(Wdt) * size_t(Hgt);
    GLMap.resize(Cells * size_t(Dpt));
    // Until the height field is drawn every cell is open: an outdoor level is not darkened for
    // want of it.
    if (UseHeightField && EnvAmb.size() != Cells * size_t(Dpt)) EnvAmb.assign(Cells * size_t(Dpt), 255);
    const std::vector<uint32_t> None;
    const std::vector<uint32_t>& Words = Scene ? Scene->WGrid : None;
    if (Words.empty()) {
        WMask.assign(Cells, 1.0f);
        AmbMsk.assign(Cells, 1.0f);
        return;
    }
    WMask.assign(Cells, 0.0f);
    AmbMsk.assign(Cells, 0.0f);
    const std::vector<uint32_t>& Variants = Scene->WGridV;
    auto Set = [&](int32_t X, int32_t Y, float V) {
        if (X >= 0 && Y >= 0 && X < Wdt && Y < Hgt) WMask[size_t(Y) * size_t(Wdt) + size_t(X)] = V;
    };
    for (int32_t GY = 0; GY < GH; ++GY)
        for (int32_t GX = 0; GX < GW; ++GX) {
            const size_t I = size_t(GY) * size_t(GW) + size_t(GX);
            const uint32_t W = I < Words.size() ? Words[I] : 0;   // a short grid: the rest is no room
            if (!(W & WG_RoomCell)) continue;
            const uint32_t V = I < Variants.size() ? Variants[I] : 0;
            const int32_t X0 = GX * S, Y0 = GY * S;
            const uint32_t Code[4] = {W & 0xF, (W >> 4) & 0xF, (W >> 8) & 0xF, (W >> 12) & 0xF};
            const uint32_t Var[4] = {V & 0xF, (V >> 4) & 0xF, (V >> 8) & 0xF, (V >> 12) & 0xF};
            // The open interior: up to the border where an edge has no wall.
            const int32_t RowLo = Y0 + (Code[E_LowY] ? 1 : 0), RowHi = Y0 + S - (Code[E_HighY] ? 2 : 1);
            const int32_t ColLo = X0 + (Code[E_LowX] ? 1 : 0), ColHi = X0 + S - (Code[E_HighX] ? 2 : 1);
            for (int32_t Y = RowLo; Y <= RowHi; ++Y)
                for (int32_t X = ColLo; X <= ColHi; ++X) Set(X, Y, 1.0f);
            // Openings in the wall lines.
            for (int32_t E = 0; E < 4; ++E) {
                const TOpening O = EdgeOpening(Code[E], Var[E], TEdge(E), S);
                for (int32_t L = 0; L < O.Lines; ++L)
                    for (int32_t K = O.Lo; K <= O.Hi; ++K) switch (E) {
                        case E_LowY: Set(X0 + K, Y0 + L, 1.0f); break;
                        case E_LowX: Set(X0 + L, Y0 + K, 1.0f); break;
                        case E_HighY: Set(X0 + K, Y0 + S - 1 - L, 1.0f); break;
                        default: Set(X0 + S - 1 - L, Y0 + K, 1.0f); break;
                        }
            }
            // Corner posts.
            if (W & 0x70000) Set(X0, Y0, 0);
            if (W & 0x700000) Set(X0, Y0 + S - 1, 0);
            if (W & 0x7000000) Set(X0 + S - 1, Y0 + S - 1, 0);
            if (W & 0x70000000) Set(X0 + S - 1, Y0, 0);
        }
    // The ambient mask reaches one cell into the walls, so wall faces get their room's light.
    static constexpr int32_t Around[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int32_t Y = 1; Y < Hgt - 1; ++Y)
        for (int32_t X = 1; X < Wdt - 1; ++X) {
            const float M = Mask(X, Y);
            float A = 0;
            if (M > 0.01f) {
                A = M;
            } else {
                for (const auto& D : Around)
                    if (Mask(X + D[0], Y + D[1]) != 0.0f) {
                        A = D[0] && D[1] ? 0.8408964f : 1.0f;
                        break;
                    }
            }
            AmbMsk[size_t(Y) * size_t(Wdt) + size_t(X)] = A;
        }
}

void TISAmbientMap::PrepareMaps() {
    BuildWallMask();
    TA3f Base = BaseAmbient;
    if (!IniState().LinearRGB) Base = {Base[0] / 2, Base[1] / 2, Base[2] / 2};
    for (int32_t Y = 0; Y < Hgt; ++Y)
        for (int32_t X = 0; X < Wdt; ++X) {
            const float A = AmbMsk[size_t(Y) * size_t(Wdt) + size_t(X)];
            const TA3f V = A > 0.99f ? Base : A <= 0.01f ? TA3f{0, 0, 0} : TA3f{Base[0] * A, Base[1] * A, Base[2] * A};
            for (int32_t S = 0; S < Dpt; ++S) Cell(X, Y, S) = V;
        }
    ++VolumeVersion;
}

// -- Lights -------------------------------------------------------------------------------------------

bool TISAmbientMap::LightCell(const TAmbientLight& L, float& GX, float& GY, float& GZ, int32_t& IX, int32_t& IY) const {
    GX = L.Pos[0] / wres + GridOfs[0] - 0.5f;
    GY = L.Pos[2] / wres + GridOfs[1] - 0.5f;
    GZ = L.Pos[1] / wres - 0.5f;
    // Far outside (or not a number): no cell, and no conversion of a value an integer cannot hold.
    if (!(GX > -1e6f && GX < 1e6f && GY > -1e6f && GY < 1e6f && GZ > -1e6f && GZ < 1e6f)) return false;
    IX = RoundI(GX);
    IY = RoundI(GY);
    return !(IX <= 1 || IX >= Wdt - 2 || IY <= 1 || IY >= Hgt - 2);
}

void TISAmbientMap::ProcessLight(TAmbientLight& L) {
    float GX, GY, GZ;
    int32_t IX, IY;
    const int32_t R = L.Rds, W = 2 * R + 1;
    if (R < 2 || !LightCell(L, GX, GY, GZ, IX, IY)) {
        L.OMap.clear();
        L.Flags &= ~(ALF_Position | ALF_Atten | ALF_Colour);
        return;
    }
    L.MWdt = W;
    const size_t N = size_t(W) * size_t(W);
    L.IMap.assign(2 * N, 0.0f);
    float* Cur = L.IMap.data();
    float* Next = Cur + N;
    auto Open = [&](int32_t U, int32_t V) { return Mask(IX - R + U, IY - R + V) >= 0.1f; };

    // The 3 x 3 seed leans toward the light's place inside its cell.
    const float FX = GX - float(IX), FY = GY - float(IY);
    const float Row[3] = {FY >= 0 ? 0.9f * (1 - 2 * FY) : 0.9f * (1 - FY), FY >= 0 ? 0.9f * (1 + FY) : 0.9f * (1 - FY),
                          FY >= 0 ? 0.9f * (1 + FY) : 0.9f * (1 + 2 * FY)};
    const float Col[3] = {FX >= 0 ? 1 - 2 * FX : 1 - FX, FX >= 0 ? 1 + FX : 1 - FX, FX >= 0 ? 1 + FX : 1 + 2 * FX};
    for (int32_t DY = -1; DY <= 1; ++DY)
        for (int32_t DX = -1; DX <= 1; ++DX)
            if (Open(R + DX, R + DY)) Cur[size_t(R + DY) * size_t(W) + size_t(R + DX)] = Row[DY + 1] * Col[DX + 1];

    // Diffusion: only open cells take light, so it flows around walls and through openings.
    for (int32_t A = 2; A <= R - 1; ++A) {
        const float Wt = 0.2f * (1 + 1.0f / float(A - 1));
        const int32_t Lo = std::max(R - A, 1), Hi = std::min(R + A, W - 2);
        for (int32_t V = Lo; V <= Hi; ++V)
            for (int32_t U = Lo; U <= Hi; ++U) {
                float Sum = 0;
                if (Open(U, V))
                    for (int32_t DV = -1; DV <= 1; ++DV) {
                        const float* P = Cur + size_t(V + DV) * size_t(W) + size_t(U);
                        Sum += P[-1] + P[0] + P[1];
                    }
                Next[size_t(V) * size_t(W) + size_t(U)] = Wt * Sum;
            }
        std::swap(Cur, Next);
    }
    const float C = 1.0f / std::pow(1.8f, float(R - 1));
    const float E = R < 6 ? 1.0f : 5.0f / float(R);
    L.OMap.assign(N, 0.0f);
    for (size_t I = 0; I < N; ++I)
        if (Cur[I] > 1e-8f) L.OMap[I] = std::pow(Cur[I] * C, E);
}

void TISAmbientMap::Relight(TAmbientLight& L) {
    if (L.Rds > 1) {
        L.MWdt = 2 * L.Rds + 1;
        ProcessLight(L);
        Deposit(L, 1);
    } else {
        L.OMap.clear();
    }
}

void TISAmbientMap::Deposit(const TAmbientLight& L, float Sign) {
    float GX, GY, GZ;
    int32_t IX, IY;
    const int32_t R = L.Rds, W = L.MWdt;
    if (R < 2 || W != 2 * R + 1 || L.OMap.size() != size_t(W) * size_t(W)) return;
    if (!LightCell(L, GX, GY, GZ, IX, IY)) return;
    const float Sigma = 0.345f * float(R);
    for (int32_t S = 0; S < Dpt; ++S) {
        const float D = std::fabs(float(S) - GZ);
        if (D > float(R)) continue;
        const float K = Sign * std::exp(-D * D / (2 * Sigma * Sigma)) * AmbLightScale;
        const TA3f Add{L.Col[0] * K, L.Col[1] * K, L.Col[2] * K};
        for (int32_t V = 0; V < W; ++V) {
            const int32_t Y = IY - R + V;
            if (Y < 0 || Y >= Hgt) continue;
            for (int32_t U = 0; U < W; ++U) {
                const int32_t X = IX - R + U;
                const float O = L.OMap[size_t(V) * size_t(W) + size_t(U)];
                if (X < 0 || X >= Wdt || O == 0) continue;
                TA3f& T = Cell(X, Y, S);
                for (size_t I = 0; I < 3; ++I) T[I] += Add[I] * O;
            }
        }
    }
    ++VolumeVersion;
}

uint32_t TISAmbientMap::AddAmbLgt(TAmbientLight& L) {
    if (L.Handle && L.Handle <= ALgt.size() && ALgt[L.Handle - 1] == &L) return L.Handle;
    size_t Slot = size_t(std::max(FirstFreeLgt, 0));
    while (Slot < ALgt.size() && ALgt[Slot]) ++Slot;
    if (Slot == ALgt.size()) ALgt.push_back(nullptr);
    ALgt[Slot] = &L;
    FirstFreeLgt = int32_t(Slot) + 1;
    L.Handle = uint32_t(Slot) + 1;
    L.Pos = L.NewPos;
    L.Col = L.NewCol;
    L.Rds = RadiusOf(L.Atten, wres);
    if (L.Rds <= 1) {
        L.OMap.clear();
        L.Flags &= ~ALF_Applied;
        return L.Handle;
    }
    L.MWdt = 2 * L.Rds + 1;
    ProcessLight(L);
    Deposit(L, 1);
    L.Flags &= ~ALF_Applied;
    return L.Handle;
}

void TISAmbientMap::RemoveAmbLgt(TAmbientLight& L) {
    if (!L.Handle) return;
    const size_t Slot = L.Handle - 1;
    if (Slot >= ALgt.size() || ALgt[Slot] != &L) {
        L.Handle = 0;   // a handle of another map: nothing of it is here
        return;
    }
    if (L.Rds > 1) Deposit(L, -1);
    L.IMap.clear();
    L.OMap.clear();
    L.Flags |= ALF_Atten;
    ALgt[Slot] = nullptr;
    if (FirstFreeLgt > int32_t(Slot)) FirstFreeLgt = int32_t(Slot);
    L.Handle = 0;
}

void TISAmbientMap::SceneAddLight(TLightSource& L) {
    L.AmbLgt.Pos = L.AmbLgt.NewPos = L.WrlMat[3];
    L.AmbLgt.Atten = L.AttenDist;
    AddAmbLgt(L.AmbLgt);
}

void TISAmbientMap::SceneRemLight(TLightSource& L) {
    if (L.AmbLgt.Handle) RemoveAmbLgt(L.AmbLgt);
}

void TISAmbientMap::UpdateLights() {
    if (Scene && Scene->StructChange) {
        PrepareMaps();
        for (TAmbientLight* L : ALgt) {
            if (!L) continue;
            L->Pos = L->NewPos;
            if (L->Rds > 1) {
                ProcessLight(*L);
                Deposit(*L, 1);
            }
        }
        Scene->StructChange = false;
        RequestAmbientRedraw();
        return;
    }
    for (TAmbientLight* L : ALgt) {
        if (!L || !(L->Flags & ALF_Pending)) continue;
        bool Moved = false;
        for (size_t I = 0; I < 3; ++I) Moved = Moved || std::fabs(L->NewPos[I] - L->Pos[I]) > AmbMoveThreshold;
        if (!Moved && !(L->Flags & (ALF_Atten | ALF_Force))) continue;
        if (L->Rds > 1) Deposit(*L, -1);
        L->Pos = L->NewPos;
        L->Col = L->NewCol;
        if (L->Flags & ALF_Atten) L->Rds = RadiusOf(L->Atten, wres);
        Relight(*L);
        L->Flags &= ~ALF_Applied;
        RequestAmbientRedraw();
    }
}

// -- The window ---------------------------------------------------------------------------------------

void TISAmbientMap::UpdateWindow() {
    // The window keeps 64 cells inside the volume; a volume narrower than the window keeps it on
    // the volume's centre (the cells beyond pack as black) instead of turning the limits over.
    const TA3f Target = HasView ? ViewTarget : TA3f{0, 0, 0};
    const float LimX = std::max(float(Wdt) / 2 - float(Half), 0.0f) * wres;
    const float LimZ = std::max(float(Hgt) / 2 - float(Half), 0.0f) * wres;
    auto Clamp = [](float V, float Lim) { return V != V ? 0.0f : std::clamp(V, -Lim, Lim); };
    NextPos = {Clamp(Target[0], LimX), Target[1], Clamp(Target[2], LimZ)};
    const TA2i Origin{RoundI(NextPos[0] / wres + GridOfs[0]) - Half, RoundI(NextPos[2] / wres + GridOfs[1]) - Half};
    if (Origin != PackedOrigin || VolumeVersion != PackedVersion) PackWindow(Origin);
}

void TISAmbientMap::PackWindow(const TA2i& Origin) {
    const size_t N = size_t(Components);
    const size_t Need = size_t(Dpt) * AmbWindow * AmbWindow * N;
    if (FTMap.size() != Need) FTMap.assign(Need, 0);
    const bool Env = Components == 4 && EnvAmb.size() == GLMap.size();
    const bool Occ = !Env && UseOccMap && OccMap.size() == GLMap.size();
    uint8_t* P = FTMap.data();
    auto Byte = [](float V) -> uint8_t {
        const float B = std::nearbyint(255.0f * V);
        return B >= 255 ? 255 : B > 0 ? uint8_t(B) : 0;
    };
    for (int32_t S = 0; S < Dpt; ++S)
        for (int32_t J = 0; J < AmbWindow; ++J) {
            const int32_t Y = Origin[1] + J;
            for (int32_t I = 0; I < AmbWindow; ++I, P += N) {
                const int32_t X = Origin[0] + I;
                if (X < 0 || Y < 0 || X >= Wdt || Y >= Hgt) {
                    std::fill(P, P + N, uint8_t(0));
                    continue;
                }
                const size_t C = (size_t(S) * size_t(Hgt) + size_t(Y)) * size_t(Wdt) + size_t(X);
                const float O = Occ ? OccMap[C] : 1.0f;
                for (size_t K = 0; K < 3; ++K) P[K] = Byte(GLMap[C][K] * O);
                if (N == 4) P[3] = Env ? EnvAmb[C] : 255;
            }
        }
    PackedOrigin = Origin;
    PackedVersion = VolumeVersion;
    ++Packs;
}

void TISAmbientMap::Upload(bool Packed) {
    if (!AmbTex || !TexPBO1 || !TexPBO2) {
        TexOrigin = PackedOrigin;   // no driver: the CPU side stands for the texture
        return;
    }
    if (!PBO2Pending && !Packed) return;
    BindGLTex3D(AOMapUnit, AmbTex, 2);
    BoundUnit = AOMapUnit;
    GLint Alignment = 4;
    GL.GetIntegerv(GL_UNPACK_ALIGNMENT, &Alignment);
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (PBO2Pending) {
        // What an earlier update put into the second buffer: the driver has had a frame to take it.
        GL.BindBufferARB(PixelUnpackBuffer, TexPBO2);
        GL.TexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, AmbWindow, AmbWindow, Dpt, TexelFormat(), GL_UNSIGNED_BYTE,
                         nullptr);
        TexOrigin = PBO2Origin;
        PBO2Pending = false;
        ++Uploads;
    }
    if (Packed) {
        GL.BindBufferARB(PixelUnpackBuffer, TexPBO1);
        GL.BufferDataARB(PixelUnpackBuffer, GLsizeiptr(FTMap.size()), FTMap.data(), GL_DYNAMIC_DRAW_ARB);
        std::swap(TexPBO1, TexPBO2);
        PBO2Pending = true;
        PBO2Origin = PackedOrigin;
    }
    GL.BindBufferARB(PixelUnpackBuffer, 0);
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, Alignment);
}

void TISAmbientMap::ComputeTexGen() {
    static constexpr TA4x4f Bias = {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1}}};
    // The window the texture holds: its centre in world units, 128 cells across, Dpt slices high
    // (the R coordinate is the height over Dpt x wres).
    const TA2i O = TexOrigin[0] == INT32_MIN ? TA2i{RoundI(GridOfs[0]) - Half, RoundI(GridOfs[1]) - Half} : TexOrigin;
    const float CX = (float(O[0] + Half) - GridOfs[0]) * wres, CZ = (float(O[1] + Half) - GridOfs[1]) * wres;
    const float A = float(Half) * wres, D = float(Dpt) * wres;
    PrjMat = {{{1 / A, 0, 0, 0}, {0, 1 / A, 0, 0}, {0, 0, 2 / D, 0}, {0, 0, -1, 1}}};
    VwrMat = {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {-CX, -CZ, 0, 1}}};
    TA4x4f VP, Full;
    MulMat4x4(VP, VwrMat, PrjMat);
    MulMat4x4(Full, VP, Bias);
    TexGen = TransposeMat4x4(Full);
    PublishTexGen();
}

void TISAmbientMap::Update() {
    if (!Ready) return;
    // A preset changed the height field or the slices since the last reset: the texture and the
    // volume take the new shape now, rather than pack windows of another texel size or slices the
    // volume does not have. The occlusion volume stays when it still fits.
    if (NeedsAllocation()) {
        const bool Occ = UseOccMap;
        FullReset = true;
        Reset();
        UseOccMap = Occ && OccMap.size() == GLMap.size();
    }
    if (UseHeightField && !HeightFieldValid) {
        if (!ElevAOMap) {
            // No view: the elevation map stays centred on the origin, like the volume.
            ElevAOMap = std::make_unique<TElevAOMap>();
            ElevAOMap->Scene = Scene;
            ElevAOMap->CPUOutput = true;
            ElevAOMap->Initialise();
        }
        ElevAOMap->Update();
        InjectHeightField(*ElevAOMap);
        HeightFieldValid = true;
    }
    UpdateLights();
    // Only a window that changed is packed and sent; one still in the second buffer goes in now.
    const int32_t Before = Packs;
    UpdateWindow();
    Upload(Packs != Before);
    ComputeTexGen();
}

void TISAmbientMap::Bind(int32_t Unit) {
    BindGLTex3D(Unit, AmbTex, 2);
    SetActiveTexUnit(Unit);
    BoundUnit = Unit;
    ComputeTexGen();
}

// -- The height field ---------------------------------------------------------------------------------

void TISAmbientMap::InjectHeightField(TElevAOMap& Elev) {
    Elev.UpdateProjection();
    const int32_t AW = Elev.Size[0] / 4, AH = Elev.Size[1] / 4;
    const size_t Cells = size_t(Wdt) * size_t(Hgt) * size_t(Dpt);
    if (AW < 1 || AH < 1 || Elev.MemBuf.size() != size_t(AW) * size_t(AH) || Cells == 0) return;
    if (EnvAmb.size() != Cells) EnvAmb.assign(Cells, 255);
    // The read-back runs from the map's -z edge, as the volume's rows do; both are centred on the
    // world origin.
    const int32_t X0 = RoundI(GridOfs[0]) - AW / 2, Y0 = RoundI(GridOfs[1]) - AH / 2;
    const TA4f& R = Elev.TexGen[2];
    for (int32_t J = 0; J < AH; ++J) {
        const int32_t Y = Y0 + J;
        if (Y < 0 || Y >= Hgt) continue;
        for (int32_t I = 0; I < AW; ++I) {
            const int32_t X = X0 + I;
            if (X < 0 || X >= Wdt) continue;
            const float Ground = float(Elev.MemBuf[size_t(J) * size_t(AW) + size_t(I)]) / 255.0f;
            const float WX = (float(X) + 0.5f - GridOfs[0]) * wres, WZ = (float(Y) + 0.5f - GridOfs[1]) * wres;
            for (int32_t S = 0; S < Dpt; ++S) {
                // How far the slice lies below the highest surface over it, in depth units.
                const float G = R[0] * WX + R[1] * float(S) * wres + R[2] * WZ + R[3] - Ground;
                const float H = G > 1 ? 0.0f : G < 0 ? 1.0f : std::pow(1 - G, 6.0f);
                EnvAmb[(size_t(S) * size_t(Hgt) + size_t(Y)) * size_t(Wdt) + size_t(X)] =
                    H < 0.3f ? uint8_t(76) : uint8_t(std::min(RoundI(255 * H), 255));
            }
        }
    }
    ++VolumeVersion;
}

// -- The occlusion volume -----------------------------------------------------------------------------

bool TISAmbientMap::LoadOcclusion(TDataLibrary& Lib, std::string_view LevelName) {
    const std::string Entry = AmbientOccEntryName(LevelName);
    const int32_t Index = Lib.GetEntry(StrToCStr(Entry));
    if (Index < 0) return false;
    TMemoryBlock Block(MB_Heap);
    std::string Problem;
    bool Ok = Lib.GetEntryData(Index, Block);
    if (!Ok) Problem = "it could not be read";
    std::vector<float> Occ = OccMap;
    if (Ok) Ok = ReadAmbientOccVolume({Block.Memory(), Block.Size()}, Wdt, Hgt, Dpt, Occ, Problem);
    if (!Ok) {
        ReportMessage(MK_Error, "Data error",
                      "Ambient occlusion volume " + Entry + " in " + Lib.Source + " refused: " + Problem + ".");
        if (UseOccMap) ++VolumeVersion;   // the window packs again, without occlusion
        UseOccMap = false;
        return false;
    }
    OccMap = std::move(Occ);
    UseOccMap = true;
    ++VolumeVersion;
    return true;
}

void LoadAmbientOccVolume(TScene& Scene, std::string_view LevelName) {
    if (!ResourcePackage || Scene.Renderer.empty()) return;
    if (ResourcePackage->GetEntry(StrToCStr(AmbientOccEntryName(LevelName))) < 0) return;
    auto* R = dynamic_cast<TRenderer*>(Scene.Renderer[0].get());
    if (!R) return;
    if (!R->AOMap) {
        R->AOMapMode = 2;
        auto Map = std::make_unique<TISAmbientMap>();
        Map->Scene = &Scene;
        Map->Initialise();
        R->AOMap = std::move(Map);
    }
    if (auto* Map = dynamic_cast<TISAmbientMap*>(R->AOMap.get())) Map->LoadOcclusion(*ResourcePackage, LevelName);
}
