// Grid levels: the rooms' roofs and wall backs, built per room from the cells' parts, and the
// rooms' visibility as the navigation mode changes.
#include <algorithm>
#include <cstring>

#include "scene/nodes/LM_SceneNodes_Geometry.h"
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

void TGridEnvManager::NavModeChanged() {
    const auto* Scene = dynamic_cast<const TScene*>(Sector);
    const bool PlayerMode = Scene && PlayerNavMode != 0 && Scene->NavMode == PlayerNavMode;
    SetVisibility(PlayerMode ? 0 : 2);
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
