/*
 * Simulates branching electric arcs as chains of points and draws them as textured ribbons facing
 * the camera. Configure sizes a fixed pool of tendrils over shared point buffers and has to come
 * first. Integrate then works on that pool at each step: it ages, trims and forks the tendrils,
 * moves their points and measures the result. GetTransform turns the current points into ribbon
 * vertices and drives the light and the sound, and RenderGeom draws what it left. Lock guards the
 * pool between stepping and drawing. The builders at the end assemble ready-made effects.
 */
#include "physics/effects/LM_Tendrils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/LMA_SoundBuffers.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_Names.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "render/effects/LM_PostEffects.h"
#include "render/renderer/LM_3DView.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

TA3f Mid3(const TA3f& A, const TA3f& B) { return {(A[0] + B[0]) / 2, (A[1] + B[1]) / 2, (A[2] + B[2]) / 2}; }
// A scaled to length L; a vector too short to have a direction stays as it is.
TA3f ScaledTo(const TA3f& A, float L) {
    // ScaleVec3 works on the copy R. Callers that need a real direction must deal with a null
    // vector themselves, as AddRandomTendril does.
    const float N = LengthVec3(A);
    TA3f R = A;
    return N > 1e-12f ? ScaleVec3(R, L / N) : R;
}
bool Finite3(const TA3f& A) { return std::isfinite(A[0]) && std::isfinite(A[1]) && std::isfinite(A[2]); }

// The light and the node of the arc: run-time nodes left out of instances.
constexpr uint32_t EffectChildFlags = NF_RunTime | NF_NotInstanced;   // 0x9000
constexpr uint32_t LightObjFlags = uint32_t(OF_LightNotSpot) | OF_Attenuated | OF_CastShadows;
// GetTransform builds no ribbons when none of these bits is set in the node's VisBits; the top bit
// alone does not count.
constexpr uint32_t SeenByAView = 0x7FFFFFFF;
// The ribbon's texture coordinates on unit 0 (client-array bits 8-9 = 1: the first coordinate set).
constexpr uint32_t RibbonTexSet = 0x100;
// A sound loops (SetSourceSound's state bits).
constexpr uint32_t LoopingSound = 0x10;

// The texture's noise is mixed with the coordinate across the ribbon as 0.3 noise + 0.7 v, then
// folded to 1 - |2x - 1|. With noise 0.5, the middle (v 0.5) gives 1 and the edge (v 0) gives 0.3.
// The 24th power makes the narrow core in colour env[2], the 6th power the wider halo in env[1].
// Vertex alpha scales the result, which is how AddRibbon fades the ends.
constexpr const char* RibbonProgram =
    "!!ARBfp1.0OPTION ARB_precision_hint_fastest;PARAM c0 = {0.3,2,-1,1};PARAM c1 = {24,6,0.2,0.25};TEMP r0, "
    "r1;ADD r0.xy, fragment.texcoord[0], program.env[0];MUL r0.y, r0.y, c1.w;TEX r0.x, r0, texture[0], 2D;LRP "
    "r0.x, c0.x, r0.x, fragment.texcoord[0].y;MAD r0.x, r0.x, c0.y, c0.z;ABS r0.x, r0.x;SUB r0.x, c0.w, r0.x;POW "
    "r0.y, r0.x, c1.x;POW r0.x, r0.x, c1.y;LRP r1.xyz, r0.y, program.env[2], fragment.color;MUL r1.xyz, r1, "
    "r0.y;MAD r1.xyz, program.env[1], r0.x, r1;MUL result.color.xyz, r1, fragment.color.w;END";

struct TTendrilDrawing {
    GLuint Fp = 0;
    // Set even when the program could not be made, so a refusal is not retried on every draw;
    // ReleaseTendrilDrawing clears it.
    bool Made = false;
    bool Reported = false;        // a failed draw is reported once per run
};
TTendrilDrawing& Drawing() {
    static TTendrilDrawing D;
    return D;
}

// The cubic Hermite curve of segment A (from P[A-1] to P[A]) of N points at T.
TA3f TendrilSpline(const TA3f* P, int32_t A, int32_t N, float T) {
    const float T2 = T * T, T3 = T2 * T;
    TA3f T0, T1;
    // A is from 1 to N - 1. An inner point's tangent is the whole chord between its two
    // neighbours; an end point has one neighbour, so twice its only segment stands in. This keeps
    // a curve of two points within the array.
    if (A < 2) ScaleVec3(SubVec3To(T0, P[A], P[A - 1]), 2);
    else SubVec3To(T0, P[A], P[A - 2]);
    if (A >= N - 1) ScaleVec3(SubVec3To(T1, P[A], P[A - 1]), 2);
    else SubVec3To(T1, P[A + 1], P[A - 1]);
    // At T = 0.5 the weights are 0.5, 0.5, 0.125 and -0.125, so equal tangents cancel and evenly
    // spaced points on a line stay on that line.
    const float H00 = 2 * T3 - 3 * T2 + 1, H01 = 3 * T2 - 2 * T3, H10 = T3 - 2 * T2 + T, H11 = T3 - T2;
    TA3f R;
    for (size_t K = 0; K < 3; ++K) R[K] = H00 * P[A - 1][K] + H01 * P[A][K] + H10 * T0[K] + H11 * T1[K];
    return R;
}

// Shared by all emitters: held counts are reported once per run, not once per effect.
bool ReportedClamp = false;

} // namespace

// One set of hooks serves all emitters. Until IsCharacterPart is set, SolveRBDCollision returns
// without testing anything.
TTendrilStrikeHooks& TendrilStrikeHooks() {
    static TTendrilStrikeHooks H;
    return H;
}

// ====================================================================================================
// Set-up
// ====================================================================================================

TTendrilEmitter::TTendrilEmitter() { PCFlags = TendrilEmitterPCFlags; }

TTendrilEmitter::~TTendrilEmitter() {
    // The source goes first, since it may still be playing the buffer released after it.
    if (SoundSrc) ReleaseSoundSource(SoundSrc);
    SoundBuf.Reset();
}

// Rebuilds the whole pool, dropping any arcs alive, and leaves one two-point tendril along X. It
// also resets SndGain, TendrilStepLen and Target, so builders change those after this call.
void TTendrilEmitter::Configure(int32_t MaxT, int32_t MaxP, float Scale) {
    // The counts come from level records: hold them to what the ribbon mesh's 16-bit indices can
    // draw (each tendril 4 MaxP + 4 vertices) and to at least one tendril of two points.
    const int32_t AskedT = MaxT, AskedP = MaxP;
    // MaxP is settled first because the limit on MaxT depends on it: at 5 points a tendril takes
    // 24 vertices.
    MaxP = std::clamp(MaxP, MinTendrilPoints, MaxTendrilPoints);
    MaxT = std::clamp(MaxT, 1, MaxRibbonVertices / (4 * MaxP + 4));
    if ((MaxT != AskedT || MaxP != AskedP) && !ReportedClamp) {
        ReportedClamp = true;
        ReportMessage(MK_LogOnly, "Warning",
                      "Electric emitter: " + std::to_string(AskedT) + " tendrils of " + std::to_string(AskedP) +
                          " points cannot be drawn; held to " + std::to_string(MaxT) + " of " + std::to_string(MaxP) + ".");
    }
    if (!std::isfinite(Scale) || Scale <= 0) {
        ReportMessage(MK_LogOnly, "Warning", "Electric emitter: a scale of " + std::to_string(Scale) + " is taken as 1.");
        Scale = 1;
    }
    // GetTransform walks the same buffers under this lock, so it cannot meet them half replaced.
    std::scoped_lock L(Lock);
    MaxTendrils = MaxT;
    MaxPoints = MaxP;
    // AddRibbon takes off half of Decay per sample and two samples per point. With 5 points Decay
    // is 0.25, so a full-energy ribbon of 5 points narrows to nothing just at its last point.
    Decay = 1.0f / float(MaxP - 1);
    // The energy at which rounding still gives two points, the least that makes a ribbon: with 5
    // points it is 0.3, and 5 * 0.3 = 1.5 rounds to 2.
    MinEnergy = 1.5f / float(MaxP);
    TendrilStepLen = 4 * Scale;
    TendrilWidth = 2 * Scale;
    const size_t N = size_t(MaxT) * size_t(MaxP);
    PtBuf.assign(N, TA3f{});
    PpBuf.assign(N, TA3f{});
    ForkBuf.assign(N, nullptr);
    SwpBuf.assign(size_t(MaxP), TA3f{});
    SwpPp.assign(size_t(MaxP), TA3f{});
    SwpFork.assign(size_t(MaxP), nullptr);
    Tendril.assign(size_t(MaxT), TTendril{});
    // Each tendril works in its own run of MaxP entries. Pt, Pp, Fork and a fork's Org are raw
    // pointers into these vectors, so resizing a vector anywhere but here would leave them
    // dangling.
    for (size_t I = 0; I < size_t(MaxT); ++I) {
        TTendril& T = Tendril[I];
        T.Pt = &PtBuf[I * size_t(MaxP)];
        T.Pp = &PpBuf[I * size_t(MaxP)];
        T.Fork = &ForkBuf[I * size_t(MaxP)];
        T.Org = &Origin;
    }
    SndGain = 0.1f;
    Origin = {0, 0, 0};
    Target = {Origin[0] + float(MaxP) * TendrilStepLen, Origin[1], Origin[2]};
    TTendril& T0 = Tendril[0];
    T0.Pts = 2;
    T0.Org = &Origin;
    T0.Pt[0] = Origin;
    T0.Pt[1] = {Origin[0] + TendrilStepLen, Origin[1], 0};
    T0.Pp[0] = T0.Pt[0];
    T0.Pp[1] = T0.Pt[1];
    T0.Energy = 1;
    // A negative Life does not count down; StepStructure drains energy only at exactly 0.
    T0.Life = -1;
    const size_t V = size_t(MaxT) * size_t(4 * MaxP + 4);
    Vrt.assign(V, TA3f{});
    Tex.assign(V, TA2f{});
    // AddRibbon rewrites only the alpha, so the red, green and blue given here stay for the life
    // of the buffer.
    VCol.assign(V, {25, 0, 255, 0});
    Tri.assign(size_t(MaxT) * size_t(4 * MaxP + 2), {0, 0, 0});
    Tris = Vrts = 0;
}

void TTendrilEmitter::SetObject(P3DNode Node) {
    CObj = Node;
    if (!Node) return;
    Node->NodeFlag |= NF_Dynamic;
    // The callback captures this emitter, which must therefore live as long as the geometry can
    // draw. NewElecGeometry ensures that by making the node own the emitter. The first sub-object
    // has to exist before this call, or nothing is hooked up.
    if (auto* G = dynamic_cast<TGeometry*>(Node); G && !G->SubObj.empty() && G->SubObj[0])
        G->SubObj[0]->RenderProc = [this] { RenderGeom(); };
}

// With OF_SectorSpace the points are world positions, otherwise they are in the node's own space.
// Whatever passes between points and node has to ask this first.
bool TTendrilEmitter::WorldSpace() const { return CObj && (CObj->ObjFlag & OF_SectorSpace); }

void TTendrilEmitter::Initialise() {
    PCState |= PS_Initialised;
    SimStep = SimThreadState().CurSimStepNo;
    AvgPos = CObj ? CObj->WCnt : TA3f{};
    if (SoundBuf && !SoundSrc) {
        // Without a current audio environment or a free source the effect simply stays silent.
        TAudioEnvironment* Env = AudioEnvState().CurAudioEnv.load();
        PSoundSource Src = Env ? Env->AddSoundSource2() : nullptr;
        if (Src) Env->SetSourceSound(Src, SoundBuf, CObj ? CObj->WrlMat[3] : TA3f{}, 0, 1.0f, LoopingSound);
        // Source and environment are published together, because GetTransform reads the pair under
        // this lock.
        std::scoped_lock L(Lock);
        SoundSrc = Src;
        SoundEnv = Src ? Env : nullptr;
    }
}

void TTendrilEmitter::Disable() {
    std::scoped_lock L(Lock);
    if (SoundSrc) ReleaseSoundSource(SoundSrc);
    // GetTransform needs both the source and the environment, so clearing this stops it from
    // moving the source again.
    SoundEnv = nullptr;
}

void TTendrilEmitter::TransformModified() {
    // Only an emitter with a main path has a target to carry along: it stays TargetDist away from
    // the root, on the node's third axis, when the node moves or turns.
    if (!(SysFlags & TSF_MainPath) || !CObj || Tendril.empty() || !Tendril[0].Org) return;
    std::scoped_lock L(Lock);
    MAddVec3To(Target, *Tendril[0].Org, CObj->WrlMat[2], TargetDist);
}

// ====================================================================================================
// The pool
// ====================================================================================================

TTendril* TTendrilEmitter::AddTendril() {
    // Pts == 0 is the sole mark of a free slot. The slot is not reserved here: the caller must set
    // Pts before the next AddTendril, or the same slot is handed out twice. Energy, Life, Org and
    // the points still hold old values and have to be filled in too.
    for (TTendril& T : Tendril)
        if (T.Pts == 0) return &T;
    // A full pool is normal; callers go without the new tendril.
    return nullptr;
}

int32_t TTendrilEmitter::FreeSlots() const {
    int32_t N = 0;
    for (const TTendril& T : Tendril) N += T.Pts == 0;
    return N;
}

// Frees a tendril and the whole tree of forks hanging from it. The link from a parent to Root is
// not touched here; RemoveFork cuts it first.
void TTendrilEmitter::RemoveTendril(TTendril& Root) {
    // Depth first without recursion: a pool of thousands of tendrils may chain its forks as deep.
    std::vector<TTendril*> Stack{&Root};
    while (!Stack.empty()) {
        TTendril* T = Stack.back();
        Stack.pop_back();
        T->Energy = 0;
        T->Pts = 0;
        // The full run is scanned rather than Pts entries, so no old link survives into the slot's
        // next use.
        for (int32_t I = 0; I < MaxPoints; ++I)
            if (TTendril* F = T->Fork[I]) {
                T->Fork[I] = nullptr;
                if (F != T) Stack.push_back(F);
            }
    }
}

// An index outside the run is ignored, and a point without a fork is left as it is, so callers
// need not test first.
void TTendrilEmitter::RemoveFork(TTendril& T, int32_t I) {
    if (I < 0 || I >= MaxPoints) return;
    if (TTendril* F = T.Fork[I]) {
        T.Fork[I] = nullptr;
        if (F != &T) RemoveTendril(*F);
    }
}

TA3f TTendrilEmitter::RandomDir() const {
    // Not a unit vector: each part lies within 0.5 of zero, and the vertical one is squeezed by
    // VrtScale, so 0.5 there gives at most 0.25 up or down.
    return {RandomF() - 0.5f, (RandomF() - 0.5f) * VrtScale, RandomF() - 0.5f};
}

// Starts a free root at Origin with a limited life. It takes no lock itself, since Integrate calls
// it with Lock already held.
TTendril* TTendrilEmitter::AddRandomTendril() {
    TTendril* T = AddTendril();
    if (!T) return nullptr;
    // Once these steps have passed, StepStructure takes 0.1 of energy per step, so the tendril
    // shortens from its tip until its slot is free.
    T->Life = 10 + RandomI(10);
    T->Org = &Origin;
    T->Pt[0] = Origin;
    TA3f R = RandomDir();
    // ScaledTo would leave a null direction as it is and put both points in one place.
    if (LengthVec3(R) < 1e-6f) R = {1, 0, 0};
    AddVec3To(T->Pt[1], T->Pt[0], ScaledTo(R, TendrilStepLen));
    T->Pp[0] = T->Pt[0];
    T->Pp[1] = T->Pt[1];
    T->Energy = 1;
    T->Pts = 2;
    return T;
}

// Grows a fork from point Pi towards the body, replacing any fork already there. Point 0 carries
// no forks, so Pi is raised to 1; a Pi past the tip is refused. The caller holds Lock.
TTendril* TTendrilEmitter::AddTargetedTendril(TTendril& Ti, int32_t Pi, const TTetraRBD& Body) {
    Pi = std::max(Pi, 1);
    if (Pi >= Ti.Pts) return nullptr;
    RemoveFork(Ti, Pi);
    TTendril* F = AddTendril();
    if (!F) return nullptr;
    F->Life = -1;
    Ti.Fork[Pi] = F;
    // Org points at the parent's own point, so StepMotion keeps the fork's root attached as that
    // point wanders.
    F->Org = &Ti.Pt[Pi];
    // Full energy is mostly more than the parent allows at this point, so the next StepStructure
    // tends to promote the strike into the parent's path, or to weaken it if the parent is
    // MainPath.
    F->Energy = 1;
    F->Pt[0] = Ti.Pt[Pi];
    TA3f ToBody;
    AddVec3To(F->Pt[1], F->Pt[0], ScaledTo(SubVec3To(ToBody, Body.OCnt, F->Pt[0]), TendrilStepLen * Ti.Energy));
    F->Pp[0] = F->Pt[0];
    F->Pp[1] = F->Pt[1];
    F->TexPos = RandomF();
    F->Pts = 2;
    return F;
}

// Returns the first broken rule of the pool as text, or an empty string when there is none. It
// takes Lock, so it must not be called with Lock held.
std::string TTendrilEmitter::CheckPool() const {
    std::scoped_lock L(Lock);
    for (size_t K = 0; K < Tendril.size(); ++K) {
        const TTendril& T = Tendril[K];
        const std::string Name = "tendril " + std::to_string(K);
        if (T.Pts < 0 || T.Pts > MaxPoints) return Name + " has " + std::to_string(T.Pts) + " points";
        if (T.Pt != &PtBuf[K * size_t(MaxPoints)] || T.Fork != &ForkBuf[K * size_t(MaxPoints)])
            return Name + " lost its run of the buffers";
        for (int32_t I = 0; I < MaxPoints; ++I) {
            const TTendril* F = T.Fork[I];
            if (!F) continue;
            // StepStructure looks at forks on living points only, so one beyond the tip would hold
            // its slot unattended.
            if (I >= T.Pts) return Name + " keeps a fork past its last point";
            if (F < Tendril.data() || F >= Tendril.data() + Tendril.size()) return Name + " has a fork outside the pool";
        }
        for (int32_t I = 0; I < T.Pts; ++I)
            if (!Finite3(T.Pt[I]) || !Finite3(T.Pp[I])) return Name + " has a point that is not finite";
    }
    return {};
}

// ====================================================================================================
// The step
// ====================================================================================================

void TTendrilEmitter::Integrate() {
    SimStep = SimThreadState().CurSimStepNo;
    std::scoped_lock L(Lock);
    if (Tendril.empty()) return;
    TA3f N{};
    float C = 0;
    if ((SysFlags & TSF_FrontOfPlane) && CObj) {
        // The plane passes through the node with its third axis as normal; a point P is in front
        // of it when N·P is at least C.
        N = CObj->WrlMat[2];
        C = DotVec3(N, CObj->WrlMat[3]);
    }
    TexOfsL = TexOfsC;
    TexOfsC += 0.015f;
    // Both offsets drop together, so the blend in GetTransform still runs forwards: 1.995 and 2.01
    // become 0.995 and 1.01.
    if (TexOfsC > 2) {
        TexOfsC -= 1;
        TexOfsL -= 1;
    }
    // These values amount to no limit. An effect with squeezed height instead keeps its points at
    // or above height 0 and within R of their neighbours' height: a step length of 4 gives R =
    // 1.2.
    float R = 10000, Floor = -10000;
    if (VrtScale < 0.999f) {
        R = 0.3f * TendrilStepLen;
        Floor = 0;
    }
    if (RandSpawn && RandomI(5) == 0) AddRandomTendril();
    // Structure is settled for the whole pool before any point moves, because Promote and
    // RemoveFork change the point counts and fork roots that the motion relies on.
    for (TTendril& T : Tendril) StepStructure(T, R);
    for (TTendril& T : Tendril)
        if (T.Pts > 1) StepMotion(T, R, Floor, N, C);
    // Done after the motion, which would otherwise carry the tip away: the main path ends on
    // Target however many points it has so far.
    if (MainPath && MainPath->Pts > 1) MainPath->Pt[MainPath->Pts - 1] = Target;
    UpdateDimensions();
}

void TTendrilEmitter::StepStructure(TTendril& T, float R) {
    // Forks have a Life of -1, so they do not age here; their energy is changed by their parent in
    // the loop below.
    if (T.Life == 0) T.Energy = std::max(0.0f, T.Energy - 0.1f);
    else if (T.Life > 0) --T.Life;
    // Energy sets the permitted length: with MaxPoints 10, an energy of 0.6 allows 6 points.
    // Shrinking happens here at once, growing one point per step in StepMotion.
    const int32_t O = int32_t(std::lround(float(MaxPoints) * T.Energy));
    if (T.Pts > O) {
        // The forks on the points about to go are removed first, while the indices still cover
        // them.
        for (int32_t I = std::max(O, 0); I < T.Pts; ++I) RemoveFork(T, I);
        T.Pts = std::max(O, 0);
    }
    // A single point makes no ribbon, so the slot is given up. Slots that are already free leave
    // here as well.
    if (T.Pts <= 1) {
        T.Pts = 0;
        T.Energy = 0;
        return;
    }
    // The loop below ends at the last point but one and would not look after a fork on the tip.
    RemoveFork(T, T.Pts - 1);
    // Each pass either moves on or takes a point out; a bound on the passes keeps bad data from
    // spinning here.
    int32_t Guard = 4 * MaxPoints + 8;
    for (int32_t J = 0; J < T.Pts - 2 && Guard-- > 0;) {
        const int32_t I = J + 1;
        const float F = float(O - I) / float(MaxPoints);
        if (TTendril* Fk = T.Fork[I]) {
            // A fork's energy wanders by up to 0.25 per step, which makes branches die, grow and
            // overtake their parent.
            Fk->Energy += (RandomF() - 0.5f) * 0.5f;
            if (Fk->Energy < MinEnergy || Fk->Pts <= 1) {
                RemoveFork(T, I);
            } else if (Fk->Energy > F) {
                // A fork that outgrows its limit becomes the tendril's new course. The main path
                // is excepted since its course must lead to Target, so there the fork is cut back.
                if (&T != MainPath) Promote(T, I, *Fk, F);
                else Fk->Energy = F;
            }
            ++J;
            continue;
        }
        TA3f Gap;
        if (LengthVec3(SubVec3To(Gap, T.Pt[I + 1], T.Pt[J])) < 0.6f * TendrilStepLen * T.Energy) {
            // The point bunches up with its neighbours: the later points move down one place.
            const int32_t Last = T.Pts - 1;
            for (int32_t K = I; K < Last; ++K) T.Pt[K] = T.Pt[K + 1];
            --T.Pts;
            RemoveFork(T, Last);
            continue;
        }
        // Each inner point without a fork tries to grow one, so the arc branches for as long as
        // the pool has free slots.
        if (TTendril* Fk = AddTendril()) {
            Fk->Life = -1;
            Fk->Org = &T.Pt[I];
            // Between MinEnergy and halfway to the limit F: with 0.3 and 0.8 the fork starts
            // somewhere from 0.3 to 0.55.
            Fk->Energy = MinEnergy + RandomF() * (F - MinEnergy) * 0.5f;
            const float M = TendrilStepLen * Fk->Energy;
            TA3f D;
            SubVec3To(D, T.Pt[I], T.Pt[J]);
            // The fork continues the parent's direction at this point, bent by a random part of
            // similar size.
            MAddVec3To(D, ScaledTo(D, M), RandomDir(), M);
            D[1] = std::clamp(D[1], -R, R);
            Fk->Pt[0] = T.Pt[I];
            AddVec3To(Fk->Pt[1], T.Pt[I], D);
            Fk->Pp[0] = Fk->Pt[0];
            Fk->Pp[1] = Fk->Pt[1];
            Fk->TexPos = RandomF();
            Fk->Pts = 2;
            T.Fork[I] = Fk;
        }
        ++J;
    }
}

void TTendrilEmitter::Promote(TTendril& T, int32_t I, TTendril& F, float FEnergy) {
    const int32_t N = T.Pts, M = F.Pts;
    // The exchange gives the tendril M + I points and the fork N - I: a fork too long to take the
    // tendril's place within its run of the buffers keeps its place and is weakened instead.
    if (&F == &T || M + I > MaxPoints || N - I > MaxPoints || M < 2) {
        F.Energy = FEnergy;
        return;
    }
    const int32_t TailT = N - 1 - I, TailF = M - 1;
    // The tail of T is parked in the swap buffers because the next loop overwrites it. Links are
    // cleared as they are moved, so a fork does not end up with two parents or beyond the end of a
    // tail that became shorter.
    for (int32_t K = 0; K < TailT; ++K) {
        SwpBuf[size_t(K)] = T.Pt[I + 1 + K];
        SwpPp[size_t(K)] = T.Pp[I + 1 + K];
        SwpFork[size_t(K)] = T.Fork[I + 1 + K];
        T.Fork[I + 1 + K] = nullptr;
    }
    for (int32_t K = 0; K < TailF; ++K) {
        T.Pt[I + 1 + K] = F.Pt[1 + K];
        T.Pp[I + 1 + K] = F.Pp[1 + K];
        T.Fork[I + 1 + K] = F.Fork[1 + K];
        F.Fork[1 + K] = nullptr;
    }
    for (int32_t K = 0; K < TailT; ++K) {
        F.Pt[1 + K] = SwpBuf[size_t(K)];
        F.Pp[1 + K] = SwpPp[size_t(K)];
        F.Fork[1 + K] = SwpFork[size_t(K)];
    }
    T.Pts = M + I;
    F.Pts = N - I;
    F.Org = &T.Pt[I];
    F.Pt[0] = T.Pt[I];
    F.Pp[0] = F.Pt[0];
    // Velocity is the difference between Pt and Pp, so equal values make the junction start from
    // rest.
    T.Pp[I] = T.Pt[I];
    // The forks that changed sides must be tied to the points they hang from now, or their roots
    // would follow the other tendril.
    for (int32_t K = I + 1; K < T.Pts; ++K)
        if (T.Fork[K]) T.Fork[K]->Org = &T.Pt[K];
    for (int32_t K = 1; K < F.Pts; ++K)
        if (F.Fork[K]) F.Fork[K]->Org = &F.Pt[K];
    F.Energy = FEnergy;
}

// Moves the points by their own inertia: Pp holds where a point was, and the difference from Pt is
// its velocity. Points are handled from root to tip, so J - 1 has already moved in this step while
// J + 1 has not.
void TTendrilEmitter::StepMotion(TTendril& T, float R, float Floor, const TA3f& N, float C) {
    const float M = TendrilStepLen * T.Energy;
    const int32_t O = int32_t(std::lround(float(MaxPoints) * T.Energy));
    if (T.Org) T.Pt[0] = *T.Org;
    // Growth is one point per step, heading from the root through the tip with some random bend.
    if (T.Pts < O && T.Pts < MaxPoints) {
        TA3f D;
        SubVec3To(D, T.Pt[T.Pts - 1], T.Pt[0]);
        MAddVec3To(D, ScaledTo(D, M), RandomDir(), M);
        D[1] = std::clamp(D[1], -R, R);
        TA3f P;
        AddVec3To(P, T.Pt[T.Pts - 1], D);
        T.Pt[T.Pts] = P;
        T.Pp[T.Pts] = P;
        T.Fork[T.Pts] = nullptr;
        ++T.Pts;
    }
    const bool Plane = (SysFlags & TSF_FrontOfPlane) && CObj;
    for (int32_t J = 1; J < T.Pts; ++J) {
        TA3f& P = T.Pt[J];
        if (P[1] < Floor) {
            P[1] = Floor;
            // The old height is raised too, otherwise the correction would count as upward speed
            // in the next step.
            T.Pp[J][1] = Floor;
        }
        if (Plane) {
            const float D = C - DotVec3(N, P);
            if (D > 0) MAddVec3(P, N, D);
        }
        const bool Last = J == T.Pts - 1;
        TA3f Before = P;
        float H0;
        // Mostly a point drifts; about once in thirty steps it is put in a fresh place between its
        // neighbours, which gives the arc its sudden kinks.
        if (RandomI(30) != 0) {
            H0 = Last ? T.Pt[J - 1][1] : (T.Pt[J - 1][1] + T.Pt[J + 1][1]) / 2;
            TA3f V;
            SubVec3To(V, P, T.Pp[J]);
            // More than one unit in a step comes from a jump of the chain rather than from drift,
            // so that speed is dropped instead of being carried on.
            if (LengthSqVec3(V) > 1) V = {};
            ScaleVec3(MAddVec3(V, RandomDir(), 0.02f * TendrilStepLen), 0.9f);
            AddVec3(P, V);
            if (Last) {
                TA3f D;
                SubVec3To(D, P, T.Pt[J - 1]);
                // The tip may not stray more than one step length from the point before it; an
                // inner point stays within half a step length of its neighbours' midpoint. This
                // keeps the chain together.
                if (LengthVec3(D) > TendrilStepLen) AddVec3To(P, T.Pt[J - 1], ScaledTo(D, TendrilStepLen));
            } else {
                const TA3f Mid = Mid3(T.Pt[J - 1], T.Pt[J + 1]);
                TA3f D;
                SubVec3To(D, P, Mid);
                if (LengthVec3(D) > 0.5f * TendrilStepLen) AddVec3To(P, Mid, ScaledTo(D, 0.5f * TendrilStepLen));
            }
        } else {
            if (Last) {
                TA3f D;
                SubVec3To(D, P, T.Pt[J - 1]);
                MAddVec3(AddVec3To(P, T.Pt[J - 1], ScaledTo(D, M)), RandomDir(), 0.5f * M);
                H0 = T.Pt[J - 1][1];
            } else {
                const TA3f Mid = Mid3(T.Pt[J - 1], T.Pt[J + 1]);
                TA3f Span;
                SubVec3To(Span, T.Pt[J + 1], T.Pt[J - 1]);
                MAddVec3To(P, Mid, RandomDir(), 0.25f * LengthVec3(Span));
                H0 = Mid[1];
            }
            // The jump to the new place must not turn into velocity.
            Before = P;
        }
        // H0 is the neighbours' height, so neighbouring points cannot climb or sink away from each
        // other by more than R.
        P[1] = std::clamp(P[1], H0 - R, H0 + R);
        if (Plane) {
            // Moved back in front of the plane after the wander, so no point is ever seen behind it.
            const float D = C - DotVec3(N, P);
            if (D > 0) MAddVec3(P, N, D);
        }
        T.Pp[J] = Before;
    }
}

void TTendrilEmitter::UpdateDimensions() {
    int32_t Total = 0;
    const TA3f Root = WorldSpace() && CObj ? CObj->WrlMat[3] : Origin;
    // Starting the box at the root keeps it meaningful when no tendril is alive.
    TA3f Lo = Root, Hi = Root, Sum{};
    for (const TTendril& T : Tendril)
        for (int32_t I = 0; I < T.Pts; ++I) {
            const TA3f& P = T.Pt[I];
            for (size_t K = 0; K < 3; ++K) {
                Lo[K] = std::min(Lo[K], P[K]);
                Hi[K] = std::max(Hi[K], P[K]);
            }
            AddVec3(Sum, P);
            ++Total;
        }
    TotalPoints = Total;
    SOCnt = Mid3(Lo, Hi);
    // Half the size of the box plus a margin of 5 for the ribbons' width and curves: points from 0
    // to 20 along an axis give 15.
    AddVec3(ScaleVec3(SubVec3To(SBExt, Hi, Lo), 0.5f), TA3f{5, 5, 5});
    SOExt = LengthVec3(SBExt);
    if (Total > 0) ScaleVec3To(AvgPos, Sum, 1.0f / float(Total));
    else AvgPos = SOCnt;
}

void TTendrilEmitter::SolveRBDCollision(TTetraRBD& Body) {
    const TTendrilStrikeHooks& H = TendrilStrikeHooks();
    // Every bit of PCF_BodyPartKind has to be set, and the hook must agree that the part belongs
    // to a character.
    if ((Body.PCFlags & PCF_BodyPartKind) != PCF_BodyPartKind || !H.IsCharacterPart || !H.IsCharacterPart(Body)) return;
    ColRB = &Body;
    Collided = false;
    auto* Mesh = dynamic_cast<TMesh*>(Body.CObj);
    if (!Mesh || !Mesh->SphereSweepColProc) return;
    TA4x3f Inv;
    // The tendrils' points are taken into the body's space, where its mesh is tested.
    InvertMat4x3(Inv, Body.OutMat);
    // Only this thread writes the tendrils: reading them here needs no lock.
    for (size_t K = 0; K < Tendril.size(); ++K) {
        TTendril& T = Tendril[K];
        if (T.Pts <= 2) continue;
        // The last two segments are left out, so a tendril needs at least four points to strike.
        for (int32_t A = 1; A <= T.Pts - 3; ++A) {
            TA3f P0, P1;
            TransformVec3(P0, T.Pt[A - 1], Inv);
            TransformVec3(P1, T.Pt[A], Inv);
            TA3f D;
            SubVec3To(D, P1, P0);
            const float L = LengthVec3(D);
            if (L < 1e-6f) continue;
            TSphereSweepData Sw;
            Sw.SO = P0;
            Sw.Rds = 20;
            Sw.RI1 = L;
            ScaleVec3To(Sw.RD, D, 1 / L);
            // A zero component has no reciprocal; a huge number stands in for it.
            for (size_t X = 0; X < 3; ++X) Sw.RDR[X] = Sw.RD[X] != 0 ? 1 / Sw.RD[X] : 1e30f;
            bool Hit = false;
            Mesh->SphereSweepColProc(&Sw, TSPSwpColProc{[](void* Data, const TA3f&, const TA3f&, int32_t) { *static_cast<bool*>(Data) = true; },
                                                        &Hit});
            if (!Hit) continue;
            Collided = true;
            // Called before Lock is taken, so a hook may use methods of the emitter that lock. The
            // first hit ends the search: one strike per call.
            if (H.Shock) H.Shock(Body, AvgPos, SysScale);
            std::scoped_lock L2(Lock);
            AddTargetedTendril(T, A - 1, Body);
            return;
        }
    }
}

// ====================================================================================================
// Drawing
// ====================================================================================================

void TTendrilEmitter::GetTransform(float Lrp) {
    // The work is done once per frame rather than repeated for the later passes.
    if (ViewState().MSPassMode >= 1 || !CObj) return;
    std::scoped_lock L(Lock);
    if ((State & TES_RemoveWhenEmpty) && TotalPoints == 0) {
        // The flag is cleared first so that the removal is asked for once, even if the node is
        // still around next frame.
        State &= ~uint32_t(TES_RemoveWhenEmpty);
        ++NodeRemovals;
        if (CObj->Sector && CObj->Sector->Scene) CObj->Sector->Scene->RemoveNode(CObj, RM_DeleteWhenFree);
        return;
    }
    CObj->ValidateID = 1;
    CObj->RExt = SOExt;
    CObj->CBExt = SBExt;
    if (WorldSpace()) {
        CObj->WCnt = SOCnt;
        TA4x3f Inv;
        InvertMat4x3(Inv, CObj->WrlMat);
        TransformVec3(CObj->LCnt, SOCnt, Inv);
    } else {
        CObj->LCnt = SOCnt;
        TransformVec3(CObj->WCnt, CObj->LCnt, CObj->WrlMat);
    }
    // Twice the filled share of the pool, from 0 to 2: 30 points out of 20 tendrils of 5 give 0.6.
    // Light and sound both follow it, so the effect brightens and swells as it branches.
    const float K = MaxPoints * MaxTendrils > 0 ? 2.0f * float(TotalPoints) / float(MaxPoints * MaxTendrils) : 0;
    TA3f AvgLocal = AvgPos;
    if (WorldSpace()) {
        TA4x3f Inv;
        InvertMat4x3(Inv, CObj->WrlMat);
        TransformVec3(AvgLocal, AvgPos, Inv);
    }
    if (Light || AmbLight) {
        // A bounded random walk, so the light flickers around its strength without drifting away.
        RLgtMul = std::clamp(RLgtMul + (RandomF() - 0.5f) * 0.5f, 0.75f, 1.2f);
        const float Mul = LgtMul * K * RLgtMul;
        if (Light) {
            Light->Multiplier = Mul;
            Light->UpdateColour();
            Light->UpdateAliases();
            // The light is a child of the node, hence the average point in the node's space.
            Light->LclMat[3] = AvgLocal;
            Light->Updatematrices();
        } else {
            AmbLight->Multiplier = Mul;
            AmbLight->UpdateColour();
            AmbLight->AmbLgt.Flags |= uint32_t(ALF_Position) | ALF_Force;
            AmbLight->Updatematrices();
        }
    }
    if (SoundSrc && SoundEnv) {
        TA3f SPos = AvgPos;
        if (!WorldSpace()) TransformVec3(SPos, AvgPos, CObj->WrlMat);
        RGain = std::clamp(RGain + (RandomF() - 0.5f) * 0.2f, 0.5f, 1.5f);
        RPitch = std::clamp(RPitch + (RandomF() - 0.5f) * 0.05f, 0.8f, 1.1f);
        const float Pitch = K > 1e-8f ? 0.5f + 0.5f * K * RPitch : 1.0f;
        // Volume follows the square of K, so half the points give a quarter of the volume.
        SoundEnv->MoveSource(SoundSrc, SPos, K * K * RGain * SndGain, Pitch);
    }
    // Light and sound are already up to date by now; only the building of ribbons is spared for a
    // node out of view.
    if (!(CObj->VisBits & SeenByAView)) return;
    TA3f V{0, 0, 1};
    if (const T3DView* View = ViewState().CurrentView; View && View->Camera) {
        V = View->Camera->WrlMat[2];
        if (!WorldSpace()) {
            TA4x3f Inv;
            InvertMat4x3(Inv, CObj->WrlMat);
            TA3f Zero{}, Z0, Z1;
            // The view axis is a direction: taking the difference of two transformed points
            // removes the matrix's translation.
            TransformVec3(Z0, Zero, Inv);
            TransformVec3(Z1, V, Inv);
            SubVec3To(V, Z1, Z0);
        }
    }
    TexOfsV = (1 - Lrp) * TexOfsL + Lrp * TexOfsC;
    Tris = 0;
    Vrts = 0;
    for (const TTendril& T : Tendril)
        if (T.Pts > 1 && T.Energy >= MinEnergy) AddRibbon(T, V, Lrp);
    if (Tris > 0) --Tris;   // the last triangle of the last ribbon is not drawn
}

void TTendrilEmitter::AddRibbon(const TTendril& T, const TA3f& V, float) {
    // Every ribbon fits: a tendril of P points takes 2 P vertex pairs and 4 P - 2 triangles, within
    // the 4 MaxPoints + 4 and 4 MaxPoints + 2 Configure gave each.
    const int32_t First = Vrts;
    const float S = 0.075f * TendrilStepLen;
    float E = T.Energy;
    // Width falls slowly at first and quickly near the end: half the energy still gives 0.75 of
    // TendrilWidth.
    float W = (1 - (1 - E) * (1 - E)) * TendrilWidth;
    TA3f C = T.Pt[0], Before = T.Pt[0];
    float U = T.TexPos;
    int32_t Pairs = 0;
    // Places its vertices at the sample before P, because their sideways direction comes from the
    // samples on either side, Before and P. The output thus runs one sample behind the input.
    const auto Pair = [&](const TA3f& P) {
        TA3f Across;
        CrossVec3To(Across, SubVec3To(Across, P, Before), V);
        const TA3f Side = ScaledTo(Across, W);
        const size_t A = size_t(Vrts), B = A + 1;
        SubVec3To(Vrt[A], C, Side);
        AddVec3To(Vrt[B], C, Side);
        Tex[A] = {U, 0};
        Tex[B] = {U, 1};
        VCol[A][3] = VCol[B][3] = 255;
        // From the second pair on, two triangles join it to the pair before.
        if (Pairs > 0) {
            const uint16_t F = uint16_t(Vrts - 2);
            Tri[size_t(Tris++)] = {F, uint16_t(F + 1), uint16_t(F + 3)};
            Tri[size_t(Tris++)] = {F, uint16_t(F + 3), uint16_t(F + 2)};
        }
        Vrts += 2;
        ++Pairs;
        Before = C;
        C = P;
    };
    const auto Sample = [&](const TA3f& P, bool FirstSample) {
        if (!FirstSample) {
            E = std::max(0.0f, E - Decay / 2);
            W = (1 - (1 - E) * (1 - E)) * TendrilWidth;
        }
        Pair(P);
        // The texture runs faster where the ribbon is thin, so its pattern shrinks with the width.
        // The first gap is 0.2 of a segment rather than 0.5, hence the factor 0.4.
        U += (Pairs == 1 ? 0.4f * S : S) / (W + TendrilWidth);
    };
    TA3f Start;
    Sample(LerpVec3To(Start, T.Pt[0], T.Pt[1], 0.2f), true);
    for (int32_t H = 1; H < T.Pts; ++H) {
        Sample(TendrilSpline(T.Pt, H, T.Pts, 0.5f), false);
        Sample(T.Pt[H], false);
    }
    // The tip is given twice: this last call is what writes the pair at the tip itself.
    Sample(T.Pt[T.Pts - 1], false);
    // The ribbon fades in at its root and out at its tip.
    VCol[size_t(First)][3] = VCol[size_t(First) + 1][3] = 0;
    VCol[size_t(Vrts) - 2][3] = VCol[size_t(Vrts) - 1][3] = 0;
}

void TTendrilEmitter::RenderGeom() {
    if (Tris < 1 || !CObj) return;
    TTendrilDrawing& D = Drawing();
    // Made here because the first draw is when a GL context is sure to be current.
    if (!D.Made) {
        D.Made = true;
        D.Fp = CreateFragmentProgram(RibbonProgram);
    }
    const T3DView* View = ViewState().CurrentView;
    float A = 400;
    if (View && View->Camera) A = 400 / std::max(1.0f, DistSqVec3(View->Camera->WrlMat[3], CObj->WCnt));
    TA4x4f Saved{};
    GL.GetFloatv(GL_PROJECTION_MATRIX_, &Saved[0][0]);
    TA4x4f Prj = Saved;
    // Only the entry that scales depth changes, so the ribbons keep their place on the screen. The
    // shift fades with the square of the distance: A is 400 within one unit of the camera and 1 at
    // 20 units.
    Prj[2][2] += A * ViewState().MSPassEnd - 0.25f * A;
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&Prj[0][0]);
    if (GL.BindBufferARB) {
        // With a buffer bound, GL would read the pointers below as offsets into it instead of as
        // addresses of these arrays.
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    // The wireframe overlay draws the ribbons' edges in its own flat colour: positions alone, no
    // glow program, no vertex colours or texture coordinates.
    const bool Wire = RendererState().DrawingWireframes;
    const bool Program = !Wire && D.Fp != 0;
    if (Program) {
        BindFragmentProgram(D.Fp);
        const float P0[4] = {0, TexOfsV, 0, 0}, P1[4] = {0.08f, 0.14f, 0.2f, 0}, P2[4] = {0.65f, 0.4f, 1.0f, 1.0f};
        GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, P0);
        GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 1, P1);
        GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 2, P2);
    }
    if (Wire) {
        SetClientArrays(0);
    } else {
        SetClientArrays(CA_Colours | RibbonTexSet);
        GL.ColorPointer(4, GL_UNSIGNED_BYTE, 0, VCol.data());
        GL.TexCoordPointer(2, GL_FLOAT, 0, Tex.data());
    }
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.VertexPointer(3, GL_FLOAT, 0, Vrt.data());
    GL.DrawElements(GL_TRIANGLES, 3 * Tris, GL_UNSIGNED_SHORT, Tri.data());
    if (Program) BindFragmentProgram(0);
    GL.MatrixMode(GL_PROJECTION);
    // The matrix is put back, since whatever is drawn next shares it.
    GL.LoadMatrixf(&Saved[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    // A driver that refused the draw leaves an error: said once, the picture goes on without it.
    if (const GLenum E = GL.GetError(); E != GL_NO_ERROR && !D.Reported) {
        D.Reported = true;
        ReportMessage(MK_LogOnly, "Warning", "Electric tendrils: drawing failed (GL error " + std::to_string(E) + ").");
    }
    if (!Wire && !Program && !D.Reported) {
        D.Reported = true;
        ReportMessage(MK_LogOnly, "Warning", "Electric tendrils: the ribbons' program was refused; they are drawn flat.");
    }
}

void ReleaseTendrilDrawing() {
    TTendrilDrawing& D = Drawing();
    DeleteFragmentProgram(D.Fp);
    // Lets a later draw make the program again in a new context.
    D.Made = false;
}

// ====================================================================================================
// Builders
// ====================================================================================================

std::vector<uint8_t> ElecMatRecord() {
    TMaterialRecord R;
    R.Head.Emission = {1, 1, 1, 1};
    R.Head.Opacity = 1;
    R.Head.BlendMode = 0x161;
    R.Head.MatParams = 0x480018;
    R.Head.MatParamsEx = 4;
    R.Head.TexParams = 0x700F0;
    R.Head.Requires = 0x111;
    R.Head.PluginBits = 1;
    TMapChunk M = MakeMapChunk(MCT_Emission, "beamnoise01");
    M.Colour = {0.2f, 0.212f, 0.267f, 1.0f};
    R.Maps.push_back(M);
    return BuildMaterialRecord(R);
}

namespace {

std::unique_ptr<TGeometry> NewElecGeometry(TMaterialManager3* Materials, TTendrilEmitter*& Out) {
    auto G = std::make_unique<TGeometry>();
    auto Part = std::make_shared<TSubObject>();
    const std::vector<uint8_t> Rec = ElecMatRecord();
    Part->Material = EffectMaterial(Materials, ElecMaterial, Rec);
    // Must be in place before SetObject, which hangs the draw callback on the first sub-object.
    G->SubObj.push_back(Part);
    G->NodeFlag |= NF_RunTime;
    StrToCStr("_ElecFx", G->Name);
    auto E = std::make_unique<TTendrilEmitter>();
    // Out is borrowed: the geometry owns the emitter through PhysObj, so it is valid only as long
    // as the geometry.
    Out = E.get();
    E->SetObject(G.get());
    G->PhysObj = std::move(E);
    return G;
}

// The builders' sounds, taken once per run and kept (a reference each).
uint32_t OnceSound(const char* Name) {
    static std::vector<std::pair<std::string, uint32_t>> Loaded;
    for (const auto& [N, B] : Loaded)
        if (N == Name) return B;
    const uint32_t B = GetSoundBuffer(Name);
    // A sound that failed to load is not remembered, so the next effect tries again.
    if (B) Loaded.emplace_back(Name, B);
    return B;
}

void TakeSound(TTendrilEmitter& E, const char* Name) {
    const uint32_t B = OnceSound(Name);
    // The emitter's SoundBuf stays empty, and Initialise then takes no source.
    if (!B) return;
    E.SoundBuf = HoldSoundBuffer(Name);   // the emitter's own reference
}

TVoxelLight* AddBlueGlow(TGeometry& G, float BaseMult, float Atten) {
    auto V = std::make_unique<TVoxelLight>();
    V->Colour = {0.6f, 0.65f, 1.0f};
    V->BaseMult = BaseMult;
    V->AttenDist = Atten;
    V->NodeFlag |= EffectChildFlags;
    auto* L = static_cast<TVoxelLight*>(G.AddChild(std::move(V)));
    L->Compile();
    // Dark until GetTransform sets a strength from the points alive.
    L->Multiplier = 0;
    L->UpdateColour();
    return L;
}

} // namespace

std::unique_ptr<TGeometry> CreateElecItemEffect(TScene& Scene) {
    TTendrilEmitter* E = nullptr;
    std::unique_ptr<TGeometry> G = NewElecGeometry(SceneMaterials(Scene), E);
    E->Configure(20, 5, 2);
    // The first arc gets a limited life like the others; RandSpawn keeps replacing those that die.
    E->Tendril[0].Life = 10 + RandomI(10);
    E->LgtMul = 24;
    E->RandSpawn = true;
    TakeSound(*E, "electricity03");
    E->SndGain = 0.075f;
    E->TendrilStepLen *= 0.75f;
    E->PCFlags &= ~uint32_t(PCF_RBDCollisions);
    E->AmbLight = AddBlueGlow(*G, 16, 180);
    return G;
}

std::unique_ptr<TGeometry> CreateElecHitEffect(TScene& Scene) {
    TTendrilEmitter* E = nullptr;
    std::unique_ptr<TGeometry> G = NewElecGeometry(SceneMaterials(Scene), E);
    E->Configure(20, 5, 3);
    E->LgtMul = 16;
    E->SndGain = 0.05f;
    E->Tendril[0].Life = 10 + RandomI(10);
    // With the tendril from Configure this makes seven arcs of limited life. When the last has
    // died, GetTransform takes the node out of the scene.
    for (int32_t I = 0; I < 6; ++I) E->AddRandomTendril();
    E->TendrilStepLen *= 2;
    E->PCFlags &= ~uint32_t(PCF_RBDCollisions);
    E->State = TES_RemoveWhenEmpty;
    E->TotalPoints = 1;   // the first frame, before any step, does not remove it
    E->AmbLight = AddBlueGlow(*G, 8, 100);
    return G;
}

TGeometry* CreateElecNodeEffect(T3DNode& Node, const TElecNodeParams& P, TMaterialManager3* Materials) {
    TTendrilEmitter* E = nullptr;
    std::unique_ptr<TGeometry> G = NewElecGeometry(Materials, E);
    // The root below is a world position, so the points have to be kept in world space.
    G->ObjFlag |= OF_SectorSpace;
    G->NodeFlag |= EffectChildFlags;
    // A scale of 0 would divide the reach by 0: the smallest scale the word can say stands in.
    const float Scale = float(std::max<uint16_t>(P.Scale, 1)) / 1000;
    E->SysScale = Scale;
    E->TargetDist = float(P.Reach);
    // As many points as steps of 4 * Scale fit into the reach: 60 at a scale of 1.5 gives 10. A
    // result of 1 or less falls back to 10.
    const int32_t Points = int32_t(std::lround(float(P.Reach) / (4 * Scale)));
    E->Configure(P.Count ? P.Count : 10, Points > 1 ? Points : 10, Scale);
    E->LgtMul = 0.5f * Scale;
    TakeSound(*E, "electricity01");
    E->VrtScale = 0.5f;
    TTendril& T0 = E->Tendril[0];
    // The root reads the node's position through this pointer at each step and so follows it; Node
    // has to outlive the effect, which becomes its child below.
    T0.Org = &Node.WrlMat[3];
    T0.Pt[0] = Node.WrlMat[3];
    AddVec3To(T0.Pt[1], Node.WrlMat[3], ScaledTo(Node.WrlMat[2], E->TendrilStepLen));
    T0.Pp[0] = T0.Pt[0];
    T0.Pp[1] = T0.Pt[1];
    E->SysFlags = uint32_t(P.Flags) >> 8;
    if (E->SysFlags & TSF_MainPath) {
        // Set after Configure, which refills the pool. This tendril keeps the endless Life it was
        // given there, so the arc to Target does not die out.
        E->MainPath = &T0;
        MAddVec3To(E->Target, Node.WrlMat[3], Node.WrlMat[2], E->TargetDist);
    }
    auto L = std::make_unique<TLightSource>();
    L->Colour = {0.6f, 0.65f, 1.0f};
    L->PosAxis = 3;
    L->NodeFlag |= EffectChildFlags;
    L->ObjFlag |= LightObjFlags;
    L->SdwDtlReduce = 1;
    L->CastShadows = true;
    L->ShadowSoften = 5;
    L->BaseMult = 0.5f * Scale;
    L->AttenDist = 100 * Scale;
    L->Ambient = 2;
    StrToCStr("_ElecLgt", L->Name);
    auto* Light = static_cast<TLightSource*>(G->AddChild(std::move(L)));
    Light->Compile();
    Light->Multiplier = 0.01f;
    Light->UpdateColour();
    E->Light = Light;
    // Node owns the effect from here on; the returned pointer is borrowed.
    return static_cast<TGeometry*>(Node.AddChild(std::move(G)));
}

TTendrilEmitter* NodeTendrils(const T3DNode* Node) {
    // Null for a missing node, for one without physics and for one whose effect is of another
    // kind.
    return Node ? dynamic_cast<TTendrilEmitter*>(Node->PhysObj.get()) : nullptr;
}
