// Dynamics: the environment's per-step values, free fall against the closed form of Verlet with
// drag, the sleep counters, the inversion repair, links, resting contacts, impact sounds, removal
// below the world floor, physical effects, and bodies refused for bad data.
#include "physics/bodies/LM_Dynamics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/LMA_SoundBuffers.h"
#include "core/program/LM_Main.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"
#include "physics/support/LM_DynamicsWorld.h"

namespace {

// Registration has to happen before the tests run, so it hangs on the initialiser of a
// namespace-scope constant. GoogleTest takes ownership of the environment object and deletes it
// itself.
const auto* const DynEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Row 3 of the matrix is the translation; rows 0 to 2 keep the identity axes.
TA4x3f At(const TA3f& Pos) {
    TA4x3f M = IdentityMat4x3;
    M[3] = Pos;
    return M;
}

// A free body (no node) of the cube tetrahedron, initialised in Env.
std::unique_ptr<TTetraRBD> FreeBody(TDynamicsEnv& Env, const TA3f& Pos = {0, 0, 0}, float H = 10) {
    auto B = std::make_unique<TTetraRBD>();
    B->SetShape(CubeTetra(H), At(Pos));
    EXPECT_TRUE(B->Initialise(Env));
    return B;
}

// The velocity of a Verlet body is CrPoint minus PrPoint, so the previous points are moved back by
// V and the current ones stay put. Call it after the body has been placed, because SetTransform
// makes the two sets equal again and so wipes the velocity.
void GiveVelocity(TTetraRBD& B, const TA3f& V) {
    for (int I = 0; I < 4; ++I) SubVec3To(B.PrPoint[I], B.CrPoint[I], V);
    B.OlPoint = B.PrPoint;
}

// Setting Params alone is not enough: UpdateParams turns them into the per-step fields (Drag,
// Gravity and the rest) that the tests read.
TDynamicsEnv MakeEnv(const TDynamicsEnvParams& P) {
    TDynamicsEnv E;
    E.Params = P;
    E.UpdateParams();
    return E;
}

// The triple product is six times the volume, and its sign tells the handedness. Trading any two
// points flips the sign, which is all the inversion tests use.
float SignedVolume(const TA4x3f& P) {
    TA3f A, B, C, X;
    SubVec3To(A, P[1], P[0]);
    SubVec3To(B, P[2], P[0]);
    SubVec3To(C, P[3], P[0]);
    return DotVec3(A, CrossVec3To(X, B, C));
}

// ==================================================================================================
// Environment
// ==================================================================================================

struct TEnvCase {
    const char* Name;
    TDynamicsEnvParams Params;
    // Expected results per step, not per second. Resting and Static are squared speeds, so 0.25
    // stands for 0.5 units a step and 0.0625 for 0.25.
    float Drag, RDrag, SDrag, GravityY, Resting, Static;
};

class TEnvTest : public ::testing::TestWithParam<TEnvCase> {};

// The normal drag of 0.98939 a step, raised to the 80th power, gives about 0.426, the per-second
// value of the NormalDrag fall case: the simulation takes 80 steps a second.
TEST_P(TEnvTest, DerivesPerStepValues) {
    const TEnvCase& C = GetParam();
    TDynamicsEnv E = MakeEnv(C.Params);
    EXPECT_NEAR(E.Drag, C.Drag, 3e-5f) << C.Name;
    EXPECT_NEAR(E.RDrag, C.RDrag, 3e-5f) << C.Name;
    EXPECT_NEAR(E.SDrag, C.SDrag, 3e-5f) << C.Name;
    EXPECT_NEAR(E.Gravity[1], C.GravityY, 1e-6f) << C.Name;
    EXPECT_NEAR(E.RestingVelocity, C.Resting, 1e-6f) << C.Name;
    EXPECT_NEAR(E.StaticVelocity, C.Static, 1e-6f) << C.Name;
    // A default body is enough here: the forces on its four points are expected to be plain
    // gravity, with nothing taken from its shape or mass.
    std::array<TA3f, 4> F;
    TTetraRBD B;
    E.GetForces(B, F);
    for (const TA3f& G : F) EXPECT_EQ(G, E.Gravity) << C.Name;
}

// SDrag and the gravity keep their defaults, which is why the case built with this still expects
// 0.96325 and -0.153229.
TDynamicsEnvParams WithDrag(float D, float R) {
    TDynamicsEnvParams P;
    P.Drag = D;
    P.RDrag = R;
    return P;
}

// A per-second drag of zero or less must come out as 0 a step. A fractional power of the negative
// -0.5 would be NaN, and that would spread into the points of each body stepped with it.
INSTANTIATE_TEST_SUITE_P(Dynamics, TEnvTest, ::testing::Values(
    TEnvCase{"Normal", TDynamicsEnvParams{}, 0.98939f, 0.98282f, 0.96325f, -0.153229f, 0.25f, 0.0625f},
    TEnvCase{"Placement", PlacementEnvParams(), 0, 0, 0, 0, 0.25f, 0.0625f},
    TEnvCase{"ZeroAndNegativeDragStop", WithDrag(0, -0.5f), 0, 0, 0.96325f, -0.153229f, 0.25f, 0.0625f}),
    [](const auto& I) { return std::string(I.param.Name); });

// ==================================================================================================
// Free fall
// ==================================================================================================

struct TFallCase {
    const char* Name;
    float DragParam;   // per second
    float V0;          // downward speed per step at the start (fast enough to count as moving)
    int32_t Steps;
};

class TFreeFallTest : public ::testing::TestWithParam<TFallCase> {};

// Verlet with drag D and gravity g per step: v(n+1) = D v(n) + g, so from v0
// x(n) = x0 + v0 D (1 - D^n) / (1 - D) + g / (1 - D) (n - D (1 - D^n) / (1 - D)).
TEST_P(TFreeFallTest, FollowsVerletClosedForm) {
    const TFallCase& C = GetParam();
    TDynamicsEnvParams P;
    P.Drag = C.DragParam;
    TDynamicsEnv E = MakeEnv(P);
    auto B = FreeBody(E, {0, 1000, 0});
    GiveVelocity(*B, {0, -C.V0, 0});
    // The mean of the four points is followed rather than a single corner, so a small turn of the
    // body does not count as an error. D and G are read back from the environment, so the formula
    // uses the same rounded values as the integrator.
    const double D = E.Drag, G = E.Gravity[1], V0 = -C.V0, X0 = TetraPoint(B->CrPoint, {0.25f, 0.25f, 0.25f, 0.25f})[1];
    for (int32_t N = 1; N <= C.Steps; ++N) {
        B->Integrate(N);
        const double Dn = std::pow(D, N);
        // With D = 1 the closed form divides by zero, so the plain sum is used: after one step x0
        // + v0 + g, after N steps g has been added N(N + 1) / 2 times. For NoDragLoss that makes a
        // drop of about 200 + 0.1532 x 20100 = 3280, which from a start at 1000 stays well above
        // the depth near -5000 where bodies are removed.
        const double Want = D < 1 ? X0 + V0 * D * (1 - Dn) / (1 - D) + G / (1 - D) * (N - D * (1 - Dn) / (1 - D))
                                  : X0 + V0 * N + G * N * (N + 1) / 2;
        // Verlet in single precision loses a little of each step's velocity to rounding.
        const TA3f Mid = TetraPoint(B->CrPoint, {0.25f, 0.25f, 0.25f, 0.25f});
        // The allowed error grows with the distance fallen: about 0.98 after a drop of 3280, but
        // only 0.001 near the start.
        ASSERT_NEAR(Mid[1], Want, 3e-4 * std::fabs(Want - X0) + 1e-3) << C.Name << " step " << N;
        ASSERT_NEAR(Mid[0], 0, 1e-3f) << C.Name << ": drifted sideways";
    }
    // Still the authored shape.
    for (int I = 0; I < 4; ++I)
        for (int K = I + 1; K < 4; ++K)
            EXPECT_NEAR(std::sqrt(DistSqVec3(B->CrPoint[I], B->CrPoint[K])), std::sqrt(DistSqVec3(B->IDPoint[I], B->IDPoint[K])),
                        1e-3f);
}

// The closed form knows only E.Drag, so a body must stay above the resting speed of 0.5 a step
// throughout. StrongDrag keeps about 0.944 a step and tends to g / (1 - D), roughly 2.7, so it
// never slows into the resting range.
INSTANTIATE_TEST_SUITE_P(Dynamics, TFreeFallTest, ::testing::Values(
    TFallCase{"NormalDrag", 0.426f, 1.0f, 200},
    TFallCase{"StrongDrag", 0.01f, 2.0f, 150},
    TFallCase{"NoDragLoss", 1.0f, 1.0f, 200}), [](const auto& I) { return std::string(I.param.Name); });

// ==================================================================================================
// Sleep and wake
// ==================================================================================================

struct TSleepCase {
    const char* Name;
    float Speed;           // per step, kept constant (no drag, no gravity)
    int32_t StartCount;
    int32_t AsleepAfter;   // -1: never within 400 steps
    int32_t MinCount;      // RestCount never drops below this while awake
};

class TSleepTest : public ::testing::TestWithParam<TSleepCase> {};

TEST_P(TSleepTest, CountsDownThroughOne) {
    const TSleepCase& C = GetParam();
    TDynamicsEnvParams P;
    // Without drag or gravity the starting speed stays as it is, so the body remains in one speed
    // class (static, resting or moving) for the whole run.
    P.Drag = P.RDrag = P.SDrag = 1;
    P.Gravity = {0, 0, 0};
    TDynamicsEnv E = MakeEnv(P);
    auto B = FreeBody(E);
    B->RestCount = C.StartCount;
    GiveVelocity(*B, {C.Speed, 0, 0});
    int32_t Slept = -1;
    for (int32_t N = 1; N <= 400 && Slept < 0; ++N) {
        B->Integrate(N);
        ASSERT_GE(B->RestCount, 1) << C.Name;
        // Step 1 is left out because a case may start below its own minimum: MovingKeeps256 starts
        // at 3 and RestingKeeps32 at 10, and the count is only raised by the stepping itself.
        if (N > 1) {
            ASSERT_GE(B->RestCount, C.MinCount) << C.Name << " step " << N;
        }
        // A static body loses 2 a step but stops at 1, never at 0. From 7 it goes 5, 3, 1 and is
        // done after 3 steps; from 256 it reaches 2 after 127 steps and 1 after 128. Integrate
        // does not put the body to sleep: the separate EndStaticStep call takes the count from 1
        // to 0 and sets PS_Asleep.
        if (B->RestCount < 2) {
            ASSERT_EQ(B->RestCount, 1) << C.Name << ": sleep must come through 1";
            EXPECT_TRUE(B->EndStaticStep());
            Slept = N;
        }
    }
    EXPECT_EQ(Slept, C.AsleepAfter) << C.Name;
    if (Slept > 0) {
        EXPECT_TRUE(B->PCState & PS_Asleep);
        EXPECT_EQ(B->RestCount, 0);
        B->Wake(256);
        EXPECT_FALSE(B->PCState & PS_Asleep);
        EXPECT_EQ(B->RestCount, 256);
    }
}

// Static below 0.25 units a step (0.0625 squared), resting up to 0.5 (0.25), moving above.
INSTANTIATE_TEST_SUITE_P(Dynamics, TSleepTest, ::testing::Values(
    TSleepCase{"StaticFrom256", 0, 256, 128, 1},
    TSleepCase{"StaticFromOdd", 0.1f, 7, 3, 1},
    TSleepCase{"RestingKeeps32", 0.4f, 10, -1, 30},   // woken to 32, then 32 loses 2 and is woken again
    TSleepCase{"RestingAbove32LosesOne", 0.4f, 100, -1, 30},
    TSleepCase{"MovingKeeps256", 1.0f, 3, -1, 256}), [](const auto& I) { return std::string(I.param.Name); });

// A count of 0 is already finished, and 2 or 256 is still running down. In these states the call
// must change neither the count nor the flag, so a caller may make it without checking first.
TEST(DynamicsSleep, EndStaticStepOnlyAtOne) {
    TTetraRBD B;
    for (int32_t Count : {0, 2, 256}) {
        B.RestCount = Count;
        EXPECT_FALSE(B.EndStaticStep());
        EXPECT_EQ(B.RestCount, Count);
        EXPECT_FALSE(B.PCState & PS_Asleep);
    }
}

// Waking a child has to reach the root, or one half of a linked pair would move while the other
// stayed frozen. The Sleep(150) afterwards is larger than the count of 100 and still ends at 1, so
// both bodies can go through EndStaticStep in the usual way.
TEST(DynamicsSleep, LinkedChildWakesItsRoot) {
    TDynamicsEnv E = MakeEnv({});
    auto Root = FreeBody(E), Child = FreeBody(E, {30, 0, 0});
    Root->AddLinkedChild(Child.get());
    Root->RestCount = Child->RestCount = 0;
    Child->Wake(100);
    EXPECT_EQ(Root->RestCount, 100);
    EXPECT_EQ(Child->RestCount, 100);
    EXPECT_TRUE(Child->HierarchyLock);
    Root->Sleep(150);
    EXPECT_EQ(Root->RestCount, 1);
    EXPECT_EQ(Child->RestCount, 1);
}

// ==================================================================================================
// Shape: rigidity and the inversion repair
// ==================================================================================================

TEST(DynamicsShape, SetTransformLeavesNoVelocityAndMatrixMapsShape) {
    TDynamicsEnv E = MakeEnv({});
    auto B = FreeBody(E);
    TA4x3f M = At({5, 6, 7});
    // Together with the next row this is a quarter turn about z. It is a proper rotation with
    // determinant +1, so the points can take it up without being mirrored.
    M[0] = {0, 1, 0};
    M[1] = {-1, 0, 0};
    B->SetTransform(M);
    EXPECT_EQ(B->CrPoint, B->PrPoint);
    EXPECT_EQ(B->CrPoint, B->OlPoint);
    for (int I = 0; I < 4; ++I)
        for (int K = 0; K < 3; ++K) EXPECT_NEAR(B->OutMat[size_t(I)][size_t(K)], M[size_t(I)][size_t(K)], 1e-5f);
}

struct TInvertCase {
    const char* Name;
    // Both must be indices from 0 to 3 and differ, since trading a point with itself would leave
    // the handedness unchanged.
    int Swap0, Swap1;   // points traded to turn the tetrahedron inside out
    bool Mirrored;      // the authored shape has the other handedness
};

class TInvertTest : public ::testing::TestWithParam<TInvertCase> {};

TEST_P(TInvertTest, InsideOutShapeIsRepaired) {
    const TInvertCase& C = GetParam();
    TDynamicsEnv E = MakeEnv({});
    auto B = std::make_unique<TTetraRBD>();
    // Edge 0-1 is 20 long, edge 2-3 is 24 and the other four are about 17.55. Trading 0 with 1, or
    // 2 with 3, therefore leaves all six lengths exactly right: distances alone cannot show the
    // inversion, only the sign of the volume can.
    TA4x3f Shape = {{{10, 0, 0}, {-10, 0, 0}, {0, 12, 8}, {0, -12, 8}}};
    if (C.Mirrored) std::swap(Shape[2], Shape[3]);
    B->SetShape(Shape, At({0, 0, 0}));
    ASSERT_TRUE(B->Initialise(E));
    // For the plain shape this is -3840 and for the mirrored one +3840. The checks below multiply
    // by it instead of expecting a fixed sign, because inside out means opposite to the authored
    // shape, not negative.
    const float Authored = SignedVolume(B->CrPoint);
    // Untouched, the repair leaves it alone whatever its handedness.
    B->SolveLocalConstraints();
    for (int I = 0; I < 4; ++I)
        for (int K = 0; K < 3; ++K) EXPECT_NEAR(B->CrPoint[size_t(I)][size_t(K)], Shape[size_t(I)][size_t(K)], 1e-4f) << C.Name;
    std::swap(B->CrPoint[size_t(C.Swap0)], B->CrPoint[size_t(C.Swap1)]);
    ASSERT_LT(SignedVolume(B->CrPoint) * Authored, 0) << C.Name;
    // The solver works by repeated correction, so the repair gets 20 passes to turn the body and
    // bring its edges back within 1 percent.
    for (int I = 0; I < 20; ++I) B->SolveLocalConstraints();
    EXPECT_GT(SignedVolume(B->CrPoint) * Authored, 0) << C.Name << ": still inside out";
    for (int I = 0; I < 4; ++I)
        for (int K = I + 1; K < 4; ++K) {
            const float Want = std::sqrt(DistSqVec3(Shape[size_t(I)], Shape[size_t(K)]));
            EXPECT_NEAR(std::sqrt(DistSqVec3(B->CrPoint[size_t(I)], B->CrPoint[size_t(K)])), Want, 0.01f * Want)
                << C.Name << " edge " << I << K;
        }
}

INSTANTIATE_TEST_SUITE_P(Dynamics, TInvertTest, ::testing::Values(
    TInvertCase{"SwapEdge01", 0, 1, false},
    TInvertCase{"SwapEdge23", 2, 3, false},
    TInvertCase{"MirroredSwap01", 0, 1, true}), [](const auto& I) { return std::string(I.param.Name); });

// ==================================================================================================
// Links
// ==================================================================================================

TEST(DynamicsLinks, BodyLinksPullAsTheirKind) {
    // One solve is run for each case and the movement of A's anchor is measured. A rigid link
    // pulls at any gap, a slack one only once the gap exceeds its link distance: 5 is within 10,
    // 30 is beyond it.
    struct TCase {
        const char* Name;
        float Gap;        // distance between the anchors
        float Slack;      // link distance (0 = rigid)
        bool Pulls;
        // For the ordinary cases this is the gap itself, so the anchor may not shoot past its
        // partner. The 5000 gap is held to 1000, with 0.01 left for rounding.
        float MaxMove;    // the most one anchor may move in one solve
    };
    const TCase Cases[] = {
        {"RigidCloses", 5, 0, true, 5},
        {"SlackWithinDoesNotPull", 5, 10, false, 0},
        {"SlackBeyondPulls", 30, 10, true, 30},
        {"FarStretchCountsAs1000", 5000, 0, true, 1000.01f},
    };
    for (const TCase& C : Cases) {
        TDynamicsEnv E = MakeEnv({});
        auto A = FreeBody(E), B = FreeBody(E, {C.Gap, 0, 0});
        ASSERT_TRUE(A->AddLink(B.get(), nullptr, {0, 0, 0}, 1, C.Slack, {0, 0, 0}));
        A->Link[0].PDst = C.Gap;   // as set up: the distance the link was made at
        // LCs holds four weights over the body's points, so the same weights give the anchor's
        // world position before and after the solve.
        const TA3f A0 = TetraPoint(A->CrPoint, A->Link[0].LCs);
        A->SolveConstraints();
        const TA3f A1 = TetraPoint(A->CrPoint, A->Link[0].LCs);
        const float Moved = std::sqrt(DistSqVec3(A0, A1));
        if (C.Pulls) {
            EXPECT_GT(Moved, 1e-3f) << C.Name;
        } else {
            EXPECT_LT(Moved, 1e-4f) << C.Name;
        }
        EXPECT_LE(Moved, C.MaxMove) << C.Name;
        // B lies on the +x side of A, so a pull must raise x; the distance moved alone would also
        // accept a push.
        if (C.Pulls) {
            EXPECT_GT(A1[0], A0[0]) << C.Name << ": pulled the wrong way";
        }
    }
}

TEST(DynamicsLinks, SliderKeepsItsPositionBetweenEnds) {
    TDynamicsEnv E = MakeEnv({});
    T3DNode Rail;   // the slide runs from the rail's origin along +x for 50
    // One start before the beginning of the slide, one within it and one past its end. The anchor
    // must finish between 0 and 50 each time.
    for (float X : {-40.0f, 25.0f, 90.0f}) {
        auto B = FreeBody(E, {X, 3, 0});
        ASSERT_TRUE(B->AddLink(nullptr, &Rail, {0, 0, 0}, 1, 0, {0, 0, 0}));
        TRBLink& L = B->Link[0];
        // The link was made as an ordinary one and is turned into a slider by hand. Dst then means
        // the length of the slide, and PDst is a fraction along it from 0 to 1, so 0.5 starts at x
        // = 25; on a body link PDst is a distance in units.
        L.Flags |= LF_Slider;
        L.Axs = {1, 0, 0};
        L.Dst = 50;
        L.Fric = 0.01f;
        L.PDst = 0.5f;
        // The body starts 3 above the rail. Halving that 12 times already gives less than 0.001,
        // so 40 passes leave ample room.
        for (int I = 0; I < 40; ++I) B->SolveConstraints();   // each pass halves the gap
        EXPECT_GE(L.PDst, 0);
        EXPECT_LE(L.PDst, 1);
        const TA3f A = TetraPoint(B->CrPoint, L.LCs);
        EXPECT_NEAR(A[1], 0, 1e-3f) << X << ": not drawn onto the rail";
        EXPECT_GE(A[0], -1e-3f) << X;
        EXPECT_LE(A[0], 50 + 1e-3f) << X;
    }
}

TEST(DynamicsLinks, AuthoredLinksBecomeWorkingLinks) {
    TDynamicsEnv E = MakeEnv({});
    auto Parent = FreeBody(E, {0, 0, 0});
    T3DNode Door;
    Door.LclMat = At({100, 0, 0});
    // The world matrix is set by hand, since nothing in this test updates the node's matrices
    // before the body is attached.
    Door.WrlMat = Door.LclMat;
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(10);
    Body->Scale = 2;
    TRBLink L;
    L.LCs = {5, 0, 0, 0};    // authored: a point of the node's frame
    L.RCs = {-5, 0, 0, 0};   // and one of the parent's, relative to the node
    L.Dst = 3;
    Body->Link.push_back(L);
    Body->Link.push_back(L);
    // Attach moves the body into the node's PhysObj. The returned pointer does not own it and is
    // valid only until that is reset.
    const PTetraRBD B = TTetraRBD::Attach(&Door, std::move(Body));
    // Until this call LCs and RCs are points in xyz; after it they are weights over the four
    // points of each body. TetraPoint gives a meaningful position only from here on.
    B->InitBodyLinks(Parent.get(), nullptr);
    ASSERT_EQ(B->Link.size(), 2u);
    const TRBLink& W = B->Link[0];
    EXPECT_EQ(W.Flags, uint32_t(LF_Body));
    EXPECT_EQ(W.RBody, Parent.get());
    EXPECT_FLOAT_EQ(W.Dst, 6);
    const TA3f A = TetraPoint(B->CrPoint, W.LCs), R = TetraPoint(Parent->CrPoint, W.RCs);
    EXPECT_NEAR(A[0], 110, 1e-3f);   // 5 x 2 in the node at 100
    EXPECT_NEAR(R[0], 90, 1e-3f);    // -5 x 2 + the node's 100, on the parent
    // The distance between the anchors at the time of linking, 110 - 90, is kept apart from Dst,
    // which is the authored 3 times the scale of 2.
    EXPECT_NEAR(W.PDst, 20, 1e-3f);
    // Frees the body while both its node and the parent it is linked to still exist.
    Door.PhysObj.reset();
}

TEST(DynamicsShape, GetTransformPlacesTheNodeBetweenSteps) {
    TDynamicsEnv E = MakeEnv({});
    T3DNode Node;
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(10);
    const PTetraRBD B = TTetraRBD::Attach(&Node, std::move(Body));
    ASSERT_TRUE(B->Initialise(E));
    EXPECT_TRUE(Node.NodeFlag & NF_PlacedByBody);
    EXPECT_EQ(Node.PhysObj.get(), B);
    for (int I = 0; I < 4; ++I) B->OlPoint[size_t(I)][0] -= 10;   // moved 10 along x since the old step
    // The blend runs from the old points at x = -10 to the current ones at 0, so a quarter of the
    // way is -10 + 0.25 x 10 = -7.5.
    B->GetTransform(0.25f);
    EXPECT_NEAR(Node.WrlMat[3][0], -7.5f, 1e-4f);
    EXPECT_NEAR(Node.WrlMat[0][0], 1, 1e-5f);
    EXPECT_EQ(Node.ValidateID, 1u);
}

// ==================================================================================================
// Resting contacts
// ==================================================================================================

TEST(DynamicsContacts, FourthOrNearContactIsRefused) {
    // Contacts are told apart by their weights. The second differs from the first by only 0.1 in
    // two weights, while the corners differ from each other by a full 1, so the last refusal can
    // only come from the limit of three.
    TTetraRBD B;
    EXPECT_NE(B.AddContact({1, 0, 0, 0}), nullptr);
    EXPECT_EQ(B.AddContact({0.9f, 0.1f, 0, 0}), nullptr) << "within 0.4 of the first";
    EXPECT_NE(B.AddContact({0, 1, 0, 0}), nullptr);
    EXPECT_NE(B.AddContact({0, 0, 1, 0}), nullptr);
    EXPECT_EQ(B.AddContact({0, 0, 0, 1}), nullptr) << "a fourth";
    EXPECT_EQ(B.RCntcts, 3);
}

TEST(DynamicsContacts, HoldsUntilLiftedHalfAUnit) {
    TDynamicsEnv E = MakeEnv({});
    // The two lifts lie either side of the breaking distance of 0.5.
    for (float Lift : {0.3f, 0.6f}) {
        auto B = FreeBody(E);
        TRestingContact* C = B->AddContact({0.25f, 0.25f, 0.25f, 0.25f});
        // The pointer leads to the body's own contact record. AddContact takes only the weights,
        // so the normal, strength and world point are filled in here before solving.
        ASSERT_NE(C, nullptr);
        C->Nrml = {0, 1, 0};
        C->Strn = 0.2f;
        C->CRem = {0, 0, 0, 0};   // the world point the body rests on
        for (TA3f& P : B->CrPoint) P[1] += Lift;
        // What remains after each pass is three quarters of the gap: 0.3 falls to about 0.001
        // after 20 passes and to nearly nothing after 60.
        for (int I = 0; I < 60; ++I) B->SolveContacts();   // each pass draws the anchor a quarter of the way
        if (Lift < 0.5f) {
            EXPECT_EQ(B->RCntcts, 1);
            EXPECT_NEAR(TetraPoint(B->CrPoint, {0.25f, 0.25f, 0.25f, 0.25f})[1], 0, 1e-3f) << "held to its point";
        } else {
            EXPECT_EQ(B->RCntcts, 0) << "lifted more than 0.5: breaks";
        }
    }
}

// ==================================================================================================
// Impacts, removal
// ==================================================================================================

TEST(DynamicsImpacts, SoundLevelsFollowMassAndSpeed) {
    // IMass is the inverse mass, so 0.05 is a body of mass 20, expected to sound quieter (x 0.6)
    // and lower (0.65 instead of 0.91). Speeds of 100 and 200 give the same base gain of 1.5, so
    // the level has reached its ceiling by 100, and 50 gives half of it.
    struct TCase { float Speed, IMass, Gain, Pitch; };
    const TCase Cases[] = {
        {50, 1, 0.75f, 0.9f * 0.91f},
        {200, 1, 1.5f, 1.2f * 0.91f},
        {100, 0.05f, 1.5f * 0.6f, 1.2f * 0.65f},
    };
    for (const TCase& C : Cases) {
        float G, P;
        ImpactSoundLevels(C.Speed, C.IMass, G, P);
        EXPECT_NEAR(G, C.Gain, 1e-5f) << C.Speed << " " << C.IMass;
        EXPECT_NEAR(P, C.Pitch, 1e-5f) << C.Speed << " " << C.IMass;
    }
}

TEST(DynamicsImpacts, SoundIsThrottledAndSilentBodiesStopAsking) {
    TTetraRBD B;
    // The game time is shared program state: this test moves it by hand and sets it back to 0 at
    // the end so that later tests do not inherit it.
    MainState().GameTime = 1000;
    B.Impact(0, 0.4f);
    EXPECT_EQ(B.ColSoundTime, 0u) << "too slow to sound";
    B.Impact(0, 50);
    EXPECT_EQ(B.ColSoundTime, std::numeric_limits<uint32_t>::max()) << "no sound: never asks again";
    TSoundSet Set;
    Set.Count = 1;
    Set.Sounds[0] = 1;
    TTetraRBD C;
    C.ColSound = &Set;
    C.Impact(0, 50);   // k = 0.5: next sound after 220 - 85 + (0..99) ms
    EXPECT_GE(C.ColSoundTime, 1000u + 135);
    EXPECT_LE(C.ColSoundTime, 1000u + 234);
    const uint32_t Next = C.ColSoundTime;
    // At exactly the stored time the body must still keep quiet. Had it sounded, ColSoundTime
    // would have moved on by at least 135.
    MainState().GameTime = int32_t(Next);
    C.Impact(0, 50);
    EXPECT_EQ(C.ColSoundTime, Next) << "not past the time yet";
    MainState().GameTime = 0;
}

TEST(DynamicsRemoval, FallingBelowTheWorldQueuesRemovalOnce) {
    TScene Scene;
    auto Owned = std::make_unique<T3DNode>();
    const P3DNode Node = Scene.AddChild(std::move(Owned));
    ASSERT_NE(Node, nullptr);
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(5);
    // The world matrix comes before Attach, because the body takes its starting place from the
    // node.
    Node->WrlMat = At({0, -4990, 0});
    const PTetraRBD B = TTetraRBD::Attach(Node, std::move(Body));
    TDynamicsEnv E = MakeEnv({});
    ASSERT_TRUE(B->Initialise(E));
    const size_t Before = Scene.RemNode.size();
    // From -4990 the body would fall about 560 in 100 steps, well past the world floor. The
    // stepping goes on after the removal is queued, which is what shows that the node is not
    // queued a second time.
    for (int N = 1; N <= 100; ++N) B->Integrate(N);
    EXPECT_TRUE(B->PCState & PS_Removed);
    EXPECT_EQ(Scene.RemNode.size(), Before + 1);
}

// ==================================================================================================
// Physical effects
// ==================================================================================================

TEST(DynamicsEffects, IntegrateKeepsVelocityGrowsAndFades) {
    TPhysEffect F;
    // The effect has no velocity field to start from: the difference between CPos and LPos, 2
    // along x, is carried on, giving 12 and a VelMag of 2.
    F.CPos = {10, 0, 0};
    F.LPos = {8, 0, 0};
    F.Life = F.MaxLife = 10;
    F.Growth = 2;
    F.RExt = 5;
    F.Integrate();
    EXPECT_EQ(F.CPos, (TA3f{12, 0, 0}));
    EXPECT_FLOAT_EQ(F.VelMag, 2);
    EXPECT_FLOAT_EQ(F.RExt, 7);
    EXPECT_FLOAT_EQ(F.Str, 1);
    EXPECT_EQ(F.Life, 9);
    F.Integrate();
    // Strength is life over full life, taken before the life is counted down: 10/10 in the first
    // step, 9/10 in the second.
    EXPECT_FLOAT_EQ(F.Str, 0.9f);
}

TEST(DynamicsEffects, ApplyPushesAsTheRulesSay) {
    TDynamicsEnv E = MakeEnv({});
    struct TCase {
        const char* Name;
        TA3f BodyAt;
        TA3f BodyVel;
        bool Owned;
        int32_t Pushed;   // points moved
        bool Woken;
    };
    // Pushing and waking are separate results. A body faster than the effect (10 against 2) is
    // woken but not pushed, and the owner gets neither. In the last case point 3 is also within
    // reach at x = -52, yet only point 0 moves: the first point out of reach ends the loop, and
    // the body is not woken.
    const TCase Cases[] = {
        {"Near", {20, 0, 0}, {0, 0, 0}, false, 4, true},
        {"Owner", {20, 0, 0}, {0, 0, 0}, true, 0, false},
        {"OutrunsTheEffect", {20, 0, 0}, {10, 0, 0}, false, 0, true},
        {"FarPointStopsThePush", {-62, 0, 0}, {0, 0, 0}, false, 1, false},
    };
    for (const TCase& C : Cases) {
        auto B = FreeBody(E, C.BodyAt, 10);
        // Put to sleep by hand, so that a RestCount of 256 afterwards can only come from the
        // effect waking it.
        B->RestCount = 0;
        B->PCState |= PS_Asleep;
        GiveVelocity(*B, C.BodyVel);
        TPhysEffect F;
        F.Cnt = {0, 0, 0};
        F.RExt = 48;   // reach 72: of the body at -62, point 0 lies within (52 in x), point 1 not (72)
        // VelMag is set along with CVel because Integrate, which would work it out, is not run
        // here.
        F.CVel = {2, 0, 0};
        F.VelMag = 2;
        if (C.Owned) F.Owner = B.get();
        const TA4x3f Before = B->CrPoint;
        F.Apply(*B);
        int32_t Moved = 0;
        for (int I = 0; I < 4; ++I) Moved += B->CrPoint[size_t(I)] != Before[size_t(I)];
        EXPECT_EQ(Moved, C.Pushed) << C.Name;
        EXPECT_EQ(B->RestCount == 256, C.Woken) << C.Name;
    }
}

// ==================================================================================================
// Bad data
// ==================================================================================================

struct TBadCase {
    const char* Name;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it,
    // with their auto& parameter deduced from this signature.
    void (*Spoil)(TTetraRBD& B, std::vector<std::unique_ptr<TTetraRBD>>& Others);
    const char* Why;
};

class TBadBodyTest : public ::testing::TestWithParam<TBadCase> {};

TEST_P(TBadBodyTest, IsRefusedAndNeverIntegrated) {
    const TBadCase& C = GetParam();
    // The sink keeps messages from earlier work, and an old refusal would satisfy the text checks
    // below.
    ClearCaught();
    TDynamicsEnv E = MakeEnv({});
    auto B = std::make_unique<TTetraRBD>();
    // The body is sound up to this point, so the refusal can only come from the one thing Spoil
    // changes.
    B->SetShape(CubeTetra(10), At({0, 100, 0}));
    std::vector<std::unique_ptr<TTetraRBD>> Others;
    C.Spoil(*B, Others);
    EXPECT_FALSE(B->Initialise(E)) << C.Name;
    EXPECT_FALSE(B->PCState & PS_Initialised) << C.Name;
    EXPECT_TRUE(CaughtContains("refused")) << C.Name;
    EXPECT_TRUE(CaughtContains(C.Why)) << C.Name;
    const TA4x3f Before = B->CrPoint;
    for (int N = 1; N <= 5; ++N) B->Integrate(N);
    for (int I = 0; I < 4; ++I)
        for (int K = 0; K < 3; ++K) {
            const float V = B->CrPoint[size_t(I)][size_t(K)], W = Before[size_t(I)][size_t(K)];
            // NaN never equals itself, so an unchanged NaN has to be accepted explicitly or the
            // NaNPoint case would look as if it had been stepped.
            EXPECT_TRUE(V == W || (std::isnan(V) && std::isnan(W))) << C.Name << ": integrated";
        }
}

// IMass is the inverse mass, so infinity is how a mass of zero appears. TooManySpheres and
// LinkToItself first see the setter refuse, then put the bad data straight into the body, so that
// Initialise has to find it by its own check.
INSTANTIATE_TEST_SUITE_P(Dynamics, TBadBodyTest, ::testing::Values(
    TBadCase{"ZeroMass", [](TTetraRBD& B, auto&) { B.IMass = std::numeric_limits<float>::infinity(); }, "mass"},
    TBadCase{"NegativeMass", [](TTetraRBD& B, auto&) { B.IMass = -1; }, "mass"},
    TBadCase{"NoVolumeMaterial", [](TTetraRBD& B, auto&) { B.Volume = 0; B.InitBodyMaterial(2, nullptr); }, "mass"},
    TBadCase{"NaNPoint", [](TTetraRBD& B, auto&) { B.CrPoint[2][1] = std::nanf(""); }, "not numbers"},
    TBadCase{"FlatShape", [](TTetraRBD& B, auto&) {
        B.SetShape({{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}}}, At({0, 0, 0}));
    }, "flat"},
    TBadCase{"TooManySpheres", [](TTetraRBD& B, auto&) {
        std::vector<TSphere> S(513, TSphere{{0, 0, 0}, 1});
        EXPECT_FALSE(B.SetColSpheres(S));
        B.ColSp = std::make_shared<const TColSpheres>(S);   // as a producer that skipped the check
    }, "513 collision spheres"},
    TBadCase{"LinkToItself", [](TTetraRBD& B, auto&) {
        EXPECT_FALSE(B.AddLink(&B, nullptr, {0, 0, 0}, 1, 0, {0, 0, 0}));
        TRBLink L;
        L.RBody = &B;
        L.Flags = LF_Body;
        B.Link.push_back(L);   // as a reader that skipped the check
    }, "itself"}), [](const auto& I) { return std::string(I.param.Name); });

TEST(DynamicsBadData, BodyPushedIntoNaNLeavesTheSimulation) {
    TDynamicsEnv E = MakeEnv({});
    auto B = FreeBody(E, {0, 100, 0});
    // One good step comes first, so the body is accepted and running when its point goes bad; the
    // check under test is the one made while stepping, not the one in Initialise.
    B->Integrate(1);
    B->CrPoint[1][0] = std::nanf("");   // what a push out of a face with NaN corners leaves
    ClearCaught();
    B->Integrate(2);
    EXPECT_TRUE(CaughtContains("stopped: its points are not numbers"));
    EXPECT_FALSE(B->PCState & PS_Initialised);
    EXPECT_TRUE(B->PCState & PS_NoCollisions);
    // Adding the coordinates tests all three at once, since a NaN or an infinity in any of them
    // keeps the sum from being finite.
    for (const TA3f& P : B->CrPoint) EXPECT_TRUE(std::isfinite(P[0] + P[1] + P[2]));
    // Equal current and previous points mean the body is left without velocity.
    EXPECT_EQ(B->CrPoint, B->PrPoint);
    const TA4x3f Kept = B->CrPoint;
    B->Integrate(3);
    EXPECT_EQ(B->CrPoint, Kept) << "no longer stepped";
    EXPECT_EQ(CaughtSoFar().size(), 1u) << "reported once";
}

// The check is made before the old set is replaced: after the refused 513 the body still holds its
// 512 spheres.
TEST(DynamicsBadData, SphereCapIsExactly512) {
    TTetraRBD B;
    B.SetShape(CubeTetra(10), At({0, 0, 0}));
    std::vector<TSphere> S(512, TSphere{{0, 0, 0}, 1});
    EXPECT_TRUE(B.SetColSpheres(S));
    S.push_back({{0, 0, 0}, 1});
    ClearCaught();
    EXPECT_FALSE(B.SetColSpheres(S));
    EXPECT_EQ(B.ColSp->size(), 512u) << "the refused set leaves the old one";
    EXPECT_FALSE(B.SetColSpheres(std::vector<TSphere>{{{0, 0, 0}, 0}})) << "a sphere without radius";
}

}  // namespace
