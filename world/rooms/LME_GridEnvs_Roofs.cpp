// Grid levels: the rooms' roofs and wall backs, built per room from the cells' parts, the rooms'
// visibility as the navigation mode changes and as the player walks, and the roofs' drawing.
#include <algorithm>
#include <cstring>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/state/LM_ProgramState.h"
#include "platform/LP_GLContext.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "world/rooms/LME_GridEnvs.h"

uint32_t PlayerNavMode = 0;

namespace {
constexpr uint32_t RoofStreamFlags = VD_FormF3 | VD_Positions;

// A position by its bits.
struct TRoofWeldKey {
    uint32_t X = 0, Y = 0, Z = 0;
    bool operator==(const TRoofWeldKey&) const = default;
};

TRoofWeldKey RoofWeldKeyOf(const TA3f& P) {
    TRoofWeldKey K;
    // +0 and -0 are one position.
    const float X = P[0] + 0.0f, Y = P[1] + 0.0f, Z = P[2] + 0.0f;
    std::memcpy(&K.X, &X, 4);
    std::memcpy(&K.Y, &Y, 4);
    std::memcpy(&K.Z, &Z, 4);
    return K;
}

// The part's positions placed by its matrix, relative to the room's first part, and its faces.
void RoofAppendPart(TRoofGeo& Geo, const TFloorPart& Part) {
    const TMesh& M = *Part.FMesh;
    if (M.VrtDat.size() == 0 || M.VrtMap.size() == 0 || M.Faces < 0) return;
    const TVertexData& P = M.VrtDat[0];
    if (P.Type() != VD_Positions || P.Form() != VD_FormF3) return;
    const std::vector<int32_t>& Map = M.VrtMap[0].SrcInd;
    const bool Corners = (M.ObjFlag & OF_CornerMaps) != 0;
    TA4x3f Trn = Part.Trn;
    for (size_t K = 0; K < 3; ++K) Trn[3][K] -= Geo.Pos[K];
    const int32_t Base = int32_t(Geo.Vrt.size());
    for (int32_t I = 0; I < P.Entries; ++I) {
        TA3f Q;
        TransformVec3(Q, P.As<TA3f>()[I], Trn);
        Geo.Vrt.push_back(Q);
    }
    // A face corner's position: through the position map, by corner or by the face's index.
    auto Corner = [&](int32_t F, size_t C) -> int32_t {
        const size_t At = Corners ? size_t(F) * 3 + C : size_t(M.FcInd[size_t(F)][C]);
        return At < Map.size() ? Map[At] : -1;
    };
    for (int32_t F = 0; F <= M.Faces; ++F) {
        if (!Corners && size_t(F) >= M.FcInd.size()) break;
        const TA3i T{Corner(F, 0), Corner(F, 1), Corner(F, 2)};
        if (T[0] < 0 || T[1] < 0 || T[2] < 0 || T[0] >= P.Entries || T[1] >= P.Entries || T[2] >= P.Entries) continue;
        Geo.Face.push_back({T[0] + Base, T[1] + Base, T[2] + Base});
    }
}

void RoofAddParts(std::vector<TRoofGeo>& Geos, const std::vector<int32_t>& RoomLoc, std::span<const TFloorPart> Parts,
              int32_t Cell) {
    if (Parts.empty() || Cell < 0 || size_t(Cell) >= RoomLoc.size()) return;
    const int32_t R = RoomLoc[size_t(Cell)] - 1;
    if (R < 0 || size_t(R) >= Geos.size()) return;
    TRoofGeo& Geo = Geos[size_t(R)];
    if (Geo.Vrt.empty()) Geo.Pos = Parts[0].Trn[3];
    for (const TFloorPart& P : Parts)
        if (P.FMesh) RoofAppendPart(Geo, P);
}

// Equal positions made one: the parts of neighbouring cells meet on shared edges. Sorting by the
// positions' bits does it in a few flat arrays, where the mesh tools' generic optimisation (or a
// hash map) allocates per vertex.
void WeldRoofGeo(TRoofGeo& Geo) {
    const size_t N = Geo.Vrt.size();
    std::vector<TRoofWeldKey> Key(N);
    for (size_t I = 0; I < N; ++I) Key[I] = RoofWeldKeyOf(Geo.Vrt[I]);
    std::vector<int32_t> Order(N);
    for (size_t I = 0; I < N; ++I) Order[I] = int32_t(I);
    auto Less = [&](int32_t A, int32_t B) {
        const TRoofWeldKey &KA = Key[size_t(A)], &KB = Key[size_t(B)];
        if (KA.X != KB.X) return KA.X < KB.X;
        if (KA.Y != KB.Y) return KA.Y < KB.Y;
        if (KA.Z != KB.Z) return KA.Z < KB.Z;
        return A < B;
    };
    std::sort(Order.begin(), Order.end(), Less);
    // Each position keeps the number of its first appearance's rank: vertex order by first use.
    std::vector<int32_t> Target(N, -1);
    for (size_t I = 0; I < N;) {
        size_t J = I;
        while (J < N && Key[size_t(Order[J])] == Key[size_t(Order[I])]) Target[size_t(Order[J++])] = Order[I];
        I = J;
    }
    std::vector<int32_t> NewIndex(N, -1);
    std::vector<TA3f> Vrt;
    Vrt.reserve(N);
    for (size_t I = 0; I < N; ++I)
        if (Target[I] == int32_t(I)) {
            NewIndex[I] = int32_t(Vrt.size());
            Vrt.push_back(Geo.Vrt[I]);
        }
    for (TA3i& F : Geo.Face)
        for (int32_t& V : F) V = NewIndex[size_t(Target[size_t(V)])];
    Geo.Vrt = std::move(Vrt);
}

// One black mesh over the geometry, placed at its first part; none without faces.
std::unique_ptr<TMesh> MakeRoofMesh(TRoofGeo& Geo, TMaterial* Black) {
    if (Geo.Face.empty()) return nullptr;
    WeldRoofGeo(Geo);
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr("+Roof");
    TVertexData S;
    S.DatFlg = RoofStreamFlags;
    S.MapFlg = VM_PositionMap;
    S.Allocate(int32_t(Geo.Vrt.size()));
    std::memcpy(S.Data.get(), Geo.Vrt.data(), Geo.Vrt.size() * sizeof(TA3f));
    // Already compact: each position one vertex, faces by vertex.
    const int32_t N = int32_t(Geo.Vrt.size());
    std::vector<int32_t> Identity(size_t(N), 0);
    for (int32_t I = 0; I < N; ++I) Identity[size_t(I)] = I;
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->VrtMap.Assign({{VM_PositionMap, std::move(Identity)}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({std::move(S)});
    M->VrtDats = 0;
    M->CmpVrts = N;
    M->Faces = int32_t(Geo.Face.size()) - 1;
    M->FcInd.Assign(std::move(Geo.Face));
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = {0, M->Faces};
    Sub->VRng = {0, N - 1};
    Sub->Material = Black;
    AddMaterialRef(Black);
    M->SubObj.push_back(Sub);
    M->UpdateBounds();
    // Compiled as it is made: its collision faces answer the selection rays at once.
    M->Compile();
    M->LclMat[3] = Geo.Pos;
    M->Updatematrices();
    Geo = {};
    return M;
}
}  // namespace

void TGridEnvManager::AddCellRoof(std::span<const TFloorPart> Parts, int32_t Cell) {
    RoofAddParts(RoofGeo, RoomLoc, Parts, Cell);
}

void TGridEnvManager::AddCellBack(std::span<const TFloorPart> Parts, int32_t Cell) {
    RoofAddParts(BackGeo, RoomLoc, Parts, Cell);
}

void TGridEnvManager::FinaliseRoofs() {
    for (size_t R = 0; R < Room.size(); ++R) {
        if (R < RoofGeo.size()) Room[R].CeilGeom = MakeRoofMesh(RoofGeo[R], CeilingMat);
        if (R < BackGeo.size()) Room[R].BackGeom = MakeRoofMesh(BackGeo[R], CeilingMat);
    }
    RoofGeo.clear();
    BackGeo.clear();
}

void TGridEnvManager::SetVisibility(uint32_t Vis) {
    // Sector visibility by room visibility: hidden, through portals only, tested directly.
    static constexpr uint32_t SectorVis[3] = {0, 2, 1};
    for (TGridEnvRoom& R : Room) {
        std::atomic_ref<int32_t>(R.Visibility).store(int32_t(Vis), std::memory_order_relaxed);
        R.NewVis = Vis;
        if (R.Sector && R.Sector != Sector) R.Sector->VisMode = SectorVis[Vis];
    }
}

bool TGridEnvManager::InPlayerMode() const {
    const auto* Scene = dynamic_cast<const TScene*>(Sector);
    return Scene && PlayerNavMode != 0 && Scene->NavMode == PlayerNavMode;
}

void TGridEnvManager::NavModeChanged() { SetVisibility(InPlayerMode() ? 0 : 2); }

// ==================================================================================================
// Room visibility, frame by frame
// ==================================================================================================

namespace {
// Milliseconds since a fade began; signed, so a fade turned back (its start moved before the
// clock's zero) still counts right.
int32_t RoofElapsed(uint32_t Now, uint32_t FadeTime) { return int32_t(Now - FadeTime); }
// The start that lets a fade turned half way run back from its current alpha.
uint32_t RoofReversed(uint32_t Now, uint32_t FadeTime) { return 2 * Now - RoofFadeMs - FadeTime; }

bool RoofCameraTarget(TA3f& Target) {
    const T3DView* V = ViewState().CurrentView;
    if (!V || !V->Camera || !V->Camera->Target) return false;
    Target = V->Camera->Target->WrlMat[3];
    return true;
}
}  // namespace

void TGridEnvManager::ApplyNewVisibility() {
    // Sector visibility by room visibility: hidden, through portals only, tested directly.
    static constexpr uint32_t SectorVis[3] = {0, 2, 1};
    for (TGridEnvRoom& R : Room) {
        if (int32_t(R.NewVis) == R.Visibility) continue;
        std::atomic_ref<int32_t>(R.Visibility).store(int32_t(R.NewVis), std::memory_order_relaxed);
        if (R.Sector && R.Sector != Sector && R.NewVis < 3) R.Sector->VisMode = SectorVis[R.NewVis];
    }
}

void TGridEnvManager::ProcessRoofVis(bool& Done) {
    const uint32_t Now = MainState().FrameTime;
    // 1-2. The rooms wanted: the target's, and those behind open doors it stands near.
    std::vector<int32_t> Wanted;
    if (InPlayerMode()) {
        TA3f T{};
        if (!(ViewTarget ? ViewTarget(T) : RoofCameraTarget(T))) return;
        const int32_t Cell = CellAtPos2(T[0], T[2]);
        const int32_t Cur = Cell < 0 ? -1 : RoomOfCell(Cell) - 1;
        if (Cur < 0 || Cur >= Rooms()) return;
        Wanted.push_back(Cur);
        if (ShowNearRooms) {
            const TA2f Centre = IdxToPos2(Cell);
            for (int32_t C = 0; C < RoomConnections(Cur) && Wanted.size() < MaxWantedRooms; ++C) {
                const TA2i Cells = ConnectionCells(Cur, C);
                if (Cells[0] != Cell || ConnectionClosed(Cur, C)) continue;
                const TA2f Far = IdxToPos2(Cells[1]);
                const float PX = Far[0] + 0.75f * (Centre[0] - Far[0]), PZ = Far[1] + 0.75f * (Centre[1] - Far[1]);
                const float DX = T[0] - PX, DZ = T[2] - PZ;
                const int32_t R = RoomOfCell(Cells[1]) - 1;
                // Two doors into one room name it once: a room twice in the list would stay in
                // VisRoom twice.
                if (DX * DX + DZ * DZ < NearRoomReach * NearRoomReach && R >= 0 &&
                    std::find(Wanted.begin(), Wanted.end(), R) == Wanted.end())
                    Wanted.push_back(R);
            }
        }
    } else {
        if (FixedRoom < 1 || FixedRoom > Rooms()) return;
        Wanted.push_back(FixedRoom - 1);
    }

    // Rooms still wanted stay; the others fade in, and leave once their fade has ended.
    for (size_t I = 0; I < VisRoom.size();) {
        const int32_t R = VisRoom[I];
        TGridEnvRoom& Rm = Room[size_t(R)];
        if (const auto It = std::find(Wanted.begin(), Wanted.end(), R); It != Wanted.end()) {
            Wanted.erase(It);
            if (Rm.State == RS_FadingIn) Rm.State = RS_SeenAgain;
        } else if (Rm.State == RS_FadingIn) {
            if (RoofElapsed(Now, Rm.FadeTime) >= int32_t(RoofFadeMs)) {
                VisRoom[I] = VisRoom.back();
                VisRoom.pop_back();
                for (int32_t C = 0; C < RoomConnections(R); ++C)
                    if (const int32_t N = ConnectedRoom(R, C); N >= 0) Room[size_t(N)].NewVis = 0;
                Rm.State = RS_Hidden;
                continue;   // the entry moved here is examined next
            }
            Done = false;
        } else {
            Rm.FadeTime = Rm.State == RS_FadingOut ? RoofReversed(Now, Rm.FadeTime) : Now;
            Rm.State = RS_FadingIn;
        }
        ++I;
    }
    // The newly wanted rooms join (the list grows as it must: however many rooms fade at once,
    // each keeps its entry until its roof is back).
    for (const int32_t R : Wanted) {
        VisRoom.push_back(R);
        Room[size_t(R)].NewVis = 2;
    }
    // Neighbours of shown rooms are seen through their portals; fades out run on.
    for (const int32_t R : VisRoom) {
        for (int32_t C = 0; C < RoomConnections(R); ++C)
            if (const int32_t N = ConnectedRoom(R, C); N >= 0) Room[size_t(N)].NewVis = 1;
        TGridEnvRoom& Rm = Room[size_t(R)];
        switch (Rm.State) {
        case RS_FadingIn:
        case RS_Shown:
            break;
        case RS_FadingOut:
            if (RoofElapsed(Now, Rm.FadeTime) >= int32_t(RoofFadeMs)) Rm.State = RS_Shown;
            else Done = false;
            break;
        default:
            Rm.FadeTime = Rm.State == RS_SeenAgain ? RoofReversed(Now, Rm.FadeTime) : Now;
            Rm.State = RS_FadingOut;
            Done = false;
            break;
        }
    }
    // 6-7. Every listed room is directly visible; the sectors follow.
    for (const int32_t R : VisRoom) Room[size_t(R)].NewVis = 2;
    ApplyNewVisibility();
}

float TGridEnvManager::RoofAlpha(TGridEnvRoom& Rm, uint32_t Now) const {
    const float T = float(RoofElapsed(Now, Rm.FadeTime)) / float(RoofFadeMs);
    if (Rm.State == RS_FadingOut) {
        const float A = 1 - T;
        if (A < 0.01f) {
            Rm.State = RS_Shown;
            return -1;
        }
        return std::min(A, 1.0f);
    }
    if (Rm.State == RS_FadingIn) return std::clamp(T, 0.0f, 1.0f);
    return -1;
}

// ==================================================================================================
// Drawing
// ==================================================================================================

namespace {
struct TRoofGL {
    void (*ColorMask)(GLboolean R, GLboolean G, GLboolean B, GLboolean A) = nullptr;
    void (*Color4f)(GLfloat R, GLfloat G, GLfloat B, GLfloat A) = nullptr;
    void (*DepthFunc)(GLenum Func) = nullptr;
};
TRoofGL& RoofGL() {
    static TRoofGL G;
    if (!G.ColorMask) G.ColorMask = reinterpret_cast<decltype(G.ColorMask)>(PlatGLGetProcAddress("glColorMask"));
    if (!G.Color4f) G.Color4f = reinterpret_cast<decltype(G.Color4f)>(PlatGLGetProcAddress("glColor4f"));
    if (!G.DepthFunc) G.DepthFunc = reinterpret_cast<decltype(G.DepthFunc)>(PlatGLGetProcAddress("glDepthFunc"));
    return G;
}
constexpr GLenum RoofDepthAlways = 0x0207, RoofDepthLEqual = 0x0203;
constexpr uint16_t RoofBlend = 0x203;   // source alpha, one minus source alpha

// The all-zero shader: no programs, no textures, no lighting.
void ApplyPlainRoofShader() {
    static TShader Plain;
    Plain = TShader{};
    ApplyShader(Plain);
}

void DrawRoofMesh(TMesh* M) {
    if (M && !M->SubObj.empty()) M->Render(0);
}
}  // namespace

void TGridEnvManager::RenderRoofs1() {
    if (!GL.GetString) return;
    TRoofGL& G = RoofGL();
    ApplyPlainRoofShader();
    if (G.ColorMask) G.ColorMask(0, 0, 0, 0);
    PushMultMatrix(IdentityMat4x4);
    const bool Roofs = InPlayerMode() || FixedRoom != 0;
    for (TGridEnvRoom& R : Room) {
        if (R.Visibility == 0) continue;
        // Rooms seen through portals get an invisible lid; everything shown is walled by its backs.
        if (Roofs && R.State == RS_Hidden) DrawRoofMesh(R.CeilGeom.get());
        DrawRoofMesh(R.BackGeom.get());
    }
    if (G.ColorMask) G.ColorMask(1, 1, 1, 1);
    PopMatrix();
}

void TGridEnvManager::RenderRoofs2() {
    if (!GL.GetString || !(InPlayerMode() || FixedRoom != 0)) return;
    TRoofGL& G = RoofGL();
    ApplyPlainRoofShader();
    SetBlendFunc(RoofBlend);
    if (G.DepthFunc) G.DepthFunc(RoofDepthAlways);
    PushMultMatrix(IdentityMat4x4);
    const uint32_t Now = MainState().FrameTime;
    for (const int32_t R : VisRoom) {
        TGridEnvRoom& Rm = Room[size_t(R)];
        if (!Rm.CeilGeom) continue;
        const float A = RoofAlpha(Rm, Now);
        if (A < 0) continue;
        if (G.Color4f) G.Color4f(0, 0, 0, A);
        DrawRoofMesh(Rm.CeilGeom.get());
    }
    PopMatrix();
    if (G.DepthFunc) G.DepthFunc(RoofDepthLEqual);
    SetBlendFunc(BF_Off);
}

bool TGridEnvManager::CheckWallBackSelection(const TA3f& Org, const TA3f& Dir, float& Length) const {
    for (const TGridEnvRoom& R : Room) {
        if (!(R.State & 1)) continue;
        if (!R.BackGeom) return false;
        const TA3f At = R.BackGeom->WrlMat[3];
        const TA3f O{Org[0] - At[0], Org[1] - At[1], Org[2] - At[2]};
        if (R.BackGeom->RayIntersects(O, Dir, Length) >= 0) return true;
    }
    return false;
}
