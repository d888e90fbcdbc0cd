// The sample tile sets and grid levels.
#include "tools/LMT_SampleLevels.h"

#include <cstring>
#include <memory>
#include <numbers>
#include <numeric>
#include <algorithm>

#include "core/gl/LM_Shaders.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "game/data/characters/QV_Character.h"
#include "scene/content/LM_ContentFormat.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleLoot.h"
#include "tools/LMT_SampleScenes.h"
#include "world/grid/LME_GridCells.h"

namespace {
// The wall block straddles the cell's edge at z = -300: it reaches 30 units past it and 45 units
// into the cell, 75 thick in all. The corner boxes further down repeat this as literals, half the
// thickness as 37.5 and its middle as -292.5, so a change here has to be carried over to them.
constexpr float WallTop = 300, WallNear = -255, WallFar = -330;   // the wall line along side 0

// A horizontal quad (x X0..X1, z Z0..Z1) at height Y facing up, cut into N x N squares, its
// texture one repeat per 300 units.
std::unique_ptr<TMesh> MakeQuadMesh(const char* Name, float X0, float Z0, float X1, float Z1, float Y, TMaterial* Material,
                                    int32_t N = 2) {
    std::vector<TA3f> Pos;
    std::vector<TA2f> Tex;
    std::vector<TA3i> Tri;
    // There are (N + 1) x (N + 1) vertices and 2 x N x N triangles, so the default N of 2 gives 9
    // and 8. N must be at least 1, since the step divides by it.
    for (int32_t J = 0; J <= N; ++J)
        for (int32_t I = 0; I <= N; ++I) {
            // Z runs down from Z1 to Z0 as J grows while X runs up with I; the winding of the
            // triangles below depends on these two directions.
            const float X = X0 + (X1 - X0) * float(I) / float(N), Z = Z1 - (Z1 - Z0) * float(J) / float(N);
            Pos.push_back({X, Y, Z});
            // The texture follows the position, not the quad's own corners, so two pieces that
            // meet at X = 150 both have U = 0.5 there and the pattern runs on across the seam.
            Tex.push_back({X / 300.0f, -Z / 300.0f});
        }
    for (int32_t J = 0; J < N; ++J)
        for (int32_t I = 0; I < N; ++I) {
            // A and B are neighbours in row J, D and C the vertices below them in row J + 1. With
            // N = 2 the first square is A 0, B 1, C 4, D 3. The order A, B, C gives a right-handed
            // normal along +Y; swapping two of them would turn the face over.
            const int32_t A = J * (N + 1) + I, B = A + 1, C = B + N + 1, D = A + N + 1;
            Tri.push_back({A, B, C});
            Tri.push_back({A, C, D});
        }
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    const int32_t V = int32_t(Pos.size());
    // No two vertices share a position here, so vertex i simply maps to position i.
    std::vector<int32_t> Identity(size_t(V), 0);
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    // VrtMaps, VrtDats and Faces hold the last index, not the count: one map gives 0, two streams
    // give 1, and 8 triangles give 7. CmpVrts is a plain count.
    M->VrtMaps = 0;
    M->VrtDat.Assign({PositionMappedStream(VD_FormF3 | VD_Positions, Pos),
                      PositionMappedStream(VD_FormF2 | VD_TexMapping, Tex)});
    M->VrtDats = 1;
    M->CmpVrts = V;
    // This has to be read before the next line moves Tri away and leaves its size unspecified.
    M->Faces = int32_t(Tri.size()) - 1;
    M->FcInd.Assign(std::move(Tri));
    AddWholeMeshPart(*M, Material);
    M->UpdateBounds();
    return M;
}

// A box of half extents H whose vertices lie around At: the builder places a piece by its own
// matrix (the cell's turn and centre), so the piece keeps its offset in its vertices.
std::unique_ptr<TMesh> PieceBox(const char* Name, TA3f H, TA3f At, TMaterial* M) {
    // The box is built about the origin and its vertices are then shifted by At, so the node's own
    // matrix carries no offset that the builder's matrix would replace.
    auto B = MakeBoxMesh(Name, H, {0, 0, 0}, M);
    // The shift relies on stream 0 of the box being its positions as TA3f.
    TVertexData& P = B->VrtDat[0];
    for (int32_t I = 0; I < P.Entries; ++I)
        for (size_t K = 0; K < 3; ++K) P.As<TA3f>()[I][K] += At[K];
    // The bounds were made for the unshifted box and have to follow the vertices.
    B->UpdateBounds();
    B->ObjFlag |= OF_CollisionMesh;
    return B;
}

// A wall block along side 0 from X0 to X1, Y0 to Y1 high.
std::unique_ptr<TMesh> WallBlock(const char* Name, float X0, float X1, float Y0, float Y1, TMaterial* M) {
    // Depth is half the thickness, (-255 + 330) / 2 = 37.5, which puts the middle of the block at
    // z = -292.5. The full wall (-150 to 150, 0 to 300) becomes half extents (150, 150, 37.5)
    // about (0, 150, -292.5).
    const float Depth = (WallNear - WallFar) / 2;
    return PieceBox(Name, {(X1 - X0) / 2, (Y1 - Y0) / 2, Depth}, {(X0 + X1) / 2, (Y0 + Y1) / 2, WallFar + Depth}, M);
}

// A doorway of half-width A and height H: two jambs and a lintel, children of an empty piece.
std::unique_ptr<T3DNode> Doorway(const char* Name, float A, float H, TMaterial* M) {
    // The parent has no mesh and only groups the three blocks under the piece's name. With A = 82
    // and H = 245 the jambs are 68 wide, the opening 164, and the lintel fills the 55 units up to
    // WallTop. A must stay below 150 and H below WallTop, or a block gets a zero or negative size.
    auto Piece = std::make_unique<T3DNode>();
    Piece->Name = StrToCStr(Name);
    Piece->AddChild(WallBlock("jamb_l", -150, -A, 0, WallTop, M));
    Piece->AddChild(WallBlock("jamb_r", A, 150, 0, WallTop, M));
    Piece->AddChild(WallBlock("lintel", -A, A, H, WallTop, M));
    return Piece;
}

// Owns the materials that the meshes are given as plain pointers. The callers declare it before
// their scene, so it is destroyed after the scene and the pointers hold while the scene is
// written.
struct TLevelMaterials {
    TLevelMaterials() {
        // The order of the names is what Wall, Floor and Ceiling index by, so a new name belongs
        // at the end.
        for (const char* N : {"uwa_wall01", "+uwa_floor01", "uwa_ceil01"}) {
            Mat.push_back(std::make_unique<TMaterial>());
            Mat.back()->Name = StrToCStr(N);
        }
    }
    TMaterial* Wall() { return Mat[0].get(); }
    TMaterial* Floor() { return Mat[1].get(); }
    TMaterial* Ceiling() { return Mat[2].get(); }
    std::vector<std::unique_ptr<TMaterial>> Mat;
};

// Positions outside the map count as no cell, which lets the encoder ask about neighbours beyond
// the border and lets rows differ in length. The bounds are tested before the row is indexed, so
// the order of the conditions matters.
bool IsRoomCell(const std::vector<std::string_view>& Rows, int32_t C, int32_t R) {
    if (R < 0 || size_t(R) >= Rows.size() || C < 0 || size_t(C) >= Rows[size_t(R)].size()) return false;
    const char Ch = Rows[size_t(R)][size_t(C)];
    return (Ch >= 'a' && Ch <= 'z') || (Ch >= 'A' && Ch <= 'Z');
}
}  // namespace

// Works cell by cell: the four side codes come first, because the corner codes are worked out from
// which sides turned out closed. Absent cells keep the zero words of the initial fill, and WGridT
// stays zero throughout.
TSampleGrid EncodeAsciiLevel(const std::vector<std::string_view>& Rows, const std::vector<TAsciiDoor>& Doors) {
    TSampleGrid G;
    int32_t W = 0;
    // The longest row sets the width; cells past the end of a shorter row read as absent.
    for (std::string_view R : Rows) W = std::max(W, int32_t(R.size()));
    const int32_t H = int32_t(Rows.size());
    G.Ext = {W, H};
    G.WGrid.assign(size_t(W * H), 0);
    G.WGridV.assign(size_t(W * H), 0);
    G.WGridT.assign(size_t(W * H), 0);
    // Column and row steps to the neighbour of side k: 0 is the row above, 1 the column to the
    // left, 2 the row below, 3 the column to the right. The corner code relies on sides k and k +
    // 1 being adjacent, so the order has to stay a walk around the cell.
    static constexpr int32_t DC[4] = {0, -1, 0, 1}, DR[4] = {-1, 0, 1, 0};
    // A door is found from either of its cells, whichever way round the pair was listed, and so
    // both sides get the same code and variant. The first match wins, and a pair of cells that are
    // not neighbours never matches.
    auto DoorOf = [&](int32_t C, int32_t R, int32_t K) -> const TAsciiDoor* {
        const TA2i Me{C, R}, There{C + DC[K], R + DR[K]};
        for (const TAsciiDoor& D : Doors)
            if ((D.A == Me && D.B == There) || (D.B == Me && D.A == There)) return &D;
        return nullptr;
    };
    for (int32_t R = 0; R < H; ++R)
        for (int32_t C = 0; C < W; ++C) {
            if (!IsRoomCell(Rows, C, R)) continue;
            const size_t I = size_t(R * W + C);
            uint32_t Word = CW_Present, Var = 0;
            bool Walled[4] = {};
            for (int32_t K = 0; K < 4; ++K) {
                const int32_t NC = C + DC[K], NR = R + DR[K];
                uint32_t Code = SC_Open;
                // The door is looked up before the wall test, since its two cells usually belong
                // to different rooms and would otherwise come out as a wall.
                if (const TAsciiDoor* D = DoorOf(C, R, K)) {
                    Code = SC_Door;
                    // Four bits per side. For the wide door between (27, 22) and (28, 22) in
                    // kelmora01, the left cell sees it on side 3 and stores 1 << 12 = 0x1000, the
                    // right cell on side 1 and stores 0x10.
                    Var |= (D->Variant & 0xF) << (4 * K);
                } else if (!IsRoomCell(Rows, NC, NR) || Rows[size_t(NR)][size_t(NC)] != Rows[size_t(R)][size_t(C)]) {
                    // The presence test comes first because it also guards the indexing of the
                    // neighbour's letter.
                    Code = SC_Wall;
                }
                Walled[K] = Code != SC_Open;
                Word = WithSideCode(Word, K, Code);
            }
            // Corner k lies toward the neighbours of sides k and k+1.
            for (int32_t K = 0; K < 4; ++K) {
                const int32_t K1 = (K + 1) % 4;
                uint32_t Corner = CN_None;
                // Take the top left cell of a 3 x 3 room with no doors: sides 0 and 1 are walls,
                // so corner 0 is CN_Inner, corner 1 (sides 1 and 2) CN_Left and corner 3 (sides 3
                // and 0) CN_Right. Corner 2 has two open sides and a present cell across it, so it
                // stays CN_None.
                if (Walled[K] && Walled[K1]) Corner = CN_Inner;
                else if (Walled[K]) Corner = CN_Left;
                else if (Walled[K1]) Corner = CN_Right;
                else if (!IsRoomCell(Rows, C + DC[K] + DC[K1], R + DR[K] + DR[K1])) Corner = CN_Outer;
                Word = WithCornerCode(Word, K, Corner);
            }
            G.WGrid[I] = Word;
            G.WGridV[I] = Var;
        }
    return G;
}

std::vector<uint8_t> SampleWallSetContent() {
    TLevelMaterials M;
    TScene Scene;
    Scene.AddChild(WallBlock("+WCF00", -150, 150, 0, WallTop, M.Wall()));
    Scene.AddChild(Doorway("+WDF00", 82, 245, M.Wall()));
    // The wide variant: an opening of 230 by 290 against 164 by 245 for the narrow one.
    Scene.AddChild(Doorway("+WDF01", 115, 290, M.Wall()));
    Scene.AddChild(WallBlock("+WLF00", -150, 0, 0, WallTop, M.Wall()));
    Scene.AddChild(WallBlock("+WRF00", 0, 150, 0, WallTop, M.Wall()));
    // Corners: the side-0 wall line from the corner to the strip, the side-1 line likewise (the
    // side-0 piece turned a quarter), both, or a post in the corner square.
    Scene.AddChild(WallBlock("+CLF00", -300, -150, 0, WallTop, M.Wall()));
    // Spans x -330 to -255 and z -300 to -150, the mirror of the block above with x and z
    // exchanged.
    Scene.AddChild(PieceBox("+CRF00", {37.5f, 150, 75}, {WallFar + 37.5f, 150, -225}, M.Wall()));
    {
        auto Inner = std::make_unique<T3DNode>();
        Inner->Name = StrToCStr("+CIF00");
        // Starts at -330, not at -300 as the single-sided corner does, so that it also fills the
        // outer square where the two wall lines cross; otherwise a 30 x 30 notch would stay open
        // there.
        Inner->AddChild(WallBlock("along_0", -330, -150, 0, WallTop, M.Wall()));
        Inner->AddChild(PieceBox("along_1", {37.5f, 150, 75}, {WallFar + 37.5f, 150, -225}, M.Wall()));
        Scene.AddChild(std::move(Inner));
    }
    // The post covers -330 to -255 in both x and z, just the square where the two wall lines would
    // cross.
    Scene.AddChild(PieceBox("+COF00", {37.5f, 150, 37.5f}, {-292.5f, 150, -292.5f}, M.Wall()));
    Scene.AddChild(MakeQuadMesh("+RMF00", -150, -150, 150, 150, WallTop, M.Ceiling()));
    Scene.AddChild(MakeQuadMesh("+RLF00", -150, -300, 0, -150, WallTop, M.Ceiling()));
    Scene.AddChild(MakeQuadMesh("+RRF00", 0, -300, 150, -150, WallTop, M.Ceiling()));
    Scene.AddChild(MakeQuadMesh("+RBF00", -150, -300, 150, -150, WallTop, M.Ceiling()));
    Scene.AddChild(MakeQuadMesh("+RCF00", -300, -300, -150, -150, WallTop, M.Ceiling()));
    return WriteSampleScene(Scene);
}

std::vector<uint8_t> SampleFloorSetContent() {
    TLevelMaterials M;
    TScene Scene;
    Scene.AddChild(MakeQuadMesh("+FMF00", -150, -150, 150, 150, 0, M.Floor()));
    Scene.AddChild(MakeQuadMesh("+FLF00", -150, -300, 0, -150, 0, M.Floor()));
    Scene.AddChild(MakeQuadMesh("+FRF00", 0, -300, 150, -150, 0, M.Floor()));
    Scene.AddChild(MakeQuadMesh("+FBF00", -150, -300, 150, -150, 0, M.Floor()));
    Scene.AddChild(MakeQuadMesh("+FCF00", -300, -300, -150, -150, 0, M.Floor()));
    return WriteSampleScene(Scene);
}

namespace {

// The grid and a light over the middle of each room's cells.
void FillGridScene(TScene& Scene, const TSampleGrid& Grid, const std::vector<std::string_view>& Rows) {
    // The three grids must have been encoded for this extent, since their cells are addressed by
    // row * width + column.
    Scene.SetGridSize(Grid.Ext[0], Grid.Ext[1]);
    Scene.WGrid = Grid.WGrid;
    Scene.WGridV = Grid.WGridV;
    Scene.WGridT = Grid.WGridT;
    // A light over the middle of each room's cells.
    for (char Room = 'a'; Room <= 'z'; ++Room) {
        // The light goes to the average of the room's cell centres at a fixed height of 250. For a
        // rectangular room that is its middle; for a bent one it can fall outside the room's
        // cells.
        TA3f Sum{};
        int32_t N = 0;
        for (int32_t R = 0; R < int32_t(Rows.size()); ++R)
            for (int32_t C = 0; C < int32_t(Rows[size_t(R)].size()); ++C)
                if (Rows[size_t(R)][size_t(C)] == Room) {
                    const TA3f P = CellCentre(Grid.Ext, C, R);
                    for (size_t K = 0; K < 3; ++K) Sum[K] += P[K];
                    ++N;
                }
        // Skips letters that are not on the map, which also keeps N from being zero in the
        // division below.
        if (N == 0) continue;
        const std::string Name = std::string("light_") + Room;
        auto L = MakePointLight(Name.c_str(), {Sum[0] / float(N), 250, Sum[2] / float(N)}, {1, 0.8f, 0.6f}, 1400);
        Scene.AddChild(std::move(L));
    }
}

// A trigger zone: the zone mark, then Rest; a box of half extents Ext about At.
void AddZone(TScene& Scene, std::string_view Rest, TA3f At, TA3f Ext) {
    auto Z = std::make_unique<T3DNode>();
    // The mark takes the first byte of the name and at most 15 bytes of Rest follow, so a longer
    // text is cut silently. AddPortal spends one of those bytes on its own mark, which leaves 14
    // for the target level's name.
    Z->Name[0] = char(0x8E);
    std::memcpy(Z->Name.data() + 1, Rest.data(), std::min<size_t>(Rest.size(), 15));
    Z->CBExt = Ext;
    Z->LclMat[3] = At;
    Scene.AddChild(std::move(Z));
}
// A portal keeping the player's facing ($BB) into Target.
void AddPortal(TScene& Scene, std::string_view Target, TA3f At, TA3f Ext) {
    std::string Rest(1, char(0xBB));
    Rest += Target;
    AddZone(Scene, Rest, At, Ext);
}
// The marker the player arrives at from level From.
void AddMarker(TScene& Scene, const char* From, TA3f At) {
    auto M = std::make_unique<T3DNode>();
    M->Name = StrToCStr(From);
    M->LclMat[3] = At;
    Scene.AddChild(std::move(M));
}

}  // namespace

std::vector<uint8_t> SampleGridLevelContent(const TSampleGrid& Grid, const std::vector<std::string_view>& Rows) {
    TScene Scene;
    // Rows only places the lights here; it should be the map Grid was encoded from, because the
    // cell centres are computed from Grid's extent.
    FillGridScene(Scene, Grid, Rows);
    return WriteSampleGridScene(Scene);
}

std::vector<uint8_t> WriteSampleGridScene(TScene& Scene, const std::function<void(TLMCExporter&)>& Configure) {
    std::vector<P3DNode> Top;
    // LastChildIndex is an index, not a count, hence the <=.
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.WallSetNames = {StrToCStr("GEWS_UWA01")};
    X.FloorSetNames = {StrToCStr("GEFS_UWA01")};
    // Runs after the set names are filled in, so a caller may replace them, and before
    // WriteSector, which needs the hooks in place.
    if (Configure) Configure(X);
    X.AssignMemBlock(TMemoryBlock());
    if (!X.WriteSector(Scene)) return {};
    // The bytes are copied out because X, which holds them, ends with this function.
    return {X.Memory(), X.Memory() + X.Size()};
}

const std::vector<std::string_view>& Kelmora01Map() {
    // a: the start room (the player starts in cell (29, 22)); b: the guard room; c: a corridor;
    // d: a hall.
    static const std::vector<std::string_view> Map = {
        "................................", "................................", "................................",
        "................................", "................................", "................................",
        "................................", "................................", "................................",
        "................................", "................................", "................................",
        "................................", "................................", "................................",
        "................................", "................................",
        "......................ddd.......",   // row 17
        "......................ddd.......",   // row 18
        "......................dddcccccc.",   // row 19
        "......................dddcccccc.",   // row 20
        ".........................bbbaaa.",   // row 21
        ".........................bbbaaa.",   // row 22
        ".........................bbbaaa.",   // row 23
        "................................", "................................", "................................",
        "................................", "................................", "................................",
        "................................", "................................",
    };
    return Map;
}

const std::vector<TAsciiDoor>& Kelmora01Doors() {
    // Both cells of each pair must carry letters on the map above, so moving a room means moving
    // its doors here too.
    static const std::vector<TAsciiDoor> Doors = {
        {{27, 22}, {28, 22}, 1},   // wide: the guard room and the start room
        {{26, 21}, {26, 20}, 0},   // narrow: the guard room and the corridor
        {{25, 19}, {24, 19}, 0},   // narrow: the corridor and the hall
    };
    return Doors;
}

TQVCharacter Kelmora01EnemyRecord() {
    TQVCharacter C;
    // Fills the record with defaults first; the assignments after it override single fields and
    // would be lost if it ran later.
    InitDefaultCharacter(C);
    C.Name = StrToCStr("Rask");
    C.Equip = {{8, 0}, {141, 0}};
    C.HandEq[0] = {Kelmora01EnemySword, 0x100};
    C.CmbSkill = 20;
    C.Faction = 0;   // the body keeps its own faction, which shares no bit with the player's
    return C;
}

std::vector<uint8_t> SampleKelmora01Content() {
    TScene Scene;
    // The encoded grid is a temporary that lasts until the call returns, by which time the scene
    // has its own copies of the three grids.
    FillGridScene(Scene, EncodeAsciiLevel(Kelmora01Map(), Kelmora01Doors()), Kelmora01Map());
    AddZone(Scene, "CheckPoint01", Kelmora01Checkpoint, {250, 150, 250});
    AddPortal(Scene, "kelmora02", Kelmora01Portal, {200, 150, 200});
    AddMarker(Scene, "kelmora02", Kelmora01FromK02);
    Scene.AddChild(SampleChestPlacement(SampleOakChest, Kelmora01Chest));
    // The enemy: a character node the writer hands to its character hook.
    auto Enemy = std::make_unique<T3DNode>();
    Enemy->Name = StrToCStr("Rask");
    Enemy->NodeFlag |= NF_Character;
    Enemy->LclMat[3] = Kelmora01Enemy;
    Scene.AddChild(std::move(Enemy));
    return WriteSampleGridScene(Scene, [](TLMCExporter& X) {
        // The chest placed above is just a reference to a record by UID; this hook writes the
        // database that holds the record into the same level.
        X.SaveDatabase = SampleLootDatabaseChunks();
        // The hook ignores the node it is given and takes record and place from the constants, so
        // another character node in this scene would be written as a second Rask at the same spot.
        X.WriteCharacter = [](TLMCExporter& E, T3DNode&) {
            std::vector<uint8_t> Record;
            Kelmora01EnemyRecord().WriteData(Record);
            TCharacterParams P;
            P.Pos = Kelmora01Enemy;
            P.Dir = std::numbers::pi_v<float> / 2;   // facing the door to the start room
            P.CurStam = P.MaxStam = 0.25f;
            E.StartChunk(CID_Character);
            // The record's bytes come first and the placement parameters follow within the same
            // chunk.
            E.Write(Record.data(), uint32_t(Record.size()));
            E.WriteCharacterParams(P);
            E.EndChunk();
        };
    });
}

std::vector<uint8_t> SampleKelmora02Content() {
    static const std::vector<std::string_view> Map = [] {
        std::vector<std::string_view> Rows(32, "................................");
        // A 3 x 3 room in columns and rows 14 to 16. The views point at string literals, so the
        // static map stays valid after the lambda returns.
        Rows[14] = Rows[15] = Rows[16] = "..............aaa...............";
        return Rows;
    }();
    TScene Scene;
    FillGridScene(Scene, EncodeAsciiLevel(Map, {}), Map);
    AddMarker(Scene, "kelmora01", Kelmora02FromK01);
    AddPortal(Scene, "kelmora01", Kelmora02Portal, {150, 150, 150});
    return WriteSampleGridScene(Scene);
}

bool AddSampleGridLevels(TPackageWriter& Resource) {
    // All three contents are built and checked before anything is added, so a writer's refusal
    // leaves the package untouched. A refusal by AddEntry stops the chain but keeps the entries
    // already added. The two set files carry the names that WriteSampleGridScene puts into the
    // levels, so rename them together.
    std::vector<uint8_t> Walls = SampleWallSetContent(), Floors = SampleFloorSetContent(), Level = SampleKelmora01Content();
    return !Walls.empty() && !Floors.empty() && !Level.empty() && Resource.AddEntry("gews_uwa01.lmc", std::move(Walls)) &&
           Resource.AddEntry("gefs_uwa01.lmc", std::move(Floors)) && Resource.AddEntry("kelmora01.lmc", std::move(Level));
}

bool AddSampleSecondLevel(TPackageWriter& Resource) {
    std::vector<uint8_t> Level = SampleKelmora02Content();
    return !Level.empty() && Resource.AddEntry("kelmora02.lmc", std::move(Level));
}
