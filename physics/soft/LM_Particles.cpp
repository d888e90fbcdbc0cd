/*
 * Moves, collides and publishes the particles of one system, kept as a ring of slots from Oldest
 * up to, but not including, Newest. Configure sets the rates and the ring's size, Initialise then
 * allocates the ring and links the emitters, and Integrate does nothing until both have happened.
 * A step publishes the state the previous one left, ages and retires, moves what remains, and
 * emits last. The collision operations correct places between steps. The drawing side works from
 * the published copy, which DrawLock guards, so it does not touch the ring itself.
 */
#include "physics/soft/LM_Particles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <string>

#include "audio/LMA_Main.h"
#include "audio/LMA_SoundBuffers.h"
#include "core/maths/LM_Random.h"
#include "core/maths/LM_Vectors.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

// Pushes a particle's sphere out of the contact point (the per-contact answer of the mesh's
// sphere query).
void GetPrtCol(void*, TSphere& Sp, const TA3f& Col, int32_t) {
    // The centre moves along V until it lies exactly Rds from the contact. With a radius of 2 and
    // a distance of 1 the factor is 2 / 1 - 1 = 1, so V is added once and the distance becomes 2.
    // A centre almost on the contact gives no direction and stays where it is.
    TA3f V;
    SubVec3To(V, Sp.Cnt, Col);
    const float L2 = LengthSqVec3(V);
    if (L2 < Sp.Rds * Sp.Rds && L2 >= 1e-8f) MAddVec3(Sp.Cnt, V, Sp.Rds / std::sqrt(L2) - 1);
}

// How far in front of a face a particle stopped by its sweep is left (mesh units).
constexpr float SweepClearance = 0.01f;

} // namespace

// One emitter exists from the start, so SetObject has something to link even when GenEmitters is
// not used.
TParticleSystem::TParticleSystem() {
    PCFlags = ParticleSysPCFlags;
    Emitter.resize(1);
}

TParticleSystem::~TParticleSystem() {
    if (SoundSrc) ReleaseSoundSource(SoundSrc);
    SoundBuf.Reset();
}

// The light's own softness is kept as the base that ApplyLight multiplies each frame; scaling the
// current value instead would compound. Null detaches the light.
void TParticleSystem::AttachLight(TLightSource* L) {
    Light = L;
    if (!L) return;
    ILgtPos = L->LclMat[3];
    BSdwSoft = L->ShadowSoften;
}

// The emitter keeps a pointer to the node's matrix, not a copy, so it follows the node as it
// moves. Emitters made later by GenEmitters are linked there.
void TParticleSystem::SetObject(P3DNode Node) {
    CObj = Node;
    if (!Node) return;
    Node->NodeFlag |= NF_Dynamic;
    Node->ObjFlag |= OF_SectorSpace;
    if (!Emitter.empty()) Emitter[0].LnkMat = &Node->WrlMat;
}

// Turns figures per second into figures per simulation step. The number of emitters enters the
// ring's size, so GenEmitters has to run before this, and Initialise after it.
void TParticleSystem::Configure(const TParticleSysDescriptor& D) {
    Options = D.Options;
    const uint32_t Mode = Options >> PO_RenderModeShift;
    // A rate of 0 or less never emits (the delay between emissions is infinite): the system keeps
    // a ring of the smallest size and Initialise leaves it not spawning.
    SpawnDelay = D.SpawnRate > 0 ? SimStepRate / float(D.SpawnRate) : std::numeric_limits<float>::infinity();
    // A lifetime shorter than one step truncates to 0, and 0 means particles that do not age.
    PrtclLife = int32_t(std::trunc(SimStepRate * D.Lifetime));
    PrtclVel = D.BaseVelocity / SimStepRate;
    PrtclSize = D.BaseSize;
    PrtclGrowth = Mode == PRM_Growing ? D.Growth * D.BaseSize : D.Growth;
    // The full collision radius, which a particle reaches at the end of its life;
    // SolvePrtCollisions scales it by age.
    PrtclRds = D.Growth * D.BaseSize * (Mode == PRM_Streaks ? 1.5f : 1.0f);
    PrtclSpread = D.Spread;
    PrtclSpray = D.Spray;
    PrtclGrav = D.Gravity;
    PrtclCnvrg = D.Converge;
    // Drag is the share of velocity kept after a second, so its root gives the share per step:
    // 0.25 at two steps a second would be 0.5 per step. Zero or less has no logarithm and means no
    // drag.
    PrtclDrag = D.Drag > 0 ? std::exp(std::log(D.Drag) / SimStepRate) : 1.0f;
    const int32_t Emitters = int32_t(Emitter.size());
    const float Rate = float(std::max(D.SpawnRate, 0));
    // Room for what is alive at once, with some to spare: a rate of 20, a lifetime of 3 and 2
    // emitters give trunc(61.501) * 2 + 2 = 124. The sum is done in double so that a huge product
    // reaches the limit test below before it becomes an integer.
    double Max = D.SystemMax >= 1 ? double(D.SystemMax)
                                  : std::trunc(double(Rate) * D.Lifetime + 0.501 + 1) * Emitters + 2;
    // Written as a negated comparison so that a NaN is cut to the limit too.
    if (!(Max <= MaxParticleRing)) {
        ReportMessage(MK_Warning, "Warning", "Particle system " + std::to_string(SystemID) + ": a ring of " +
                      std::to_string(Max) + " particles is cut to " + std::to_string(MaxParticleRing));
        Max = MaxParticleRing;
    }
    MaxPrtcls = std::max(int32_t(Max), 1);
    // The live count expected when the system is in full flow (120 in the example above).
    // LightFlicker divides by it, so SpawnAvg settles near 1.
    SpawnMax = D.SpawnMax >= 1 ? D.SpawnMax : int32_t(std::trunc(double(Rate) * D.Lifetime)) * Emitters;
    PrtDmg = D.Damage;
    if (D.Options & PO_ColourCycle) CycleCols = D.ColCycle;
    SystemAge = uint32_t(std::max(PrtclLife, 0));
    LgtMul = D.LgtCol[3];
    LgtPls = D.LgtCol[5];
    if (D.Sound && std::strlen(D.Sound) > 1) {
        SoundBuf.Reset();
        std::string Name(D.Sound);
        // The cast keeps characters above 127 from reaching tolower as negative values, which is
        // undefined.
        for (char& C : Name) C = char(std::tolower(static_cast<unsigned char>(C)));
        SoundBuf = HoldSoundBuffer(Name);
        SndGain = D.SoundGain;
        // Silent then, as a missing sound is everywhere; the log says which one the data lacks.
        if (!SoundBuf && AudioStarted())
            ReportMessage(MK_LogOnly, "Sound", "Particle system " + std::to_string(SystemID) + ": no sound \"" + Name +
                                                   "\" in Sound.lpk; it stays silent.");
    }
}

// Replaces the emitters with Count new ones at random angles round the node, in its XZ plane. An
// angle is drawn again while it lies too close to an earlier one. Row 1 of an emitter's frame
// points outwards and row 3 is its offset, between half of Spread and all of it.
void TParticleSystem::GenEmitters(int32_t Count, float Spread) {
    Count = std::max(Count, 1);
    std::vector<float> Angle;
    const float MinGap = std::numbers::pi_v<float> / float(Count);
    for (int32_t I = 0; I < Count; ++I) {
        float A = 0;
        // Angles at least pi / Count apart always exist (Count of them fit round the circle with
        // 2 pi / Count between them); a bounded number of draws keeps a bad generator from hanging.
        for (int Try = 0; Try < 1000; ++Try) {
            A = RandomF() * 2 * std::numbers::pi_v<float>;
            bool Ok = true;
            for (float B : Angle) {
                float G = std::fabs(A - B);
                // The gap is taken the short way round: angles 6.2 and 0.1 differ by 6.1, but are
                // really about 0.18 apart.
                G = std::min(G, 2 * std::numbers::pi_v<float> - G);
                if (G < MinGap) Ok = false;
            }
            if (Ok) break;
        }
        // When the draws run out, the last angle is kept even if it is too close.
        Angle.push_back(A);
    }
    Emitter.assign(size_t(Count), TEmitter{});
    for (int32_t I = 0; I < Count; ++I) {
        TEmitter& E = Emitter[size_t(I)];
        const TA3f V{std::cos(Angle[size_t(I)]), 0, -std::sin(Angle[size_t(I)])};
        ScaleVec3To(E.EMat[3], V, Spread * (0.5f + 0.5f * RandomF()));
        E.EMat[1] = V;
        TA3f X;
        CrossVec3To(X, V, TA3f{0, 0, 1});
        const float L = LengthVec3(X);
        // The cross product vanishes when V points along Z; the X axis is perpendicular to it
        // there.
        if (L > 1e-6f) ScaleVec3(X, 1 / L);
        else X = {1, 0, 0};
        E.EMat[0] = X;
        CrossVec3To(E.EMat[2], X, V);
        E.EVel = 0;
        // Minus one is no limit: Integrate counts down positive values and skips an emitter at 0.
        E.EMax = -1;
        E.LnkMat = CObj ? &CObj->WrlMat : nullptr;
    }
}

// Takes the emitters' present places as their previous ones, so the first emission does not read a
// jump from a stale place as velocity.
void TParticleSystem::ResetTransform() {
    for (TEmitter& E : Emitter)
        if (E.LnkMat) TransformVec3(E.PPos, E.EMat[3], *E.LnkMat);
}

TA3f TParticleSystem::NodeOrigin() const { return CObj ? CObj->WrlMat[3] : TA3f{}; }

// Links the emitters to the parent's rigid body if it has one, otherwise to the node, then empties
// the ring and sets up the sound. The ring's arrays take their size here and keep it, which is why
// references and slot numbers stay good during a step.
void TParticleSystem::Initialise() {
    PCState |= PS_Initialised;
    SimStep = SimThreadState().CurSimStepNo;
    PSState = PSS_Initial;
    P3DNode Parent = CObj ? CObj->Parent : nullptr;
    auto* Body = Parent && Parent->PhysObj && (Parent->PhysObj->PCFlags & PCF_RigidBody)
                     ? dynamic_cast<TTetraRBD*>(Parent->PhysObj.get())
                     : nullptr;
    SourceVel = {};
    VelMag = VelMag2 = 0;
    if (Body) {
        LnkRB = Body;
        for (TEmitter& E : Emitter) {
            E.LnkMat = &Body->PrvMat;
            TA4x3f M;
            // LnkMat now points at the body's matrix instead of the node's, so the node's place in
            // its parent has to be folded into the emitter's frame.
            MulMat4x3(M, E.EMat, CObj->LclMat);
            E.EMat = M;
        }
        // The node's place as weights on the body's points; the same weights later blend the
        // points' positions and velocities into those of the source.
        CalcTetraCoords(LnkCs, CObj->LclMat[3], Body->IDPoint);
        Options |= PO_Linked;
    } else {
        LnkRB = nullptr;
        LnkCs = {};
        for (TEmitter& E : Emitter) E.LnkMat = CObj ? &CObj->WrlMat : nullptr;
    }
    ResetTransform();
    // One slot more than the ring may hold. It stays free, so Oldest equal to Newest can only mean
    // empty.
    const size_t N = size_t(MaxPrtcls) + 1;
    Prtcl.assign(N, TParticle{});
    Life.assign(N, 0);
    PSize.clear();
    if (Options & PO_RandomSize) {
        PSize.resize(N);
        for (float& S : PSize) S = (0.5f + 0.5f * RandomF()) * PrtclSize;
    }
    TexIndx.clear();
    if (Options & (PO_RandomOrient | PO_RandomAtlas)) TexIndx.assign(N, 0);
    Oldest = Newest = 0;
    {
        std::scoped_lock Lock(DrawLock);
        Published.clear();
        // Reserved for the full ring, so Publish does not allocate while it holds the lock.
        Published.reserve(N);
    }
    SourcePos = NodeOrigin();
    Spawning = std::isfinite(SpawnDelay);
    if (SoundBuf && !SoundSrc) {
        TAudioEnvironment* Env = AudioEnvState().CurAudioEnv.load();
        PSoundSource Src = Env ? Env->AddSoundSource2() : nullptr;
        if (Src) {
            // Silent until the first drawn frame sets its gain.
            Env->SetSourceSound(Src, SoundBuf, SourcePos, 0, 1, SS_Looping);
            // Options and PSState use the same bit for this, and it is taken over only once a
            // source was obtained.
            PSState |= Options & PSS_SoundBySpeed;
        }
        // Source and environment change together under the lock, because ApplySound uses them as a
        // pair.
        std::scoped_lock Lock(DrawLock);
        SoundSrc = Src;
        SoundEnv = Src ? Env : nullptr;
    }
    std::scoped_lock Lock(DrawLock);
    PubOptions = Options;
}

// A wrapped ring adds its number of slots: with MaxPrtcls 4, Oldest 3 and Newest 1 the count is 1
// + 5 - 3 = 3, the slots 3, 4 and 0.
int32_t TParticleSystem::LiveCount() const {
    return Newest >= Oldest ? Newest - Oldest : Newest + MaxPrtcls + 1 - Oldest;
}

// Ageing for linked systems, in place of the plain countdown: it smooths the source's velocity,
// carries the particles partly along with the body and shortens their lives by their distance from
// the source.
void TParticleSystem::DistanceDecay() {
    TA3f P, M;
    if (LnkRB) {
        TransformVec4Mat4x3(P, LnkCs, LnkRB->PrPoint);
        TransformVec4Mat4x3(M, LnkCs, LnkRB->PrtVel);
    } else {
        P = NodeOrigin();
        SubVec3To(M, P, SourcePos);
    }
    TA3f D;
    SubVec3To(D, M, SourceVel);
    MAddVec3(SourceVel, D, 0.075f);
    // A squared speed, not a speed; the gain below is computed from it as it is.
    VelMag = LengthSqVec3(SourceVel);
    VelMag2 = 0.9f * VelMag2 + 0.1f * VelMag;
    if (PSState & PSS_SoundBySpeed) {
        // A squared speed of 70 gives a gain of 0.75; a source at rest keeps the floor of 0.03.
        const float G = VelMag / 70;
        SpeedGain = std::clamp(G * G * 0.75f, 0.03f, 1.0f);
    }
    if (LnkRB) {
        // A held body carries its particles by the way it really went since the last step, a free
        // one by half its velocity. Both places of a particle move alike, so its own velocity is
        // unchanged.
        if (LnkRB->PCState & PS_Held) SubVec3To(M, P, SourcePos);
        else ScaleVec3(M, 0.5f);
        ForLive([&](int32_t I) {
            AddVec3(Prtcl[size_t(I)].CPos, M);
            AddVec3(Prtcl[size_t(I)].LPos, M);
        });
    }
    SourcePos = P;
    if (Options & PO_FastTurnover)
        ForLive([&](int32_t I) {
            // About half of the particles lose one more step of life here.
            if (RandomI(2) == 0) --Life[size_t(I)];
        });
    const float Dm = 700 * SystemScale * SystemScale;
    const float F = float(PrtclLife) / Dm;
    ForLive([&](int32_t I) {
        TA3f W;
        SubVec3To(W, Prtcl[size_t(I)].CPos, P);
        W[1] *= 0.7f;
        const float H = LengthVec3(W);
        // Life left falls linearly with distance: for a PrtclLife of 100 and a Dm of 700, a
        // particle 350 away may keep at most 50 steps, and one at 700 none. Height counts for 0.7
        // of its size. Life drops by at least one in any case, so coming back towards the source
        // does not prolong it.
        const int32_t L = int32_t(std::lround(F * (Dm - H)));
        int32_t& Lf = Life[size_t(I)];
        Lf = L < Lf ? L : Lf - 1;
    });
}

// Needs at least one live particle: with none, the limits would stay inverted. Integrate handles
// the empty ring itself.
void TParticleSystem::UpdateBV() {
    TA3f Lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    TA3f Hi{-Lo[0], -Lo[1], -Lo[2]};
    ForLive([&](int32_t I) {
        const TA3f& C = Prtcl[size_t(I)].CPos;
        for (size_t K = 0; K < 3; ++K) {
            Lo[K] = std::min(Lo[K], C[K]);
            Hi[K] = std::max(Hi[K], C[K]);
        }
    });
    // The margin covers the drawn quads and the collision spheres around the centres.
    const float Margin = std::max(PrtclSize, 0.0f) + std::max(PrtclRds, 0.0f) + 1;
    for (size_t K = 0; K < 3; ++K) {
        SOCnt[K] = 0.5f * (Lo[K] + Hi[K]);
        SBExt[K] = 0.5f * (Hi[K] - Lo[K]) + Margin;
    }
    SOExt = LengthVec3(SBExt);
}

bool TParticleSystem::MigrateToSector(TSector& To) {
    T3DNode* const Node = CObj;
    if (!Node || Node->Parent == &To) return false;
    // Read before AddChild, so it still names the sector being left if the move updates the node.
    // False means that nothing was moved: no node, already there, or refused by the sector.
    TSector* const From = Node->Sector;
    if (!To.AddChild(Node)) return false;
    if (From && From != &To) From->ValidateFlag |= VF_ContentRemoved;
    const P3DNode Moved = Node;
    To.AppendNodes(std::span<const P3DNode>(&Moved, 1));
    return true;
}

// Integrate may ask again on later steps while the system stays empty, so the flag has to be set
// with the first request.
void TParticleSystem::RemoveNode() {
    // Asked once: the removal takes the node out of the scene; a second request would queue a node
    // that is already on its way out.
    if (PSState & PSS_NodeRemoved) return;
    PSState |= PSS_NodeRemoved;
    ++NodeRemovals;
    if (CObj && CObj->Sector && CObj->Sector->Scene) CObj->Sector->Scene->RemoveNode(CObj, RM_DeleteWhenFree);
}

// Velocity is not stored: it is the gap between CPos and LPos. Going from 8 to 10 with a drag of
// 0.5 and no gravity, a particle next reaches 11. First and Last are inclusive and must not span
// the ring's wrap.
void TParticleSystem::IntegrateParticles(int32_t First, int32_t Last) {
    const float G = PrtclGrav * (Env ? Env->Gravity[1] : 0.0f);
    const TA3f O = NodeOrigin();
    for (int32_t I = First; I <= Last; ++I) {
        TParticle& P = Prtcl[size_t(I)];
        TA3f V;
        SubVec3To(V, P.CPos, P.LPos);
        P.LPos = P.CPos;
        V[1] += G;
        MAddVec3(P.CPos, V, PrtclDrag);
        // The pull towards the node is horizontal only. LPos is left alone, so the pull also
        // becomes part of the next step's velocity.
        P.CPos[0] += (O[0] - P.CPos[0]) * PrtclCnvrg;
        P.CPos[2] += (O[2] - P.CPos[2]) * PrtclCnvrg;
    }
}

// Fills the slot at Newest and advances the ring. The reference stays valid because the ring is
// not resized, and Integrate uses it to add the emitter's own speed.
TParticle& TParticleSystem::AddParticle(TEmitter& E) {
    const size_t S = size_t(Newest);
    int32_t L;
    // Random life takes off less than a quarter: 100 gives 76 to 100. Where particles do not age,
    // the count is simply set to 100.
    if (Options & PO_RandomLife) L = PrtclLife - RandomI(PrtclLife / 4);
    else L = PrtclLife > 0 ? PrtclLife : 100;
    if ((Options & PO_OneShot) && PrtclLife > 0) L = std::min(L, int32_t(SystemAge));
    Life[S] = L;
    if (!TexIndx.empty()) TexIndx[S] = uint16_t(Options & PO_RandomOrient ? RandomI(8) : RandomI(32));
    TA4x3f M = E.EMat;
    if (E.LnkMat) MulMat4x3(M, E.EMat, *E.LnkMat);
    TParticle& P = Prtcl[S];
    P.CPos = M[3];
    if (PrtclSpread > 0) {
        const float A = RandomF() * 2 * std::numbers::pi_v<float>;
        const float R = RandomF();
        // The fourth power crowds particles towards the rim: an R of 0.5 already lands at 0.94 of
        // the spread.
        const float K = (1 - R * R * R * R) * PrtclSpread;
        P.CPos[0] += std::cos(A) * K;
        P.CPos[2] -= std::sin(A) * K;
    }
    TA3f D{0, 1, 0};
    // Without spray a particle starts straight up in world space. With it, the direction is drawn
    // in the emitter's frame, upwards and to the sides, and is not normalised, so the starting
    // speed varies as well.
    if ((Options & PO_SprayMask) == 1) {
        const TA3f L0{float(RandomI(2001) - 1000) / 1000 * PrtclSpray, float(RandomI(1001)) / 1000,
                      float(RandomI(2001) - 1000) / 1000 * PrtclSpray};
        RotateVec3(D, L0, M);
    }
    // LPos must be set before CPos moves on. The two end up 2 * PrtclVel apart along D, and that
    // gap is the velocity the first step reads.
    MAddVec3To(P.LPos, P.CPos, D, -PrtclVel);
    MAddVec3(P.CPos, D, PrtclVel);
    // Setting LPos back by 0.3 of the emitter's motion lets the particle inherit that share of it.
    MAddVec3(P.LPos, E.PVel, -0.3f);
    Newest = Next(Newest);
    // Newest back at 0 means that every slot has been written once. A one-shot system stops
    // emitting here, and clearing the flag lets Integrate remove it once it is empty.
    if (Newest == 0) {
        PSState &= ~PSS_NotWrapped;
        if (Options & PO_OneShot) Spawning = false;
    }
    // A full ring: the new particle took the last free slot, so Newest has caught up with Oldest
    // and the ring would read as empty. The oldest particle is retired instead (its slot is the
    // next one written); the ring keeps MaxPrtcls live particles.
    if (Newest == Oldest) {
        Life[size_t(Oldest)] = 0;
        Oldest = Next(Oldest);
    }
    return P;
}

// Copies what the drawing side needs in one piece under the lock. The slot number goes along
// because sizes are stored per slot.
void TParticleSystem::Publish() {
    std::scoped_lock Lock(DrawLock);
    Published.clear();
    ForLive([&](int32_t I) {
        Published.push_back({Prtcl[size_t(I)], Life[size_t(I)], I, TexIndx.empty() ? uint16_t(0) : TexIndx[size_t(I)]});
    });
    PubCnt = SOCnt;
    PubBExt = SBExt;
    PubExt = SOExt;
    PubSpawnAvg = SpawnAvg;
    PubLgtMulOfs = LgtMulOfs;
    PubRSdwSoft = RSdwSoft;
    PubSpeedGain = SpeedGain;
    PubOptions = Options;
}

// The light's flicker: a wandering offset pushed back once it leaves -1..1, and the shadow's
// softness jittering within 0.87..1.15; the strength follows the smoothed live count.
void TParticleSystem::LightFlicker() {
    if (LgtMulOfs > 1 || LgtMulDir > 1) LgtMulDir -= RandomF() * LgtPls;
    else if (LgtMulOfs < -1 || LgtMulDir < -1) LgtMulDir += RandomF() * LgtPls;
    else LgtMulDir += (RandomF() - 0.5f) * (1 + LgtPls);
    LgtMulOfs += RandomF() * LgtMulDir * 0.3f;
    RSdwSoft = std::clamp(RSdwSoft + (RandomF() - 0.5f) * 0.125f, 0.87f, 1.15f);
    // An expected count below 1 would divide by zero: one particle is the least expected.
    SpawnAvg = 0.8f * SpawnAvg + 0.2f * float(LiveCount()) / float(std::max(SpawnMax, 1));
}

// Publishing comes first, so the drawn state includes the collisions solved since the last step.
// Emission comes after movement, so a new particle is first moved in the following step.
void TParticleSystem::Integrate(int32_t Step) {
    if (!(PCState & PS_Initialised) || Prtcl.empty()) return;
    Publish();
    if (Light) LightFlicker();
    int32_t Retired = 0;
    if (PrtclLife >= 1) {
        if (Options & PO_Linked) DistanceDecay();
        else ForLive([&](int32_t I) { --Life[size_t(I)]; });
        // Retires from the old end only: a particle that has run out behind a living older one
        // waits until that one goes.
        while (Oldest != Newest && Life[size_t(Oldest)] < 1) {
            ++Retired;
            Oldest = Next(Oldest);
        }
    }
    // Several particles lost in one step bring forward their replacements: 3 retired advance the
    // timer by 2 delays, and 4 or more by 3.
    if ((Options & PO_FastTurnover) && Retired > 1 && std::isfinite(SpawnDelay))
        SpawnTimer -= float(std::min(Retired, 4) - 1) * SpawnDelay;
    if (LnkRB) TransformVec4Mat4x3(SpwnVel, LnkCs, LnkRB->PrtVel);
    SimStep = Step;
    if (Oldest != Newest) {
        // A wrapped ring is moved in two runs, from Oldest to the last slot and from 0 up to
        // Newest. With Newest at 0 the second run is empty.
        if (Newest > Oldest) IntegrateParticles(Oldest, Newest - 1);
        else {
            IntegrateParticles(Oldest, MaxPrtcls);
            if (Newest > 0) IntegrateParticles(0, Newest - 1);
        }
    }
    // Taken before this step's emission, so removal is decided by what was left of earlier steps.
    const bool Empty = Oldest == Newest;
    if (Options & PO_Timed) {
        if (SpawnStopTime < SimThreadState().CurSimTime) {
            Spawning = false;
            if (Empty) RemoveNode();
        }
    } else if ((Options & PO_OneShot) && Empty && !(PSState & (PSS_NotWrapped | PSS_NodeRemoved))) {
        RemoveNode();
    }
    // The timer counts steps and may go below zero. With a delay of 0.5 and a timer of 1 it drops
    // to 0, and rounds at 0 and 0.5 emit twice before it is back at 1.
    if (SpawnTimer > 0) SpawnTimer -= 1;
    // Rounds beyond a whole ring in one step would only overwrite what this step emitted.
    for (int32_t Round = 0; Spawning && SpawnTimer < 1 && Round <= MaxPrtcls; ++Round) {
        for (TEmitter& E : Emitter) {
            if (E.EMax == 0) continue;
            if (LnkRB) E.PVel = SpwnVel;
            else if (E.LnkMat) {
                TA3f O;
                // PPos changes only when the emitter emits, so PVel is the way travelled since its
                // previous particle, and zero in a second round of the same step.
                TransformVec3(O, E.EMat[3], *E.LnkMat);
                SubVec3To(E.PVel, O, E.PPos);
                E.PPos = O;
            } else E.PVel = {};
            if (E.EMax > 0) --E.EMax;
            TParticle& P = AddParticle(E);
            // Moving LPos back instead of CPos forward adds velocity without shifting the
            // particle.
            MAddVec3(P.LPos, E.EMat[1], -E.EVel);
            // Particles that do not age would never make room, so emission ends when the ring is
            // full.
            if (PrtclLife == 0 && Newest == MaxPrtcls) {
                Spawning = false;
                break;
            }
            if (!Spawning) break;
        }
        SpawnTimer += SpawnDelay;
    }
    if (!(Options & PO_LocalFrame)) {
        if (Oldest == Newest) {
            SBExt = {};
            SOExt = 0;
        } else {
            UpdateBV();
        }
    }
}

// Works in the mesh's frame, so the caller must set ColMat first. Each particle's last move is
// swept against the faces, then its sphere is tested where the sweep left it, and the corrected
// place is taken back to the world.
void TParticleSystem::SolvePrtCollisions(TMesh& Mesh) {
    TA4x3f Inv;
    InvertAffine4x3(Inv, ColMat);
    const SharedACFace Faces = Mesh.ColFaces();
    ForLive([&](int32_t I) {
        TParticle& P = Prtcl[size_t(I)];
        TA3f Q, L;
        TransformVec3(Q, P.CPos, Inv);
        TransformVec3(L, P.LPos, Inv);
        // The radius grows with age: with 25 of 100 steps left and a PrtclRds of 4 it is 75 * 4 /
        // 100 = 3. Particles without ageing have the full radius.
        const float R = PrtclLife > 0 ? float(PrtclLife - Life[size_t(I)]) * PrtclRds / float(PrtclLife) : PrtclRds;
        bool Hit = false;
        // The step itself: a particle smaller than its step (every young one: its radius starts
        // at 0) would pass through a face between two sphere tests. A step that crosses a face
        // from the front ends just in front of it.
        TA3f Step;
        SubVec3To(Step, Q, L);
        const float Len = LengthVec3(Step);
        if (Len > 1e-6f && Faces) {
            TA3f Dir;
            ScaleVec3To(Dir, Step, 1 / Len);
            float T = Len;
            const int32_t F = Mesh.RayIntersects(L, Dir, T);
            if (F >= 0 && size_t(F) < Faces->size() && T <= Len) {
                const TA4f& N = (*Faces)[size_t(F)].fn;
                MAddVec3To(Q, L, Dir, T);
                MAddVec3(Q, TA3f{N[0], N[1], N[2]}, SweepClearance);
                Hit = true;
            }
        }
        bool Touch = false;
        if (R > 0) {
            TA3f D;
            // Two cheap tests, against the mesh's bounding sphere and then its box, spare most
            // distant particles the exact query. Box sums the squared distance by which the centre
            // lies outside.
            SubVec3To(D, Q, Mesh.LCnt);
            const float RR = R + Mesh.RExt;
            if (RR * RR >= LengthSqVec3(D)) {
                float Box = 0;
                for (size_t K = 0; K < 3; ++K) {
                    const float E = std::fabs(D[K]) - Mesh.CBExt[K];
                    if (E > 0) Box += E * E;
                }
                if (Box <= R * R && Mesh.SphereIntProc) {
                    TSphere Sp{Q, R};
                    if (Mesh.SphereIntProc(Sp, TSPColProc{&GetPrtCol, nullptr})) {
                        Q = Sp.Cnt;
                        Touch = true;
                    }
                }
            }
        }
        if (!Hit && !Touch) return;
        TA3f C, Delta;
        TransformVec3(C, Q, ColMat);
        SubVec3To(Delta, P.CPos, C);
        P.CPos = C;
        // LPos takes 0.98 of the correction, so a push of 1 changes the velocity by only 0.02.
        // Moving CPos alone would turn the whole push into speed.
        MAddVec3(P.LPos, Delta, -0.98f);
        ++NumCols;
        // A collision costs the particle an extra step of life.
        --Life[size_t(I)];
    });
}

void TParticleSystem::SolveEnvCollision(TMesh& Mesh) {
    ColMat = Mesh.WrlMat;
    SolvePrtCollisions(Mesh);
}

void TParticleSystem::SolveRBDCollision(TTetraRBD& Body) {
    // The body that carries the system does not collide with its own particles.
    if (CObj && Body.CObj == CObj->Parent) return;
    auto* Mesh = dynamic_cast<TMesh*>(Body.CObj);
    if (!Mesh) return;
    // Counted afresh for this body, so PartCollisions is called only if a particle touched it.
    NumCols = 0;
    ColMat = Body.OutMat;
    SolvePrtCollisions(*Mesh);
    if (NumCols > 0) Body.PartCollisions();
}

void TParticleSystem::GetTransform(float Lrp) {
    DrawLrp = Lrp;
    std::scoped_lock Lock(DrawLock);
    PSState &= ~PSS_FirstFrame;
    if (!CObj) return;
    CObj->LCnt = PubCnt;
    CObj->WCnt = PubCnt;
    CObj->RExt = PubExt;
    CObj->CBExt = PubBExt;
    if (!Published.empty()) CObj->ValidateID = 1;
    ApplyLight(PubSpawnAvg, PubLgtMulOfs, PubRSdwSoft);
    ApplySound(PubSpeedGain, PubSpawnAvg);
    // Set last, so that ApplyLight still sees the first frame as such and makes its full update.
    FirstDrawn = true;
}

uint32_t TParticleSystem::DrawnOptions() const {
    std::scoped_lock Lock(DrawLock);
    return PubOptions;
}

// Main thread, DrawLock held.
void TParticleSystem::ApplyLight(float SA, float Ofs, float RSoft) {
    if (!Light) return;
    Light->ShadowSoften = BSdwSoft * RSoft;
    // A glowing parent glows with the light.
    P3DNode Parent = CObj ? CObj->Parent : nullptr;
    // The glow also goes to the parent's first sub-object and its other geometry children; this
    // system's own node is left out.
    if (Parent && IsGeometryFlag(Parent->NodeFlag))
        if (auto* G = dynamic_cast<TGeometry*>(Parent)) {
            const float E = (0.9f + 0.2f * Ofs) * SA * 0.8f;
            G->EmisScale = E;
            if (!G->SubObj.empty() && G->SubObj[0]) G->SubObj[0]->EmisScale = E;
            for (const auto& C : G->ChildList())
                if (C && IsGeometryFlag(C->NodeFlag) && C.get() != CObj)
                    if (auto* CG = dynamic_cast<TGeometry*>(C.get())) CG->EmisScale = E;
        }
    Light->Multiplier = SA * SA * (1 + 0.1f * Ofs) * LgtMul;
    if (Light->Multiplier >= LgtMul) LightRamp = false;
    // The full set of terms is updated on the first frame, while the light is still rising, and
    // for one-shot systems; otherwise the colour is enough.
    if (!FirstDrawn || LightRamp || (PubOptions & PO_OneShot)) {
        Light->AmbLgt.Flags |= uint32_t(ALF_Position) | ALF_Atten | ALF_Force;
        Light->UpdateTerms();
    } else {
        Light->UpdateColour();
    }
    Light->UpdateAliases();
}

// Main thread, DrawLock held. The gain wanders within 0.8..1.2 of the base (or follows the
// source's speed), the pitch within 0.85..1.15 (0.6..1.4 with the wide wander).
void TParticleSystem::ApplySound(float SpdGain, float SA) {
    if (!SoundSrc || !SoundEnv) return;
    float G;
    // A gain of 0 or more comes from the source's speed and replaces the random wander.
    if (SpdGain >= 0) {
        G = SpdGain;
    } else {
        SrcGain = std::clamp(SrcGain + (RandomF() - 0.5f) * 0.05f * SndGain, 0.8f * SndGain, 1.2f * SndGain);
        // A one-shot's sound follows its smoothed live count and so fades as the particles die.
        G = PubOptions & PO_OneShot ? SrcGain * SA : SrcGain;
    }
    if (PubOptions & PO_WidePitch) SrcPitch = std::clamp(SrcPitch + (RandomF() - 0.5f) * 0.05f, 0.6f, 1.4f);
    else SrcPitch = std::clamp(SrcPitch + (RandomF() - 0.5f) * 0.005f, 0.85f, 1.15f);
    SoundEnv->MoveSource(SoundSrc, CObj ? CObj->WCnt : TA3f{}, G, SrcPitch);
}

// Replaces the contents of Out with the published particles. Lrp runs from the last place at 0 to
// the current one at 1: between 8 and 10, 0.25 gives 8.5.
void TParticleSystem::Snapshot(float Lrp, std::vector<TDrawnParticle>& Out) const {
    std::scoped_lock Lock(DrawLock);
    Out.clear();
    for (const TPublished& Q : Published) {
        TDrawnParticle D;
        SubVec3To(D.Vel, Q.P.CPos, Q.P.LPos);
        MAddVec3To(D.Pos, Q.P.LPos, D.Vel, Lrp);
        D.Life = Q.Life;
        D.Slot = Q.Slot;
        D.Size = PSize.empty() ? PrtclSize : PSize[size_t(Q.Slot)];   // fixed per slot at Initialise
        D.Tex = Q.Tex;
        Out.push_back(D);
    }
}
