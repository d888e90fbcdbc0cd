// Cloth: a mesh whose vertex positions are points held together by distance constraints along its
// visible edges and across pairs of them, pinned where its faces' smoothing groups mark them fixed,
// blown by a wandering wind, pushed out of level meshes and rigid bodies' collision spheres, and
// stained by blood.
//
// Threads: Integrate and the collision operations run on the simulation thread and write CPoint,
// LPoint and PPoint. GetTransform runs on the main thread under the simulation's node lock (as
// Integrate does) and reads LPoint and PPoint. Whether a view saw the cloth is handed to the
// simulation thread through an atomic flag; only that thread writes PCState. Blood (ApplyBlood,
// called from the character code on the simulation thread) lowers per-point alpha under BloodLock;
// the render side takes a copy under the same lock to upload it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "physics/bodies/LM_Dynamics.h"

class TLMCReader;
class TMesh;
class TScene;

constexpr uint32_t ClothPCFlags = 0x60030000;
constexpr int32_t ClothRelaxPasses = 6;
constexpr uint32_t CS_Unseen = 0x4;           // PCState: suspended, no view saw it

struct TClothConstraint {
    TA2i v{};                     // the two points
    float Len = 0;                // squared rest length
};

struct TParCnstrnt {
    int32_t idx = 0;              // point
    TA3f rpt{};                   // rest position in the parent's frame
    float str = 1;                // pull per constraint pass: 1 or 0.02
};

// The wind every cloth feels (simulation thread).
struct TClothWind {
    TA3f WindDir{0.6f, 0, 0.3f};
    TA4x3f WindFrame = IdentityMat4x3;
    float WindStrength = 0;
    std::array<float, 256> WindTable{};
};
TClothWind& ClothWind();
// One step of the wind: its strength from the environment's (0 without an environment), the
// table's random walk and the frame from the direction.
void ClothWindStep(float EnvWindStr);
// The wind table sampled at (X, Y), bilinear, wrapping.
float ClothWindSample(float X, float Y);
// The wind strength of a scene's environment; the unit that keeps the environment sets it (the
// sample viewer sets its own). Unset, or for a scene without an environment, the wind is 0.
extern std::function<float(const TScene&)> SceneWindStrength;
// Makes every simulation created from now on step the wind before its sectors (its OnRunSimStep,
// after whatever step hook it had), through the simulation-creation hook, whose earlier holder
// still runs first. Once per program (the effects' initialisation); main thread.
void InstallClothWind();

class TVCCloth : public TSimObject {
public:
    TVCCloth();

    // -- Set-up --
    // Binds the cloth to its mesh (the node owns it): flags, then the points from the mesh (what
    // the mesh's compile does for a cloth). False, reported, for a mesh without positions.
    static TVCCloth* Attach(TMesh& Mesh);
    void SetObject(P3DNode Node) override;
    bool InitPointData();
    void ObjectCompiled() override;   // the points, for a cloth read from content
    // An instance of the same cloth: its rest shape is this cloth's master's.
    std::unique_ptr<TPhysicsController> CreateInstance() override;
    // Before the node is written: its centre as set up and the mesh's positions back to the rest
    // shape, so what is saved is the cloth as authored, not as the wind left it. Main thread, with
    // the simulation's node lock held (the step must not move the points meanwhile).
    void PrepareExport() override;
    // Every point (and its last two places) moved by Shift: the world's origin moved. Main thread,
    // under the simulation's node lock.
    void ShiftCoords(const TA3f& Shift) override;
    // Every point put at its rest place through Mat, standing still (a character placed). Main
    // thread, under the simulation's node lock.
    void UpdateTransform(const TA4x3f& Mat);

    // -- The step (simulation thread) --
    void Initialise() override;
    void Integrate() override { Integrate(SimStep + 1); }
    void Integrate(int32_t Step);
    void SolveConstraints();
    void SolveEnvCollision(TMesh& Mesh) override;
    void SolveRBDCollision(TTetraRBD& Body) override;
    // Lowers the alpha around a hit (never raises it): Pos and Vel in world space, Amount the
    // squared reach.
    void ApplyBlood(const TA3f& Pos, const TA3f& Vel, float Amount);

    // -- Drawing side (main thread) --
    void GetTransform(float L) override;
    // The per-point alpha to upload; false when blood has not changed since the last call.
    bool TakeBlood(std::vector<uint8_t>& Alpha);
    // The drawn points, normals and blood into the vertex store of every drawn part (GetTransform
    // calls it; nothing before the mesh compiled).
    void UploadVertices();

    TMesh* Mesh() const;

    int32_t PCount = 0;
    std::vector<TA3f> CPoint, LPoint, PPoint, IDPoint, AvrgVel;
    int32_t CCount = -1;
    std::vector<TClothConstraint> Cnstrnt;
    std::vector<TParCnstrnt> FixedVrt2;
    int32_t UpdateState = 2;      // main thread: frames left before an unseen cloth stops
    TA3f OCnt{};                  // the mesh's own centre as set up (what is written back)
    uint32_t SetupState = 0;
    PTetraRBD LinkRBD = nullptr;  // borrowed
    std::vector<TA3f> Drawn;      // main thread: the points as last drawn
    std::vector<uint8_t> UploadAlpha;   // main thread: the blood as last uploaded
    bool PartsTwoSided = false;   // main thread: the parts draw both sides
    float BackAmbient = 1;        // the ambient light on its back faces, as a share of the front's

private:
    void FindStaticVerts();
    void GetUniqueEdges();
    std::atomic<bool> Unseen{false};
    std::mutex BloodLock;         // guards the two below
    std::vector<uint8_t> BloodAlpha;
    bool BloodChanged = false;
};

// The reader of the cloth chunk (0x3DD0C001) on a mesh node: in a game scene the mesh becomes cloth;
// elsewhere the chunk is left unread and the node loses the cloth's marks. A payload shorter than
// its 4 bytes refuses the file (the reader names it, the chunk and the offset).
void ReadClothChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd);
