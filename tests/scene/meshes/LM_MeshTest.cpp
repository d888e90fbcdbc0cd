// Meshes: the multi-index data model (streams, maps, compact vertices), bounds, collision faces and
// their planes (also while another thread queries them), angle-weighted vertex normals, tangents
// with handedness, the GL compile against a recording GL (index widths at the 255/256 and
// 65535/65536 boundaries, vertex stores on both storage paths, the colour rules, refused parts),
// wire-frame edges, and how instances share the master's data and route its queries.
#include "scene/meshes/LM_Mesh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

bool Reported(const std::string& Text) {
    for (const TCaught& R : Caught)
        if (R.Text == Text) return true;
    return false;
}

const auto* const MeshEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// ==================================================================================================
// Building meshes in code
// ==================================================================================================

// Map 0 gives each compact vertex its position; map 1 (identity 3) is one entry per compact vertex
// and carries the mapping and colour streams.
struct TMeshRecipe {
    std::vector<TA3f> Pos;
    std::vector<TA3i> Tri;            // corners as compact vertices
    std::vector<int32_t> PosOf;       // position entry of each compact vertex; empty = same index
    std::vector<TA2f> UV;             // per compact vertex; empty = no mapping stream
    std::vector<TA4b> Col;            // per compact vertex; empty = no colour stream
};

// FGrp ordered by Key(face, corner), and the start of each key's run (Count + 1 entries).
void BuildRuns(const TMesh& M, int32_t Count, const std::function<int32_t(int32_t, int32_t)>& Key,
               TSharedArray<TA2i>& Grp, TSharedArray<int32_t>& Starts) {
    std::vector<TA2i> Refs;
    std::vector<int32_t> S(size_t(Count) + 1, 0);
    for (int32_t K = 0; K < Count; ++K) {
        S[size_t(K)] = int32_t(Refs.size());
        for (int32_t F = 0; F <= M.Faces; ++F)
            for (int32_t C = 0; C < 3; ++C)
                if (Key(F, C) == K) Refs.push_back({F, C});
    }
    S[size_t(Count)] = int32_t(Refs.size());
    Grp.Assign(std::move(Refs));
    Starts.Assign(std::move(S));
}

std::unique_ptr<TMesh> BuildMesh(const TMeshRecipe& Recipe, const char* Name = "Cube") {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~OF_CornerMaps;   // compact vertices, as the mesh tools leave a mesh
    const int32_t N = int32_t(Recipe.PosOf.empty() ? Recipe.Pos.size() : Recipe.PosOf.size());
    std::vector<int32_t> Identity(size_t(N), 0);
    for (int32_t I = 0; I < N; ++I) Identity[size_t(I)] = I;
    M->VrtMap.Assign({{VM_PositionMap, Recipe.PosOf.empty() ? Identity : Recipe.PosOf}, {3, Identity}});
    M->VrtMaps = 1;
    std::vector<TVertexData> Streams{MakeStream(VD_FormF3 | VD_Positions, 0, VM_PositionMap, Recipe.Pos)};
    if (!Recipe.UV.empty()) Streams.push_back(MakeStream(VD_FormF2 | VD_TexMapping, 1, 3, Recipe.UV));
    if (!Recipe.Col.empty()) Streams.push_back(MakeStream(VD_FormB4 | VD_Colours, 1, 3, Recipe.Col));
    M->VrtDat.Assign(std::move(Streams));
    M->VrtDats = int32_t(M->VrtDat.size()) - 1;
    M->CmpVrts = N;
    M->FcInd.Assign(Recipe.Tri);
    M->Faces = int32_t(Recipe.Tri.size()) - 1;
    const TMesh* const P = M.get();
    BuildRuns(*M, int32_t(Recipe.Pos.size()), [P](int32_t F, int32_t C) { return P->CornerPosition(F, C); }, M->FGrp,
              M->VFRef);
    M->NFRef = M->VFRef;   // no separate normal map: smooth over each position
    return M;
}

TSubObject& AddPart(TMesh& M, TA2i FRng, TA2i VRng, TMaterial* Mat = nullptr) {
    auto S = std::make_shared<TSubObject>();
    S->FRng = FRng;
    S->VRng = VRng;
    S->Material = Mat;
    AddMaterialRef(Mat);
    M.SubObj.push_back(S);
    return *S;
}

// A cube from -1 to 1: 8 positions, 6 sides of 4 compact vertices with their own (u, v), 12
// triangles counter-clockwise seen from outside.
const int32_t CubeSide[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
const TA3f CubeSideNormal[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

TMeshRecipe CubeRecipe() {
    TMeshRecipe S;
    for (int32_t I = 0; I < 8; ++I) S.Pos.push_back({I & 1 ? 1.f : -1.f, I & 2 ? 1.f : -1.f, I & 4 ? 1.f : -1.f});
    const TA2f Corner[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int32_t Side = 0; Side < 6; ++Side) {
        const int32_t B = Side * 4;
        for (int32_t K = 0; K < 4; ++K) {
            S.PosOf.push_back(CubeSide[Side][K]);
            S.UV.push_back(Corner[K]);
        }
        S.Tri.push_back({B, B + 1, B + 2});
        S.Tri.push_back({B, B + 2, B + 3});
    }
    return S;
}

std::unique_ptr<TMesh> BuildCube(TMaterial* Mat = nullptr) {
    auto M = BuildMesh(CubeRecipe());
    AddPart(*M, {0, 11}, {0, 23}, Mat);
    return M;
}

// A unit quad in the z = 0 plane facing +z, with (u, v) given per corner.
std::unique_ptr<TMesh> BuildQuad(const std::vector<TA2f>& UV) {
    TMeshRecipe S;
    S.Pos = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    S.Tri = {{0, 1, 2}, {0, 2, 3}};
    S.UV = UV;
    auto M = BuildMesh(S, "Quad");
    AddPart(*M, {0, 1}, {0, 3});
    return M;
}

void ExpectVecNear(const TA3f& A, const TA3f& B, float Tol, const std::string& What) {
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(A[size_t(I)], B[size_t(I)], Tol) << What << " axis " << I;
}

TA3f NormalOf(const TMesh& M, int32_t Entry) {
    const int32_t S = M.FindVertexData(VD_Normals);
    return M.VrtDat[size_t(S)].As<const TA3f>()[Entry];
}

class MeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        Caught.clear();
        FakeGL::Install();
        GLContextState().GLCaps = TGLCapabilities{};
        ResetClientArrayCache();
        ResetMeshState();
    }
    void TearDown() override { ResetMeshState(); }

    TMaterial Plain;   // outlives the meshes of a test (declared first, destroyed last)
};

// ==================================================================================================
// Data model
// ==================================================================================================

TEST_F(MeshTest, ANewMeshIsEmptyAndAnswersItsOwnQueries) {
    TMesh M;
    EXPECT_EQ(M.NodeFlag & NK_KindMask, NK_Mesh);
    EXPECT_EQ(M.ObjFlag & 0x300000u, 0x300000u);
    EXPECT_EQ(M.Faces, -1);
    EXPECT_EQ(M.VrtMaps, -1);
    EXPECT_EQ(M.VrtDats, -1);
    EXPECT_EQ(M.FindVertexData(VD_Positions), -1);
    EXPECT_EQ(M.PathWgt, 1);
    EXPECT_EQ(M.EColBits, 1u);
    EXPECT_FALSE(M.UpdateBounds());   // no positions: nothing to bound
    EXPECT_EQ(M.SphereIntProc, BindProc<&TMesh::SphereIntersects>(&M));
    EXPECT_EQ(M.SphereColProc, BindProc<&TMesh::SphereIntersectsBC>(&M));
    EXPECT_EQ(M.SphereSweepProc, BindProc<&TMesh::SphereSweeps2>(&M));
    EXPECT_EQ(M.SphereSweepColProc, BindProc<&TMesh::SphereSweepCol>(&M));
    EXPECT_EQ(M.RayIntProcC, BindProc<&TMesh::RayIntersectsD>(&M));
    EXPECT_EQ(M.RayIntProcCT, BindProc<&TMesh::RayIntersectsDT>(&M));
    EXPECT_EQ(M.RayIntProc2S, BindProc<&TMesh::RayIntersects2S>(&M));
}

TEST_F(MeshTest, CornersReachPositionsThroughTheCompactVerticesAndMapZero) {
    auto M = BuildCube();
    EXPECT_EQ(M->FindVertexData(VD_Positions), 0);
    EXPECT_EQ(M->FindVertexData(VD_TexMapping), 1);
    EXPECT_EQ(M->FindVertexData(VD_Colours), -1);
    for (int32_t F = 0; F <= M->Faces; ++F) {
        const int32_t Side = F / 2;
        const int32_t Quad[3] = {0, F % 2 ? 2 : 1, F % 2 ? 3 : 2};
        for (int32_t K = 0; K < 3; ++K) {
            EXPECT_EQ(M->CornerVertex(F, K), Side * 4 + Quad[K]) << F;
            EXPECT_EQ(M->CornerPosition(F, K), CubeSide[Side][Quad[K]]) << F;
        }
    }
    EXPECT_EQ(M->CornerVertex(12, 0), -1);
    EXPECT_EQ(M->CornerVertex(0, 3), -1);
    // Without FcInd the maps are read per corner (the mesh tools' form): corner k of face f is f x 3 + k.
    M->FcInd.Reset();
    EXPECT_EQ(M->CornerVertex(5, 2), 17);
}

struct TBoundsCase {
    const char* Name;
    std::vector<TA3f> Pos;
    TA3f LCnt, CBExt;
    float RExt;
};

TEST_F(MeshTest, BoundsCoverEveryPositionWithAMarginAndAFloorOnThinAxes) {
    const TBoundsCase Cases[] = {
        {"Box", {{-1, -2, -3}, {3, 2, 1}, {0, 0, 0}}, {1, 0, -1}, {2.0001f, 2.0001f, 2.0001f}, std::sqrt(12.f)},
        {"FlatInY", {{0, 5, 0}, {4, 5, 2}}, {2, 5, 1}, {2.0001f, 0.001f, 1.0001f}, std::sqrt(5.f)},
        {"OnePoint", {{7, 8, 9}}, {7, 8, 9}, {0.001f, 0.001f, 0.001f}, 0},
    };
    for (const TBoundsCase& C : Cases) {
        TMeshRecipe S;
        S.Pos = C.Pos;
        auto M = BuildMesh(S, C.Name);
        M->WrlMat = {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {10, 20, 30}}};
        ASSERT_TRUE(M->UpdateBounds()) << C.Name;
        ExpectVecNear(M->LCnt, C.LCnt, 1e-6f, C.Name);
        ExpectVecNear(M->CBExt, C.CBExt, 1e-6f, C.Name);
        EXPECT_NEAR(M->RExt, C.RExt, 1e-5f) << C.Name;
        TA3f W;
        ExpectVecNear(M->WCnt, TransformVec3(W, C.LCnt, M->WrlMat), 1e-5f, C.Name);
    }
}

// ==================================================================================================
// Collision faces
// ==================================================================================================

TEST_F(MeshTest, CollisionFacesPointIntoThePositionsAndCarryTheirPlanes) {
    auto M = BuildCube();
    ASSERT_TRUE(M->BuildColFaces());
    const SharedACFace Block = M->ColFaces();
    ASSERT_EQ(Block->size(), 12u);
    const TA3f* const P = M->VrtDat[0].As<const TA3f>();
    for (int32_t F = 0; F < 12; ++F) {
        const TFace& Face = (*Block)[size_t(F)];
        for (int32_t K = 0; K < 3; ++K) EXPECT_EQ(Face.vp[size_t(K)], P + M->CornerPosition(F, K)) << F;
        ExpectVecNear({Face.fn[0], Face.fn[1], Face.fn[2]}, CubeSideNormal[F / 2], 1e-6f, "face " + std::to_string(F));
        EXPECT_NEAR(Face.fn[3], 1.0f, 1e-6f) << F;   // every side lies 1 from the centre
    }
    // Moving positions in place moves the faces; the planes follow GetFaceNormals.
    TA3f* const Move = M->VrtDat[0].As<TA3f>();
    for (int32_t I = 0; I < 8; ++I) Move[I][0] += 2;   // the cube slides 2 along +x
    M->GetFaceNormals();
    EXPECT_EQ(M->ColFaces(), Block);
    EXPECT_NEAR((*Block)[0].fn[3], 3.0f, 1e-6f);   // +x side now at x = 3
    EXPECT_NEAR((*Block)[2].fn[3], -1.0f, 1e-6f);  // -x side at x = 1: w = (-1, 0, 0) . p0
}

TEST_F(MeshTest, ADegenerateFaceGetsAZeroPlaneAndABadCornerIsRefused) {
    TMeshRecipe S;
    S.Pos = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    S.Tri = {{0, 1, 2}, {0, 1, 3}};   // the first has collinear corners
    auto M = BuildMesh(S, "Sliver");
    ASSERT_TRUE(M->BuildColFaces());
    const SharedACFace Good = M->ColFaces();
    EXPECT_EQ((*Good)[0].fn, (TA4f{0, 0, 0, 0}));
    EXPECT_EQ((*Good)[1].fn, (TA4f{0, 0, 1, 0}));

    M->FcInd[1] = {0, 1, 9};   // compact vertex 9 does not exist
    EXPECT_FALSE(M->BuildColFaces());
    EXPECT_TRUE(Reported("Mesh Sliver: face 1 names a position it lacks."));
    EXPECT_EQ(M->ColFaces(), Good);   // the last good faces stay in use
}

// The faces a query took stay readable whatever happens to the mesh meanwhile: rebuilt, released,
// or gone altogether (the block also holds the positions its corners point into).
TEST_F(MeshTest, FacesAQueryHoldsOutliveRebuildsReleaseAndTheMesh) {
    auto M = BuildCube();
    ASSERT_TRUE(M->BuildColFaces());
    const SharedACFace Held = M->ColFaces();
    ASSERT_TRUE(M->BuildColFaces());
    EXPECT_NE(M->ColFaces(), Held);
    M->ReleaseCompiled();
    EXPECT_EQ(M->ColFaces(), nullptr);
    M.reset();
    // Read through freed memory here would trip the address checker.
    EXPECT_EQ(*(*Held)[0].vp[0], (TA3f{1, -1, -1}));
    EXPECT_EQ((*Held)[0].fn, (TA4f{1, 0, 0, 1}));
}

TEST_F(MeshTest, CollisionFacesMayBeRebuiltWhileAnotherThreadQueriesThem) {
    auto M = BuildCube();
    ASSERT_TRUE(M->BuildColFaces());
    std::atomic<bool> Stop{false};
    std::atomic<int64_t> Reads{0};
    std::atomic<int32_t> BadPlanes{0};
    std::atomic<float> Corners{0};
    std::thread Reader([&] {
        while (!Stop.load()) {
            const SharedACFace Block = M->ColFaces();
            float Sum = 0;
            for (const TFace& F : Block->Face) {
                if (std::fabs(LengthSqVec3({F.fn[0], F.fn[1], F.fn[2]}) - 1) > 1e-4f) BadPlanes.fetch_add(1);
                for (const TA3f* P : F.vp) Sum += (*P)[0];
            }
            Corners.store(Sum);
            Reads.fetch_add(1);
        }
    });
    for (int I = 0; I < 300; ++I) ASSERT_TRUE(M->BuildColFaces());
    while (Reads.load() < 50) std::this_thread::yield();
    Stop = true;
    Reader.join();
    EXPECT_EQ(BadPlanes.load(), 0);   // never a block without its planes
    EXPECT_EQ(Corners.load(), 0.0f);  // the cube's corner x values cancel
}

// ==================================================================================================
// Vertex normals
// ==================================================================================================

TEST_F(MeshTest, SmoothNormalsAreAppendedAsARunTimeStreamAndPointOutOfTheCubeCorners) {
    auto M = BuildCube();
    M->GetVertexNormals();
    const int32_t S = M->FindVertexData(VD_Normals);
    ASSERT_EQ(S, 2);   // after positions and mapping
    const TVertexData& N = M->VrtDat[size_t(S)];
    EXPECT_EQ(N.DatFlg, 0x1F30002u);
    EXPECT_EQ(N.VMap, 0);
    EXPECT_EQ(N.MapFlg, 0x4000001u);
    EXPECT_EQ(N.Entries, 8);
    EXPECT_EQ(M->VrtDats, S);
    const float R = 1 / std::sqrt(3.0f);
    for (int32_t I = 0; I < 8; ++I) {
        // Each side meets a corner with 90 degrees in all (one right angle, or two halves of one).
        const TA3f& P = M->VrtDat[0].As<const TA3f>()[I];
        ExpectVecNear(NormalOf(*M, I), {P[0] * R, P[1] * R, P[2] * R}, 2e-4f, "corner " + std::to_string(I));
    }
}

TEST_F(MeshTest, AMeshWithANormalMapGetsFlatNormalsThroughThatMap) {
    auto M = BuildCube();
    // One normal per compact vertex (a map of identity 2): no corner shares a normal with another side.
    std::vector<int32_t> PerCorner(24);
    for (int32_t I = 0; I < 24; ++I) PerCorner[size_t(I)] = I;
    M->VrtMap.Items().push_back({VM_NormalMap, PerCorner});
    M->VrtMaps = 2;
    const TMesh* P = M.get();
    BuildRuns(*M, 24, [P](int32_t F, int32_t C) { return P->CornerVertex(F, C); }, M->FGrp, M->NFRef);
    M->GetVertexNormals();
    const TVertexData& N = M->VrtDat[size_t(M->FindVertexData(VD_Normals))];
    EXPECT_EQ(N.VMap, 2);
    EXPECT_EQ(N.MapFlg, uint32_t(VM_NormalMap));
    ASSERT_EQ(N.Entries, 24);
    for (int32_t I = 0; I < 24; ++I) ExpectVecNear(NormalOf(*M, I), CubeSideNormal[I / 4], 1e-6f, std::to_string(I));
}

// Vertex 0 has a right angle in face 0 (normal +z) and 45 degrees in face 1 (normal +y, four times
// the area). Weighted by angle the normal is (0, pi/4, pi/2) normalised; by area it would lean +y.
TEST_F(MeshTest, CornersWeighByTheirAnglesAndDegenerateCornersAddNothing) {
    TMeshRecipe S;
    S.Pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {2, 0, 2}, {5, 5, 5}, {6, 5, 5}};
    S.Tri = {{0, 1, 2}, {0, 3, 4}, {0, 0, 1}, {5, 5, 6}};   // face 2 is degenerate at vertex 0
    auto M = BuildMesh(S, "Fan");
    M->GetVertexNormals();
    TA3f Want = {0, std::numbers::pi_v<float> / 4, std::numbers::pi_v<float> / 2};
    ExpectVecNear(NormalOf(*M, 0), NormaliseVec3(Want), 1e-4f, "vertex 0");
    ExpectVecNear(NormalOf(*M, 2), {0, 0, 1}, 1e-6f, "vertex 2");
    // Vertex 5 only ever meets a face whose corners there coincide: it keeps a zero normal.
    ExpectVecNear(NormalOf(*M, 5), {0, 0, 0}, 0, "vertex 5");
    for (int32_t I = 0; I < 7; ++I)
        for (int A = 0; A < 3; ++A) EXPECT_FALSE(std::isnan(NormalOf(*M, I)[size_t(A)])) << I;
}

// ==================================================================================================
// Tangents
// ==================================================================================================

struct TTangentCase {
    const char* Name;
    std::vector<TA2f> UV;   // per quad corner (0,0), (1,0), (1,1), (0,1)
    TA3f T;
    float W;
};

// w is -1 when (N x T) . B >= 0: the vertex programs build the bitangent as (N x T) w, which then
// points down the texture's v, the way the normal maps' green channel runs.
TEST_F(MeshTest, TangentsFollowUAndTheirHandednessFlipsWithMirroredMapping) {
    const TTangentCase Cases[] = {
        {"Plain", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {1, 0, 0}, -1},
        {"MirroredU", {{0, 0}, {-1, 0}, {-1, 1}, {0, 1}}, {-1, 0, 0}, 1},
        {"MirroredV", {{0, 0}, {1, 0}, {1, -1}, {0, -1}}, {1, 0, 0}, 1},
        {"TurnedQuarter", {{0, 0}, {0, -1}, {1, -1}, {1, 0}}, {0, 1, 0}, -1},
        {"ScaledAndShifted", {{3, 5}, {7, 5}, {7, 6}, {3, 6}}, {4, 0, 0}, -1},   // unnormalised before orthogonalising
    };
    for (const TTangentCase& C : Cases) {
        auto M = BuildQuad(C.UV);
        M->GetVertexNormals();
        std::vector<TA4f> Out;
        ASSERT_TRUE(M->BuildTangents(0, Out, true)) << C.Name;
        ASSERT_EQ(Out.size(), 4u) << C.Name;
        TA3f Unit = C.T;
        NormaliseVec3(Unit);
        for (const TA4f& T : Out) {
            ExpectVecNear({T[0], T[1], T[2]}, Unit, 1e-5f, C.Name);
            EXPECT_EQ(T[3], C.W) << C.Name;
        }
    }
}

TEST_F(MeshTest, TangentsNeedAMappingAndANormalStream) {
    auto NoMapping = BuildQuad({});
    NoMapping->GetVertexNormals();
    std::vector<TA4f> Out(2, TA4f{9, 9, 9, 9});
    EXPECT_FALSE(NoMapping->BuildTangents(0, Out, true));
    ASSERT_FALSE(Caught.empty());
    EXPECT_EQ(Caught.back().Kind, 3u);
    EXPECT_EQ(Caught.back().Caption, "");
    EXPECT_EQ(Caught.back().Text, "SplitTangents:NoMappingChannel: Quad");
    EXPECT_EQ(Out[0][0], 9);   // untouched

    auto NoNormals = BuildQuad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_FALSE(NoNormals->BuildTangents(0, Out, true));
    EXPECT_EQ(Caught.back().Text, "SplitTangents:NoSurfaceNormals: Quad");
    EXPECT_FALSE(NoNormals->BuildTangents(7, Out, true));   // no such part
}

// ==================================================================================================
// GL compile
// ==================================================================================================

// A strip of N compact vertices (one position each) with one face naming the first, middle and last.
std::unique_ptr<TMesh> BuildWideMesh(int32_t N) {
    TMeshRecipe S;
    for (int32_t I = 0; I < N; ++I) S.Pos.push_back({float(I), float(I % 2), 0});
    S.Tri = {{0, N / 2, N - 1}};
    auto M = BuildMesh(S, "Wide");
    AddPart(*M, {0, 0}, {0, N - 1});
    return M;
}

std::vector<uint32_t> IndicesOf(std::span<const uint8_t> List, GLenum& Mode) {
    std::vector<uint32_t> Out;
    const bool Ok = ForEachPrimitive(List, [&](const TPrimitiveView& P) {
        Mode = P.Mode;
        for (int32_t I = 0; I < P.IndexCount; ++I) {
            uint32_t V = 0;
            std::memcpy(&V, P.Inline + size_t(I) * size_t(P.IndexSize), size_t(P.IndexSize));
            Out.push_back(V);
        }
    });
    EXPECT_TRUE(Ok);
    return Out;
}

TEST_F(MeshTest, IndexWidthIsTheSmallestThatHoldsThePartsVertices) {
    struct TCase { int32_t Vertices, Size; };
    for (const TCase C : {TCase{255, 1}, TCase{256, 2}, TCase{65535, 2}, TCase{65536, 4}}) {
        auto M = BuildWideMesh(C.Vertices);
        M->Compile();
        const TSubObject& S = *M->SubObj[0];
        EXPECT_EQ(S.IndxSz, C.Size) << C.Vertices;
        EXPECT_EQ(S.VBCount, C.Vertices);
        ASSERT_GE(S.PrimMem().size(), 12u);
        EXPECT_EQ(GetPrimWord(S.PrimMem().data() + 4), uint32_t(C.Size)) << C.Vertices;
        GLenum Mode = 0;
        EXPECT_EQ(IndicesOf(S.PrimMem(), Mode),
                  (std::vector<uint32_t>{0, uint32_t(C.Vertices / 2), uint32_t(C.Vertices - 1)}))
            << C.Vertices;
        EXPECT_EQ(Mode, GLenum(GL_TRIANGLES));
    }
}

TEST_F(MeshTest, EachPartIndexesItsOwnVertexRangeAndDrawsThroughGL) {
    auto M = BuildMesh(CubeRecipe());
    AddPart(*M, {0, 1}, {0, 3});
    AddPart(*M, {2, 5}, {4, 11});
    M->Compile();
    GLenum Mode = 0;
    EXPECT_EQ(IndicesOf(M->SubObj[0]->PrimMem(), Mode), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(IndicesOf(M->SubObj[1]->PrimMem(), Mode), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(M->SubObj[1]->VBCount, 8);

    FakeGL::Take();
    M->SubObj[1]->Render();
    const std::vector<std::string> Log = FakeGL::Take();
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), FakeGL::Call("DrawElements", GL_TRIANGLES, int32_t(12), GL_UNSIGNED_BYTE,
                                        std::string("[0 1 2 0 2 3 4 5 6 4 6 7]")));
}

// Reads a part's vertex store, wherever it lives, and finds a stream in it.
struct TStoreView {
    std::vector<uint8_t> Bytes;
    const TSubObject* S;
    explicit TStoreView(const TSubObject& Part) : S(&Part) {
        if (Part.VBOName) Bytes = FakeGL::Buffers.at(Part.VBOName).Data;
        else Bytes.assign(Part.VrtxMem, Part.VrtxMem + Part.VertexBytes());
    }
    size_t OffsetOf(const uint8_t* Base) const {
        return S->VBOName ? reinterpret_cast<uintptr_t>(Base) : size_t(Base - S->VrtxMem);
    }
    template <class T>
    T At(const uint8_t* Base, int32_t I) const {
        T V;
        std::memcpy(&V, Bytes.data() + OffsetOf(Base) + size_t(I) * sizeof(T), sizeof(T));
        return V;
    }
};

class MeshStoreTest : public MeshTest, public ::testing::WithParamInterface<bool> {};

// The cube's second side (-x) with everything a material can ask for; the texture matrix scales u
// by 2 and shifts v by 0.5.
TEST_P(MeshStoreTest, StreamsAreGatheredIntoTheVertexStoreOnBothStoragePaths) {
    GLContextState().GLCaps.HasVBO = GetParam();
    TMaterial Mat;
    Mat.Requires = RQ_Normals | RQ_TexMapping | RQ_Colours | RQ_Tangents;
    Mat.MatParamsEx = MPX_TexMat;
    Mat.TexMat = {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0.5f, 0}}};
    TMeshRecipe Recipe = CubeRecipe();
    for (int32_t I = 0; I < 24; ++I) Recipe.Col.push_back({uint8_t(I), 0, uint8_t(255 - I), 255});
    auto M = BuildMesh(Recipe);
    AddPart(*M, {2, 3}, {4, 7}, &Mat);
    M->Compile();
    const TSubObject& S = *M->SubObj[0];
    EXPECT_EQ(S.VBOName != 0, GetParam());
    EXPECT_EQ(S.VBFormat & 0x1E, uint32_t(VF_Normal | VF_TexCoord0 | VF_Colour | VF_Tangent));
    const TStoreView V(S);
    const TA2f Corner[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int32_t I = 0; I < 4; ++I) {
        const std::string What = "vertex " + std::to_string(I);
        ExpectVecNear(V.At<TA3f>(S.VrtxBase, I), Recipe.Pos[size_t(CubeSide[1][I])], 0, What);
        const TA3f& P = Recipe.Pos[size_t(CubeSide[1][I])];
        const float R = 1 / std::sqrt(3.0f);
        ExpectVecNear(V.At<TA3f>(S.NrmlBase, I), {P[0] * R, P[1] * R, P[2] * R}, 2e-4f, What);
        EXPECT_EQ(V.At<TA2f>(S.TCrdBase[0], I), (TA2f{2 * Corner[I][0], Corner[I][1] + 0.5f})) << What;
        EXPECT_EQ(V.At<TA4b>(S.ColrBase, I), (TA4b{uint8_t(4 + I), 0, uint8_t(251 - I), 255})) << What;
        EXPECT_EQ(V.At<TA4f>(S.TngtBase, I)[3] * V.At<TA4f>(S.TngtBase, I)[3], 1.0f) << What;
    }
    if (GetParam()) {
        EXPECT_FALSE(FakeGL::Buffers.at(S.VBOName).Mapped);
    }
}
INSTANTIATE_TEST_SUITE_P(Mesh, MeshStoreTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "BufferObjects" : "ClientArrays"; });

TEST_F(MeshTest, GeometryInWorldSpaceIsPlacedByItsWorldMatrixAndNormalsOnlyTurn) {
    TMaterial Mat;
    Mat.Requires = RQ_Normals;
    auto M = BuildMesh(CubeRecipe());
    AddPart(*M, {0, 1}, {0, 3}, &Mat);   // the +x side
    M->ObjFlag |= OF_SectorSpace;
    M->WrlMat = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0}}};   // a quarter turn about z, then x + 10
    M->Compile();
    const TSubObject& S = *M->SubObj[0];
    const TStoreView V(S);
    for (int32_t I = 0; I < 4; ++I) {
        TA3f Want;
        TransformVec3(Want, CubeRecipe().Pos[size_t(CubeSide[0][I])], M->WrlMat);
        ExpectVecNear(V.At<TA3f>(S.VrtxBase, I), Want, 1e-6f, "position");
        const TA3f N = V.At<TA3f>(S.NrmlBase, I);
        EXPECT_NEAR(LengthVec3(N), 1.0f, 1e-4f);   // no translation in it
        EXPECT_GT(N[1], 0.5f);                      // +x turned to +y
    }
}

TEST_F(MeshTest, ColoursComeFromTheStreamOrWhiteWhenTheMaterialKeepsThemElseTheyAreDropped) {
    struct TCase { const char* Name; bool Stream; uint32_t MatParamsEx; bool Kept; TA4b First; };
    const TCase Cases[] = {
        {"Stream", true, 0, true, {7, 8, 9, 10}},
        {"ForcedWhite", false, MPX_KeepColours, true, {255, 255, 255, 255}},
        {"Dropped", false, 0, false, {}},
    };
    for (const TCase& C : Cases) {
        TMaterial Mat;
        Mat.Requires = RQ_Colours;
        Mat.MatParamsEx = C.MatParamsEx;
        TMeshRecipe Recipe = CubeRecipe();
        if (C.Stream) Recipe.Col.assign(24, TA4b{7, 8, 9, 10});
        auto M = BuildMesh(Recipe);
        AddPart(*M, {0, 11}, {0, 23}, &Mat);
        M->Compile();
        const TSubObject& S = *M->SubObj[0];
        EXPECT_EQ(bool(S.VBFormat & VF_Colour), C.Kept) << C.Name;
        if (!C.Kept) continue;
        const TStoreView V(S);
        for (int32_t I = 0; I < 24; ++I) EXPECT_EQ(V.At<TA4b>(S.ColrBase, I), C.First) << C.Name << " " << I;
    }
}

TEST_F(MeshTest, WithoutAMappingStreamThePartStillGetsPositionsNormalsAndColours) {
    TMaterial Mat;
    Mat.Requires = RQ_Normals | RQ_Tangents | RQ_Colours;
    Mat.MatParamsEx = MPX_KeepColours;
    TMeshRecipe Recipe = CubeRecipe();
    Recipe.UV.clear();
    auto M = BuildMesh(Recipe, "Bare");
    AddPart(*M, {0, 11}, {0, 23}, &Mat);
    M->Compile();
    EXPECT_TRUE(Reported("SplitTangents:NoMappingChannel: Bare"));
    const TSubObject& S = *M->SubObj[0];
    const TStoreView V(S);
    EXPECT_EQ(V.At<TA3f>(S.VrtxBase, 5), Recipe.Pos[size_t(CubeSide[1][1])]);
    EXPECT_NEAR(LengthVec3(V.At<TA3f>(S.NrmlBase, 5)), 1.0f, 1e-4f);
    EXPECT_EQ(V.At<TA4b>(S.ColrBase, 5), (TA4b{255, 255, 255, 255}));
    EXPECT_EQ(V.At<TA4f>(S.TngtBase, 5), (TA4f{0, 0, 0, 0}));   // left as allocated
    EXPECT_FALSE(S.PrimMem().empty());
}

// Opaque parts carry SOFlags $80000 after the geometry compile; that bit must not keep them from
// being drawn. Only SOF_NotDrawn does.
TEST_F(MeshTest, OpaquePartsAreDrawnAndOnlyPartsMarkedNotDrawnGetNoGLData) {
    TMaterial Opaque;   // BlendMode 0
    auto M = BuildMesh(CubeRecipe());
    AddPart(*M, {0, 5}, {0, 11}, &Opaque);
    AddPart(*M, {6, 11}, {12, 23}, &Opaque).SOFlags |= SOF_NotDrawn;
    M->Compile();
    EXPECT_TRUE(M->SubObj[0]->SOFlags & SOF_Opaque);
    EXPECT_EQ(M->SubObj[0]->VBCount, 12);
    EXPECT_FALSE(M->SubObj[0]->PrimMem().empty());
    EXPECT_EQ(M->SubObj[1]->VBCount, 0);
    EXPECT_TRUE(M->SubObj[1]->PrimMem().empty());
    M->CreateEdgeGeometry();
    EXPECT_NE(M->SubObj[0]->WireMem, nullptr);
    EXPECT_EQ(M->SubObj[1]->WireMem, nullptr);
}

TEST_F(MeshTest, ACollisionOnlyMeshCompilesFacesButNoGLDataAndCastsNoShadow) {
    TMaterial Mat;
    auto M = BuildCube(&Mat);
    M->ObjFlag |= OF_NoGLGeometry;
    M->Compile();
    EXPECT_TRUE(M->ObjFlag & OF_Compiled);
    EXPECT_TRUE(M->ObjFlag & OF_Precompiled);
    ASSERT_NE(M->ColFaces(), nullptr);
    EXPECT_EQ(M->ColFaces()->size(), 12u);
    EXPECT_GE(M->FindVertexData(VD_Normals), 0);   // normal runs present: normals made
    EXPECT_FALSE(M->SubObj[0]->CastShadow);
    EXPECT_EQ(M->SubObj[0]->VBCount, 0);
    EXPECT_TRUE(FakeGL::Log.empty());
}

TEST_F(MeshTest, IndexBuffersDeltasAndKeptTangentsWhenAskedFor) {
    GLContextState().GLCaps.HasVBO = true;
    MeshState().UseMeshIndexBuffers = true;
    TMaterial Mat;
    Mat.Requires = RQ_Normals | RQ_TexMapping | RQ_Tangents;
    auto M = BuildCube(&Mat);
    M->ObjFlag |= OF_DeltaFormat;
    M->MeshFlag |= MF_KeepTangents;
    M->Compile();
    const TSubObject& S = *M->SubObj[0];
    ASSERT_NE(S.PrimList, nullptr);
    EXPECT_NE(S.PrimList->IndexBuffer, 0u);
    EXPECT_EQ(FakeGL::Buffers.at(S.PrimList->IndexBuffer).Data.size(), 36u);   // 12 faces x 3 x 1 byte
    ASSERT_EQ(S.VrtDelta.size(), 24u);
    for (int32_t I = 0; I < 24; ++I) EXPECT_EQ(S.VrtDelta[size_t(I)], CubeRecipe().Pos[size_t(CubeRecipe().PosOf[size_t(I)])]);
    ASSERT_EQ(S.VTangent.size(), 24u);
    EXPECT_EQ(S.VTangent[0][3] * S.VTangent[0][3], 1.0f);
    const TStoreView V(S);
    EXPECT_EQ(V.At<TA4f>(S.TngtBase, 9), S.VTangent[9]);
}

// Content files are outside data: a part naming vertices the mesh lacks is refused, not read past.
TEST_F(MeshTest, APartNamingVerticesTheMeshLacksIsReportedAndNotDrawn) {
    struct TCase { const char* Name; std::function<void(TMesh&)> Break; };
    const TCase Cases[] = {
        {"FaceOutsideTheRange", [](TMesh& M) { M.FcInd[3] = {4, 5, 30}; }},
        {"RangePastTheVertices", [](TMesh& M) { M.SubObj[0]->VRng = {0, 40}; }},
        {"MapPastTheStream", [](TMesh& M) { M.VrtMap[0].SrcInd[7] = 8; }},
        {"ShortMap", [](TMesh& M) { M.VrtMap[1].SrcInd.resize(10); }},
        {"FacesPastTheLast", [](TMesh& M) { M.SubObj[0]->FRng = {0, 12}; }},
    };
    for (const TCase& C : Cases) {
        Caught.clear();
        TMaterial Mat;
        Mat.Requires = RQ_TexMapping;
        auto M = BuildCube(&Mat);
        M->Name = StrToCStr("Broken");
        C.Break(*M);
        M->CreateGeometry();
        EXPECT_TRUE(Reported("Mesh Broken: part 0 names vertex data the mesh lacks; it is not drawn.")) << C.Name;
        EXPECT_TRUE(M->SubObj[0]->PrimMem().empty()) << C.Name;
    }
}

// ==================================================================================================
// Edge lines
// ==================================================================================================

std::set<std::pair<int32_t, int32_t>> EdgePositions(const TMesh& M, const TSubObject& S, size_t& Lines) {
    GLenum Mode = 0;
    const std::vector<uint32_t> I = IndicesOf(S.WireMem->Mem, Mode);
    EXPECT_EQ(Mode, GLenum(GL_LINES));
    std::set<std::pair<int32_t, int32_t>> Out;
    for (size_t K = 0; K + 1 < I.size(); K += 2) {
        const int32_t A = M.VrtMap[0].SrcInd[I[K] + size_t(S.VRng[0])], B = M.VrtMap[0].SrcInd[I[K + 1] + size_t(S.VRng[0])];
        Out.insert({std::min(A, B), std::max(A, B)});
    }
    Lines = I.size() / 2;
    return Out;
}

TEST_F(MeshTest, EdgeLinesEmitEachSharedEdgeOnceAndHonourTheVisibilityBits) {
    auto M = BuildCube();
    M->Compile();
    const std::shared_ptr<TPrimitiveList> Triangles = M->SubObj[0]->PrimList;
    M->CreateEdgeGeometry();
    ASSERT_TRUE(M->FcFlag.Assigned());
    for (const uint8_t F : M->FcFlag) EXPECT_EQ(F, 7);
    size_t Lines = 0;
    // 12 cube edges and 6 side diagonals, each shared by two faces (on different compact vertices).
    EXPECT_EQ(EdgePositions(*M, *M->SubObj[0], Lines).size(), 18u);
    EXPECT_EQ(Lines, 18u);
    EXPECT_EQ(M->SubObj[0]->PrimList, Triangles);   // the triangle list is back in its place
    EXPECT_EQ(M->SubObj[0]->PrimList->IndexBuffer, 0u);

    // Hiding the diagonals: edge 2-0 of each side's first triangle, edge 0-1 of its second.
    for (int32_t F = 0; F < 12; ++F) M->FcFlag[size_t(F)] = F % 2 ? 3 : 6;
    M->CreateEdgeGeometry();
    EXPECT_EQ(EdgePositions(*M, *M->SubObj[0], Lines).size(), 12u);
    EXPECT_EQ(Lines, 12u);

    auto NoRuns = BuildCube();
    NoRuns->VFRef.Reset();
    NoRuns->CreateEdgeGeometry();
    EXPECT_FALSE(NoRuns->FcFlag.Assigned());
    EXPECT_EQ(NoRuns->SubObj[0]->WireMem, nullptr);
}

// ==================================================================================================
// Instances and query routing
// ==================================================================================================

// Stands in for the kd-tree: counts the rays it is asked.
class TFakeTree : public TkdTreeBase {
public:
    int32_t CastRay(PRayCastData) {
        ++Rays;
        return 77;
    }
    bool SphereIntersects(TSphere&, TSPColProc) { return true; }
    int Rays = 0;
};

// What binding a tree does to a mesh: the mesh's procedures go to the tree, the tree's leaf test to
// the mesh; the thread-indexed ray stays brute force.
std::shared_ptr<TFakeTree> GiveTree(TMesh& M) {
    auto T = std::make_shared<TFakeTree>();
    M.FkdTree = T;
    T->Mesh = &M;
    T->SphereIntProc = BindProc<&TMesh::SphereIntersectsFcLst>(&M);
    M.RayIntProcC = BindProc<&TFakeTree::CastRay>(T.get());
    M.RayIntProc2S = BindProc<&TFakeTree::CastRay>(T.get());
    M.SphereIntProc = BindProc<&TFakeTree::SphereIntersects>(T.get());
    return T;
}

// A ray from outside the +x side, straight at it: the first face it meets is face 0 or 1.
int32_t CastAtPlusX(const TRayIntProc& Proc, float& T) {
    TRayCastData R;
    R.RO = {3, 0.25f, -0.5f};
    R.RD = {-1, 0, 0};
    R.RI1 = 100;
    const int32_t Hit = Proc(&R);
    T = R.RI1;
    return Hit;
}

struct TGroup {
    std::unique_ptr<T3DNode> Root = std::make_unique<T3DNode>();
    TMesh* Master = nullptr;
    TMesh* Inst = nullptr;
};

TGroup MakeGroup(std::unique_ptr<TMesh> Master) {
    TGroup G;
    G.Master = static_cast<TMesh*>(G.Root->AddChild(std::move(Master)));
    G.Inst = static_cast<TMesh*>(G.Root->AddChild(G.Master->CreateInstance()));
    return G;
}

TEST_F(MeshTest, AnInstanceSharesTheMastersBlocksAndHasVoxelWordsOfItsOwn) {
    auto Cube = BuildCube();
    Cube->Voxels = 3;
    Cube->LVoxel.Allocate(3, TA3f{1, 2, 3});
    Cube->GVoxel.assign(3, TA2w{5, 6});
    Cube->PathWgt = 4;
    Cube->GeomFlag = 0x20000;
    TGroup G = MakeGroup(std::move(Cube));
    G.Master->Compile();
    G.Inst->Compile();
    TMesh& M = *G.Master;
    TMesh& I = *G.Inst;
    EXPECT_EQ(I.NodeFlag & NK_KindMask, NK_Mesh);
    EXPECT_EQ(I.Faces, 11);
    EXPECT_EQ(I.CmpVrts, 24);
    EXPECT_TRUE(I.VrtDat.SameBlock(M.VrtDat));
    EXPECT_TRUE(I.VrtMap.SameBlock(M.VrtMap));
    EXPECT_TRUE(I.FcInd.SameBlock(M.FcInd));
    EXPECT_TRUE(I.FGrp.SameBlock(M.FGrp));
    EXPECT_TRUE(I.VFRef.SameBlock(M.VFRef));
    EXPECT_EQ(I.ColFaces(), M.ColFaces());
    EXPECT_EQ(I.SubObj, M.SubObj);
    EXPECT_TRUE(I.LVoxel.SameBlock(M.LVoxel));
    EXPECT_EQ(I.GVoxel, std::vector<TA2w>(3, TA2w{0, 0}));
    EXPECT_EQ(I.GeomFlag, 0x20000u | GF_HasVoxels);
    EXPECT_EQ(I.PathWgt, 4);

    G.Inst->Decompile();   // InstanceDisable: every shared block dropped, nothing freed
    EXPECT_EQ(I.Faces, -1);
    EXPECT_FALSE(I.VrtDat.Assigned());
    EXPECT_EQ(I.ColFaces(), nullptr);
    EXPECT_EQ(I.Voxels, 0);
    EXPECT_TRUE(I.GVoxel.empty());
    EXPECT_TRUE(M.VrtDat.Assigned());
    EXPECT_EQ(M.ColFaces()->size(), 12u);
}

TEST_F(MeshTest, WithoutATreeAnInstanceAnswersEveryQueryOnTheSharedFacesItself) {
    TGroup G = MakeGroup(BuildCube());
    G.Master->Compile();
    G.Inst->Compile();
    TMesh& I = *G.Inst;
    EXPECT_EQ(I.RayIntProcC, BindProc<&TMesh::RayIntersectsD>(&I));
    EXPECT_EQ(I.RayIntProc2S, BindProc<&TMesh::RayIntersects2S>(&I));
    EXPECT_EQ(I.RayIntProcCT, BindProc<&TMesh::RayIntersectsDT>(&I));
    EXPECT_EQ(I.SphereIntProc, BindProc<&TMesh::SphereIntersects>(&I));
    EXPECT_EQ(I.SphereSweepColProc, BindProc<&TMesh::SphereSweepCol>(&I));
    float T = 0;
    const int32_t Hit = CastAtPlusX(I.RayIntProcC, T);
    EXPECT_TRUE(Hit == 0 || Hit == 1);
    EXPECT_NEAR(T, 2.0f, 1e-6f);
}

TEST_F(MeshTest, AnInstanceOfAMasterWithATreeRaysThroughTheTreeButRaysTwoSidedAndByThreadItself) {
    TGroup G = MakeGroup(BuildCube());
    G.Master->Compile();
    const auto Tree = GiveTree(*G.Master);
    G.Inst->Compile();
    TMesh& I = *G.Inst;
    EXPECT_EQ(I.FkdTree, G.Master->FkdTree);
    EXPECT_EQ(I.RayIntProcC, G.Master->RayIntProcC);
    EXPECT_EQ(I.SphereIntProc, G.Master->SphereIntProc);   // bound to the tree: shared as it is
    float T = 0;
    EXPECT_EQ(CastAtPlusX(I.RayIntProcC, T), 77);
    EXPECT_EQ(Tree->Rays, 1);

    // From inside the cube a one-sided ray meets only back faces: no hit; a two-sided one hits -x.
    TRayCastData R;
    R.RO = {0, 0.25f, -0.5f};
    R.RD = {-1, 0, 0};
    R.RI1 = 100;
    EXPECT_EQ(I.RayIntProcCT(&R, 3), -1);
    const int32_t Hit = I.RayIntProc2S(&R);
    EXPECT_TRUE(Hit == 2 || Hit == 3) << Hit;
    EXPECT_NEAR(R.RI1, 1.0f, 1e-6f);
    EXPECT_EQ(Tree->Rays, 1);   // neither went through the tree
}

// Deleting the master hands the group, its tree and its answers to the instance; nothing the
// instance calls may still point at the freed master (the address checker sees any such use).
TEST_F(MeshTest, DeletingOrDestroyingTheMasterLeavesTheInstanceAnsweringOnItsOwn) {
    for (const bool ByDelete : {true, false}) {
        TGroup G = MakeGroup(BuildCube());
        G.Master->Compile();
        const auto Tree = GiveTree(*G.Master);
        G.Inst->Compile();
        TMesh* const Heir = G.Inst;
        if (ByDelete) {
            G.Master->Delete();
            EXPECT_EQ(Heir->InstanceOf, Heir);
        } else {
            // A free master destroyed by its owner, without Delete's hand-over.
            std::unique_ptr<T3DNode> Free = G.Root->RemoveChild(G.Master);
            Free.reset();
        }
        EXPECT_EQ(Tree->Mesh, Heir) << ByDelete;
        EXPECT_EQ(Tree->SphereIntProc, BindProc<&TMesh::SphereIntersectsFcLst>(Heir)) << ByDelete;
        float T = 0;
        EXPECT_EQ(CastAtPlusX(Heir->RayIntProcC, T), 77);
        TSphere S{{0, 0, 0}, 0.5f};
        EXPECT_TRUE(Heir->SphereIntProc(S, TSPColProc{}));
        TRayCastData R;
        R.RO = {3, 0.25f, -0.5f};
        R.RD = {-1, 0, 0};
        R.RI1 = 100;
        EXPECT_GE(Heir->RayIntProcCT(&R, 0), 0) << ByDelete;
        EXPECT_EQ(Heir->VrtDat[0].Entries, 8);
    }
}

TEST_F(MeshTest, HandingTheMasterRoleOverRebindsTheTreeAndTheOldMasterLetsGoWhenDropped) {
    TGroup G = MakeGroup(BuildCube());
    G.Master->Compile();
    const auto Tree = GiveTree(*G.Master);
    G.Inst->Compile();
    G.Master->TransferMaster(G.Inst, false);   // kept as an instance, still compiled: keeps the tree
    EXPECT_EQ(Tree->Mesh, G.Inst);
    EXPECT_EQ(G.Master->FkdTree, Tree);
    G.Inst->TransferMaster(G.Master, true);    // dropped: the old master forgets the tree
    EXPECT_EQ(Tree->Mesh, G.Master);
    EXPECT_EQ(G.Inst->FkdTree, nullptr);
    EXPECT_EQ(G.Master->FkdTree, Tree);
    // What Delete does next with a dropped master: out of the group for good.
    G.Inst->InstanceDisable();
    G.Inst->InstanceOf = G.Inst;
    G.Inst->NodeFlag &= ~NF_Instanced;
}

}  // namespace
